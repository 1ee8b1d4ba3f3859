#include "engine/playback.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "audio/audio_clock.h"
#include "audio/dc_filter.h"
#include "audio/resampler.h"
#include "fm/fm.h"
#include "opl3/card.h"
#include "opl3/chip.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "sequencer/song_timing.h"
#include "song/song_file.h"
#include "song/track_events.h"

namespace vaq::engine {
namespace {

using audio::NativeFrameOfUs;
using audio::kNoEnd;

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }

// How long a run of samples has stayed within kQuietSpanSteps peak to peak: the longest
// such run ending at the latest sample, kept with the running minimum and maximum of the
// window (monotonic queues of (index, value)).
class QuietRun {
 public:
  void Add(int16_t value) {
    const uint64_t i = next_++;
    while (!high_.empty() && high_.back().second <= value) high_.pop_back();
    while (!low_.empty() && low_.back().second >= value) low_.pop_back();
    high_.emplace_back(i, value);
    low_.emplace_back(i, value);
    while (high_.front().second - low_.front().second > audio::kQuietSpanSteps) {
      start_ = std::min(high_.front().first, low_.front().first) + 1;
      while (high_.front().first < start_) high_.pop_front();
      while (low_.front().first < start_) low_.pop_front();
    }
  }
  uint64_t Length() const { return next_ - start_; }

 private:
  std::deque<std::pair<uint64_t, int>> high_, low_;
  uint64_t next_ = 0;
  uint64_t start_ = 0;
};

const char* RoleOf(const song::SongPlayerData& player, int track) {
  if (player.song.header->percussion.get() == 1 && track >= 6 && track <= 10) return "percussion";
  return player.song.tracks[track].kind == 1 ? "4-op" : "melodic";
}

int FirstInstrument(const song::TrackState& track) {
  song::EventReader reader(track);
  for (song::TrackEvent e; reader.Next(e).ok();) {
    if (e.type == static_cast<uint8_t>(song::EventType::InstrumentEvent)) return e.value;
  }
  return -1;
}

}  // namespace

// The chip's output through the resampler and the output stage into a buffer of output frames
// that Read empties.
class Playback::Renderer {
 public:
  explicit Renderer(const audio::RenderSettings& settings)
      : settings_(settings),
        end_(settings.endUs == kNoEnd ? kNoEnd : NativeFrameOfUs(settings.endUs)),
        limit_(settings.frames ? settings.frames : kNoEnd) {
    timed_.chip().SetMuted(settings.muted.channels, settings.muted.drums);
    native_.resize(kBlock * 2);
    out_.resize((static_cast<size_t>(kBlock * settings.rate / opl3::kNativeRate) + 64) * 2);
    Restart(NativeFrameOfUs(settings.startUs));
  }

  // Hearing starts afresh at native frame `start`: resampler, output stage, frames given.
  void Restart(uint64_t start) {
    start_ = start;
    resampler_ = std::make_unique<audio::Resampler>(opl3::kNativeRate, settings_.rate);
    if (settings_.dcFilter) dc_.emplace(settings_.rate);
    ready_.clear();
    readAt_ = 0;
    delivered_ = 0;
    stopped_ = false;
  }

  const std::string& Error() const { return resampler_->Error(); }
  opl3::TimedChip& Chip() { return timed_; }
  uint64_t Position() const { return timed_.Position(); }
  uint64_t Delivered() const { return delivered_; }
  uint64_t SilentRun() const { return std::min(quiet_[0].Length(), quiet_[1].Length()); }
  bool Stopped() const { return stopped_; }
  // The end of the range heard is reached: nothing more is rendered.
  bool Cut() const { return timed_.Position() >= end_; }
  bool Done() const { return stopped_ || Cut(); }
  size_t Ready() const { return ready_.size() / 2 - readAt_; }
  QuietRun* Quiet() { return quiet_; }

  size_t Take(int16_t* out, size_t frames) {
    const size_t n = std::min(frames, Ready());
    std::memcpy(out, ready_.data() + 2 * readAt_, n * 2 * sizeof(int16_t));
    readAt_ += n;
    if (readAt_ == ready_.size() / 2) {
      ready_.clear();
      readAt_ = 0;
    }
    return n;
  }

  // Renders native frames up to `end` (at most to the end of the range); those before its
  // start are rendered but not heard.
  void RenderTo(uint64_t end) {
    end = std::min(end, end_);
    while (!stopped_ && timed_.Position() < end) {
      const uint64_t at = timed_.Position();
      const uint64_t to = at < start_ ? std::min(end, start_) : end;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, to - at));
      timed_.Render(native_.data(), n);
      CountSilence(n);
      if (at >= start_) Feed(native_.data(), n);
    }
  }

  void Finish() {
    for (size_t n; !stopped_ && (n = resampler_->Flush(out_.data(), out_.size() / 2)) > 0;) {
      Deliver(n);
    }
  }

 private:
  static constexpr size_t kBlock = 1024;

  void CountSilence(size_t n) {
    for (size_t i = 0; i < 2 * n; ++i) quiet_[i & 1].Add(native_[i]);
  }

  void Feed(const int16_t* in, size_t n) {
    while (n > 0 && !stopped_) {
      size_t used = 0;
      const size_t made = resampler_->Process(in, n, &used, out_.data(), out_.size() / 2);
      Deliver(made);
      in += used * 2;
      n -= used;
      if (used == 0 && made == 0) break;
    }
  }

  void Deliver(size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - delivered_));
    if (n == 0) return;
    if (dc_) dc_->Process(out_.data(), n);
    ready_.insert(ready_.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(2 * n));
    delivered_ += n;
    if (delivered_ == limit_) stopped_ = true;
  }

  const audio::RenderSettings settings_;
  opl3::TimedChip timed_;
  std::unique_ptr<audio::Resampler> resampler_;
  std::vector<int16_t> native_;
  std::vector<int16_t> out_;
  std::vector<int16_t> ready_;
  size_t readAt_ = 0;
  std::optional<audio::DcFilter> dc_;
  QuietRun quiet_[2];
  uint64_t start_ = 0;  // the first native frame heard
  uint64_t end_;        // the native frame where hearing ends
  uint64_t limit_;      // output frames at most
  uint64_t delivered_ = 0;
  bool stopped_ = false;
};

// Where the card's writes go: to the chip (with sound), and to the tap while it is set.
class Playback::Tee final : public opl3::WriteSink {
 public:
  Tee(opl3::WriteSink* chip, opl3::WriteSink* const* tap) : chip_(chip), tap_(tap) {}
  void OnWrite(const opl3::RegisterWrite& write) override {
    if (chip_) chip_->OnWrite(write);
    if (*tap_) (*tap_)->OnWrite(write);
  }

 private:
  opl3::WriteSink* chip_;
  opl3::WriteSink* const* tap_;
};

// The whole state of a playback between two timer periods.
struct Playback::Capture {
  uint64_t songUs;  // the timer's time, which is song time
  opl3::TimedChip::State chip;
  opl3::Card card;
  fm::FmState driver;
  sequencer::PlayerState player;
  QuietRun quiet[2];
  int passesLeft;
};

Playback::Playback() = default;

Playback::~Playback() { player_.Stop(); }

Status Playback::Open(const std::string& path) {
  std::string contents, error;
  if (!platform::ReadWholeFile(path, contents, &error, song::kMaxStreamBytes)) {
    return Status::Failure(error.empty() ? std::string("cannot be read") : error);
  }
  return Open(std::vector<uint8_t>(contents.begin(), contents.end()));
}

Status Playback::Open(std::vector<uint8_t> bytes) {
  session_.reset();
  renderer_.reset();
  captures_.clear();
  phase_ = Phase::Done;
  bytes_ = std::move(bytes);
  song::MemorySongFile file(bytes_);
  if (!player_.LoadFromFile(file)) {
    info_ = {};
    return Status::Failure(player_.LoadError().empty() ? std::string("cannot be read") : player_.LoadError());
  }
  const song::SongHeader& h = *player_.song.header;
  info_ = {};
  info_.titleBytes = player_.Title();
  info_.title = platform::Windows1252ToUtf8(info_.titleBytes);
  info_.rhythm = h.percussion.get() == 1;
  info_.tempo = h.initialTempo.get();
  info_.ticksPerBeat = h.ticksPerBeat.get();
  info_.lengthUs = sequencer::SongLengthUs(player_);
  for (int32_t t = 0; t < player_.song.trackCount; ++t) {
    const song::TrackState& track = player_.song.tracks[t];
    info_.tracks.push_back({track.kind, track.kind != 0 && track.eventCount != 0, RoleOf(player_, t),
                            FirstInstrument(track)});
  }
  return {};
}

audio::Voices Playback::VoicesOf(uint32_t tracks) const {
  audio::Voices voices;
  for (int t = 0; t < static_cast<int>(info_.tracks.size()); ++t) {
    if (tracks >> t & 1) voices |= audio::TrackVoices(t, info_.rhythm);
  }
  return voices;
}

uint32_t Playback::TracksOf(const audio::Voices& voices) const {
  uint32_t tracks = 0;
  for (int t = 0; t < static_cast<int>(info_.tracks.size()); ++t) {
    const audio::Voices own = audio::TrackVoices(t, info_.rhythm);
    if (own != audio::Voices{} && (own.channels & voices.channels) == own.channels &&
        (own.drums & voices.drums) == own.drums) {
      tracks |= 1u << t;
    }
  }
  return tracks;
}

Status Playback::Start(const audio::RenderSettings& settings, opl3::WriteSink* tap, bool sound) {
  if (!IsOpen()) return Status::Failure("no song is open");
  player_.Stop();
  session_.reset();
  captures_.clear();
  settings_ = settings;
  sound_ = sound;
  renderer_ = std::make_unique<Renderer>(settings);
  if (!renderer_->Error().empty()) return Status::Failure("resampler: " + renderer_->Error());
  tap_ = nullptr;
  tee_ = std::make_unique<Tee>(sound ? &renderer_->Chip() : nullptr, &tap_);
  session_ = std::make_unique<session::OfflineSession>(tee_.get(), session::StampSource{&NativeFrameNow, nullptr});
  const Status started = session_->StartDriver();
  if (!started) return started;
  // The silence a load leaves on the chip, as when the song is loaded onto the card.
  player_.Stop();
  tap_ = tap;
  passesLeft_ = std::max(0, settings.repeat);
  songUs_ = 0;
  startUs_ = settings.startUs;
  mutedTracks_ = TracksOf(settings.muted);
  phase_ = Phase::Playing;
  player_.Play();
  MaybeCapture();
  return {};
}

// Play at time 0; every timer period's writes are stamped with its own time, so rendering up
// to each period's time before running it puts every write at its exact sample.
void Playback::StepPlaying() {
  if (player_.state.load() != song::PlayState::Stopped) {
    const uint64_t due = platform::NextTimerDueUs();
    if (due != session::kUntilTheEnd) {
      if (sound_) renderer_->RenderTo(NativeFrameOfUs(due));
      if (sound_ && renderer_->Done()) {
        EndPlaying(platform::TimerNowUs());
        return;
      }
      platform::AdvanceManualClock(due);
      MaybeCapture();
      return;
    }
  }
  // This pass has ended: the song again at once, or the end.
  if (passesLeft_ > 0 && !(sound_ && renderer_->Done())) {
    --passesLeft_;
    player_.Play();
    return;
  }
  EndPlaying(platform::TimerNowUs());
}

void Playback::EndPlaying(uint64_t songUs) {
  songUs_ = songUs;
  if (sound_) renderer_->RenderTo(NativeFrameOfUs(songUs));
  tap_ = nullptr;
  player_.Stop();
  tailStart_ = renderer_->Position();
  phase_ = !sound_ ? Phase::Done : renderer_->Cut() ? Phase::Flush : Phase::Tail;
}

// The release tail: on until the chip's output has been near-silent long enough, or the limit;
// with a number of frames asked for, on until they are made.
void Playback::StepTail() {
  const auto silence = static_cast<uint64_t>(settings_.tailSilenceSeconds * opl3::kNativeRate);
  const auto maxTail = static_cast<uint64_t>(settings_.maxTailSeconds * opl3::kNativeRate);
  const auto tailStep = static_cast<uint64_t>(opl3::kNativeRate / 100);
  Renderer& r = *renderer_;
  if (settings_.frames && !r.Stopped()) {
    r.RenderTo(r.Position() + tailStep);
  } else if (!r.Stopped() && r.SilentRun() < silence && r.Position() - tailStart_ < maxTail) {
    const uint64_t want = std::min(tailStep, silence - r.SilentRun());
    r.RenderTo(std::min(r.Position() + want, tailStart_ + maxTail));
  } else {
    phase_ = Phase::Flush;
  }
}

void Playback::Step() {
  switch (phase_) {
    case Phase::Playing: StepPlaying(); break;
    case Phase::Tail: StepTail(); break;
    case Phase::Flush:
      renderer_->Finish();
      phase_ = Phase::Done;
      break;
    case Phase::Done: break;
  }
}

size_t Playback::Read(int16_t* out, size_t frames) {
  if (!renderer_ || !sound_) return 0;
  size_t done = 0;
  while (done < frames) {
    done += renderer_->Take(out + 2 * done, frames - done);
    if (done == frames || phase_ == Phase::Done) break;
    Step();
  }
  return done;
}

bool Playback::Ended() const { return phase_ == Phase::Done && (!renderer_ || renderer_->Ready() == 0); }

uint64_t Playback::Delivered() const { return renderer_ ? renderer_->Delivered() - renderer_->Ready() : 0; }

uint64_t Playback::Position() const {
  if (!sound_) return platform::TimerNowUs();
  return startUs_ + static_cast<uint64_t>(static_cast<double>(Delivered()) * 1e6 / settings_.rate);
}

void Playback::SetMuted(uint32_t tracks) {
  mutedTracks_ = tracks;
  if (!renderer_) return;
  const audio::Voices v = VoicesOf(tracks);
  renderer_->Chip().chip().SetMuted(v.channels, v.drums);
}

void Playback::MaybeCapture() {
  if (phase_ != Phase::Playing) return;
  const uint64_t now = platform::TimerNowUs();
  if (!captures_.empty() && now < captures_.back().songUs + kCaptureEveryUs) return;
  Capture& c = captures_.emplace_back();
  c.songUs = now;
  renderer_->Chip().Save(c.chip);
  c.card = session_->Card();
  c.driver = fm::FmSaveState();
  c.player = player_.SaveState();
  c.quiet[0] = renderer_->Quiet()[0];
  c.quiet[1] = renderer_->Quiet()[1];
  c.passesLeft = passesLeft_;
}

void Playback::Restore(const Capture& c) {
  platform::UseManualClock(c.songUs);
  player_.LoadState(c.player);
  fm::FmLoadState(c.driver);
  session_->Card() = c.card;
  renderer_->Chip().Load(c.chip);
  renderer_->Quiet()[0] = c.quiet[0];
  renderer_->Quiet()[1] = c.quiet[1];
  passesLeft_ = c.passesLeft;
  tap_ = nullptr;
  phase_ = Phase::Playing;
}

bool Playback::Seek(uint64_t us) {
  if (!renderer_ || captures_.empty() || !sound_) return false;
  auto after = std::upper_bound(captures_.begin(), captures_.end(), us,
                                [](uint64_t t, const Capture& c) { return t < c.songUs; });
  Restore(*(after - 1));
  const uint64_t start = NativeFrameOfUs(us);
  renderer_->Restart(start);
  startUs_ = us;
  while (phase_ != Phase::Done && renderer_->Position() < start && renderer_->Ready() == 0) Step();
  return true;
}

uint64_t Playback::RunSilently(uint64_t untilUs) {
  while (phase_ == Phase::Playing) {
    if (player_.state.load() != song::PlayState::Stopped && platform::NextTimerDueUs() != session::kUntilTheEnd &&
        platform::NextTimerDueUs() > untilUs) {
      break;
    }
    StepPlaying();
  }
  return platform::TimerNowUs();
}

audio::RenderResult RenderSong(const std::string& path, const audio::RenderSettings& settings,
                               const audio::FrameSink& sink, const audio::Progress& progress) {
  audio::RenderResult result;
  Playback playback;
  Status status = playback.Open(path);
  if (status) status = playback.Start(settings);
  if (!status) {
    result.error = status.error();
    return result;
  }
  const uint64_t totalUs = playback.Info().lengthUs * (static_cast<uint64_t>(std::max(0, settings.repeat)) + 1);
  std::vector<int16_t> block(2 * 4096);
  uint64_t reported = 0;
  for (size_t n; (n = playback.Read(block.data(), block.size() / 2)) > 0;) {
    result.frames += n;
    if (!sink(block.data(), n)) break;
    if (progress && totalUs > 0 && playback.Position() - reported >= 250000) {
      reported = playback.Position();
      progress(std::min(reported, totalUs), totalUs);
    }
  }
  if (progress && playback.Ended()) progress(totalUs, totalUs);
  result.songUs = playback.SongUs();
  result.ok = true;
  return result;
}

std::optional<uint64_t> MeasureSong(const std::string& path, std::string* error) {
  Playback playback;
  Status status = playback.Open(path);
  if (status) status = playback.Start({}, nullptr, false);
  if (!status) {
    if (error) *error = status.error();
    return std::nullopt;
  }
  playback.RunSilently(session::kUntilTheEnd);
  return playback.SongUs();
}

}  // namespace vaq::engine

#include "engine/playback.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "audio/audio_clock.h"
#include "audio/loudness.h"
#include "audio/output_stage.h"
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

using audio::kNoEnd;
using audio::NativeFrameOfUs;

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
// that Read empties; with groups of voices (stems), each group the same way beside the mix.
class Playback::Renderer {
 public:
  Renderer(const audio::RenderSettings& settings, size_t groups = 0)
      : settings_(settings),
        end_(settings.endUs == kNoEnd ? kNoEnd : NativeFrameOfUs(settings.endUs)),
        limit_(settings.frames ? settings.frames : kNoEnd),
        gain_(audio::DbToFactor(settings.gainDb)),
        outlets_(1 + groups) {
    timed_.chip().SetMuted(settings.muted.channels, settings.muted.drums);
    const size_t helpers =
        groups == 0 ? 0
                    : std::min<size_t>({(outlets_.size() + 1) / 2,
                                        std::max(1u, std::thread::hardware_concurrency()) - 1,
                                        kMaxHelpers});
    const size_t batch = helpers > 0 ? kBatch : kBlock;
    for (Batch& b : batches_) {
      b.native.resize(batch * 2);
      b.groups.resize(groups);
      for (std::vector<int16_t>& g : b.groups) g.resize(batch * 2);
    }
    for (Outlet& o : outlets_)
      o.out.resize((static_cast<size_t>(kBlock * settings.rate / opl3::kNativeRate) + 64) * 2);
    Restart(NativeFrameOfUs(settings.startUs));
    // Stems: the outlets resampled and filtered on a few helper threads, each its own share,
    // while this thread renders the next batch into the other buffers.
    if (helpers > 0) {
      shares_ = helpers;
      start_barrier_ = std::make_unique<std::barrier<>>(static_cast<std::ptrdiff_t>(helpers + 1));
      done_barrier_ = std::make_unique<std::barrier<>>(static_cast<std::ptrdiff_t>(helpers + 1));
      for (size_t h = 0; h < helpers; ++h) {
        helpers_.emplace_back([this, h] {
          for (;;) {
            start_barrier_->arrive_and_wait();
            if (quit_) return;
            FeedShare(h);
            done_barrier_->arrive_and_wait();
          }
        });
      }
    }
  }

  ~Renderer() {
    if (helpers_.empty()) return;
    Sync();
    quit_ = true;
    start_barrier_->arrive_and_wait();
    for (std::thread& t : helpers_) t.join();
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Hearing starts afresh at native frame `start`: resampler, output stage, frames given.
  void Restart(uint64_t start) {
    Sync();
    start_ = start;
    batched_ = 0;
    for (Batch& b : batches_) b.pieces.clear();
    for (Outlet& o : outlets_) {
      o.resampler = std::make_unique<audio::Resampler>(opl3::kNativeRate, settings_.rate);
      o.stage.emplace(settings_.rate, settings_.dcFilter);
      o.stage->SetLimiter(settings_.limiter.get());
      o.pieces.clear();
      o.made.clear();
      o.ready.clear();
      o.readAt = 0;
      o.filteredTo = 0;
      o.delivered = 0;
      o.published = 0;
    }
    stopped_ = false;
  }

  // A fade (the settings' length) that ends at song time `endUs`, for hearing that starts at
  // song time `startUs`; none when `endUs` is 0 or not after the start.
  void FadeTo(uint64_t endUs, uint64_t startUs) {
    fade_end_ = 0;
    fade_length_ = 0;
    if (endUs > startUs && settings_.fadeSeconds > 0) {
      fade_end_ = static_cast<double>(endUs - startUs) * (settings_.rate / 1e6);
      fade_length_ = settings_.fadeSeconds * settings_.rate;
    }
  }
  // Samples the gain clipped at full scale: the mix's (outlet 0), a group's (outlet g + 1).
  uint64_t Clipped(size_t outlet = 0) {
    Sync();
    return outlet < outlets_.size() && outlets_[outlet].stage ? outlets_[outlet].stage->Clipped()
                                                              : 0;
  }

  const std::string& Error() const { return outlets_[0].resampler->Error(); }
  opl3::TimedChip& Chip() { return timed_; }
  uint64_t Position() const { return timed_.Position(); }
  uint64_t Delivered() const { return outlets_[0].published; }
  uint64_t SilentRun() const { return std::min(quiet_[0].Length(), quiet_[1].Length()); }
  bool Stopped() const { return stopped_; }
  // The end of the range heard is reached: nothing more is rendered.
  bool Cut() const { return timed_.Position() >= end_; }
  bool Done() const { return stopped_ || Cut(); }
  size_t Ready() const { return outlets_[0].ready.size() / 2 - outlets_[0].readAt; }
  QuietRun* Quiet() { return quiet_; }
  size_t Groups() const { return outlets_.size() - 1; }

  // The mix's frames, and each group's beside them when `groups` is given.
  size_t Take(int16_t* out, size_t frames, int16_t* const* groups = nullptr) {
    const size_t n = std::min(frames, Ready());
    for (size_t i = 0; i < outlets_.size(); ++i) {
      Outlet& o = outlets_[i];
      int16_t* to = i == 0 ? out : groups ? groups[i - 1] : nullptr;
      if (to && n > 0) std::memcpy(to, o.ready.data() + 2 * o.readAt, n * 2 * sizeof(int16_t));
      o.readAt += n;
      if (o.readAt == o.ready.size() / 2) {
        o.ready.clear();
        o.readAt = 0;
      }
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
      if (batched_ + n > batches_[filling_].native.size() / 2) {
        FeedBatch();
        if (stopped_) break;
      }
      Batch& b = batches_[filling_];
      int16_t* const mix = b.native.data() + 2 * batched_;
      if (b.groups.empty()) {
        timed_.Render(mix, n);
      } else {
        int16_t* groups[opl3::Chip::kMaxGroups];
        for (size_t g = 0; g < b.groups.size(); ++g) groups[g] = b.groups[g].data() + 2 * batched_;
        timed_.RenderGroups(mix, groups, b.groups.size(), n);
      }
      CountSilence(mix, n);
      if (at < start_) continue;
      batched_ += n;
      b.pieces.push_back(n);
      if (helpers_.empty()) FeedBatch();
    }
  }

  void Finish() {
    FeedBatch();
    Sync();
    for (Outlet& o : outlets_) {
      for (size_t n;
           o.delivered < limit_ && (n = o.resampler->Flush(o.out.data(), o.out.size() / 2)) > 0;) {
        Deliver(o, n);
      }
    }
    FilterNew(0, 1);
    Publish();
  }

 private:
  static constexpr size_t kBlock = 1024;
  static constexpr size_t kBatch = 16384;
  static constexpr size_t kMaxHelpers = 4;

  // Native frames rendered and not yet fed: the mix's and each group's, in the pieces they
  // were rendered in, fed to the resamplers one by one as they came, so that what a batch
  // gives (a fade's steps included) is what the pieces would give one at a time.
  struct Batch {
    std::vector<int16_t> native;
    std::vector<std::vector<int16_t>> groups;
    std::vector<size_t> pieces;
  };

  // Frames given by the resampler in one go, with the gain at either end of them (the fade's
  // steps are taken per piece, as they come).
  struct Piece {
    size_t frames;
    double from, to;
    bool operator==(const Piece&) const = default;
  };
  struct Outlet {
    std::unique_ptr<audio::Resampler> resampler;
    std::optional<audio::OutputStage> stage;
    std::vector<Piece> pieces;  // of the frames of `made` not yet through the output stage
    std::vector<int16_t> out;
    std::vector<int16_t> made;   // given by the resampler since the last Publish (feeding side)
    std::vector<int16_t> ready;  // through the output stage, for Take (this thread's side)
    size_t readAt = 0;
    size_t filteredTo = 0;   // frames of `made` through the output stage
    uint64_t delivered = 0;  // frames given into `made` since the start
    uint64_t published = 0;  // of those, frames moved to `ready`
  };

  // Share `share` of the outlets (every `shares_`-th): the block's native frames through their
  // resamplers and output stages.
  void FeedShare(size_t share) {
    const Batch& b = batches_[feeding_];
    for (size_t i = share; i < outlets_.size(); i += shares_) {
      const int16_t* in = i == 0 ? b.native.data() : b.groups[i - 1].data();
      for (const size_t n : b.pieces) {
        Feed(outlets_[i], in, n);
        in += 2 * n;
      }
    }
    FilterNew(share, shares_);
  }

  // The frames each outlet (from `first`, every `stride`-th) was given since the last call,
  // through its output stage, piece by piece: side by side for the outlets whose pieces are
  // those of the first (as they are when every outlet's resampler was given the same).
  void FilterNew(size_t first, size_t stride) {
    audio::OutputStage* stages[opl3::Chip::kMaxGroups + 1];
    int16_t* frames[opl3::Chip::kMaxGroups + 1];
    size_t together = 0;
    const std::vector<Piece>* pieces = nullptr;
    for (size_t i = first; i < outlets_.size(); i += stride) {
      Outlet& o = outlets_[i];
      if (!o.pieces.empty()) {
        if (!pieces) pieces = &o.pieces;
        if (o.pieces == *pieces) {
          stages[together] = &*o.stage;
          frames[together++] = o.made.data() + 2 * o.filteredTo;
        } else {
          int16_t* at = o.made.data() + 2 * o.filteredTo;
          for (const Piece& p : o.pieces) {
            o.stage->Process(at, p.frames, p.from, p.to);
            at += 2 * p.frames;
          }
        }
      }
      o.filteredTo = o.made.size() / 2;
    }
    if (pieces) {
      for (const Piece& p : *pieces) {
        audio::OutputStage::ProcessEach(stages, frames, together, p.frames, p.from, p.to);
        for (size_t k = 0; k < together; ++k) frames[k] += 2 * p.frames;
      }
    }
    for (size_t i = first; i < outlets_.size(); i += stride) outlets_[i].pieces.clear();
  }

  void CountSilence(const int16_t* frames, size_t n) {
    for (size_t i = 0; i < 2 * n; ++i) quiet_[i & 1].Add(frames[i]);
  }

  // The native frames heard since the last call through every outlet: here at once, or,
  // with helpers, on them while this thread goes on rendering into the other batch (each
  // batch costs them a wake-up, so stems gather some before). The batch before is waited
  // for first, and what it made published.
  void FeedBatch() {
    if (batched_ == 0) return;
    if (helpers_.empty()) {
      FeedShare(0);
      Publish();
    } else {
      Sync();
      if (!stopped_) {
        feeding_ = filling_;
        filling_ ^= 1;
        start_barrier_->arrive_and_wait();
        in_flight_ = true;
      }
    }
    batched_ = 0;
    batches_[filling_].pieces.clear();
  }

  // Waits for the batch on the helpers, if there is one, and publishes what it made.
  void Sync() {
    if (!in_flight_) return;
    done_barrier_->arrive_and_wait();
    in_flight_ = false;
    Publish();
  }

  // What every outlet made (through its output stage) moved to where Take finds it.
  void Publish() {
    for (Outlet& o : outlets_) {
      if (o.readAt == o.ready.size() / 2) {
        o.ready.swap(o.made);
        o.readAt = 0;
      } else {
        o.ready.insert(o.ready.end(), o.made.begin(), o.made.end());
      }
      o.made.clear();
      o.filteredTo = 0;
      o.published = o.delivered;
    }
    stopped_ = outlets_[0].published == limit_;
  }

  void Feed(Outlet& o, const int16_t* in, size_t n) {
    while (n > 0 && o.delivered < limit_) {
      size_t used = 0;
      const size_t made = o.resampler->Process(in, n, &used, o.out.data(), o.out.size() / 2);
      Deliver(o, made);
      in += used * 2;
      n -= used;
      if (used == 0 && made == 0) break;
    }
  }

  void Deliver(Outlet& o, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - o.delivered));
    if (n == 0) return;
    o.made.insert(o.made.end(), o.out.begin(), o.out.begin() + static_cast<std::ptrdiff_t>(2 * n));
    const auto at = static_cast<double>(o.delivered);
    const double from = audio::FadeFactor(fade_end_ - (at - 1), fade_length_);
    const double to =
        audio::FadeFactor(fade_end_ - (at + static_cast<double>(n) - 1), fade_length_);
    o.pieces.push_back({n, gain_ * from, gain_ * to});
    o.delivered += n;
  }

  const audio::RenderSettings settings_;
  opl3::TimedChip timed_;
  QuietRun quiet_[2];
  uint64_t start_ = 0;                     // the first native frame heard
  uint64_t end_;                           // the native frame where hearing ends
  uint64_t limit_;                         // output frames at most
  double gain_;                            // the listener's, as a factor
  double fade_end_ = 0, fade_length_ = 0;  // output frames; no fade while the length is 0
  bool stopped_ = false;
  std::vector<Outlet> outlets_;  // [0] the mix
  Batch batches_[2];
  size_t filling_ = 0;  // the batch being rendered into
  size_t feeding_ = 0;  // the batch being fed (on the helpers while in flight)
  size_t batched_ = 0;  // native frames heard and not yet fed
  bool in_flight_ = false;
  size_t shares_ = 1;  // the threads that feed: this one, or the helpers
  bool quit_ = false;
  std::unique_ptr<std::barrier<>> start_barrier_, done_barrier_;
  std::vector<std::thread> helpers_;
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

Playback::~Playback() { own_.Stop(); }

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
  if (!player_->LoadFromFile(file)) {
    info_ = {};
    return Status::Failure(player_->LoadError().empty() ? std::string("cannot be read")
                                                        : player_->LoadError());
  }
  Describe();
  return {};
}

void Playback::Describe() {
  if (!IsOpen()) {
    info_ = {};
    return;
  }
  const song::SongHeader& h = *player_->song.header;
  info_ = {};
  info_.titleBytes = player_->Title();
  info_.title = platform::Windows1252ToUtf8(info_.titleBytes);
  info_.rhythm = h.percussion.get() == 1;
  info_.tempo = h.initialTempo.get();
  info_.ticksPerBeat = h.ticksPerBeat.get();
  info_.lengthUs = sequencer::SongLengthUs(*player_);
  for (int32_t t = 0; t < player_->song.trackCount; ++t) {
    const song::TrackState& track = player_->song.tracks[t];
    info_.tracks.push_back({track.kind, track.kind != 0 && track.eventCount != 0,
                            RoleOf(*player_, t), FirstInstrument(track)});
  }
}

namespace {

// The tracks of the song the player holds, and its mode.
int TrackCount(const song::SongPlayerData& p) {
  return p.song.loaded ? std::min(p.song.trackCount, 32) : 0;
}
bool Rhythm(const song::SongPlayerData& p) {
  return p.song.loaded && p.song.header->percussion.get() == 1;
}

}  // namespace

audio::Voices Playback::VoicesOf(uint32_t tracks) const {
  audio::Voices voices;
  for (int t = 0; t < TrackCount(*player_); ++t) {
    if (tracks >> t & 1) voices |= audio::TrackVoices(t, Rhythm(*player_));
  }
  return voices;
}

uint32_t Playback::TracksOf(const audio::Voices& voices) const {
  uint32_t tracks = 0;
  for (int t = 0; t < TrackCount(*player_); ++t) {
    const audio::Voices own = audio::TrackVoices(t, Rhythm(*player_));
    if (own != audio::Voices{} && (own.channels & voices.channels) == own.channels &&
        (own.drums & voices.drums) == own.drums) {
      tracks |= 1u << t;
    }
  }
  return tracks;
}

Status Playback::Start(const audio::RenderSettings& settings, opl3::WriteSink* tap, bool sound) {
  return Begin(settings, tap, sound, {});
}

Status Playback::StartStems(const audio::RenderSettings& settings,
                            const std::vector<uint32_t>& stems) {
  if (stems.size() > static_cast<size_t>(opl3::Chip::kMaxGroups))
    return Status::Failure("more stems than the chip has groups");
  return Begin(settings, nullptr, true, stems);
}

size_t Playback::ReadStems(int16_t* mix, int16_t* const* stems, size_t frames) {
  if (!renderer_ || !sound_ || attached_) return 0;
  size_t done = 0;
  int16_t* at[opl3::Chip::kMaxGroups];
  while (done < frames) {
    for (size_t g = 0; g < renderer_->Groups(); ++g) at[g] = stems[g] + 2 * done;
    done += renderer_->Take(mix + 2 * done, frames - done, at);
    if (done == frames || phase_ == Phase::Done) break;
    Step();
  }
  return done;
}

Status Playback::Begin(const audio::RenderSettings& settings, opl3::WriteSink* tap, bool sound,
                       const std::vector<uint32_t>& stems) {
  if (!IsOpen()) return Status::Failure("no song is open");
  live_ = nullptr;
  attached_ = false;
  player_->Stop();
  session_.reset();
  captures_.clear();
  // A fade ends where an end given cuts inside the song (with its repeats), or else at the end
  // of the last repeat, where the output then stops; a song that ends by itself keeps its
  // release tail, unfaded.
  settings_ = settings;
  fade_end_us_ = 0;
  if (settings.fadeSeconds > 0 && (settings.endUs != kNoEnd || settings.repeat > 0)) {
    const uint64_t allPasses =
        info_.lengthUs * (static_cast<uint64_t>(std::max(0, settings.repeat)) + 1);
    if (settings.endUs < allPasses) {
      fade_end_us_ = settings.endUs;
    } else if (settings.repeat > 0) {
      fade_end_us_ = settings_.endUs = allPasses;
    }
  }
  sound_ = sound;
  renderer_ = std::make_unique<Renderer>(settings_, stems.size());
  if (!renderer_->Error().empty()) return Status::Failure("resampler: " + renderer_->Error());
  renderer_->FadeTo(fade_end_us_, settings_.startUs);
  if (!stems.empty()) {
    uint8_t channelGroup[18], drumGroup[5];
    std::fill(std::begin(channelGroup), std::end(channelGroup), opl3::Chip::kNoGroup);
    std::fill(std::begin(drumGroup), std::end(drumGroup), opl3::Chip::kNoGroup);
    for (size_t g = 0; g < stems.size(); ++g) {
      const audio::Voices v = VoicesOf(stems[g]);
      for (int c = 0; c < 18; ++c) {
        if (v.channels >> c & 1) channelGroup[c] = static_cast<uint8_t>(g);
      }
      for (int b = 0; b < 5; ++b) {
        if (v.drums >> b & 1) drumGroup[b] = static_cast<uint8_t>(g);
      }
    }
    renderer_->Chip().chip().SetGroups(channelGroup, drumGroup, static_cast<int>(stems.size()));
  }
  tap_ = nullptr;
  tee_ = std::make_unique<Tee>(sound ? &renderer_->Chip() : nullptr, &tap_);
  session_ = std::make_unique<session::OfflineSession>(
      tee_.get(), session::StampSource{&NativeFrameNow, nullptr});
  const Status started = session_->StartDriver();
  if (!started) return started;
  // The silence a load leaves on the chip, as when the song is loaded onto the card.
  player_->Stop();
  tap_ = tap;
  passes_left_ = std::max(0, settings.repeat);
  song_us_ = 0;
  start_us_ = settings.startUs;
  muted_tracks_ = TracksOf(settings.muted);
  phase_ = Phase::Playing;
  player_->Play();
  MaybeCapture();
  return {};
}

// Play at time 0; every timer period's writes are stamped with its own time, so rendering up
// to each period's time before running it puts every write at its exact sample.
void Playback::StepPlaying() {
  if (player_->state.load() != song::PlayState::Stopped) {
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
  if (passes_left_ > 0 && !(sound_ && renderer_->Done())) {
    --passes_left_;
    player_->Play();
    return;
  }
  EndPlaying(platform::TimerNowUs());
}

void Playback::EndPlaying(uint64_t songUs) {
  song_us_ = songUs;
  if (sound_) renderer_->RenderTo(NativeFrameOfUs(songUs));
  tap_ = nullptr;
  player_->Stop();
  tail_start_ = renderer_->Position();
  phase_ = !sound_ ? Phase::Done : renderer_->Cut() ? Phase::Flush : Phase::Tail;
}

// The release tail: on until the chip's output has been near-silent long enough, the limit,
// or the end of the range heard (which may fall inside the tail); with a number of frames
// asked for, on until they are made.
void Playback::StepTail() {
  const auto silence = static_cast<uint64_t>(settings_.tailSilenceSeconds * opl3::kNativeRate);
  const auto maxTail = static_cast<uint64_t>(settings_.maxTailSeconds * opl3::kNativeRate);
  const auto tailStep = static_cast<uint64_t>(opl3::kNativeRate / 100);
  Renderer& r = *renderer_;
  if (settings_.frames && !r.Done()) {
    r.RenderTo(r.Position() + tailStep);
  } else if (!r.Done() && r.SilentRun() < silence && r.Position() - tail_start_ < maxTail) {
    const uint64_t want = std::min(tailStep, silence - r.SilentRun());
    r.RenderTo(std::min(r.Position() + want, tail_start_ + maxTail));
  } else {
    phase_ = Phase::Flush;
  }
}

void Playback::Step() {
  switch (phase_) {
    case Phase::Playing:
      StepPlaying();
      break;
    case Phase::Tail:
      StepTail();
      break;
    case Phase::Flush:
      renderer_->Finish();
      phase_ = Phase::Done;
      break;
    case Phase::Done:
      break;
  }
}

size_t Playback::Read(int16_t* out, size_t frames) {
  if (!renderer_ || !sound_ || attached_) return 0;
  size_t done = 0;
  while (done < frames) {
    done += renderer_->Take(out + 2 * done, frames - done);
    if (done == frames || phase_ == Phase::Done) break;
    Step();
  }
  return done;
}

bool Playback::Ended() const {
  return phase_ == Phase::Done && (!renderer_ || renderer_->Ready() == 0);
}

uint64_t Playback::Clipped() const { return renderer_ ? renderer_->Clipped() : 0; }
uint64_t Playback::StemClipped(size_t stem) const {
  return renderer_ ? renderer_->Clipped(stem + 1) : 0;
}

uint64_t Playback::Delivered() const {
  return renderer_ ? renderer_->Delivered() - renderer_->Ready() : 0;
}

uint64_t Playback::Position() const {
  if (attached_) {
    std::lock_guard lock(player_->Lock());
    if (player_->state.load() == song::PlayState::Stopped) return 0;
    // The periods run: those up to the last tick and those counted since towards the next,
    // with the idle ones before the next tick that the timer has left for later.
    const int64_t overdue = std::min<int64_t>(platform::TimerOverduePeriods(player_->timerId),
                                              sequencer::seqCountdown - 1);
    const int64_t ticks = int64_t{player_->songTime} + player_->ticksToNext -
                          sequencer::seqCountdown + std::max<int64_t>(overdue, 0);
    return sequencer::SongTimeUs(
        *player_, static_cast<uint32_t>(std::max<int64_t>(ticks, player_->songTime)));
  }
  if (!sound_) return platform::TimerNowUs();
  return start_us_ + static_cast<uint64_t>(static_cast<double>(Delivered()) * 1e6 / settings_.rate);
}

void Playback::SetMuted(uint32_t tracks) {
  muted_tracks_ = tracks;
  if (attached_) {
    if (!live_) return;
    const audio::Voices v = VoicesOf(tracks);
    if (live_->HasSound()) live_->Output().Stream().SetMuted(v.channels, v.drums);
    return;
  }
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
  c.card = OfflineCard();
  c.driver = fm::FmSaveState();
  c.player = player_->SaveState();
  c.quiet[0] = renderer_->Quiet()[0];
  c.quiet[1] = renderer_->Quiet()[1];
  c.passesLeft = passes_left_;
}

void Playback::Restore(const Capture& c) {
  platform::UseManualClock(c.songUs);
  player_->LoadState(c.player);
  fm::FmLoadState(c.driver);
  OfflineCard() = c.card;
  renderer_->Chip().Load(c.chip);
  renderer_->Quiet()[0] = c.quiet[0];
  renderer_->Quiet()[1] = c.quiet[1];
  passes_left_ = c.passesLeft;
  tap_ = nullptr;
  phase_ = Phase::Playing;
}

bool Playback::Seek(uint64_t us) {
  if (attached_) return live_ && LiveSeek(us);
  if (!renderer_ || captures_.empty() || !sound_) return false;
  auto after = std::upper_bound(captures_.begin(), captures_.end(), us,
                                [](uint64_t t, const Capture& c) { return t < c.songUs; });
  Restore(*(after - 1));
  const uint64_t start = NativeFrameOfUs(us);
  renderer_->Restart(start);
  renderer_->FadeTo(fade_end_us_, us);
  start_us_ = us;
  while (phase_ != Phase::Done && renderer_->Position() < start && renderer_->Ready() == 0) Step();
  return true;
}

// --- Live playback ---------------------------------------------------------------------------

void Playback::Attach(sequencer::CSongPlayer& player, audio::LiveSound* live) {
  player_ = &player;
  live_ = live;
  attached_ = true;
  captures_.clear();
  captured_song_ = nullptr;
  session_.reset();
}

Status Playback::PlayLive(audio::LiveSound& live) {
  if (!own_.song.loaded) return Status::Failure("no song is open");
  if (live_ != &live || player_ != &own_) Attach(own_, &live);
  if (!own_.Play()) return Status::Failure("nothing to play");
  return {};
}

void Playback::Pause() { player_->SetPlayState(song::PlayState::Paused); }
void Playback::Resume() { player_->SetPlayState(song::PlayState::Playing); }
void Playback::Stop() { player_->Stop(); }

uint64_t Playback::LengthUs() const { return sequencer::SongLengthUs(*player_); }

song::PlayState Playback::State() const {
  std::lock_guard lock(player_->Lock());
  return player_->state.load();
}

// The start of the song the player holds, played on the engine's own card from the driver's
// power-on state on the manual clock, as an offline playback starts: the first state kept.
void Playback::FirstCapture() {
  captures_.clear();
  audio::RenderSettings unheard;
  unheard.rate = opl3::kNativeRate;
  unheard.dcFilter = false;
  settings_ = unheard;
  sound_ = true;
  renderer_ = std::make_unique<Renderer>(unheard);
  tap_ = nullptr;
  tee_ = std::make_unique<Tee>(&renderer_->Chip(), &tap_);
  seek_card_ = std::make_unique<opl3::Card>();
  seek_card_->SetSink(tee_.get());
  seek_card_->SetTimeSource(&NativeFrameNow, nullptr);
  platform::SetPortBus(seek_card_.get());
  platform::UseManualClock(0);
  fm::FmRestorePowerOnState();
  fm::FmInit(fm::kFmBasePort, 1);
  player_->Stop();
  passes_left_ = 0;
  phase_ = Phase::Playing;
  player_->Play();
  MaybeCapture();
  captured_song_ = player_->song.tracks.get();
}

// The live player stopped and the sound held off: the playback runs unheard on the engine's
// card up to the last timer period at or before the target; the chip's state and its queued
// writes go to the stream, whose clock then counts song time from the stream frame of the
// song's frame 0. The stream renders on unheard to the target, the sequencer runs the lead
// ahead of it, and the timer goes back to the stream's clock: what the stream renders from the
// target on is what the whole playback gives there.
bool Playback::LiveSeek(uint64_t us) {
  if (!live_->HasSound() || !player_->song.loaded || us >= sequencer::SongLengthUs(*player_))
    return false;
  const bool paused = State() == song::PlayState::Paused;
  player_->Stop();
  audio::AudioOutput& out = live_->Output();
  out.Lock();
  if (captures_.empty() || captured_song_ != player_->song.tracks.get()) {
    FirstCapture();
  } else {
    platform::SetPortBus(seek_card_.get());
  }
  const auto after = std::upper_bound(captures_.begin(), captures_.end(), us,
                                      [](uint64_t t, const Capture& c) { return t < c.songUs; });
  Restore(*(after - 1));
  renderer_->Restart(kNoEnd);
  while (player_->state.load() != song::PlayState::Stopped) {
    const uint64_t due = platform::NextTimerDueUs();
    if (due == session::kUntilTheEnd || due > us) break;
    renderer_->RenderTo(NativeFrameOfUs(due));
    platform::AdvanceManualClock(due);
    MaybeCapture();
  }
  opl3::TimedChip::State state;
  renderer_->Chip().Save(state);
  audio::ChipStream& stream = out.Stream();
  audio::AudioClock& clock = out.Clock();
  const int64_t origin =
      static_cast<int64_t>(stream.Position()) - static_cast<int64_t>(state.position);
  stream.Transplant(state, origin);
  clock.SetOrigin(origin);
  platform::SetPortBus(&live_->Card());
  stream.SkipSilently(clock.FrameOfUs(us));
  platform::AdvanceManualClock(clock.UsOfFrame(stream.Position() + clock.LeadFrames()));
  stream.PublishPosition();
  platform::UseExternalClock(&clock);
  // Paused again before the stream goes on: nothing of the new place is heard until the resume.
  if (paused) player_->SetPlayState(song::PlayState::Paused);
  out.Unlock();
  return true;
}

uint64_t Playback::RunSilently(uint64_t untilUs) {
  while (phase_ == Phase::Playing) {
    if (player_->state.load() != song::PlayState::Stopped &&
        platform::NextTimerDueUs() != session::kUntilTheEnd &&
        platform::NextTimerDueUs() > untilUs) {
      break;
    }
    StepPlaying();
  }
  return platform::TimerNowUs();
}

audio::RenderResult RenderSong(const std::string& path, const audio::RenderSettings& settings,
                               const audio::FrameSink& sink, const audio::Progress& progress) {
  Playback playback;
  if (const Status opened = playback.Open(path); !opened) {
    audio::RenderResult result;
    result.error = opened.error();
    return result;
  }
  return RenderSong(playback, settings, sink, progress);
}

audio::RenderResult RenderSong(Playback& playback, const audio::RenderSettings& settings,
                               const audio::FrameSink& sink, const audio::Progress& progress) {
  audio::RenderResult result;
  if (const Status status = playback.Start(settings); !status) {
    result.error = status.error();
    return result;
  }
  const uint64_t totalUs =
      playback.Info().lengthUs * (static_cast<uint64_t>(std::max(0, settings.repeat)) + 1);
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
  result.clipped = playback.Clipped();
  result.ok = true;
  return result;
}

std::optional<audio::Loudness> MeasureLoudness(const std::string& path,
                                               const audio::RenderSettings& settings,
                                               std::string* error) {
  audio::LoudnessMeter meter(static_cast<int>(std::lround(settings.rate)));
  if (!meter.Ok()) {
    if (error) *error = "cannot measure the loudness at this rate";
    return std::nullopt;
  }
  const audio::RenderResult r =
      RenderSong(path, settings, [&meter](const int16_t* frames, size_t count) {
        meter.Add(frames, count);
        return true;
      });
  if (!r.ok) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  return audio::Loudness{meter.IntegratedLufs(), meter.TruePeakDb()};
}

std::optional<Normalization> NormalizeLoudness(const std::string& path,
                                               const audio::RenderSettings& settings, double target,
                                               std::string* error) {
  audio::RenderSettings plain = settings;
  plain.gainDb = 0;
  plain.limiter.reset();
  const std::optional<audio::Loudness> before = MeasureLoudness(path, plain, error);
  if (!before) return std::nullopt;
  Normalization n;
  n.before = *before;
  n.after = *before;
  if (!std::isfinite(before->lufs)) return n;  // silence stays as it is
  n.gainDb = target - before->lufs;
  n.after = {target, before->truePeakDb + n.gainDb};
  if (!std::isfinite(before->truePeakDb) ||
      before->truePeakDb + n.gainDb <= audio::kTruePeakCeiling)
    return n;
  // The gain alone would take the peaks past the ceiling: limited, the loudness falls a
  // little, so the gain is raised by what is missing and the plan made again.
  const int rate = static_cast<int>(std::lround(settings.rate));
  constexpr int kPasses = 4;
  for (int pass = 0; pass < kPasses; ++pass) {
    auto plan =
        std::make_shared<audio::LimiterPlan>(settings.rate, n.gainDb, audio::kTruePeakCeiling);
    audio::LoudnessMeter meter(rate);
    if (!meter.Ok()) {
      if (error) *error = "cannot measure the loudness at this rate";
      return std::nullopt;
    }
    std::vector<int16_t> limited;
    const audio::RenderResult r = RenderSong(path, plain, [&](const int16_t* frames, size_t count) {
      limited.clear();
      plan->Add(frames, count, &limited);
      meter.Add(limited.data(), limited.size() / 2);
      return true;
    });
    if (!r.ok) {
      if (error) *error = r.error;
      return std::nullopt;
    }
    limited.clear();
    plan->Finish(&limited);
    meter.Add(limited.data(), limited.size() / 2);
    n.limiter = plan;
    n.after = {meter.IntegratedLufs(), meter.TruePeakDb()};
    n.passes = pass + 1;
    const double missing = target - n.after.lufs;
    if (!std::isfinite(missing) || std::fabs(missing) <= kNormalizeTolerance) break;
    if (pass + 1 < kPasses) n.gainDb += missing;
  }
  n.gainDb = n.limiter->GainDb();
  return n;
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

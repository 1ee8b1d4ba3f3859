#include "audio/playback.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/output_stage.h"
#include "audio/resampler.h"
#include "opl3/chip.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "session/offline_session.h"

namespace vaq::audio {
namespace {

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
    while (high_.front().second - low_.front().second > kQuietSpanSteps) {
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

// The chip's output through the resampler and the output stage into the caller's sink, in
// blocks.
class Renderer {
 public:
  Renderer(const RenderSettings& settings, const FrameSink& sink)
      : resampler_(opl3::kNativeRate, settings.rate), sink_(sink),
        start_(NativeFrameOfUs(settings.startUs)),
        end_(settings.endUs == kNoEnd ? kNoEnd : NativeFrameOfUs(settings.endUs)),
        limit_(settings.frames ? settings.frames : kNoEnd),
        stage_(settings.rate, settings.dcFilter),
        gain_(DbToFactor(settings.gainDb)) {
    timed_.chip().SetMuted(settings.muted.channels, settings.muted.drums);
    native_.resize(kBlock * 2);
    out_.resize((static_cast<size_t>(kBlock * settings.rate / opl3::kNativeRate) + 64) * 2);
  }

  const std::string& Error() const { return resampler_.Error(); }
  opl3::TimedChip& Chip() { return timed_; }
  uint64_t Position() const { return timed_.Position(); }
  uint64_t Delivered() const { return delivered_; }
  uint64_t SilentRun() const { return std::min(quiet_[0].Length(), quiet_[1].Length()); }
  bool Stopped() const { return stopped_; }
  // The end of the range heard is reached: nothing more is rendered.
  bool Cut() const { return timed_.Position() >= end_; }
  bool Done() const { return stopped_ || Cut(); }
  uint64_t Clipped() const { return stage_.Clipped(); }
  // A fade of `length` output frames that ends at output frame `end`.
  void FadeTo(double end, double length) {
    fade_end_ = end;
    fade_length_ = length;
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
    for (size_t n; !stopped_ && (n = resampler_.Flush(out_.data(), out_.size() / 2)) > 0;) {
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
      const size_t made = resampler_.Process(in, n, &used, out_.data(), out_.size() / 2);
      Deliver(made);
      in += used * 2;
      n -= used;
      if (used == 0 && made == 0) break;
    }
  }

  void Deliver(size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - delivered_));
    if (n == 0) return;
    const auto at = static_cast<double>(delivered_);
    const double from = FadeFactor(fade_end_ - (at - 1), fade_length_);
    const double to = FadeFactor(fade_end_ - (at + static_cast<double>(n) - 1), fade_length_);
    stage_.Process(out_.data(), n, gain_ * from, gain_ * to);
    if (!sink_(out_.data(), n)) stopped_ = true;
    delivered_ += n;
    if (delivered_ == limit_) stopped_ = true;
  }

  opl3::TimedChip timed_;
  Resampler resampler_;
  const FrameSink& sink_;
  std::vector<int16_t> native_;
  std::vector<int16_t> out_;
  QuietRun quiet_[2];
  uint64_t start_, end_;  // the range heard, in native frames
  uint64_t limit_;        // output frames at most
  OutputStage stage_;
  double gain_;
  double fade_end_ = 0, fade_length_ = 0;  // output frames; no fade while the length is 0
  uint64_t delivered_ = 0;
  bool stopped_ = false;
};

}  // namespace

Voices TrackVoices(int track, bool rhythm) {
  if (rhythm && track >= 6 && track <= 10) {
    static constexpr uint8_t kDrumBits[] = {0x10, 0x08, 0x04, 0x02, 0x01};
    return {0, kDrumBits[track - 6]};
  }
  if (track >= 0 && track <= 8) return {1u << track, 0};
  if (track >= 11 && track <= 19) return {1u << (track - 2), 0};
  return {};
}

std::optional<uint64_t> MeasureSong(const std::string& path, std::string* error, std::string* title) {
  session::OfflineSession session(nullptr, {&NativeFrameNow, nullptr});
  sequencer::CSongPlayer player;
  const Status started = session.Start(player, path);
  if (!started) {
    if (error) *error = started.error();
    return std::nullopt;
  }
  if (title) *title = player.Title();
  const uint64_t end = session.PlayToEnd(player);
  player.Stop();
  return end;
}

RenderResult RenderSong(const std::string& path, const RenderSettings& settings,
                        const FrameSink& sink, const Progress& progress) {
  RenderResult result;
  uint64_t totalUs = 0;
  const int passes = std::max(0, settings.repeat) + 1;
  const bool mayFade = settings.fadeSeconds > 0 && (settings.endUs != kNoEnd || settings.repeat > 0);
  if (progress || mayFade) {
    const std::optional<uint64_t> length = MeasureSong(path, &result.error);
    if (!length) return result;
    totalUs = *length;
  }
  RenderSettings heard = settings;
  uint64_t fadeEndUs = 0;
  if (mayFade) {
    const uint64_t allPasses = totalUs * static_cast<uint64_t>(passes);
    if (settings.endUs < allPasses) {
      fadeEndUs = settings.endUs;
    } else if (settings.repeat > 0) {
      fadeEndUs = heard.endUs = allPasses;
    }
  }

  Renderer renderer(heard, sink);
  if (fadeEndUs > settings.startUs) {
    const double perUs = settings.rate / 1e6;
    renderer.FadeTo(static_cast<double>(fadeEndUs - settings.startUs) * perUs, settings.fadeSeconds * settings.rate);
  }
  if (!renderer.Error().empty()) {
    result.error = "resampler: " + renderer.Error();
    return result;
  }
  session::OfflineSession session(&renderer.Chip(), {&NativeFrameNow, nullptr});
  sequencer::CSongPlayer player;
  const Status started = session.Start(player, path);
  if (!started) {
    result.error = started.error();
    return result;
  }

  // Play at time 0; every timer period's writes are stamped with its own time, so rendering
  // up to each period's time before running it puts every write at its exact sample.
  uint64_t reported = 0;
  if (!progress) totalUs = 0;
  totalUs *= static_cast<uint64_t>(passes);
  const auto step = [&](uint64_t due) {
    renderer.RenderTo(NativeFrameOfUs(due));
    if (progress && totalUs > 0 && due - reported >= 250000) {
      reported = due;
      progress(due, totalUs);
    }
    return !renderer.Done();
  };
  result.songUs = session.PlayToEnd(player, step);
  for (int pass = 0; pass < settings.repeat && !renderer.Done(); ++pass) {
    result.songUs = session.PlayToEnd(player, step);
  }
  renderer.RenderTo(NativeFrameOfUs(result.songUs));
  player.Stop();
  if (renderer.Cut()) {
    renderer.Finish();
    result.frames = renderer.Delivered();
    result.clipped = renderer.Clipped();
    result.ok = true;
    return result;
  }

  // The release tail: on until the chip's output has been near-silent long enough, the
  // limit, or the end of the range heard (which may fall inside the tail).
  const uint64_t tailStart = renderer.Position();
  const auto silence = static_cast<uint64_t>(settings.tailSilenceSeconds * opl3::kNativeRate);
  const auto maxTail = static_cast<uint64_t>(settings.maxTailSeconds * opl3::kNativeRate);
  const auto tailStep = static_cast<uint64_t>(opl3::kNativeRate / 100);
  if (settings.frames) {
    while (!renderer.Done()) renderer.RenderTo(renderer.Position() + tailStep);
  }
  while (!renderer.Done() && renderer.SilentRun() < silence &&
         renderer.Position() - tailStart < maxTail) {
    const uint64_t want = std::min(tailStep, silence - renderer.SilentRun());
    renderer.RenderTo(std::min(renderer.Position() + want, tailStart + maxTail));
  }
  renderer.Finish();
  if (progress) progress(totalUs, totalUs);
  result.frames = renderer.Delivered();
  result.clipped = renderer.Clipped();
  result.ok = true;
  return result;
}

LiveSound::LiveSound(const OutputOptions& options) {
  card_.SetTimeSource(&NativeFrameNow, nullptr);
  if (output_.Open(options)) {
    card_.SetSink(&output_.Sink());
    platform::UseExternalClock(&output_.Clock());
  }
  platform::SetPortBus(&card_);
}

LiveSound::~LiveSound() {
  platform::SetPortBus(nullptr);
  platform::UseMonotonicClock();
  card_.SetSink(nullptr);
  output_.Close();
}

bool LiveSound::Seek(sequencer::CSongPlayer& player, uint64_t songUs) {
  if (!HasSound()) return false;
  player.Stop();
  AudioClock& clock = output_.Clock();
  ChipStream& stream = output_.Stream();
  // The timer runs the lead ahead of the chip's position, as when playing.
  const auto renderTo = [&](uint64_t us) {
    const uint64_t frame = NativeFrameOfUs(us);
    if (frame > clock.LeadFrames()) stream.SkipSilently(frame - clock.LeadFrames());
  };
  output_.Lock();
  const uint64_t start = clock.NowUs();
  platform::UseManualClock(start);
  const bool playing = player.Play() == 1;
  while (playing && player.state.load() != song::PlayState::Stopped) {
    const uint64_t due = platform::NextTimerDueUs();
    if (due == session::kUntilTheEnd || due > start + songUs) break;
    renderTo(due);
    platform::AdvanceManualClock(due);
  }
  renderTo(start + songUs);
  platform::AdvanceManualClock(start + songUs);
  // The clock at the new position first: the timer service keeps each period's time to come
  // across the change of clock.
  stream.PublishPosition();
  platform::UseExternalClock(&clock);
  output_.Unlock();
  return playing;
}

void LiveSound::WaitRendered(uint32_t maxMs) {
  if (!output_.IsOpen()) return;
  const uint64_t target = output_.Stream().Queue().LastStamp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (output_.Stream().Position() <= target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vaq::audio

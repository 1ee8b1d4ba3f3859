#include "audio/playback.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/resampler.h"
#include "fm/fm.h"
#include "opl3/chip.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"

namespace vaq::audio {
namespace {

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }

// The card on the port bus and the manual clock for the length of one offline run.
class OfflineRig {
 public:
  explicit OfflineRig(opl3::WriteSink* sink) {
    card_.SetSink(sink);
    card_.SetTimeSource(&NativeFrameNow, nullptr);
    platform::SetPortBus(&card_);
    platform::UseManualClock(0);
  }
  ~OfflineRig() {
    platform::UseMonotonicClock();
    platform::SetPortBus(nullptr);
  }

  // FmInit and Load; false with *error when the song cannot be played.
  bool Start(sequencer::CSongPlayer& player, const std::string& path, std::string* error) {
    fm::FmRestorePowerOnState();
    if (!fm::FmInit(fm::kFmBasePort, 1)) {
      *error = "the emulated chip did not answer";
      return false;
    }
    if (!player.Load(path)) {
      *error = player.LoadError().empty() ? std::string("cannot be read") : player.LoadError();
      return false;
    }
    return true;
  }

  // Runs the timer periods one by one until the song has stopped; `step` is told each
  // period's time before it runs.
  template <typename Step>
  uint64_t RunToEnd(sequencer::CSongPlayer& player, Step step) {
    for (;;) {
      if (player.state.load() == song::PlayState::Stopped) break;
      const uint64_t due = platform::NextTimerDueUs();
      if (due == std::numeric_limits<uint64_t>::max()) break;
      if (!step(due)) break;
      platform::AdvanceManualClock(due);
    }
    return platform::TimerNowUs();
  }

 private:
  opl3::Card card_;
};

// The chip's output through the resampler into the caller's sink, in blocks.
class Renderer {
 public:
  Renderer(const RenderSettings& settings, const FrameSink& sink)
      : resampler_(opl3::kNativeRate, settings.rate), sink_(sink) {
    native_.resize(kBlock * 2);
    out_.resize((static_cast<size_t>(kBlock * settings.rate / opl3::kNativeRate) + 64) * 2);
  }

  const std::string& Error() const { return resampler_.Error(); }
  opl3::TimedChip& Chip() { return timed_; }
  uint64_t Position() const { return timed_.Position(); }
  uint64_t Delivered() const { return delivered_; }
  uint64_t SilentRun() const { return silent_run_; }
  bool Stopped() const { return stopped_; }

  // Renders native frames up to `end`.
  void RenderTo(uint64_t end) {
    while (!stopped_ && timed_.Position() < end) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, end - timed_.Position()));
      timed_.Render(native_.data(), n);
      CountSilence(n);
      Feed(native_.data(), n);
    }
  }

  void Finish() {
    for (size_t n; !stopped_ && (n = resampler_.Flush(out_.data(), out_.size() / 2)) > 0;) {
      Deliver(n);
    }
  }

 private:
  static constexpr size_t kBlock = 1024;

  // Silence: the chip's idle output, which sits at 0 or -1 (its negative zero).
  static bool Quiet(int16_t s) { return s >= -1 && s <= 1; }

  void CountSilence(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (Quiet(native_[2 * i]) && Quiet(native_[2 * i + 1])) {
        ++silent_run_;
      } else {
        silent_run_ = 0;
      }
    }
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
    if (n == 0) return;
    if (!sink_(out_.data(), n)) stopped_ = true;
    delivered_ += n;
  }

  opl3::TimedChip timed_;
  Resampler resampler_;
  const FrameSink& sink_;
  std::vector<int16_t> native_;
  std::vector<int16_t> out_;
  uint64_t delivered_ = 0;
  uint64_t silent_run_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::optional<uint64_t> MeasureSong(const std::string& path, std::string* error, std::string* title) {
  std::string why;
  OfflineRig rig(nullptr);
  sequencer::CSongPlayer player;
  if (!rig.Start(player, path, &why)) {
    if (error) *error = why;
    return std::nullopt;
  }
  if (title) *title = player.Title();
  player.Play();
  const uint64_t end = rig.RunToEnd(player, [](uint64_t) { return true; });
  player.Stop();
  return end;
}

RenderResult RenderSong(const std::string& path, const RenderSettings& settings,
                        const FrameSink& sink, const Progress& progress) {
  RenderResult result;
  uint64_t totalUs = 0;
  if (progress) {
    const std::optional<uint64_t> length = MeasureSong(path, &result.error);
    if (!length) return result;
    totalUs = *length;
  }

  Renderer renderer(settings, sink);
  if (!renderer.Error().empty()) {
    result.error = "resampler: " + renderer.Error();
    return result;
  }
  OfflineRig rig(&renderer.Chip());
  sequencer::CSongPlayer player;
  if (!rig.Start(player, path, &result.error)) return result;

  // Play at time 0; every timer period's writes are stamped with its own time, so rendering
  // up to each period's time before running it puts every write at its exact sample.
  player.Play();
  uint64_t reported = 0;
  result.songUs = rig.RunToEnd(player, [&](uint64_t due) {
    renderer.RenderTo(NativeFrameOfUs(due));
    if (progress && totalUs > 0 && due - reported >= 250000) {
      reported = due;
      progress(due, totalUs);
    }
    return !renderer.Stopped();
  });
  renderer.RenderTo(NativeFrameOfUs(result.songUs));
  player.Stop();

  // The release tail: on until the output has been silent long enough, or the limit.
  const uint64_t tailStart = renderer.Position();
  const auto silence = static_cast<uint64_t>(settings.tailSilenceSeconds * opl3::kNativeRate);
  const auto maxTail = static_cast<uint64_t>(settings.maxTailSeconds * opl3::kNativeRate);
  const auto step = static_cast<uint64_t>(opl3::kNativeRate / 100);
  while (!renderer.Stopped() && renderer.SilentRun() < silence &&
         renderer.Position() - tailStart < maxTail) {
    const uint64_t want = std::min(step, silence - renderer.SilentRun());
    renderer.RenderTo(std::min(renderer.Position() + want, tailStart + maxTail));
  }
  renderer.Finish();
  if (progress) progress(totalUs, totalUs);
  result.frames = renderer.Delivered();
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

void LiveSound::WaitRendered(uint32_t maxMs) {
  if (!output_.IsOpen()) return;
  const uint64_t target = output_.Stream().Queue().LastStamp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (output_.Stream().Position() <= target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vaq::audio

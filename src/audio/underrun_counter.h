// Underruns seen from the audio callback: the server asks for each buffer when it needs it,
// so a callback that comes later than the frames already given can cover means the server
// ran out and played silence in between.
#pragma once

#include <atomic>
#include <cstdint>

namespace vaq::audio {

class UnderrunCounter {
 public:
  // `rate`: device frames per second; `toleranceFrames`: how late a callback may be before it
  // counts (the scheduling jitter that the server's own buffer hides); `startupFrames`: what
  // the server takes before it starts to play, while no callback can be late.
  UnderrunCounter(int rate, int toleranceFrames, int startupFrames = 0);

  // Audio thread: a callback at `nowNs` (a monotonic clock) asks for `frames` frames.
  void OnCallback(int64_t nowNs, int frames);
  // Any thread.
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  // Any thread: the stream was paused or flushed, so the next callback may come late, and
  // the server then takes its start-up frames again: the count starts afresh there.
  void Restart() { restart_.store(true, std::memory_order_release); }

  // The device's clock may run this much slower than the system's without counting.
  static constexpr double kDriftAllowed = 500e-6;

 private:
  const double ns_per_frame_;
  const double tolerance_ns_;
  const uint64_t startup_frames_;
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> restart_{false};
  // Audio thread only: the system time at which the first frame given would have played,
  // had the device played without a break; and the frames given so far.
  bool started_ = false;
  double origin_ns_ = 0;
  int64_t last_ns_ = 0;
  uint64_t given_ = 0;
};

}  // namespace vaq::audio

#include "audio/audio_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "opl3/chip.h"

namespace vaq::audio {

uint64_t NativeFrameOfUs(uint64_t us) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(us) * opl3::kNativeRate / 1e6));
}

uint64_t UsOfNativeFrame(uint64_t frame) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(frame) * 1e6 / opl3::kNativeRate));
}

AudioClock::AudioClock(uint64_t leadFrames, bool strict, uint32_t maxWaitMs)
    : lead_(leadFrames), strict_(strict), max_wait_ms_(maxWaitMs), published_(leadFrames) {}

// Sequentially consistent with the store in BeforeRender: the service reads the position
// after it has published its next due time, and the audio thread the due time after it has
// stored the position, so one of them always sees the other's (see NotifyClockAdvanced).
uint64_t AudioClock::NowUs() const { return UsOfNativeFrame(published_.load(std::memory_order_seq_cst)); }

void AudioClock::BeforeRender(uint64_t end) {
  const uint64_t target = end + lead_;
  if (target > published_.load(std::memory_order_relaxed)) {
    published_.store(target, std::memory_order_seq_cst);
  }
  const uint64_t targetUs = UsOfNativeFrame(target);
  if (!strict_) {
    // The service is woken once for each due time the position reaches; between them it
    // sleeps.
    const uint64_t due = platform::NextTimerDueUs();
    if (due <= targetUs && due != notified_due_) {
      notified_due_ = due;
      platform::NotifyClockAdvanced();
    }
    return;
  }
  if (caught_up_ >= end) return;
  platform::NotifyClockAdvanced();
  // Not real time: wait for the timer, but never for ever (a stuck player must not hang the
  // stream). A period in progress counts as due until its callback has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms_);
  while (platform::NextTimerDueUs() <= targetUs) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
  caught_up_ = target;
}

}  // namespace vaq::audio

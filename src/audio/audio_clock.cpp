#include "audio/audio_clock.h"

#include <chrono>
#include <cmath>

#include "opl3/chip.h"

namespace vaq::audio {

uint64_t NativeFrameOfUs(uint64_t us) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(us) * opl3::kNativeRate / 1e6));
}

uint64_t UsOfNativeFrame(uint64_t frame) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(frame) * 1e6 / opl3::kNativeRate));
}

AudioClock::AudioClock(uint64_t leadFrames, bool strict, uint32_t maxWaitMs)
    : lead_(leadFrames), strict_(strict), max_wait_ms_(maxWaitMs), published_(leadFrames) {
  pump_ = std::thread([this] { Pump(); });
}

AudioClock::~AudioClock() {
  quit_.store(true);
  Wake();
  pump_.join();
}

uint64_t AudioClock::NowUs() const { return UsOfNativeFrame(published_.load(std::memory_order_acquire)); }

void AudioClock::Wake() {
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_one();
}

void AudioClock::BeforeRender(uint64_t end) {
  const uint64_t target = end + lead_;
  if (target > published_.load(std::memory_order_relaxed)) {
    published_.store(target, std::memory_order_release);
  }
  if (!strict_) {
    if (target >= last_wake_ + wake_spacing_) {
      last_wake_ = target;
      Wake();
    }
    return;
  }
  if (caught_up_.load(std::memory_order_acquire) >= end) return;
  Wake();
  // Not real time: wait for the timer, but never for ever (a stuck player must not hang the
  // stream).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms_);
  while (caught_up_.load(std::memory_order_acquire) < end) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::yield();
  }
}

// Passes the stream's progress on to the timer service, off the audio thread: the service's
// notification takes its lock, which the audio thread must never wait for.
void AudioClock::Pump() {
  uint32_t seen = generation_.load(std::memory_order_acquire);
  while (!quit_.load()) {
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    if (quit_.load()) break;
    const uint64_t target = published_.load(std::memory_order_acquire);
    const uint64_t targetUs = UsOfNativeFrame(target);
    if (platform::NextTimerDueUs() <= targetUs) platform::NotifyClockAdvanced();
    if (!strict_) continue;
    while (platform::NextTimerDueUs() <= targetUs && !quit_.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    caught_up_.store(target, std::memory_order_release);
  }
}

}  // namespace vaq::audio

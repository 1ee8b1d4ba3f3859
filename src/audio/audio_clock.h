// The timer service's clock while sound plays: the stream's render position, run ahead by a
// lead so that the writes of each timer period are queued before their sample is rendered.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/timer.h"

namespace vaq::audio {

// Native sample position of a time in microseconds, as the card stamps its writes.
uint64_t NativeFrameOfUs(uint64_t us);
// The last whole microsecond at or before a native sample position.
uint64_t UsOfNativeFrame(uint64_t frame);

class AudioClock final : public platform::ExternalClock {
 public:
  // `leadFrames`: how far, in native frames, the timer may run ahead of the render position.
  // `strict`: the renderer waits (up to `maxWaitMs`) until the timer has run every period
  // due before what it renders. For sinks that are not real time (a file); a real device
  // never waits.
  AudioClock(uint64_t leadFrames, bool strict, uint32_t maxWaitMs = 2000);
  ~AudioClock() override;
  AudioClock(const AudioClock&) = delete;
  AudioClock& operator=(const AudioClock&) = delete;

  uint64_t NowUs() const override;

  // Audio thread: native frames up to `end` are about to be rendered. Never takes a lock;
  // wakes the pump thread only every `wakeSpacing` frames unless strict.
  void BeforeRender(uint64_t end);
  void SetWakeSpacing(uint64_t frames) { wake_spacing_ = frames; }
  uint64_t LeadFrames() const { return lead_; }

 private:
  void Pump();
  void Wake();

  const uint64_t lead_;
  const bool strict_;
  const uint32_t max_wait_ms_;
  uint64_t wake_spacing_ = 0;
  uint64_t last_wake_ = 0;  // audio thread only
  std::atomic<uint64_t> published_;  // native frame up to which the timer may run
  std::atomic<uint64_t> caught_up_{0};  // strict: every period due before it has run
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> quit_{false};
  std::thread pump_;
};

}  // namespace vaq::audio

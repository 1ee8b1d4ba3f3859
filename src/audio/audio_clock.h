// The timer service's clock while sound plays: the stream's render position, run ahead by a
// lead so that the writes of each timer period are queued before their sample is rendered.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/timer.h"

namespace vaq::audio {

// Native sample position of a time in microseconds, as the card stamps its writes.
uint64_t NativeFrameOfUs(uint64_t us);
// The last whole microsecond at or before a native sample position.
uint64_t UsOfNativeFrame(uint64_t frame);

class AudioClock final : public platform::ExternalClock {
 public:
  static constexpr uint32_t kCatchUpUs = 2000;

  // `leadFrames`: how far, in native frames, the timer may run ahead of the render position.
  // `strict`: the renderer waits (up to `maxWaitMs`) until the timer has run every period
  // due before what it renders. For sinks that are not real time (a file); a real device
  // waits at most `catchUpUs` in each pull, and only for a period due within the frames it
  // is about to render.
  AudioClock(uint64_t leadFrames, bool strict, uint32_t maxWaitMs = 2000,
             uint32_t catchUpUs = kCatchUpUs);
  AudioClock(const AudioClock&) = delete;
  AudioClock& operator=(const AudioClock&) = delete;

  uint64_t NowUs() const override;

  // Audio thread: a pull of the server's begins, for `pullUs` of sound: its catch-up time
  // starts anew, the catch-up given or a twentieth of the pull where that is more. A server
  // that asks for a long stretch at once (at the start, after a flush) leaves that much more
  // of it beyond the lead, and waits for it longer than that before it plays the stretch out.
  void BeginPull(uint64_t pullUs) {
    catch_up_left_us_ = static_cast<uint32_t>(std::max<uint64_t>(catch_up_us_, pullUs / 20));
  }
  // Audio thread: native frames up to `end` are about to be rendered. Never takes a lock;
  // wakes the timer service only when a period with work in it has come due (strict: waits
  // for every period).
  void BeforeRender(uint64_t end);
  uint64_t LeadFrames() const { return lead_; }

  // The clock's times are those of native frames counted from `origin`, a frame of the stream
  // (0 at first: the stream's own count). A seek sets it so that the clock reads the song's
  // time; with the audio thread held off and the timer on another clock.
  void SetOrigin(int64_t origin);
  int64_t Origin() const { return origin_.load(std::memory_order_relaxed); }
  // The time of a stream frame, and the stream frame of a time (as the card stamps writes).
  uint64_t UsOfFrame(uint64_t frame) const {
    return UsOfNativeFrame(frame - static_cast<uint64_t>(Origin()));
  }
  uint64_t FrameOfUs(uint64_t us) const {
    return NativeFrameOfUs(us) + static_cast<uint64_t>(Origin());
  }

 private:
  const uint64_t lead_;
  const bool strict_;
  const uint32_t max_wait_ms_;
  const uint32_t catch_up_us_;
  std::atomic<uint64_t> published_;  // native frame up to which the timer may run
  std::atomic<int64_t> origin_{0};
  // Audio thread only.
  uint64_t caught_up_ = 0;              // strict: every period due before it has run
  uint64_t notified_due_ = UINT64_MAX;  // the due time the service was last woken for
  uint64_t given_up_due_ = UINT64_MAX;  // the due time waited for in vain
  uint32_t catch_up_left_us_;           // what this pull may still wait for the timer
};

}  // namespace vaq::audio

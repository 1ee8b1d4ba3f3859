#include "audio/underrun_counter.h"

#include <algorithm>

namespace vaq::audio {

UnderrunCounter::UnderrunCounter(int rate, int toleranceFrames, int startupFrames)
    : ns_per_frame_(1e9 / rate),
      tolerance_ns_(toleranceFrames * ns_per_frame_),
      startup_frames_(static_cast<uint64_t>(startupFrames > 0 ? startupFrames : 0)) {}

// The origin is when frame 0 would have played: at each callback, the time minus what has
// been given. A device that takes its frames on time keeps that at or before the origin (it
// asks early, or as fast as it plays); a callback past the origin by more than the tolerance
// came after the frames given had run out. The origin then moves there, and creeps forward
// by the drift allowed, so that a device clock slightly slow never counts. Until the server
// has its start-up frames it is not playing yet: a callback that comes late then (PulseAudio
// asks for the second buffer only once the stream has been set up) starts the count afresh.
void UnderrunCounter::OnCallback(int64_t nowNs, int frames) {
  if (restart_.exchange(false, std::memory_order_acq_rel)) {
    started_ = false;
    given_ = 0;
  }
  const double start = static_cast<double>(nowNs) - static_cast<double>(given_) * ns_per_frame_;
  const bool startingUp = given_ < startup_frames_;
  given_ += static_cast<uint64_t>(frames);
  if (!started_ || startingUp) {
    started_ = true;
    origin_ns_ = start;
    last_ns_ = nowNs;
    return;
  }
  const double origin = origin_ns_ + static_cast<double>(nowNs - last_ns_) * kDriftAllowed;
  last_ns_ = nowNs;
  if (start > origin + tolerance_ns_) {
    count_.fetch_add(1, std::memory_order_relaxed);
    origin_ns_ = start;
    return;
  }
  origin_ns_ = std::min(origin, start);
}

}  // namespace vaq::audio

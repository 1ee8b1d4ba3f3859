// What stands between the chip's resampled output and the 16-bit samples heard or written:
// the card's output stage (DcFilter), then the listener's gain and any fade, in floating
// point, rounded to 16 bits once at the end. Samples that the gain takes past full scale are
// clipped there, and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/dc_filter.h"
#include "audio/limiter.h"

namespace vaq::audio {

// A level in decibels as a factor of amplitude.
double DbToFactor(double db);

// A fade is linear in decibels from 0 down to this level, then silence at its very end.
inline constexpr double kFadeFloorDb = -60.0;
// The factor of a fade `length` long with `remaining` of it left (any unit, the same for
// both): 1 before it begins, 0 once it is over.
double FadeFactor(double remaining, double length);

class OutputStage {
 public:
  OutputStage(double rate, bool dcFilter);

  // In place, `count` interleaved stereo frames: the output stage, then a gain that moves
  // linearly from `from` to `to` (factors) over the block, ending at `to` on its last frame.
  // With a gain of exactly 1 the samples are those of the output stage alone.
  void Process(int16_t* frames, size_t count, double from = 1.0, double to = 1.0);
  // The same for several stages (alike: all with the filter or none) and their frames at once,
  // each as Process would do it, with their filters run side by side.
  static void ProcessEach(OutputStage* const* stages, int16_t* const* frames, size_t stageCount,
                          size_t count, double from = 1.0, double to = 1.0);
  // From now on each frame's gain also takes the plan's factor, frame after frame from the
  // plan's first (the plan outlives the stage); none by default.
  void SetLimiter(const LimiterPlan* plan);
  // Samples clipped at full scale so far.
  uint64_t Clipped() const { return clipped_; }

 private:
  std::optional<DcFilter> dc_;
  std::optional<LimiterPlan::Cursor> limiter_;
  uint64_t clipped_ = 0;
};

}  // namespace vaq::audio

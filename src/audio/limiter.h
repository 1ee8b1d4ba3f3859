// A true-peak limiter for normalised renders. It is planned from one rendering of the song at
// the output stage's gain of 1 (the samples as written, interleaved stereo) and a gain to come:
// wherever that gain would lift the 4x oversampled peak above the ceiling, the plan lowers the
// gain there, reaching the reduction needed within a short look-ahead before the peak and
// releasing it smoothly after. Everywhere else the plan's factor is exactly 1, so those
// samples come out as the gain alone gives them. The plan is kept in runs of frames where it
// is below 1, so a long song costs only what is limited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vaq::audio {

inline constexpr double kLimiterLookAheadSeconds = 0.005;
// After a peak the gain comes back up 95% of the way in this time (exponentially).
inline constexpr double kLimiterReleaseSeconds = 0.08;
// The ceiling the plan aims at lies this far below the one asked for: room for the rounding
// to 16 bits and for a meter whose interpolation differs a little from this one's.
inline constexpr double kLimiterMarginDb = 0.2;

class LimiterPlan {
 public:
  // For a gain of `gainDb` to come, keeping the true peak under `ceilingDb` (dBTP).
  LimiterPlan(double rate, double gainDb, double ceilingDb);

  // The next `count` frames of the rendering at gain 1. The frames whose factor is known by
  // now (all but the look-ahead's last few) are appended to `limited`, at the gain and the
  // plan's factor, rounded to 16 bits as the output stage rounds: what the render will give.
  void Add(const int16_t* frames, size_t count, std::vector<int16_t>* limited = nullptr);
  // The rendering's end: the frames still held are planned and appended.
  void Finish(std::vector<int16_t>* limited = nullptr);

  // The factor for output frame `frame`: 1 unless limited there.
  float FactorAt(uint64_t frame) const;
  // Frames whose factor is below 1.
  uint64_t LimitedFrames() const;
  double GainDb() const { return gain_db_; }

  // A reader of the factors frame after frame (the output stage's).
  class Cursor {
   public:
    explicit Cursor(const LimiterPlan& plan) : plan_(&plan) {}
    // The factor of the next frame.
    float Next();

   private:
    const LimiterPlan* plan_;
    uint64_t frame_ = 0;
    size_t run_ = 0;
  };

 private:
  struct Run {
    uint64_t first;
    std::vector<float> factors;
  };
  void Step(const int16_t* frame, std::vector<int16_t>* limited);
  void Emit(double factor, std::vector<int16_t>* limited);

  double gain_db_, gain_, ceiling_;  // ceiling_ in sample steps
  size_t look_ahead_;
  double release_;
  // The last frames, for the interpolation (kTaps of each channel).
  std::vector<double> history_;
  uint64_t seen_ = 0;                               // frames given
  std::deque<std::pair<uint64_t, double>> minima_;  // (frame, factor needed), rising
  std::deque<double> window_;                       // the look-ahead minima behind, for the average
  double window_sum_ = 0;
  size_t limited_in_window_ = 0;  // of them below 1
  double factor_ = 1.0;           // the last factor given
  std::deque<int16_t> held_;      // frames not yet given their factor
  uint64_t planned_ = 0;          // frames given their factor
  std::vector<Run> runs_;
};

}  // namespace vaq::audio

#include "audio/limiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vaq::audio {
namespace {

// The interpolation between two frames: a Hann-windowed sinc, 12 frames wide, at the three
// points a quarter, a half and three quarters of the way (the oversampling by 4).
constexpr int kTaps = 12;
constexpr int kBefore = kTaps / 2 - 1;  // frames before the one interpolated from
constexpr int kAfter = kTaps / 2;       // and after it

// Released this near to 1, the factor is 1 again.
constexpr double kUnlimited = 1e-4;

using Phases = std::array<std::array<double, kTaps>, 3>;

Phases MakePhases() {
  Phases p{};
  for (int phase = 1; phase <= 3; ++phase) {
    const double frac = phase / 4.0;
    for (int k = 0; k < kTaps; ++k) {
      const double t = frac - static_cast<double>(k - kBefore);
      const double sinc = std::sin(M_PI * t) / (M_PI * t);
      const double window = 0.5 * (1.0 + std::cos(M_PI * t / (kTaps / 2.0)));
      p[static_cast<size_t>(phase - 1)][static_cast<size_t>(k)] = sinc * window;
    }
  }
  return p;
}

const Phases& Interpolation() {
  static const Phases phases = MakePhases();
  return phases;
}

// Halves away from zero, full scale clamped, as the output stage rounds.
int16_t Rounded(double x) {
  if (x >= 32767.5) return 32767;
  if (x <= -32768.5) return -32768;
  return static_cast<int16_t>(std::lround(x));
}

}  // namespace

LimiterPlan::LimiterPlan(double rate, double gainDb, double ceilingDb)
    : gain_db_(gainDb),
      gain_(std::pow(10.0, gainDb / 20.0)),
      ceiling_(32768.0 * std::pow(10.0, (ceilingDb - kLimiterMarginDb) / 20.0)),
      look_ahead_(
          std::max<size_t>(1, static_cast<size_t>(std::lround(rate * kLimiterLookAheadSeconds)))),
      release_(std::exp(-3.0 / (rate * kLimiterReleaseSeconds))),
      history_(2 * kTaps, 0.0),
      window_(look_ahead_ + 1, 1.0) {
  window_sum_ = static_cast<double>(window_.size());
}

void LimiterPlan::Add(const int16_t* frames, size_t count, std::vector<int16_t>* limited) {
  for (size_t i = 0; i < count; ++i) {
    held_.push_back(frames[2 * i]);
    held_.push_back(frames[2 * i + 1]);
    Step(frames + 2 * i, limited);
  }
}

void LimiterPlan::Finish(std::vector<int16_t>* limited) {
  const int16_t silence[2] = {0, 0};
  while (!held_.empty()) Step(silence, limited);
}

void LimiterPlan::Step(const int16_t* frame, std::vector<int16_t>* limited) {
  std::move(history_.begin() + 2, history_.end(), history_.begin());
  history_[2 * kTaps - 2] = frame[0];
  history_[2 * kTaps - 1] = frame[1];
  const uint64_t t = seen_++;
  if (t < static_cast<uint64_t>(kAfter)) return;
  // Frame n = t - kAfter sits at history_[kBefore]: its peak, and the peaks between it and the
  // next.
  const uint64_t n = t - kAfter;
  double peak = 0;
  for (size_t c = 0; c < 2; ++c) {
    peak = std::max(peak, std::fabs(history_[2 * kBefore + c]));
    for (const auto& phase : Interpolation()) {
      double y = 0;
      for (size_t k = 0; k < kTaps; ++k) y += phase[k] * history_[2 * k + c];
      peak = std::max(peak, std::fabs(y));
    }
  }
  const double level = peak * gain_;
  const double need = level > ceiling_ ? ceiling_ / level : 1.0;
  // The least factor needed over the look-ahead ahead of each frame...
  while (!minima_.empty() && minima_.back().second >= need) minima_.pop_back();
  minima_.emplace_back(n, need);
  if (n < look_ahead_) return;
  const uint64_t j = n - look_ahead_;
  while (minima_.front().first < j) minima_.pop_front();
  const double least = minima_.front().second;
  // ...averaged over the look-ahead behind it: the gain falls smoothly and is down to what a
  // peak needs by the time the peak comes.
  if (j == 0) {
    // Nothing comes before the first frame to lower the gain over: it starts where the
    // look-ahead from there needs it.
    std::fill(window_.begin(), window_.end(), least);
    window_sum_ = least * static_cast<double>(window_.size());
    limited_in_window_ = least < 1.0 ? window_.size() : 0;
  }
  window_sum_ += least - window_.front();
  if (least < 1.0) ++limited_in_window_;
  if (window_.front() < 1.0) --limited_in_window_;
  window_.pop_front();
  window_.push_back(least);
  const double average =
      limited_in_window_ == 0 ? 1.0 : window_sum_ / static_cast<double>(window_.size());
  double factor = std::min(average, 1.0 - (1.0 - factor_) * release_);
  if (factor > 1.0 - kUnlimited) factor = 1.0;  // a step of a thousandth of a dB
  factor_ = factor;
  Emit(factor, limited);
}

void LimiterPlan::Emit(double factor, std::vector<int16_t>* limited) {
  if (held_.empty()) return;
  const uint64_t frame = planned_++;
  const double left = held_.front();
  held_.pop_front();
  const double right = held_.front();
  held_.pop_front();
  if (factor < 1.0) {
    if (runs_.empty() || runs_.back().first + runs_.back().factors.size() != frame)
      runs_.push_back({frame, {}});
    runs_.back().factors.push_back(static_cast<float>(factor));
  }
  if (limited) {
    const double g = gain_ * static_cast<double>(static_cast<float>(factor));
    limited->push_back(Rounded(left * g));
    limited->push_back(Rounded(right * g));
  }
}

float LimiterPlan::FactorAt(uint64_t frame) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), frame,
                             [](uint64_t f, const Run& r) { return f < r.first; });
  if (it == runs_.begin()) return 1.0f;
  --it;
  return frame - it->first < it->factors.size() ? it->factors[frame - it->first] : 1.0f;
}

uint64_t LimiterPlan::LimitedFrames() const {
  uint64_t n = 0;
  for (const Run& r : runs_) n += r.factors.size();
  return n;
}

float LimiterPlan::Cursor::Next() {
  const uint64_t frame = frame_++;
  const std::vector<Run>& runs = plan_->runs_;
  while (run_ < runs.size() && runs[run_].first + runs[run_].factors.size() <= frame) ++run_;
  if (run_ == runs.size() || frame < runs[run_].first) return 1.0f;
  return runs[run_].factors[frame - runs[run_].first];
}

}  // namespace vaq::audio

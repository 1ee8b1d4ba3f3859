#include "audio/dc_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vaq::audio {

DcFilter::DcFilter(double rate, double cutoffHz)
    : pole_(1.0 / (1.0 + 2.0 * std::numbers::pi * cutoffHz / rate)) {}

namespace {

// std::lround (halves away from zero), without the library call: the filter's output is far
// inside the range of a long, so the truncation and the fraction left are exact. Without
// branches: the fraction's side is as likely one way as the other.
inline int16_t RoundToSample(double x) {
  long n = static_cast<long>(x);
  const double fraction = x - static_cast<double>(n);
  n += static_cast<long>(fraction >= 0.5) - static_cast<long>(fraction <= -0.5);
  return static_cast<int16_t>(std::clamp(n, -32768L, 32767L));
}

}  // namespace

void DcFilter::Process(int16_t* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 2; ++c) {
      int16_t& sample = frames[2 * i + c];
      const double x = sample;
      out_[c] = pole_ * (out_[c] + x - in_[c]);
      in_[c] = x;
      sample = RoundToSample(out_[c]);
    }
  }
}

void DcFilter::ProcessEach(DcFilter* const* filters, int16_t* const* frames, size_t filterCount, size_t count) {
  constexpr size_t kSideBySide = 4;
  size_t f = 0;
  for (; f + kSideBySide <= filterCount; f += kSideBySide) {
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < kSideBySide; ++k) {
        DcFilter& d = *filters[f + k];
        for (size_t c = 0; c < 2; ++c) {
          int16_t& sample = frames[f + k][2 * i + c];
          const double x = sample;
          d.out_[c] = d.pole_ * (d.out_[c] + x - d.in_[c]);
          d.in_[c] = x;
          sample = RoundToSample(d.out_[c]);
        }
      }
    }
  }
  for (; f < filterCount; ++f) filters[f]->Process(frames[f], count);
}

}  // namespace vaq::audio

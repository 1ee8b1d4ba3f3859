#include "audio/dc_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vaq::audio {

DcFilter::DcFilter(double rate, double cutoffHz)
    : pole_(1.0 / (1.0 + 2.0 * std::numbers::pi * cutoffHz / rate)) {}

namespace {

// std::lround (halves away from zero), without the library call: the filter's output is far
// inside the range of a long, so the truncation and the fraction left are exact.
int16_t RoundToSample(double x) {
  long n = static_cast<long>(x);
  const double fraction = x - static_cast<double>(n);
  if (fraction >= 0.5) {
    ++n;
  } else if (fraction <= -0.5) {
    --n;
  }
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

void DcFilter::Filter(const int16_t* in, double* out, size_t count) {
  for (size_t i = 0; i < 2 * count; ++i) {
    const size_t c = i & 1;
    const double x = in[i];
    out_[c] = pole_ * (out_[c] + x - in_[c]);
    in_[c] = x;
    out[i] = out_[c];
  }
}

}  // namespace vaq::audio

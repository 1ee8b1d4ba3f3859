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

// The two chains in locals: written through `out`, the members would be stored and loaded
// again for every sample.
void DcFilter::Filter(const int16_t* in, double* out, size_t count) {
  double inL = in_[0], inR = in_[1], outL = out_[0], outR = out_[1];
  for (size_t i = 0; i < count; ++i) {
    const double l = in[2 * i], r = in[2 * i + 1];
    outL = pole_ * (outL + l - inL);
    outR = pole_ * (outR + r - inR);
    inL = l;
    inR = r;
    out[2 * i] = outL;
    out[2 * i + 1] = outR;
  }
  in_[0] = inL;
  in_[1] = inR;
  out_[0] = outL;
  out_[1] = outR;
}

void DcFilter::FilterEach(DcFilter* const* filters, const int16_t* const* in, double* const* out,
                          size_t filterCount, size_t count) {
  constexpr size_t kSideBySide = 4;
  size_t f = 0;
  for (; f + kSideBySide <= filterCount; f += kSideBySide) {
    for (size_t i = 0; i < 2 * count; ++i) {
      const size_t c = i & 1;
      for (size_t k = 0; k < kSideBySide; ++k) {
        DcFilter& d = *filters[f + k];
        const double x = in[f + k][i];
        d.out_[c] = d.pole_ * (d.out_[c] + x - d.in_[c]);
        d.in_[c] = x;
        out[f + k][i] = d.out_[c];
      }
    }
  }
  for (; f < filterCount; ++f) filters[f]->Filter(in[f], out[f], count);
}

}  // namespace vaq::audio

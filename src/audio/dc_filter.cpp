#include "audio/dc_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vaq::audio {

DcFilter::DcFilter(double rate, double cutoffHz)
    : pole_(1.0 / (1.0 + 2.0 * std::numbers::pi * cutoffHz / rate)) {}

void DcFilter::Process(int16_t* frames, size_t count) {
  for (size_t i = 0; i < 2 * count; ++i) {
    const size_t c = i & 1;
    const double x = frames[i];
    out_[c] = pole_ * (out_[c] + x - in_[c]);
    in_[c] = x;
    frames[i] = static_cast<int16_t>(std::clamp(std::lround(out_[c]), -32768L, 32767L));
  }
}

}  // namespace vaq::audio

// The output stage of a sound card: the coupling capacitor between the chip's DAC and the
// line out, a first-order high-pass of a few hertz, which takes away the DC offset the
// chip's output carries (up to 1 % of full scale) and leaves what is heard as it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vaq::audio {

class DcFilter {
 public:
  static constexpr double kCutoffHz = 5.0;  // 50 Hz loses 0.04 dB

  explicit DcFilter(double rate, double cutoffHz = kCutoffHz);
  // Filters `count` interleaved stereo frames in place, carrying on from the last call.
  void Process(int16_t* frames, size_t count);
  // The same without the rounding: `count` frames of `in` filtered into `out`.
  void Filter(const int16_t* in, double* out, size_t count);
  // Filter for several filters and their frames at once (each as Filter would do it): the
  // filters' chains run side by side, which a processor does in the time of about one.
  static void FilterEach(DcFilter* const* filters, const int16_t* const* in, double* const* out,
                         size_t filterCount, size_t count);

 private:
  double pole_;
  double in_[2] = {};
  double out_[2] = {};
};

}  // namespace vaq::audio

#include "audio/output_stage.h"

#include <algorithm>
#include <cmath>

namespace vaq::audio {
namespace {

// Halves away from zero, as std::lround and the output stage round, without the library
// call (inside the range the truncation and the fraction left are exact); full scale clamped.
int16_t RoundToSample(double x, uint64_t& clipped) {
  if (x >= 32767.5) {
    ++clipped;
    return 32767;
  }
  if (x <= -32768.5) {
    ++clipped;
    return -32768;
  }
  long n = static_cast<long>(x);
  const double fraction = x - static_cast<double>(n);
  if (fraction >= 0.5) {
    ++n;
  } else if (fraction <= -0.5) {
    --n;
  }
  return static_cast<int16_t>(n);
}

}  // namespace

double DbToFactor(double db) { return std::pow(10.0, db / 20.0); }

double FadeFactor(double remaining, double length) {
  if (length <= 0 || remaining >= length) return 1.0;
  if (remaining <= 0) return 0.0;
  return DbToFactor(kFadeFloorDb * (1.0 - remaining / length));
}

OutputStage::OutputStage(double rate, bool dcFilter) {
  if (dcFilter) dc_.emplace(rate);
}

void OutputStage::Process(int16_t* frames, size_t count, double from, double to) {
  constexpr size_t kPiece = 256;
  double filtered[2 * kPiece];
  const double step = count ? (to - from) / static_cast<double>(count) : 0.0;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kPiece, count - done);
    int16_t* piece = frames + 2 * done;
    if (dc_) {
      dc_->Filter(piece, filtered, n);
    } else {
      std::copy(piece, piece + 2 * n, filtered);
    }
    for (size_t i = 0; i < n; ++i) {
      const double gain = (done + i + 1 == count) ? to : from + step * static_cast<double>(done + i + 1);
      piece[2 * i] = RoundToSample(filtered[2 * i] * gain, clipped_);
      piece[2 * i + 1] = RoundToSample(filtered[2 * i + 1] * gain, clipped_);
    }
    done += n;
  }
}

}  // namespace vaq::audio

/*
 * Filters, scales and rounds stereo blocks in place, in pieces that pass through a buffer of
 * doubles on the stack. Process serves one stage; ProcessEach takes stages in groups, filters a
 * group together and then applies the gain stage by stage. The filter's history, the limiter's
 * position and the clip count stay in the stage between calls, so a stream's blocks must come in
 * playing order.
 */
#include "audio/output_stage.h"

#include <algorithm>
#include <cmath>

namespace vaq::audio {
namespace {

// Halves away from zero, as std::lround and the output stage round, without the library
// call (inside the range the truncation and the fraction left are exact); full scale clamped.
int16_t RoundToSample(double x, uint64_t& clipped) {
  // The bounds are where rounding would leave the 16-bit range: 32767.4 still becomes 32767 and is
  // not counted as clipped.
  if (x >= 32767.5) {
    ++clipped;
    return 32767;
  }
  if (x <= -32768.5) {
    ++clipped;
    return -32768;
  }
  // -2.5 truncates to -2, leaves a fraction of -0.5 and so becomes -3.
  long n = static_cast<long>(x);
  const double fraction = x - static_cast<double>(n);
  n += static_cast<long>(fraction >= 0.5) - static_cast<long>(fraction <= -0.5);
  return static_cast<int16_t>(n);
}

// The gain from `from` to `to` over `count` frames, frames [done, done + n) of them, rounded.
void ApplyGain(const double* filtered, int16_t* piece, size_t n, size_t done, size_t count,
               double from, double to, uint64_t& clipped, LimiterPlan::Cursor* limiter) {
  // The first frame is already one step on: from 0 to 1 over 4 frames gives 0.25, 0.5, 0.75, 1.
  // Positions count from the start of the whole block, so the ramp runs on across pieces, and the
  // last frame takes `to` itself, free of rounding error.
  const double step = count ? (to - from) / static_cast<double>(count) : 0.0;
  if (limiter) {
    // Next moves the cursor on, so it is called once a frame and its factor serves both channels.
    for (size_t i = 0; i < n; ++i) {
      const double gain =
          ((done + i + 1 == count) ? to : from + step * static_cast<double>(done + i + 1)) *
          static_cast<double>(limiter->Next());
      piece[2 * i] = RoundToSample(filtered[2 * i] * gain, clipped);
      piece[2 * i + 1] = RoundToSample(filtered[2 * i + 1] * gain, clipped);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const double gain =
        (done + i + 1 == count) ? to : from + step * static_cast<double>(done + i + 1);
    piece[2 * i] = RoundToSample(filtered[2 * i] * gain, clipped);
    piece[2 * i + 1] = RoundToSample(filtered[2 * i + 1] * gain, clipped);
  }
}

// Frames per piece, which bounds the stack buffers: 4 KiB of doubles for one stage, 32 KiB for a
// group of eight.
constexpr size_t kPiece = 256;

}  // namespace

double DbToFactor(double db) { return std::pow(10.0, db / 20.0); }

double FadeFactor(double remaining, double length) {
  // Tested first, so that a length of 0 means no fade and never reaches the division.
  if (length <= 0 || remaining >= length) return 1.0;
  if (remaining <= 0) return 0.0;
  // With half of the fade left this is -30 dB, a factor of about 0.032.
  return DbToFactor(kFadeFloorDb * (1.0 - remaining / length));
}

OutputStage::OutputStage(double rate, bool dcFilter) {
  if (dcFilter) dc_.emplace(rate);
}

void OutputStage::SetLimiter(const LimiterPlan* plan) {
  // A plan set again, even the same one, is read from its first frame.
  limiter_.reset();
  if (plan) limiter_.emplace(*plan);
}

void OutputStage::Process(int16_t* frames, size_t count, double from, double to) {
  double filtered[2 * kPiece];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kPiece, count - done);
    int16_t* piece = frames + 2 * done;
    if (dc_) {
      dc_->Filter(piece, filtered, n);
    } else {
      std::copy(piece, piece + 2 * n, filtered);
    }
    ApplyGain(filtered, piece, n, done, count, from, to, clipped_, limiter_ ? &*limiter_ : nullptr);
    done += n;
  }
}

void OutputStage::ProcessEach(OutputStage* const* stages, int16_t* const* frames, size_t stageCount,
                              size_t count, double from, double to) {
  constexpr size_t kAtOnce = 8;
  for (size_t first = 0; first < stageCount; first += kAtOnce) {
    const size_t k = std::min(kAtOnce, stageCount - first);
    // The group's first stage decides for all of it, since the path below dereferences dc_ in
    // every stage. Without filters there is nothing to run side by side.
    if (!stages[first]->dc_) {
      for (size_t j = 0; j < k; ++j) stages[first + j]->Process(frames[first + j], count, from, to);
      continue;
    }
    double filtered[kAtOnce][2 * kPiece];
    DcFilter* filters[kAtOnce];
    const int16_t* in[kAtOnce];
    double* out[kAtOnce];
    for (size_t done = 0; done < count;) {
      const size_t n = std::min(kPiece, count - done);
      for (size_t j = 0; j < k; ++j) {
        filters[j] = &*stages[first + j]->dc_;
        in[j] = frames[first + j] + 2 * done;
        out[j] = filtered[j];
      }
      // The whole group is filtered before ApplyGain overwrites the input. FilterEach takes
      // filters by fours, so of six, four run together and two singly.
      DcFilter::FilterEach(filters, in, out, k, n);
      for (size_t j = 0; j < k; ++j) {
        OutputStage& stage = *stages[first + j];
        ApplyGain(filtered[j], frames[first + j] + 2 * done, n, done, count, from, to,
                  stage.clipped_, stage.limiter_ ? &*stage.limiter_ : nullptr);
      }
      done += n;
    }
  }
}

}  // namespace vaq::audio

// The card's output stage: DC goes, the music stays.
#include "audio/dc_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vaq::audio {
namespace {

constexpr double kRate = 48000.0;

TEST(DcFilter, AConstantInputDecaysToZero) {
  for (const int16_t offset : {int16_t{330}, int16_t{-330}, int16_t{32767}, int16_t{-32768}}) {
    DcFilter filter(kRate);
    std::vector<int16_t> frames(2 * 48000, offset);  // one second, both channels
    filter.Process(frames.data(), 48000);
    EXPECT_NEAR(frames[0], offset, std::abs(offset) / 100) << "a step passes at once";
    EXPECT_LT(std::abs(frames[2 * 4800]), std::abs(offset) / 2) << "mostly gone in 0.1 s";
    EXPECT_EQ(frames[2 * 47999], 0) << offset;
    EXPECT_EQ(frames[2 * 47999 + 1], 0) << offset;
  }
}

double Rms(const std::vector<int16_t>& frames, size_t from, size_t channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < frames.size() / 2; ++i, ++n)
    sum += std::pow(frames[2 * i + channel], 2);
  return std::sqrt(sum / static_cast<double>(n));
}

TEST(DcFilter, A50HzToneKeepsItsLevelWithinATenthOfADecibel) {
  DcFilter filter(kRate);
  std::vector<int16_t> frames(2 * 96000);
  for (size_t i = 0; i < 96000; ++i) {
    const double s =
        20000.0 * std::sin(2.0 * std::numbers::pi * 50.0 * static_cast<double>(i) / kRate);
    frames[2 * i] = static_cast<int16_t>(std::lround(s + 300.0));  // with an offset on the left
    frames[2 * i + 1] = static_cast<int16_t>(std::lround(s));
  }
  const std::vector<int16_t> in = frames;
  filter.Process(frames.data(), 48000);  // in two calls: the state carries over
  filter.Process(frames.data() + 96000, 48000);
  const double tone = Rms(in, 48000, 1);
  for (size_t channel : {0u, 1u}) {
    const double db = 20.0 * std::log10(Rms(frames, 48000, channel) / tone);
    EXPECT_NEAR(db, 0.0, 0.1) << "channel " << channel;
  }
}

// The rendered files depend on the rounding: halves away from zero, as std::lround, and full
// scale clamped, on loud noise that swings past full scale once the offset is taken away.
TEST(DcFilter, RoundsAsLroundDoesAndClampsAtFullScale) {
  constexpr size_t kFrames = 48000;
  std::vector<int16_t> frames(2 * kFrames);
  uint32_t seed = 12345;
  for (int16_t& s : frames) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(seed >> 16);
  }
  std::vector<int16_t> expected = frames;
  const double pole = 1.0 / (1.0 + 2.0 * std::numbers::pi * DcFilter::kCutoffHz / kRate);
  double in[2] = {}, out[2] = {};
  for (size_t i = 0; i < 2 * kFrames; ++i) {
    const size_t c = i & 1;
    out[c] = pole * (out[c] + expected[i] - in[c]);
    in[c] = expected[i];
    expected[i] = static_cast<int16_t>(std::clamp(std::lround(out[c]), -32768L, 32767L));
  }
  DcFilter filter(kRate);
  filter.Process(frames.data(), kFrames);
  EXPECT_EQ(frames, expected);
}

}  // namespace
}  // namespace vaq::audio

// The listener's level after the output stage: a gain exact to a hundredth of a decibel,
// the output stage's own samples when it is 1, clipped samples counted, and the fade before
// an end that cuts the song or the last repeat, while a song that ends by itself keeps its
// tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dc_filter.h"
#include "audio/output_stage.h"
#include "audio/playback.h"
#include "audio/rendered.h"
#include "opl3/chip.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

// Checks the level applied after rendering, first on OutputStage and FadeFactor alone, then on
// whole renders of a generated song. The render tests change only the gain or the fade between
// renders and compare the results through Rms and Db or frame by frame, which needs renders that
// repeat exactly. Tone supplies a 1 kHz sine with the right channel inverted and `offset` added to
// both. Samples are interleaved: frame i sits at 2 * i and 2 * i + 1.
std::vector<int16_t> Tone(size_t frames, double amplitude, double offset = 0) {
  std::vector<int16_t> lr(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double s =
        amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0);
    lr[2 * i] = static_cast<int16_t>(std::lround(s + offset));
    lr[2 * i + 1] = static_cast<int16_t>(std::lround(-s + offset));
  }
  return lr;
}

// `from` and `to` count frames, and both channels go into one figure: frames 10 to 20 are samples
// 20 to 39, divided by 2 * 10. `to` is cut to the length; `from` must stay below it, or there is
// nothing to average.
double Rms(const std::vector<int16_t>& lr, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, lr.size() / 2);
  double sum = 0;
  for (size_t i = 2 * from; i < 2 * to; ++i) sum += static_cast<double>(lr[i]) * lr[i];
  return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(OutputStage, AToneComesOutAtItsGainWithinAHundredthOfADecibel) {
  for (const double db : {-30.0, -12.0, -2.0, -0.5, 1.5, 6.0}) {
    // An amplitude of 8000 at +6 dB is about 15960, so no gain in the list reaches full scale and
    // the clip count must stay 0.
    const std::vector<int16_t> in = Tone(48000, 8000);
    std::vector<int16_t> out = in;
    OutputStage stage(48000, false);
    const double g = DbToFactor(db);
    stage.Process(out.data(), 48000, g, g);
    EXPECT_NEAR(Db(Rms(out) / Rms(in)), db, 0.01) << db << " dB";
    EXPECT_EQ(stage.Clipped(), 0u) << db << " dB";
  }
}

TEST(OutputStage, AtUnityItGivesTheOutputStagesOwnSamples) {
  for (const bool dc : {false, true}) {
    std::vector<int16_t> expected = Tone(20000, 12000, 300);
    std::vector<int16_t> out = expected;
    if (dc) DcFilter(48000).Process(expected.data(), 20000);
    OutputStage stage(48000, dc);
    stage.Process(out.data(), 7000);  // in pieces, as the renderers call it
    // Frame 7000 starts at sample 14000. With the filter on, the pieces match the single call
    // above only if its state carries over.
    stage.Process(out.data() + 14000, 13000);
    EXPECT_EQ(out, expected) << (dc ? "with" : "without") << " the output stage";
  }
}

TEST(OutputStage, CountsTheSamplesItClipsAndClampsThem) {
  const std::vector<int16_t> in = Tone(4800, 30000);
  std::vector<int16_t> out = in;
  OutputStage stage(48000, false);
  stage.Process(out.data(), 4800, 2.0, 2.0);
  uint64_t expected = 0;
  // Doubled samples are whole numbers, so those of magnitude 16384 and up pass 32767.5: a crest of
  // 30000 becomes 60000, counts once in each channel and is clamped to 32767.
  for (const int16_t s : in) expected += std::abs(2.0 * s) > 32767.5;
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(stage.Clipped(), expected);
  for (size_t i = 0; i < in.size(); ++i) {
    const int doubled = 2 * in[i];
    ASSERT_EQ(out[i], std::clamp(doubled, -32768, 32767)) << i;
  }
}

TEST(OutputStage, AChangeOfGainIsARampThatEndsOnTheNewGain) {
  std::vector<int16_t> out(2 * 1000, 10000);
  OutputStage stage(48000, false);
  // Frame i of n gets the gain 1 - (i + 1) / n: 0.999 for frame 0, 0.5 for frame 499 and 0 for
  // frame 999.
  stage.Process(out.data(), 1000, 1.0, 0.0);
  EXPECT_EQ(out[0], 9990) << "the first frame already one step on";
  EXPECT_EQ(out[2 * 499], 5000);
  EXPECT_EQ(out[2 * 999], 0);
  for (size_t i = 1; i < 1000; ++i) ASSERT_LE(out[2 * i], out[2 * (i - 1)]) << i;
}

TEST(Fade, IsLinearInDecibelsDownToSilence) {
  struct Case {
    // In decibels the fade is the floor times 1 - remaining / length: 1 second left of 4 gives
    // 0.75 of it. With 25 left of 10 the fade has not begun.
    double remaining, length, db;
  } cases[] = {
      {10, 10, 0},
      {25, 10, 0},
      {5, 10, kFadeFloorDb / 2},
      {1, 4, kFadeFloorDb * 0.75},
      {0.001, 10, kFadeFloorDb * 0.9999},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Db(FadeFactor(c.remaining, c.length)), c.db, 1e-9)
        << c.remaining << " of " << c.length;
  }
  // At the end the factor is exactly 0, not the small rest the floor would leave. A length of 0
  // overrides that and keeps the level at 1.
  EXPECT_EQ(FadeFactor(0, 10), 0.0);
  EXPECT_EQ(FadeFactor(-3, 10), 0.0);
  EXPECT_EQ(FadeFactor(0, 0), 1.0) << "no fade";
}

// A note every 0.2 s for 10 s, in a file of each test's own (CTest runs them side by side).
std::string BusySong() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return testing::WriteSong(testing::GridSong(50, 10, 8, 8), "level_busy_" + name + ".vaq");
}

// At the chip's own rate and without the filter, the renders differ by the level alone, and
// FrameAt turns seconds into their frame indexes.
RenderSettings Native() {
  RenderSettings s;
  s.rate = opl3::kNativeRate;
  s.dcFilter = false;
  return s;
}

constexpr size_t FrameAt(double seconds) {
  return static_cast<size_t>(seconds * opl3::kNativeRate);
}

// From frame `from` on, the faded frames are the unfaded ones at the fade's floor, give or
// take the last bit's rounding.
bool AtMostFloorLevel(const std::vector<int16_t>& faded, const std::vector<int16_t>& plain,
                      size_t from) {
  // `i` counts samples up to the end of `faded`, so `plain` must be at least as long.
  for (size_t i = 2 * from; i < faded.size(); ++i) {
    if (std::abs(faded[i]) > std::abs(plain[i]) * DbToFactor(kFadeFloorDb + 0.5) + 1) return false;
  }
  return true;
}

TEST(RenderLevel, TheGainAndItsClippingReachTheRenderedFrames) {
  RenderSettings plain;
  plain.endUs = 4'000'000;
  RenderSettings quieter = plain, louder = plain;
  quieter.gainDb = -6.0;
  // 30 dB is a factor of about 31.6, so samples beyond about 1036 clip.
  louder.gainDb = 30.0;
  const testing::Rendered a = testing::RenderAll(BusySong(), plain);
  const testing::Rendered b = testing::RenderAll(BusySong(), quieter);
  const testing::Rendered c = testing::RenderAll(BusySong(), louder);
  ASSERT_TRUE(a.result.ok && b.result.ok && c.result.ok);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  EXPECT_NEAR(Db(Rms(b.frames) / Rms(a.frames)), -6.0, 0.01);
  EXPECT_EQ(a.result.clipped, 0u);
  EXPECT_EQ(b.result.clipped, 0u);
  EXPECT_GT(c.result.clipped, 1000u);
}

TEST(RenderLevel, AFadeEndsAnEndThatCutsTheSong) {
  RenderSettings cut = Native();
  cut.endUs = 6'000'000;
  RenderSettings faded = cut;
  faded.fadeSeconds = 2.0;
  const testing::Rendered a = testing::RenderAll(BusySong(), cut);
  const testing::Rendered b = testing::RenderAll(BusySong(), faded);
  ASSERT_TRUE(a.result.ok && b.result.ok);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  EXPECT_TRUE(std::equal(a.frames.begin(), a.frames.begin() + 2 * FrameAt(4.0), b.frames.begin()))
      << "untouched before the fade";
  // The fade runs from 4 to 6 s: around 5 s half of it remains, around 4.5 s three quarters, for a
  // half and a quarter of the floor. The level moves within each window, hence the tolerance of 1
  // dB.
  const double half =
      Db(Rms(b.frames, FrameAt(4.9), FrameAt(5.1)) / Rms(a.frames, FrameAt(4.9), FrameAt(5.1)));
  EXPECT_NEAR(half, kFadeFloorDb / 2, 1.0) << "half way down in decibels";
  const double quarter =
      Db(Rms(b.frames, FrameAt(4.45), FrameAt(4.55)) / Rms(a.frames, FrameAt(4.45), FrameAt(4.55)));
  EXPECT_NEAR(quarter, kFadeFloorDb / 4, 1.0);
  EXPECT_TRUE(AtMostFloorLevel(b.frames, a.frames, FrameAt(5.99))) << "silent at the end";
}

TEST(RenderLevel, AFadeEndsTheLastRepeatThereWithoutTheTail) {
  RenderSettings repeated = Native();
  repeated.repeat = 1;
  RenderSettings faded = repeated;
  faded.fadeSeconds = 1.0;
  const testing::Rendered a = testing::RenderAll(BusySong(), repeated);
  const testing::Rendered b = testing::RenderAll(BusySong(), faded);
  ASSERT_TRUE(a.result.ok && b.result.ok);
  const uint64_t twoPasses = NativeFrameOfUs(2 * a.result.songUs / 2);
  EXPECT_LT(b.result.frames, a.result.frames) << "no tail after the fade";
  EXPECT_NEAR(static_cast<double>(b.result.frames),
              static_cast<double>(NativeFrameOfUs(a.result.songUs)), 64.0);
  EXPECT_GT(b.result.frames + 64, twoPasses);
  // The fade takes the last 1.0 s; stopping the comparison 1.1 s before the end leaves a margin,
  // since that end is known only to within 64 frames.
  EXPECT_TRUE(std::equal(b.frames.begin(), b.frames.begin() + 2 * (b.result.frames - FrameAt(1.1)),
                         a.frames.begin()));
  EXPECT_TRUE(AtMostFloorLevel(b.frames, a.frames, b.result.frames - FrameAt(0.01)));
}

TEST(RenderLevel, ASongThatEndsByItselfKeepsItsTailUnfaded) {
  // The last of 50 notes, 10 ticks apart and 8 long, ends at tick 508, or 10.16 s, so an end at 60
  // s cuts nothing and must not start a fade.
  for (const uint64_t endUs : {kNoEnd, uint64_t{60'000'000}}) {
    RenderSettings plain = Native();
    plain.endUs = endUs;
    RenderSettings faded = plain;
    faded.fadeSeconds = 3.0;
    const testing::Rendered a = testing::RenderAll(BusySong(), plain);
    const testing::Rendered b = testing::RenderAll(BusySong(), faded);
    ASSERT_TRUE(a.result.ok && b.result.ok);
    EXPECT_EQ(a.frames, b.frames) << "end " << endUs;
  }
}

}  // namespace
}  // namespace vaq::audio

// Quirks of the chip that the vectors rely on, pinned where they live: the output stage's
// levels and signs, the ROM tables, the per-slot output timing, the rhythm voices' noise and
// phase bits, and the envelope's jump to silence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/tables.h"

namespace vaq::opl3 {
namespace {

TEST(ChipTables, LogSinAndExponentFollowTheirFormulas) {
  for (int i = 0; i < 256; ++i) {
    const double logsin = -std::log2(std::sin((i + 0.5) * M_PI / 512)) * 256;
    const double exp = (std::exp2(i / 256.0) - 1) * 1024;
    EXPECT_EQ(tables::kLogSin[i], static_cast<int>(std::lround(logsin))) << i;
    EXPECT_EQ(tables::kExp[i], static_cast<int>(std::lround(exp))) << i;
  }
}

TEST(ChipOutput, WaveformsSwingAsTheChipDoes) {
  struct Case {
    int wave;
    int max, min;
  };
  // Full level: +4084 at the top, the one's complement -4085 at the bottom; the half-wave
  // shapes give a plain 0 where they are silent; the absolute sine never reaches 0.
  const Case cases[] = {{0, 4084, -4085}, {1, 4084, 0}, {2, 4084, 12},    {3, 4084, 0},
                        {4, 4084, -4085}, {5, 4084, 0}, {6, 4084, -4085}, {7, 4084, -4085}};
  for (const Case& c : cases) {
    int max = -99999, min = 99999;
    for (uint32_t phase = 0; phase < 1024; ++phase) {
      const int v = Chip::WaveOutput(c.wave, phase, 0);
      max = std::max(max, v);
      min = std::min(min, v);
    }
    EXPECT_EQ(max, c.max) << "wave " << c.wave;
    EXPECT_EQ(min, c.min) << "wave " << c.wave;
  }
}

TEST(ChipOutput, FullyAttenuatedGivesZeroOrMinusOne) {
  for (uint32_t phase = 0; phase < 1024; ++phase) {
    EXPECT_EQ(Chip::WaveOutput(0, phase, 0x1FF), phase & 0x200 ? -1 : 0) << phase;
    EXPECT_EQ(Chip::WaveOutput(6, phase, 0x1FF), phase & 0x200 ? -1 : 0) << phase;
  }
}

// Channel `ch` (0-17) as a sounding 2-op voice: silent modulator, carrier at full level with
// instant attack, both outputs, key on. Writes go to the chip directly.
void SetUpVoice(Chip& chip, int ch) {
  const uint16_t array = static_cast<uint16_t>(ch / 9 * 0x100);
  const int local = ch % 9;
  const int op = (local / 3) * 8 + local % 3;
  auto w = [&](int reg, uint8_t value) { chip.Write(static_cast<uint16_t>(array + reg), value); };
  w(0x20 + op, 0x01);
  w(0x40 + op, 0x3F);
  w(0x60 + op, 0xF0);
  w(0x23 + op, 0x01);
  w(0x43 + op, 0x00);
  w(0x63 + op, 0xF0);
  w(0xA0 + local, 0x44);
  w(0xC0 + local, 0x30);
}

void KeyOn(Chip& chip, int ch) {
  chip.Write(static_cast<uint16_t>(ch / 9 * 0x100 + 0xB0 + ch % 9), 0x32);
}

struct FirstChange {
  int left, right;  // frames after the write's index
};

// Renders twice, with and without `change` at frame `at`, and finds where the outputs part.
template <typename Change>
FirstChange Timing(int ch, bool keyOnFirst, Change change) {
  constexpr int kAt = 300, kFrames = 320;
  std::vector<int16_t> out[2];
  for (int variant = 0; variant < 2; ++variant) {
    Chip chip;
    chip.Write(0x105, 0x01);
    SetUpVoice(chip, ch);
    if (keyOnFirst) KeyOn(chip, ch);
    out[variant].resize(2 * kFrames);
    chip.Render(out[variant].data(), kAt);
    if (variant) change(chip);
    chip.Render(out[variant].data() + 2 * kAt, kFrames - kAt);
  }
  FirstChange first{-1, -1};
  for (int i = kFrames - 1; i >= 0; --i) {
    if (out[0][2 * i] != out[1][2 * i]) first.left = i - kAt;
    if (out[0][2 * i + 1] != out[1][2 * i + 1]) first.right = i - kAt;
  }
  return first;
}

TEST(ChipTiming, EachWriteShowsAtTheFrameOfItsChannelAndSide) {
  struct Case {
    int ch;
    FirstChange keyOn, level, frequency, outputs;
  };
  const Case cases[] = {
      {0, {1, 2}, {0, 1}, {1, 2}, {0, 1}},  {5, {1, 2}, {0, 1}, {1, 2}, {0, 1}},
      {6, {2, 2}, {1, 1}, {2, 2}, {0, 1}},  {8, {2, 2}, {1, 1}, {2, 2}, {0, 1}},
      {9, {2, 2}, {1, 1}, {2, 2}, {0, 1}},  {14, {2, 2}, {1, 1}, {2, 2}, {0, 1}},
      {15, {2, 3}, {1, 2}, {2, 3}, {0, 1}}, {17, {2, 3}, {1, 2}, {2, 3}, {0, 1}},
  };
  for (const Case& c : cases) {
    const uint16_t array = static_cast<uint16_t>(c.ch / 9 * 0x100);
    const int local = c.ch % 9;
    const int carrier = (local / 3) * 8 + local % 3 + 3;
    const FirstChange keyOn = Timing(c.ch, false, [&](Chip& chip) { KeyOn(chip, c.ch); });
    const FirstChange level = Timing(c.ch, true, [&](Chip& chip) {
      chip.Write(static_cast<uint16_t>(array + 0x40 + carrier), 0x10);
    });
    const FirstChange frequency = Timing(c.ch, true, [&](Chip& chip) {
      chip.Write(static_cast<uint16_t>(array + 0xA0 + local), 0x90);
    });
    const FirstChange outputs = Timing(c.ch, true, [&](Chip& chip) {
      chip.Write(static_cast<uint16_t>(array + 0xC0 + local), 0x00);
    });
    EXPECT_EQ(keyOn.left, c.keyOn.left) << "key-on, channel " << c.ch;
    EXPECT_EQ(keyOn.right, c.keyOn.right) << "key-on, channel " << c.ch;
    EXPECT_EQ(level.left, c.level.left) << "total level, channel " << c.ch;
    EXPECT_EQ(level.right, c.level.right) << "total level, channel " << c.ch;
    EXPECT_EQ(frequency.left, c.frequency.left) << "frequency, channel " << c.ch;
    EXPECT_EQ(frequency.right, c.frequency.right) << "frequency, channel " << c.ch;
    EXPECT_EQ(outputs.left, c.outputs.left) << "output bits, channel " << c.ch;
    EXPECT_EQ(outputs.right, c.outputs.right) << "output bits, channel " << c.ch;
  }
}

TEST(ChipModes, Opl2ModeSendsEveryChannelToBothSidesWhatever0xC0Says) {
  for (const bool opl3 : {false, true}) {
    Chip chip;
    chip.Write(0x105, opl3 ? 1 : 0);
    SetUpVoice(chip, 2);
    chip.Write(0xC2, 0x00);  // no output bits
    KeyOn(chip, 2);
    std::vector<int16_t> out(2 * 200);
    chip.Render(out.data(), 200);
    int peakLeft = 0, peakRight = 0;
    for (int i = 0; i < 200; ++i) {
      peakLeft = std::max(peakLeft, std::abs(out[2 * i]));
      peakRight = std::max(peakRight, std::abs(out[2 * i + 1]));
    }
    EXPECT_EQ(peakLeft > 1000, !opl3) << (opl3 ? "OPL3" : "OPL2");
    EXPECT_EQ(peakRight > 1000, !opl3) << (opl3 ? "OPL3" : "OPL2");
  }
}

TEST(ChipModes, ResetSilencesEverything) {
  Chip chip;
  chip.Write(0x105, 0x01);
  SetUpVoice(chip, 0);
  KeyOn(chip, 0);
  std::vector<int16_t> out(2 * 100);
  chip.Render(out.data(), 100);
  chip.Reset();
  chip.Render(out.data(), 100);
  for (int16_t v : out) EXPECT_EQ(v, 0);
  EXPECT_EQ(chip.Register(0x105), 0);
}

// Rhythm mode with the hi-hat (slot 13), snare (16) and cymbal (17) at full level, instant
// attack, keyed from 0xBD; channel 8 (the cymbal's phase) at `cymbalFnum`, block 3 (fnum
// 0x80 moves its 10-bit phase by one a sample), and channel 7 (the hi-hat's) at frequency 0,
// so the hi-hat's phase bits stay 0.
Chip RhythmChip(uint8_t cymbalFnum) {
  Chip chip;
  for (const int op : {0x11, 0x14, 0x15}) {
    chip.Write(static_cast<uint16_t>(0x20 + op), 0x01);
    chip.Write(static_cast<uint16_t>(0x60 + op), 0xF0);
  }
  chip.Write(0xA8, cymbalFnum);
  chip.Write(0xB8, 0x0C);
  chip.Write(0xBD, 0x2B);
  return chip;
}

TEST(ChipRhythm, HiHatAndSnareTakeTheirBitOfTheNoiseRegister) {
  // With the phase bits at 0 the noise bit alone picks the phase: hi-hat 0xD0 or 0x34, snare
  // 0x100 or 0. The hi-hat's bits are those decoded from the rhythm vector; the snare reads the
  // same register three slots later in the sequence. Sample 0 is still at full attenuation.
  struct Case {
    int slot;
    const char* bits;  // samples 1-48
  };
  const Case cases[] = {{13, "000000000011110000111011110001000110101111001110"},
                        {16, "001010100010001000110010010101011101001001101010"}};
  for (const Case& c : cases) {
    Chip chip = RhythmChip(0);
    int16_t frame[2];
    chip.Generate(frame);
    std::string bits;
    for (int n = 1; n <= 48; ++n) {
      chip.Generate(frame);
      bits += chip.Probe(c.slot).out > 2000 ? '1' : '0';
    }
    EXPECT_EQ(bits, c.bits) << "slot " << c.slot;
  }
}

TEST(ChipRhythm, HiHatSeesTheCymbalPhaseOfThePreviousSample) {
  // Hi-hat phase 0: the top phase bit of both voices is (c3 | c5) of the cymbal slot's phase,
  // which here moves by one per sample. The cymbal turns negative on the sample its phase
  // reaches 8, the hi-hat one sample later.
  Chip chip = RhythmChip(0x80);
  int16_t frame[2];
  int cymbal = -1, hihat = -1;
  for (int n = 0; n < 16; ++n) {
    chip.Generate(frame);
    if (cymbal < 0 && chip.Probe(17).out < 0) cymbal = n;
    if (hihat < 0 && chip.Probe(13).out < 0) hihat = n;
  }
  ASSERT_GT(cymbal, 0);
  EXPECT_EQ(hihat, cymbal + 1);
}

TEST(ChipEnvelope, AFallingLevelWithItsTopSixBitsSetIsSilentOnTheNextSample) {
  // Channel 0's carrier: instant attack, release rate 15 (several steps a sample); after the
  // key-off the attenuation reaches 0x1F8..0x1FE on one sample and 0x1FF on the next.
  Chip chip;
  SetUpVoice(chip, 0);
  chip.Write(0x83, 0x0F);
  KeyOn(chip, 0);
  std::vector<int16_t> out(2 * 8);
  chip.Render(out.data(), 8);
  chip.Write(0xB0, 0x12);
  std::vector<int> seen;
  for (int n = 0; n < 200 && chip.Probe(3).env != 0x1FF; ++n) {
    chip.Render(out.data(), 1);
    seen.push_back(chip.Probe(3).env);
  }
  ASSERT_EQ(seen.back(), 0x1FF);
  ASSERT_GE(seen.size(), 2u);
  const int lastStep = seen[seen.size() - 2];
  EXPECT_GE(lastStep, 0x1F8);
  EXPECT_LT(lastStep, 0x1FF);
  for (size_t i = 0; i + 2 < seen.size(); ++i) EXPECT_LT(seen[i], 0x1F8) << i;
}

}  // namespace
}  // namespace vaq::opl3

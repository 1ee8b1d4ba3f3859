// Notes and pitch: F-numbers and blocks, key bits, percussion keys, the bend table and cache.
#include <gtest/gtest.h>

#include "fm/fm_test_support.h"

namespace vaq::fm::test {
namespace {

class FmNotesTest : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    StartSong(0);
  }
};

// The two frequency writes of register channel n on an array: F-number f, block b, key k.
std::vector<ChipWrite> Freq(int array, int n, int f, int block, int key) {
  const auto a = static_cast<uint8_t>(array);
  return {{a, static_cast<uint8_t>(0xA0 + n), static_cast<uint8_t>(f & 0xFF)},
          {a, static_cast<uint8_t>(0xB0 + n), static_cast<uint8_t>(key | block << 2 | f >> 8)}};
}

TEST_F(FmNotesTest, NoteBytesToBlockAndFNumber) {
  const struct {
    uint8_t note;
    int f, block;
  } cases[] = {
      {0, 343, 0},
      {11, 343, 0},
      {12, 343, 0},
      {13, 364, 0},
      {23, 650, 0},
      {24, 343, 1},
      {60, 343, 4},
      {69, 579, 4},
      {107, 650, 7},
      {108, 650, 7},
      {139, 650, 7},  // indices 96..127
                      // clamp to 95
      {140, 343, 0},
      {255, 343, 0},  // indices 128..243 are negative as signed bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "note " << int{c.note});
    FmNoteOn(0, c.note);
    EXPECT_EQ(TakeWrites(), Freq(0, 0, c.f, c.block, 0x20));
    FmNoteOff(0);
    EXPECT_EQ(TakeWrites(), Freq(0, 0, c.f, c.block, 0));
  }
}

TEST_F(FmNotesTest, KeyOnAndOffByChannel) {
  const struct {
    uint8_t ch;
    int array, n;
  } cases[] = {{0, 0, 0}, {5, 0, 5}, {9, 0, 0x0F}, {10, 0, 0x0F}, {11, 1, 0}, {19, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << int{c.ch});
    FmNoteOff(c.ch);  // never played: index 0, key clear
    EXPECT_EQ(TakeWrites(), Freq(c.array, c.n, 343, 0, 0));
    FmNoteOn(c.ch, 72);  // index 60: block 5, C
    EXPECT_EQ(fmKeyOn[c.ch], 0x20);
    EXPECT_EQ(fmNote[c.ch], 60);
    EXPECT_EQ(TakeWrites(), Freq(c.array, c.n, 343, 5, 0x20));
    FmNoteOff(c.ch);
    EXPECT_EQ(fmKeyOn[c.ch], 0);
    EXPECT_EQ(TakeWrites(), Freq(c.array, c.n, 343, 5, 0));
  }
}

TEST_F(FmNotesTest, PercussionNotesKeyThroughRegisterBD) {
  StartSong(1);
  const struct {
    uint8_t ch;
    std::vector<ChipWrite> freq;  // written before 0xBD by a note-on
    uint8_t bit;
  } cases[] = {
      {6, Freq(0, 6, 343, 4, 0), 0x10},                                   // bass drum
      {7, {}, 0x08},                                                      // snare drum
      {8, Concat({Freq(0, 8, 343, 4, 0), Freq(0, 7, 515, 4, 0)}), 0x04},  // tom-tom, fifth above
      {9, {}, 0x02},                                                      // top cymbal
      {10, {}, 0x01},                                                     // hi-hat
  };
  uint8_t bd = 0x20;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << int{c.ch});
    FmNoteOn(c.ch, 60);
    bd = static_cast<uint8_t>(bd | c.bit);
    EXPECT_EQ(TakeWrites(), Concat({c.freq, {W(0x0BD, bd)}}));
    EXPECT_EQ(fmKeyOn[c.ch], 0x20);
  }
  for (const auto& c : cases) {
    FmNoteOff(c.ch);
    bd = static_cast<uint8_t>(bd & ~c.bit);
    EXPECT_EQ(TakeWrites(), std::vector<ChipWrite>{W(0x0BD, bd)});
  }
  EXPECT_EQ(bd, 0x20);
  // Each tom-tom index is clamped on its own: 92 and 99 -> 95.
  FmNoteOn(8, 104);
  EXPECT_EQ(TakeWrites(), Concat({Freq(0, 8, 546, 7, 0), Freq(0, 7, 650, 7, 0), {W(0x0BD, 0x24)}}));
}

TEST_F(FmNotesTest, BendMapsToShiftAndRow) {
  // Bends of note index 48 (C, block 4) on channel 2.
  const struct {
    uint16_t bend;
    int shift, row;
    int f, block;
  } cases[] = {
      {0, -1, 0, 650, 3},     {3, -1, 0, 650, 3},  {4, -1, 1, 652, 3},  {50, -1, 12, 669, 3},
      {99, -1, 24, 688, 3},   {100, 0, 0, 343, 4}, {103, 0, 0, 343, 4}, {104, 0, 1, 344, 4},
      {199, 0, 24, 363, 4},   {200, 1, 0, 364, 4}, {201, 1, 0, 364, 4}, {255, 1, 0, 364, 4},
      {0xFFFF, 1, 0, 364, 4},
  };
  FmNoteOn(2, 60);
  TakeWrites();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bend " << c.bend);
    FmSetPitch(2, c.bend);
    EXPECT_EQ(fmNoteShift[2], c.shift);
    EXPECT_EQ(fmPitchRow[2], c.row);
    EXPECT_EQ(fmNote[2], 48) << "the note is kept unbent";
    EXPECT_EQ(TakeWrites(), Freq(0, 2, c.f, c.block, 0x20)) << "a sounding note stays keyed";
  }
  // A released note takes the bend with its key clear; later notes keep the bend.
  FmNoteOff(2);
  FmSetPitch(2, 104);
  TakeWrites();
  FmNoteOn(2, 61);
  EXPECT_EQ(TakeWrites(), Freq(0, 2, 365, 4, 0x20));
}

TEST_F(FmNotesTest, BentIndexIsClampedAndKeepsItsRow) {
  const struct {
    uint8_t note;
    uint16_t bend;
    int f, block;
  } cases[] = {
      {12, 0, 343, 0},     // index -1 -> 0, row 0: not lowered
      {12, 50, 353, 0},    // index -1 -> 0, row 12: half a semitone up
      {107, 200, 650, 7},  // index 96 -> 95, row 0: not raised
      {107, 196, 688, 7},  // index 95, row 24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "note " << int{c.note} << " bend " << c.bend);
    FmSetPitch(13, c.bend);
    TakeWrites();
    FmNoteOn(13, c.note);
    EXPECT_EQ(TakeWrites(), Freq(1, 2, c.f, c.block, 0x20));
  }
}

TEST_F(FmNotesTest, BendCacheIsSharedAndSurvivesResets) {
  FmSetPitch(0, 150);  // q 37: shift 0, row 12
  EXPECT_EQ(fmLastBend, 37);
  EXPECT_EQ(fmLastPitchRow, 12);
  FmSetPitch(14, 151);  // same quarter on another channel
  EXPECT_EQ(fmPitchRow[14], 12);
  EXPECT_EQ(fmNoteShift[14], 0);

  // A repeated quarter takes what the cache holds, without mapping again.
  fmLastShift = 1;
  fmLastPitchRow = 7;
  FmSelectPitchRow(5, 149);
  EXPECT_EQ(fmNoteShift[5], 1);
  EXPECT_EQ(fmPitchRow[5], 7);

  FmResetState(0);
  EXPECT_EQ(fmLastBend, 37);
  EXPECT_EQ(fmLastPitchRow, 7);
  for (int ch = 0; ch < kFmChannels; ++ch) {
    EXPECT_EQ(fmPitchRow[ch], 0);
    EXPECT_EQ(fmNoteShift[ch], 0);
  }
}

TEST_F(FmNotesTest, RhythmModeBendsOnlyTheBassDrum) {
  StartSong(1);
  FmNoteOn(7, 60);
  FmNoteOn(8, 60);
  TakeWrites();
  for (int c = 7; c <= 10; ++c) {
    const auto ch = static_cast<uint8_t>(c);
    FmSetPitch(ch, 200);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(fmNoteShift[ch], 0);
  }
  EXPECT_EQ(fmLastBend, 0xFFFF);

  // The bass drum's 0xB6 takes the key bit of fmKeyOn, which FmNoteOff clears without
  // writing 0xB6 again. (Snare drum and tom-tom still sound: 0x08 | 0x04.)
  FmNoteOn(6, 60);
  TakeWrites();
  FmSetPitch(6, 104);
  EXPECT_EQ(TakeWrites(), Freq(0, 6, 344, 4, 0x20));
  FmNoteOff(6);
  FmSetPitch(6, 108);
  EXPECT_EQ(TakeWrites(), Concat({{W(0x0BD, 0x2C)}, Freq(0, 6, 345, 4, 0)}));
}

}  // namespace
}  // namespace vaq::fm::test

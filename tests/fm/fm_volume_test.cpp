// Volume and panning: the level scaling, the slots each voice kind rescales, output bits.
#include <gtest/gtest.h>

#include "fm/fm_test_support.h"

namespace vaq::fm::test {
namespace {

class FmVolumeTest : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    StartSong(0);
  }
};

TEST_F(FmVolumeTest, LevelScalingTable) {
  const int volumes[] = {0, 1, 32, 64, 96, 126, 127};
  const struct {
    uint8_t level;
    int written[7];
  } rows[] = {
      {0, {63, 63, 47, 31, 16, 1, 0}},
      {20, {63, 63, 52, 41, 31, 21, 20}},
      {40, {63, 63, 57, 51, 46, 40, 40}},
      {63, {63, 63, 63, 63, 63, 63, 63}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 7; ++i) {
      for (int ksl : {0x00, 0x40, 0x80, 0xC0}) {
        SCOPED_TRACE(::testing::Message()
                     << "level " << int{row.level} << " volume " << volumes[i] << " ksl " << ksl);
        FmWriteScaledLevel(0x4B, static_cast<uint8_t>(ksl | row.level),
                           static_cast<uint8_t>(volumes[i]));
        EXPECT_EQ(TakeWrites(),
                  std::vector<ChipWrite>{W(0x04B, static_cast<uint8_t>(ksl | row.written[i]))});
      }
    }
  }
}

// Level copies that name their slot: modulator/carrier of the head, then of the partner.
void StoreLevels(uint8_t ch) {
  fmModulatorLevel[ch] = 0x41;
  fmCarrierLevel[ch] = 0x82;
  if (ch + 3 < kFmChannels) {
    fmModulatorLevel[ch + 3] = 0xC3;
    fmCarrierLevel[ch + 3] = 0x04;
  }
}

TEST_F(FmVolumeTest, EachKindRescalesItsOutputSlotsInOrder) {
  const struct {
    uint8_t kind;
    std::vector<ChipWrite> writes;  // at volume 127 each slot gets its stored level back
  } cases[] = {
      {kKind4OpFmFm, {W(0x04B, 0x04)}},
      {kKind4OpFmAm, {W(0x043, 0x82), W(0x04B, 0x04)}},
      {kKind4OpAmFm, {W(0x040, 0x41), W(0x04B, 0x04)}},
      {kKind4OpAmAm, {W(0x040, 0x41), W(0x048, 0xC3), W(0x04B, 0x04)}},
      {kKind2OpFm, {W(0x043, 0x82)}},
      {kKind2OpAm, {W(0x043, 0x82), W(0x040, 0x41)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int{c.kind});
    StartSong(0);
    StoreLevels(0);
    fmVoiceKind[0] = fmVoiceKind[3] = c.kind;
    FmSetVolume(0, 127);
    EXPECT_EQ(TakeWrites(), c.writes);
    EXPECT_EQ(fmVolume[0], 127);
    EXPECT_EQ(fmVolume[3], c.kind <= kKind4OpAmAm ? 127 : 0) << "partner's volume";
    // Volume 0 fully attenuates the same slots, keeping their key-scale bits.
    FmSetVolume(0, 0);
    auto silent = c.writes;
    for (ChipWrite& w : silent) w.value = static_cast<uint8_t>(w.value | 0x3F);
    EXPECT_EQ(TakeWrites(), silent);
  }
}

TEST_F(FmVolumeTest, VolumeKeepsLowSevenBitsAndRescalesFromStoredLevel) {
  StoreLevels(11);
  fmCarrierLevel[11] = 0x14;  // total level 20
  const struct {
    uint8_t volume, stored;
    uint8_t level;
  } cases[] = {{128, 0, 63}, {200, 72, 39}, {255, 127, 20}, {64, 64, 41}, {64, 64, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "volume " << int{c.volume});
    FmSetVolume(11, c.volume);
    EXPECT_EQ(fmVolume[11], c.stored);
    EXPECT_EQ(TakeWrites(), std::vector<ChipWrite>{W(0x143, c.level)});
  }
}

TEST_F(FmVolumeTest, PartnerChannelActsAsAHeadOnTheNextThree) {
  // A 4-operator FM-AM voice on 0 leaves kind 1 on 3 as well: a volume on 3 then records the
  // volume of 6 and rewrites channel 3's carrier and channel 6's carrier (as slot 4).
  StoreLevels(3);
  fmVoiceKind[0] = fmVoiceKind[3] = kKind4OpFmAm;
  FmSetVolume(3, 127);
  EXPECT_EQ(fmVolume[6], 127);
  EXPECT_EQ(TakeWrites(), (std::vector<ChipWrite>{W(0x04B, 0x82), W(0x053, 0x04)}));
  FmSetPan(3, 0x10);
  EXPECT_EQ(TakeWrites(), (std::vector<ChipWrite>{W(0x0C3, 0x10), W(0x0C6, 0x10)}));
}

TEST_F(FmVolumeTest, FourOperatorKindWithoutPartnerStaysOnItsChannel) {
  const struct {
    uint8_t ch, kind;
    std::vector<ChipWrite> volume;
  } cases[] = {
      {17, kKind4OpFmFm, {}},
      {18, kKind4OpFmAm, {W(0x154, 0x82)}},
      {19, kKind4OpAmAm, {W(0x152, 0x41)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << int{c.ch});
    StoreLevels(c.ch);
    fmVoiceKind[c.ch] = c.kind;
    FmSetVolume(c.ch, 127);
    EXPECT_EQ(TakeWrites(), c.volume);
    FmSetPan(c.ch, 0x20);
    EXPECT_EQ(
        TakeWrites(),
        (std::vector<ChipWrite>{W(static_cast<uint16_t>(0x1C0 + fmChanMapMelodic[c.ch]), 0x20)}));
  }
}

TEST_F(FmVolumeTest, PanSetsOutputBitsOfTheRegisterChannel) {
  const struct {
    int rhythm;
    uint8_t ch;
    uint16_t reg;
    int shadow;  // entry of fmRegC0 that changes
  } cases[] = {
      {0, 0, 0x0C0, 0},   {0, 8, 0x0C8, 8},  {0, 9, 0x0CF, 9}, {0, 10, 0x0CF, 10},
      {0, 11, 0x1C0, 11}, {1, 6, 0x0C6, 6},  {1, 7, 0x0C7, 7}, {1, 8, 0x0C8, 8},
      {1, 9, 0x0C8, 8},   {1, 10, 0x0C7, 7},  // top cymbal moves the tom-tom, hi-hat the snare
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rhythm " << c.rhythm << " channel " << int{c.ch});
    StartSong(c.rhythm);
    fmRegC0[c.shadow] = 0x3B;  // feedback and connection stay as programmed
    FmSetPan(c.ch, 0x20);
    EXPECT_EQ(TakeWrites(), std::vector<ChipWrite>{W(c.reg, 0x2B)});
    EXPECT_EQ(fmRegC0[c.shadow], 0x2B);
  }
}

}  // namespace
}  // namespace vaq::fm::test

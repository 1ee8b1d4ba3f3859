// Instrument programming: the register writes of each voice type, by channel and mode.
#include <gtest/gtest.h>

#include "fm/fm_test_support.h"

namespace vaq::fm::test {
namespace {

// Operators whose bytes name their slot; level bytes carry key-scale bits so that a lost or
// mangled KSL shows. Level 0x94 is KSL 0x80, total level 20: at volume 64 it becomes 41.
constexpr Operator kOp1{0x11, 0x94, 0x13, 0x14, 0x01};
constexpr Operator kOp2{0x21, 0x54, 0x23, 0x24, 0x02};
constexpr Operator kOp3{0x31, 0xD4, 0x33, 0x34, 0x03};
constexpr Operator kOp4{0x41, 0x14, 0x43, 0x44, 0x04};
constexpr uint8_t kVolume = 64;
// Each level above (total level 20) scaled at volume 64, key-scale bits kept.
constexpr uint8_t Scaled(uint8_t level) { return static_cast<uint8_t>((level & 0xC0) | 41); }

class FmInstrumentsTest : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    StartSong(0);
    for (uint8_t& v : fmVolume) v = kVolume;
  }
};

struct TwoOpCase {
  uint8_t ch;
  int array;
  int mod, car, c0;  // modulator and carrier offsets, 0xC0 register
};

TEST_F(FmInstrumentsTest, TwoOperatorVoicesOnBothArrays) {
  const TwoOpCase cases[] = {{0, 0, 0x00, 0x03, 0xC0},
                             {3, 0, 0x08, 0x0B, 0xC3},
                             {11, 1, 0x00, 0x03, 0xC0},
                             {8, 0, 0x12, 0x15, 0xC8}};
  for (const TwoOpCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int{c.ch});
    // FM: feedback 0xFE keeps only its low nibble, the output bits come from the copy.
    fmRegC0[c.ch] = 0x30;
    FmSetInstrument(c.ch, Record(1, kOp1, 0xFE, kOp2));
    EXPECT_EQ(TakeWrites(), Concat({ModulatorWrites(c.array, c.mod, kOp1, kOp1.reg40, c.c0, 0x3E),
                                    CarrierWrites(c.array, c.car, kOp2, Scaled(kOp2.reg40))}));
    EXPECT_EQ(fmVoiceKind[c.ch], kKind2OpFm);
    EXPECT_EQ(fmCarrierLevel[c.ch], kOp2.reg40);
    EXPECT_EQ(fmModulatorLevel[c.ch], 0x3F) << "an FM modulator keeps no level copy";

    // Additive: both slots follow the volume. Type 8 on channel 8 in melodic mode is a plain
    // 2-operator voice.
    fmRegC0[c.ch] = 0x10;
    FmSetInstrument(c.ch, Record(c.ch == 8 ? 8 : 2, kOp1, 0xF3, kOp2));
    EXPECT_EQ(TakeWrites(),
              Concat({ModulatorWrites(c.array, c.mod, kOp1, Scaled(kOp1.reg40), c.c0, 0x13),
                      CarrierWrites(c.array, c.car, kOp2, Scaled(kOp2.reg40))}));
    EXPECT_EQ(fmVoiceKind[c.ch], kKind2OpAm);
    EXPECT_EQ(fmModulatorLevel[c.ch], kOp1.reg40);
    EXPECT_EQ(fmRegC0[c.ch], 0x13);
  }
}

struct FourOpCase {
  uint8_t fb1, fb2;
  uint8_t kind;
  bool slot1, slot2, slot3;  // which of slots 1..3 follow the volume (slot 4 always does)
};

TEST_F(FmInstrumentsTest, FourOperatorConnections) {
  const FourOpCase cases[] = {{0x0E, 0x0C, kKind4OpFmFm, false, false, false},
                              {0x0E, 0x0D, kKind4OpFmAm, false, true, false},
                              {0x0F, 0x0C, kKind4OpAmFm, true, false, false},
                              {0x0F, 0x0D, kKind4OpAmAm, true, false, true}};
  const struct {
    uint8_t ch;
    int array, mod1, car1, c01, mod2, car2, c02;
  } channels[] = {{1, 0, 0x01, 0x04, 0xC1, 0x09, 0x0C, 0xC4},
                  {12, 1, 0x01, 0x04, 0xC1, 0x09, 0x0C, 0xC4},
                  {2, 0, 0x02, 0x05, 0xC2, 0x0A, 0x0D, 0xC5}};
  for (const auto& ch : channels) {
    for (const FourOpCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << int{ch.ch} << " kind " << int{c.kind});
      const auto level = [](bool follows, const Operator& op) {
        return follows ? Scaled(op.reg40) : op.reg40;
      };
      FmSetInstrument(ch.ch, Record(0, kOp1, c.fb1, kOp2, kOp3, c.fb2, kOp4));
      EXPECT_EQ(TakeWrites(), Concat({ModulatorWrites(ch.array, ch.mod1, kOp1, level(c.slot1, kOp1),
                                                      ch.c01, static_cast<uint8_t>(0x30 | c.fb1)),
                                      CarrierWrites(ch.array, ch.car1, kOp2, level(c.slot2, kOp2)),
                                      ModulatorWrites(ch.array, ch.mod2, kOp3, level(c.slot3, kOp3),
                                                      ch.c02, static_cast<uint8_t>(0x30 | c.fb2)),
                                      CarrierWrites(ch.array, ch.car2, kOp4, Scaled(kOp4.reg40))}));
      EXPECT_EQ(fmVoiceKind[ch.ch], c.kind);
      EXPECT_EQ(fmVoiceKind[ch.ch + 3], c.kind);
      EXPECT_EQ(fmCarrierLevel[ch.ch + 3], kOp4.reg40);
    }
  }
}

TEST_F(FmInstrumentsTest, FourOperatorRecordOnAChannelWithoutPairIsItsTwoOperatorVoice) {
  for (int c : {3, 5, 6, 14, 16, 17, 19}) {
    const auto ch = static_cast<uint8_t>(c);
    SCOPED_TRACE(testing::Message() << "channel " << int{ch});
    const int array = ch >= 11 ? 1 : 0;
    const uint8_t n = fmChanMapMelodic[ch];
    const int car = fmOpMapMelodic[ch];
    FmSetInstrument(ch, Record(0, kOp1, 0x0E, kOp2, kOp3, 0x0D, kOp4));
    EXPECT_EQ(TakeWrites(),
              Concat({ModulatorWrites(array, car - 3, kOp1, kOp1.reg40, 0xC0 + n, 0x3E),
                      CarrierWrites(array, car, kOp2, Scaled(kOp2.reg40))}));
    EXPECT_EQ(fmVoiceKind[ch], kKind2OpFm);
    if (ch + 3 < kFmChannels) {
      EXPECT_EQ(fmVoiceKind[ch + 3], kKind2OpFm) << "partner untouched";
    }
  }
}

TEST_F(FmInstrumentsTest, RhythmModePercussionSlots) {
  StartSong(1);
  for (uint8_t& v : fmVolume) v = kVolume;
  fmRegC0[7] = 0x20;
  fmRegC0[8] = 0x10;
  const struct {
    uint8_t ch;
    int slot;
    std::vector<ChipWrite> c0;
  } cases[] = {{7, 0x14, {}},                  // snare drum
               {8, 0x12, {W(0x0C8, 0x1E)}},    // tom-tom: channel 8's feedback
               {9, 0x15, {}},                  // top cymbal
               {10, 0x11, {W(0x0C7, 0x2E)}}};  // hi-hat: channel 7's feedback
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int{c.ch});
    FmSetInstrument(c.ch, Record(1, kOp1, 0xFE, kOp2));
    EXPECT_EQ(TakeWrites(), Concat({CarrierWrites(0, c.slot, kOp1, Scaled(kOp1.reg40)), c.c0}));
    EXPECT_EQ(fmVoiceKind[c.ch], kKind2OpFm);
    EXPECT_EQ(fmCarrierLevel[c.ch], kOp1.reg40);
  }
  // The bass drum is a whole 2-operator voice; so is a 4-operator record on a percussion
  // channel, which keeps to its single slot.
  FmSetInstrument(6, Record(1, kOp1, 0x0E, kOp2));
  EXPECT_EQ(TakeWrites(), Concat({ModulatorWrites(0, 0x10, kOp1, kOp1.reg40, 0xC6, 0x3E),
                                  CarrierWrites(0, 0x13, kOp2, Scaled(kOp2.reg40))}));
  FmSetInstrument(9, Record(0, kOp1, 0x0E, kOp2, kOp3, 0x0D, kOp4));
  EXPECT_EQ(TakeWrites(), CarrierWrites(0, 0x15, kOp1, Scaled(kOp1.reg40)));
}

TEST_F(FmInstrumentsTest, TypesWithoutVoiceChangeNothing) {
  FmSetInstrument(0, Record(1, kOp1, 0x0E, kOp2));
  TakeWrites();
  for (int t : {3, 4, 5, 11, 12, 13, 200, 255}) {
    const auto type = static_cast<uint8_t>(t);
    SCOPED_TRACE(testing::Message() << "type " << int{type});
    FmSetInstrument(0, Record(type, kOp3, 0x01, kOp4, kOp3, 0x01, kOp4));
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(fmVoiceKind[0], kKind2OpFm);
    EXPECT_EQ(fmCarrierLevel[0], kOp2.reg40);
    EXPECT_EQ(fmRegC0[0], 0x3E);
  }
}

TEST_F(FmInstrumentsTest, SilentChannelWritesFullAttenuationWithKeyScaleBits) {
  fmVolume[4] = 0;
  FmSetInstrument(4, Record(1, kOp1, 0x01, kOp2));
  const auto regs = FinalRegisters(TakeWrites());
  EXPECT_EQ(regs.at(0x049), 0xBF);  // KSL 0x80 | 63
  EXPECT_EQ(regs.at(0x04C), 0x7F);  // KSL 0x40 | 63
}

}  // namespace
}  // namespace vaq::fm::test

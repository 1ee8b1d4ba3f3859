// Driver reset, rhythm set-up, 4-operator pairs and shutdown; fmPort after every operation.
#include <gtest/gtest.h>

#include <functional>

#include "fm/fm_test_support.h"

namespace vaq::fm::test {
namespace {

// Covers the driver's larger state changes: reset into melodic or rhythm mode, pairing channels
// for 4-operator voices, and shutdown. The tests compare the register writes with the driver's own
// copies (fmRegBD, fmReg104 and the per-channel arrays), since the two must change together. A
// driver reset begins with the 492-write chip reset, so the tests look at what follows it. The
// last test runs the operations in turn and checks that fmPort is back at the base after each
// call.
class FmStartupTest : public FmTest {};

// Holds after a reset in either mode. Level copies of 63 are full attenuation, and 0x30 in the
// 0xC0 copy sets both output bits with no feedback.
void ExpectChannelsReset() {
  for (int ch = 0; ch < kFmChannels; ++ch) {
    SCOPED_TRACE(::testing::Message() << "channel " << ch);
    EXPECT_EQ(fmVoiceKind[ch], kKind2OpFm);
    EXPECT_EQ(fmKeyOn[ch], 0);
    EXPECT_EQ(fmVolume[ch], 0);
    EXPECT_EQ(fmNote[ch], 0);
    EXPECT_EQ(fmRegC0[ch], 0x30);
    EXPECT_EQ(fmModulatorLevel[ch], 63);
    EXPECT_EQ(fmCarrierLevel[ch], 63);
  }
  EXPECT_EQ(fmReg104, 0);
}

TEST_F(FmStartupTest, RhythmResetProgramsDefaultPercussion) {
  // Channel 10 at full volume gives the hi-hat level 0x00 below, while the tom-tom, whose volume
  // is zero, gets 0x3F.
  fmVolume[10] = 127;  // the defaults are scaled by the volumes found at the time
  // Set-up merges the feedback into this copy: 0x20 with 0x01 gives the 0x21 expected for 0x0C7.
  fmRegC0[7] = 0x20;
  FmResetState(1);
  auto writes = TakeWrites();
  // The 17 are one write to 0xBD, six for each of the two instruments and four for the pitches.
  ASSERT_EQ(writes.size(), 492u + 17u);
  writes.erase(writes.begin(), writes.begin() + 492);
  // The pitch values decode to block 2 with F-numbers 0x157 (343) and 0x203 (515), key bit clear.
  EXPECT_EQ(writes, (std::vector<ChipWrite>{W(0x0BD, 0x20),
                                            // "HIHAT1" on the hi-hat slot, channel 7's feedback
                                            W(0x031, 0x01), W(0x051, 0x00), W(0x071, 0xF7),
                                            W(0x091, 0xB5), W(0x0F1, 0x00), W(0x0C7, 0x21),
                                            // "TOM1" on the tom-tom slot, channel 8's feedback
                                            W(0x032, 0x04), W(0x052, 0x3F), W(0x072, 0xF7),
                                            W(0x092, 0xB5), W(0x0F2, 0x00), W(0x0C8, 0x01),
                                            // pitches of register channels 8 and 7
                                            W(0x0A8, 0x57), W(0x0B8, 0x09), W(0x0A7, 0x03),
                                            W(0x0B7, 0x0A)}));
  EXPECT_EQ(fmRhythmMode, 1);
  EXPECT_EQ(fmRegBD, 0x20);
  EXPECT_EQ(fmOpMap[8], 0x12);
  EXPECT_EQ(fmChanMap[10], 7);
  // The channel state is reset after the set-up, whatever the chip's 0xC0 registers hold.
  ExpectChannelsReset();
}

TEST_F(FmStartupTest, OnlyExactlyOneTurnsRhythmOn) {
  // 2 and -1 would pass a plain non-zero test, and 0x101 would pass if the argument were cut to a
  // byte.
  for (int rhythm : {0, 2, -1, 0x101}) {
    SCOPED_TRACE(::testing::Message() << "rhythm " << rhythm);
    StartSong(1);
    // The sounding drum and the pair below leave bits set in fmRegBD and fmReg104, so the reset
    // has something to clear.
    FmNoteOn(7, 60);
    FmEnable4Op(0);
    bus.ClearLog();
    FmResetState(rhythm);
    auto writes = TakeWrites();
    ASSERT_EQ(writes.size(), 493u);
    EXPECT_EQ(writes.back(), W(0x0BD, 0x00));
    EXPECT_EQ(fmRhythmMode, 0);
    EXPECT_EQ(fmRegBD, 0);
    EXPECT_EQ(fmOpMap, fmOpMapMelodic);
    EXPECT_EQ(fmChanMap, fmChanMapMelodic);
    ExpectChannelsReset();
  }
  // Rhythm calls while melodic change nothing.
  FmLoadRhythmDefaults();
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(FmStartupTest, FourOperatorPairBits) {
  StartSong(0);
  // Channels 0..2 own bits 0..2 and channels 11..13 own bits 3..5. Each step adds to the copy, as
  // in 0x10, then 0x11 with channel 0, then 0x31 with channel 13. Repeating channel 1 writes 0x3F
  // again.
  const struct {
    uint8_t ch;
    uint8_t reg104;
  } steps[] = {{12, 0x10}, {0, 0x11}, {13, 0x31}, {2, 0x35}, {11, 0x3D}, {1, 0x3F}, {1, 0x3F}};
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "channel " << int{s.ch});
    FmEnable4Op(s.ch);
    EXPECT_EQ(TakeWrites(), std::vector<ChipWrite>{W(0x104, s.reg104)});
    EXPECT_EQ(fmVoiceKind[s.ch], kKind4OpFmAm);
    EXPECT_EQ(fmVoiceKind[s.ch + 3], kKind4OpFmAm);
  }
  // A channel that heads no pair would name another pair's bit, or none: nothing happens.
  for (int c : {3, 4, 5, 6, 9, 10, 14, 16, 17, 19}) {
    const auto ch = static_cast<uint8_t>(c);
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    FmEnable4Op(ch);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(fmReg104, 0x3F);
  }
  // Channel 6 would be the partner of channel 3, so its untouched kind shows that the refused call
  // left the voice state alone too.
  EXPECT_EQ(fmVoiceKind[6], kKind2OpFm);
  FmResetState(0);
  EXPECT_EQ(fmReg104, 0);
}

TEST_F(FmStartupTest, ShutdownClearsTheChipAndLeavesOpl2Mode) {
  StartSong(1);
  FmShutdown();
  const auto writes = TakeWrites();
  ASSERT_EQ(writes.size(), 493u);
  // The 492 reset writes turn OPL3 mode on for the array 1 sweep, so the write that turns it off
  // has to come last.
  EXPECT_EQ(writes.back(), W(0x105, 0x00));
  EXPECT_EQ(FinalRegisters(writes).at(0x0BD), 0x00);
}

// Every operation, on channels of both arrays and in both modes, leaves fmPort at the base.
TEST_F(FmStartupTest, EveryOperationLeavesThePortAtTheBase) {
  const InstrumentRecord fourOp = Record(0, {1, 2, 3, 4, 5}, 0x01, {6, 7, 8, 9, 10},
                                         {11, 12, 13, 14, 15}, 0x01, {16, 17, 18, 19, 20});
  const InstrumentRecord twoOp = Record(1, {1, 2, 3, 4, 5}, 0x01, {6, 7, 8, 9, 10});
  const std::vector<std::pair<const char*, std::function<void(uint8_t)>>> ops = {
      {"FmSetInstrument 4-op", [&](uint8_t ch) { FmSetInstrument(ch, fourOp); }},
      {"FmSetInstrument 2-op", [&](uint8_t ch) { FmSetInstrument(ch, twoOp); }},
      {"FmNoteOn", [](uint8_t ch) { FmNoteOn(ch, 60); }},
      {"FmNoteOff", [](uint8_t ch) { FmNoteOff(ch); }},
      {"FmSetPitch", [](uint8_t ch) { FmSetPitch(ch, 150); }},
      {"FmSetVolume", [](uint8_t ch) { FmSetVolume(ch, 90); }},
      {"FmSetPan", [](uint8_t ch) { FmSetPan(ch, 0x10); }},
      {"FmEnable4Op", [](uint8_t ch) { FmEnable4Op(ch); }},
  };
  for (int rhythm : {0, 1}) {
    StartSong(rhythm);
    for (const auto& [name, op] : ops) {
      for (int ch = 0; ch < kFmChannels; ++ch) {
        op(static_cast<uint8_t>(ch));
        // ASSERT stops at the first failure, since a port left on the other array would also
        // misdirect the operations that follow.
        ASSERT_EQ(fmPort, kFmBasePort) << name << " on channel " << ch << ", rhythm " << rhythm;
      }
    }
  }
  // These take no channel, so one call each is enough. They run after the rhythm pass, with its
  // state still in place.
  for (const auto& [name, op] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"FmResetChip", FmResetChip},
           {"FmDisableOpl3", FmDisableOpl3},
           {"FmDetect", [] { FmDetect(); }},
           {"FmShutdown", FmShutdown},
           {"FmResetState", [] { FmResetState(1); }}}) {
    op();
    ASSERT_EQ(fmPort, kFmBasePort) << name;
  }
}

}  // namespace
}  // namespace vaq::fm::test

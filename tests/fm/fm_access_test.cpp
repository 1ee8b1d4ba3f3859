// Register access, detection and chip reset, against the recording bus and the emulated card.
#include <gtest/gtest.h>

#include <algorithm>

#include "fm/fm_test_support.h"
#include "opl3/card.h"

namespace vaq::fm::test {
namespace {

using platform::PortAccess;
using Dir = PortAccess::Dir;

// Checks the lowest layer of the driver by running it against a replaceable port bus and comparing
// what reached the ports. Raw accesses come from the bus log, while TakeWrites hands back the
// decoded register writes made since it was last called. Most tests read the recording bus; one
// swaps in an emulated card so that detection runs against real chip behaviour. The tests share
// the global fmPort, so those that move it put kFmBasePort back before they end.
class FmAccessTest : public FmTest {};

TEST_F(FmAccessTest, WriteIsAddressSixReadsDataThirtyFiveReads) {
  for (bool array1 : {false, true}) {
    SCOPED_TRACE(array1 ? "array 1" : "array 0");
    bus.ClearLog();
    const uint16_t base = array1 ? 0x38A : 0x388;
    fmPort = base;
    FmWrite(0xB3, 0x2A);
    fmPort = kFmBasePort;
    std::vector<PortAccess> expected{{Dir::Out, base, 0xB3}};
    // These six reads let the chip take the address and the 35 below let it take the data. They go
    // to the address port, not to base + 1, for both arrays.
    expected.insert(expected.end(), 6, {Dir::In, base, 0xFF});
    expected.push_back({Dir::Out, static_cast<uint16_t>(base + 1), 0x2A});
    expected.insert(expected.end(), 35, {Dir::In, base, 0xFF});
    EXPECT_EQ(bus.Log(), expected);
  }
}

TEST_F(FmAccessTest, ResetChipClearsBothArraysInOrder) {
  FmResetChip();
  const auto writes = TakeWrites();
  // Array 0 gives 245 sweep writes (0x01..0xF5) plus 2 extra, 247 in all. Array 1 gives the mode
  // write plus 244, since its sweep skips 0x05: 245. Together 492.
  ASSERT_EQ(writes.size(), 492u);
  const auto firstOnArray1 =
      std::find_if(writes.begin(), writes.end(), [](const ChipWrite& w) { return w.array == 1; });
  ASSERT_EQ(firstOnArray1 - writes.begin(), 247);
  EXPECT_TRUE(
      std::all_of(firstOnArray1, writes.end(), [](const ChipWrite& w) { return w.array == 1; }));

  // Array 0: 0x01..0xF5 ascending, then waveform select and the timer mask.
  EXPECT_EQ(writes[0], W(0x001, 0x00));
  EXPECT_EQ(writes[244], W(0x0F5, 0x00));
  EXPECT_EQ(writes[245], W(0x001, 0x20));
  EXPECT_EQ(writes[246], W(0x004, 0x60));
  // Array 1: OPL3 mode first, then the same sweep without 0x05.
  EXPECT_EQ(writes[247], W(0x105, 0x01));
  EXPECT_EQ(writes[248], W(0x101, 0x00));
  EXPECT_EQ(writes[251], W(0x104, 0x00));
  // Index 251 is 0x104 and index 252 is 0x106, so the gap left by 0x105 shows here. Sweeping it to
  // zero would switch OPL3 mode off again halfway through the array.
  EXPECT_EQ(writes[252], W(0x106, 0x00));
  EXPECT_EQ(writes.back(), W(0x1F5, 0x00));

  for (int array = 0; array < 2; ++array) {
    for (const auto& [reg, value] : std::vector<std::pair<int, uint8_t>>{{0x20, 0x00},
                                                                         {0x3F, 0x00},
                                                                         {0x40, 0x3F},
                                                                         {0x4B, 0x3F},
                                                                         {0x55, 0x3F},
                                                                         {0x56, 0x00},
                                                                         {0xA0, 0x00},
                                                                         {0xB8, 0x00},
                                                                         {0xBD, 0x00},
                                                                         {0xC0, 0x00},
                                                                         {0xC8, 0x00}}) {
      const ChipWrite w{static_cast<uint8_t>(array), static_cast<uint8_t>(reg), value};
      // A count of one also rules out a register being cleared and then set again. 0x01 and 0x04
      // are left out of the table because array 0 writes them twice, with different values.
      EXPECT_EQ(std::count(writes.begin(), writes.end(), w), 1) << w;
    }
  }
  const auto regs = FinalRegisters(writes);
  EXPECT_EQ(regs.count(0x000), 0u);
  EXPECT_EQ(regs.count(0x100), 0u);
  EXPECT_EQ(regs.at(0x105), 0x01);
  EXPECT_EQ(regs.at(0x104), 0x00);
  EXPECT_EQ(regs.at(0x101), 0x00);

  FmDisableOpl3();
  EXPECT_EQ(TakeWrites(), std::vector<ChipWrite>{W(0x105, 0x00)});
}

// The stand-in card: the status it shows after the flag reset (step 4) and after the
// timer-1 wait (step 8), chosen by how many data writes it has seen.
struct DetectCase {
  const char* name;
  uint8_t afterFlagReset;
  uint8_t afterWait;
  int result;
  // The whole expected traffic, which shows how far detection went before it gave up or finished.
  std::vector<ChipWrite> writes;
};

TEST_F(FmAccessTest, DetectTestsTheTimerFlagsOnly) {
  // The three lists are prefixes of one sequence, of 3, 5 and 7 writes. A failed first check stops
  // after 3, a failed second check after 5, and the last two writes follow success.
  const std::vector<ChipWrite> toStep4 = {W(0x001, 0x00), W(0x004, 0x60), W(0x004, 0x80)};
  const std::vector<ChipWrite> toStep8 = Concat({toStep4, {W(0x002, 0xFF), W(0x004, 0x21)}});
  const std::vector<ChipWrite> all = Concat({toStep8, {W(0x004, 0x60), W(0x004, 0x80)}});
  const DetectCase cases[] = {
      {"open bus", 0xFF, 0xFF, 0, toStep4},
      {"IRQ set before the timer ran", 0x80, 0xC0, 0, toStep4},
      {"timer 1 flag before it ran", 0x40, 0xC0, 0, toStep4},
      {"timer 2 flag before it ran", 0x20, 0xC0, 0, toStep4},
      {"timer never overflows", 0x00, 0x00, 0, toStep8},
      {"timer 2 flag too", 0x00, 0xE0, 0, toStep8},
      {"timer flag without IRQ", 0x00, 0x40, 0, toStep8},
      {"IRQ without timer flag", 0x00, 0x80, 0, toStep8},
      {"a chip", 0x00, 0xC0, 1, all},
      {"low bits ignored", 0x1F, 0xDF, 1, all},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreStartValues();
    // The answer below counts writes in the log, so leftovers from the previous case would move it
    // to a later step.
    bus.ClearLog();
    bus.SetAnswer([&](uint16_t port) -> uint8_t {
      EXPECT_EQ(port, 0x388);
      const size_t writes = platform::DecodeWrites(bus.Log()).size();
      if (writes < 3) return 0x5A;  // the write delays' reads are never looked at
      // With 3 or 4 writes seen the timer has not been started, and from the fifth (0x21 to 0x04)
      // it has. The top three bits decide: 0x1F has none of them set, and 0xDF leaves 0xC0, so
      // both pass.
      return writes < 5 ? c.afterFlagReset : c.afterWait;
    });
    EXPECT_EQ(FmDetect(), c.result);
    EXPECT_EQ(TakeWrites(), c.writes);
  }
}

TEST_F(FmAccessTest, DetectWaitsTwoHundredReadsForTheTimer) {
  bus.SetAnswer([&](uint16_t) -> uint8_t {
    return platform::DecodeWrites(bus.Log()).size() < 5 ? 0x00 : 0xC0;
  });
  ASSERT_EQ(FmDetect(), 1);
  // Seven writes cost 6 + 35 = 41 reads each, 287 in all. One status read, 200 waiting reads and a
  // second status read bring the total to 489.
  EXPECT_EQ(bus.Reads(), 7u * 41u + 1u + 200u + 1u);
}

TEST_F(FmAccessTest, InitFailsOnEmptyBusHavingWrittenOnlyTimerRegisters) {
  platform::SetPortBus(nullptr);
  EXPECT_EQ(FmInit(0x388, 1), 0);
  platform::SetPortBus(&bus);  // the same failure on the recording bus, which reads 0xFF
  EXPECT_EQ(FmInit(0x388, 1), 0);
  // One run's writes, because the first FmInit went to the null bus and left nothing in this log.
  EXPECT_EQ(TakeWrites(), (std::vector<ChipWrite>{W(0x001, 0x00), W(0x004, 0x60), W(0x004, 0x80)}));
  // Rhythm was asked for, yet a failed start leaves the driver in melodic mode.
  EXPECT_EQ(fmRhythmMode, 0);
  EXPECT_EQ(fmOpMap, fmOpMapMelodic);

  // A failed start keeps the port it was given.
  EXPECT_EQ(FmInit(0x220, 1), 0);
  EXPECT_EQ(fmPort, 0x220);
  EXPECT_EQ(bus.Log().front().port, 0x220);
  fmPort = kFmBasePort;
}

TEST_F(FmAccessTest, InitSucceedsOnTheEmulatedCard) {
  opl3::Card card;
  platform::SetPortBus(&card);
  EXPECT_EQ(FmInit(0x388, 1), 1);
  EXPECT_EQ(fmRhythmMode, 1);
  // Works because a successful detection ends by masking the timers and resetting their flags, so
  // the first status check finds them clear again.
  EXPECT_EQ(FmDetect(), 1);  // detection leaves the card ready to answer again
  // Detection uses the port it is given.
  opl3::Card elsewhere(0x220);
  platform::SetPortBus(&elsewhere);
  EXPECT_EQ(FmInit(0x220, 0), 1);
  fmPort = kFmBasePort;
}

}  // namespace
}  // namespace vaq::fm::test

// The emulated card at its ports: detection as the driver performs it, timers, status and
// port decoding, and the stamped writes handed to the sink.
#include <gtest/gtest.h>

#include <vector>

#include "opl3/card.h"

namespace vaq::opl3 {
namespace {

constexpr uint16_t kBase = 0x388;

// A register write as the driver makes it: address, 6 status reads, data, 35 status reads.
void DriverWrite(Card& card, uint16_t port, uint8_t reg, uint8_t value) {
  card.Out(port, reg);
  for (int i = 0; i < 6; ++i) card.In(port);
  card.Out(static_cast<uint16_t>(port + 1), value);
  for (int i = 0; i < 35; ++i) card.In(port);
}

// The driver's detection; `timerControl` is what it writes to start timer 1 (0x21).
bool Detect(Card& card, uint8_t timerControl = 0x21) {
  DriverWrite(card, kBase, 0x01, 0x00);
  DriverWrite(card, kBase, 0x04, 0x60);
  DriverWrite(card, kBase, 0x04, 0x80);
  if ((card.In(kBase) & 0xE0) != 0) return false;
  DriverWrite(card, kBase, 0x02, 0xFF);
  DriverWrite(card, kBase, 0x04, timerControl);
  for (int i = 0; i < 200; ++i) card.In(kBase);
  if ((card.In(kBase) & 0xE0) != 0xC0) return false;
  DriverWrite(card, kBase, 0x04, 0x60);
  DriverWrite(card, kBase, 0x04, 0x80);
  return true;
}

TEST(CardDetection, SucceedsAndLeavesTheFlagsClear) {
  Card card;
  EXPECT_TRUE(Detect(card));
  EXPECT_EQ(card.In(kBase) & 0xE0, 0);
  EXPECT_TRUE(Detect(card)) << "a second detection must work as well";
}

TEST(CardDetection, FailsWhenTimer1IsMaskedOrNotStarted) {
  struct Case {
    const char* what;
    uint8_t control;
  };
  for (const Case c :
       {Case{"masked", 0x61}, Case{"never started", 0x20}, Case{"timer 2 only", 0x42}}) {
    Card card;
    EXPECT_FALSE(Detect(card, c.control)) << c.what;
  }
}

TEST(CardDetection, FailsAtAnotherBase) {
  Card card(0x220);
  EXPECT_FALSE(Detect(card)) << "nothing answers at 0x388";
}

TEST(CardTimers, OverflowAfterTheirStepTimes) {
  struct Case {
    uint8_t reg, preset, control, flag;
    uint64_t overflowNs;  // (256 - preset) steps of 80 us or 320 us
  };
  const Case cases[] = {
      {0x02, 0xFF, 0x01, 0x40, 80'000},
      {0x02, 0xF0, 0x01, 0x40, 16 * 80'000},
      {0x03, 0xFF, 0x02, 0x20, 320'000},
      {0x03, 0x00, 0x02, 0x20, 256 * 320'000},
  };
  for (const Case& c : cases) {
    Card card;
    card.Out(kBase, c.reg);
    card.Out(kBase + 1, c.preset);
    card.Out(kBase, 0x04);
    card.Out(kBase + 1, c.control);  // the timer starts here
    card.AdvanceTime(c.overflowNs - 2 * Card::kBusCycleNs);
    EXPECT_EQ(card.In(kBase), 0) << "just before the overflow, reg " << int(c.reg);
    EXPECT_EQ(card.In(kBase), 0x80 | c.flag) << "at the overflow, reg " << int(c.reg);
  }
}

TEST(CardTimers, FlagsStayUntilResetAndMaskedTimersRaiseNone) {
  Card card;
  card.Out(kBase, 0x02);
  card.Out(kBase + 1, 0xFF);
  card.Out(kBase, 0x03);
  card.Out(kBase + 1, 0xFF);
  card.Out(kBase, 0x04);
  card.Out(kBase + 1, 0x23);  // both running, timer 2 masked
  card.AdvanceTime(1'000'000);
  EXPECT_EQ(card.In(kBase), 0xC0);
  card.AdvanceTime(1'000'000);
  EXPECT_EQ(card.In(kBase), 0xC0) << "flags are sticky";
  card.Out(kBase + 1, 0x80);  // IRQ reset: clears the flags, leaves the timers alone
  EXPECT_EQ(card.In(kBase), 0);
  card.AdvanceTime(100'000);
  EXPECT_EQ(card.In(kBase), 0xC0) << "timer 1 still runs after the reset";
}

// A masked timer counts on and reloads at its overflows; the card works its counters out only
// when a flag can rise or a timer register is written, which must come to the same flags.
TEST(CardTimers, AMaskedTimerCountsOnThroughItsOverflows) {
  struct Case {
    const char* what;
    uint64_t presetAtNs;  // when 0xF8 replaces the preset (0: never)
    uint64_t unmaskAtNs;
    uint64_t flagAtNs;  // the first flag, 16 steps of 80 us after each overflow from 0xF0
  };
  const Case cases[] = {
      {"unmasked after an overflow", 0, 2'000'000, 2'560'000},
      {"unmasked before the first overflow", 0, 600'000, 1'280'000},
      {"preset changed after a masked overflow", 1'500'000, 1'600'000, 2'560'000},
      {"preset changed before the first overflow", 500'000, 600'000, 1'280'000},
  };
  for (const Case& c : cases) {
    Card card;
    auto write = [&card](uint8_t reg, uint8_t value) {
      card.Out(kBase, reg);
      card.Out(kBase + 1, value);
    };
    auto at = [&card](uint64_t t) { card.AdvanceTime(t - card.TimeNs()); };
    write(0x02, 0xF0);
    write(0x04, 0x41);  // timer 1 running, masked
    const uint64_t t0 = card.TimeNs();
    if (c.presetAtNs) {
      at(t0 + c.presetAtNs);
      write(0x02, 0xF8);
    }
    at(t0 + c.unmaskAtNs);
    write(0x04, 0x01);
    EXPECT_EQ(card.In(kBase), 0) << c.what;
    at(t0 + c.flagAtNs - Card::kBusCycleNs - 1);
    EXPECT_EQ(card.In(kBase), 0) << c.what << ": just before the overflow";
    EXPECT_EQ(card.In(kBase), 0xC0) << c.what << ": at the overflow";
  }
}

TEST(CardPorts, StatusAtBaseAndBasePlus2DataPortsAndOthersReadHigh) {
  Card card;
  card.Out(kBase, 0x02);
  card.Out(kBase + 1, 0xFF);
  card.Out(kBase, 0x04);
  card.Out(kBase + 1, 0x01);
  card.AdvanceTime(100'000);
  EXPECT_EQ(card.In(kBase), 0xC0);
  EXPECT_EQ(card.In(kBase + 2), 0xC0);
  EXPECT_EQ(card.In(kBase + 1), 0xFF);
  EXPECT_EQ(card.In(kBase + 3), 0xFF);
  EXPECT_EQ(card.In(kBase + 4), 0xFF);
  EXPECT_EQ(card.In(kBase - 1), 0xFF);
}

TEST(CardPorts, EveryAccessAdvancesTheCardsTime) {
  Card card;
  card.In(kBase);
  card.Out(kBase, 0);
  card.In(0x1234);
  EXPECT_EQ(card.TimeNs(), 3 * Card::kBusCycleNs);
}

struct Recorder : WriteSink {
  std::vector<RegisterWrite> writes;
  void OnWrite(const RegisterWrite& w) override { writes.push_back(w); }
};

TEST(CardSink, DataWritesReachTheSinkWithArrayAndStamp) {
  Card card;
  Recorder sink;
  uint64_t now = 7;
  card.SetSink(&sink);
  card.SetTimeSource([](void* user) { return (*static_cast<uint64_t*>(user))++; }, &now);
  card.Out(kBase, 0xB0);
  card.Out(kBase + 2, 0x05);  // the latches are separate per array
  card.Out(kBase + 1, 0x31);
  card.Out(kBase + 3, 0x01);
  card.Out(kBase + 1, 0x11);  // a second data write goes to the same latched register
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(sink.writes[0].reg, 0x0B0);
  EXPECT_EQ(sink.writes[0].value, 0x31);
  EXPECT_EQ(sink.writes[0].time, 7u);
  EXPECT_EQ(sink.writes[1].reg, 0x105);
  EXPECT_EQ(sink.writes[1].time, 8u);
  EXPECT_EQ(sink.writes[2].reg, 0x0B0);
  EXPECT_EQ(sink.writes[2].value, 0x11);
}

TEST(CardSink, WithoutATimeSourceStampsAreZero) {
  Card card;
  Recorder sink;
  card.SetSink(&sink);
  card.AdvanceTime(5'000'000);
  card.Out(kBase, 0x20);
  card.Out(kBase + 1, 0x01);
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0].time, 0u);
}

}  // namespace
}  // namespace vaq::opl3

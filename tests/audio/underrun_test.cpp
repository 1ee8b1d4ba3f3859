// The underrun counter on made-up callback times: a device that asks on time, early, in
// bursts or with a slightly fast clock counts nothing; each callback that comes after the
// frames given have run out counts once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/underrun_counter.h"

namespace vaq::audio {
namespace {

constexpr int kRate = 48000;
constexpr int kBuffer = 1024;
constexpr double kBufferNs = 1e9 * kBuffer / kRate;

// 2000 callbacks, one a buffer's time apart on the device's clock (`speed` above 1: faster
// than the system's), after `burst` at once. A late callback that the server's own buffer
// hid leaves the next ones on time; a gap (the server played silence) moves all that follow.
struct Event {
  int at;
  double ms;
  bool gap;
};

struct Case {
  const char* what;
  double speed;
  int burst;
  std::vector<Event> events;
  uint64_t underruns;
};

uint64_t Underruns(const Case& c) {
  UnderrunCounter counter(kRate, kBuffer / 4);
  double shiftNs = 0;
  for (int k = 0; k < 2000; ++k) {
    double lateNs = 0;
    for (const Event& e : c.events) {
      if (e.at != k) continue;
      if (e.gap)
        shiftNs += e.ms * 1e6;
      else
        lateNs = e.ms * 1e6;
    }
    const int slot = k < c.burst ? 0 : k - c.burst + 1;
    const double t = slot * kBufferNs / c.speed + shiftNs + lateNs;
    counter.OnCallback(static_cast<int64_t>(t), kBuffer);
  }
  return counter.Count();
}

TEST(UnderrunCounter, CountsEachCallbackThatCameAfterTheDataRanOut) {
  const Case cases[] = {
      {"on time", 1.0, 1, {}, 0},
      {"prebuffer of three", 1.0, 3, {}, 0},
      {"device clock fast by 1 %", 1.01, 1, {}, 0},
      {"device clock slow by 300 ppm", 0.9997, 1, {}, 0},
      {"late by under a quarter buffer", 1.0, 1, {{100, 4.0, false}, {400, 5.0, false}}, 0},
      {"one gap", 1.0, 1, {{500, 15.0, true}}, 1},
      {"three gaps", 1.0, 1, {{100, 8.0, true}, {900, 30.0, true}, {1500, 6.0, true}}, 3},
      {"a gap after a prebuffer", 1.0, 4, {{200, 25.0, true}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Underruns(c), c.underruns) << c.what;
}

// PulseAudio asks for the second buffer only once its stream is set up, up to a few hundred
// milliseconds after the first; it plays nothing before it holds its start-up frames, so
// nothing has run out then. A gap once it plays still counts.
TEST(UnderrunCounter, LateCallbacksWhileTheServerStartsUpAreNoUnderrun) {
  struct StartUp {
    const char* what;
    std::vector<double> lateMs;  // for each of the first callbacks, how much later than the grid
    int gapAt;                   // a gap of 30 ms before this callback, or -1
    uint64_t underruns;
  } cases[] = {
      {"second callback 160 ms late", {0, 160}, -1, 0},
      {"second 2 s late", {0, 2000}, -1, 0},
      {"first on time, later a gap", {0, 160}, 300, 1},
      {"third callback late: the server plays by then", {0, 0, 40}, -1, 1},
  };
  for (const StartUp& c : cases) {
    UnderrunCounter counter(kRate, kBuffer / 4, 2 * kBuffer);
    double shiftNs = 0;
    for (int k = 0; k < 600; ++k) {
      if (k < static_cast<int>(c.lateMs.size()))
        shiftNs = std::max(shiftNs, c.lateMs[static_cast<size_t>(k)] * 1e6);
      if (k == c.gapAt) shiftNs += 30e6;
      counter.OnCallback(static_cast<int64_t>(k * kBufferNs + shiftNs), kBuffer);
    }
    EXPECT_EQ(counter.Count(), c.underruns) << c.what;
  }
}

TEST(UnderrunCounter, ACallbackEarlyThenOnTimeIsNoUnderrun) {
  UnderrunCounter counter(kRate, kBuffer / 4);
  const double early = 3e6;  // 3 ms early once, then back on the grid
  for (int k = 0; k < 100; ++k) {
    const double t = k * kBufferNs - (k == 10 ? early : 0);
    counter.OnCallback(static_cast<int64_t>(t), kBuffer);
  }
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
}  // namespace vaq::audio

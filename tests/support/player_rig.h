// Test rig for the player: an offline session with its writes stamped by the timer service's
// time, and expected streams made by running the driver
// calls the sequencer should make, at the times it should make them, on a second card.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "fm/fm.h"
#include "opl3/card.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "session/offline_session.h"
#include "song/song_writer.h"

namespace vaq::sequencer::testing {

struct StampedWrite {
  uint64_t us;
  uint16_t reg;
  uint8_t value;
  bool operator==(const StampedWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StampedWrite& w) {
  const char* hex = "0123456789ABCDEF";
  return os << w.us << "us " << hex[(w.reg >> 8) & 0xF] << hex[(w.reg >> 4) & 0xF]
            << hex[w.reg & 0xF] << "=" << hex[w.value >> 4] << hex[w.value & 0xF];
}

class WriteLog final : public opl3::WriteSink {
 public:
  void OnWrite(const opl3::RegisterWrite& w) override {
    writes.push_back({w.time, w.reg, w.value});
  }
  std::vector<StampedWrite> writes;
};

inline uint64_t TimerTime(void*) { return platform::TimerNowUs(); }

// The driver's bend cache survives every reset; both runs start from the same one.
struct BendCache {
  uint16_t bend = fm::fmLastBend;
  int8_t shift = fm::fmLastShift;
  uint8_t row = fm::fmLastPitchRow;
  void Restore() const {
    fm::fmLastBend = bend;
    fm::fmLastShift = shift;
    fm::fmLastPitchRow = row;
  }
};

// The driver calls expected at given times (ms on the manual clock).
class Expected {
 public:
  explicit Expected(uint64_t periodMs = 10) : period_ms_(periodMs) {}

  // Calls made by the callback that runs song time `tick`: period max(tick, 1).
  Expected& Tick(uint64_t tick, std::function<void()> calls) {
    return Ms(std::max<uint64_t>(tick, 1) * period_ms_, std::move(calls));
  }
  Expected& Ms(uint64_t ms, std::function<void()> calls) {
    groups_.emplace_back(ms, std::move(calls));
    return *this;
  }

  // Play's opening: reset, every channel to 127 then 0, the 4-operator pairs.
  static void Prologue(int rhythm, const std::vector<uint8_t>& fourOpChannels = {}) {
    fm::FmResetState(rhythm);
    for (uint8_t ch = 0; ch < fm::kFmChannels; ++ch) fm::FmSetVolume(ch, 127);
    MuteAll();
    for (uint8_t ch : fourOpChannels) fm::FmEnable4Op(ch);
  }
  static void MuteAll() {
    for (uint8_t ch = 0; ch < fm::kFmChannels; ++ch) fm::FmSetVolume(ch, 0);
  }
  static void SilenceAll() {
    for (uint8_t ch = 0; ch < fm::kFmChannels; ++ch) fm::FmNoteOff(ch);
    MuteAll();
  }

  // The writes of the calls, on a fresh card after FmInit, from `cache`.
  std::vector<StampedWrite> Render(const BendCache& cache) const {
    opl3::Card card;
    WriteLog log;
    uint64_t nowUs = 0;
    card.SetSink(&log);
    card.SetTimeSource([](void* user) { return *static_cast<uint64_t*>(user); }, &nowUs);
    platform::PortBus& previous = platform::CurrentPortBus();
    platform::SetPortBus(&card);
    fm::FmInit(fm::kFmBasePort, 1);
    cache.Restore();
    log.writes.clear();
    for (const auto& [ms, calls] : groups_) {
      nowUs = ms * 1000;
      calls();
    }
    platform::SetPortBus(&previous);
    return log.writes;
  }

 private:
  uint64_t period_ms_;
  std::vector<std::pair<uint64_t, std::function<void()>>> groups_;
};

// Reports the first difference of two streams, with a little context.
inline ::testing::AssertionResult SameStream(const std::vector<StampedWrite>& actual,
                                             const std::vector<StampedWrite>& expected) {
  const size_t n = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < n && actual[i] == expected[i]) ++i;
  if (i == n && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure();
  result << "streams differ at write " << i << " of " << actual.size() << " (expected "
         << expected.size() << ")\n";
  for (size_t j = (i > 3 ? i - 3 : 0); j < i + 4 && j < std::max(actual.size(), expected.size());
       ++j) {
    result << "  #" << j << " actual ";
    if (j < actual.size())
      result << actual[j];
    else
      result << "-";
    result << "  expected ";
    if (j < expected.size())
      result << expected[j];
    else
      result << "-";
    result << (j == i ? "   <--\n" : "\n");
  }
  return result;
}

// An offline session after FmInit, its writes stamped by the timer's time and logged.
class PlayerRig {
 public:
  PlayerRig() : session(&log), card(session.Card()) {
    initOk = session.StartDriver() ? 1 : 0;
    cache = BendCache{};
    log.writes.clear();
  }
  PlayerRig(const PlayerRig&) = delete;
  PlayerRig& operator=(const PlayerRig&) = delete;

  static int LoadBytes(CSongPlayer& player, const std::vector<uint8_t>& bytes) {
    song::MemorySongFile file(bytes);
    return player.LoadFromFile(file);
  }

  // Runs the clock from callback to callback until the player stops or `limitMs` is reached.
  void RunToEnd(CSongPlayer& player, uint64_t limitMs = 100000) {
    session.RunTo(player, limitMs * 1000);
  }

  WriteLog log;
  session::OfflineSession session;
  opl3::Card& card;
  BendCache cache;
  int initOk = 0;
};

}  // namespace vaq::sequencer::testing

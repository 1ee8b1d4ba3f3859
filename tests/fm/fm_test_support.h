// Shared fixture of the driver tests: a recording bus, the driver back at its start values,
// and helpers that speak in register writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "fm/fm.h"
#include "platform/ports.h"
#include "song/song.h"
#include "support/recording_bus.h"

namespace vaq::fm::test {

using platform::ChipWrite;
using song::InstrumentRecord;
using song::Operator;

// A write by its 9-bit register number (0x000-0x1FF).
inline ChipWrite W(uint16_t reg, uint8_t value) {
  return {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF), value};
}

// Every driver variable at the value it has before FmInit.
void RestoreStartValues();

inline InstrumentRecord Record(uint8_t type, Operator op1, uint8_t fb1, Operator op2,
                               Operator op3 = {}, uint8_t fb2 = 0, Operator op4 = {}) {
  InstrumentRecord r{};
  r.type = type;
  r.operator1 = op1;
  r.feedback1 = fb1;
  r.operator2 = op2;
  r.operator3 = op3;
  r.feedback2 = fb2;
  r.operator4 = op4;
  return r;
}

// The writes that program one slot at operator offset s, with the level written to 0x40 + s;
// a modulator slot also writes its channel's 0xC0 register before 0xE0 + s.
std::vector<ChipWrite> CarrierWrites(int array, int s, const Operator& op, uint8_t level);
std::vector<ChipWrite> ModulatorWrites(int array, int s, const Operator& op, uint8_t level,
                                       int c0Reg, uint8_t c0Value);

inline std::vector<ChipWrite> Concat(std::initializer_list<std::vector<ChipWrite>> parts) {
  std::vector<ChipWrite> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class FmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreStartValues();
    platform::SetPortBus(&bus);
  }
  void TearDown() override {
    EXPECT_EQ(fmPort, kFmBasePort) << "fmPort left raised";
    platform::SetPortBus(nullptr);
  }

  // The register writes since the last call.
  std::vector<ChipWrite> TakeWrites() {
    auto writes = platform::DecodeWrites(bus.Log());
    bus.ClearLog();
    return writes;
  }
  // The driver after a song start, with the log cleared.
  void StartSong(int rhythm) {
    FmResetState(rhythm);
    bus.ClearLog();
  }

  platform::RecordingBus bus;
};

// The last value written to each register.
std::map<uint16_t, uint8_t> FinalRegisters(const std::vector<ChipWrite>& writes);

}  // namespace vaq::fm::test

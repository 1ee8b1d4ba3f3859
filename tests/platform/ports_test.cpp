// The port primitives and the buses behind them: the recording bus and its decoder, the
// empty bus, and the real-hardware bus's refusal path.
#include <errno.h>  // program_invocation_short_name
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hardware_bus.h"
#include "platform/ports.h"
#include "support/recording_bus.h"

namespace vaq::platform {
namespace {

using Dir = PortAccess::Dir;

class PortsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetPortBus(nullptr); }
};

TEST_F(PortsTest, PrimitivesGoToTheChosenBusAndBackToEmpty) {
  RecordingBus bus;
  bus.SetDefaultRead(0x12);
  SetPortBus(&bus);
  PortOut(0x388, 0xBD);
  EXPECT_EQ(PortIn(0x389), 0x12);
  SetPortBus(nullptr);
  PortOut(0x388, 0x01);
  EXPECT_EQ(PortIn(0x388), 0xFF);  // nothing on the bus: an open ISA bus
  EXPECT_EQ(bus.Log(), (std::vector<PortAccess>{{Dir::Out, 0x388, 0xBD}, {Dir::In, 0x389, 0x12}}));
}

TEST_F(PortsTest, ReadsComeFromScriptThenAnswerThenDefault) {
  RecordingBus bus;
  EXPECT_EQ(bus.In(0x388), 0xFF);  // default with nothing scripted
  bus.ScriptReads({0x01, 0x02});
  std::vector<uint16_t> asked;
  bus.SetAnswer([&](uint16_t port) {
    asked.push_back(port);
    return uint8_t{0x40};
  });
  EXPECT_EQ(bus.In(0x388), 0x01);
  EXPECT_EQ(bus.In(0x38A), 0x02);
  EXPECT_EQ(bus.In(0x38A), 0x40);
  EXPECT_EQ(asked, std::vector<uint16_t>{0x38A});
  EXPECT_EQ(bus.Reads(), 4u);
  EXPECT_EQ(bus.Log().back(), (PortAccess{Dir::In, 0x38A, 0x40}));  // logs what it answered
  bus.ClearLog();
  EXPECT_TRUE(bus.Log().empty());
  EXPECT_EQ(bus.In(0x388), 0x40);  // clearing the log keeps the answer
}

TEST_F(PortsTest, DecoderReplaysAddressLatchesOfBothArrays) {
  const std::vector<PortAccess> log = {
      {Dir::Out, 0x388, 0x20}, {Dir::In, 0x388, 0x00},  {Dir::Out, 0x389, 0x01},  // 0x020
      {Dir::Out, 0x38A, 0x05}, {Dir::Out, 0x38B, 0x01},                           // 0x105
      {Dir::Out, 0x389, 0x02},                           // array 0's latch still holds 0x20
      {Dir::Out, 0x220, 0x99}, {Dir::Out, 0x221, 0x99},  // another device: not the chip
      {Dir::Out, 0x38B, 0x03},                           // array 1's latch still holds 0x05
  };
  EXPECT_EQ(
      DecodeWrites(log),
      (std::vector<ChipWrite>{{0, 0x20, 0x01}, {1, 0x05, 0x01}, {0, 0x20, 0x02}, {1, 0x05, 0x03}}));
  EXPECT_EQ(DecodeWrites(log, 0x220), (std::vector<ChipWrite>{{0, 0x99, 0x99}}));
  // A data write before any address write goes to register 0 of its array.
  EXPECT_EQ(DecodeWrites({{Dir::Out, 0x38B, 0x07}}), (std::vector<ChipWrite>{{1, 0x00, 0x07}}));
  EXPECT_EQ((ChipWrite{1, 0x04, 0}).Register(), 0x104);
}

TEST_F(PortsTest, HardwareBusRefusedBehavesAsEmptyAndSaysWhy) {
  testing::internal::CaptureStderr();
  HardwareBus bus;
  const std::string err = testing::internal::GetCapturedStderr();
  if (bus.Granted()) GTEST_SKIP() << "this machine grants port I/O";
  EXPECT_FALSE(bus.Error().empty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(bus.Error()), std::string::npos) << err;
  EXPECT_EQ(err.rfind(std::string(program_invocation_short_name) + ": ", 0), 0u)
      << "the line names the program that runs: " << err;
  bus.Out(0x388, 0x04);
  EXPECT_EQ(bus.In(0x388), 0xFF);
  EXPECT_EQ(bus.In(0x38B), 0xFF);
}

}  // namespace
}  // namespace vaq::platform

// Register access, detection and chip reset: the only code that touches the ports.
#include "fm/fm.h"
#include "fm/fm_internal.h"
#include "platform/ports.h"

namespace vaq::fm {

uint16_t fmPort = kFmBasePort;

namespace {

using detail::ArraySelect;
using detail::U8;

constexpr int kReadsAfterAddress = 6;
constexpr int kReadsAfterData = 35;
constexpr int kTimerWaitReads = 200;
constexpr uint8_t kStatusFlags = 0xE0;    // IRQ, timer-1 and timer-2 overflow
constexpr uint8_t kTimer1Expired = 0xC0;  // IRQ and timer 1, timer 2 clear

void ReadStatus(int times) {
  for (int i = 0; i < times; ++i) (void)platform::PortIn(fmPort);
}

uint8_t Status() { return platform::PortIn(fmPort); }

// Every register 0x01..0xF5 of the selected array, the operator levels at full attenuation.
void ClearArray(bool skipModeRegister) {
  for (int r = 0x01; r <= 0xF5; ++r) {
    if (skipModeRegister && r == 0x05) continue;
    FmWrite(U8(r), (r >= 0x40 && r <= 0x55) ? 0x3F : 0x00);
  }
}

}  // namespace

void FmWrite(uint8_t reg, uint8_t value) {
  // The bus cannot change during a write: look it up once for the 43 accesses.
  platform::PortBus& bus = platform::CurrentPortBus();
  const uint16_t port = fmPort;
  bus.Out(port, reg);
  for (int i = 0; i < kReadsAfterAddress; ++i) (void)bus.In(port);
  bus.Out(static_cast<uint16_t>(port + 1), value);
  for (int i = 0; i < kReadsAfterData; ++i) (void)bus.In(port);
}

void FmResetChip() {
  ClearArray(false);
  FmWrite(0x01, 0x20);  // waveform selection enabled
  FmWrite(0x04, 0x60);  // both timers masked
  ArraySelect array1(true);
  FmWrite(0x05, 0x01);  // OPL3 mode on, before anything else on array 1
  ClearArray(true);
}

void FmDisableOpl3() {
  ArraySelect array1(true);
  FmWrite(0x05, 0x00);
}

int FmDetect() {
  FmWrite(0x01, 0x00);
  FmWrite(0x04, 0x60);  // reset and mask both timers
  FmWrite(0x04, 0x80);  // reset the flags
  if ((Status() & kStatusFlags) != 0) return 0;
  FmWrite(0x02, 0xFF);  // timer 1 preset: overflows after one 80 us step
  FmWrite(0x04, 0x21);  // start timer 1, timer 2 masked
  ReadStatus(kTimerWaitReads);
  if ((Status() & kStatusFlags) != kTimer1Expired) return 0;
  FmWrite(0x04, 0x60);
  FmWrite(0x04, 0x80);
  return 1;
}

}  // namespace vaq::fm

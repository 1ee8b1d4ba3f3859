// The two port primitives the FM driver uses, over the port bus chosen at start-up.
#pragma once

#include <cstdint>

namespace vaq::platform {

// Where an OPL3 card answers: its four ports are 0x388 to 0x38B.
inline constexpr uint16_t kOplBasePort = 0x388;

// Anything that answers on I/O ports: the emulated card, real hardware, a test bus.
class PortBus {
 public:
  virtual ~PortBus() = default;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual uint8_t In(uint16_t port) = 0;
};

// A bus with nothing on it: every read returns 0xFF, like an open ISA bus.
class EmptyBus final : public PortBus {
 public:
  void Out(uint16_t, uint8_t) override {}
  uint8_t In(uint16_t) override { return 0xFF; }
};

// Chooses the bus the primitives go to; nullptr selects the empty bus. Not thread-safe:
// choose the bus before the driver is used.
void SetPortBus(PortBus* bus);
PortBus& CurrentPortBus();

// Write a byte to I/O port `port`; read a byte from it.
void PortOut(uint16_t port, uint8_t value);
uint8_t PortIn(uint16_t port);

}  // namespace vaq::platform

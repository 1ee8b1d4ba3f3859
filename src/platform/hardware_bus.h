// The real-hardware port bus (x86 Linux): the processor's port instructions on the card's
// ports, after the kernel has granted them with ioperm.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ports.h"

namespace vaq::platform {

class HardwareBus final : public PortBus {
 public:
  static constexpr uint16_t kDefaultBase = kOplBasePort;
  static constexpr uint16_t kPortCount = 4;

  // Asks for ports base..base+3. When the kernel refuses (or the platform has no port I/O),
  // the bus behaves as empty and one line on stderr says why.
  explicit HardwareBus(uint16_t base = kDefaultBase);
  ~HardwareBus() override;
  HardwareBus(const HardwareBus&) = delete;
  HardwareBus& operator=(const HardwareBus&) = delete;

  // Ports outside the granted range act as an empty bus: touching them would fault.
  void Out(uint16_t port, uint8_t value) override;
  uint8_t In(uint16_t port) override;

  bool Granted() const { return granted_; }
  // Why the ports were not granted; empty when they were.
  const std::string& Error() const { return error_; }

 private:
  bool InRange(uint16_t port) const {
    return granted_ && port >= base_ && port - base_ < kPortCount;
  }

  uint16_t base_;
  bool granted_ = false;
  std::string error_;
};

}  // namespace vaq::platform

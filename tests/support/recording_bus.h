// Test buses: a bus that logs every port access and answers reads from a script, and a decoder
// that turns the logged traffic into the register writes an OPL3 at a base port received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <utility>
#include <vector>

#include "platform/ports.h"

namespace vaq::platform {

struct PortAccess {
  enum class Dir : uint8_t { Out, In };
  Dir dir;
  uint16_t port;
  uint8_t value;  // the value written, or the value the read returned
  bool operator==(const PortAccess&) const = default;
};

// Logs every access. A read returns the next scripted value; once the script is used up, the
// answer function's value if one is set, else the default (0xFF, an open bus).
class RecordingBus final : public PortBus {
 public:
  using Answer = std::function<uint8_t(uint16_t port)>;

  void Out(uint16_t port, uint8_t value) override;
  uint8_t In(uint16_t port) override;

  void ScriptReads(std::initializer_list<uint8_t> values);
  void SetAnswer(Answer answer) { answer_ = std::move(answer); }
  void SetDefaultRead(uint8_t value) { default_ = value; }

  const std::vector<PortAccess>& Log() const { return log_; }
  // Forgets the log; the script, answer and default stay.
  void ClearLog() { log_.clear(); }
  size_t Reads() const;

 private:
  std::vector<PortAccess> log_;
  std::deque<uint8_t> script_;
  Answer answer_;
  uint8_t default_ = 0xFF;
};

// One register write as the chip received it: array 0 or 1, register within the array.
struct ChipWrite {
  uint8_t array;
  uint8_t reg;
  uint8_t value;
  bool operator==(const ChipWrite&) const = default;
  // The register number in the chip's documented 9-bit form (0x000-0x1FF).
  uint16_t Register() const { return static_cast<uint16_t>(array << 8 | reg); }
};
std::ostream& operator<<(std::ostream& os, const ChipWrite& w);
std::ostream& operator<<(std::ostream& os, const PortAccess& a);

// Replays the traffic on ports base..base+3: an address write latches the register of its
// array, a data write completes a write with that array's latch. Reads and other ports are
// skipped.
std::vector<ChipWrite> DecodeWrites(const std::vector<PortAccess>& log,
                                    uint16_t base = kOplBasePort);

}  // namespace vaq::platform

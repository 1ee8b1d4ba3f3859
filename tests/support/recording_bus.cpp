/*
 * Keeps port traffic in one ordered log, which DecodeWrites later reads without changing it, so
 * one log can be decoded for several bases.
 */
#include "support/recording_bus.h"

#include <algorithm>
#include <ios>
#include <ostream>

namespace vaq::platform {

void RecordingBus::Out(uint16_t port, uint8_t value) {
  log_.push_back({PortAccess::Dir::Out, port, value});
}

uint8_t RecordingBus::In(uint16_t port) {
  uint8_t value = default_;
  if (!script_.empty()) {
    value = script_.front();
    script_.pop_front();
  } else if (answer_) {
    value = answer_(port);
  }
  // Logged only after the value is chosen, so an answer function that looks at the log does not
  // find the read it is answering.
  log_.push_back({PortAccess::Dir::In, port, value});
  return value;
}

void RecordingBus::ScriptReads(std::initializer_list<uint8_t> values) {
  script_.insert(script_.end(), values.begin(), values.end());
}

size_t RecordingBus::Reads() const {
  return static_cast<size_t>(std::count_if(
      log_.begin(), log_.end(), [](const PortAccess& a) { return a.dir == PortAccess::Dir::In; }));
}

std::vector<ChipWrite> DecodeWrites(const std::vector<PortAccess>& log, uint16_t base) {
  std::vector<ChipWrite> writes;
  uint8_t latch[2] = {0, 0};
  for (const PortAccess& a : log) {
    if (a.dir != PortAccess::Dir::Out) continue;
    // Signed, so a port below the base gives a negative offset and is skipped.
    const int offset = a.port - base;
    if (offset < 0 || offset > 3) continue;
    // Offset 3 gives array 1, and its low bit marks data.
    const int array = offset >> 1;
    if ((offset & 1) == 0) {
      latch[array] = a.value;
    } else {
      // The latch stays, so repeated data writes hit the same register.
      writes.push_back({static_cast<uint8_t>(array), latch[array], a.value});
    }
  }
  return writes;
}

std::ostream& operator<<(std::ostream& os, const ChipWrite& w) {
  const auto flags = os.flags();
  // As int the byte prints as a number, not a character.
  os << std::hex << "0x" << w.Register() << ":=0x" << int{w.value};
  os.flags(flags);
  return os;
}

std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
  const auto flags = os.flags();
  os << (a.dir == PortAccess::Dir::Out ? "out " : "in ") << std::hex << "0x" << a.port << " 0x"
     << int{a.value};
  os.flags(flags);
  return os;
}

}  // namespace vaq::platform

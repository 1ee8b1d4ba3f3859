// Helpers shared by the driver's source files; not part of the driver's interface.
#pragma once

#include <cstdint>

#include "fm/fm.h"

namespace vaq::fm::detail {

constexpr uint8_t U8(int v) { return static_cast<uint8_t>(v); }

// Selects register array 1 for the lifetime of the object when `high` is set: fmPort is
// raised by 2 and lowered again on every way out.
class ArraySelect {
 public:
  explicit ArraySelect(bool high) : high_(high) {
    if (high_) fmPort = static_cast<uint16_t>(fmPort + 2);
  }
  ~ArraySelect() {
    if (high_) fmPort = static_cast<uint16_t>(fmPort - 2);
  }
  ArraySelect(const ArraySelect&) = delete;
  ArraySelect& operator=(const ArraySelect&) = delete;

 private:
  bool high_;
};

// Logical channels 11..19 are on register array 1.
constexpr bool OnArray1(uint8_t ch) { return ch >= 11; }

// Channels that can head a 4-operator voice with the channel three above.
constexpr bool HeadsPair(uint8_t ch) { return ch <= 2 || (ch >= 11 && ch <= 13); }

// Whether channel ch + 3 exists; a 4-operator kind found on channels 17..19 has no partner.
constexpr bool HasPartner(uint8_t ch) { return ch + 3 < kFmChannels; }

constexpr bool IsFourOpKind(uint8_t kind) { return kind <= kKind4OpAmAm; }

// The five percussion voices (6..10) and the four single-slot ones (7..10), in rhythm mode.
inline bool IsRhythmVoice(uint8_t ch) { return fmRhythmMode != 0 && ch >= 6 && ch <= 10; }
inline bool IsRhythmSingleSlot(uint8_t ch) { return fmRhythmMode != 0 && ch >= 7 && ch <= 10; }

}  // namespace vaq::fm::detail

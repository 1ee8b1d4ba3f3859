// The YMF262 (OPL3) FM synthesizer: pure synthesis at the chip's native rate.
// No ports, no timers (the card has those), no allocation or locks while rendering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vaq::opl3 {

inline constexpr uint32_t kChipClock = 14318180;            // Hz, the card's crystal
inline constexpr double kNativeRate = 14318180.0 / 288.0;   // one output frame per 288 clocks

class Chip {
 public:
  Chip();
  // Back to the power-on state: every register 0, every envelope silent.
  void Reset();
  // An immediate register write: 0x000-0x0FF array 0, 0x100-0x1FF array 1.
  void Write(uint16_t reg, uint8_t value);
  // One native frame, left then right.
  void Generate(int16_t frame[2]);
  // `frames` native frames, interleaved left/right.
  void Render(int16_t* interleavedLR, size_t frames);

 private:
  uint8_t regs_[0x200];
};

}  // namespace vaq::opl3

#include "opl3/chip.h"

#include <cstring>

namespace vaq::opl3 {

Chip::Chip() { Reset(); }
void Chip::Reset() { std::memset(regs_, 0, sizeof regs_); }
void Chip::Write(uint16_t reg, uint8_t value) { regs_[reg & 0x1FF] = value; }
void Chip::Generate(int16_t frame[2]) { frame[0] = frame[1] = 0; }
void Chip::Render(int16_t* out, size_t frames) {
  for (size_t i = 0; i < frames; ++i) Generate(out + 2 * i);
}

}  // namespace vaq::opl3

/*
 * Builds the register writes expected when one operator slot is programmed, in the order they must
 * appear, and reduces a write list to the values left at its end.
 */
#include "fm/fm_test_support.h"

namespace vaq::fm::test {

void RestoreStartValues() { FmRestorePowerOnState(); }

namespace {
// The casts are needed because braces refuse to narrow an int.
ChipWrite At(int array, int reg, uint8_t value) {
  return {static_cast<uint8_t>(array), static_cast<uint8_t>(reg), value};
}
}  // namespace

std::vector<ChipWrite> CarrierWrites(int array, int s, const Operator& op, uint8_t level) {
  return {At(array, 0x20 + s, op.reg20), At(array, 0x40 + s, level), At(array, 0x60 + s, op.reg60),
          At(array, 0x80 + s, op.reg80), At(array, 0xE0 + s, op.regE0)};
}

std::vector<ChipWrite> ModulatorWrites(int array, int s, const Operator& op, uint8_t level,
                                       int c0Reg, uint8_t c0Value) {
  return {At(array, 0x20 + s, op.reg20), At(array, 0x40 + s, level), At(array, 0x60 + s, op.reg60),
          At(array, 0x80 + s, op.reg80), At(array, c0Reg, c0Value),  At(array, 0xE0 + s, op.regE0)};
}

std::map<uint16_t, uint8_t> FinalRegisters(const std::vector<ChipWrite>& writes) {
  std::map<uint16_t, uint8_t> regs;
  // Assignment lets a later write replace an earlier one; insert would keep the first.
  for (const ChipWrite& w : writes) regs[w.Register()] = w.value;
  return regs;
}

}  // namespace vaq::fm::test

// Volume and panning: channel volume as extra attenuation of the output slots, output bits.
#include "fm/fm.h"
#include "fm/fm_internal.h"

namespace vaq::fm {

namespace {

using detail::ArraySelect;
using detail::U8;

constexpr uint8_t kVolumeMask = 0x7F;

uint8_t CarrierReg(uint8_t ch) { return U8(0x40 + fmOpMap[ch]); }
uint8_t ModulatorReg(uint8_t ch) { return U8(0x40 + fmOpMap[ch] - 3); }

// The four slots of a 4-operator voice headed by ch, scaled by `volume`. Slots 3 and 4 are on
// ch + 3; a 4-operator kind found on channels 17..19 has no partner and they are skipped.
void Slot1(uint8_t ch, uint8_t volume) {
  FmWriteScaledLevel(ModulatorReg(ch), fmModulatorLevel[ch], volume);
}
void Slot2(uint8_t ch, uint8_t volume) {
  FmWriteScaledLevel(CarrierReg(ch), fmCarrierLevel[ch], volume);
}
void Slot3(uint8_t ch, uint8_t volume) {
  if (!detail::HasPartner(ch)) return;
  const uint8_t p = U8(ch + 3);
  FmWriteScaledLevel(ModulatorReg(p), fmModulatorLevel[p], volume);
}
void Slot4(uint8_t ch, uint8_t volume) {
  if (!detail::HasPartner(ch)) return;
  const uint8_t p = U8(ch + 3);
  FmWriteScaledLevel(CarrierReg(p), fmCarrierLevel[p], volume);
}

void SetOutputBits(uint8_t ch, uint8_t outputBits) {
  fmRegC0[ch] = U8((fmRegC0[ch] & 0x0F) | outputBits);
  FmWrite(U8(0xC0 + fmChanMapMelodic[ch]), fmRegC0[ch]);
}

}  // namespace

void FmWriteScaledLevel(uint8_t reg, uint8_t level, uint8_t volume) {
  const int t = level & 0x3F;    // total level, 0 loudest
  const int ksl = level & 0xC0;  // key-scale level passes unchanged
  const int a = ((63 - t) * (volume & kVolumeMask) + 64) >> 7;
  FmWrite(reg, U8((63 - a) | ksl));
}

// Kind 0 scales by the partner's volume, which FmSetVolume keeps equal to the head's.
void FmLevel4OpFmFm(uint8_t ch) {
  if (detail::HasPartner(ch)) Slot4(ch, fmVolume[ch + 3]);
}
void FmLevel4OpFmAm(uint8_t ch) {
  Slot2(ch, fmVolume[ch]);
  Slot4(ch, fmVolume[ch]);
}
void FmLevel4OpAmFm(uint8_t ch) {
  Slot1(ch, fmVolume[ch]);
  Slot4(ch, fmVolume[ch]);
}
void FmLevel4OpAmAm(uint8_t ch) {
  Slot1(ch, fmVolume[ch]);
  Slot3(ch, fmVolume[ch]);
  Slot4(ch, fmVolume[ch]);
}
void FmLevel2OpFm(uint8_t ch) { Slot2(ch, fmVolume[ch]); }
void FmLevel2OpAm(uint8_t ch) {
  Slot2(ch, fmVolume[ch]);
  Slot1(ch, fmVolume[ch]);
}

const FmVolumeHandler fmVolumeHandlers[6] = {FmLevel4OpFmFm, FmLevel4OpFmAm, FmLevel4OpAmFm,
                                             FmLevel4OpAmAm, FmLevel2OpFm,   FmLevel2OpAm};

void FmApplyVolume(uint8_t ch) {
  const uint8_t kind = fmVoiceKind[ch];
  if (kind < 6) fmVolumeHandlers[kind](ch);
}

void FmSetVolume(uint8_t ch, uint8_t volume) {
  ArraySelect array(detail::OnArray1(ch));
  volume &= kVolumeMask;
  fmVolume[ch] = volume;
  if (detail::IsFourOpKind(fmVoiceKind[ch]) && detail::HasPartner(ch)) fmVolume[ch + 3] = volume;
  FmApplyVolume(ch);
}

void FmSetPan(uint8_t ch, uint8_t outputBits) {
  ArraySelect array(detail::OnArray1(ch));
  // Percussion voices pan on the register channel they share: top cymbal with the tom-tom
  // (0xC8), hi-hat with the snare drum (0xC7).
  if (detail::IsRhythmSingleSlot(ch)) ch = fmChanMap[ch];
  SetOutputBits(ch, outputBits);
  if (detail::IsFourOpKind(fmVoiceKind[ch]) && detail::HasPartner(ch)) {
    SetOutputBits(U8(ch + 3), outputBits);
  }
}

}  // namespace vaq::fm

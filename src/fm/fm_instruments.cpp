// Instrument programming: an instrument record into the slots of a logical channel.
#include "fm/fm.h"
#include "fm/fm_internal.h"
#include "song/song.h"

namespace vaq::fm {

namespace {

using detail::ArraySelect;
using detail::U8;

enum class Level { AsStored, FollowsVolume };

void WriteModulator(uint8_t ch, const Operator& op, uint8_t feedback, Level level) {
  const uint8_t s = U8(fmOpMap[ch] - 3);
  FmWrite(U8(0x20 + s), op.reg20);
  if (level == Level::FollowsVolume) {
    FmWriteScaledLevel(U8(0x40 + s), op.reg40, fmVolume[ch]);
    fmModulatorLevel[ch] = op.reg40;
  } else {
    FmWrite(U8(0x40 + s), op.reg40);
  }
  FmWrite(U8(0x60 + s), op.reg60);
  FmWrite(U8(0x80 + s), op.reg80);
  // The output bits in the high nibble come from the copy, never from the record.
  fmRegC0[ch] = U8((fmRegC0[ch] & 0xF0) | (feedback & 0x0F));
  FmWrite(U8(0xC0 + fmChanMap[ch]), fmRegC0[ch]);
  FmWrite(U8(0xE0 + s), op.regE0);
}

void WriteCarrier(uint8_t ch, const Operator& op, Level level) {
  const uint8_t s = fmOpMap[ch];
  FmWrite(U8(0x20 + s), op.reg20);
  if (level == Level::FollowsVolume) {
    FmWriteScaledLevel(U8(0x40 + s), op.reg40, fmVolume[ch]);
    fmCarrierLevel[ch] = op.reg40;
  } else {
    FmWrite(U8(0x40 + s), op.reg40);
  }
  FmWrite(U8(0x60 + s), op.reg60);
  FmWrite(U8(0x80 + s), op.reg80);
  FmWrite(U8(0xE0 + s), op.regE0);
}

// Which slots of a 4-operator voice reach the output, by connection.
struct FourOpVoice {
  uint8_t kind;
  Level slot1, slot2, slot3;  // slot 4 always follows the volume
};

void Program4Op(uint8_t ch, const InstrumentRecord& record, const FourOpVoice& voice) {
  if (!detail::HeadsPair(ch)) {
    // No pair on the chip: it plays the first two operators as a 2-operator voice.
    FmSet2Op(ch, record);
    return;
  }
  const uint8_t partner = U8(ch + 3);
  ArraySelect array(detail::OnArray1(ch));
  WriteModulator(ch, record.operator1, record.feedback1, voice.slot1);
  WriteCarrier(ch, record.operator2, voice.slot2);
  fmVoiceKind[ch] = voice.kind;
  WriteModulator(partner, record.operator3, record.feedback2, voice.slot3);
  WriteCarrier(partner, record.operator4, Level::FollowsVolume);
  fmVoiceKind[partner] = voice.kind;
}

constexpr Level kStored = Level::AsStored;
constexpr Level kVol = Level::FollowsVolume;

}  // namespace

void FmWriteModulator(uint8_t ch, const Operator& op, uint8_t feedback) {
  WriteModulator(ch, op, feedback, kStored);
}
void FmWriteModulatorVol(uint8_t ch, const Operator& op, uint8_t feedback) {
  WriteModulator(ch, op, feedback, kVol);
}
void FmWriteCarrier(uint8_t ch, const Operator& op) { WriteCarrier(ch, op, kStored); }
void FmWriteCarrierVol(uint8_t ch, const Operator& op) { WriteCarrier(ch, op, kVol); }

void FmSet2OpFm(uint8_t ch, const InstrumentRecord& record) {
  ArraySelect array(detail::OnArray1(ch));
  FmWriteModulator(ch, record.operator1, record.feedback1);
  FmWriteCarrierVol(ch, record.operator2);
  fmVoiceKind[ch] = kKind2OpFm;
}

void FmSet2OpAm(uint8_t ch, const InstrumentRecord& record) {
  ArraySelect array(detail::OnArray1(ch));
  FmWriteModulatorVol(ch, record.operator1, record.feedback1);
  FmWriteCarrierVol(ch, record.operator2);
  fmVoiceKind[ch] = kKind2OpAm;
}

void FmSet4OpFmFm(uint8_t ch, const InstrumentRecord& record) {
  Program4Op(ch, record, {kKind4OpFmFm, kStored, kStored, kStored});
}
void FmSet4OpFmAm(uint8_t ch, const InstrumentRecord& record) {
  Program4Op(ch, record, {kKind4OpFmAm, kStored, kVol, kStored});
}
void FmSet4OpAmFm(uint8_t ch, const InstrumentRecord& record) {
  Program4Op(ch, record, {kKind4OpAmFm, kVol, kStored, kStored});
}
void FmSet4OpAmAm(uint8_t ch, const InstrumentRecord& record) {
  Program4Op(ch, record, {kKind4OpAmAm, kVol, kStored, kVol});
}

void FmSet2Op(uint8_t ch, const InstrumentRecord& record) {
  if (detail::IsRhythmSingleSlot(ch)) {
    // A single-slot percussion voice, on array 0. The tom-tom and the hi-hat sit in the
    // modulator slots of channels 8 and 7 and take those channels' feedback/connection.
    FmWriteCarrierVol(ch, record.operator1);
    if (ch == 8 || ch == 10) {
      const uint8_t n = fmChanMap[ch];
      fmRegC0[n] = U8((fmRegC0[n] & 0xF0) | (record.feedback1 & 0x0F));
      FmWrite(U8(0xC0 + n), fmRegC0[n]);
    }
    fmVoiceKind[ch] = kKind2OpFm;
    return;
  }
  fmInstrumentHandlers[record.feedback1 & 1](ch, record);
}

void FmSet4Op(uint8_t ch, const InstrumentRecord& record) {
  const int index = (record.feedback1 & 1) * 2 + (record.feedback2 & 1);
  fmInstrumentHandlers[2 + index](ch, record);
}

void FmSetNone(uint8_t, const InstrumentRecord&) {}

const FmInstrumentHandler fmInstrumentHandlers[kFmInstrumentHandlerCount] = {
    FmSet2OpFm, FmSet2OpAm, FmSet4OpFmFm, FmSet4OpFmAm, FmSet4OpAmFm, FmSet4OpAmAm,
    FmSet4Op,   // type 0
    FmSet2Op,   // 1
    FmSet2Op,   // 2
    FmSetNone,  // 3
    FmSetNone,  // 4
    FmSetNone,  // 5
    FmSet2Op,   // 6
    FmSet2Op,   // 7
    FmSet2Op,   // 8
    FmSet2Op,   // 9
    FmSet2Op,   // 10
    FmSetNone,  // 11
    FmSetNone,  // 12
};

void FmSetInstrument(uint8_t ch, const InstrumentRecord& record) {
  constexpr int kFirstType = 6;
  // A type above 12 has no entry: it programs nothing, like the FmSetNone types.
  if (record.type > kFmInstrumentHandlerCount - 1 - kFirstType) return;
  fmInstrumentHandlers[kFirstType + record.type](ch, record);
}

}  // namespace vaq::fm

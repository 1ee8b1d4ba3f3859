// The logical channels: register maps, channel state and the 4-operator pairs.
#include "fm/fm.h"
#include "fm/fm_internal.h"

#include <algorithm>

namespace vaq::fm {

// Channels 9 and 10 in melodic mode point at channel 0x0F and operator 0x1A, where the chip
// has no registers: their writes are lost.
const uint8_t fmOpMapMelodic[kFmChannels] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13,
                                             0x14, 0x15, 0x1A, 0x1A, 0x03, 0x04, 0x05,
                                             0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};
// Rhythm mode: 8 tom-tom (slot 0x12), 9 top cymbal (0x15), 10 hi-hat (0x11).
const uint8_t fmOpMapRhythm[kFmChannels] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13,
                                            0x14, 0x12, 0x15, 0x11, 0x03, 0x04, 0x05,
                                            0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};
const uint8_t fmChanMapMelodic[kFmChannels] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                               0x07, 0x08, 0x0F, 0x0F, 0x00, 0x01, 0x02,
                                               0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const uint8_t fmChanMapRhythm[kFmChannels] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                              0x07, 0x08, 0x08, 0x07, 0x00, 0x01, 0x02,
                                              0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const uint8_t fmRhythmBit[5] = {0x10, 0x08, 0x04, 0x02, 0x01};

uint8_t fmVoiceKind[kFmChannels] = {};
uint8_t fmVolume[kFmChannels] = {};
uint8_t fmRegC0[kFmChannels] = {};
uint8_t fmModulatorLevel[kFmChannels] = {};
uint8_t fmCarrierLevel[kFmChannels] = {};
uint8_t fmKeyOn[kFmChannels] = {};
uint8_t fmNote[kFmChannels] = {};
int8_t fmNoteShift[kFmChannels] = {};
uint8_t fmPitchRow[kFmChannels] = {};

int fmRhythmMode = 0;
uint8_t fmRegBD = 0;
uint8_t fmReg104 = 0;
const uint8_t* fmOpMap = fmOpMapMelodic;
const uint8_t* fmChanMap = fmChanMapMelodic;
uint16_t fmLastBend = 0xFFFF;
int8_t fmLastShift = 0;
uint8_t fmLastPitchRow = 0;

void FmRestorePowerOnState() {
  for (uint8_t* a : {fmVoiceKind, fmVolume, fmRegC0, fmModulatorLevel, fmCarrierLevel, fmKeyOn,
                     fmNote, fmPitchRow}) {
    std::fill(a, a + kFmChannels, uint8_t{0});
  }
  std::fill(fmNoteShift, fmNoteShift + kFmChannels, int8_t{0});
  fmPort = kFmBasePort;
  fmRhythmMode = 0;
  fmRegBD = 0;
  fmReg104 = 0;
  fmOpMap = fmOpMapMelodic;
  fmChanMap = fmChanMapMelodic;
  fmLastBend = 0xFFFF;
  fmLastShift = 0;
  fmLastPitchRow = 0;
}

namespace {

// The per-channel arrays and their places in FmState, in one list for both directions.
template <typename State, typename Visit>
void ForEachChannelArray(State& s, Visit visit) {
  visit(fmVoiceKind, s.voiceKind);
  visit(fmVolume, s.volume);
  visit(fmRegC0, s.regC0);
  visit(fmModulatorLevel, s.modulatorLevel);
  visit(fmCarrierLevel, s.carrierLevel);
  visit(fmKeyOn, s.keyOn);
  visit(fmNote, s.note);
  visit(fmPitchRow, s.pitchRow);
  visit(fmNoteShift, s.noteShift);
}

}  // namespace

FmState FmSaveState() {
  FmState s{};
  ForEachChannelArray(s,
                      [](const auto* from, auto* to) { std::copy(from, from + kFmChannels, to); });
  s.port = fmPort;
  s.rhythmMode = fmRhythmMode;
  s.regBD = fmRegBD;
  s.reg104 = fmReg104;
  s.opMap = fmOpMap;
  s.chanMap = fmChanMap;
  s.lastBend = fmLastBend;
  s.lastShift = fmLastShift;
  s.lastPitchRow = fmLastPitchRow;
  return s;
}

void FmLoadState(const FmState& s) {
  ForEachChannelArray(s,
                      [](auto* to, const auto* from) { std::copy(from, from + kFmChannels, to); });
  fmPort = s.port;
  fmRhythmMode = s.rhythmMode;
  fmRegBD = s.regBD;
  fmReg104 = s.reg104;
  fmOpMap = s.opMap;
  fmChanMap = s.chanMap;
  fmLastBend = s.lastBend;
  fmLastShift = s.lastShift;
  fmLastPitchRow = s.lastPitchRow;
}

void FmEnable4Op(uint8_t ch) {
  // Only 0, 1, 2, 11, 12 and 13 have a pair; for any other channel the bit number would
  // name another pair (or none), so nothing is changed.
  if (!detail::HeadsPair(ch)) return;
  fmVoiceKind[ch] = kKind4OpFmAm;
  fmVoiceKind[ch + 3] = kKind4OpFmAm;
  const int bit = ch < 11 ? ch : ch - 8;
  fmReg104 = detail::U8(fmReg104 | (1 << bit));
  detail::ArraySelect array1(true);
  FmWrite(0x04, fmReg104);
}

}  // namespace vaq::fm

// Driver start-up, the per-song reset, rhythm mode with its two built-in instruments, shutdown.
#include "fm/fm.h"
#include "fm/fm_internal.h"
#include "song/song.h"

namespace vaq::fm {

namespace {

constexpr InstrumentRecord MakePercussion(uint8_t type, const char* name, uint8_t reg20) {
  InstrumentRecord r{};
  r.type = type;
  for (int i = 0; name[i] != '\0'; ++i) {
    r.shortName[i] = name[i];
    r.longName[i] = name[i];
  }
  r.operator1 = {reg20, 0x00, 0xF7, 0xB5, 0x00};
  r.feedback1 = 0x01;
  return r;
}

constexpr uint8_t kRhythmEnable = 0x20;
constexpr uint8_t kTomNoteIndex = 24;    // register channel 8: tom-tom and top cymbal
constexpr uint8_t kHihatNoteIndex = 31;  // register channel 7: hi-hat and snare drum

}  // namespace

constinit const InstrumentRecord fmDefaultHihat = MakePercussion(10, "HIHAT1", 0x01);
constinit const InstrumentRecord fmDefaultTom = MakePercussion(9, "TOM1", 0x04);

int FmInit(uint16_t port, int rhythm) {
  fmPort = port;
  if (FmDetect() == 0) return 0;
  FmResetState(rhythm);
  return 1;
}

void FmResetState(int rhythm) {
  FmResetChip();
  FmResetPitch();
  FmSetRhythmMode(rhythm);
  // After the rhythm set-up: the state it left for channels 7, 8 and 10 is replaced, while
  // the registers it wrote stay in the chip.
  for (int ch = 0; ch < kFmChannels; ++ch) {
    fmVoiceKind[ch] = kKind2OpFm;
    fmKeyOn[ch] = 0;
    fmVolume[ch] = 0;
    fmNote[ch] = 0;
    fmRegC0[ch] = 0x30;
    fmModulatorLevel[ch] = 63;
    fmCarrierLevel[ch] = 63;
  }
  fmReg104 = 0;
}

void FmSetRhythmMode(int mode) {
  if (mode == 1) {
    fmRhythmMode = 1;
    fmRegBD = kRhythmEnable;
    FmWrite(0xBD, kRhythmEnable);
    fmOpMap = fmOpMapRhythm;
    fmChanMap = fmChanMapRhythm;
    FmLoadRhythmDefaults();
  } else {
    fmRhythmMode = 0;
    fmRegBD = 0;
    FmWrite(0xBD, 0x00);
    fmOpMap = fmOpMapMelodic;
    fmChanMap = fmChanMapMelodic;
  }
}

void FmLoadRhythmDefaults() {
  if (fmRhythmMode != 1) return;
  FmSetInstrument(10, fmDefaultHihat);
  FmSetInstrument(8, fmDefaultTom);
  FmWriteFrequency(8, kTomNoteIndex, 0);
  FmWriteFrequency(7, kHihatNoteIndex, 0);
}

void FmShutdown() {
  FmResetChip();
  FmDisableOpl3();
}

}  // namespace vaq::fm

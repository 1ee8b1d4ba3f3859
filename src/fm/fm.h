// The FM driver: the YMF262 (OPL3) presented as 20 logical channels, driven through the two
// port primitives. Free functions over process-wide state; no lock, no allocation. Callers
// must never enter the driver from two threads at once (the player serializes its calls).
#pragma once

#include <array>
#include <cstdint>

#include "platform/ports.h"

namespace vaq::song {
struct InstrumentRecord;  // song/song.h: the 50-byte instrument record
struct Operator;          // its five operator register values
}  // namespace vaq::song

namespace vaq::fm {

using song::InstrumentRecord;
using song::Operator;

inline constexpr int kFmChannels = 20;  // logical channels 0..19
inline constexpr uint16_t kFmBasePort = platform::kOplBasePort;

// ---------------------------------------------------------------------------------------------
// Register access, detection and reset. The only code that touches the ports.
//
// fmPort is the address/status port of the selected register array (data port: fmPort + 1).
// Array 0 lies at the base, array 1 at base + 2. Every operation is entered and left with
// fmPort at the base; operations that write array 1 raise it by 2 around those writes.
// ---------------------------------------------------------------------------------------------
extern uint16_t fmPort;

// Writes `value` into register `reg` of the selected array: address, 6 status reads, data,
// 35 status reads. The status reads are the chip's write timing.
void FmWrite(uint8_t reg, uint8_t value);
// Clears every register of both arrays (operator levels fully attenuated) and turns OPL3 mode on.
void FmResetChip();
// Register 0x105 := 0: OPL3 mode off.
void FmDisableOpl3();
// Timer-1 test on the status port: 1 when a chip answered, 0 when not.
int FmDetect();

// ---------------------------------------------------------------------------------------------
// Logical channels, register maps and channel state.
//
//  logical  array  melodic chan/op   rhythm voice     rhythm chan/op
//  0..5     0      0..5  / 03..0D    as melodic       as melodic
//  6        0      6     / 13        bass drum        6 / 13 (mod 10)
//  7        0      7     / 14        snare drum       7 / 14
//  8        0      8     / 15        tom-tom          8 / 12
//  9        0      0F    / 1A (none) top cymbal       8 / 15
//  10       0      0F    / 1A (none) hi-hat           7 / 11
//  11..19   1      0..8  / as 0..8   as melodic       as melodic
//
// The op column is the carrier's operator offset; the modulator is 3 below it.
// ---------------------------------------------------------------------------------------------
extern const uint8_t fmOpMapMelodic[kFmChannels];
extern const uint8_t fmOpMapRhythm[kFmChannels];
extern const uint8_t fmChanMapMelodic[kFmChannels];
extern const uint8_t fmChanMapRhythm[kFmChannels];
// Key bits of register 0xBD for the percussion voices on logical channels 6..10, indexed by
// channel - 6: bass drum 0x10, snare 0x08, tom-tom 0x04, top cymbal 0x02, hi-hat 0x01.
extern const uint8_t fmRhythmBit[5];

// Voice kinds: how a channel's slots are connected, and so which follow the volume. The
// driver's own numbering, 0..5, as fmVoiceKind holds it and fmVolumeHandlers is indexed by it;
// the emulated chip's opl3::VoiceKind (its routing, percussion included) lies behind the
// ports, out of the driver's sight, and is not this.
enum FmVoiceKindValue : uint8_t {
  kKind4OpFmFm = 0,  // slot 4
  kKind4OpFmAm = 1,  // slots 2 and 4
  kKind4OpAmFm = 2,  // slots 1 and 4
  kKind4OpAmAm = 3,  // slots 1, 3 and 4
  kKind2OpFm = 4,    // carrier (also every single-slot percussion voice)
  kKind2OpAm = 5,    // carrier and modulator
};

// Per-channel state, indexed by logical channel.
extern uint8_t fmVoiceKind[kFmChannels];
extern uint8_t fmVolume[kFmChannels];          // 0..127
extern uint8_t fmRegC0[kFmChannels];           // copy of 0xC0+n: outputs (high), fb/conn (low)
extern uint8_t fmModulatorLevel[kFmChannels];  // level byte as the instrument gives it
extern uint8_t fmCarrierLevel[kFmChannels];
extern uint8_t fmKeyOn[kFmChannels];     // 0x20 while a note sounds
extern uint8_t fmNote[kFmChannels];      // note index last written, before the bend shift
extern int8_t fmNoteShift[kFmChannels];  // -1, 0 or +1 semitone from pitch bend
extern uint8_t fmPitchRow[kFmChannels];  // row of fmFreqTable, 0..24

// Process-wide state.
extern int fmRhythmMode;          // 1 while rhythm mode is on
extern uint8_t fmRegBD;           // copy of 0xBD
extern uint8_t fmReg104;          // copy of 0x104: the 4-operator pair bits
extern const uint8_t* fmOpMap;    // the operator map in force
extern const uint8_t* fmChanMap;  // the channel map in force
// The bend cache, one entry for all channels; nothing resets it.
extern uint16_t fmLastBend;  // quarter bend of the last mapping; 0xFFFF at start
extern int8_t fmLastShift;
extern uint8_t fmLastPitchRow;

// Pairs channel ch (0, 1, 2, 11, 12 or 13) with ch + 3 into a 4-operator voice (0x104).
// Any other channel has no pair on the chip: the call does nothing.
void FmEnable4Op(uint8_t ch);

// ---------------------------------------------------------------------------------------------
// Instrument programming.
// ---------------------------------------------------------------------------------------------
using FmInstrumentHandler = void (*)(uint8_t ch, const InstrumentRecord& record);
// Entries 0..5: the voice programmers by connection; entries 6..18: the handlers of types 0..12.
inline constexpr int kFmInstrumentHandlerCount = 19;
extern const FmInstrumentHandler fmInstrumentHandlers[kFmInstrumentHandlerCount];

// Programs `record` into logical channel ch through entry 6 + type; a type above 12 does nothing.
void FmSetInstrument(uint8_t ch, const InstrumentRecord& record);

// The handlers. Each is entered and left with fmPort at the base.
void FmSet2OpFm(uint8_t ch, const InstrumentRecord& record);
void FmSet2OpAm(uint8_t ch, const InstrumentRecord& record);
void FmSet4OpFmFm(uint8_t ch, const InstrumentRecord& record);
void FmSet4OpFmAm(uint8_t ch, const InstrumentRecord& record);
void FmSet4OpAmFm(uint8_t ch, const InstrumentRecord& record);
void FmSet4OpAmAm(uint8_t ch, const InstrumentRecord& record);
void FmSet2Op(uint8_t ch, const InstrumentRecord& record);
// On a channel that cannot head a pair, the chip plays the first two operators as a 2-operator
// voice; they are programmed as one (by bit 0 of feedback1) and the partner is left alone.
void FmSet4Op(uint8_t ch, const InstrumentRecord& record);
void FmSetNone(uint8_t ch, const InstrumentRecord& record);

// The operator writers, on the selected array: one slot of channel ch from five operator bytes
// (registers 0x20, 0x40, 0x60, 0x80, 0xE0). The modulator writers also merge the low nibble of
// `feedback` into the channel's 0xC0 register. The Vol writers scale the level by the channel
// volume and keep the level byte for later volume changes.
void FmWriteModulator(uint8_t ch, const Operator& op, uint8_t feedback);
void FmWriteModulatorVol(uint8_t ch, const Operator& op, uint8_t feedback);
void FmWriteCarrier(uint8_t ch, const Operator& op);
void FmWriteCarrierVol(uint8_t ch, const Operator& op);

// ---------------------------------------------------------------------------------------------
// Notes and pitch.
// ---------------------------------------------------------------------------------------------
inline constexpr int kFmPitchRows = 25;
inline constexpr int kFmNoteIndices = 96;
extern const uint16_t fmFreqTable[kFmPitchRows][12];           // F-numbers by bend row and semitone
extern const std::array<uint8_t, kFmNoteIndices> fmNoteBlock;  // index / 12
extern const std::array<uint8_t, kFmNoteIndices> fmNoteSemitone;  // index % 12

void FmNoteOn(uint8_t ch, uint8_t note);  // note: the song's note byte (12 = index 0)
void FmNoteOff(uint8_t ch);
void FmSetPitch(uint8_t ch, uint16_t bend);  // 0..200, 100 = no bend; above 200 acts as 200
// Writes 0xA0+n then 0xB0+n for note index `index` with the channel's bend; keyBit 0x20 or 0.
void FmWriteFrequency(uint8_t ch, uint8_t index, uint8_t keyBit);
void FmSelectPitchRow(uint8_t ch, uint16_t bend);  // bend 0..200
void FmResetPitch();

// ---------------------------------------------------------------------------------------------
// Volume and panning.
// ---------------------------------------------------------------------------------------------
// Writes `reg` with `level`'s total level attenuated by volume 0..127; key-scale bits pass.
void FmWriteScaledLevel(uint8_t reg, uint8_t level, uint8_t volume);

using FmVolumeHandler = void (*)(uint8_t ch);
extern const FmVolumeHandler fmVolumeHandlers[6];  // indexed by voice kind
void FmLevel4OpFmFm(uint8_t ch);
void FmLevel4OpFmAm(uint8_t ch);
void FmLevel4OpAmFm(uint8_t ch);
void FmLevel4OpAmAm(uint8_t ch);
void FmLevel2OpFm(uint8_t ch);
void FmLevel2OpAm(uint8_t ch);

void FmApplyVolume(uint8_t ch);  // on the selected array
void FmSetVolume(uint8_t ch, uint8_t volume);
void FmSetPan(uint8_t ch, uint8_t outputBits);  // 0x10, 0x20 or 0x30

// ---------------------------------------------------------------------------------------------
// Start-up, rhythm mode and shutdown.
// ---------------------------------------------------------------------------------------------
extern const InstrumentRecord fmDefaultHihat;  // "HIHAT1", type 10
extern const InstrumentRecord fmDefaultTom;    // "TOM1", type 9

int FmInit(uint16_t port, int rhythm);  // 1 on success, 0 when no chip answered
void FmResetState(int rhythm);          // exactly 1 turns rhythm mode on
void FmSetRhythmMode(int mode);         // exactly 1 turns rhythm mode on
void FmLoadRhythmDefaults();
void FmShutdown();

// Puts every driver variable back to its value at program start, without touching the chip.
// A program that runs the driver several times in one process (offline renders, tests) calls it
// first, so that FmInit's percussion set-up does not see the volumes a previous run left.
void FmRestorePowerOnState();

// Every driver variable as it stands, as one value: a player that sets a playback back to
// an earlier point copies them out and later back in (the chip's own state is the card's
// business). The variables stay process-wide; this is only their copy.
struct FmState {
  uint16_t port;
  uint8_t voiceKind[kFmChannels], volume[kFmChannels], regC0[kFmChannels];
  uint8_t modulatorLevel[kFmChannels], carrierLevel[kFmChannels], keyOn[kFmChannels];
  uint8_t note[kFmChannels], pitchRow[kFmChannels];
  int8_t noteShift[kFmChannels];
  int rhythmMode;
  uint8_t regBD, reg104;
  const uint8_t* opMap;
  const uint8_t* chanMap;
  uint16_t lastBend;
  int8_t lastShift;
  uint8_t lastPitchRow;
};
FmState FmSaveState();
void FmLoadState(const FmState& state);

}  // namespace vaq::fm

// The YMF262 (OPL3) FM synthesizer: pure synthesis at the chip's native rate.
// No ports, no timers (the card has those), no allocation or locks while rendering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opl3/connections.h"

namespace vaq::opl3 {

// Register map (both arrays unless noted; "slot" registers address 18 operators per array
// through offsets 00-05, 08-0D, 10-15; "channel" registers 9 channels through 0-8):
//
//   01        array 0: test; bit 5 waveform select enable (OPL2)
//   02 03 04  array 0: timers (handled by the card)
//   104       bits 5..0: 4-op pairs (0,3) (1,4) (2,5) of array 0, then of array 1
//   105       bit 0: NEW, OPL3 mode
//   08        array 0: bit 7 CSM, bit 6 NTS (note select: key scaling from fnum bit 8 or 9)
//   20-35     slot: bit 7 AM | 6 VIB | 5 EGT (sustain) | 4 KSR | 3..0 MULT
//   40-55     slot: bits 7..6 KSL | 5..0 TL
//   60-75     slot: bits 7..4 AR | 3..0 DR
//   80-95     slot: bits 7..4 SL | 3..0 RR
//   A0-A8     channel: fnum bits 7..0
//   B0-B8     channel: bit 5 KON | 4..2 BLOCK | 1..0 fnum bits 9..8
//   BD        array 0: bit 7 DAM | 6 DVB | 5 RHY | 4 BD | 3 SD | 2 TOM | 1 TC | 0 HH
//   C0-C8     channel: bit 7 D | 6 C | 5 B | 4 A (outputs) | 3..1 FB | 0 CNT
//   E0-F5     slot: bits 2..0 waveform (OPL2 mode: bits 1..0)
namespace reg {
constexpr bool NoteSelect(uint8_t r08) { return r08 & 0x40; }
constexpr uint8_t FourOpPairs(uint8_t r104) { return r104 & 0x3F; }
constexpr bool Opl3Mode(uint8_t r105) { return r105 & 0x01; }
constexpr bool Tremolo(uint8_t r20) { return r20 & 0x80; }
constexpr bool Vibrato(uint8_t r20) { return r20 & 0x40; }
constexpr bool Sustained(uint8_t r20) { return r20 & 0x20; }
constexpr bool KeyScaleRate(uint8_t r20) { return r20 & 0x10; }
constexpr uint8_t Multiple(uint8_t r20) { return r20 & 0x0F; }
constexpr uint8_t KeyScaleLevel(uint8_t r40) { return r40 >> 6; }
constexpr uint8_t TotalLevel(uint8_t r40) { return r40 & 0x3F; }
constexpr uint8_t AttackRate(uint8_t r60) { return r60 >> 4; }
constexpr uint8_t DecayRate(uint8_t r60) { return r60 & 0x0F; }
constexpr uint8_t SustainLevel(uint8_t r80) { return r80 >> 4; }
constexpr uint8_t ReleaseRate(uint8_t r80) { return r80 & 0x0F; }
constexpr bool KeyOn(uint8_t rB0) { return rB0 & 0x20; }
constexpr uint8_t Block(uint8_t rB0) { return (rB0 >> 2) & 7; }
constexpr uint16_t FnumHigh(uint8_t rB0) { return static_cast<uint16_t>((rB0 & 3) << 8); }
constexpr bool TremoloDepth(uint8_t rBD) { return rBD & 0x80; }
constexpr bool VibratoDepth(uint8_t rBD) { return rBD & 0x40; }
constexpr bool RhythmMode(uint8_t rBD) { return rBD & 0x20; }
// Drum keys: bit 4 bass drum, 3 snare, 2 tom, 1 cymbal, 0 hi-hat.
constexpr bool DrumKey(uint8_t rBD, int bit) { return rBD >> bit & 1; }
constexpr uint8_t Outputs(uint8_t rC0) { return rC0 >> 4; }  // D C B A as bits 3..0
constexpr uint8_t Feedback(uint8_t rC0) { return (rC0 >> 1) & 7; }
constexpr uint8_t Connection(uint8_t rC0) { return rC0 & 1; }
constexpr uint8_t Waveform(uint8_t rE0) { return rE0 & 7; }
}  // namespace reg

inline constexpr uint32_t kChipClock = 14318180;  // Hz, the card's crystal
inline constexpr int kClocksPerFrame = 288;       // one output frame per 288 clocks
inline constexpr double kNativeRate = static_cast<double>(kChipClock) / kClocksPerFrame;

namespace detail {
// The slots' sample-loop fields, one array each, in the lane order of chip_internal.h (48
// lanes: 36 slots and silent padding), so that the loop can run eight slots at a time.
inline constexpr int kLanes = 48;
// The lane order: first the first slots of the channels that never end a 4-op pair (0-2 and
// 6-8 of each array), then their second slots, then the first and the second slots of
// channels 3-5 of each array; each row padded to a whole number of eight lanes, the padding
// lanes silent. The channels' own lanes (their pending sums) follow the first slots': the
// first twelve channels in 0-15, channels 3-5 of each array in 16-23.
inline constexpr int kPairFreeChannels[12] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 15, 16, 17};
inline constexpr int kPairEndChannels[6] = {3, 4, 5, 12, 13, 14};
constexpr int kRowFirstA = 0, kRowSecondA = 16, kRowFirstB = 32, kRowSecondB = 40;
inline constexpr int kChannelLanes = 24;
// The lane of operator `op` (0 first, 1 second slot) of channel `ch`.
constexpr int LaneOf(int ch, int op) {
  for (int i = 0; i < 12; ++i) {
    if (kPairFreeChannels[i] == ch) return (op ? kRowSecondA : kRowFirstA) + i;
  }
  for (int i = 0; i < 6; ++i) {
    if (kPairEndChannels[i] == ch) return (op ? kRowSecondB : kRowFirstB) + i;
  }
  return -1;
}
constexpr int ChannelLaneOf(int ch) {
  return LaneOf(ch, 0) < kRowSecondA ? LaneOf(ch, 0) : LaneOf(ch, 0) - kRowSecondA;
}
inline constexpr uint8_t kChannelLane[18] = {
    ChannelLaneOf(0),  ChannelLaneOf(1),  ChannelLaneOf(2),  ChannelLaneOf(3),  ChannelLaneOf(4),
    ChannelLaneOf(5),  ChannelLaneOf(6),  ChannelLaneOf(7),  ChannelLaneOf(8),  ChannelLaneOf(9),
    ChannelLaneOf(10), ChannelLaneOf(11), ChannelLaneOf(12), ChannelLaneOf(13), ChannelLaneOf(14),
    ChannelLaneOf(15), ChannelLaneOf(16), ChannelLaneOf(17)};
constexpr int ChannelLane(int ch) { return kChannelLane[ch]; }
struct SlotLanes {
  alignas(32) uint32_t phase[kLanes] = {};   // 19-bit accumulator, in bits 31..13
  alignas(32) uint32_t inc[kLanes] = {};     // increment with vibrato as it stands, in bits 31..13
  alignas(32) int32_t wave[kLanes] = {};     // the waveform in use: its table's start in kWaves
  alignas(32) int32_t att8[kLanes] = {};     // envelope + level + tremolo (at most 0x1FF), x 8
  alignas(32) int32_t out[kLanes] = {};      // output
  alignas(32) int32_t prevOut[kLanes] = {};  // the one before (first slots: feedback)
};
}  // namespace detail

class Chip {
 public:
  Chip();
  // Back to the power-on state: every register 0, every envelope silent.
  void Reset();
  // An immediate register write: 0x000-0x0FF array 0, 0x100-0x1FF array 1.
  void Write(uint16_t reg, uint8_t value);
  // One native frame, left then right, by the definition: every voice in full, slot by slot.
  void Generate(int16_t frame[2]);
  // `frames` native frames, interleaved left/right: the frames Generate would give, with the
  // silent voices (every slot at the bottom of its envelope) worked out a block at a time and
  // the others slot by slot, or, where the processor has AVX2 and nearly every slot of 2-op
  // voices sounds, every slot eight at a time.
  void Render(int16_t* interleavedLR, size_t frames);
  // Whether Render may run blocks lane-wise (by default where the processor can); tests turn
  // it off to hold the lane-wise loop to the slot-by-slot one. Reset keeps it.
  static bool LaneWiseAvailable();
  void SetLaneWise(bool on) { lane_wise_ = on && LaneWiseAvailable(); }
  bool LaneWise() const { return lane_wise_; }
  static constexpr int kBlockFrames = 64;

  // The state of one slot (0-35: array * 18 + operator), for tests and diagnostics.
  struct SlotProbe {
    uint32_t phase;   // 19-bit accumulator
    uint16_t env;     // 9-bit attenuation
    uint8_t state;    // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t out;      // last output
    uint16_t level;   // total level + key-scale level, as an attenuation
    int16_t prevOut;  // the output before the last (a channel's first slot: its feedback)
  };
  SlotProbe Probe(int slot) const;
  // One slot's output for a 10-bit phase and a 9-bit attenuation (the waveform and exponent
  // stages of the chip).
  static int16_t WaveOutput(int wave, uint32_t phase, uint32_t attenuation);

  // Muting, for players: the voices given here are left out of the output sums, and nothing
  // else (slots, timing, registers) changes. `channels` holds chip channels 0-17 as bits;
  // in rhythm mode channels 6-8 are the drum voices instead, `drums` in the bits of register
  // BD (4 bass drum, 3 snare, 2 tom, 1 cymbal, 0 hi-hat). Reset unmutes.
  void SetMuted(uint32_t channels, uint8_t drums);
  // While set, each frame also puts its left and right sums before the output clamp at `out`,
  // which moves on by a frame: for tests and tools that add voices up exactly.
  void SetWideOutput(int32_t* out) { wide_ = out; }

  // Groups of voices, each heard on its own beside the mix: what the chip gives for a group is
  // what it gives with every voice outside the group muted (slots, timing and registers do not
  // change with muting). `channelGroup` holds a group (0..kMaxGroups - 1, or kNoGroup) per
  // chip channel 0-17, `drumGroup` one per drum voice by its bit of register BD (0 hi-hat ..
  // 4 bass drum), taking the place of channels 6-8 in rhythm mode. `groups` 0 ends them.
  static constexpr int kMaxGroups = 20;
  static constexpr uint8_t kNoGroup = 0xFF;
  void SetGroups(const uint8_t channelGroup[18], const uint8_t drumGroup[5], int groups);
  // As Render, and each group's frames at out[g] (interleaved, `frames` each), frame by frame.
  // It runs the slots one by one whatever LaneWise says (the same frames for the mix).
  void RenderGroups(int16_t* mix, int16_t* const* out, size_t frames);

  // Takes over another chip's state (every register written and every slot, envelope and
  // timer as rendered so far), keeping this chip's muting and wide output: what it renders
  // from here on is what `other` would have.
  void Restore(const Chip& other);

  // Register contents as last written (for tests and tools; the chip's registers are write-only).
  uint8_t Register(uint16_t reg) const { return regs_[reg & 0x1FF]; }

 private:
  enum class EgState : uint8_t { Attack, Decay, Sustain, Release };

  // One operator (the data sheet's "slot"): phase generator, envelope generator, waveform.
  // The fields the sample loop reads come first.
  // Its fields that the sample loop reads and writes are kept in lanes_, at lane.
  struct Slot {
    uint8_t lane = 0;
    // Envelope generator.
    uint16_t env = 0x1FF;  // attenuation, 9 bits, 0.1875 dB steps
    EgState state = EgState::Release;
    uint8_t key = 0;        // key-on sources: bit 0 channel, bit 1 rhythm
    uint8_t egGroup = 0;    // rate >> 2 while the envelope can move on a step, else 0
    uint8_t rate[4] = {};   // effective rates per state (0..63), key scaling applied
    uint16_t sustain = 0;   // sustain level as an attenuation
    uint16_t level = 0;     // total level + key-scale level, as an attenuation
    uint32_t phaseInc = 0;  // increment without vibrato
    // Decoded register fields.
    uint8_t amMask = 0;  // 0xFF with tremolo
    bool vib = false, egt = false, ksr = false;
    uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0;
    uint8_t waveReg = 0;  // the waveform it plays (written in OPL2 mode: one of the first four)
  };

  static constexpr int kLanes = detail::kLanes;
  using SlotLanes = detail::SlotLanes;

  uint32_t& Phase(const Slot& s) { return lanes_.phase[s.lane]; }
  uint32_t& Inc(const Slot& s) { return lanes_.inc[s.lane]; }
  int32_t& Att8(const Slot& s) { return lanes_.att8[s.lane]; }
  int32_t& Out(const Slot& s) { return lanes_.out[s.lane]; }
  int32_t& PrevOut(const Slot& s) { return lanes_.prevOut[s.lane]; }
  uint32_t Phase(const Slot& s) const { return lanes_.phase[s.lane]; }
  uint32_t Inc(const Slot& s) const { return lanes_.inc[s.lane]; }
  int32_t Out(const Slot& s) const { return lanes_.out[s.lane]; }
  int32_t PrevOut(const Slot& s) const { return lanes_.prevOut[s.lane]; }

  // Channel: frequency, connection, feedback, output enables. The frequency, its key-scale
  // number and the output enables are the chip's latches, set when A0/B0 or C0 is written.
  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t ksv = 0;  // key-scale number: block and fnum bit 9 (bit 8 with note select)
    uint8_t fb = 0;
    uint8_t cnt = 0;
    uint8_t enables = 0x3;                      // outputs D C B A as bits 3..0
    VoiceKind connection = VoiceKind::TwoOpFm;  // as latched: see UpdateConnection
    uint8_t slots[2] = {};  // slot indices (0..35): first (modulator), second (carrier)
  };

  // How the sample loop runs a channel (its row of the connection table), decoded whenever
  // the connections, the 4-op pairs, rhythm mode or the output enables change. A partner's
  // slots are run and mixed by the channel that heads it (the first of a 4-op pair); channel
  // 6 runs the whole rhythm section.
  using Kind = VoiceKind;
  struct Voice {
    Kind kind = Kind::TwoOpFm;
    uint8_t fbShift = 0;   // first slot's feedback: (out + previous) >> fbShift, masked
    int32_t fbMask = 0;    // -1 with feedback
    int32_t pairSums = 0;  // -1 on the first channel of a 4-op voice, which mixes the pair's slots
    uint64_t silentSlots = 0;  // the slots that make it a silent voice (0: never one)
    // Mixing: accumulator indices for this frame's left and right (see Mix).
    uint8_t accLeft = 0, accRight = 4;
    uint8_t accRightNext = 4;  // by the output bits as they stand
  };
  // The sums on their way to the coming frames, per channel, in the channel lanes of
  // chip_internal.h (ChannelLane).
  struct PendingSums {
    alignas(32) int32_t left[detail::kChannelLanes] =
        {};  // left sum due at the next frame (its late slots)
    alignas(32) int32_t right[detail::kChannelLanes] = {};  // right sum due at the next frame
    alignas(32) int32_t carry[detail::kChannelLanes] =
        {};  // array 1: late right slots, due at the frame after
  };
  PendingSums pending_;
  int32_t& LeftPending(int ch) { return pending_.left[detail::ChannelLane(ch)]; }
  int32_t& RightPending(int ch) { return pending_.right[detail::ChannelLane(ch)]; }
  int32_t& RightCarry(int ch) { return pending_.carry[detail::ChannelLane(ch)]; }

  explicit Chip(int);  // fresh state with the slot map filled in
  void WriteSlotRegister(int slot, uint8_t group, uint8_t value);
  void WriteChannelRegister(int array, int local, uint8_t group, uint8_t value);
  void WriteFourOp(uint8_t value);
  void WriteRhythm(uint8_t value);
  void WriteFrequency(int ch, uint8_t group, uint8_t value);
  void UpdateChannelSlots(int ch);
  void UpdateSlotFrequency(Slot& s, const Channel& c);
  void UpdateSlotRates(Slot& s, const Channel& c);
  void UpdateSlotLevel(Slot& s, const Channel& c);
  void SetKey(int slot, uint8_t source, bool on);
  void SetChannelKey(int ch, bool on);
  // The 4-op pairs of 0x104: the first channel of a pair (0-2 of an array) and its second
  // (3-5), whatever the mode.
  bool IsPairHead(int ch) const { return ch % 9 < 3 && (fourop_ >> (ch / 9 * 3 + ch % 9) & 1); }
  bool IsPairPartner(int ch) const { return ch % 9 >= 3 && ch % 9 < 6 && IsPairHead(ch - 3); }
  void UpdateConnection(int ch);
  uint32_t VibratoIncrement(const Slot& s, const Channel& c) const;
  void UpdateVibrato();

  // Envelope scheduling: a slot is visited on a sample only where its rate can step, or where
  // its state may change (after a step, a key edge or a register write).
  void Touch(int slot);
  void Reschedule(int slot);
  void RefreshAttenuation(Slot& s);
  struct Timers;
  static int EgShift(int rate, const Timers& tm);
  bool ClockEnvelope(Slot& s, const Timers& tm);
  bool ClockEnvelopes(const Timers& tm);
  bool ClockSample(Timers& tm);
  static void AdvanceEnvelopeTimer(Timers& tm);

  // A slot's sample-loop fields while the loop runs it (Take, Put: out of its lanes and back).
  struct SlotRun {
    uint32_t phase, inc;
    const int16_t* wave;  // the waveform's table
    int32_t out, prevOut;
  };
  // The same in a block of voices (VoicesBlock): the slot's wave indices and attenuations for
  // the block's frames are worked out before its chain runs (SlotInputs), this frame's index
  // in `index` (`att` of TakeBlockLane has room for kBlockFrames + 3).
  struct BlockRun {
    uint32_t index;
    const int16_t* wave;
    int32_t out, prevOut;
  };
  static uint32_t WaveIndex(SlotRun& s);
  static uint32_t WaveIndex(const BlockRun& s) { return s.index; }
  BlockRun TakeBlockSlot(int slot, int n, uint32_t* index, int32_t* att);
  void PutBlockSlot(int slot, const BlockRun& s);
  SlotRun TakeLane(int lane) const;
  void PutLane(int lane, const SlotRun& s);
  template <int kSlot>
  SlotRun Take() const;
  template <int kSlot>
  void Put(const SlotRun& s);
  template <int kCh, int kFrom, int kOps>
  void TakeVoice(SlotRun* s) const;
  template <int kCh, int kFrom, int kOps>
  void PutVoice(const SlotRun* s);
  void TakeRhythm(SlotRun* s) const;
  void PutRhythm(const SlotRun* s);
  // The sample loop, the definition: every voice's sample, then the envelopes and timers. With
  // kLaneWise the slots run in lanes;
  // with kGroups (slot by slot only) each voice's parts go to their groups too.
  template <bool kLaneWise = false, bool kGroups = false>
  void Step(int16_t frame[2]);
  template <int kCh, bool kGroups>
  void RunChannel(int32_t* acc);
  void OutputFrame(const int32_t* acc, int16_t frame[2]);
  // A voice's sums of one sample before and after the close of its array's sum (see Mix).
  struct Parts {
    int32_t early, late;
  };
  template <Kind kKind, int kFirstOp, typename Run = SlotRun>
  static Parts VoiceSample(Run* s, const int32_t* att8, const Voice& v, const int32_t* late);
  template <int kCh, Kind kKind, int kFirstOp, bool kGroups>
  void RunVoice(int32_t* acc);
  struct RhythmParts {
    Parts bd, hhSd, tomTc;  // channels 6, 7, 8
  };
  template <Kind kKind>
  RhythmParts RhythmSample(SlotRun* s, const int32_t* att8, uint32_t noise, uint32_t tcLast);
  template <Kind kKind>
  int32_t BassDrumSample(SlotRun* s, const int32_t* att8);
  static int32_t TomSample(SlotRun& tom, const int32_t* att8);
  struct Cymbals {
    int32_t hh, sd, tc;
  };
  // kHh, kSd, kTc: which of the three sound (see EmitDrum); `signs` their SilentSign (read
  // only for those that do not: null where all three sound).
  template <bool kHh, bool kSd, bool kTc>
  static Cymbals CymbalsSample(SlotRun& hh, SlotRun& sd, SlotRun& tc, const int32_t* att8,
                               uint32_t noise, uint32_t tcLast, const uint32_t* signs);
  template <bool kSounding, bool kFirst>
  static int32_t EmitDrum(SlotRun& s, uint32_t index, int32_t att8, const uint32_t* signs,
                          int drum);
  template <Kind kKind, bool kGroups>
  void RunRhythm(int32_t* acc);
  struct DrumIndices {
    uint32_t hh, sd, tc;  // the 10-bit wave indices of the hi-hat, snare and cymbal
  };
  static DrumIndices DrumWaveIndices(uint32_t h, uint32_t c, uint32_t cLast, uint32_t noise);
  template <int kCh>
  void Mix(int32_t* acc, int32_t early, int32_t late);
  // Groups (SetGroups): a voice's early and late parts into their groups' accumulators, as Mix
  // puts them into the mix's, with the output enables the voice has unmuted.
  template <int kCh>
  void MixGroups(int32_t early, int32_t late);
  void UpdateGroupRouting();
  void FinishGroupFrame();
  // The slot pipeline at an attenuation.
  template <bool kFirst, typename Run>
  static int32_t Op(Run& s, int32_t mod, int32_t att8);
  template <bool kFirst, typename Run>
  static int32_t Emit(Run& s, int32_t waveLog, int32_t att8);
  template <typename Run>
  static int32_t RunFirst(Run& s, const Voice& v, int32_t att8);

  // Which slots reach a channel's output, by the connection as it stands.
  struct Route {
    uint8_t count;  // output slots
    uint8_t shift;  // 1 for the rhythm voices, mixed at twice the level
    uint8_t slots[3];
  };
  Route RouteOf(int ch) const;
  void UpdateRouting();
  // The slots of the voice channel `ch` runs (none for a partner).
  uint64_t VoiceSlots(int ch) const;

  // Silent voices: 2-op voices, 4-op pairs and the rhythm section whose slots all sit at
  // maximum attenuation, where each slot gives 0 or -1 by the sign of its wave and nothing
  // changes that before the next register write. Their frames for a block are computed from
  // the phases alone.
  uint32_t FindSilentVoices();  // also sets block_quiet_
  void UpdateSilentCandidates();
  uint32_t never_silent_ = 0;  // channels left to the sample loop whatever their slots
  template <int kCh>
  void RunSilentVoice(int frames);
  template <int kCh, Kind kKind>
  void RunSilentChain(int frames);
  void SilentBassDrum(int frames, bool modulated, int32_t* oBd);
  void SilentTom(int frames, int32_t* oTom);
  void SilentCymbals(int frames, int32_t* oHh, int32_t* oSd, int32_t* oTc);
  bool AtTheBottom(int slot) const;
  bool SilentOutputs(const Slot& s) const;
  uint64_t block_quiet_ = 0;  // the slots at the bottom as FindSilentVoices last found them
  void SilentFirstSigns(const Slot& s, const Voice& v, int frames, uint32_t* n) const;
  // 1 where a silent slot's wave gives -1 on its negative half, 0 where it never does.
  uint32_t SilentSign(const Slot& s) const;
  template <int kCh>
  void MixSilentVoice(int32_t* early, int32_t* late, int frames);
  // The hand-over of Mix for a block, for a voice's accumulator choice `v` and its pending sums
  // (the mix's or a group part's) into the accumulators `leftAcc` and `rightAcc`.
  struct PendingRef {
    int32_t &left, &right, &carry;
  };
  template <int kCh, typename V>
  static void MixSilentInto(const V& v, PendingRef pending, int32_t (*leftAcc)[kBlockFrames],
                            int32_t (*rightAcc)[kBlockFrames], int32_t* early, int32_t* late,
                            int frames);
  // Groups: a silent voice's two parts into their groups' block sums; whether its parts have
  // nothing on their way.
  template <int kCh>
  void MixSilentGroups(const int32_t* early, const int32_t* late, int frames);
  bool GroupPartsStill(int ch) const;
  void FinishSilentSlot(const Slot& s, const uint32_t* n, int frames, bool first);
  void RunSilentVoices(int frames);
  uint32_t silent_ = 0;  // bit per channel: run by RunSilentVoices for the block in progress

  // A block of voices (VoicesBlock): the envelopes and timers of its frames run first, keeping
  // what each frame's slots see (the attenuations, in rows taken where they changed, and the
  // noise register); then each voice runs over the whole block into the block's sums.
  template <bool kGroups = false>
  void VoicesBlock(int16_t* out, int n);
  void BlockEnvelopes(int n);
  template <bool kNoise>
  void BlockEnvelopesOf(int n);
  void RunSoundingVoices(int n);
  template <int kCh>
  void RunVoiceBlock(int n);
  template <int kCh, Kind kKind>
  void VoiceBlock(int n);
  void TwoOpBlock(int ch, int n);
  void FourOpBlock(int ch, int n);
  void FourOpPairBlock(int a, int b, int n);
  template <Kind kA, Kind kB>
  void FourOpPairOf(int a, int b, int n);
  void TwoOpPairBlock(const int* chs, int n);
  template <int kA, int kB>
  void TwoOpPairOf(const int* chs, int n);
  void RhythmBlock(int n);
  template <Kind kKind>
  void BassDrumBlock(int n, int32_t* bd);
  template <bool kHh, bool kSd, bool kTc>
  void CymbalsBlock(int n, int32_t* hh, int32_t* sd, int32_t* tc);
  // A voice's early and late parts over a block (from index 2; see MixSilentInto) into the
  // block's sums from channel `ch`, which heads it; a 4-op voice's second channel hands over
  // what it still had on its way. Likewise the rhythm section's, by drum, before muting.
  void MixVoiceBlock(int ch, bool fourOp, int32_t* early, int32_t* late, int frames);
  template <int kCh, bool kFourOp>
  void MixVoiceBlockOf(int32_t* early, int32_t* late, int frames);
  void MixRhythmBlock(int32_t* bd, int32_t* hh, int32_t* sd, int32_t* tom, int32_t* tc, int frames);
  alignas(32) int32_t block_att8_[kBlockFrames][kLanes] = {};
  const int32_t* block_att_at_[kBlockFrames] = {};  // per frame its row of block_att8_
  int block_row_from_[kBlockFrames] = {};           // per row of block_att8_ its first frame
  int block_rows_ = 0;
  uint64_t block_moved_ = 0;  // the slots whose attenuation moved in the block (row to row)
  uint32_t block_noise_[kBlockFrames] = {};
  int32_t block_acc_[8][kBlockFrames] = {};  // the block's sums, in the accumulators of Mix

  // The lane-wise loop (lanes.cpp): every slot runs in its lane (see kLaneOfSlot), modulated
  // by its own feedback, by the slot before it in its voice or not at all, as the routing
  // copied here from the connection table says; the channels then mix in their lanes.
  struct LaneRouting {
    alignas(32) int32_t fbShift[kLanes];  // first slots: the feedback's shift and mask
    alignas(32) int32_t fbMask[kLanes];
    alignas(32) int32_t fed[kLanes];      // -1: modulated by the slot before it in its voice
    alignas(32) int32_t heard[kLanes];    // -1: reaches its channel's mix (0 for a muted drum)
    alignas(32) int32_t doubled[kLanes];  // 1: mixed at twice the level (the drums)
    alignas(32) int32_t given[kLanes];    // -1: its wave index is given (hi-hat, snare, cymbal)
  };
  void UpdateLaneRouting();
  // The channels' part in the lane-wise mix: how their sums are handed over, and to which
  // outputs (A, C, B, D).
  struct ChannelRouting {
    alignas(32) int32_t late[detail::kChannelLanes];      // -1: channels 6-8 of an array
    alignas(32) int32_t array0[detail::kChannelLanes];    // -1: array 0
    alignas(32) int32_t pairSums[detail::kChannelLanes];  // -1: mixes its pair's slots (Voice)
    alignas(32) int32_t ownSums[detail::kChannelLanes];   // 0: a pair's second channel
    alignas(32) int32_t to[4][detail::kChannelLanes];
  };
  ChannelRouting channel_routing_{};
  void UpdateLaneAccumulators();
  template <bool kDrums, bool kPairs>
  void RunLanes(int32_t* acc);
  bool lane_pairs_ = false;  // a 4-op voice: channels 3-5 wait for the carriers of 0-2
  void GiveDrumIndices();
  // Render's two ways (named apart from Render*, whose entries callgrind's toggle counts by).
  void LaneWiseFrames(int16_t* out, size_t frames);
  template <bool kGroups = false>
  void SlotBySlotFrames(int16_t* out, size_t frames);
  size_t BlockFrames(size_t frames) const;
  bool ManyVoicesSound() const;
  static constexpr int kFrameByFrameVoices = 12;
  static constexpr int kLaneWiseSlots = 33;  // sounding slots from which a block goes lane-wise
  LaneRouting lane_routing_{};
  alignas(32) int32_t lane_index_[kLanes] = {};  // this sample's given wave indices
  bool lane_wise_ = LaneWiseAvailable();

  // Muting (SetMuted): the channel bits, the drum bits, and per drum voice (by its BD bit) a
  // mask its output is ANDed with, 0 when muted.
  bool Muted(int ch) const;
  int32_t DrumKeep(int slot) const;
  uint32_t muted_channels_ = 0;
  uint8_t muted_drums_ = 0;
  int32_t drum_keep_[5] = {-1, -1, -1, -1, -1};
  int32_t* wide_ = nullptr;

  // Groups: per channel its early and late parts (a rhythm channel's two drums), each with the
  // pipeline state Voice and the pending sums have for the mix, and per group its accumulators
  // (one more row for the parts in no group) and where its frame goes.
  struct GroupPart {
    uint8_t group = kNoGroup;
    // The group its right sums go to: as accRight, by the routing of the sample before (so
    // that what a drum had on its way when rhythm mode changes still reaches the drum's group).
    uint8_t groupRight = kNoGroup;
    uint8_t accLeft = 0, accRight = 4, accRightNext = 4;
    int32_t leftPending = 0, rightPending = 0, rightCarry = 0;
  };
  int groups_ = 0;
  size_t group_at_ = 0;               // the frame of RenderGroups in progress
  uint8_t unmuted_enables_[18] = {};  // a voice's output enables before muting
  uint8_t channel_group_[18] = {};
  uint8_t drum_group_[5] = {};
  GroupPart group_part_[18][2] = {};
  int32_t group_acc_[kMaxGroups + 1][8] = {};
  int16_t* group_out_[kMaxGroups] = {};
  int32_t group_block_acc_[kMaxGroups + 1][8][kBlockFrames] =
      {};  // the silent voices' sums by group
  int32_t (*GroupBlockRow(uint8_t group))[kBlockFrames] {
    return group_block_acc_[group == kNoGroup ? kMaxGroups : group];
  }

  uint8_t regs_[0x200] = {};
  SlotLanes lanes_;
  Slot slot_[36];
  Channel channel_[18];
  Voice voice_[18];
  bool opl3_ = false;
  bool nts_ = false;
  bool rhythm_ = false;
  bool dam_ = false, dvb_ = false;
  uint8_t fourop_ = 0;             // 0x104 bits 5..0
  bool out_bits_changed_ = false;  // the right accumulators follow at the end of the sample

  // Envelope scheduling state (bit i: slot i).
  uint64_t eg_from_group_[16] = {};  // [g]: slots whose egGroup is at least g
  uint64_t eg_check_ = 0;            // slots whose state changes are due a look
  uint64_t key_edges_ = 0;           // slots whose key differs from the envelope's

  // Global timing. The envelope generator runs at half the sample rate: its timer counts on
  // every other sample (egState set), and from its trailing zeros comes egAdd, which
  // picks the slow rates that step.
  struct Timers {
    uint64_t egTimer = 0;  // 36 bits
    bool egState = false;
    uint8_t egAdd = 0;        // trailing zeros of the timer + 1, 0 with none in its low 13 bits
    uint8_t egTimerLo = 0;    // the timer's low two bits as egAdd was taken
    uint8_t visitGroup = 12;  // the lowest rate group that can step on the coming sample
    uint32_t sample = 0;      // LFO time base
  };
  Timers timers_;
  uint16_t am_pos_ = 0;  // tremolo triangle position, 0..209
  uint8_t am_value_ = 0;
  bool am_due_ = true;          // the value is to be looked at after this sample
  uint32_t noise_ = 1;          // 23-bit noise register as it stands at the start of a sample
  uint32_t tc_phase_last_ = 0;  // the cymbal slot's 10-bit phase of the last sample in rhythm mode
};

}  // namespace vaq::opl3

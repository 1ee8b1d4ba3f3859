// The YMF262 (OPL3) FM synthesizer: pure synthesis at the chip's native rate.
// No ports, no timers (the card has those), no allocation or locks while rendering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vaq::opl3 {

inline constexpr uint32_t kChipClock = 14318180;           // Hz, the card's crystal
inline constexpr double kNativeRate = 14318180.0 / 288.0;  // one output frame per 288 clocks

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

  // The state of one slot (0-35: array * 18 + operator), for tests and diagnostics.
  struct SlotProbe {
    uint32_t phase;  // 19-bit accumulator
    uint16_t env;    // 9-bit attenuation
    uint8_t state;   // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t out;     // last output
    uint16_t level;  // total level + key-scale level, as an attenuation
  };
  SlotProbe Probe(int slot) const;
  // One slot's output for a 10-bit phase and a 9-bit attenuation (the waveform and exponent
  // stages of the chip).
  static int16_t WaveOutput(int wave, uint32_t phase, uint32_t attenuation);

  // Register contents as last written (for tests and tools; the chip's registers are write-only).
  uint8_t Register(uint16_t reg) const { return regs_[reg & 0x1FF]; }

 private:
  enum class EgState : uint8_t { Attack, Decay, Sustain, Release };

  // One operator (the data sheet's "slot"): phase generator, envelope generator, waveform.
  struct Slot {
    // Phase generator.
    uint32_t phase = 0;      // 19-bit accumulator; the top 10 bits address the wave
    uint32_t phase_inc = 0;  // without vibrato
    uint32_t cur_inc = 0;    // with vibrato as it stands
    // Envelope generator.
    uint16_t env = 0x1FF;    // attenuation, 9 bits, 0.1875 dB steps
    EgState state = EgState::Release;
    uint8_t key = 0;         // key-on sources: bit 0 channel, bit 1 rhythm
    bool keyed = false;      // key state the envelope generator last saw
    uint8_t rate[4] = {};    // effective rates per state (0..63), key scaling applied
    uint16_t sustain = 0;    // sustain level as an attenuation
    uint16_t level = 0;      // total level + key-scale level, as an attenuation
    // Decoded register fields.
    uint8_t am_mask = 0;  // 0xFF with tremolo
    bool vib = false, egt = false, ksr = false;
    uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, wave = 0;
    uint8_t wave_sel = 0;  // the waveform in use (OPL2 mode: 0-3 only)
    // Output, and the previous output for the feedback of a channel's first slot.
    int16_t out = 0, prev_out = 0;
  };

  // Channel: frequency, connection, feedback, output bits.
  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t fb = 0;
    uint8_t cnt = 0;
    uint8_t outputs = 0;  // C0 bits 7..4 as bits 3..0: D C B A
    bool key = false;
    uint8_t slots[2] = {};  // slot indices (0..35): first (modulator), second (carrier)
  };

  explicit Chip(int);  // fresh state with the slot map filled in
  void WriteSlotRegister(int slot, uint8_t group, uint8_t value);
  void WriteChannelRegister(int array, int ch, uint8_t group, uint8_t value);
  void WriteRhythm(uint8_t value);
  void UpdateFrequency(int ch);
  void UpdateSlotFrequency(Slot& s, const Channel& c);
  void UpdateSlotRates(Slot& s, const Channel& c);
  void UpdateSlotLevel(Slot& s, const Channel& c);
  void SetKey(Slot& s, uint8_t source, bool on);
  const Channel& FrequencySource(int ch) const;
  void ClockEnvelope(Slot& s);
  void AdvancePhase(Slot& s, uint32_t phase_inc);
  int16_t SlotOutput(Slot& s, int mod, uint32_t phase_inc);
  int16_t Emit(Slot& s, uint32_t wave_log);
  int16_t RhythmOutput(Slot& s, uint32_t phase, uint32_t phase_inc);
  uint32_t VibratoIncrement(const Slot& s, const Channel& c) const;
  struct Route {
    uint8_t count;     // output slots
    uint8_t shift;     // 1 for the rhythm voices, mixed at twice the level
    uint8_t slots[3];
  };
  Route RouteOf(int ch) const;
  // A channel's output slots: all of them, and those of the
  // one part of the slot sequence that falls on the other side of a sum's close.
  static constexpr uint8_t kNoSlot = 36;  // an output that is always 0
  struct OutputLists {
    uint8_t total[3];  // slot indices; kNoSlot where unused
    uint8_t part[3];
    uint8_t shift;
  };
  int32_t SumSlots(const uint8_t* slots, int shift) const;
  void UpdateRouting();
  void UpdateVibrato();
  enum class Kind : uint8_t { TwoOp, FourOp, Silent };
  Kind kind_[18] = {};
  void ComputeChannels();

  uint8_t regs_[0x200] = {};
  Slot slot_[36];
  int32_t outs_[37] = {};  // each slot's last output, and a zero for unused route entries
  Channel channel_[18];
  bool opl3_ = false;
  bool nts_ = false;
  bool rhythm_ = false;
  bool dam_ = false, dvb_ = false;
  uint8_t fourop_ = 0;  // 0x104 bits 5..0

  // Global timing.
  uint32_t eg_counter_ = 0;
  uint8_t eg_min_rate_ = 0;  // per sample: rates below it do not step
  uint32_t sample_ = 0;   // LFO time base
  uint16_t am_pos_ = 0;   // tremolo triangle position, 0..209
  uint8_t am_value_ = 0;
  uint32_t noise_ = 1;    // 23-bit noise register as it stands at the start of a sample
  uint32_t tc_phase_last_ = 0;  // the cymbal slot's 10-bit phase as it used it in the previous sample

  // Per-channel sums on their way to the outputs: what this sample adds to the current and the
  // next frame on each side, and what earlier samples left for the coming frames.
  OutputLists lists_[18] = {};
  uint8_t out_bits_[18] = {};       // output bits in effect (OPL2 mode: A and B)
  uint8_t out_bits_prev_[18] = {};  // those of the previous sample, for the right side
  int32_t right_pending_[18] = {};  // right sums due at the next frame
  int32_t right_carry_[18] = {};    // and at the one after
};

}  // namespace vaq::opl3

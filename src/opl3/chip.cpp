// The YMF262 core: register decode on write, the per-sample slot pipeline on generate.
#include "opl3/chip.h"

#include <algorithm>
#include <array>
#include <bit>

#include "opl3/tables.h"

// The per-slot steps of the sample loop are inlined into it.
#define VAQ_OPL3_INLINE [[gnu::always_inline]] inline

namespace vaq::opl3 {
namespace {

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

constexpr int8_t kOffsetToSlot[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,
                                      9,  10, 11, -1, -1, 12, 13, 14, 15, 16, 17,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int FirstSlotOf(int ch) { return (ch / 3) * 6 + ch % 3; }

// Rhythm voices: slots of array 0 (channel 6 is the bass drum, 7 hi-hat + snare, 8 tom + cymbal).
constexpr int kSlotBd1 = 12, kSlotBd2 = 15, kSlotHh = 13, kSlotSd = 16, kSlotTom = 14,
              kSlotTc = 17;

constexpr uint8_t kKeyChannel = 1, kKeyRhythm = 2;

// Slot sequence positions (array * 18 + slot) after which the left and right sums close:
// slot 14 of each array.
constexpr int kLeftSplit = 14, kRightSplit = 18 + 14;

// A decay, sustain or release step that reaches this attenuation ends at the maximum.
constexpr int kEgCutoff = 0x1F8;

// Envelope increments (measured against the vectors): up to rate 51 one step on some of every
// eight counter periods, the rate's low two bits choosing which; from rate 52 on one, two or
// four steps per sample, doubled on some samples for the low two bits.
constexpr uint8_t kEgPattern[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint8_t kEgDouble[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 1}};

inline int EgIncrement(int rate, uint32_t counter) {
  if (rate < 4) return 0;
  const int hi = rate >> 2, lo = rate & 3;
  if (hi == 12) return (counter & 1) || kEgDouble[lo][(counter >> 1) & 3];
  if (hi < 12) {
    counter -= 3;  // the slow rates step three samples after the counter's multiples
    const int shift = 12 - hi;
    if (counter & ((1u << shift) - 1)) return 0;
    return kEgPattern[lo][(counter >> shift) & 7];
  }
  const int base = 1 << (hi - 13);
  return (hi < 15 && kEgDouble[lo][(counter >> 1) & 3]) ? 2 * base : base;
}

// The waveforms as attenuations in the log-sine domain, one entry per 10-bit phase, bit 15
// set on the negative half-wave; 0x1000 where a waveform is silent (too much attenuation for
// any output). In OPL2 mode only the first four are selectable.
constexpr uint16_t kNegative = 0x8000, kSilent = 0x1000;

constexpr uint16_t WaveLog(int wave, uint32_t phase) {
  const auto sine = [](uint32_t p) { return tables::kLogSin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)]; };
  const auto doubled = [](uint32_t p) { return tables::kLogSin[(((p & 0x80) ? ~p : p) << 1) & 0xFF]; };
  const bool upper = phase & 0x200;
  switch (wave) {
    case 0: return static_cast<uint16_t>(sine(phase) | (upper ? kNegative : 0));       // sine
    case 1: return upper ? kSilent : sine(phase);                                       // half sine
    case 2: return sine(phase);                                                         // absolute sine
    case 3: return (phase & 0x100) ? kSilent : tables::kLogSin[phase & 0xFF];           // quarter pulses
    case 4:                                                                             // alternating sine
      return upper ? kSilent : static_cast<uint16_t>(doubled(phase) | ((phase & 0x100) ? kNegative : 0));
    case 5: return upper ? kSilent : doubled(phase);                                    // camel
    case 6: return upper ? kNegative : 0;                                               // square
    default:                                                                            // log sawtooth
      return static_cast<uint16_t>((((upper ? ~phase : phase) & 0x1FF) << 3) | (upper ? kNegative : 0));
  }
}

struct WaveTables {
  uint16_t log[8][1024];
};
constexpr WaveTables kWaves = [] {
  WaveTables t{};
  for (int w = 0; w < 8; ++w) {
    for (uint32_t p = 0; p < 1024; ++p) t.log[w][p] = WaveLog(w, p);
  }
  return t;
}();

// The exponent stage with its leading one and the final doubling: 2 * (1024 + kExp[~x]).
constexpr std::array<uint16_t, 256> kExpOut = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>((tables::kExp[i ^ 0xFF] | 0x400) << 1);
  return t;
}();

// Operator output from a waveform entry and a 9-bit attenuation (0.1875 dB steps, i.e. 8 log
// steps each): exponentiate the sum; the negative half is the one's complement of the positive.
inline int32_t Exponentiate(uint32_t wave_log, uint32_t attenuation) {
  const uint32_t total = (wave_log & 0x1FFF) + (attenuation << 3);
  const int32_t out = kExpOut[total & 0xFF] >> (total >> 8);
  return (wave_log & kNegative) ? ~out : out;
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

Chip::Chip() { Reset(); }

Chip::SlotProbe Chip::Probe(int slot) const {
  const Slot& s = slot_[slot];
  return SlotProbe{s.phase, s.env, static_cast<uint8_t>(s.state), s.out, s.level};
}

int16_t Chip::WaveOutput(int wave, uint32_t phase, uint32_t attenuation) {
  return static_cast<int16_t>(Exponentiate(kWaves.log[wave & 7][phase & 0x3FF], attenuation & 0x1FF));
}

void Chip::Reset() {
  *this = Chip(0);
}

Chip::Chip(int) {
  for (int a = 0; a < 2; ++a) {
    for (int ch = 0; ch < 9; ++ch) {
      Channel& c = channel_[a * 9 + ch];
      c.slots[0] = static_cast<uint8_t>(a * 18 + FirstSlotOf(ch));
      c.slots[1] = static_cast<uint8_t>(c.slots[0] + 3);
    }
  }
  UpdateRouting();
}

// ---- Register decode --------------------------------------------------------------------

void Chip::Write(uint16_t reg, uint8_t value) {
  reg &= 0x1FF;
  regs_[reg] = value;
  const int array = reg >> 8;
  const uint8_t r = static_cast<uint8_t>(reg & 0xFF);
  switch (r & 0xE0) {
    case 0x00:
      if (array == 0 && r == 0x08) {
        nts_ = value & 0x40;
        for (int ch = 0; ch < 18; ++ch) UpdateFrequency(ch);
      } else if (array == 1 && r == 0x04) {
        fourop_ = value & 0x3F;
        for (int ch = 0; ch < 18; ++ch) UpdateFrequency(ch);
        UpdateRouting();
      } else if (array == 1 && r == 0x05) {
        opl3_ = value & 1;
        for (Slot& s : slot_) s.wave_sel = opl3_ ? s.wave : (s.wave & 3);
        for (int ch = 0; ch < 18; ++ch) UpdateFrequency(ch);
        UpdateRouting();
      }
      return;
    case 0x20: case 0x40: case 0x60: case 0x80: case 0xE0: {
      const int op = kOffsetToSlot[r & 0x1F];
      if (op >= 0) WriteSlotRegister(array * 18 + op, static_cast<uint8_t>(r & 0xE0), value);
      return;
    }
    case 0xA0:
      if (array == 0 && r == 0xBD) {
        WriteRhythm(value);
      } else if ((r & 0x0F) < 9) {
        WriteChannelRegister(array, r & 0x0F, static_cast<uint8_t>(r & 0xF0), value);
      }
      return;
    case 0xC0:
      if ((r & 0x1F) < 9) WriteChannelRegister(array, r & 0x0F, 0xC0, value);
      return;
    default:
      return;
  }
}

void Chip::WriteSlotRegister(int index, uint8_t group, uint8_t value) {
  Slot& s = slot_[index];
  const int array = index / 18, op = index % 18;
  const int ch = array * 9 + (op / 6) * 3 + op % 3;
  switch (group) {
    case 0x20:
      s.am_mask = (value & 0x80) ? 0xFF : 0;
      s.vib = value & 0x40;
      s.egt = value & 0x20;
      s.ksr = value & 0x10;
      s.mult = value & 0x0F;
      break;
    case 0x40:
      s.ksl = value >> 6;
      s.tl = value & 0x3F;
      break;
    case 0x60:
      s.ar = value >> 4;
      s.dr = value & 0x0F;
      break;
    case 0x80:
      s.sl = value >> 4;
      s.rr = value & 0x0F;
      s.sustain = static_cast<uint16_t>((s.sl == 15 ? 31 : s.sl) << 4);
      break;
    default:  // 0xE0
      s.wave = value & 0x07;
      s.wave_sel = opl3_ ? s.wave : (s.wave & 3);
      break;
  }
  const Channel& c = FrequencySource(ch);
  UpdateSlotFrequency(s, c);
  UpdateSlotRates(s, c);
  UpdateSlotLevel(s, c);
}

void Chip::WriteChannelRegister(int array, int ch, uint8_t group, uint8_t value) {
  Channel& c = channel_[array * 9 + ch];
  switch (group) {
    case 0xA0:
      c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | value);
      break;
    case 0xB0: {
      c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | (value & 3) << 8);
      c.block = (value >> 2) & 7;
      c.key = value & 0x20;
      break;
    }
    default:  // 0xC0
      c.cnt = value & 1;
      c.fb = (value >> 1) & 7;
      c.outputs = value >> 4;
      UpdateRouting();
      return;
  }
  UpdateFrequency(array * 9 + ch);
}

void Chip::WriteRhythm(uint8_t value) {
  dam_ = value & 0x80;
  dvb_ = value & 0x40;
  UpdateVibrato();
  rhythm_ = value & 0x20;
  UpdateRouting();
  SetKey(slot_[kSlotBd1], kKeyRhythm, rhythm_ && (value & 0x10));
  SetKey(slot_[kSlotBd2], kKeyRhythm, rhythm_ && (value & 0x10));
  SetKey(slot_[kSlotSd], kKeyRhythm, rhythm_ && (value & 0x08));
  SetKey(slot_[kSlotTom], kKeyRhythm, rhythm_ && (value & 0x04));
  SetKey(slot_[kSlotTc], kKeyRhythm, rhythm_ && (value & 0x02));
  SetKey(slot_[kSlotHh], kKeyRhythm, rhythm_ && (value & 0x01));
}

void Chip::SetKey(Slot& s, uint8_t source, bool on) {
  s.key = static_cast<uint8_t>(on ? (s.key | source) : (s.key & ~source));
}

// The second channel of a 4-op pair takes its frequency and key from the first.
const Chip::Channel& Chip::FrequencySource(int ch) const {
  const int array = ch / 9, local = ch % 9;
  if (opl3_ && local >= 3 && local < 6 && (fourop_ >> (array * 3 + local - 3) & 1)) return channel_[ch - 3];
  return channel_[ch];
}

void Chip::UpdateFrequency(int ch) {
  const int array = ch / 9, local = ch % 9;
  const bool pair_head = opl3_ && local < 3 && (fourop_ >> (array * 3 + local) & 1);
  const Channel& c = FrequencySource(ch);
  for (int i = 0; i < 2; ++i) {
    Slot& s = slot_[channel_[ch].slots[i]];
    UpdateSlotFrequency(s, c);
    UpdateSlotRates(s, c);
    UpdateSlotLevel(s, c);
    SetKey(s, kKeyChannel, c.key);
  }
  if (pair_head) UpdateFrequency(ch + 3);
}

void Chip::UpdateSlotFrequency(Slot& s, const Channel& c) {
  s.phase_inc = ((static_cast<uint32_t>(c.fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
  s.cur_inc = s.vib ? VibratoIncrement(s, c) : s.phase_inc;
}

// The vibrato position moves every 1024 samples (and its depth with 0xBD): new increments for
// the slots that use it.
void Chip::UpdateVibrato() {
  for (int ch = 0; ch < 18; ++ch) {
    const Channel& c = FrequencySource(ch);
    for (const uint8_t i : channel_[ch].slots) {
      if (slot_[i].vib) slot_[i].cur_inc = VibratoIncrement(slot_[i], c);
    }
  }
}

void Chip::UpdateSlotRates(Slot& s, const Channel& c) {
  const int ksr_key = c.block << 1 | ((c.fnum >> (nts_ ? 8 : 9)) & 1);
  const int offset = s.ksr ? ksr_key : ksr_key >> 2;
  auto effective = [offset](int rate) { return static_cast<uint8_t>(rate ? std::min(63, rate * 4 + offset) : 0); };
  s.rate[static_cast<int>(EgState::Attack)] = effective(s.ar);
  s.rate[static_cast<int>(EgState::Decay)] = effective(s.dr);
  s.rate[static_cast<int>(EgState::Sustain)] = s.egt ? 0 : effective(s.rr);
  s.rate[static_cast<int>(EgState::Release)] = effective(s.rr);
}

void Chip::UpdateSlotLevel(Slot& s, const Channel& c) {
  static constexpr int kKslShift[4] = {8, 1, 2, 0};
  int ksl = tables::kKeyScaleLevel[c.fnum >> 6] * 4 - ((8 - c.block) << 5);
  ksl = ksl < 0 ? 0 : ksl >> kKslShift[s.ksl];
  s.level = static_cast<uint16_t>((s.tl << 2) + ksl);
}

// ---- Generation ---------------------------------------------------------------------------

// One envelope step per sample. Reaching the sustain level ends the decay before the step; the
// end of the attack and key edges act after it, so they show on the next step (the order is
// established from the vectors). A rising attenuation that reaches 0x1F8 (its top six bits
// all set) goes straight to 0x1FF; this is invisible in the output until a key-on restarts
// the attack from there (busy_18ch established it: 0x1F8 or 0x1F9 fit, 0x1F8 is the bit
// boundary).
VAQ_OPL3_INLINE void Chip::ClockEnvelope(Slot& s) {
  const bool key = s.key != 0;
  if (key == s.keyed) {
    if (s.state >= EgState::Sustain) {
      if (s.env == 0x1FF) return;  // at the bottom nothing moves until a key edge
    } else if (s.state == EgState::Decay) {
      if ((s.env >> 4) >= (s.sustain >> 4)) s.state = EgState::Sustain;
    } else if (s.env == 0) {
      s.state = EgState::Decay;
      return;
    }
    const int rate = s.rate[static_cast<int>(s.state)];
    if (rate < eg_min_rate_) return;  // no rate this slow steps on this sample
    const int inc = EgIncrement(rate, eg_counter_);
    int env = s.env;
    if (s.state == EgState::Attack) {
      if (inc && rate < 60) env += (~env * inc) >> 3;
      if (env < 0) env = 0;
    } else {
      env += inc;
      if (env >= kEgCutoff) env = 0x1FF;
    }
    s.env = static_cast<uint16_t>(env);
    return;
  }
  // A key edge: the sample's step in the old state, then the new state (key-on drops the step).
  if (s.state == EgState::Decay && (s.env >> 4) >= (s.sustain >> 4)) s.state = EgState::Sustain;
  const int rate = s.rate[static_cast<int>(s.state)];
  const int inc = EgIncrement(rate, eg_counter_);
  int env = s.env;
  if (key) {
    s.state = EgState::Attack;
    if (s.rate[static_cast<int>(EgState::Attack)] >= 60) env = 0;
  } else {
    if (s.state == EgState::Attack) {
      if (inc && rate < 60) env += (~env * inc) >> 3;
      if (env < 0) env = 0;
    } else {
      env += inc;
      if (env >= kEgCutoff) env = 0x1FF;
    }
    s.state = EgState::Release;
  }
  s.keyed = key;
  s.env = static_cast<uint16_t>(env);
}

VAQ_OPL3_INLINE uint32_t Chip::VibratoIncrement(const Slot& s, const Channel& c) const {
  const int pos = (sample_ >> 10) & 7;
  int range = (c.fnum >> 7) & 7;
  if (!dvb_) range >>= 1;
  if ((pos & 3) == 0) return s.phase_inc;
  if (pos & 1) range >>= 1;
  const int fnum = c.fnum + ((pos & 4) ? -range : range);
  return ((static_cast<uint32_t>(fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
}

// Key-on restarts the phase from 0 in the same sample, before the increment.
VAQ_OPL3_INLINE void Chip::AdvancePhase(Slot& s, uint32_t phase_inc) {
  const bool key_on = s.key && !s.keyed;
  s.phase = ((key_on ? 0 : s.phase) + phase_inc) & 0x7FFFF;
}

VAQ_OPL3_INLINE int16_t Chip::SlotOutput(Slot& s, int mod, uint32_t phase_inc) {
  const uint32_t phase = ((s.phase >> 9) + static_cast<uint32_t>(mod)) & 0x3FF;
  AdvancePhase(s, phase_inc);
  return Emit(s, kWaves.log[s.wave_sel][phase]);
}

// The slot's attenuation (envelope + level + tremolo, at most 0x1FF) applied to a wave entry.
VAQ_OPL3_INLINE int16_t Chip::Emit(Slot& s, uint32_t wave_log) {
  uint32_t env = s.env + s.level + (am_value_ & s.am_mask);
  if (env > 0x1FF) env = 0x1FF;
  s.prev_out = s.out;
  s.out = static_cast<int16_t>(Exponentiate(wave_log, env));
  outs_[&s - slot_] = s.out;
  return s.out;
}

// Which slots reach a channel's output, by the connection as it stands: one or two for a 2-op
// channel, one to three for a 4-op pair (on its first channel), the rhythm voices at twice the
// level; none for the second channel of a pair.
Chip::Route Chip::RouteOf(int ch) const {
  const int array = ch / 9, local = ch % 9;
  const Channel& c = channel_[ch];
  const uint8_t s1 = c.slots[0], s2 = c.slots[1];
  if (array == 0 && rhythm_ && local >= 6) {
    if (local == 6) return c.cnt ? Route{2, 1, {s1, s2}} : Route{1, 1, {s2}};
    return Route{2, 1, {s1, s2}};  // hi-hat + snare, tom + cymbal
  }
  if (opl3_ && local >= 3 && local < 6 && (fourop_ >> (array * 3 + local - 3) & 1)) return Route{0, 0, {}};
  if (opl3_ && local < 3 && (fourop_ >> (array * 3 + local) & 1)) {
    const Channel& c2 = channel_[ch + 3];
    const uint8_t s3 = c2.slots[0], s4 = c2.slots[1];
    switch (c.cnt << 1 | c2.cnt) {
      case 0: return Route{1, 0, {s4}};             // 1 -> 2 -> 3 -> 4
      case 2: return Route{2, 0, {s1, s4}};         // 1 + (2 -> 3 -> 4)
      case 1: return Route{2, 0, {s2, s4}};         // (1 -> 2) + (3 -> 4)
      default: return Route{3, 0, {s1, s3, s4}};    // 1 + (2 -> 3) + 4
    }
  }
  return c.cnt ? Route{2, 0, {s1, s2}} : Route{1, 0, {s2}};
}

int32_t Chip::SumSlots(const uint8_t* slots, int shift) const {
  return (outs_[slots[0]] + outs_[slots[1]] + outs_[slots[2]]) << shift;
}

// The routes as masks over up to three output slots, rebuilt
// whenever the connection, the 4-op pairs, rhythm mode, OPL3 mode or the output bits change.
void Chip::UpdateRouting() {
  for (int ch = 0; ch < 18; ++ch) {
    const Route r = RouteOf(ch);
    OutputLists& l = lists_[ch];
    l = OutputLists{};
    l.shift = r.shift;
    for (int i = 0; i < 3; ++i) l.total[i] = l.part[i] = kNoSlot;
    for (int i = 0; i < r.count; ++i) {
      const uint8_t pos = r.slots[i];
      l.total[i] = pos;
      if (ch < 9 ? pos <= kLeftSplit : pos > kRightSplit) l.part[i] = pos;
    }
    out_bits_[ch] = opl3_ ? channel_[ch].outputs : 0x3;
    const int array = ch / 9, local = ch % 9;
    if ((array == 0 && rhythm_ && local >= 6) || (opl3_ && local >= 3 && local < 6 && (fourop_ >> (array * 3 + local - 3) & 1))) {
      kind_[ch] = Kind::Silent;
    } else {
      kind_[ch] = (opl3_ && local < 3 && (fourop_ >> (array * 3 + local) & 1)) ? Kind::FourOp : Kind::TwoOp;
    }
  }
}

// Every slot's output for the sample, channel by channel as the connection chains them.
void Chip::ComputeChannels() {
  const uint32_t tc_phase_now = slot_[kSlotTc].phase >> 9;
  for (int ch = 0; ch < 18; ++ch) {
    const Channel& c = channel_[ch];
    if (kind_[ch] == Kind::Silent) continue;  // second channel of a pair, or a rhythm channel
    Slot& s1 = slot_[c.slots[0]];
    Slot& s2 = slot_[c.slots[1]];
    const int fb = c.fb ? (s1.out + s1.prev_out) >> (9 - c.fb) : 0;
    const int o1 = SlotOutput(s1, fb, s1.cur_inc);
    if (kind_[ch] == Kind::TwoOp) {
      SlotOutput(s2, c.cnt ? 0 : o1, s2.cur_inc);
      continue;
    }
    const Channel& c2 = channel_[ch + 3];
    Slot& s3 = slot_[c2.slots[0]];
    Slot& s4 = slot_[c2.slots[1]];
    switch (c.cnt << 1 | c2.cnt) {
      case 0: {  // 1 -> 2 -> 3 -> 4
        const int o2 = SlotOutput(s2, o1, s2.cur_inc);
        const int o3 = SlotOutput(s3, o2, s3.cur_inc);
        SlotOutput(s4, o3, s4.cur_inc);
        break;
      }
      case 2: {  // 1 + (2 -> 3 -> 4)
        const int o2 = SlotOutput(s2, 0, s2.cur_inc);
        const int o3 = SlotOutput(s3, o2, s3.cur_inc);
        SlotOutput(s4, o3, s4.cur_inc);
        break;
      }
      case 1: {  // (1 -> 2) + (3 -> 4)
        SlotOutput(s2, o1, s2.cur_inc);
        const int o3 = SlotOutput(s3, 0, s3.cur_inc);
        SlotOutput(s4, o3, s4.cur_inc);
        break;
      }
      default: {  // 1 + (2 -> 3) + 4
        const int o2 = SlotOutput(s2, 0, s2.cur_inc);
        SlotOutput(s3, o2, s3.cur_inc);
        SlotOutput(s4, 0, s4.cur_inc);
        break;
      }
    }
  }
  if (rhythm_) {
    // Bass drum: channel 6 as a 2-op voice. Hi-hat, snare, tom, cymbal: one slot each, with
    // the hi-hat, snare and cymbal phases made from bits of the hi-hat and cymbal phases and
    // the noise generator. Rhythm voices are mixed at twice the level.
    Channel& c6 = channel_[6];
    Slot& bd1 = slot_[kSlotBd1];
    Slot& bd2 = slot_[kSlotBd2];
    const int fb = c6.fb ? (bd1.out + bd1.prev_out) >> (9 - c6.fb) : 0;
    const int o1 = SlotOutput(bd1, fb, bd1.cur_inc);
    SlotOutput(bd2, c6.cnt ? 0 : o1, bd2.cur_inc);

    Slot& hh = slot_[kSlotHh];
    Slot& sd = slot_[kSlotSd];
    Slot& tom = slot_[kSlotTom];
    Slot& tc = slot_[kSlotTc];
    // The phase bits: h of the hi-hat slot and c of the cymbal slot, each as its slot uses it.
    // The cymbal slot comes after the hi-hat in the slot sequence, so the hi-hat still sees
    // the cymbal's phase of the previous sample; the cymbal sees this sample's. The snare
    // takes the hi-hat's bit 8. The noise register steps on every slot of the sequence and a
    // slot reads its bit 0 as it passes: bit n of the sample's starting value for slot n.
    // (All of this established from the rhythm vector.)
    const uint32_t h = hh.phase >> 9;
    const auto mix = [h](uint32_t c) {
      return (((h >> 2) ^ (h >> 7)) | ((h >> 3) ^ (c >> 5)) | ((c >> 3) ^ (c >> 5))) & 1;
    };
    const uint32_t x_hh = mix(tc_phase_last_), x_tc = mix(tc_phase_now);
    const uint32_t noise_hh = (noise_ >> kSlotHh) & 1, noise_sd = (noise_ >> kSlotSd) & 1;
    const uint32_t h8 = (h >> 8) & 1;
    const uint32_t hh_phase = x_hh << 9 | ((x_hh ^ noise_hh) ? 0xD0 : 0x34);
    const uint32_t sd_phase = h8 << 9 | (h8 ^ noise_sd) << 8;
    const uint32_t tc_phase = x_tc << 9 | 0x80;
    RhythmOutput(hh, hh_phase, hh.cur_inc);
    SlotOutput(tom, 0, tom.cur_inc);
    RhythmOutput(sd, sd_phase, sd.cur_inc);
    RhythmOutput(tc, tc_phase, tc.cur_inc);
  }
  tc_phase_last_ = tc_phase_now;
}

VAQ_OPL3_INLINE int16_t Chip::RhythmOutput(Slot& s, uint32_t phase, uint32_t phase_inc) {
  AdvancePhase(s, phase_inc);
  return Emit(s, kWaves.log[s.wave_sel][phase]);
}

// The chip adds each output slot into the left and right sums at its own point of the slot
// sequence: the left sum of a frame closes after slot 14 of array 0, the right sum one sample
// earlier, after slot 14 of array 1; a slot that comes later lands in the following frame. The
// later slots of the left sum are added after the next sample's writes, so a connection change
// shows in them one sample early (both established from the vectors).
void Chip::Generate(int16_t frame[2]) {
  // Array 0 slots all precede the right sum's close, array 1 slots all follow the left sum's:
  // a channel needs its total and one split part (array 0: the early left part; array 1: the
  // late right part).
  int32_t left_late[18];
  for (int ch = 0; ch < 18; ++ch) {
    const OutputLists& l = lists_[ch];
    const int32_t total = SumSlots(l.total, l.shift);
    left_late[ch] = ch < 9 ? total - SumSlots(l.part, l.shift) : total;
  }
  ComputeChannels();

  // Output bits act when a frame is mixed: the left frame with this sample's bits, the right
  // frame (mixed a sample earlier) with the previous sample's.
  int32_t a = 0, b = 0, c = 0, d = 0;
  for (int ch = 0; ch < 18; ++ch) {
    const OutputLists& l = lists_[ch];
    const int32_t total = SumSlots(l.total, l.shift), part = SumSlots(l.part, l.shift);
    const int32_t left = ch < 9 ? part + left_late[ch] : left_late[ch];
    const uint8_t now = out_bits_[ch], prev = out_bits_prev_[ch];
    a += left & -static_cast<int32_t>(now & 1);
    c += left & -static_cast<int32_t>((now >> 2) & 1);
    b += right_pending_[ch] & -static_cast<int32_t>((prev >> 1) & 1);
    d += right_pending_[ch] & -static_cast<int32_t>((prev >> 3) & 1);
    if (ch < 9) {
      right_pending_[ch] = total;
    } else {
      right_pending_[ch] = total - part + right_carry_[ch];
      right_carry_[ch] = part;
    }
    out_bits_prev_[ch] = now;
  }
  frame[0] = Clamp16(Clamp16(a) + Clamp16(c));
  frame[1] = Clamp16(Clamp16(b) + Clamp16(d));
  // The slowest rate that can step on this sample: below rate 48 a rate steps only where the
  // counter (three samples behind) has enough trailing zeros.
  const uint32_t low = eg_counter_ - 3;
  const int zeros = low ? std::min(std::countr_zero(low), 12) : 12;
  eg_min_rate_ = static_cast<uint8_t>(std::max(1, 12 - zeros) * 4);
  for (Slot& s : slot_) ClockEnvelope(s);

  // Timers of the sample: envelope counter, LFOs, noise.
  ++eg_counter_;
  ++sample_;
  if ((sample_ & 1023) == 0) UpdateVibrato();
  if ((sample_ & 63) == 0) am_pos_ = static_cast<uint16_t>(am_pos_ == 209 ? 0 : am_pos_ + 1);
  const int tri = am_pos_ <= 105 ? am_pos_ : 210 - am_pos_;
  am_value_ = static_cast<uint8_t>(tri >> (dam_ ? 2 : 4));
  // The noise register: 23 bits, bit 0 ^ bit 14 shifted in at the top, one step per slot of
  // the sequence (36 per sample). Nine steps at a time: their feedback comes from bits 0-8 and
  // 14-22, none of which those steps replace.
  for (int i = 0; i < 4; ++i) {
    const uint32_t feedback = (noise_ ^ (noise_ >> 14)) & 0x1FF;
    noise_ = (noise_ >> 9) | (feedback << 14);
  }
}

void Chip::Render(int16_t* out, size_t frames) {
  for (size_t i = 0; i < frames; ++i) Generate(out + 2 * i);
}

}  // namespace vaq::opl3

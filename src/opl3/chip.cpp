// The YMF262 core: register decode on write, the per-sample slot pipeline on generate.
#include "opl3/chip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "opl3/tables.h"

// The per-slot and per-channel steps of the sample loop are inlined into it.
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
constexpr int kLeftSplit = 14;

// The 19-bit phase accumulators and their increments are kept in the top bits of 32, so that
// they wrap by themselves; the wave is addressed by the top 10.
constexpr int kPhaseShift = 13, kWaveShift = 22;

// A decay, sustain or release step that reaches this attenuation ends at the maximum.
constexpr int kEgCutoff = 0x1F8;

// Envelope steps at rates 48 and up (rate >> 2 of 12..15): the rate's low two bits add a
// step on some of four envelope-timer periods.
constexpr uint8_t kEgIncStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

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

// Stored with the negative half's flag as 0x2000, the index of the negative half of the
// output table below.
struct WaveTables {
  int16_t log[8][1024];
};
constexpr WaveTables kWaves = [] {
  WaveTables t{};
  for (int w = 0; w < 8; ++w) {
    for (uint32_t p = 0; p < 1024; ++p) {
      const uint16_t v = WaveLog(w, p);
      t.log[w][p] = static_cast<int16_t>((v & ~kNegative) | ((v & kNegative) ? 0x2000 : 0));
    }
  }
  return t;
}();

// The exponent stage with its leading one and the final doubling: 2 * (1024 + kExp[~x]).
constexpr std::array<uint16_t, 256> kExpOut = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>((tables::kExp[i ^ 0xFF] | 0x400) << 1);
  return t;
}();

// The exponent stage for every log value a slot can reach (wave entry up to 0x1000 plus
// attenuation up to 0x1FF * 8, below 0x2000): the 8-bit fraction through the ROM, the integer
// part as a shift; then the same for the negative half, as the one's complement.
struct PowerTable {
  int16_t out[0x4000];
};
constexpr PowerTable kPower = [] {
  PowerTable t{};
  for (int i = 0; i < 0x2000; ++i) {
    const int v = kExpOut[i & 0xFF] >> (i >> 8);
    t.out[i] = static_cast<int16_t>(v);
    t.out[0x2000 + i] = static_cast<int16_t>(~v);
  }
  return t;
}();

// Operator output from a waveform entry and an attenuation in log steps (the 9-bit attenuation
// times 8).
VAQ_OPL3_INLINE int32_t Exponentiate(int32_t wave_log, uint32_t att8) {
  return kPower.out[static_cast<uint32_t>(wave_log) + att8];
}

constexpr uint64_t Bit(int slot) { return uint64_t{1} << slot; }

// Bit 9 of the hi-hat's and cymbal's wave addresses, from the 10-bit phases h of the hi-hat
// slot and c of the cymbal slot.
constexpr uint32_t RhythmBit(uint32_t h, uint32_t c) {
  return (((h >> 2) ^ (h >> 7)) | ((h >> 3) ^ (c >> 5)) | ((c >> 3) ^ (c >> 5))) & 1;
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

Chip::Chip() { Reset(); }

Chip::SlotProbe Chip::Probe(int slot) const {
  const Slot& s = slot_[slot];
  return SlotProbe{s.phase >> kPhaseShift, s.env, static_cast<uint8_t>(s.state), static_cast<int16_t>(s.out), s.level,
                   static_cast<int16_t>(s.prev_out)};
}

int16_t Chip::WaveOutput(int wave, uint32_t phase, uint32_t attenuation) {
  return static_cast<int16_t>(Exponentiate(kWaves.log[wave & 7][phase & 0x3FF], (attenuation & 0x1FF) << 3));
}

void Chip::Reset() {
  *this = Chip(0);
}

Chip::Chip(int) {
  for (Slot& s : slot_) s.wave = kWaves.log[0];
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
      // Note select and OPL3 mode act on the writes that follow (the key-scale number is
      // taken at a frequency write, the waveform mask at E0, the output enables at C0), not
      // on what is already latched: probe_nts_latch and probe_mode_latch show it.
      if (array == 0 && r == 0x08) {
        nts_ = value & 0x40;
      } else if (array == 1 && r == 0x04) {
        WriteFourOp(value);
      } else if (array == 1 && r == 0x05) {
        opl3_ = value & 1;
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
    default:  // 0xE0: OPL2 mode masks the waveform to the first four as it is written
      s.wave_reg = value & (opl3_ ? 7 : 3);
      s.wave = kWaves.log[WaveOf(s)];
      break;
  }
  const Channel& c = channel_[ch];
  UpdateSlotFrequency(s, c);
  UpdateSlotRates(s, c);
  UpdateSlotLevel(s, c);
  Touch(index);
}

void Chip::WriteChannelRegister(int array, int local, uint8_t group, uint8_t value) {
  const int ch = array * 9 + local;
  Channel& c = channel_[ch];
  if (group != 0xC0) {
    WriteFrequency(ch, group, value);
    return;
  }
  c.cnt = value & 1;
  c.fb = (value >> 1) & 7;
  // The enables are latched here: in OPL2 mode a C0 write turns on A and B whatever its bits.
  c.enables = opl3_ ? static_cast<uint8_t>(value >> 4) : 0x3;
  UpdateAlg(ch);
  UpdateRouting();
}

// A0/B0. In OPL3 mode the first channel of a 4-op pair writes its frequency and key into the
// second as well (A0 its fnum and key-scale number, B0 also the block), and the second ignores
// its own A0/B0: a pair formed over two sounding channels keeps the second one's own frequency
// until the first is written (probe_4op_freq_latch).
void Chip::WriteFrequency(int ch, uint8_t group, uint8_t value) {
  if (opl3_ && IsPairPartner(ch)) return;
  Channel& c = channel_[ch];
  if (group == 0xA0) {
    c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | value);
  } else {
    c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | (value & 3) << 8);
    c.block = (value >> 2) & 7;
  }
  c.ksv = static_cast<uint8_t>(c.block << 1 | ((c.fnum >> (nts_ ? 8 : 9)) & 1));
  UpdateChannelSlots(ch);
  const bool pair = opl3_ && IsPairHead(ch);
  if (pair) {
    Channel& partner = channel_[ch + 3];
    partner.fnum = c.fnum;
    if (group == 0xB0) partner.block = c.block;
    partner.ksv = c.ksv;
    UpdateChannelSlots(ch + 3);
  }
  if (group == 0xB0) {
    const bool on = value & 0x20;
    SetChannelKey(ch, on);
    if (pair) SetChannelKey(ch + 3, on);
  }
}

void Chip::UpdateChannelSlots(int ch) {
  const Channel& c = channel_[ch];
  for (const uint8_t index : c.slots) {
    Slot& s = slot_[index];
    UpdateSlotFrequency(s, c);
    UpdateSlotRates(s, c);
    UpdateSlotLevel(s, c);
    Touch(index);
  }
}

// 0x104: the pairs' bits take effect on the connections at once; keys and frequencies stay as
// they are until the channels are written.
void Chip::WriteFourOp(uint8_t value) {
  fourop_ = value & 0x3F;
  for (int bit = 0; bit < 6; ++bit) {
    const int head = bit / 3 * 9 + bit % 3;
    UpdateAlg(head);
    if (!(fourop_ >> bit & 1)) UpdateAlg(head + 3);
  }
  UpdateRouting();
}

// A channel's connection, set up when its C0 or the pairs are written, by the mode at that
// time: its CNT bit (0 FM, 1 additive); for a pair in OPL3 mode, 8 on the first channel and
// 4 | CNT(first) << 1 | CNT(second) on the second, which then carries the 4-op voice.
void Chip::UpdateAlg(int ch) {
  Channel& c = channel_[ch];
  c.alg = c.cnt;
  if (!opl3_) return;
  if (IsPairHead(ch)) {
    Channel& partner = channel_[ch + 3];
    partner.alg = static_cast<uint8_t>(4 | c.cnt << 1 | partner.cnt);
    c.alg = 8;
  } else if (IsPairPartner(ch)) {
    c.alg = static_cast<uint8_t>(4 | channel_[ch - 3].cnt << 1 | c.cnt);
  }
}

void Chip::WriteRhythm(uint8_t value) {
  dam_ = value & 0x80;
  dvb_ = value & 0x40;
  UpdateVibrato();
  rhythm_ = value & 0x20;
  UpdateRouting();
  SetKey(kSlotBd1, kKeyRhythm, rhythm_ && (value & 0x10));
  SetKey(kSlotBd2, kKeyRhythm, rhythm_ && (value & 0x10));
  SetKey(kSlotSd, kKeyRhythm, rhythm_ && (value & 0x08));
  SetKey(kSlotTom, kKeyRhythm, rhythm_ && (value & 0x04));
  SetKey(kSlotTc, kKeyRhythm, rhythm_ && (value & 0x02));
  SetKey(kSlotHh, kKeyRhythm, rhythm_ && (value & 0x01));
}

// The envelope generator reads the key live: a key-on acts on a slot in release, a key-off
// on one that is not (so a key-off and key-on between two samples cancel out).
void Chip::SetKey(int slot, uint8_t source, bool on) {
  Slot& s = slot_[slot];
  s.key = static_cast<uint8_t>(on ? (s.key | source) : (s.key & ~source));
  if ((s.key != 0) == (s.state == EgState::Release)) {
    key_edges_ |= Bit(slot);
  } else {
    key_edges_ &= ~Bit(slot);
  }
}

void Chip::SetChannelKey(int ch, bool on) {
  for (const uint8_t index : channel_[ch].slots) SetKey(index, kKeyChannel, on);
}

void Chip::UpdateSlotFrequency(Slot& s, const Channel& c) {
  s.phase_inc = ((static_cast<uint32_t>(c.fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
  s.inc = (s.vib ? VibratoIncrement(s, c) : s.phase_inc) << kPhaseShift;
}

// The vibrato position moves every 1024 samples (and its depth with 0xBD): new increments for
// the slots that use it.
void Chip::UpdateVibrato() {
  for (int ch = 0; ch < 18; ++ch) {
    const Channel& c = channel_[ch];
    for (const uint8_t i : c.slots) {
      if (slot_[i].vib) slot_[i].inc = VibratoIncrement(slot_[i], c) << kPhaseShift;
    }
  }
}

uint32_t Chip::VibratoIncrement(const Slot& s, const Channel& c) const {
  const int pos = (sample_ >> 10) & 7;
  int range = (c.fnum >> 7) & 7;
  if (!dvb_) range >>= 1;
  if ((pos & 3) == 0) return s.phase_inc;
  if (pos & 1) range >>= 1;
  const int fnum = c.fnum + ((pos & 4) ? -range : range);
  return ((static_cast<uint32_t>(fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
}

void Chip::UpdateSlotRates(Slot& s, const Channel& c) {
  const int offset = s.ksr ? c.ksv : c.ksv >> 2;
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

// Which slots reach a channel's output, by its kind (set first): one or two for a 2-op
// channel, one to three for a 4-op pair (on its first channel), the rhythm voices at twice the
// level; none for the second channel of a pair.
Chip::Route Chip::RouteOf(int ch) const {
  const Channel& c = channel_[ch];
  const uint8_t s1 = c.slots[0], s2 = c.slots[1];
  switch (voice_[ch].kind) {
    case Kind::TwoOp: return c.cnt ? Route{2, 0, {s1, s2}} : Route{1, 0, {s2}};
    case Kind::Rhythm: return Route{1, 1, {s2}};  // the bass drum: its carrier only
    // Channels 7 and 8 in rhythm mode: hi-hat + snare, tom + cymbal.
    case Kind::Partner: return ch == 7 || ch == 8 ? Route{2, 1, {s1, s2}} : Route{0, 0, {}};
    default: break;
  }
  // A 4-op pair, with the channel three up.
  const uint8_t s3 = channel_[ch + 3].slots[0], s4 = channel_[ch + 3].slots[1];
  switch (voice_[ch].kind) {
    case Kind::FourOpFm: return Route{1, 0, {s4}};            // 1 -> 2 -> 3 -> 4
    case Kind::FourOpAm: return Route{2, 0, {s1, s4}};        // 1 + (2 -> 3 -> 4)
    case Kind::FourOpFmAm: return Route{2, 0, {s2, s4}};      // (1 -> 2) + (3 -> 4)
    default: return Route{3, 0, {s1, s3, s4}};                // 1 + (2 -> 3) + 4
  }
}

// The channels' kinds, feedback and mixing, rebuilt whenever the connection, the 4-op pairs,
// rhythm mode, OPL3 mode or the output bits change. The late part of the left sum of the coming
// frame is added by the connection in effect then: it is recomputed here from the slots' last
// outputs (see Step).
void Chip::UpdateRouting() {
  for (int ch = 0; ch < 18; ++ch) {
    const int array = ch / 9, local = ch % 9;
    const Channel& c = channel_[ch];
    Voice& v = voice_[ch];
    v.fb_shift = static_cast<uint8_t>(c.fb ? 9 - c.fb : 0);
    v.fb_mask = c.fb ? -1 : 0;
    v.add_mask = c.cnt ? -1 : 0;
    // A 4-op voice is heard through the second channel's output enables.
    uint8_t bits = c.enables;
    if (array == 0 && rhythm_ && local >= 6) {
      v.kind = local == 6 ? Kind::Rhythm : Kind::Partner;
    } else if ((c.alg & 8) && (channel_[ch + 3].alg & 4)) {
      static constexpr Kind kFourOp[4] = {Kind::FourOpFm, Kind::FourOpFmAm, Kind::FourOpAm, Kind::FourOpAmAm};
      v.kind = kFourOp[channel_[ch + 3].alg & 3];
      bits = channel_[ch + 3].enables;
    } else if ((c.alg & 4) && (channel_[ch - 3].alg & 8)) {
      v.kind = Kind::Partner;
    } else {
      // A pair's connections can part when C0 or 0x104 is written in OPL2 mode: each channel
      // then runs as a 2-op voice, and a first channel whose output went to its pair is not
      // heard.
      v.kind = Kind::TwoOp;
      if (c.alg & 8) bits = 0;
    }
    v.acc_left = static_cast<uint8_t>((bits & 1) | ((bits >> 1) & 2));
    v.acc_right_next = static_cast<uint8_t>(4 | ((bits >> 1) & 1) | ((bits >> 2) & 2));
    // Array 0 adds its slots after slot 14 to the next left frame; array 1 all of them.
    const Route r = RouteOf(ch);
    int32_t late = 0;
    for (int i = 0; i < r.count; ++i) {
      if (ch >= 9 || r.slots[i] > kLeftSplit) late += slot_[r.slots[i]].out;
    }
    v.left_pending = late << r.shift;
  }
  out_bits_changed_ = true;
}

// ---- Envelope generator --------------------------------------------------------------------

// After a register write: the slot's attenuation and rates are new and its state may change.
void Chip::Touch(int slot) {
  RefreshAttenuation(slot_[slot]);
  Reschedule(slot);
  eg_check_ |= Bit(slot);
}

VAQ_OPL3_INLINE void Chip::RefreshAttenuation(Slot& s) const {
  const uint32_t att = s.env + s.level + (am_value_ & s.am_mask);
  s.att8 = (att > 0x1FF ? 0x1FF : att) << 3;
}

// The rate group a slot steps in, 0 where no step can move its envelope: at the bottom in
// sustain or release, a rate of 0, or an attack at rate 60 and up (which only the key-on jump
// moves).
VAQ_OPL3_INLINE void Chip::Reschedule(int slot) {
  Slot& s = slot_[slot];
  const int rate = s.rate[static_cast<int>(s.state)];
  uint8_t group = static_cast<uint8_t>(rate >> 2);
  if ((s.state >= EgState::Sustain && s.env == 0x1FF) || (s.state == EgState::Attack && rate >= 60)) group = 0;
  if (group == s.eg_group) return;
  s.eg_group = group;
  for (int g = 1; g < 16; ++g) {
    if (g <= group) {
      eg_from_group_[g] |= Bit(slot);
    } else {
      eg_from_group_[g] &= ~Bit(slot);
    }
  }
}

// The envelope's step size for this sample as a shift (0: no step), from the effective rate
// (0 where the register's rate is 0) and the envelope timer. Below rate 48 a rate steps only
// on the timer's counting samples, where its rate >> 2 plus eg_add_ makes 12, 13 or 14, the
// last two by the rate's low bits.
VAQ_OPL3_INLINE int Chip::EgShift(int rate) const {
  if (rate == 0) return 0;
  const int hi = rate >> 2, lo = rate & 3;
  if (hi < 12) {
    if (!eg_state_) return 0;
    switch (hi + eg_add_) {
      case 12: return 1;
      case 13: return (lo >> 1) & 1;
      case 14: return lo & 1;
      default: return 0;
    }
  }
  int shift = (hi & 3) + kEgIncStep[lo][eg_timer_lo_];
  if (shift & 4) shift = 3;
  return shift ? shift : eg_state_;
}

// One sample of a slot's envelope generator; true when its attenuation or state changed.
// The state is looked at before the step: an attack at 0 turns to decay, a decay whose top
// five bits reach the sustain level turns to sustain, each without a step on that sample
// (the release-rate steps of a non-sustained envelope begin on the next). A slot in release
// with its key on restarts the attack (at once to 0 from rate 60), with no step. Outside the
// attack an attenuation whose top six bits are all set goes to 0x1FF on the next sample. A
// key-off sends the slot to release after the sample's step, and an attack takes no step
// without its key.
VAQ_OPL3_INLINE bool Chip::ClockEnvelope(Slot& s) {
  const bool key = s.key != 0;
  const bool restart = key && s.state == EgState::Release;
  const int rate = s.rate[static_cast<int>(restart ? EgState::Attack : s.state)];
  const int shift = EgShift(rate);
  const bool off = (s.env & 0x1F8) == 0x1F8;
  int env = s.env;
  EgState state = s.state;
  if (restart) {
    if (rate >= 60) env = 0;
  } else if (state != EgState::Attack && off) {
    env = 0x1FF;
  }
  int inc = 0;
  switch (state) {
    case EgState::Attack:
      if (s.env == 0) {
        state = EgState::Decay;
      } else if (key && shift > 0 && rate < 60) {
        inc = ~s.env >> (4 - shift);
      }
      break;
    case EgState::Decay:
      if ((s.env >> 4) == (s.sustain >> 4)) {
        state = EgState::Sustain;
      } else if (!off && !restart && shift > 0) {
        inc = 1 << (shift - 1);
      }
      break;
    default:
      if (!off && !restart && shift > 0) inc = 1 << (shift - 1);
      break;
  }
  env = (env + inc) & 0x1FF;
  if (restart) state = EgState::Attack;
  if (!key) state = EgState::Release;
  if (state == s.state && env == s.env) return false;
  s.state = state;
  s.env = static_cast<uint16_t>(env);
  RefreshAttenuation(s);
  return true;
}

// One envelope sample per slot, visiting only the slots where it can change anything: those
// whose rate can step on this sample, those with a state change due, those with a key edge.
// Every other slot's sample would leave it as it is.
VAQ_OPL3_INLINE void Chip::ClockEnvelopes() {
  // Rates 48 and up can step on any sample; below that, on a counting sample, rate >> 2 from
  // 12 - eg_add_ on.
  const int min_group = (eg_state_ && eg_add_) ? std::max(1, 12 - eg_add_) : 12;
  uint64_t visit = eg_from_group_[min_group] | eg_check_ | key_edges_;
  uint64_t check = 0;
  while (visit) {
    const int i = std::countr_zero(visit);
    visit &= visit - 1;
    if (ClockEnvelope(slot_[i])) {
      check |= Bit(i);
      Reschedule(i);
    }
  }
  eg_check_ = check;
  key_edges_ = 0;
}

// The envelope timer, after each sample: on counting samples eg_add_ and the low bits are
// taken from it, then it counts.
VAQ_OPL3_INLINE void Chip::AdvanceEnvelopeTimer() {
  if (eg_state_) {
    const uint64_t low = eg_timer_ & 0x1FFF;
    eg_add_ = low ? static_cast<uint8_t>(std::countr_zero(low) + 1) : 0;
    eg_timer_lo_ = static_cast<uint8_t>(eg_timer_ & 3);
    eg_timer_ = (eg_timer_ + 1) & ((uint64_t{1} << 36) - 1);
  }
  eg_state_ = !eg_state_;
}

// ---- Operators and channels ----------------------------------------------------------------

// The phase addresses the wave with the modulation added, then advances.
template <bool kFirst>
VAQ_OPL3_INLINE int32_t Chip::Op(Slot& s, int32_t mod) {
  const uint32_t phase = ((s.phase >> kWaveShift) + static_cast<uint32_t>(mod)) & 0x3FF;
  s.phase += s.inc;
  return Emit<kFirst>(s, s.wave[phase]);
}

// The previous output is kept for the slots that can be a channel's first (the feedback).
template <bool kFirst>
VAQ_OPL3_INLINE int32_t Chip::Emit(Slot& s, int32_t wave_log) {
  if constexpr (kFirst) s.prev_out = s.out;
  s.out = Exponentiate(wave_log, s.att8);
  return s.out;
}

// A channel's first slot, modulated by its own last two outputs.
VAQ_OPL3_INLINE int32_t Chip::RunFirst(Slot& s, const Voice& v) {
  return Op<true>(s, ((s.out + s.prev_out) >> v.fb_shift) & v.fb_mask);
}

// The chip adds each output slot into the left and right sums at its own point of the slot
// sequence: the left sum of a frame closes after slot 14 of array 0, the right sum one sample
// earlier, after slot 14 of array 1; a slot that comes later lands in the following frame. A
// channel hands in its slots before (early) and after (late) the close of its array's sum:
// array 0 channels are all early for the right sum, array 1 channels all late for the left.
// Output bits act when a frame is mixed, the right frame (mixed a sample earlier) by the
// previous sample's bits. The accumulators: [1] A, [2] C, [3] A and C, [5] B, [6] D, [7] B
// and D, [0] and [4] nowhere.
// Channels 0-5 of an array (4-op pairs included) have no slot after the close: their late
// parts are always 0.
template <int kCh>
VAQ_OPL3_INLINE void Chip::Mix(int32_t* acc, int32_t early, int32_t late) {
  Voice& v = voice_[kCh];
  if constexpr (kCh % 9 < 6) {
    static_cast<void>(late);
    if constexpr (kCh < 9) {
      acc[v.acc_left] += early;
    } else {
      acc[v.acc_left] += v.left_pending;
      v.left_pending = early;
    }
    acc[v.acc_right] += v.right_pending;
    v.right_pending = early;
  } else if constexpr (kCh < 9) {
    acc[v.acc_left] += early + v.left_pending;
    acc[v.acc_right] += v.right_pending;
    v.left_pending = late;
    v.right_pending = early + late;
  } else {
    acc[v.acc_left] += v.left_pending;
    acc[v.acc_right] += v.right_pending;
    v.left_pending = early + late;
    v.right_pending = early + v.right_carry;
    v.right_carry = late;
  }
}

// One channel's slots for the sample, as its connection chains them, and its mix. Slot
// positions 12-14 of an array come before the close of its sum, 15-17 after.
template <int kCh, bool kSilentVoices>
VAQ_OPL3_INLINE void Chip::RunChannel(int32_t* acc) {
  constexpr int kLocal = kCh % 9;
  constexpr int kFirst = kCh / 9 * 18 + FirstSlotOf(kLocal);
  const Voice& v = voice_[kCh];
  if constexpr (kSilentVoices) {
    if (silent_ >> kCh & 1) return;
  }
  Slot& s1 = slot_[kFirst];
  Slot& s2 = slot_[kFirst + 3];
  switch (v.kind) {
    case Kind::TwoOp: {
      const int32_t o1 = RunFirst(s1, v);
      const int32_t o2 = Op(s2, o1 & ~v.add_mask);
      if constexpr (kLocal >= 6) {
        Mix<kCh>(acc, o1 & v.add_mask, o2);
      } else {
        Mix<kCh>(acc, (o1 & v.add_mask) + o2, 0);
      }
      return;
    }
    case Kind::Partner:
      return;
    default:
      break;
  }
  if constexpr (kLocal < 3) {
    // A 4-op pair: this channel's slots, then those of the channel three up. All of them come
    // before the close.
    Slot& s3 = slot_[kFirst + 6];
    Slot& s4 = slot_[kFirst + 9];
    const int32_t o1 = RunFirst(s1, v);
    int32_t sum = 0;
    switch (v.kind) {
      case Kind::FourOpFm: {  // 1 -> 2 -> 3 -> 4
        sum = Op(s4, Op<true>(s3, Op(s2, o1)));
        break;
      }
      case Kind::FourOpAm: {  // 1 + (2 -> 3 -> 4)
        sum = o1 + Op(s4, Op<true>(s3, Op(s2, 0)));
        break;
      }
      case Kind::FourOpFmAm: {  // (1 -> 2) + (3 -> 4)
        sum = Op(s2, o1);
        sum += Op(s4, Op<true>(s3, 0));
        break;
      }
      default: {  // 1 + (2 -> 3) + 4
        sum = o1 + Op<true>(s3, Op(s2, 0));
        sum += Op(s4, 0);
        break;
      }
    }
    Mix<kCh>(acc, sum, 0);
    Mix<kCh + 3>(acc, 0, 0);
  } else if constexpr (kCh == 6) {
    // Rhythm: the bass drum is channel 6 as a 2-op voice. Hi-hat, snare, tom, cymbal: one slot
    // each, with the hi-hat, snare and cymbal phases made from bits of the hi-hat and cymbal
    // phases and the noise generator. Rhythm voices are mixed at twice the level.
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
    const uint32_t h = hh.phase >> kWaveShift;
    const uint32_t x_hh = RhythmBit(h, tc_phase_last_), x_tc = RhythmBit(h, tc.phase >> kWaveShift);
    const uint32_t noise_hh = (noise_ >> kSlotHh) & 1, noise_sd = (noise_ >> kSlotSd) & 1;
    const uint32_t h8 = (h >> 8) & 1;
    const uint32_t hh_phase = x_hh << 9 | ((x_hh ^ noise_hh) ? 0xD0 : 0x34);
    const uint32_t sd_phase = h8 << 9 | (h8 ^ noise_sd) << 8;
    const uint32_t tc_phase = x_tc << 9 | 0x80;
    const int32_t o1 = RunFirst(s1, v);
    const int32_t o2 = Op(s2, o1 & ~v.add_mask);
    hh.phase += hh.inc;
    const int32_t o_hh = Emit<true>(hh, hh.wave[hh_phase]);
    const int32_t o_tom = Op<true>(tom, 0);
    sd.phase += sd.inc;
    const int32_t o_sd = Emit(sd, sd.wave[sd_phase]);
    tc.phase += tc.inc;
    const int32_t o_tc = Emit(tc, tc.wave[tc_phase]);
    Mix<6>(acc, 0, o2 * 2);
    Mix<7>(acc, o_hh * 2, o_sd * 2);
    Mix<8>(acc, o_tom * 2, o_tc * 2);
  }
}

template <bool kSilentVoices>
void Chip::Step(int16_t frame[2], int t) {
  int32_t acc[8] = {};
  if constexpr (kSilentVoices) {
    for (int i = 0; i < 8; ++i) acc[i] = silent_acc_[i][t];
  } else {
    static_cast<void>(t);
  }
  const uint32_t tc_phase_now = slot_[kSlotTc].phase >> kWaveShift;
  [&]<size_t... kCh>(std::index_sequence<kCh...>) {
    (RunChannel<static_cast<int>(kCh), kSilentVoices>(acc), ...);
  }(std::make_index_sequence<18>{});
  // The cymbal's phase bits are latched as the cymbal is run in rhythm mode only: the first
  // sample of rhythm mode sees those of the last sample it was on (random_opl2_4 shows it).
  if (rhythm_) tc_phase_last_ = tc_phase_now;
  // Key-on restarts the phase from 0 in the same sample, before the increment.
  for (uint64_t edges = key_edges_; edges; edges &= edges - 1) {
    Slot& s = slot_[std::countr_zero(edges)];
    if (s.key) s.phase = s.inc;
  }
  frame[0] = Clamp16(Clamp16(acc[1] + acc[3]) + Clamp16(acc[2] + acc[3]));
  frame[1] = Clamp16(Clamp16(acc[5] + acc[7]) + Clamp16(acc[6] + acc[7]));
  if (out_bits_changed_) {
    for (int ch = 0; ch < 18; ++ch) voice_[ch].acc_right = voice_[ch].acc_right_next;
    out_bits_changed_ = false;
  }
  ClockEnvelopes();

  // Timers of the sample: envelope timer, LFOs, noise.
  AdvanceEnvelopeTimer();
  ++sample_;
  if ((sample_ & 1023) == 0) UpdateVibrato();
  if ((sample_ & 63) == 0) am_pos_ = static_cast<uint16_t>(am_pos_ == 209 ? 0 : am_pos_ + 1);
  const int tri = am_pos_ <= 105 ? am_pos_ : 210 - am_pos_;
  const uint8_t am = static_cast<uint8_t>(tri >> (dam_ ? 2 : 4));
  if (am != am_value_) {
    am_value_ = am;
    for (Slot& s : slot_) {
      if (s.am_mask) RefreshAttenuation(s);
    }
  }
  // The noise register: 23 bits, bit 0 ^ bit 14 shifted in at the top, one step per slot of
  // the sequence (36 per sample). Nine steps at a time: their feedback comes from bits 0-8 and
  // 14-22, none of which those steps replace.
  for (int i = 0; i < 4; ++i) {
    const uint32_t feedback = (noise_ ^ (noise_ >> 14)) & 0x1FF;
    noise_ = (noise_ >> 9) | (feedback << 14);
  }
}

// ---- Silent voices -------------------------------------------------------------------------

namespace {

constexpr int kN = Chip::kBlockFrames;

// A slot at maximum attenuation gives -1 where its wave is negative, else 0. The sine, square
// and log-saw waves are negative where bit 9 of the 10-bit phase is set (bit 31 of the
// accumulator); half, absolute, quarter-pulse and camel never. The alternating sine (4) is
// left to the sample loop.
constexpr int8_t kSignBit9[8] = {1, 0, 0, 0, -1, 0, 1, 1};

// Where the phase is 0x000 or 0x200, a modulation of -1 moves it across a sign change.
constexpr uint32_t kHalfWaveMask = 0x1FFu << 22;

constexpr uint32_t kNoModulation[kN] = {};

// A silent slot's outputs over a block as signs (1 where it gives -1), from its phase and
// increment, modulated by a slot whose signs are `mod`. The whole block is worked out whatever
// part of it is used.
VAQ_OPL3_INLINE void SilentSigns(uint32_t phase, uint32_t inc, uint32_t sign, const uint32_t* mod, uint32_t* n) {
  for (int t = 0; t < kN; ++t, phase += inc) {
    const uint32_t on_edge = static_cast<uint32_t>((phase & kHalfWaveMask) == 0);
    n[t] = ((phase >> 31) ^ (on_edge & mod[t])) & sign;
  }
}

}  // namespace

// The channels whose voice is silent until the next register write: a 2-op voice, a 4-op pair
// or the rhythm section (on channel 6) with every slot at the bottom of the envelope outside
// the attack, no key edge due, waves whose sign follows bit 9 or never turns, and a first slot
// whose last two outputs are 0 or -1 (so that its feedback is 0 or -1).
uint32_t Chip::FindSilentVoices() const {
  uint64_t quiet = 0;
  for (int i = 0; i < 36; ++i) {
    const Slot& s = slot_[i];
    if (s.env == 0x1FF && s.state != EgState::Attack && kSignBit9[WaveOf(s)] >= 0) quiet |= Bit(i);
  }
  quiet &= ~key_edges_;
  uint32_t silent = 0;
  for (int ch = 0; ch < 18; ++ch) {
    const Kind kind = voice_[ch].kind;
    if (kind == Kind::Partner) continue;
    const Channel& c = channel_[ch];
    uint64_t slots = Bit(c.slots[0]) | Bit(c.slots[1]);
    if (kind == Kind::Rhythm) {
      slots |= Bit(kSlotHh) | Bit(kSlotSd) | Bit(kSlotTom) | Bit(kSlotTc);
    } else if (kind != Kind::TwoOp) {
      slots |= Bit(channel_[ch + 3].slots[0]) | Bit(channel_[ch + 3].slots[1]);
    }
    const Slot& first = slot_[c.slots[0]];
    if ((quiet & slots) == slots && (first.out == 0 || first.out == -1) &&
        (first.prev_out == 0 || first.prev_out == -1)) {
      silent |= 1u << ch;
    }
  }
  return silent;
}

VAQ_OPL3_INLINE uint32_t Chip::SilentSign(const Slot& s) const {
  return static_cast<uint32_t>(kSignBit9[WaveOf(s)] > 0);
}

// A silent voice's first slot. Its feedback is -1 after a -1 in either of its last two
// outputs, and matters only where its phase sits on a sign change.
VAQ_OPL3_INLINE void Chip::SilentFirstSigns(const Slot& s1, const Voice& v, int frames, uint32_t* n1) const {
  const uint32_t sign1 = SilentSign(s1);
  uint32_t edge[kN];
  uint32_t phase = s1.phase;
  for (int t = 0; t < kN; ++t, phase += s1.inc) {
    n1[t] = (phase >> 31) & sign1;
    edge[t] = static_cast<uint32_t>((phase & kHalfWaveMask) == 0);
  }
  if (!v.fb_mask || !sign1) return;
  const uint32_t out1 = s1.out & 1, prev1 = s1.prev_out & 1;
  if (s1.inc == 0 && !(edge[0] && n1[0])) {
    // A phase that does not move (a channel at frequency 0, most often never played): on the
    // sign change at 0, the feedback keeps whatever the last two outputs had; off a sign
    // change it changes nothing. (On the one at 0x200 it alternates: frame by frame below.)
    if (edge[0]) std::fill(n1, n1 + kN, out1 | prev1);
    return;
  }
  uint32_t last = out1, before = prev1;
  for (int t = 0; t < frames; ++t) {
    n1[t] ^= edge[t] & (last | before);
    before = last;
    last = n1[t];
  }
}

// A silent slot after a block of `frames` frames whose signs were `n`: its phase moved on, its
// last output (and for a channel's first slot the one before) from the block's last frames.
void Chip::FinishSilentSlot(Slot& s, const uint32_t* n, int frames, bool first) {
  s.phase += static_cast<uint32_t>(frames) * s.inc;
  if (first) s.prev_out = frames >= 2 ? -static_cast<int32_t>(n[frames - 2]) : s.out;
  s.out = -static_cast<int32_t>(n[frames - 1]);
}

// The rhythm section silent: the bass drum a 2-op voice, the tom a slot on its own, and the
// hi-hat, snare and cymbal signs from the bits of the hi-hat and cymbal phases that make bit 9
// of their wave addresses (the noise only moves lower bits). The hi-hat sees the cymbal's phase
// of the frame before, as in the sample loop.
void Chip::RunSilentRhythm(int frames) {
  const Voice& v = voice_[6];
  Slot& bd1 = slot_[kSlotBd1];
  Slot& bd2 = slot_[kSlotBd2];
  Slot& hh = slot_[kSlotHh];
  Slot& sd = slot_[kSlotSd];
  Slot& tom = slot_[kSlotTom];
  Slot& tc = slot_[kSlotTc];
  uint32_t n_bd1[kN], n_bd2[kN], n_hh[kN], n_sd[kN], n_tom[kN], n_tc[kN];
  SilentFirstSigns(bd1, v, frames, n_bd1);
  SilentSigns(bd2.phase, bd2.inc, SilentSign(bd2), v.add_mask == 0 ? n_bd1 : kNoModulation, n_bd2);
  SilentSigns(tom.phase, tom.inc, SilentSign(tom), kNoModulation, n_tom);
  const uint32_t sign_hh = SilentSign(hh), sign_sd = SilentSign(sd), sign_tc = SilentSign(tc);
  uint32_t ph = hh.phase, pc = tc.phase;
  for (int t = 0; t < kN; ++t, ph += hh.inc, pc += tc.inc) {
    const uint32_t h = ph >> kWaveShift, c = pc >> kWaveShift, c_before = (pc - tc.inc) >> kWaveShift;
    n_hh[t] = RhythmBit(h, c_before) & sign_hh;
    n_sd[t] = (h >> 8) & 1 & sign_sd;
    n_tc[t] = RhythmBit(h, c) & sign_tc;
  }
  n_hh[0] = RhythmBit(hh.phase >> kWaveShift, tc_phase_last_) & sign_hh;

  int32_t early[3][kN + 2], late[3][kN + 2];
  for (int t = 0; t < kN; ++t) {
    early[0][t + 2] = 0;
    late[0][t + 2] = -2 * static_cast<int32_t>(n_bd2[t]);
    early[1][t + 2] = -2 * static_cast<int32_t>(n_hh[t]);
    late[1][t + 2] = -2 * static_cast<int32_t>(n_sd[t]);
    early[2][t + 2] = -2 * static_cast<int32_t>(n_tom[t]);
    late[2][t + 2] = -2 * static_cast<int32_t>(n_tc[t]);
  }
  FinishSilentSlot(bd1, n_bd1, frames, true);
  FinishSilentSlot(bd2, n_bd2, frames, false);
  FinishSilentSlot(hh, n_hh, frames, true);
  FinishSilentSlot(tom, n_tom, frames, true);
  FinishSilentSlot(sd, n_sd, frames, false);
  FinishSilentSlot(tc, n_tc, frames, false);
  MixSilentVoice<6>(early[0], late[0], frames);
  MixSilentVoice<7>(early[1], late[1], frames);
  MixSilentVoice<8>(early[2], late[2], frames);
}

// One silent voice over `frames` frames (at most kBlockFrames, with no vibrato step before the
// last): its slots' signs for the whole block from the phases, chained as its connection
// chains them, then its sums into silent_acc_ with the hand-over of Mix.
template <int kCh>
void Chip::RunSilentVoice(int frames) {
  constexpr int kLocal = kCh % 9;
  constexpr int kFirst = kCh / 9 * 18 + FirstSlotOf(kLocal);
  Voice& v = voice_[kCh];
  if constexpr (kCh == 6) {
    if (v.kind == Kind::Rhythm) return RunSilentRhythm(frames);
  }
  // A voice that has never sounded (every phase standing still in the positive half, every
  // output 0, nothing on its way to the mix) adds nothing and stays as it is.
  {
    bool four_op = false;
    bool still = v.left_pending == 0 && v.right_pending == 0 && v.right_carry == 0;
    if constexpr (kLocal < 3) {
      four_op = v.kind != Kind::TwoOp;
      if (four_op) still = still && voice_[kCh + 3].left_pending == 0 && voice_[kCh + 3].right_pending == 0;
    }
    for (int i = 0; i < (four_op ? 4 : 2) && still; ++i) {
      const Slot& s = slot_[kFirst + 3 * i];
      still = s.inc == 0 && (s.phase >> 31) == 0 && s.out == 0 && s.prev_out == 0;
    }
    if (still) return;
  }

  Slot& s1 = slot_[kFirst];
  Slot& s2 = slot_[kFirst + 3];
  uint32_t n1[kN], n2[kN];
  SilentFirstSigns(s1, v, frames, n1);

  // The other slots and the voice's early and late parts (see Mix), by the frame, from index 2
  // (indices 0 and 1 stand for the frames before the block).
  int32_t early[kN + 2], late[kN + 2] = {};
  if (v.kind == Kind::TwoOp) {
    const bool fm = v.add_mask == 0;  // the carrier modulated by the first slot, or both heard
    SilentSigns(s2.phase, s2.inc, SilentSign(s2), fm ? n1 : kNoModulation, n2);
    const uint32_t heard1 = fm ? 0 : 1;
    for (int t = 0; t < kN; ++t) {
      const int32_t o1 = -static_cast<int32_t>(n1[t] & heard1), o2 = -static_cast<int32_t>(n2[t]);
      if constexpr (kLocal >= 6) {
        early[t + 2] = o1;
        late[t + 2] = o2;
      } else {
        early[t + 2] = o1 + o2;
      }
    }
  } else if constexpr (kLocal < 3) {
    Slot& s3 = slot_[kFirst + 6];
    Slot& s4 = slot_[kFirst + 9];
    uint32_t n3[kN], n4[kN];
    const uint32_t sign2 = SilentSign(s2), sign3 = SilentSign(s3), sign4 = SilentSign(s4);
    switch (v.kind) {
      case Kind::FourOpFm:  // 1 -> 2 -> 3 -> 4
        SilentSigns(s2.phase, s2.inc, sign2, n1, n2);
        SilentSigns(s3.phase, s3.inc, sign3, n2, n3);
        SilentSigns(s4.phase, s4.inc, sign4, n3, n4);
        for (int t = 0; t < kN; ++t) early[t + 2] = -static_cast<int32_t>(n4[t]);
        break;
      case Kind::FourOpAm:  // 1 + (2 -> 3 -> 4)
        SilentSigns(s2.phase, s2.inc, sign2, kNoModulation, n2);
        SilentSigns(s3.phase, s3.inc, sign3, n2, n3);
        SilentSigns(s4.phase, s4.inc, sign4, n3, n4);
        for (int t = 0; t < kN; ++t) early[t + 2] = -static_cast<int32_t>(n1[t] + n4[t]);
        break;
      case Kind::FourOpFmAm:  // (1 -> 2) + (3 -> 4)
        SilentSigns(s2.phase, s2.inc, sign2, n1, n2);
        SilentSigns(s3.phase, s3.inc, sign3, kNoModulation, n3);
        SilentSigns(s4.phase, s4.inc, sign4, n3, n4);
        for (int t = 0; t < kN; ++t) early[t + 2] = -static_cast<int32_t>(n2[t] + n4[t]);
        break;
      default:  // 1 + (2 -> 3) + 4
        SilentSigns(s2.phase, s2.inc, sign2, kNoModulation, n2);
        SilentSigns(s3.phase, s3.inc, sign3, n2, n3);
        SilentSigns(s4.phase, s4.inc, sign4, kNoModulation, n4);
        for (int t = 0; t < kN; ++t) early[t + 2] = -static_cast<int32_t>(n1[t] + n3[t] + n4[t]);
        break;
    }
    FinishSilentSlot(s3, n3, frames, true);
    FinishSilentSlot(s4, n4, frames, false);
    // The pair's second channel hands over what it still had on its way, then nothing.
    Voice& partner = voice_[kCh + 3];
    silent_acc_[partner.acc_right][0] += partner.right_pending;
    if constexpr (kCh >= 9) silent_acc_[partner.acc_left][0] += partner.left_pending;
    partner.left_pending = partner.right_pending = 0;
  }
  FinishSilentSlot(s1, n1, frames, true);
  FinishSilentSlot(s2, n2, frames, false);

  MixSilentVoice<kCh>(early, late, frames);
}

// A silent voice's early and late parts by the frame (from index 2; indices 0 and 1 are the
// frames before the block and are written here) into silent_acc_, with the hand-over of Mix.
template <int kCh>
void Chip::MixSilentVoice(int32_t* early, int32_t* late, int frames) {
  constexpr int kLocal = kCh % 9;
  Voice& v = voice_[kCh];
  int32_t* left = silent_acc_[v.acc_left];
  int32_t* right = silent_acc_[v.acc_right];
  const int last = frames + 1;  // the block's last frame in early/late
  if constexpr (kLocal < 6 && kCh < 9) {
    // Left at once, right a frame later.
    early[1] = v.right_pending;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 2];
    for (int t = 0; t < kN; ++t) right[t] += early[t + 1];
    v.right_pending = early[last];
  } else if constexpr (kLocal < 6) {
    // Left and right each a frame later, from pending sums of their own.
    const int32_t left0 = v.left_pending;
    early[1] = v.right_pending;
    for (int t = 0; t < kN; ++t) right[t] += early[t + 1];
    early[1] = left0;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 1];
    v.left_pending = v.right_pending = early[last];
  } else if constexpr (kCh < 9) {
    // Left: early at once, late a frame later; right: both a frame later.
    int32_t both[kN + 2];
    for (int t = 0; t < kN; ++t) both[t + 2] = early[t + 2] + late[t + 2];
    both[1] = v.right_pending;
    late[1] = v.left_pending;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 2] + late[t + 1];
    for (int t = 0; t < kN; ++t) right[t] += both[t + 1];
    v.left_pending = late[last];
    v.right_pending = both[last];
  } else {
    // Left: both a frame later; right: early a frame later, late two frames later (the pending
    // right sum stands for the frame before the block, the carried late part for the one
    // before that).
    int32_t both[kN + 2], right_in[kN + 2];
    for (int t = 0; t < kN; ++t) both[t + 2] = early[t + 2] + late[t + 2];
    both[1] = v.left_pending;
    late[1] = v.right_carry;
    right_in[1] = v.right_pending;
    for (int t = 1; t < kN; ++t) right_in[t + 1] = early[t + 1] + late[t];
    for (int t = 0; t < kN; ++t) left[t] += both[t + 1];
    for (int t = 0; t < kN; ++t) right[t] += right_in[t + 1];
    v.left_pending = both[last];
    v.right_pending = early[last] + late[last - 1];
    v.right_carry = late[last];
  }
}

void Chip::RunSilentVoices(int frames) {
  for (int32_t* acc : silent_acc_) std::fill(acc, acc + kBlockFrames, 0);
  [&]<size_t... kCh>(std::index_sequence<kCh...>) {
    ((silent_ >> kCh & 1 ? RunSilentVoice<static_cast<int>(kCh)>(frames) : void()), ...);
  }(std::make_index_sequence<18>{});
}

void Chip::Generate(int16_t frame[2]) { Step(frame); }

// Frame by frame, except that silent voices are worked out a block at a time beforehand; a
// frame with a key edge or an output-bit change due goes through the plain loop first.
void Chip::Render(int16_t* out, size_t frames) {
  while (frames > 0) {
    if (key_edges_ || out_bits_changed_) {
      Step(out);
      out += 2;
      --frames;
      continue;
    }
    // (A short run is not worth the look.)
    silent_ = frames >= 16 ? FindSilentVoices() : 0;
    if (!silent_) {
      for (; frames > 0; --frames, out += 2) Step(out);
      return;
    }
    const size_t to_vibrato = 1024 - (sample_ & 1023);
    const int n = static_cast<int>(std::min({frames, static_cast<size_t>(kBlockFrames), to_vibrato}));
    RunSilentVoices(n);
    for (int t = 0; t < n; ++t) Step<true>(out + 2 * t, t);
    // The cymbal slot's phase as the next frame's hi-hat will see it, where the rhythm section
    // was run here.
    if (rhythm_ && (silent_ & (1u << 6))) tc_phase_last_ = (slot_[kSlotTc].phase - slot_[kSlotTc].inc) >> kWaveShift;
    silent_ = 0;
    out += 2 * n;
    frames -= static_cast<size_t>(n);
  }
}

}  // namespace vaq::opl3

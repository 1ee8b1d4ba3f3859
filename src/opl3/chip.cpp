// The YMF262 core: register decode on write, the per-sample slot pipeline on generate.
#include "opl3/chip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "opl3/chip_internal.h"

namespace vaq::opl3 {

using namespace detail;

namespace {

// Envelope steps at rates 48 and up (rate >> 2 of 12..15): the rate's low two bits add a
// step on some of four envelope-timer periods.
constexpr uint8_t kEgIncStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// The lowest rate group that can step on a counting sample, by egAdd: rates 48 and up can
// step on any sample; below that, rate >> 2 from 12 - egAdd on.
constexpr std::array<uint8_t, 15> kVisitGroup = [] {
  std::array<uint8_t, 15> t{};
  for (int add = 0; add < 15; ++add)
    t[add] = static_cast<uint8_t>(add ? std::max(1, 12 - add) : 12);
  return t;
}();

// The noise register: 23 bits, bit 0 ^ bit 14 shifted in at the top, one step per slot of the
// sequence (36 per sample). Nine steps at a time: their feedback comes from bits 0-8 and 14-22,
// none of which those steps replace.
constexpr uint32_t NoiseSteps36(uint32_t noise) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t feedback = (noise ^ (noise >> 14)) & 0x1FF;
    noise = (noise >> 9) | (feedback << 14);
  }
  return noise;
}

// The steps are linear in the register's bits, so a sample's 36 steps are the exclusive or of
// what they make of each byte of it alone.
struct NoiseTables {
  uint32_t byte[3][256];
};
constexpr NoiseTables kNoiseSample = [] {
  NoiseTables t{};
  for (int k = 0; k < 3; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t.byte[k][b] = NoiseSteps36((b << (8 * k)) & 0x7FFFFF);
  }
  return t;
}();
static_assert(NoiseSteps36(0x5A5A5A) == (kNoiseSample.byte[0][0x5A] ^ kNoiseSample.byte[1][0x5A] ^
                                         kNoiseSample.byte[2][0x5A]));

uint32_t NoiseAfterSample(uint32_t noise) {
  return kNoiseSample.byte[0][noise & 0xFF] ^ kNoiseSample.byte[1][(noise >> 8) & 0xFF] ^
         kNoiseSample.byte[2][noise >> 16];
}

// Likewise a whole block of samples at once, for the blocks where no one reads the register.
constexpr NoiseTables kNoiseBlock = [] {
  NoiseTables t{};
  for (int k = 0; k < 3; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t noise = (b << (8 * k)) & 0x7FFFFF;
      for (int i = 0; i < Chip::kBlockFrames; ++i) noise = NoiseSteps36(noise);
      t.byte[k][b] = noise;
    }
  }
  return t;
}();

uint32_t NoiseAfterSamples(uint32_t noise, int n) {
  if (n == Chip::kBlockFrames) {
    return kNoiseBlock.byte[0][noise & 0xFF] ^ kNoiseBlock.byte[1][(noise >> 8) & 0xFF] ^
           kNoiseBlock.byte[2][noise >> 16];
  }
  for (int i = 0; i < n; ++i) noise = NoiseAfterSample(noise);
  return noise;
}

// The output stage: each side's two sums clamped to 16 bits, then their sum clamped again.
void ClampFrame(const int32_t* acc, int16_t frame[2]) {
#if defined(__SSE2__)
  // Saturating packs and adds do just that, both sides at once.
  const __m128i sums = _mm_setr_epi32(acc[kAccA] + acc[kAccAC], acc[kAccB] + acc[kAccBD],
                                      acc[kAccC] + acc[kAccAC], acc[kAccD] + acc[kAccBD]);
  const __m128i halves = _mm_packs_epi32(sums, sums);  // A B C D A B C D
  const __m128i both = _mm_adds_epi16(halves, _mm_srli_epi64(halves, 32));
  const int32_t lr = _mm_cvtsi128_si32(both);
  frame[0] = static_cast<int16_t>(lr & 0xFFFF);
  frame[1] = static_cast<int16_t>(lr >> 16);
#else
  const auto Clamp16 = [](int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
  };
  frame[0] = Clamp16(Clamp16(acc[kAccA] + acc[kAccAC]) + Clamp16(acc[kAccC] + acc[kAccAC]));
  frame[1] = Clamp16(Clamp16(acc[kAccB] + acc[kAccBD]) + Clamp16(acc[kAccD] + acc[kAccBD]));
#endif
}

// ClampFrame for frames t to t + 3 of a block's sums (by accumulator, then frame).
VAQ_OPL3_INLINE void ClampFrames4(const int32_t (*acc)[Chip::kBlockFrames], int t,
                                  int16_t* frames) {
#if defined(__SSE2__)
  const auto at = [&](int i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc[i] + t));
  };
  const __m128i ac = at(kAccAC), bd = at(kAccBD);
  const __m128i left = _mm_adds_epi16(_mm_packs_epi32(_mm_add_epi32(at(kAccA), ac), ac),
                                      _mm_packs_epi32(_mm_add_epi32(at(kAccC), ac), ac));
  const __m128i right = _mm_adds_epi16(_mm_packs_epi32(_mm_add_epi32(at(kAccB), bd), bd),
                                       _mm_packs_epi32(_mm_add_epi32(at(kAccD), bd), bd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(frames), _mm_unpacklo_epi16(left, right));
#else
  for (int k = 0; k < 4; ++k) {
    int32_t sums[8];
    for (int i = 0; i < 8; ++i) sums[i] = acc[i][t + k];
    ClampFrame(sums, frames + 2 * k);
  }
#endif
}

}  // namespace

Chip::Chip() { Reset(); }

Chip::SlotProbe Chip::Probe(int slot) const {
  const Slot& s = slot_[slot];
  return SlotProbe{Phase(s) >> kPhaseShift,      s.env,   static_cast<uint8_t>(s.state),
                   static_cast<int16_t>(Out(s)), s.level, static_cast<int16_t>(PrevOut(s))};
}

int16_t Chip::WaveOutput(int wave, uint32_t phase, uint32_t attenuation) {
  return static_cast<int16_t>(Exponentiate(kWaves.log[(wave & 7) * kWaveSize + (phase & 0x3FF)],
                                           (attenuation & 0x1FF) << 3));
}

void Chip::Reset() {
  const bool laneWise = lane_wise_;
  *this = Chip(0);
  lane_wise_ = laneWise;
}

Chip::Chip(int) {
  for (int i = 0; i < 36; ++i) slot_[i].lane = kLaneOfSlot[i];
  std::fill(std::begin(lanes_.att8), std::end(lanes_.att8), 0x1FF << 3);
  for (int a = 0; a < 2; ++a) {
    for (int ch = 0; ch < 9; ++ch) {
      Channel& c = channel_[a * 9 + ch];
      c.slots[0] = static_cast<uint8_t>(a * 18 + FirstSlotOf(ch));
      c.slots[1] = static_cast<uint8_t>(c.slots[0] + 3);
    }
  }
  UpdateRouting();
}

void Chip::Restore(const Chip& other) {
  const uint32_t channels = muted_channels_;
  const uint8_t drums = muted_drums_;
  int32_t* const wide = wide_;
  *this = other;
  wide_ = wide;
  if (channels != other.muted_channels_ || drums != other.muted_drums_) SetMuted(channels, drums);
}

void Chip::SetMuted(uint32_t channels, uint8_t drums) {
  muted_channels_ = channels & 0x3FFFF;
  muted_drums_ = drums & 0x1F;
  for (int bit = 0; bit < 5; ++bit) drum_keep_[bit] = (muted_drums_ >> bit & 1) ? 0 : -1;
  UpdateRouting();
}

bool Chip::Muted(int ch) const {
  if (rhythm_ && ch == kChBassDrum) return muted_drums_ & 0x10;
  if (rhythm_ && (ch == kChHiHatSnare || ch == kChTomCymbal)) return false;  // by DrumKeep
  return muted_channels_ >> ch & 1;
}

// The mask of a drum voice's slot in rhythm mode; -1 for every other slot.
int32_t Chip::DrumKeep(int slot) const {
  if (!rhythm_) return -1;
  switch (slot) {
    case kSlotHh:
      return drum_keep_[0];
    case kSlotTc:
      return drum_keep_[1];
    case kSlotTom:
      return drum_keep_[2];
    case kSlotSd:
      return drum_keep_[3];
    default:
      return -1;
  }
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
        nts_ = reg::NoteSelect(value);
      } else if (array == 1 && r == 0x04) {
        WriteFourOp(value);
      } else if (array == 1 && r == 0x05) {
        opl3_ = reg::Opl3Mode(value);
      }
      return;
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xE0: {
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
      s.amMask = reg::Tremolo(value) ? 0xFF : 0;
      s.vib = reg::Vibrato(value);
      s.egt = reg::Sustained(value);
      s.ksr = reg::KeyScaleRate(value);
      s.mult = reg::Multiple(value);
      break;
    case 0x40:
      s.ksl = reg::KeyScaleLevel(value);
      s.tl = reg::TotalLevel(value);
      break;
    case 0x60:
      s.ar = reg::AttackRate(value);
      s.dr = reg::DecayRate(value);
      break;
    case 0x80:
      s.sl = reg::SustainLevel(value);
      s.rr = reg::ReleaseRate(value);
      s.sustain = static_cast<uint16_t>((s.sl == 15 ? 31 : s.sl) << 4);
      break;
    default:  // 0xE0: OPL2 mode masks the waveform to the first four as it is written
      s.waveReg = reg::Waveform(value) & (opl3_ ? 7 : 3);
      lanes_.wave[s.lane] = s.waveReg * kWaveSize;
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
  c.cnt = reg::Connection(value);
  c.fb = reg::Feedback(value);
  // The enables are latched here: in OPL2 mode a C0 write turns on A and B whatever its bits.
  c.enables = opl3_ ? reg::Outputs(value) : 0x3;
  UpdateConnection(ch);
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
    c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | reg::FnumHigh(value));
    c.block = reg::Block(value);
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
    const bool on = reg::KeyOn(value);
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
// they are until the channels are written. The first channel of every pair is latched anew,
// the second where its bit is clear: in OPL2 mode a set bit leaves the second channel latched
// as a pair's (probe_opl2_pair_104).
void Chip::WriteFourOp(uint8_t value) {
  fourop_ = reg::FourOpPairs(value);
  for (int bit = 0; bit < 6; ++bit) {
    const int head = bit / 3 * 9 + bit % 3;
    UpdateConnection(head);
    if (!(fourop_ >> bit & 1)) UpdateConnection(head + 3);
  }
  UpdateRouting();
}

// A channel's connection, latched when its C0 or the pairs are written, by the mode at that
// time, as its row of the connection table: the 2-op row of its CNT bit; for a pair in OPL3
// mode, on both channels the pair's 4-op row by the CNT bits of both. In OPL3 mode a C0 write
// to either channel of a pair latches both; in OPL2 mode only the channel written, as 2-op, so
// that a pair's two latches can part (probe_opl2_pair_c0) and join again at a C0 write to
// either channel once OPL3 mode is back (probe_pair_reforms).
void Chip::UpdateConnection(int ch) {
  Channel& c = channel_[ch];
  c.connection = TwoOpKind(c.cnt);
  if (!opl3_) return;
  if (IsPairHead(ch)) {
    Channel& partner = channel_[ch + 3];
    c.connection = partner.connection = FourOpKind(c.cnt, partner.cnt);
  } else if (IsPairPartner(ch)) {
    Channel& head = channel_[ch - 3];
    c.connection = head.connection = FourOpKind(head.cnt, c.cnt);
  }
}

void Chip::WriteRhythm(uint8_t value) {
  dam_ = reg::TremoloDepth(value);
  am_due_ = true;
  dvb_ = reg::VibratoDepth(value);
  UpdateVibrato();
  rhythm_ = reg::RhythmMode(value);
  UpdateRouting();
  static constexpr struct {
    int slot, bit;
  } kDrumKeys[] = {{kSlotBd1, 4}, {kSlotBd2, 4}, {kSlotSd, 3},
                   {kSlotTom, 2}, {kSlotTc, 1},  {kSlotHh, 0}};
  for (const auto& drum : kDrumKeys)
    SetKey(drum.slot, kKeyRhythm, rhythm_ && reg::DrumKey(value, drum.bit));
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
  s.phaseInc = ((static_cast<uint32_t>(c.fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
  Inc(s) = (s.vib ? VibratoIncrement(s, c) : s.phaseInc) << kPhaseShift;
}

// The vibrato position moves every 1024 samples (and its depth with 0xBD): new increments for
// the slots that use it.
void Chip::UpdateVibrato() {
  for (int ch = 0; ch < 18; ++ch) {
    const Channel& c = channel_[ch];
    for (const uint8_t i : c.slots) {
      if (slot_[i].vib) Inc(slot_[i]) = VibratoIncrement(slot_[i], c) << kPhaseShift;
    }
  }
}

uint32_t Chip::VibratoIncrement(const Slot& s, const Channel& c) const {
  const int pos = (timers_.sample >> 10) & 7;
  int range = (c.fnum >> 7) & 7;
  if (!dvb_) range >>= 1;
  if ((pos & 3) == 0) return s.phaseInc;
  if (pos & 1) range >>= 1;
  const int fnum = c.fnum + ((pos & 4) ? -range : range);
  return ((static_cast<uint32_t>(fnum) << c.block) >> 1) * tables::kMultipleX2[s.mult] >> 1;
}

void Chip::UpdateSlotRates(Slot& s, const Channel& c) {
  const int offset = s.ksr ? c.ksv : c.ksv >> 2;
  auto effective = [offset](int rate) {
    return static_cast<uint8_t>(rate ? std::min(63, rate * 4 + offset) : 0);
  };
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

// Which slots reach a channel's output, by its kind (set first), from the connection table;
// none for the second channel of a pair.
Chip::Route Chip::RouteOf(int ch) const {
  const Kind kind = voice_[ch].kind;
  const Connection& c = ConnectionOf(kind);
  const int head = VoiceHead(ch, kind);
  Route r{0, c.doubled, {}};
  for (int op = FirstOpOf(ch, kind); op < c.ops; ++op) {
    if (c.heard >> op & 1) r.slots[r.count++] = static_cast<uint8_t>(VoiceSlot(head, op));
  }
  return r;
}

uint64_t Chip::VoiceSlots(int ch) const {
  const Kind kind = voice_[ch].kind;
  if (kind == Kind::BassDrumFm || kind == Kind::BassDrumAm) return kRhythmSlots;
  uint64_t slots = 0;
  for (int op = FirstOpOf(ch, kind); op < ConnectionOf(kind).ops; ++op)
    slots |= Bit(VoiceSlot(VoiceHead(ch, kind), op));
  return slots;
}

// The channels' kinds, feedback and mixing, rebuilt whenever the connections, the 4-op pairs,
// rhythm mode or the output enables change. The late part of the left sum of the coming frame
// is added by the connection in effect then: it is recomputed here from the slots' last
// outputs (see Step).
void Chip::UpdateRouting() {
  for (int ch = 0; ch < 18; ++ch) {
    const int array = ch / 9, local = ch % 9;
    const Channel& c = channel_[ch];
    Voice& v = voice_[ch];
    v.fbShift = static_cast<uint8_t>(c.fb ? 9 - c.fb : 0);
    v.fbMask = c.fb ? -1 : 0;
    // A 4-op voice is heard through the second channel's output enables.
    uint8_t enables = c.enables;
    v.pairSums = 0;
    if (array == 0 && rhythm_ && local >= kChBassDrum) {
      v.kind = local == kChBassDrum     ? BassDrumKind(c.cnt)
               : local == kChHiHatSnare ? Kind::HiHatSnare
                                        : Kind::TomCymbal;
    } else if (local < 3 && IsFourOp(c.connection) && IsFourOp(channel_[ch + 3].connection)) {
      v.kind = channel_[ch + 3].connection;
      enables = channel_[ch + 3].enables;
      v.pairSums = -1;
    } else if (local >= 3 && IsFourOp(c.connection)) {
      // Each channel of a pair keeps the connection latched at its own last C0 or 0x104 write
      // (in OPL2 mode such a write sets only the first channel's, as 2-op): a second channel
      // still latched as a pair's runs operators 3 and 4 of its row, fed by the first
      // channel's carrier, while that channel sounds as a 2-op voice (probe_opl2_pair_104,
      // probe_opl2_pair_c0, probe_pair_reforms).
      v.kind = IsFourOp(channel_[ch - 3].connection) ? Kind::Partner : c.connection;
    } else {
      // A first channel latched as a pair's whose second channel went 2-op is not heard.
      v.kind = TwoOpKind(c.cnt);
      if (IsFourOp(c.connection)) enables = 0;
    }
    unmuted_enables_[ch] = enables;
    if (Muted(ch)) enables = 0;
    v.accLeft = LeftAccumulator(enables);
    v.accRightNext = RightAccumulator(enables);
    // Array 0 adds its slots after slot 14 to the next left frame; array 1 all of them.
    const Route r = RouteOf(ch);
    int32_t late = 0;
    for (int i = 0; i < r.count; ++i) {
      if (ch >= 9 || IsLateSlot(r.slots[i])) late += Out(slot_[r.slots[i]]) & DrumKeep(r.slots[i]);
    }
    LeftPending(ch) = late << r.shift;
  }
  out_bits_changed_ = true;
  UpdateSilentCandidates();
  UpdateLaneRouting();
  if (groups_) UpdateGroupRouting();
}

void Chip::SetGroups(const uint8_t channelGroup[18], const uint8_t drumGroup[5], int groups) {
  groups_ = std::clamp(groups, 0, kMaxGroups);
  std::copy(channelGroup, channelGroup + 18, channel_group_);
  std::copy(drumGroup, drumGroup + 5, drum_group_);
  if (!groups_) return;
  UpdateGroupRouting();
  for (auto& parts : group_part_) {
    for (GroupPart& p : parts) {
      p.accRight = p.accRightNext;
      p.groupRight = p.group;
    }
  }
}

// The parts' groups and accumulators as UpdateRouting sets the voices' (without muting), and
// their late sums due at the next frame taken again from the slots, split by part.
void Chip::UpdateGroupRouting() {
  for (int ch = 0; ch < 18; ++ch) {
    uint8_t early = channel_group_[ch], late = channel_group_[ch];
    if (rhythm_ && ch == kChBassDrum) early = late = drum_group_[4];
    if (rhythm_ && ch == kChHiHatSnare) early = drum_group_[0], late = drum_group_[3];
    if (rhythm_ && ch == kChTomCymbal) early = drum_group_[2], late = drum_group_[1];
    const Route r = RouteOf(ch);
    int32_t sums[2] = {0, 0};
    for (int i = 0; i < r.count; ++i) {
      if (ch >= 9 || IsLateSlot(r.slots[i]))
        sums[IsLateSlot(r.slots[i]) ? 1 : 0] += Out(slot_[r.slots[i]]);
    }
    for (int part = 0; part < 2; ++part) {
      GroupPart& p = group_part_[ch][part];
      p.group = part == 0 ? early : late;
      p.accLeft = LeftAccumulator(unmuted_enables_[ch]);
      p.accRightNext = RightAccumulator(unmuted_enables_[ch]);
      p.leftPending = sums[part] << r.shift;
    }
  }
}

// ---- Envelope generator --------------------------------------------------------------------

// After a register write: the slot's attenuation and rates are new and its state may change.
void Chip::Touch(int slot) {
  RefreshAttenuation(slot_[slot]);
  Reschedule(slot);
  eg_check_ |= Bit(slot);
}

VAQ_OPL3_INLINE void Chip::RefreshAttenuation(Slot& s) {
  const uint32_t att = s.env + s.level + (am_value_ & s.amMask);
  Att8(s) = (att > 0x1FF ? 0x1FF : att) << 3;
}

// The rate group a slot steps in, 0 where no step can move its envelope: at the bottom in
// sustain or release, a rate of 0, or an attack at rate 60 and up (which only the key-on jump
// moves).
VAQ_OPL3_INLINE void Chip::Reschedule(int slot) {
  Slot& s = slot_[slot];
  const int rate = s.rate[static_cast<int>(s.state)];
  uint8_t group = static_cast<uint8_t>(rate >> 2);
  if ((s.state >= EgState::Sustain && s.env == 0x1FF) || (s.state == EgState::Attack && rate >= 60))
    group = 0;
  if (group == s.egGroup) return;
  s.egGroup = group;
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
// on the timer's counting samples, where its rate >> 2 plus egAdd makes 12, 13 or 14, the
// last two by the rate's low bits.
VAQ_OPL3_INLINE int Chip::EgShift(int rate, const Timers& tm) {
  if (rate == 0) return 0;
  const int hi = rate >> 2, lo = rate & 3;
  if (hi < 12) {
    if (!tm.egState) return 0;
    switch (hi + tm.egAdd) {
      case 12:
        return 1;
      case 13:
        return (lo >> 1) & 1;
      case 14:
        return lo & 1;
      default:
        return 0;
    }
  }
  int shift = (hi & 3) + kEgIncStep[lo][tm.egTimerLo];
  if (shift & 4) shift = 3;
  return shift ? shift : tm.egState;
}

// One sample of a slot's envelope generator; true when its attenuation or state changed.
// The state is looked at before the step: an attack at 0 turns to decay, a decay whose top
// five bits reach the sustain level turns to sustain, each without a step on that sample
// (the release-rate steps of a non-sustained envelope begin on the next). A slot in release
// with its key on restarts the attack (at once to 0 from rate 60), with no step. Outside the
// attack an attenuation whose top six bits are all set goes to 0x1FF on the next sample. A
// key-off sends the slot to release after the sample's step, and an attack takes no step
// without its key.
VAQ_OPL3_INLINE bool Chip::ClockEnvelope(Slot& s, const Timers& tm) {
  const bool key = s.key != 0;
  const bool restart = key && s.state == EgState::Release;
  const int rate = s.rate[static_cast<int>(restart ? EgState::Attack : s.state)];
  const int shift = EgShift(rate, tm);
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
// Every other slot's sample would leave it as it is. True where a slot changed.
VAQ_OPL3_INLINE bool Chip::ClockEnvelopes(const Timers& tm) {
  uint64_t visit = eg_from_group_[tm.visitGroup] | eg_check_ | key_edges_;
  if (!visit) return false;  // (nor is a check or an edge due)
  uint64_t check = 0;
  while (visit) {
    const int i = std::countr_zero(visit);
    visit &= visit - 1;
    if (ClockEnvelope(slot_[i], tm)) {
      check |= Bit(i);
      Reschedule(i);
    }
  }
  eg_check_ = check;
  key_edges_ = 0;
  return check != 0;
}

// The envelope timer, after each sample: on counting samples egAdd and the low bits are
// taken from it, then it counts.
VAQ_OPL3_INLINE void Chip::AdvanceEnvelopeTimer(Timers& tm) {
  if (tm.egState) {
    const uint64_t low = tm.egTimer & 0x1FFF;
    tm.egAdd = low ? static_cast<uint8_t>(std::countr_zero(low) + 1) : 0;
    tm.egTimerLo = static_cast<uint8_t>(tm.egTimer & 3);
    tm.egTimer = (tm.egTimer + 1) & ((uint64_t{1} << 36) - 1);
    tm.visitGroup = 12;
  } else {
    tm.visitGroup = kVisitGroup[tm.egAdd];
  }
  tm.egState = !tm.egState;
}

// ---- Operators and channels ----------------------------------------------------------------

// A slot's sample-loop fields, taken out of its lanes while the loop runs it (for a sample, or
// for a block of them) and put back after.
VAQ_OPL3_INLINE Chip::SlotRun Chip::TakeLane(int lane) const {
  return {lanes_.phase[lane], lanes_.inc[lane], kWaves.log + lanes_.wave[lane], lanes_.out[lane],
          lanes_.prevOut[lane]};
}

VAQ_OPL3_INLINE void Chip::PutLane(int lane, const SlotRun& s) {
  lanes_.phase[lane] = s.phase;
  lanes_.out[lane] = s.out;
  lanes_.prevOut[lane] = s.prevOut;
}

template <int kSlot>
VAQ_OPL3_INLINE Chip::SlotRun Chip::Take() const {
  return TakeLane(kLaneOfSlot[kSlot]);
}

template <int kSlot>
VAQ_OPL3_INLINE void Chip::Put(const SlotRun& s) {
  PutLane(kLaneOfSlot[kSlot], s);
}

// The wave index of this sample from the phase, which then advances.
VAQ_OPL3_INLINE uint32_t Chip::WaveIndex(SlotRun& s) {
  const uint32_t index = s.phase >> kWaveShift;
  s.phase += s.inc;
  return index;
}

// A slot over a block: its wave indices for frames 0..n-1 into `index` (its phase advanced
// past them), its attenuations into `att` from the rows the block's envelopes left.
VAQ_OPL3_INLINE Chip::BlockRun Chip::TakeBlockSlot(int slot, int n, uint32_t* index, int32_t* att) {
  const int lane = kLaneOfSlot[slot];
  const uint32_t phase = lanes_.phase[lane], inc = lanes_.inc[lane];
  // (A whole block's worth whatever n: a fixed count the compiler unrolls.)
  uint32_t p = phase;
#pragma GCC unroll 16
  for (int t = 0; t < kBlockFrames; ++t, p += inc) index[t] = p >> kWaveShift;
  lanes_.phase[lane] = phase + static_cast<uint32_t>(n) * inc;
  int32_t value = block_att8_[0][lane];
  if (!(block_moved_ >> slot & 1)) {
#pragma GCC unroll 16
    for (int t = 0; t < kBlockFrames; ++t) att[t] = value;
  } else {
    // Each run of one value is stored four at a time from its start (past its end the next
    // run's stores, or the padding, take over).
    int from = 0;
    const auto fill = [&](int end) {
      const int32_t four[4] = {value, value, value, value};
      for (int t = from; t < end; t += 4) std::memcpy(att + t, four, sizeof four);
    };
    for (int r = 1; r < block_rows_; ++r) {
      if (block_att8_[r][lane] == value) continue;
      fill(block_row_from_[r]);
      from = block_row_from_[r];
      value = block_att8_[r][lane];
    }
    fill(n);
  }
  return {0, kWaves.log + lanes_.wave[lane], lanes_.out[lane], lanes_.prevOut[lane]};
}

VAQ_OPL3_INLINE void Chip::PutBlockSlot(int slot, const BlockRun& s) {
  const int lane = kLaneOfSlot[slot];
  lanes_.out[lane] = s.out;
  lanes_.prevOut[lane] = s.prevOut;
}

// The phase addresses the wave with the modulation added.
template <bool kFirst, typename Run>
VAQ_OPL3_INLINE int32_t Chip::Op(Run& s, int32_t mod, int32_t att8) {
  const uint32_t phase = (WaveIndex(s) + static_cast<uint32_t>(mod)) & 0x3FF;
  return Emit<kFirst>(s, s.wave[phase], att8);
}

// The previous output is kept for the slots that can be a channel's first (the feedback).
template <bool kFirst, typename Run>
VAQ_OPL3_INLINE int32_t Chip::Emit(Run& s, int32_t waveLog, int32_t att8) {
  if constexpr (kFirst) s.prevOut = s.out;
  s.out = Exponentiate(waveLog, static_cast<uint32_t>(att8));
  return s.out;
}

// A channel's first slot, modulated by its own last two outputs.
template <typename Run>
VAQ_OPL3_INLINE int32_t Chip::RunFirst(Run& s, const Voice& v, int32_t att8) {
  return Op<true>(s, ((s.out + s.prevOut) >> v.fbShift) & v.fbMask, att8);
}

// The chip adds each output slot into the left and right sums at its own point of the slot
// sequence: the left sum of a frame closes after slot 14 of array 0, the right sum one sample
// earlier, after slot 14 of array 1; a slot that comes later lands in the following frame. A
// channel hands in its slots before (early) and after (late) the close of its array's sum:
// array 0 channels are all early for the right sum, array 1 channels all late for the left.
// Output bits act when a frame is mixed, the right frame (mixed a sample earlier) by the
// previous sample's bits (the accumulators: see Accumulator).
// Channels 0-5 of an array (4-op pairs included) have no slot after the close: their late
// parts are always 0.
template <int kCh>
VAQ_OPL3_INLINE void Chip::Mix(int32_t* acc, int32_t early, int32_t late) {
  Voice& v = voice_[kCh];
  if constexpr (kCh % 9 < 6) {
    static_cast<void>(late);
    if constexpr (kCh < 9) {
      acc[v.accLeft] += early;
    } else {
      acc[v.accLeft] += LeftPending(kCh);
      LeftPending(kCh) = early;
    }
    acc[v.accRight] += RightPending(kCh);
    RightPending(kCh) = early;
  } else if constexpr (kCh < 9) {
    acc[v.accLeft] += early + LeftPending(kCh);
    acc[v.accRight] += RightPending(kCh);
    LeftPending(kCh) = late;
    RightPending(kCh) = early + late;
  } else {
    acc[v.accLeft] += LeftPending(kCh);
    acc[v.accRight] += RightPending(kCh);
    LeftPending(kCh) = early + late;
    RightPending(kCh) = early + RightCarry(kCh);
    RightCarry(kCh) = late;
  }
}

// As Mix, for each of the voice's two parts on its own.
template <int kCh>
VAQ_OPL3_INLINE void Chip::MixGroups(int32_t early, int32_t late) {
  for (int part = 0; part < 2; ++part) {
    GroupPart& p = group_part_[kCh][part];
    int32_t* acc = group_acc_[p.group == kNoGroup ? kMaxGroups : p.group];
    int32_t* right = group_acc_[p.groupRight == kNoGroup ? kMaxGroups : p.groupRight];
    const int32_t e = part == 0 ? early : 0, l = part == 0 ? 0 : late;
    if constexpr (kCh % 9 < 6) {
      static_cast<void>(l);
      if constexpr (kCh < 9) {
        acc[p.accLeft] += e;
      } else {
        acc[p.accLeft] += p.leftPending;
        p.leftPending = e;
      }
      right[p.accRight] += p.rightPending;
      p.rightPending = e;
    } else if constexpr (kCh < 9) {
      acc[p.accLeft] += e + p.leftPending;
      right[p.accRight] += p.rightPending;
      p.leftPending = l;
      p.rightPending = e + l;
    } else {
      acc[p.accLeft] += p.leftPending;
      right[p.accRight] += p.rightPending;
      p.leftPending = e + l;
      p.rightPending = e + p.rightCarry;
      p.rightCarry = l;
    }
  }
}

// Each group's frame from its accumulators, clamped as the mix is; the accumulators cleared.
void Chip::FinishGroupFrame() {
  for (int g = 0; g < groups_; ++g) ClampFrame(group_acc_[g], group_out_[g] + 2 * group_at_);
  std::fill(group_acc_[0], group_acc_[0] + 8 * groups_, 0);
  std::fill(group_acc_[kMaxGroups], group_acc_[kMaxGroups] + 8, 0);
  if (out_bits_changed_) {
    for (auto& parts : group_part_) {
      for (GroupPart& p : parts) {
        p.accRight = p.accRightNext;
        p.groupRight = p.group;
      }
    }
  }
  ++group_at_;
}

// One voice's operators for the sample, chained as its row of the connection table says, at
// the attenuations `att8` (by operator), with the operators' fields in `s` (by operator): the
// heard operators before the close of the array's sum are its early part, those after it (set
// in `late`, as -1) its late part.
// A pair's second channel running on its own (kFirstOp 2) runs operators 3 and 4 of the row
// of its first channel, the first of them fed by that channel's carrier as it came out this
// sample (s[1].out).
template <Chip::Kind kKind, int kFirstOp, typename Run>
VAQ_OPL3_INLINE Chip::Parts Chip::VoiceSample(Run* s, const int32_t* att8, const Voice& v,
                                              const int32_t* late) {
  constexpr Connection kConn = ConnectionOf(kKind);
  int32_t out[4] = {};
  if constexpr (kFirstOp > 0) out[kFirstOp - 1] = s[kFirstOp - 1].out;
  Parts parts{0, 0};
  [&]<size_t... kOps>(std::index_sequence<kOps...>) VAQ_OPL3_LAMBDA_INLINE {
    const auto run = [&]<int kOp>() VAQ_OPL3_LAMBDA_INLINE {
      constexpr int8_t kFeed = kConn.feeds[kOp];
      if constexpr (kFeed == kFeedback) {
        out[kOp] = RunFirst(s[kOp], v, att8[kOp]);
      } else {
        // Operators 0 and 2 are a channel's first slots, which keep their previous output.
        out[kOp] = Op<kOp % 2 == 0>(s[kOp], kFeed == kUnmodulated ? 0 : out[kFeed >= 0 ? kFeed : 0],
                                    att8[kOp]);
      }
      if constexpr (kConn.heard >> kOp & 1) {
        parts.early += out[kOp] & ~late[kOp];
        parts.late += out[kOp] & late[kOp];
      }
    };
    (run.template operator()<static_cast<int>(kOps) + kFirstOp>(), ...);
  }
  (std::make_index_sequence<kConn.ops - kFirstOp>{});
  return parts;
}

// Per operator of the voice that channel kCh heads: its lane, and -1 where it comes after the
// close of its array's sum (see Mix).
template <int kCh>
inline constexpr std::array<uint8_t, 4> kVoiceLanes = {
    kLaneOfSlot[VoiceSlot(kCh, 0)], kLaneOfSlot[VoiceSlot(kCh, 1)],
    kLaneOfSlot[VoiceSlot(kCh % 9 < 3 ? kCh : 0, 2)],
    kLaneOfSlot[VoiceSlot(kCh % 9 < 3 ? kCh : 0, 3)]};
template <int kCh>
inline constexpr std::array<int32_t, 4> kVoiceLate = {IsLateSlot(VoiceSlot(kCh, 0)) ? -1 : 0,
                                                      IsLateSlot(VoiceSlot(kCh, 1)) ? -1 : 0, 0, 0};

// The fields of a voice's operators from kFrom on (by operator, at their index in `s`), out of
// their lanes and back.
template <int kCh, int kFrom, int kOps>
VAQ_OPL3_INLINE void Chip::TakeVoice(SlotRun* s) const {
  [&]<size_t... kOp>(std::index_sequence<kOp...>) VAQ_OPL3_LAMBDA_INLINE {
    ((s[kFrom + kOp] = Take<VoiceSlot(kCh, kFrom + static_cast<int>(kOp))>()), ...);
  }
  (std::make_index_sequence<kOps - kFrom>{});
}

template <int kCh, int kFrom, int kOps>
VAQ_OPL3_INLINE void Chip::PutVoice(const SlotRun* s) {
  [&]<size_t... kOp>(std::index_sequence<kOp...>) VAQ_OPL3_LAMBDA_INLINE {
    (Put<VoiceSlot(kCh, kFrom + static_cast<int>(kOp))>(s[kFrom + kOp]), ...);
  }
  (std::make_index_sequence<kOps - kFrom>{});
}

// A voice's sample and its mix; a back half (kFirstOp 2) mixes as the pair's second channel.
template <int kCh, Chip::Kind kKind, int kFirstOp, bool kGroups>
VAQ_OPL3_INLINE void Chip::RunVoice(int32_t* acc) {
  constexpr Connection kConn = ConnectionOf(kKind);
  SlotRun s[4];
  TakeVoice<kCh, (kFirstOp > 0 ? kFirstOp - 1 : 0), kConn.ops>(s);
  int32_t att[4];
  for (int op = 0; op < 4; ++op) att[op] = lanes_.att8[kVoiceLanes<kCh>[op]];
  const Parts p = VoiceSample<kKind, kFirstOp>(s, att, voice_[kCh], kVoiceLate<kCh>.data());
  PutVoice<kCh, kFirstOp, kConn.ops>(s);
  if constexpr (kFirstOp > 0) {
    Mix<kCh + 3>(acc, p.early, p.late);
    if constexpr (kGroups) MixGroups<kCh + 3>(p.early, p.late);
  } else {
    Mix<kCh>(acc, p.early, p.late);
    if constexpr (kConn.ops == 4) Mix<kCh + 3>(acc, 0, 0);
    if constexpr (kGroups) {
      MixGroups<kCh>(p.early, p.late);
      if constexpr (kConn.ops == 4) MixGroups<kCh + 3>(0, 0);
    }
  }
}

// The phase bits: h of the hi-hat slot and c of the cymbal slot (10-bit phases), each as its
// slot uses it. The cymbal slot comes after the hi-hat in the slot sequence, so the hi-hat
// still sees the cymbal's phase of the previous sample (`cLast`); the cymbal sees this
// sample's. The snare takes the hi-hat's bit 8. The noise register steps on every slot of the
// sequence and a slot reads its bit 0 as it passes: bit n of the sample's starting value
// `noise` for slot n. (All of this established from the rhythm vector.)
VAQ_OPL3_INLINE Chip::DrumIndices Chip::DrumWaveIndices(uint32_t h, uint32_t c, uint32_t cLast,
                                                        uint32_t noise) {
  const uint32_t xHh = RhythmBit(h, cLast), xTc = RhythmBit(h, c);
  const uint32_t noiseHh = (noise >> kSlotHh) & 1, noiseSd = (noise >> kSlotSd) & 1;
  const uint32_t h8 = (h >> 8) & 1;
  // The hi-hat's low bits: 0xD0 where its bit and the noise differ, else 0x34.
  return {xHh << 9 | (0x34u ^ (-(xHh ^ noiseHh) & (0xD0u ^ 0x34u))), h8 << 9 | (h8 ^ noiseSd) << 8,
          xTc << 9 | 0x80};
}

VAQ_OPL3_INLINE void Chip::GiveDrumIndices() {
  const DrumIndices d =
      DrumWaveIndices(Phase(slot_[kSlotHh]) >> kWaveShift, Phase(slot_[kSlotTc]) >> kWaveShift,
                      tc_phase_last_, noise_);
  lane_index_[kLaneOfSlot[kSlotHh]] = static_cast<int32_t>(d.hh);
  lane_index_[kLaneOfSlot[kSlotSd]] = static_cast<int32_t>(d.sd);
  lane_index_[kLaneOfSlot[kSlotTc]] = static_cast<int32_t>(d.tc);
}

// The rhythm section's sample, run with channel 6 in three parts that meet only in the sums:
// the bass drum as the table says; the tom, a slot on its own; the hi-hat, snare and cymbal, one
// slot each, with their phases made from bits of the hi-hat and cymbal phases and the noise
// generator. Rhythm voices are mixed at twice the level. The slots' fields are in `s` in the
// voice's operator order (bass drum, hi-hat and snare, tom and cymbal); the parts are the three
// channels', before muting.
template <Chip::Kind kKind>
VAQ_OPL3_INLINE int32_t Chip::BassDrumSample(SlotRun* s, const int32_t* att8) {
  constexpr Connection kBd = ConnectionOf(kKind);
  static_assert(kBd.heard == 0b10);
  const int32_t o1 = RunFirst(s[0], voice_[kChBassDrum], att8[kLaneOfSlot[kSlotBd1]]);
  return 2 * Op<false>(s[1], kBd.feeds[1] == 0 ? o1 : 0, att8[kLaneOfSlot[kSlotBd2]]);
}

VAQ_OPL3_INLINE int32_t Chip::TomSample(SlotRun& tom, const int32_t* att8) {
  return 2 * Op<true>(tom, 0, att8[kLaneOfSlot[kSlotTom]]);
}

// A drum slot with kSounding false sits at the bottom of its envelope: it gives -1 where its
// wave's sign (`sign`, see SilentSign) is set at bit 9 of the index, else 0.
template <bool kSounding, bool kFirst>
VAQ_OPL3_INLINE int32_t Chip::EmitDrum(SlotRun& s, uint32_t index, int32_t att8,
                                       const uint32_t* signs, int drum) {
  if constexpr (kSounding) return Emit<kFirst>(s, s.wave[index], att8);
  if constexpr (kFirst) s.prevOut = s.out;
  s.out = -static_cast<int32_t>((index >> 9) & signs[drum]);
  return s.out;
}

template <bool kHh, bool kSd, bool kTc>
VAQ_OPL3_INLINE Chip::Cymbals Chip::CymbalsSample(SlotRun& hh, SlotRun& sd, SlotRun& tc,
                                                  const int32_t* att8, uint32_t noise,
                                                  uint32_t tcLast, const uint32_t* signs) {
  static_assert(ConnectionOf(Kind::HiHatSnare).heard == 0b11 &&
                ConnectionOf(Kind::TomCymbal).heard == 0b11);
  const DrumIndices d =
      DrumWaveIndices(hh.phase >> kWaveShift, tc.phase >> kWaveShift, tcLast, noise);
  hh.phase += hh.inc;
  sd.phase += sd.inc;
  tc.phase += tc.inc;
  return {2 * EmitDrum<kHh, true>(hh, d.hh, att8[kLaneOfSlot[kSlotHh]], signs, 0),
          2 * EmitDrum<kSd, false>(sd, d.sd, att8[kLaneOfSlot[kSlotSd]], signs, 1),
          2 * EmitDrum<kTc, false>(tc, d.tc, att8[kLaneOfSlot[kSlotTc]], signs, 2)};
}

template <Chip::Kind kKind>
VAQ_OPL3_INLINE Chip::RhythmParts Chip::RhythmSample(SlotRun* s, const int32_t* att8,
                                                     uint32_t noise, uint32_t tcLast) {
  const int32_t bd = BassDrumSample<kKind>(s, att8);
  const Cymbals c = CymbalsSample<true, true, true>(s[2], s[3], s[5], att8, noise, tcLast, nullptr);
  const int32_t tom = TomSample(s[4], att8);
  return {{0, bd}, {c.hh, c.sd}, {tom, c.tc}};
}

VAQ_OPL3_INLINE void Chip::TakeRhythm(SlotRun* s) const {
  s[0] = Take<kSlotBd1>(), s[1] = Take<kSlotBd2>(), s[2] = Take<kSlotHh>();
  s[3] = Take<kSlotSd>(), s[4] = Take<kSlotTom>(), s[5] = Take<kSlotTc>();
}

VAQ_OPL3_INLINE void Chip::PutRhythm(const SlotRun* s) {
  Put<kSlotBd1>(s[0]), Put<kSlotBd2>(s[1]), Put<kSlotHh>(s[2]);
  Put<kSlotSd>(s[3]), Put<kSlotTom>(s[4]), Put<kSlotTc>(s[5]);
}

template <Chip::Kind kKind, bool kGroups>
VAQ_OPL3_INLINE void Chip::RunRhythm(int32_t* acc) {
  SlotRun s[6];
  TakeRhythm(s);
  const RhythmParts r = RhythmSample<kKind>(s, lanes_.att8, noise_, tc_phase_last_);
  PutRhythm(s);
  Mix<kChBassDrum>(acc, r.bd.early, r.bd.late);
  Mix<kChHiHatSnare>(acc, r.hhSd.early & drum_keep_[0], r.hhSd.late & drum_keep_[3]);
  Mix<kChTomCymbal>(acc, r.tomTc.early & drum_keep_[2], r.tomTc.late & drum_keep_[1]);
  if constexpr (kGroups) {
    // The groups take each drum whatever the mix's muting.
    MixGroups<kChBassDrum>(r.bd.early, r.bd.late);
    MixGroups<kChHiHatSnare>(r.hhSd.early, r.hhSd.late);
    MixGroups<kChTomCymbal>(r.tomTc.early, r.tomTc.late);
  }
}

template <int kCh, bool kGroups>
VAQ_OPL3_INLINE void Chip::RunChannel(int32_t* acc) {
  constexpr bool kCanHeadPair = kCh % 9 < 3, kCanEndPair = kCh % 9 >= 3 && kCh % 9 < 6;
  // A 4-op kind on a pair's second channel: the back half of the row (see VoiceSample).
  constexpr int kHead = kCanEndPair ? kCh - 3 : kCh, kFirstOp = kCanEndPair ? 2 : 0;
  switch (voice_[kCh].kind) {
    case Kind::TwoOpFm:
      return RunVoice<kCh, Kind::TwoOpFm, 0, kGroups>(acc);
    case Kind::TwoOpAm:
      return RunVoice<kCh, Kind::TwoOpAm, 0, kGroups>(acc);
    case Kind::FourOpFm:
      if constexpr (kCanHeadPair || kCanEndPair)
        RunVoice<kHead, Kind::FourOpFm, kFirstOp, kGroups>(acc);
      return;
    case Kind::FourOpFmAm:
      if constexpr (kCanHeadPair || kCanEndPair)
        RunVoice<kHead, Kind::FourOpFmAm, kFirstOp, kGroups>(acc);
      return;
    case Kind::FourOpAm:
      if constexpr (kCanHeadPair || kCanEndPair)
        RunVoice<kHead, Kind::FourOpAm, kFirstOp, kGroups>(acc);
      return;
    case Kind::FourOpAmAm:
      if constexpr (kCanHeadPair || kCanEndPair)
        RunVoice<kHead, Kind::FourOpAmAm, kFirstOp, kGroups>(acc);
      return;
    case Kind::BassDrumFm:
      if constexpr (kCh == kChBassDrum) RunRhythm<Kind::BassDrumFm, kGroups>(acc);
      return;
    case Kind::BassDrumAm:
      if constexpr (kCh == kChBassDrum) RunRhythm<Kind::BassDrumAm, kGroups>(acc);
      return;
    default:
      return;  // run with the voice that heads it
  }
}

template <bool kLaneWise, bool kGroups>
void Chip::Step(int16_t frame[2]) {
  static_assert(!(kLaneWise && kGroups), "groups run slot by slot");
  int32_t acc[8] = {};
  const uint32_t tcPhaseNow = Phase(slot_[kSlotTc]) >> kWaveShift;
  if constexpr (kLaneWise) {
    if (rhythm_) GiveDrumIndices();
    switch (rhythm_ << 1 | lane_pairs_) {
      case 0:
        RunLanes<false, false>(acc);
        break;
      case 1:
        RunLanes<false, true>(acc);
        break;
      case 2:
        RunLanes<true, false>(acc);
        break;
      default:
        RunLanes<true, true>(acc);
        break;
    }
  } else {
    [&]<size_t... kCh>(std::index_sequence<kCh...>) VAQ_OPL3_LAMBDA_INLINE {
      (RunChannel<static_cast<int>(kCh), kGroups>(acc), ...);
    }
    (std::make_index_sequence<18>{});
  }
  // The cymbal's phase bits are latched as the cymbal is run in rhythm mode only: the first
  // sample of rhythm mode sees those of the last sample it was on (random_opl2_4 shows it).
  if (rhythm_) tc_phase_last_ = tcPhaseNow;
  // Key-on restarts the phase from 0 in the same sample, before the increment.
  for (uint64_t edges = key_edges_; edges; edges &= edges - 1) {
    Slot& s = slot_[std::countr_zero(edges)];
    if (s.key) Phase(s) = Inc(s);
  }
  OutputFrame(acc, frame);
  if constexpr (kGroups) FinishGroupFrame();
  if (out_bits_changed_) {
    for (int ch = 0; ch < 18; ++ch) voice_[ch].accRight = voice_[ch].accRightNext;
    out_bits_changed_ = false;
    UpdateLaneAccumulators();
  }
  ClockSample(timers_);
  noise_ = NoiseAfterSample(noise_);
  if ((timers_.sample & 1023) == 0) UpdateVibrato();
}

// The frame's sums out: to the wide output where set, clamped into `frame`.
VAQ_OPL3_INLINE void Chip::OutputFrame(const int32_t* acc, int16_t frame[2]) {
  if (wide_) {
    wide_[0] = acc[kAccA] + acc[kAccC] + 2 * acc[kAccAC];
    wide_[1] = acc[kAccB] + acc[kAccD] + 2 * acc[kAccBD];
    wide_ += 2;
  }
  ClampFrame(acc, frame);
}

// The rest of the sample after the slots: the envelope generator, then the timers of the
// envelope and the tremolo (the noise register's and the vibrato's are the caller's). True
// where an attenuation may have changed.
VAQ_OPL3_INLINE bool Chip::ClockSample(Timers& tm) {
  bool changed = ClockEnvelopes(tm);
  AdvanceEnvelopeTimer(tm);
  ++tm.sample;
  // The tremolo's value moves with its position (every 64 samples) and its depth (0xBD).
  if ((tm.sample & 63) == 0) {
    am_pos_ = static_cast<uint16_t>(am_pos_ == 209 ? 0 : am_pos_ + 1);
    am_due_ = true;
  }
  if (am_due_) {
    am_due_ = false;
    const int tri = am_pos_ <= 105 ? am_pos_ : 210 - am_pos_;
    const uint8_t am = static_cast<uint8_t>(tri >> (dam_ ? 2 : 4));
    if (am != am_value_) {
      am_value_ = am;
      changed = true;
      for (Slot& s : slot_) {
        if (s.amMask) RefreshAttenuation(s);
      }
    }
  }
  return changed;
}

void Chip::Generate(int16_t frame[2]) { Step(frame); }

// Lane-wise where the processor can, else a block at a time.
void Chip::Render(int16_t* out, size_t frames) {
  if (lane_wise_) {
    LaneWiseFrames(out, frames);
    return;
  }
  SlotBySlotFrames(out, frames);
}

// The envelopes and timers of a block's frames, as ClockSample runs them frame by frame,
// keeping the attenuations each frame's slots see (a row taken where one changed) and the noise
// register where a drum reads it. (A function of its own, so that the timers and the noise
// register stay in registers: each sample's steps wait on the last's.)
void Chip::BlockEnvelopes(int n) {
  std::copy(std::begin(lanes_.att8), std::end(lanes_.att8), block_att8_[0]);
  block_row_from_[0] = 0;
  block_moved_ = 0;
  // The noise register is read by the hi-hat, snare and cymbal only (and moves on whole where
  // they are silent).
  constexpr uint64_t kCymbals = Bit(kSlotHh) | Bit(kSlotSd) | Bit(kSlotTc);
  if (rhythm_ && (block_quiet_ & kCymbals) != kCymbals) {
    BlockEnvelopesOf<true>(n);
  } else {
    BlockEnvelopesOf<false>(n);
    noise_ = NoiseAfterSamples(noise_, n);
  }
}

template <bool kNoise>
VAQ_OPL3_INLINE void Chip::BlockEnvelopesOf(int n) {
  int row = 0;
  const int32_t* rowAt = block_att8_[0];
  uint32_t noise = noise_;
  Timers tm = timers_;
  uint8_t am = am_value_;  // (the tremolo's value changes only where ClockSample says so)
  for (int t = 0; t < n; ++t) {
    block_att_at_[t] = rowAt;
    if constexpr (kNoise) {
      block_noise_[t] = noise;
      noise = NoiseAfterSample(noise);
    }
    if (ClockSample(tm) && t + 1 < n) {
      block_moved_ |= eg_check_ | (am_value_ != am ? ~uint64_t{0} : 0);
      am = am_value_;
      ++row;
      block_row_from_[row] = t + 1;
      std::copy(std::begin(lanes_.att8), std::end(lanes_.att8), block_att8_[row]);
      rowAt = block_att8_[row];
    }
  }
  block_rows_ = row + 1;
  if constexpr (kNoise) noise_ = noise;
  timers_ = tm;
}

// A block of n frames, voice by voice: first the envelopes and timers of every frame, with the
// attenuations each frame's slots see kept; then each voice over the whole block, the silent
// ones (silent_) from their phases alone, the others sample by sample at the kept
// attenuations; their sums hand over into block_acc_ as Mix does; then the frames. A frame's
// voices meet only in the sums, so this gives the frames Step does, where no key edge or
// output-bit change is due, no vibrato step comes before the last frame, and no pair's back
// half runs (which reads its first channel's carrier sample by sample).
template <bool kGroups>
VAQ_OPL3_INLINE void Chip::VoicesBlock(int16_t* out, int n) {
  BlockEnvelopes(n);
  RunSilentVoices(n);
  RunSoundingVoices(n);
  silent_ = 0;
  int t = 0;
  if (!wide_) {
    for (; t + 4 <= n; t += 4) ClampFrames4(block_acc_, t, out + 2 * t);
  }
  for (; t < n; ++t) {
    int32_t acc[8];
    for (int i = 0; i < 8; ++i) acc[i] = block_acc_[i][t];
    OutputFrame(acc, out + 2 * t);
  }
  for (t = 0; t < n; ++t) {
    if constexpr (kGroups) {
      for (int g = 0; g < groups_; ++g) {
        for (int i = 0; i < 8; ++i) group_acc_[g][i] = group_block_acc_[g][i][t];
      }
      for (int i = 0; i < 8; ++i) group_acc_[kMaxGroups][i] = group_block_acc_[kMaxGroups][i][t];
      FinishGroupFrame();
    }
  }
  if ((timers_.sample & 1023) == 0) UpdateVibrato();
}

// The sounding voices over the block. A voice's sample waits on its first slot's feedback, the
// last output, so the voices run two at a time (2-op with 2-op, 4-op with 4-op, whatever their
// connections), their chains side by side: that costs instructions (the slots' lanes are then
// known only at run time) and saves time. The rhythm section runs by its parts.
void Chip::RunSoundingVoices(int n) {
  int twoOp[18], twoOpCount = 0;
  int fourOp[6], fourOpCount = 0;
  [&]<size_t... kChs>(std::index_sequence<kChs...>) {
    const auto run = [&]<int kCh>() {
      if (silent_ >> kCh & 1) return;
      const Kind kind = voice_[kCh].kind;
      if (kind == Kind::TwoOpFm || kind == Kind::TwoOpAm) {
        twoOp[twoOpCount++] = kCh;
      } else if (IsFourOp(kind) && fourOpCount < 6) {
        fourOp[fourOpCount++] = kCh;
      } else {
        RunVoiceBlock<kCh>(n);
      }
    };
    (run.template operator()<static_cast<int>(kChs)>(), ...);
  }
  (std::make_index_sequence<18>{});
  int pair = 0;
  for (; pair + 1 < fourOpCount; pair += 2) FourOpPairBlock(fourOp[pair], fourOp[pair + 1], n);
  if (pair < fourOpCount) FourOpBlock(fourOp[pair], n);
  for (pair = 0; pair + 1 < twoOpCount; pair += 2) TwoOpPairBlock(twoOp + pair, n);
  if (pair < twoOpCount) TwoOpBlock(twoOp[pair], n);
}

// A 4-op voice, or the rhythm section, over the block.
template <int kCh>
VAQ_OPL3_INLINE void Chip::RunVoiceBlock(int n) {
  constexpr bool kCanHeadPair = kCh % 9 < 3;
  switch (voice_[kCh].kind) {
    case Kind::FourOpFm:
      if constexpr (kCanHeadPair) VoiceBlock<kCh, Kind::FourOpFm>(n);
      return;
    case Kind::FourOpFmAm:
      if constexpr (kCanHeadPair) VoiceBlock<kCh, Kind::FourOpFmAm>(n);
      return;
    case Kind::FourOpAm:
      if constexpr (kCanHeadPair) VoiceBlock<kCh, Kind::FourOpAm>(n);
      return;
    case Kind::FourOpAmAm:
      if constexpr (kCanHeadPair) VoiceBlock<kCh, Kind::FourOpAmAm>(n);
      return;
    case Kind::BassDrumFm:
    case Kind::BassDrumAm:
      if constexpr (kCh == kChBassDrum) RhythmBlock(n);
      return;
    default:
      return;  // 2-op voices: see RunSoundingVoices; the others run with the voice heading them
  }
}

// A voice's parts over a block (see MixVoiceBlock): the two before the block's frames, and
// where the loop writes frames 0..n-1 (from index 2) only the frames after them; where it
// writes none, all of them.
VAQ_OPL3_INLINE void ClearParts(int32_t* parts, bool written, int n) {
  parts[0] = parts[1] = 0;
  std::fill(parts + (written ? n + 2 : 2), parts + Chip::kBlockFrames + 2, 0);
}

// Two 4-op voices over the block, side by side, whatever their connections.
void Chip::FourOpPairBlock(int a, int b, int n) {
  using Run = void (Chip::*)(int, int, int);
  constexpr int kFirst = static_cast<int>(Kind::FourOpFm);
  static constexpr auto kRuns = []<size_t... kAB>(std::index_sequence<kAB...>) {
    return std::array<Run, 16>{&Chip::FourOpPairOf<static_cast<Kind>(kFirst + kAB / 4),
                                                   static_cast<Kind>(kFirst + kAB % 4)>...};
  }
  (std::make_index_sequence<16>{});
  const int ka = static_cast<int>(voice_[a].kind) - kFirst,
            kb = static_cast<int>(voice_[b].kind) - kFirst;
  (this->*kRuns[ka * 4 + kb])(a, b, n);
}

template <Chip::Kind kA, Chip::Kind kB>
VAQ_OPL3_WIDE void Chip::FourOpPairOf(int a, int b, int n) {
  const int chs[2] = {a, b};
  BlockRun s[2][4];
  int slot[2][4];
  uint32_t index[2][4][kBlockFrames];
  int32_t att[2][4][kBlockFrames + 3];
  int32_t early[2][kBlockFrames + 2], late[2][kBlockFrames + 2];
  for (int k = 0; k < 2; ++k) {
    ClearParts(early[k], true, n);
    ClearParts(late[k], false, n);
    for (int op = 0; op < 4; ++op) {
      slot[k][op] = VoiceSlot(chs[k], op);
      s[k][op] = TakeBlockSlot(slot[k][op], n, index[k][op], att[k][op]);
    }
  }
  constexpr int32_t kNoneLate[4] = {};
  const Voice& v0 = voice_[a];
  const Voice& v1 = voice_[b];
  for (int t = 0; t < n; ++t) {
    int32_t att0[4], att1[4];
    for (int op = 0; op < 4; ++op) {
      s[0][op].index = index[0][op][t], att0[op] = att[0][op][t];
      s[1][op].index = index[1][op][t], att1[op] = att[1][op][t];
    }
    early[0][t + 2] = VoiceSample<kA, 0>(s[0], att0, v0, kNoneLate).early;
    early[1][t + 2] = VoiceSample<kB, 0>(s[1], att1, v1, kNoneLate).early;
  }
  for (int k = 0; k < 2; ++k) {
    for (int op = 0; op < 4; ++op) PutBlockSlot(slot[k][op], s[k][op]);
    MixVoiceBlock(chs[k], true, early[k], late[k], n);
  }
}

// One 4-op voice over the block.
void Chip::FourOpBlock(int ch, int n) {
  using Run = void (Chip::*)(int);
  constexpr int kFirst = static_cast<int>(Kind::FourOpFm);
  static constexpr auto kRuns = []<size_t... kCh>(std::index_sequence<kCh...>) {
    return std::array<std::array<Run, 4>, 6>{
        {{&Chip::VoiceBlock<kCh / 3 * 9 + kCh % 3, Kind::FourOpFm>,
          &Chip::VoiceBlock<kCh / 3 * 9 + kCh % 3, Kind::FourOpFmAm>,
          &Chip::VoiceBlock<kCh / 3 * 9 + kCh % 3, Kind::FourOpAm>,
          &Chip::VoiceBlock<kCh / 3 * 9 + kCh % 3, Kind::FourOpAmAm>}...}};
  }
  (std::make_index_sequence<6>{});
  (this->*kRuns[ch / 9 * 3 + ch % 9][static_cast<int>(voice_[ch].kind) - kFirst])(n);
}

// One 2-op voice over the block.
void Chip::TwoOpBlock(int ch, int n) {
  using Run = void (Chip::*)(int);
  static constexpr auto kRuns = []<size_t... kCh>(std::index_sequence<kCh...>) {
    return std::array<std::array<Run, 2>, 18>{
        {{&Chip::VoiceBlock<static_cast<int>(kCh), Kind::TwoOpFm>,
          &Chip::VoiceBlock<static_cast<int>(kCh), Kind::TwoOpAm>}...}};
  }
  (std::make_index_sequence<18>{});
  (this->*kRuns[ch][voice_[ch].kind == Kind::TwoOpAm])(n);
}

template <int kCh, Chip::Kind kKind>
void Chip::VoiceBlock(int n) {
  constexpr int kOps = ConnectionOf(kKind).ops;
  constexpr bool kHasLate = kVoiceLate<kCh>[1] && (ConnectionOf(kKind).heard & 2);
  int32_t early[kBlockFrames + 2], late[kBlockFrames + 2];
  ClearParts(early, true, n);
  ClearParts(late, kHasLate, n);
  SlotRun s[4];
  TakeVoice<kCh, 0, kOps>(s);
  for (int t = 0; t < n; ++t) {
    const int32_t* row = block_att_at_[t];
    int32_t att[4];
    for (int op = 0; op < kOps; ++op) att[op] = row[kVoiceLanes<kCh>[op]];
    const Parts p = VoiceSample<kKind, 0>(s, att, voice_[kCh], kVoiceLate<kCh>.data());
    early[t + 2] = p.early;
    if constexpr (kHasLate) late[t + 2] = p.late;
  }
  PutVoice<kCh, 0, kOps>(s);
  MixVoiceBlock(kCh, kOps == 4, early, late, n);
}

// A 2-op voice's class: bit 0 its CNT bit, bit 1 whether its carrier comes after the close of
// the sum (channels 6-8 of an array).
constexpr int TwoOpClass(int ch, VoiceKind kind) {
  return (kind == VoiceKind::TwoOpAm ? 1 : 0) | (IsLateSlot(VoiceSlot(ch, 1)) ? 2 : 0);
}

// Two 2-op voices (the channels at `chs`) over the block, side by side, by their classes.
void Chip::TwoOpPairBlock(const int* chs, int n) {
  using Run = void (Chip::*)(const int*, int);
  static constexpr auto kRuns = []<size_t... kAB>(std::index_sequence<kAB...>) {
    return std::array<Run, 16>{
        &Chip::TwoOpPairOf<static_cast<int>(kAB / 4), static_cast<int>(kAB % 4)>...};
  }
  (std::make_index_sequence<16>{});
  (this->*kRuns[TwoOpClass(chs[0], voice_[chs[0]].kind) * 4 +
                TwoOpClass(chs[1], voice_[chs[1]].kind)])(chs, n);
}

template <int kA, int kB>
void Chip::TwoOpPairOf(const int* chs, int n) {
  constexpr Kind kKindA = kA & 1 ? Kind::TwoOpAm : Kind::TwoOpFm;
  constexpr Kind kKindB = kB & 1 ? Kind::TwoOpAm : Kind::TwoOpFm;
  constexpr bool kLateA = kA & 2, kLateB = kB & 2;
  constexpr int32_t kLateOpsA[4] = {0, kLateA ? -1 : 0, 0, 0};
  constexpr int32_t kLateOpsB[4] = {0, kLateB ? -1 : 0, 0, 0};
  SlotRun s[2][2];
  int lane[2][2];
  int32_t early[2][kBlockFrames + 2], late[2][kBlockFrames + 2];
  ClearParts(early[0], kKindA == Kind::TwoOpAm || !kLateA, n);
  ClearParts(late[0], kLateA, n);
  ClearParts(early[1], kKindB == Kind::TwoOpAm || !kLateB, n);
  ClearParts(late[1], kLateB, n);
  for (int k = 0; k < 2; ++k) {
    for (int op = 0; op < 2; ++op) {
      lane[k][op] = kLaneOfSlot[VoiceSlot(chs[k], op)];
      s[k][op] = TakeLane(lane[k][op]);
    }
  }
  const Voice& v0 = voice_[chs[0]];
  const Voice& v1 = voice_[chs[1]];
  for (int t = 0; t < n; ++t) {
    const int32_t* row = block_att_at_[t];
    const int32_t att0[2] = {row[lane[0][0]], row[lane[0][1]]};
    const int32_t att1[2] = {row[lane[1][0]], row[lane[1][1]]};
    const Parts p0 = VoiceSample<kKindA, 0>(s[0], att0, v0, kLateOpsA);
    const Parts p1 = VoiceSample<kKindB, 0>(s[1], att1, v1, kLateOpsB);
    if constexpr (kKindA == Kind::TwoOpAm || !kLateA) early[0][t + 2] = p0.early;
    if constexpr (kLateA) late[0][t + 2] = p0.late;
    if constexpr (kKindB == Kind::TwoOpAm || !kLateB) early[1][t + 2] = p1.early;
    if constexpr (kLateB) late[1][t + 2] = p1.late;
  }
  for (int k = 0; k < 2; ++k) {
    for (int op = 0; op < 2; ++op) PutLane(lane[k][op], s[k][op]);
    MixVoiceBlock(chs[k], false, early[k], late[k], n);
  }
}

// The rhythm section over a block, by its three parts (see RhythmSample): a part whose slots
// all sit at the bottom of the envelope is worked out from its phases alone (as a silent
// voice), the others sample by sample at the kept attenuations.
void Chip::RhythmBlock(int n) {
  // (Every part is written for the block's frames, by the silent or the sounding path.)
  int32_t bd[kBlockFrames + 2], hh[kBlockFrames + 2], sd[kBlockFrames + 2], tom[kBlockFrames + 2],
      tc[kBlockFrames + 2];
  for (int32_t* part : {bd, hh, sd, tom, tc}) ClearParts(part, true, n);
  // (Which slots sit at the bottom as of the block's start: the envelopes have run on since.)
  const auto quiet = [this](uint64_t slots) { return (block_quiet_ & slots) == slots; };
  const bool fm = voice_[kChBassDrum].kind == Kind::BassDrumFm;
  if (quiet(Bit(kSlotBd1) | Bit(kSlotBd2)) && SilentOutputs(slot_[kSlotBd1])) {
    SilentBassDrum(n, fm, bd);
  } else if (fm) {
    BassDrumBlock<Kind::BassDrumFm>(n, bd);
  } else {
    BassDrumBlock<Kind::BassDrumAm>(n, bd);
  }
  if (quiet(Bit(kSlotTom))) {
    SilentTom(n, tom);
  } else {
    SlotRun s = Take<kSlotTom>();
    for (int t = 0; t < n; ++t) tom[t + 2] = TomSample(s, block_att_at_[t]);
    Put<kSlotTom>(s);
  }
  if (quiet(Bit(kSlotHh) | Bit(kSlotSd) | Bit(kSlotTc))) {
    SilentCymbals(n, hh, sd, tc);
  } else {
    // Each of the three that sits at the bottom gives its sign alone.
    const int sounding = (quiet(Bit(kSlotHh)) ? 0 : 4) | (quiet(Bit(kSlotSd)) ? 0 : 2) |
                         (quiet(Bit(kSlotTc)) ? 0 : 1);
    [&]<size_t... kWhich>(std::index_sequence<kWhich...>) {
      ((sounding == static_cast<int>(kWhich)
            ? CymbalsBlock<(kWhich & 4) != 0, (kWhich & 2) != 0, (kWhich & 1) != 0>(n, hh, sd, tc)
            : void()),
       ...);
    }
    (std::make_index_sequence<8>{});
  }
  // The cymbal slot's phase as the next frame's hi-hat will see it.
  tc_phase_last_ = (Phase(slot_[kSlotTc]) - Inc(slot_[kSlotTc])) >> kWaveShift;
  MixRhythmBlock(bd, hh, sd, tom, tc, n);
}

template <bool kHh, bool kSd, bool kTc>
VAQ_OPL3_WIDE void Chip::CymbalsBlock(int n, int32_t* hh, int32_t* sd, int32_t* tc) {
  SlotRun s[3] = {Take<kSlotHh>(), Take<kSlotSd>(), Take<kSlotTc>()};
  const uint32_t signs[3] = {SilentSign(slot_[kSlotHh]), SilentSign(slot_[kSlotSd]),
                             SilentSign(slot_[kSlotTc])};
  // No drum of the three modulates another: their wave indices for the whole block come first,
  // from the phases (the cymbal's of the frame before as (phase - increment), the one before
  // the block as latched) and the noise register, in a loop the compiler vectorises.
  uint32_t index[3][kBlockFrames];
  const uint32_t incH = s[0].inc, incC = s[2].inc;
  for (int t = 0; t < n; ++t) {
    const uint32_t h = s[0].phase + static_cast<uint32_t>(t) * incH;
    const uint32_t c = s[2].phase + static_cast<uint32_t>(t) * incC;
    const DrumIndices d = DrumWaveIndices(h >> kWaveShift, c >> kWaveShift,
                                          (c - incC) >> kWaveShift, block_noise_[t]);
    index[0][t] = d.hh, index[1][t] = d.sd, index[2][t] = d.tc;
  }
  if (n > 0) {
    const DrumIndices d = DrumWaveIndices(s[0].phase >> kWaveShift, s[2].phase >> kWaveShift,
                                          tc_phase_last_, block_noise_[0]);
    index[0][0] = d.hh;
  }
  for (int t = 0; t < n; ++t) {
    const int32_t* att8 = block_att_at_[t];
    hh[t + 2] = 2 * EmitDrum<kHh, true>(s[0], index[0][t], att8[kLaneOfSlot[kSlotHh]], signs, 0);
    sd[t + 2] = 2 * EmitDrum<kSd, false>(s[1], index[1][t], att8[kLaneOfSlot[kSlotSd]], signs, 1);
    tc[t + 2] = 2 * EmitDrum<kTc, false>(s[2], index[2][t], att8[kLaneOfSlot[kSlotTc]], signs, 2);
  }
  for (SlotRun& slot : s) slot.phase += static_cast<uint32_t>(n) * slot.inc;
  Put<kSlotHh>(s[0]), Put<kSlotSd>(s[1]), Put<kSlotTc>(s[2]);
}

template <Chip::Kind kKind>
void Chip::BassDrumBlock(int n, int32_t* bd) {
  SlotRun s[2] = {Take<kSlotBd1>(), Take<kSlotBd2>()};
  for (int t = 0; t < n; ++t) bd[t + 2] = BassDrumSample<kKind>(s, block_att_at_[t]);
  Put<kSlotBd1>(s[0]), Put<kSlotBd2>(s[1]);
}

// Whether at least kFrameByFrameVoices voices sound outside silent_: then a frame's voices side
// by side, frame by frame, take less time than the voices of a block two at a time.
bool Chip::ManyVoicesSound() const {
  int sounding = 0;
  for (int ch = 0; ch < 18; ++ch) {
    const Kind kind = voice_[ch].kind;
    if (!(silent_ >> ch & 1) && kind != Kind::Partner && kind != Kind::HiHatSnare &&
        kind != Kind::TomCymbal)
      ++sounding;
  }
  return sounding >= kFrameByFrameVoices;
}

// The frames to the end of the block: at most kBlockFrames, and none past a vibrato step.
size_t Chip::BlockFrames(size_t frames) const {
  const size_t toVibrato = 1024 - (timers_.sample & 1023);
  return std::min({frames, static_cast<size_t>(kBlockFrames), toVibrato});
}

// Lane-wise, eight slots cost about what one costs slot by slot, silent or not, and a 4-op
// voice makes each sample wait on eight table lookups in a row. So a block goes lane-wise only
// where no 4-op voice is set up and nearly every slot sounds (kLaneWiseSlots and up, by the
// slot-by-slot loop's own rule of silent voices); otherwise it goes voice by voice, as in
// SlotBySlotFrames.
VAQ_OPL3_INLINE void Chip::LaneWiseFrames(int16_t* out, size_t frames) {
  while (frames > 0) {
    if (key_edges_ || out_bits_changed_) {
      Step<true>(out);
      out += 2;
      --frames;
      continue;
    }
    // (A short run is not worth the look.)
    if (frames < 16) {
      for (; frames > 0; --frames, out += 2) Step<true>(out);
      return;
    }
    silent_ = FindSilentVoices();
    uint64_t quiet = 0;
    for (uint32_t ch = silent_; ch; ch &= ch - 1) quiet |= voice_[std::countr_zero(ch)].silentSlots;
    const size_t n = BlockFrames(frames);
    if (!lane_pairs_ && 36 - std::popcount(quiet) >= kLaneWiseSlots) {
      silent_ = 0;
      for (size_t t = 0; t < n; ++t) Step<true>(out + 2 * t);
    } else if (never_silent_ || ManyVoicesSound()) {
      silent_ = 0;
      for (size_t t = 0; t < n; ++t) Step(out + 2 * t);
    } else {
      VoicesBlock(out, static_cast<int>(n));
    }
    out += 2 * n;
    frames -= n;
  }
}

// The groups need each voice's parts on their own, which only the slot-by-slot loop gives: with
// them Render's frames come from that loop, whatever LaneWise says (the mix is the same).
void Chip::RenderGroups(int16_t* mix, int16_t* const* out, size_t frames) {
  std::copy(out, out + groups_, group_out_);
  group_at_ = 0;
  SlotBySlotFrames<true>(mix, frames);
}

// Slot by slot: a frame with a key edge or an output-bit change due goes through the plain
// loop; the others a block of voices at a time (frame by frame where a pair's back half runs).
// With kGroups each frame's groups beside it.
template <bool kGroups>
VAQ_OPL3_INLINE void Chip::SlotBySlotFrames(int16_t* out, size_t frames) {
  while (frames > 0) {
    if (key_edges_ || out_bits_changed_ || never_silent_) {
      Step<false, kGroups>(out);
      out += 2;
      --frames;
      continue;
    }
    silent_ = FindSilentVoices();
    const int n = static_cast<int>(BlockFrames(frames));
    if (ManyVoicesSound()) {
      silent_ = 0;
      for (int t = 0; t < n; ++t) Step<false, kGroups>(out + 2 * t);
    } else {
      VoicesBlock<kGroups>(out, n);
    }
    out += 2 * n;
    frames -= static_cast<size_t>(n);
  }
}

}  // namespace vaq::opl3

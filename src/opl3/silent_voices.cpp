// Silent voices a block at a time: a voice whose slots all sit at the bottom of the envelope
// gives only 0 or -1 from each slot until the next register write, by the sign of the slot's
// wave, so its frames follow from the phases alone. Render works these out here, 64 frames at
// a time, and runs the sample loop for the other voices only; the frames are those Generate
// gives (block_render_test.cpp holds the two together).
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "opl3/chip.h"
#include "opl3/chip_internal.h"

namespace vaq::opl3 {

using namespace detail;

namespace {

constexpr int kN = Chip::kBlockFrames;

// Where the phase is 0x000 or 0x200, a modulation of -1 moves it across a sign change.
constexpr uint32_t kHalfWaveMask = 0x1FFu << 22;

constexpr uint32_t kNoModulation[kN] = {};

// A silent slot's outputs over a block as signs (1 where it gives -1), from its phase and
// increment, modulated by a slot whose signs are `mod`. The whole block is worked out whatever
// part of it is used.
VAQ_OPL3_INLINE void SilentSigns(uint32_t phase, uint32_t inc, uint32_t sign, const uint32_t* mod,
                                 uint32_t* n) {
  for (int t = 0; t < kN; ++t, phase += inc) {
    const uint32_t onEdge = static_cast<uint32_t>((phase & kHalfWaveMask) == 0);
    n[t] = ((phase >> 31) ^ (onEdge & mod[t])) & sign;
  }
}

}  // namespace

// The channels whose voice is silent until the next register write: a 2-op voice, a 4-op pair
// or the rhythm section (on channel 6) with every slot at the bottom of the envelope outside
// the attack, no key edge due, waves whose sign follows bit 9 or never turns, and a first slot
// whose last two outputs are 0 or -1 (so that its feedback is 0 or -1).
uint32_t Chip::FindSilentVoices() {
  uint64_t quiet = 0;
  for (int i = 0; i < 36; ++i) quiet |= static_cast<uint64_t>(AtTheBottom(i)) << i;
  block_quiet_ = quiet;
  uint32_t silent = 0;
  for (int ch = 0; ch < 18; ++ch) {
    const uint64_t slots = voice_[ch].silentSlots;
    if (slots && (quiet & slots) == slots && SilentOutputs(slot_[channel_[ch].slots[0]]))
      silent |= 1u << ch;
  }
  return silent & ~never_silent_;
}

// What FindSilentVoices looks at, from the routing: the slots of each voice this path can
// run, and the channels it leaves to the sample loop whatever their slots: the back half of
// a pair reads its first channel's carrier sample by sample, so both stay there.
void Chip::UpdateSilentCandidates() {
  never_silent_ = 0;
  for (int ch = 0; ch < 18; ++ch) {
    Voice& v = voice_[ch];
    const Kind kind = v.kind;
    v.silentSlots = 0;
    if (kind == Kind::Partner || kind == Kind::HiHatSnare || kind == Kind::TomCymbal) continue;
    if (IsBackHalf(ch, kind)) {
      never_silent_ |= 1u << ch | 1u << (ch - 3);
      continue;
    }
    v.silentSlots = VoiceSlots(ch);
  }
}

// A silent voice's first slot. Its feedback is -1 after a -1 in either of its last two
// outputs, and matters only where its phase sits on a sign change.
VAQ_OPL3_INLINE void Chip::SilentFirstSigns(const Slot& s1, const Voice& v, int frames,
                                            uint32_t* n1) const {
  const uint32_t sign1 = SilentSign(s1);
  uint32_t edge[kN];
  uint32_t phase = Phase(s1);
  for (int t = 0; t < kN; ++t, phase += Inc(s1)) {
    n1[t] = (phase >> 31) & sign1;
    edge[t] = static_cast<uint32_t>((phase & kHalfWaveMask) == 0);
  }
  if (!v.fbMask || !sign1) return;
  const uint32_t out1 = Out(s1) & 1, prev1 = PrevOut(s1) & 1;
  if (Inc(s1) == 0 && !(edge[0] && n1[0])) {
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
void Chip::FinishSilentSlot(const Slot& s, const uint32_t* n, int frames, bool first) {
  Phase(s) += static_cast<uint32_t>(frames) * Inc(s);
  if (first) PrevOut(s) = frames >= 2 ? -static_cast<int32_t>(n[frames - 2]) : Out(s);
  Out(s) = -static_cast<int32_t>(n[frames - 1]);
}

// The rhythm section's parts silent (see RhythmBlock): the bass drum chained as the table says,
// the tom a slot on its own, and the hi-hat, snare and cymbal signs from the bits of the hi-hat
// and cymbal phases that make bit 9 of their wave addresses (the noise only moves lower bits).
// The hi-hat sees the cymbal's phase of the frame before, as in the sample loop. Each drum's
// outputs, doubled, from index 2.
VAQ_OPL3_WIDE void Chip::SilentBassDrum(int frames, bool modulated, int32_t* oBd) {
  Slot& bd1 = slot_[kSlotBd1];
  Slot& bd2 = slot_[kSlotBd2];
  uint32_t nBd1[kN], nBd2[kN];
  SilentFirstSigns(bd1, voice_[kChBassDrum], frames, nBd1);
  SilentSigns(Phase(bd2), Inc(bd2), SilentSign(bd2), modulated ? nBd1 : kNoModulation, nBd2);
  for (int t = 0; t < kN; ++t) oBd[t + 2] = -2 * static_cast<int32_t>(nBd2[t]);
  FinishSilentSlot(bd1, nBd1, frames, true);
  FinishSilentSlot(bd2, nBd2, frames, false);
}

VAQ_OPL3_WIDE void Chip::SilentTom(int frames, int32_t* oTom) {
  Slot& tom = slot_[kSlotTom];
  uint32_t nTom[kN];
  SilentSigns(Phase(tom), Inc(tom), SilentSign(tom), kNoModulation, nTom);
  for (int t = 0; t < kN; ++t) oTom[t + 2] = -2 * static_cast<int32_t>(nTom[t]);
  FinishSilentSlot(tom, nTom, frames, true);
}

VAQ_OPL3_WIDE void Chip::SilentCymbals(int frames, int32_t* oHh, int32_t* oSd, int32_t* oTc) {
  Slot& hh = slot_[kSlotHh];
  Slot& sd = slot_[kSlotSd];
  Slot& tc = slot_[kSlotTc];
  uint32_t nHh[kN], nSd[kN], nTc[kN];
  const uint32_t signHh = SilentSign(hh), signSd = SilentSign(sd), signTc = SilentSign(tc);
  uint32_t ph = Phase(hh), pc = Phase(tc);
  for (int t = 0; t < kN; ++t, ph += Inc(hh), pc += Inc(tc)) {
    const uint32_t h = ph >> kWaveShift, c = pc >> kWaveShift,
                   cBefore = (pc - Inc(tc)) >> kWaveShift;
    nHh[t] = RhythmBit(h, cBefore) & signHh;
    nSd[t] = (h >> 8) & 1 & signSd;
    nTc[t] = RhythmBit(h, c) & signTc;
  }
  nHh[0] = RhythmBit(Phase(hh) >> kWaveShift, tc_phase_last_) & signHh;
  for (int t = 0; t < kN; ++t) {
    oHh[t + 2] = -2 * static_cast<int32_t>(nHh[t]);
    oSd[t + 2] = -2 * static_cast<int32_t>(nSd[t]);
    oTc[t + 2] = -2 * static_cast<int32_t>(nTc[t]);
  }
  FinishSilentSlot(hh, nHh, frames, true);
  FinishSilentSlot(sd, nSd, frames, false);
  FinishSilentSlot(tc, nTc, frames, false);
}

// The early and late parts of channels 6, 7, 8 from the drums' outputs over a block (from
// index 2), muted as the mix has them, into the block's sums; the groups take each drum
// whatever the mix's muting.
VAQ_OPL3_WIDE void Chip::MixRhythmBlock(int32_t* bd, int32_t* hh, int32_t* sd, int32_t* tom,
                                        int32_t* tc, int frames) {
  int32_t none[kN + 2] = {};
  if (groups_) {
    MixSilentGroups<kChBassDrum>(none, bd, frames);
    MixSilentGroups<kChHiHatSnare>(hh, sd, frames);
    MixSilentGroups<kChTomCymbal>(tom, tc, frames);
  }
  if (muted_drums_ & 0xF) {  // (drum_keep_ is -1 for each drum not muted)
    for (int t = 0; t < kN; ++t) {
      hh[t + 2] &= drum_keep_[0];
      sd[t + 2] &= drum_keep_[3];
      tom[t + 2] &= drum_keep_[2];
      tc[t + 2] &= drum_keep_[1];
    }
  }
  MixSilentVoice<kChBassDrum>(none, bd, frames);
  MixSilentVoice<kChHiHatSnare>(hh, sd, frames);
  MixSilentVoice<kChTomCymbal>(tom, tc, frames);
}

// One silent voice of kind kKind over `frames` frames (at most kBlockFrames, with no vibrato
// step before the last): its operators' signs for the whole block from the phases, chained as
// the connection table says, then its sums into block_acc_ with the hand-over of Mix.
template <int kCh, Chip::Kind kKind>
VAQ_OPL3_WIDE void Chip::RunSilentChain(int frames) {
  constexpr Connection kConn = ConnectionOf(kKind);
  Voice& v = voice_[kCh];
  uint32_t n[4][kN];
  SilentFirstSigns(slot_[VoiceSlot(kCh, 0)], v, frames, n[0]);
  for (int op = 1; op < kConn.ops; ++op) {
    const Slot& s = slot_[VoiceSlot(kCh, op)];
    SilentSigns(Phase(s), Inc(s), SilentSign(s),
                kConn.feeds[op] >= 0 ? n[kConn.feeds[op]] : kNoModulation, n[op]);
  }
  // The voice's early and late parts (see Mix), by the frame, from index 2 (indices 0 and 1
  // stand for the frames before the block).
  int32_t early[kN + 2], late[kN + 2];
  for (int t = 0; t < kN; ++t) {
    int32_t e = 0, l = 0;
    for (int op = 0; op < kConn.ops; ++op) {
      if (!(kConn.heard >> op & 1)) continue;
      (IsLateSlot(VoiceSlot(kCh, op)) ? l : e) -= static_cast<int32_t>(n[op][t]);
    }
    early[t + 2] = e;
    late[t + 2] = l;
  }
  for (int op = 0; op < kConn.ops; ++op)
    FinishSilentSlot(slot_[VoiceSlot(kCh, op)], n[op], frames, op % 2 == 0);
  MixVoiceBlockOf<kCh, kConn.ops == 4>(early, late, frames);
}

template <int kCh, bool kFourOp>
VAQ_OPL3_WIDE void Chip::MixVoiceBlockOf(int32_t* early, int32_t* late, int frames) {
  if constexpr (kFourOp) {
    // The pair's second channel hands over what it still had on its way, then nothing.
    Voice& partner = voice_[kCh + 3];
    block_acc_[partner.accRight][0] += RightPending(kCh + 3);
    if constexpr (kCh >= 9) block_acc_[partner.accLeft][0] += LeftPending(kCh + 3);
    LeftPending(kCh + 3) = RightPending(kCh + 3) = 0;
    if (groups_) {
      for (GroupPart& p : group_part_[kCh + 3]) {
        GroupBlockRow(p.groupRight)[p.accRight][0] += p.rightPending;
        if constexpr (kCh >= 9) GroupBlockRow(p.group)[p.accLeft][0] += p.leftPending;
        p.leftPending = p.rightPending = 0;
      }
    }
  }
  if (groups_) MixSilentGroups<kCh>(early, late, frames);
  MixSilentVoice<kCh>(early, late, frames);
}

void Chip::MixVoiceBlock(int ch, bool fourOp, int32_t* early, int32_t* late, int frames) {
  using Hand = void (Chip::*)(int32_t*, int32_t*, int);
  static constexpr auto kHands = []<size_t... kCh>(std::index_sequence<kCh...>) {
    return std::array<std::array<Hand, 2>, 18>{
        {{&Chip::MixVoiceBlockOf<static_cast<int>(kCh), false>,
          &Chip::MixVoiceBlockOf<static_cast<int>(kCh), kCh % 9 < 3>}...}};
  }
  (std::make_index_sequence<18>{});
  (this->*kHands[ch][fourOp])(early, late, frames);
}

template <int kCh>
void Chip::RunSilentVoice(int frames) {
  const Voice& v = voice_[kCh];
  // A voice that has never sounded (every phase standing still in the positive half, every
  // output 0, nothing on its way to the mix) adds nothing and stays as it is.
  if (v.kind != Kind::BassDrumFm && v.kind != Kind::BassDrumAm) {
    const int ops = ConnectionOf(v.kind).ops;
    bool still = LeftPending(kCh) == 0 && RightPending(kCh) == 0 && RightCarry(kCh) == 0;
    if constexpr (kCh % 9 < 3) {
      if (ops == 4) still = still && LeftPending(kCh + 3) == 0 && RightPending(kCh + 3) == 0;
      if (ops == 4 && groups_) still = still && GroupPartsStill(kCh + 3);
    }
    if (groups_) still = still && GroupPartsStill(kCh);
    for (int op = 0; op < ops && still; ++op) {
      const Slot& s = slot_[VoiceSlot(kCh, op)];
      still = Inc(s) == 0 && (Phase(s) >> 31) == 0 && Out(s) == 0 && PrevOut(s) == 0;
    }
    if (still) return;
  }
  constexpr bool kCanHeadPair = kCh % 9 < 3;
  switch (v.kind) {
    case Kind::TwoOpFm:
      return RunSilentChain<kCh, Kind::TwoOpFm>(frames);
    case Kind::TwoOpAm:
      return RunSilentChain<kCh, Kind::TwoOpAm>(frames);
    case Kind::FourOpFm:
      if constexpr (kCanHeadPair) RunSilentChain<kCh, Kind::FourOpFm>(frames);
      return;
    case Kind::FourOpFmAm:
      if constexpr (kCanHeadPair) RunSilentChain<kCh, Kind::FourOpFmAm>(frames);
      return;
    case Kind::FourOpAm:
      if constexpr (kCanHeadPair) RunSilentChain<kCh, Kind::FourOpAm>(frames);
      return;
    case Kind::FourOpAmAm:
      if constexpr (kCanHeadPair) RunSilentChain<kCh, Kind::FourOpAmAm>(frames);
      return;
    case Kind::BassDrumFm:
    case Kind::BassDrumAm:
      if constexpr (kCh == kChBassDrum) RhythmBlock(frames);
      return;
    default:
      return;
  }
}

// A silent voice's early and late parts by the frame (from index 2; indices 0 and 1 are the
// frames before the block and are written here) into block_acc_, with the hand-over of Mix.
template <int kCh>
void Chip::MixSilentVoice(int32_t* early, int32_t* late, int frames) {
  MixSilentInto<kCh>(voice_[kCh], PendingRef{LeftPending(kCh), RightPending(kCh), RightCarry(kCh)},
                     block_acc_, block_acc_, early, late, frames);
}

template <int kCh>
void Chip::MixSilentGroups(const int32_t* early, const int32_t* late, int frames) {
  for (int part = 0; part < 2; ++part) {
    GroupPart& p = group_part_[kCh][part];
    int32_t e[kN + 2] = {}, l[kN + 2] = {};
    std::copy(part == 0 ? early : late, (part == 0 ? early : late) + kN + 2, part == 0 ? e : l);
    MixSilentInto<kCh>(p, PendingRef{p.leftPending, p.rightPending, p.rightCarry},
                       GroupBlockRow(p.group), GroupBlockRow(p.groupRight), e, l, frames);
  }
}

bool Chip::GroupPartsStill(int ch) const {
  for (const GroupPart& p : group_part_[ch]) {
    if (p.leftPending != 0 || p.rightPending != 0 || p.rightCarry != 0) return false;
  }
  return true;
}

template <int kCh, typename V>
VAQ_OPL3_WIDE void Chip::MixSilentInto(const V& v, PendingRef pending,
                                       int32_t (*leftAcc)[kBlockFrames],
                                       int32_t (*rightAcc)[kBlockFrames], int32_t* early,
                                       int32_t* late, int frames) {
  constexpr int kLocal = kCh % 9;
  int32_t* left = leftAcc[v.accLeft];
  int32_t* right = rightAcc[v.accRight];
  const int last = frames + 1;  // the block's last frame in early/late
  if constexpr (kLocal < 6 && kCh < 9) {
    // Left at once, right a frame later.
    early[1] = pending.right;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 2];
    for (int t = 0; t < kN; ++t) right[t] += early[t + 1];
    pending.right = early[last];
  } else if constexpr (kLocal < 6) {
    // Left and right each a frame later, from pending sums of their own.
    const int32_t left0 = pending.left;
    early[1] = pending.right;
    for (int t = 0; t < kN; ++t) right[t] += early[t + 1];
    early[1] = left0;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 1];
    pending.left = pending.right = early[last];
  } else if constexpr (kCh < 9) {
    // Left: early at once, late a frame later; right: both a frame later.
    int32_t both[kN + 2];
    for (int t = 0; t < kN; ++t) both[t + 2] = early[t + 2] + late[t + 2];
    both[1] = pending.right;
    late[1] = pending.left;
    for (int t = 0; t < kN; ++t) left[t] += early[t + 2] + late[t + 1];
    for (int t = 0; t < kN; ++t) right[t] += both[t + 1];
    pending.left = late[last];
    pending.right = both[last];
  } else {
    // Left: both a frame later; right: early a frame later, late two frames later (the pending
    // right sum stands for the frame before the block, the carried late part for the one
    // before that).
    int32_t both[kN + 2], rightIn[kN + 2];
    for (int t = 0; t < kN; ++t) both[t + 2] = early[t + 2] + late[t + 2];
    both[1] = pending.left;
    late[1] = pending.carry;
    rightIn[1] = pending.right;
    for (int t = 1; t < kN; ++t) rightIn[t + 1] = early[t + 1] + late[t];
    for (int t = 0; t < kN; ++t) left[t] += both[t + 1];
    for (int t = 0; t < kN; ++t) right[t] += rightIn[t + 1];
    pending.left = both[last];
    pending.right = early[last] + late[last - 1];
    pending.carry = late[last];
  }
}

void Chip::RunSilentVoices(int frames) {
  for (int32_t* acc : block_acc_) std::fill(acc, acc + kBlockFrames, 0);
  if (groups_) {
    std::fill(&group_block_acc_[0][0][0], &group_block_acc_[0][0][0] + 8 * kBlockFrames * groups_,
              0);
    std::fill(&group_block_acc_[kMaxGroups][0][0],
              &group_block_acc_[kMaxGroups][0][0] + 8 * kBlockFrames, 0);
  }
  [&]<size_t... kCh>(std::index_sequence<kCh...>) {
    ((silent_ >> kCh & 1 ? RunSilentVoice<static_cast<int>(kCh)>(frames) : void()), ...);
  }
  (std::make_index_sequence<18>{});
}

}  // namespace vaq::opl3

// The lane-wise sample loop: the same slots as the slot-by-slot loop, run eight at a time with
// AVX2 where the processor has it. Within a sample the channels are independent and the slots
// of a voice a chain, so the slots run in four rows (the lane order of chip_internal.h): the
// first slots of channels 0-2 and 6-8 of each array, then their second slots, then the first
// and second slots of channels 3-5, which a 4-op voice reaches from its first channel's
// carrier. The routing of each lane is copied from the connection table when the routing
// changes; the drums' wave indices come from the slot-by-slot code's rule (DrumWaveIndices).
// Then every channel mixes in lanes, handing its sums over as Mix does.
#include <immintrin.h>

#include <algorithm>

#include "opl3/chip.h"
#include "opl3/chip_internal.h"

namespace vaq::opl3 {

using namespace detail;

namespace {

// What the rows rest on: an operator is modulated by its own feedback, by the operator just
// before it in its voice, or not at all.
constexpr bool FedByTheOneBefore() {
  for (const Connection& c : kConnections) {
    for (int op = 0; op < c.ops; ++op) {
      if (c.feeds[op] != kFeedback && c.feeds[op] != kUnmodulated && c.feeds[op] != op - 1)
        return false;
    }
  }
  return true;
}
static_assert(FedByTheOneBefore());

}  // namespace

bool Chip::LaneWiseAvailable() {
  static const bool kAvailable = __builtin_cpu_supports("avx2");
  return kAvailable;
}

// Each lane's part in its voice, from the voice kinds (UpdateRouting): a 4-op voice's lanes
// from its first channel, a back half's from its own, the drums' from their rows.
void Chip::UpdateLaneRouting() {
  LaneRouting& r = lane_routing_;
  for (int32_t* field : {r.fbShift, r.fbMask, r.fed, r.heard, r.doubled, r.given})
    std::fill(field, field + kLanes, 0);
  for (int ch = 0; ch < 18; ++ch) {
    const Voice& v = voice_[ch];
    const Kind kind = v.kind;
    if (kind == Kind::Partner) continue;
    const Connection& c = ConnectionOf(kind);
    const int head = VoiceHead(ch, kind);
    const bool drums = kind >= Kind::BassDrumFm;
    for (int op = FirstOpOf(ch, kind); op < c.ops; ++op) {
      const int lane = LaneOf(op < 2 ? head : head + 3, op % 2);
      r.heard[lane] = (c.heard >> op & 1) ? DrumKeep(VoiceSlot(head, op)) : 0;
      r.doubled[lane] = c.doubled;
      const int slot = VoiceSlot(head, op);
      r.given[lane] = (slot == kSlotHh || slot == kSlotSd || slot == kSlotTc) && drums ? -1 : 0;
      if (c.feeds[op] == kFeedback) {
        r.fbShift[lane] = v.fbShift;
        r.fbMask[lane] = v.fbMask;
      } else if (c.feeds[op] >= 0) {
        r.fed[lane] = -1;
      }
    }
  }
  lane_pairs_ =
      std::any_of(r.fed + kRowFirstB, r.fed + kRowSecondB, [](int32_t fed) { return fed != 0; });
  ChannelRouting& m = channel_routing_;
  for (int32_t* field : {m.late, m.array0, m.pairSums, m.ownSums})
    std::fill(field, field + kChannelLanes, 0);
  for (int ch = 0; ch < 18; ++ch) {
    const int cl = ChannelLane(ch);
    const Voice& v = voice_[ch];
    m.late[cl] = ch % 9 >= 6 ? -1 : 0;
    m.array0[cl] = ch < 9 ? -1 : 0;
    m.pairSums[cl] = v.pairSums;
    m.ownSums[cl] = v.kind == Kind::Partner ? 0 : -1;
  }
  UpdateLaneAccumulators();
}

// The outputs each channel's left and right sums go to, as masks: A, C by its left
// accumulator, B, D by its right one (see Accumulator).
void Chip::UpdateLaneAccumulators() {
  ChannelRouting& m = channel_routing_;
  for (auto& to : m.to) std::fill(to, to + kChannelLanes, 0);
  for (int ch = 0; ch < 18; ++ch) {
    const Voice& v = voice_[ch];
    for (int k = 0; k < 4; ++k)
      m.to[k][ChannelLane(ch)] = ((k < 2 ? v.accLeft : v.accRight) >> (k % 2) & 1) ? -1 : 0;
  }
}

namespace {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load(const int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void Store(int32_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Entry i of a 16-bit table for each lane: 32 bits loaded from entry i - 1 on (each table has
// an entry before its first), the entry in the high half.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Lookup(const int16_t* beforeFirst,
                                                                  __m256i index) {
  return _mm256_srai_epi32(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(beforeFirst), index, 2), 16);
}

// The slot pipeline on eight lanes from `base`: the phase addresses the wave with the
// modulation added, then advances; the waveform's entry plus the attenuation addresses the
// exponent table. With kGiven, the lanes set in `given` address the wave at the index given
// for them instead (the hi-hat, snare and cymbal in rhythm mode).
template <bool kGiven = false>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i RunSlots(
    SlotLanes& l, int base, __m256i mod, const int32_t* given = nullptr,
    const int32_t* indexGiven = nullptr) {
  const __m256i phase = Load(reinterpret_cast<const int32_t*>(l.phase + base));
  __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(phase, kWaveShift), mod),
                                   _mm256_set1_epi32(0x3FF));
  if constexpr (kGiven)
    index = _mm256_blendv_epi8(index, Load(indexGiven + base), Load(given + base));
  Store(reinterpret_cast<int32_t*>(l.phase + base),
        _mm256_add_epi32(phase, Load(reinterpret_cast<const int32_t*>(l.inc + base))));
  const __m256i entry = Lookup(&kWaves.before, _mm256_add_epi32(Load(l.wave + base), index));
  const __m256i out = Lookup(&kPower.before, _mm256_add_epi32(entry, Load(l.att8 + base)));
  Store(l.out + base, out);
  return out;
}

// A first slot's feedback from its last two outputs, which then move on.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Feedback(SlotLanes& l,
                                                                    const int32_t* fbShift,
                                                                    const int32_t* fbMask,
                                                                    int base) {
  const __m256i out = Load(l.out + base);
  const __m256i sum = _mm256_add_epi32(out, Load(l.prevOut + base));
  Store(l.prevOut + base, out);
  return _mm256_and_si256(_mm256_srav_epi32(sum, Load(fbShift + base)), Load(fbMask + base));
}

// The slots' outputs where heard, doubled for the drums.
template <bool kDrums>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Heard(const int32_t* heard,
                                                                 const int32_t* doubled, int base,
                                                                 __m256i out) {
  const __m256i h = _mm256_and_si256(out, Load(heard + base));
  if constexpr (kDrums) return _mm256_sllv_epi32(h, Load(doubled + base));
  return h;
}

}  // namespace

// Every slot, silent or not, runs here (a silent slot's lane gives what the silent-voice path
// would); then every channel mixes, and the sums of the frame are set in `acc` (A, C, B, D;
// the others 0). With kDrums, rhythm mode: the drum lanes (in the first
// eight of the first and second rows) take their wave indices from lane_index_.
template <bool kDrums, bool kPairs>
[[gnu::target("avx2")]] void Chip::RunLanes(int32_t* acc) {
  SlotLanes& l = lanes_;
  const LaneRouting& r = lane_routing_;
  __m256i first[2], second[2], firstB, secondB;
  // Without a 4-op voice (kPairs false) channels 3-5 run beside the others, so that the
  // table lookups of more lanes are on their way at once.
  __m256i fbB;
  if constexpr (!kPairs) fbB = Feedback(l, r.fbShift, r.fbMask, kRowFirstB);
  for (int i = 0; i < 2; ++i) {
    const int base = kRowFirstA + 8 * i;
    const __m256i mod = Feedback(l, r.fbShift, r.fbMask, base);
    first[i] = (kDrums && i == 0) ? RunSlots<true>(l, base, mod, r.given, lane_index_)
                                  : RunSlots(l, base, mod);
  }
  if constexpr (!kPairs) firstB = RunSlots(l, kRowFirstB, fbB);
  for (int i = 0; i < 2; ++i) {
    const int base = kRowSecondA + 8 * i;
    const __m256i mod = _mm256_and_si256(first[i], Load(r.fed + base));
    second[i] = (kDrums && i == 0) ? RunSlots<true>(l, base, mod, r.given, lane_index_)
                                   : RunSlots(l, base, mod);
  }
  if constexpr (kPairs) {
    // Channels 3-5 of each array after the carriers of 0-2 (lanes 0-2 and 6-8 of the second
    // row): a 4-op voice's third slot is modulated by its second.
    const __m256i heads = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(second[0], _mm256_setr_epi32(0, 1, 2, 6, 7, 0, 0, 0)),
        _mm256_permutevar8x32_epi32(second[1], _mm256_setzero_si256()), 0x20);
    const __m256i modB = _mm256_add_epi32(Feedback(l, r.fbShift, r.fbMask, kRowFirstB),
                                          _mm256_and_si256(heads, Load(r.fed + kRowFirstB)));
    firstB = RunSlots(l, kRowFirstB, modB);
  }
  secondB = RunSlots(l, kRowSecondB, _mm256_and_si256(firstB, Load(r.fed + kRowSecondB)));

  // The mix, channel by channel in the channel lanes (0-7, 8-15, 16-23: the channels of the
  // first rows' two halves, then channels 3-5 of each array), as Mix hands the sums over.
  const ChannelRouting& m = channel_routing_;
  const __m256i firsts[3] = {Heard<kDrums>(r.heard, r.doubled, kRowFirstA, first[0]),
                             Heard<kDrums>(r.heard, r.doubled, kRowFirstA + 8, first[1]),
                             Heard<false>(r.heard, r.doubled, kRowFirstB, firstB)};
  const __m256i seconds[3] = {Heard<kDrums>(r.heard, r.doubled, kRowSecondA, second[0]),
                              Heard<kDrums>(r.heard, r.doubled, kRowSecondA + 8, second[1]),
                              Heard<false>(r.heard, r.doubled, kRowSecondB, secondB)};
  __m256i early[3], late[3];
  for (int j = 0; j < 3; ++j) {
    // Channels 6-8 of an array hand their second slot in after the close of the sum.
    const __m256i afterClose = Load(m.late + 8 * j);
    late[j] = _mm256_and_si256(seconds[j], afterClose);
    early[j] = _mm256_add_epi32(firsts[j], _mm256_andnot_si256(afterClose, seconds[j]));
  }
  // A 4-op voice's first channel mixes the pair; its second channel nothing of its own.
  const __m256i pairs0 =
      _mm256_permutevar8x32_epi32(early[2], _mm256_setr_epi32(0, 1, 2, 0, 0, 0, 3, 4));
  const __m256i pairs1 = _mm256_permutevar8x32_epi32(early[2], _mm256_set1_epi32(5));
  early[0] = _mm256_add_epi32(early[0], _mm256_and_si256(pairs0, Load(m.pairSums)));
  early[1] = _mm256_add_epi32(early[1], _mm256_and_si256(pairs1, Load(m.pairSums + 8)));
  early[2] = _mm256_and_si256(early[2], Load(m.ownSums + 16));
  // The sums of the channels with output A, C (left), B, D (right) enabled: they go into the
  // accumulators of A, C, B and D, which the output adds to those of A+C and B+D.
  __m256i sum[4] = {};
  for (int j = 0; j < 3; ++j) {
    const int base = 8 * j;
    const __m256i array0 = Load(m.array0 + base);
    const __m256i leftPending = Load(pending_.left + base), rightNow = Load(pending_.right + base),
                  carry = Load(pending_.carry + base);
    // Array 0: left at once (channels 6-8 with their late part a frame later), right a frame
    // later; array 1: left a frame later, right too (channels 6-8 their late part two).
    const __m256i leftNow = _mm256_add_epi32(_mm256_and_si256(early[j], array0), leftPending);
    Store(pending_.left + base, _mm256_add_epi32(_mm256_andnot_si256(array0, early[j]), late[j]));
    Store(pending_.right + base,
          _mm256_add_epi32(_mm256_add_epi32(early[j], _mm256_and_si256(late[j], array0)),
                           _mm256_andnot_si256(array0, carry)));
    Store(pending_.carry + base, _mm256_andnot_si256(array0, late[j]));
    for (int k = 0; k < 2; ++k) {
      sum[k] = _mm256_add_epi32(sum[k], _mm256_and_si256(leftNow, Load(m.to[k] + base)));
      sum[2 + k] =
          _mm256_add_epi32(sum[2 + k], _mm256_and_si256(rightNow, Load(m.to[2 + k] + base)));
    }
  }
  // Each sum across its lanes.
  const __m256i y =
      _mm256_hadd_epi32(_mm256_hadd_epi32(sum[0], sum[1]), _mm256_hadd_epi32(sum[2], sum[3]));
  const __m128i acbd =
      _mm_add_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));  // A C B D
  acc[kAccA] = _mm_cvtsi128_si32(acbd);
  acc[kAccC] = _mm_extract_epi32(acbd, 1);
  acc[kAccB] = _mm_extract_epi32(acbd, 2);
  acc[kAccD] = _mm_extract_epi32(acbd, 3);
}

template void Chip::RunLanes<false, false>(int32_t*);
template void Chip::RunLanes<false, true>(int32_t*);
template void Chip::RunLanes<true, false>(int32_t*);
template void Chip::RunLanes<true, true>(int32_t*);

}  // namespace vaq::opl3

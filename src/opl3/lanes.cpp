// The lane-wise sample loop: the same slots as the slot-by-slot loop, run eight at a time with
// AVX2 where the processor has it. Within a sample the channels are independent and the slots
// of a voice a chain, so the slots run in four rows (the lane order of chip_internal.h): the
// first slots of channels 0-2 and 6-8 of each array, then their second slots, then the first
// and second slots of channels 3-5, which a 4-op voice reaches from its first channel's
// carrier. The routing of each lane is copied from the connection table when the routing
// changes; the rhythm section and the mix stay with the slot-by-slot code.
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
      if (c.feeds[op] != kFeedback && c.feeds[op] != kUnmodulated && c.feeds[op] != op - 1) return false;
    }
  }
  return true;
}
static_assert(FedByTheOneBefore());

}  // namespace

bool Chip::LaneWiseAvailable() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// Each lane's part in its voice, from the voice kinds (UpdateRouting): a 4-op voice's lanes
// from its first channel, a back half's from its own; the drums' lanes do not run here.
void Chip::UpdateLaneRouting() {
  LaneRouting& r = lane_routing_;
  for (int32_t* field : {r.fb_shift, r.fb_mask, r.fed, r.heard, r.doubled, r.given, r.runs}) {
    std::fill(field, field + kLanes, 0);
  }
  std::fill(std::begin(r.owner), std::end(r.owner), uint8_t{0});
  for (int ch = 0; ch < 18; ++ch) {
    const Voice& v = voice_[ch];
    const Kind kind = v.kind;
    if (kind == Kind::Partner) continue;
    const Connection& c = ConnectionOf(kind);
    const int head = VoiceHead(ch, kind);
    const bool drums = kind >= Kind::BassDrumFm;
    for (int op = FirstOpOf(ch, kind); op < c.ops; ++op) {
      const int lane = LaneOf(op < 2 ? head : head + 3, op % 2);
      r.runs[lane] = -1;
      // The rhythm section is one voice, channel 6's.
      r.owner[lane] = static_cast<uint8_t>(drums ? kChBassDrum : ch);
      r.heard[lane] = (c.heard >> op & 1) ? DrumKeep(VoiceSlot(head, op)) : 0;
      r.doubled[lane] = c.doubled;
      const int slot = VoiceSlot(head, op);
      r.given[lane] = (slot == kSlotHh || slot == kSlotSd || slot == kSlotTc) && drums ? -1 : 0;
      if (c.feeds[op] == kFeedback) {
        r.fb_shift[lane] = v.fb_shift;
        r.fb_mask[lane] = v.fb_mask;
      } else if (c.feeds[op] >= 0) {
        r.fed[lane] = -1;
      }
    }
  }
  lane_silent_ = ~0u;
}

// The lanes run in this block: those of the voices the silent-voice path leaves out are not.
void Chip::UpdateLaneActivity(uint32_t silent) {
  if (silent == lane_silent_) return;
  LaneRouting& r = lane_routing_;
  for (int lane = 0; lane < kLanes; ++lane) r.active[lane] = (silent >> r.owner[lane] & 1) ? 0 : r.runs[lane];
  lane_silent_ = silent;
}

namespace {

// The slot pipeline on eight lanes from `base`: the phase addresses the wave with the
// modulation added, then advances; the waveform's entry plus the attenuation addresses the
// exponent table. Lanes not active keep their phase and output.
// With kGiven, the lanes set in `given` address the wave at the index given for them instead
// (the hi-hat, snare and cymbal in rhythm mode).
template <bool kGiven = false>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i RunSlots(SlotLanes& l, int base, __m256i mod,
                                                                    __m256i active, const int32_t* given = nullptr,
                                                                    const int32_t* index_given = nullptr) {
  const __m256i phase = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.phase + base));
  __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(phase, kWaveShift), mod),
                                   _mm256_set1_epi32(0x3FF));
  if constexpr (kGiven) {
    index = _mm256_blendv_epi8(index, _mm256_load_si256(reinterpret_cast<const __m256i*>(index_given + base)),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(given + base)));
  }
  const __m256i inc = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.inc + base));
  _mm256_maskstore_epi32(reinterpret_cast<int*>(l.phase + base), active, _mm256_add_epi32(phase, inc));
  const __m256i wave = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.wave + base));
  // 32-bit loads of the 16-bit tables, the entry in the low half.
  __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kWaves.log), _mm256_add_epi32(wave, index), 2);
  entry = _mm256_srai_epi32(_mm256_slli_epi32(entry, 16), 16);
  const __m256i att8 = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.att8 + base));
  __m256i out = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kPower.out), _mm256_add_epi32(entry, att8), 2);
  out = _mm256_srai_epi32(_mm256_slli_epi32(out, 16), 16);
  _mm256_maskstore_epi32(l.out + base, active, out);
  return out;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load(const int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// A first slot's feedback from its last two outputs, which then move on.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Feedback(SlotLanes& l, const int32_t* fb_shift,
                                                                    const int32_t* fb_mask, int base, __m256i active) {
  const __m256i out = Load(l.out + base);
  const __m256i sum = _mm256_add_epi32(out, Load(l.prev_out + base));
  _mm256_maskstore_epi32(l.prev_out + base, active, out);
  return _mm256_and_si256(_mm256_srav_epi32(sum, Load(fb_shift + base)), Load(fb_mask + base));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void StoreHeard(int32_t* dst, const int32_t* heard,
                                                                    const int32_t* doubled, int base, __m256i out) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(dst + base),
                     _mm256_sllv_epi32(_mm256_and_si256(out, Load(heard + base)), Load(doubled + base)));
}

}  // namespace

// With kDrums, rhythm mode: the drum lanes (in the first eight of the first and second rows)
// take their wave indices from lane_index_.
template <bool kDrums>
[[gnu::target("avx2")]] void Chip::RunLanes() {
  SlotLanes& l = lanes_;
  const LaneRouting& r = lane_routing_;
  __m256i first[2], second[2];
  for (int i = 0; i < 2; ++i) {
    const int base = kRowFirstA + 8 * i;
    const __m256i active = Load(r.active + base);
    const __m256i mod = Feedback(l, r.fb_shift, r.fb_mask, base, active);
    first[i] = (kDrums && i == 0) ? RunSlots<true>(l, base, mod, active, r.given, lane_index_)
                                  : RunSlots(l, base, mod, active);
  }
  for (int i = 0; i < 2; ++i) {
    const int base = kRowSecondA + 8 * i;
    const __m256i mod = _mm256_and_si256(first[i], Load(r.fed + base));
    const __m256i active = Load(r.active + base);
    second[i] = (kDrums && i == 0) ? RunSlots<true>(l, base, mod, active, r.given, lane_index_)
                                   : RunSlots(l, base, mod, active);
  }
  // Channels 3-5 of each array after the carriers of 0-2 (lanes 0-2 and 6-8 of the second
  // row): a 4-op voice's third slot is modulated by its second.
  const __m256i heads = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(second[0], _mm256_setr_epi32(0, 1, 2, 6, 7, 0, 0, 0)),
                                           _mm256_permutevar8x32_epi32(second[1], _mm256_setzero_si256()), 0x20);
  const __m256i active_b1 = Load(r.active + kRowFirstB);
  const __m256i mod_b1 = _mm256_add_epi32(Feedback(l, r.fb_shift, r.fb_mask, kRowFirstB, active_b1),
                                          _mm256_and_si256(heads, Load(r.fed + kRowFirstB)));
  const __m256i first_b = RunSlots(l, kRowFirstB, mod_b1, active_b1);
  const __m256i second_b =
      RunSlots(l, kRowSecondB, _mm256_and_si256(first_b, Load(r.fed + kRowSecondB)), Load(r.active + kRowSecondB));
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowFirstA, first[0]);
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowFirstA + 8, first[1]);
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowSecondA, second[0]);
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowSecondA + 8, second[1]);
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowFirstB, first_b);
  StoreHeard(lane_heard_, r.heard, r.doubled, kRowSecondB, second_b);
}

template void Chip::RunLanes<false>();
template void Chip::RunLanes<true>();

}  // namespace vaq::opl3

// What the chip's two source files share: slot positions, the phase format, the waveform
// and exponent tables, and the mixing accumulators.
#pragma once

#include <array>
#include <cstdint>

#include "opl3/chip.h"
#include "opl3/tables.h"

// The per-slot and per-channel steps of the sample loop are inlined into it.
#define VAQ_OPL3_INLINE [[gnu::always_inline]] inline
// The same for the lambdas that unroll them over operators and channels.
#define VAQ_OPL3_LAMBDA_INLINE __attribute__((always_inline))
// The block paths whose time goes to loops the compiler vectorises (the silent voices, the
// hand-over of a block's sums, the worked-out inputs of a pair of 4-op voices) are built twice
// from the same source, for the baseline and for AVX2 (eight lanes to a loop's four), and the
// loader picks the one the processor runs. (Not under the thread sanitizer, whose runtime is
// not up yet when the loader asks: that build runs the baseline copies.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VAQ_OPL3_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define VAQ_OPL3_WIDE
#endif

namespace vaq::opl3::detail {

constexpr int8_t kOffsetToSlot[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,
                                      9,  10, 11, -1, -1, 12, 13, 14, 15, 16, 17,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int FirstSlotOf(int ch) { return (ch / 3) * 6 + ch % 3; }

// The rhythm section: channels 6-8 of array 0 and their slots.
constexpr int kChBassDrum = 6, kChHiHatSnare = 7, kChTomCymbal = 8;
constexpr int kSlotBd1 = 12, kSlotBd2 = 15, kSlotHh = 13, kSlotSd = 16, kSlotTom = 14, kSlotTc = 17;
constexpr uint64_t kRhythmSlots = uint64_t{0x3F} << kSlotBd1;

constexpr uint8_t kKeyChannel = 1, kKeyRhythm = 2;

// Slot sequence positions (array * 18 + slot) after which the left and right sums close:
// slot 14 of each array.
constexpr int kLeftSplit = 14;

// The 19-bit phase accumulators and their increments are kept in the top bits of 32, so that
// they wrap by themselves; the wave is addressed by the top 10.
constexpr int kPhaseShift = 13, kWaveShift = 22;

// The slot of operator `op` of the voice that channel `ch` (0-17) heads: operators are three
// slot positions apart (a 4-op pair's second channel is three channels up, six slots on).
constexpr int VoiceSlot(int ch, int op) { return ch / 9 * 18 + FirstSlotOf(ch % 9) + 3 * op; }
// Whether a slot comes after the close of its array's sum (see Chip::Mix).
constexpr bool IsLateSlot(int slot) { return slot % 18 > kLeftSplit; }

// The mixing accumulators: left A, C, both; right B, D, both; and one per side for a channel
// heard nowhere. A channel's output enables D C B A pick its pair.
enum Accumulator : uint8_t {
  kAccNoneLeft,
  kAccA,
  kAccC,
  kAccAC,
  kAccNoneRight,
  kAccB,
  kAccD,
  kAccBD
};
constexpr uint8_t LeftAccumulator(uint8_t enables) {
  return static_cast<uint8_t>((enables & 1) | ((enables >> 1) & 2));
}
constexpr uint8_t RightAccumulator(uint8_t enables) {
  return static_cast<uint8_t>(kAccNoneRight | ((enables >> 1) & 1) | ((enables >> 2) & 2));
}

// The waveforms as attenuations in the log-sine domain, one entry per 10-bit phase, bit 15
// set on the negative half-wave; 0x1000 where a waveform is silent (too much attenuation for
// any output). In OPL2 mode only the first four are selectable.
constexpr uint16_t kNegative = 0x8000, kSilent = 0x1000;

constexpr uint16_t WaveLog(int wave, uint32_t phase) {
  const auto sine = [](uint32_t p) {
    return tables::kLogSin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];
  };
  const auto doubled = [](uint32_t p) {
    return tables::kLogSin[(((p & 0x80) ? ~p : p) << 1) & 0xFF];
  };
  const bool upper = phase & 0x200;
  switch (wave) {
    case 0:
      return static_cast<uint16_t>(sine(phase) | (upper ? kNegative : 0));  // sine
    case 1:
      return upper ? kSilent : sine(phase);  // half sine
    case 2:
      return sine(phase);  // absolute sine
    case 3:
      return (phase & 0x100) ? kSilent : tables::kLogSin[phase & 0xFF];  // quarter pulses
    case 4:                                                              // alternating sine
      return upper ? kSilent
                   : static_cast<uint16_t>(doubled(phase) | ((phase & 0x100) ? kNegative : 0));
    case 5:
      return upper ? kSilent : doubled(phase);  // camel
    case 6:
      return upper ? kNegative : 0;  // square
    default:                         // log sawtooth
      return static_cast<uint16_t>((((upper ? ~phase : phase) & 0x1FF) << 3) |
                                   (upper ? kNegative : 0));
  }
}

// Stored with the negative half's flag as 0x2000, the index of the negative half of the
// output table below: waveform w's entry for phase p at w * 1024 + p. (An entry before and two
// after each table, for lane-wise loads of 32 bits.)
constexpr int kWaveSize = 1024;
struct WaveTables {
  int16_t before = 0;  // for lane-wise loads (see lanes.cpp)
  int16_t log[8 * kWaveSize + 2];
};
inline constexpr WaveTables kWaves = [] {
  WaveTables t{};
  for (int w = 0; w < 8; ++w) {
    for (uint32_t p = 0; p < kWaveSize; ++p) {
      const uint16_t v = WaveLog(w, p);
      t.log[w * kWaveSize + p] =
          static_cast<int16_t>((v & ~kNegative) | ((v & kNegative) ? 0x2000 : 0));
    }
  }
  return t;
}();

// The exponent stage with its leading one and the final doubling: 2 * (1024 + kExp[~x]).
inline constexpr std::array<uint16_t, 256> kExpOut = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>((tables::kExp[i ^ 0xFF] | 0x400) << 1);
  return t;
}();

// The exponent stage for every log value a slot can reach (wave entry up to 0x1000 plus
// attenuation up to 0x1FF * 8, below 0x2000): the 8-bit fraction through the ROM, the integer
// part as a shift; then the same for the negative half, as the one's complement.
struct PowerTable {
  int16_t before = 0;
  int16_t out[0x4000 + 2];
};
inline constexpr PowerTable kPower = [] {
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
VAQ_OPL3_INLINE int32_t Exponentiate(int32_t waveLog, uint32_t att8) {
  return kPower.out[static_cast<uint32_t>(waveLog) + att8];
}

// Each slot's lane (see LaneOf).
inline constexpr std::array<uint8_t, 36> kLaneOfSlot = [] {
  std::array<uint8_t, 36> t{};
  for (int ch = 0; ch < 18; ++ch) {
    for (int op = 0; op < 2; ++op)
      t[ch / 9 * 18 + FirstSlotOf(ch % 9) + 3 * op] = static_cast<uint8_t>(LaneOf(ch, op));
  }
  return t;
}();

// A slot at maximum attenuation gives -1 where its wave is negative, else 0. The sine, square
// and log-saw waves are negative where bit 9 of the 10-bit phase is set (bit 31 of the
// accumulator); half, absolute, quarter-pulse and camel never. The alternating sine (4) is
// left to the sample loop.
constexpr int8_t kSignBit9[8] = {1, 0, 0, 0, -1, 0, 1, 1};

constexpr uint64_t Bit(int slot) { return uint64_t{1} << slot; }

// Bit 9 of the hi-hat's and cymbal's wave addresses, from the 10-bit phases h of the hi-hat
// slot and c of the cymbal slot.
constexpr uint32_t RhythmBit(uint32_t h, uint32_t c) {
  return (((h >> 2) ^ (h >> 7)) | ((h >> 3) ^ (c >> 5)) | ((c >> 3) ^ (c >> 5))) & 1;
}

}  // namespace vaq::opl3::detail

namespace vaq::opl3 {

// A slot that gives only 0 or -1 until the next register write: at the bottom of the envelope
// outside the attack, no key edge due, a wave whose sign follows bit 9 or never turns.
VAQ_OPL3_INLINE bool Chip::AtTheBottom(int slot) const {
  const Slot& s = slot_[slot];
  return s.env == 0x1FF && s.state != EgState::Attack && detail::kSignBit9[s.waveReg] >= 0 &&
         !(key_edges_ >> slot & 1);
}

// Whether a slot's last two outputs are 0 or -1 (so that, as a channel's first slot at the
// bottom, its feedback is 0 or -1).
VAQ_OPL3_INLINE bool Chip::SilentOutputs(const Slot& s) const {
  return (Out(s) == 0 || Out(s) == -1) && (PrevOut(s) == 0 || PrevOut(s) == -1);
}

// 1 where a silent slot's wave gives -1 on its negative half, 0 where it never does.
VAQ_OPL3_INLINE uint32_t Chip::SilentSign(const Slot& s) const {
  return static_cast<uint32_t>(detail::kSignBit9[s.waveReg] > 0);
}

}  // namespace vaq::opl3

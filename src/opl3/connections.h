// The chip's voices as data: for each kind of voice, which of its operators feeds which and
// which reach the output. The sample loop, the silent-voice renderer and the output routing
// all read this one table.
#pragma once

#include <cstdint>

namespace vaq::opl3 {

// A voice's operators are its slots in the order the chip runs them, three slot positions
// apart: a 2-op channel's first and second slot; a 4-op pair's first channel's two, then its
// second channel's two; in rhythm mode the bass drum (channel 6's two slots), the hi-hat and
// snare (channel 7's), the tom and cymbal (channel 8's).
enum class VoiceKind : uint8_t {
  TwoOpFm,     // 1 -> 2
  TwoOpAm,     // 1 + 2
  FourOpFm,    // 1 -> 2 -> 3 -> 4
  FourOpFmAm,  // (1 -> 2) + (3 -> 4)
  FourOpAm,    // 1 + (2 -> 3 -> 4)
  FourOpAmAm,  // 1 + (2 -> 3) + 4
  BassDrumFm,  // 1 -> 2, the carrier alone heard
  BassDrumAm,  // 2 alone, unmodulated (the modulator runs, unheard)
  HiHatSnare,  // hi-hat, snare: no modulation, phases from the rhythm section
  TomCymbal,   // tom, cymbal: likewise
  Partner,     // the second channel of a 4-op pair: run by the first
};

inline constexpr int8_t kFeedback = -1;     // modulated by its own last two outputs
inline constexpr int8_t kUnmodulated = -2;  // no modulation

struct Connection {
  uint8_t ops;      // operators
  int8_t feeds[4];  // per operator: the operator whose output modulates it, or one of the above
  uint8_t heard;    // bit i: operator i reaches the output
  uint8_t doubled;  // 1: mixed at twice the level (the rhythm voices)
};

inline constexpr Connection kConnections[] = {
    {2, {kFeedback, 0}, 0b10, 0},                                // TwoOpFm
    {2, {kFeedback, kUnmodulated}, 0b11, 0},                     // TwoOpAm
    {4, {kFeedback, 0, 1, 2}, 0b1000, 0},                        // FourOpFm
    {4, {kFeedback, 0, kUnmodulated, 2}, 0b1010, 0},             // FourOpFmAm
    {4, {kFeedback, kUnmodulated, 1, 2}, 0b1001, 0},             // FourOpAm
    {4, {kFeedback, kUnmodulated, 1, kUnmodulated}, 0b1101, 0},  // FourOpAmAm
    {2, {kFeedback, 0}, 0b10, 1},                                // BassDrumFm
    {2, {kFeedback, kUnmodulated}, 0b10, 1},                     // BassDrumAm
    {2, {kUnmodulated, kUnmodulated}, 0b11, 1},                  // HiHatSnare
    {2, {kUnmodulated, kUnmodulated}, 0b11, 1},                  // TomCymbal
    {0, {}, 0, 0},                                               // Partner
};

constexpr const Connection& ConnectionOf(VoiceKind kind) {
  return kConnections[static_cast<int>(kind)];
}

// The kind of a 2-op channel by its CNT bit, of a 4-op pair by CNT of its first and second
// channel, of the bass drum by CNT of channel 6.
constexpr VoiceKind TwoOpKind(int cnt) { return cnt ? VoiceKind::TwoOpAm : VoiceKind::TwoOpFm; }
constexpr VoiceKind FourOpKind(int cntFirst, int cntSecond) {
  constexpr VoiceKind kKinds[4] = {VoiceKind::FourOpFm, VoiceKind::FourOpFmAm, VoiceKind::FourOpAm,
                                   VoiceKind::FourOpAmAm};
  return kKinds[(cntFirst & 1) << 1 | (cntSecond & 1)];
}
constexpr bool IsFourOp(VoiceKind kind) {
  return kind >= VoiceKind::FourOpFm && kind <= VoiceKind::FourOpAmAm;
}
// A 4-op kind on the second channel of a pair (3-5 of an array) is that channel running the
// back half of the row on its own, operators 3 and 4, as part of the voice headed three
// channels down.
constexpr bool IsBackHalf(int ch, VoiceKind kind) {
  return ch % 9 >= 3 && ch % 9 < 6 && IsFourOp(kind);
}
constexpr int FirstOpOf(int ch, VoiceKind kind) { return IsBackHalf(ch, kind) ? 2 : 0; }
constexpr int VoiceHead(int ch, VoiceKind kind) { return IsBackHalf(ch, kind) ? ch - 3 : ch; }
constexpr VoiceKind BassDrumKind(int cnt) {
  return cnt ? VoiceKind::BassDrumAm : VoiceKind::BassDrumFm;
}

}  // namespace vaq::opl3

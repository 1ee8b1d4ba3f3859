// Notes and pitch: key-on and key-off, block and F-number, pitch bend.
#include <array>

#include "fm/fm.h"
#include "fm/fm_internal.h"

namespace vaq::fm {

namespace {

using detail::ArraySelect;
using detail::U8;

constexpr uint8_t kKeyBit = 0x20;
constexpr uint16_t kNoBendLimit = 200;
constexpr int kLowestNoteByte = 12;  // note byte 12 is index 0

// A note index is block * 12 + semitone.
constexpr std::array<uint8_t, kFmNoteIndices> MakeNoteTable(bool block) {
  std::array<uint8_t, kFmNoteIndices> t{};
  for (int i = 0; i < kFmNoteIndices; ++i) t[i] = U8(block ? i / 12 : i % 12);
  return t;
}

uint8_t RhythmBit(uint8_t ch) { return fmRhythmBit[ch - 6]; }

}  // namespace

// Row 0 is the unbent tuning; each row lies about 1/25 semitone above the one before. The
// values are the tuning's own data, not a formula.
const uint16_t fmFreqTable[kFmPitchRows][12] = {
    {343, 364, 385, 408, 433, 459, 486, 515, 546, 579, 614, 650},
    {344, 365, 387, 410, 434, 460, 488, 517, 548, 581, 615, 652},
    {345, 365, 387, 410, 435, 461, 489, 518, 549, 582, 617, 653},
    {346, 366, 388, 411, 436, 462, 490, 519, 550, 583, 618, 655},
    {346, 367, 389, 412, 437, 463, 491, 520, 551, 584, 619, 657},
    {347, 368, 390, 413, 438, 464, 492, 522, 553, 586, 621, 658},
    {348, 369, 391, 415, 439, 466, 493, 523, 554, 587, 622, 660},
    {349, 370, 392, 415, 440, 467, 495, 524, 556, 589, 624, 661},
    {350, 371, 393, 416, 441, 468, 496, 525, 557, 590, 625, 663},
    {351, 372, 394, 417, 442, 469, 497, 527, 558, 592, 627, 665},
    {351, 372, 395, 418, 443, 470, 498, 528, 559, 593, 628, 666},
    {352, 373, 396, 419, 444, 471, 499, 529, 561, 594, 630, 668},
    {353, 374, 397, 420, 445, 472, 500, 530, 562, 596, 631, 669},
    {354, 375, 398, 421, 447, 473, 502, 532, 564, 597, 633, 671},
    {355, 376, 398, 422, 448, 474, 503, 533, 565, 599, 634, 672},
    {356, 377, 399, 423, 449, 475, 504, 534, 566, 600, 636, 674},
    {356, 378, 400, 424, 450, 477, 505, 535, 567, 601, 637, 675},
    {357, 379, 401, 425, 451, 478, 506, 537, 569, 603, 639, 677},
    {358, 379, 402, 426, 452, 479, 507, 538, 570, 604, 640, 679},
    {359, 380, 403, 427, 453, 480, 509, 539, 571, 606, 642, 680},
    {360, 381, 404, 428, 454, 481, 510, 540, 572, 607, 643, 682},
    {360, 382, 405, 429, 455, 482, 511, 541, 574, 608, 645, 683},
    {361, 383, 406, 430, 456, 483, 512, 543, 575, 610, 646, 685},
    {362, 384, 407, 431, 457, 484, 513, 544, 577, 611, 648, 687},
    {363, 385, 408, 432, 458, 485, 514, 545, 578, 612, 649, 688},
};

const std::array<uint8_t, kFmNoteIndices> fmNoteBlock = MakeNoteTable(true);
const std::array<uint8_t, kFmNoteIndices> fmNoteSemitone = MakeNoteTable(false);

void FmWriteFrequency(uint8_t ch, uint8_t index, uint8_t keyBit) {
  fmNote[ch] = index;
  // The bent index is read as a signed 8-bit number: indices past 127 clamp to 0, not 95.
  int i = static_cast<int8_t>(U8(index + fmNoteShift[ch]));
  if (i > kFmNoteIndices - 1) i = kFmNoteIndices - 1;
  if (i < 0) i = 0;
  const uint16_t f = fmFreqTable[fmPitchRow[ch]][fmNoteSemitone[i]];
  const uint8_t block = fmNoteBlock[i];
  const uint8_t n = fmChanMapMelodic[ch];
  FmWrite(U8(0xA0 + n), U8(f & 0xFF));
  FmWrite(U8(0xB0 + n), U8(keyBit + (block << 2) + ((f >> 8) & 3)));
}

void FmNoteOn(uint8_t ch, uint8_t note) {
  ArraySelect array(detail::OnArray1(ch));
  const uint8_t x = note >= kLowestNoteByte ? U8(note - kLowestNoteByte) : 0;
  fmKeyOn[ch] = kKeyBit;
  if (detail::IsRhythmVoice(ch)) {
    // Percussion sounds through 0xBD alone; a frequency written here keeps its key bit clear.
    if (ch == 6) {
      FmWriteFrequency(6, x, 0);
    } else if (ch == 8) {
      FmWriteFrequency(8, x, 0);
      FmWriteFrequency(7, U8(x + 7), 0);  // snare drum and hi-hat a fifth above the tom-tom
    }
    fmRegBD = U8(fmRegBD | RhythmBit(ch));
    FmWrite(0xBD, fmRegBD);
    return;
  }
  FmWriteFrequency(ch, x, kKeyBit);
}

void FmNoteOff(uint8_t ch) {
  ArraySelect array(detail::OnArray1(ch));
  fmKeyOn[ch] = 0;
  if (detail::IsRhythmVoice(ch)) {
    fmRegBD = U8(fmRegBD & ~RhythmBit(ch));
    FmWrite(0xBD, fmRegBD);
    return;
  }
  FmWriteFrequency(ch, fmNote[ch], 0);
}

void FmSelectPitchRow(uint8_t ch, uint16_t bend) {
  const uint16_t q = static_cast<uint16_t>(bend / 4);
  if (q != fmLastBend) {
    int8_t shift;
    uint8_t row;
    if (q < kFmPitchRows) {
      shift = -1;
      row = U8(q);
    } else if (q < 2 * kFmPitchRows) {
      shift = 0;
      row = U8(q - kFmPitchRows);
    } else {
      shift = 1;
      row = 0;
    }
    fmLastBend = q;
    fmLastShift = shift;
    fmLastPitchRow = row;
  }
  fmPitchRow[ch] = fmLastPitchRow;
  fmNoteShift[ch] = fmLastShift;
}

void FmSetPitch(uint8_t ch, uint16_t bend) {
  ArraySelect array(detail::OnArray1(ch));
  // The four single-slot percussion voices share their frequency registers: no bend.
  if (detail::IsRhythmSingleSlot(ch)) return;
  if (bend > kNoBendLimit) bend = kNoBendLimit;
  FmSelectPitchRow(ch, bend);
  FmWriteFrequency(ch, fmNote[ch], fmKeyOn[ch]);
}

void FmResetPitch() {
  for (int ch = 0; ch < kFmChannels; ++ch) {
    fmNoteShift[ch] = 0;
    fmPitchRow[ch] = 0;
  }
}

}  // namespace vaq::fm

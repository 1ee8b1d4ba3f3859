// A small text notation for writing songs with the song writer, one line of music per
// track. Whitespace separates tokens; '|' bar lines are only for the reader.
//
//   c4 f#3 bb2      a note: letter, accidental, octave (c4 is middle C, note byte 60)
//   c4/8  c4/4.     with a length: /1 whole, /2, /4, /8, /16, /32, /3, /6, /12, /24 (triplets),
//                   a trailing '.' dots it; a length stays in force until the next one
//   r  r/2          a rest
//   &  &/8          tie: the previous note sounds on for the length
//   c4' c4_         staccato (half the length) / legato (the whole length); otherwise the note
//                   sounds for the part's gate (90 %) of its length
//   c4^             a scoop: the note starts a semitone low and bends up into pitch
//   c4~             vibrato through the second half of the note
//   v100 @piano     volume event; instrument by name
//   pL pC pR        pan left, both, right
//   B100            pitch bend event (100 = none)
//   o+1 o-1         transpose what follows by octaves
//   T+7 T-2         transpose what follows by semitones
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "song/song_writer.h"

namespace vaq::demosongs {

using song::InstrumentRecord;
using song::Operator;

class Score;

class Part {
 public:
  Part(Score& score, song::TrackWriter& track) : score_(score), track_(track) {}

  Part& Play(std::string_view notation);
  // Drum steps: 'x' a hit, 'X' an accented hit, '.' or '-' nothing, '|' ignored; each step
  // `stepTicks` long, every hit on note `note`.
  Part& Steps(std::string_view pattern, uint32_t stepTicks, uint8_t note, uint8_t volume,
              uint8_t accent);
  // A note (transposed as the part is) or a rest of `length` ticks at the cursor;
  // articulation 0, '\'' or '_'.
  Part& Note(uint8_t note, uint32_t length, char articulation = 0);
  Part& Rest(uint32_t length);
  Part& At(uint32_t tick);
  Part& Gate(double gate) {
    gate_ = gate;
    return *this;
  }
  Part& Volume(uint8_t v);
  Part& Instrument(std::string_view name);
  Part& Pan(char where);  // 'L', 'C' or 'R'
  // Pitch events from `from` to `to` over `ticks`, one per tick, starting at the cursor.
  Part& Glide(uint8_t from, uint8_t to, uint32_t ticks);
  uint32_t Cursor() const { return cursor_; }
  uint32_t Length(std::string_view spec) const;

 private:
  void Flush();
  void NoteToken(std::string_view token);
  uint16_t Time(uint32_t tick) const;

  Score& score_;
  song::TrackWriter& track_;
  uint32_t cursor_ = 0;
  uint32_t length_ = 0;
  double gate_ = 0.9;
  int octave_shift_ = 0;
  int transpose_ = 0;
  int last_volume_ = -1;
  // The note being written: held back so that a tie can lengthen it.
  struct Pending {
    bool held = false;
    uint32_t start = 0, length = 0;
    uint8_t note = 0;
    char articulation = 0;  // 0, '\'' or '_'
    bool scoop = false, vibrato = false;
  } pending_;
};

class Score {
 public:
  Score(song::SongWriter& writer, uint16_t ticksPerBeat);
  ~Score();

  void AddInstrument(const std::string& name, const InstrumentRecord& record);
  uint8_t InstrumentIndex(std::string_view name) const;
  uint16_t TicksPerBeat() const { return tpb_; }
  // Ticks of a length such as "/4", "/8." or "/12"; aborts when it is not a whole number.
  uint32_t Length(std::string_view spec) const;
  // Ticks of one bar of `beats` quarter notes.
  uint32_t Bar(uint32_t beats = 4) const { return tpb_ * beats; }
  // Track `index` as a part; tracks up to `index` are created (kind 2) as needed, with
  // `kindByte` for this one.
  Part& Track(size_t index, uint8_t kindByte = 2);
  Part& Control();
  song::SongWriter& Writer() { return writer_; }
  // Writes pending notes of every part, then a SkipEvent on the control track
  // `releaseTicks` after the last part ends: the song then ends with the release of its
  // last notes inside it, instead of cut short by the end-of-song Stop. Called before the
  // song's bytes are taken.
  void Finish(uint32_t releaseTicks);

 private:
  song::SongWriter& writer_;
  uint16_t tpb_;
  std::map<std::string, uint8_t, std::less<>> instruments_;
  std::map<size_t, Part*> parts_;
  Part* control_ = nullptr;
};

// Note byte of a name such as "c4", "f#3" or "bb2" (c4 = 60); aborts on a bad name.
uint8_t NoteByte(std::string_view name);

// Chord tones of a chord symbol ("Bm", "F#", "G7", "Dmaj7", "Esus4", "Cdim") laid out as
// `voices` notes ascending from the lowest chord tone (with `fromRoot`, the lowest root) at
// or above `floor`.
std::vector<uint8_t> ChordNotes(std::string_view symbol, uint8_t floor, size_t voices,
                                bool fromRoot = false);

// Writes a chord progression ("Bm/2 G/2 F#/1", lengths as in the notation) into parts,
// one chord tone per part, each chord voiced from `floor`.
void PlayChords(std::initializer_list<Part*> parts, std::string_view progression, uint8_t floor,
                std::string_view articulation = "");

// Broken chords: for each chord of the progression, steps of length `step` cycling through
// `order`, indexes into the chord's notes laid out from its root at or above `floor`
// (-1 is a rest), until the chord's length is filled.
void PlayPattern(Part& part, std::string_view progression, uint8_t floor, std::string_view step,
                 std::initializer_list<int> order, std::string_view articulation = "");

}  // namespace vaq::demosongs

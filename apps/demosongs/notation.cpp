/*
 * Turns short text notation into timed events on the tracks of a song. Part::Play splits the text
 * into tokens: commands change the Part's state or write an event at its cursor, and the rest go
 * to NoteToken. A note is held back in pending_ until the next call that flushes it, so that a tie
 * can still lengthen it. PlayChords and PlayPattern expand chord symbols into notes for one or
 * more Parts. Score owns the Parts and the instrument names; instruments must be added before a
 * Part selects them, and Finish comes last because it writes out the notes still held.
 */
#include "notation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vaq::demosongs {
namespace {

// Bad notation ends the program here with code 2, so callers need no error path. The views are not
// null-terminated, hence the explicit lengths in the format.
[[noreturn]] void Fail(std::string_view what, std::string_view token) {
  std::fprintf(stderr, "demosongs: %.*s: '%.*s'\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(token.size()), token.data());
  std::exit(2);
}

// Bar lines separate tokens like spaces do.
bool Separator(char c) { return c == '|' || std::isspace(static_cast<unsigned char>(c)); }

// The results are views into `text`, which must outlive them. Bar lines are dropped without
// checking that the lengths between them add up.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Separator(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !Separator(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

int ParseInt(std::string_view digits, std::string_view token) {
  if (digits.empty()) Fail("number expected", token);
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') Fail("bad number", token);
    v = v * 10 + (c - '0');
  }
  return v;
}

// Semitone of a note letter and accidental at the start of `s`; returns characters used.
size_t PitchClass(std::string_view s, int& semitone) {
  static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (s.empty() || s[0] < 'a' || s[0] > 'g') return 0;
  semitone = kLetters[s[0] - 'a'];
  size_t used = 1;
  // A 'b' counts as a flat only when something follows it, as in "bb3". In a bare "Bb" it is left
  // unread, and ChordNotes handles it.
  if (s.size() > 1 && (s[1] == '#' || (s[1] == 'b' && s.size() > 2))) {
    // The result may leave 0 to 11, because the octave belongs to the letter: cb4 is 60 - 1 = 59,
    // the same note as b3.
    semitone += s[1] == '#' ? 1 : -1;
    used = 2;
  }
  return used;
}

}  // namespace

uint8_t NoteByte(std::string_view name) {
  int semitone = 0;
  const size_t used = PitchClass(name, semitone);
  if (used == 0) Fail("bad note", name);
  const int octave = ParseInt(name.substr(used), name);
  // Octaves start at c, with c4 at 60 and a4 at 60 + 9 = 69. The accepted range of 12 to 107 runs
  // from c0 to b7.
  const int note = 12 * (octave + 1) + semitone;
  if (note < 12 || note > 107) Fail("note out of range", name);
  return static_cast<uint8_t>(note);
}

// Without fromRoot the chord takes whichever inversion lies lowest above the floor: G from 57
// gives 59, 62, 67. With fromRoot the floor first rises to the root: G from 45 starts at 55. If
// more voices are asked for than the chord has tones, the tones repeat in higher octaves.
std::vector<uint8_t> ChordNotes(std::string_view symbol, uint8_t floor, size_t voices,
                                bool fromRoot) {
  std::string lower(symbol);
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  int root = 0;
  size_t used = PitchClass(lower, root);
  if (used == 0) Fail("bad chord", symbol);
  if (used == 1 && symbol.size() > 1 && symbol[1] == 'b') {
    root -= 1;  // "Bb": the accidental after a capital letter
    used = 2;
  }
  const std::string_view quality = symbol.substr(used);
  std::vector<int> tones;
  if (quality.empty())
    tones = {0, 4, 7};
  else if (quality == "m")
    tones = {0, 3, 7};
  else if (quality == "7")
    tones = {0, 4, 7, 10};
  else if (quality == "m7")
    tones = {0, 3, 7, 10};
  else if (quality == "maj7")
    tones = {0, 4, 7, 11};
  else if (quality == "dim")
    tones = {0, 3, 6};
  else if (quality == "sus4")
    tones = {0, 5, 7};
  else if (quality == "sus2")
    tones = {0, 2, 7};
  else if (quality == "add9")
    tones = {0, 4, 7, 14};
  else
    Fail("unknown chord quality", symbol);

  // Every pitch of the chord at or above the floor, lowest first; the first `voices` of them.
  std::vector<uint8_t> notes;
  int start = floor;
  if (fromRoot) {
    while (((start - root) % 12 + 12) % 12 != 0) ++start;
  }
  for (int n = start; notes.size() < voices && n < 108; ++n) {
    // The double modulo keeps the result within 0 to 11 even for a negative difference, since %
    // keeps the sign.
    const int pc = ((n - root) % 12 + 12) % 12;
    for (int t : tones) {
      // Tones match by pitch class, so the 14 of add9 counts as 2 and the ninth sorts between root
      // and third.
      if (t % 12 == pc) {
        notes.push_back(static_cast<uint8_t>(n));
        break;
      }
    }
  }
  return notes;
}

// Each part gets one chord tone, the first part the lowest: "Am/2." from 57 becomes n57/2., n60/2.
// and n64/2. The tones pass through Play, so a part's own octave shift and transposition still
// apply.
void PlayChords(std::initializer_list<Part*> parts, std::string_view progression, uint8_t floor,
                std::string_view articulation) {
  if (parts.size() == 0) return;
  for (std::string_view token : Tokens(progression)) {
    if (token == "|") continue;
    const size_t slash = token.find('/');
    if (slash == std::string_view::npos) Fail("chord needs a length", token);
    const std::string_view symbol = token.substr(0, slash);
    const std::string_view length = token.substr(slash);
    if (symbol == "r") {
      for (Part* p : parts) p->Play(std::string("r") + std::string(length));
      continue;
    }
    const std::vector<uint8_t> notes = ChordNotes(symbol, floor, parts.size());
    size_t i = 0;
    for (Part* p : parts) {
      char name[8];
      std::snprintf(name, sizeof name, "n%u", notes[i++]);
      p->Play(std::string(name) + std::string(length) + std::string(articulation));
    }
  }
}

// `order` indexes the chord tones counted up from the root, and a negative index is a rest. Am
// from 45 with {0, 1, 2, 3, 2, 1} gives 45, 48, 52, 57, 52, 48.
void PlayPattern(Part& part, std::string_view progression, uint8_t floor, std::string_view step,
                 std::initializer_list<int> order, std::string_view articulation) {
  int highest = 0;
  for (int i : order) highest = std::max(highest, i);
  for (std::string_view token : Tokens(progression)) {
    if (token == "|") continue;
    const size_t slash = token.find('/');
    if (slash == std::string_view::npos) Fail("chord needs a length", token);
    const std::string_view symbol = token.substr(0, slash);
    const uint32_t length = part.Length(token.substr(slash));
    const uint32_t stepTicks = part.Length(step);
    const std::vector<uint8_t> notes =
        symbol == "r" ? std::vector<uint8_t>{} : ChordNotes(symbol, floor, highest + 1, true);
    const char art = articulation.empty() ? 0 : articulation[0];
    // The pattern starts afresh with each chord, and its last step is cut short if the chord ends
    // first.
    auto it = order.begin();
    for (uint32_t t = 0; t < length; t += stepTicks) {
      const uint32_t n = std::min(stepTicks, length - t);
      if (notes.empty() || *it < 0)
        part.Rest(n);
      else
        part.Note(notes[*it], n, art);
      if (++it == order.end()) it = order.begin();
    }
  }
}

Score::Score(song::SongWriter& writer, uint16_t ticksPerBeat)
    : writer_(writer), tpb_(ticksPerBeat) {
  writer_.TicksPerBeat(ticksPerBeat);
}

Score::~Score() {
  for (auto& [index, part] : parts_) delete part;
  delete control_;
}

void Score::AddInstrument(const std::string& name, const InstrumentRecord& record) {
  instruments_[name] = writer_.AddInstrument(record);
}

uint8_t Score::InstrumentIndex(std::string_view name) const {
  const auto it = instruments_.find(name);
  if (it == instruments_.end()) Fail("unknown instrument", name);
  return it->second;
}

// Lengths must be exact so that parts cannot drift apart. At 24 ticks per beat a whole note is 96:
// "/8" gives 12 and "/8." gives 18, but "/5" and "/32." (3 ticks plus a half) are refused.
uint32_t Score::Length(std::string_view spec) const {
  if (spec.empty() || spec[0] != '/') Fail("bad length", spec);
  bool dotted = spec.back() == '.';
  const int division = ParseInt(spec.substr(1, spec.size() - 1 - (dotted ? 1 : 0)), spec);
  const uint32_t whole = 4u * tpb_;
  if (division == 0 || whole % division != 0) Fail("length is not a whole number of ticks", spec);
  uint32_t ticks = whole / division;
  if (dotted) {
    if (ticks % 2) Fail("dotted length is not a whole number of ticks", spec);
    ticks += ticks / 2;
  }
  return ticks;
}

// Creates the missing tracks up to `index`; lower ones get kind 0, and a later request for them
// does not change that. Repeated calls return the same Part.
Part& Score::Track(size_t index, uint8_t kindByte) {
  while (writer_.TrackCount() <= index) {
    writer_.AddTrack(writer_.TrackCount() == index ? kindByte : 0);
  }
  Part*& part = parts_[index];
  if (!part) part = new Part(*this, writer_.Track(index));
  return *part;
}

Part& Score::Control() {
  if (!control_) control_ = new Part(*this, writer_.Control());
  return *control_;
}

// Playing an empty string writes each part's held note. The end is the furthest cursor, so
// trailing rests count too.
void Score::Finish(uint32_t releaseTicks) {
  uint32_t end = control_ ? control_->Cursor() : 0;
  for (auto& [index, part] : parts_) {
    part->Play("");
    end = std::max(end, part->Cursor());
  }
  const uint32_t last = end + releaseTicks;
  if (last >= 0xFFFE) Fail("song too long for 16-bit times", "");
  writer_.Control().Skip(static_cast<uint16_t>(last));
}

uint32_t Part::Length(std::string_view spec) const { return score_.Length(spec); }

uint16_t Part::Time(uint32_t tick) const {
  if (tick >= 0xFFFE) Fail("song too long for 16-bit times", "");
  return static_cast<uint16_t>(tick);
}

Part& Part::At(uint32_t tick) {
  // Ending the held note first means that a tie cannot reach across the jump.
  Flush();
  cursor_ = tick;
  return *this;
}

Part& Part::Volume(uint8_t v) {
  // The held note starts before the cursor, so it is written before the later event. The other
  // setters do the same.
  Flush();
  track_.Volume(Time(cursor_), v);
  last_volume_ = v;
  return *this;
}

Part& Part::Instrument(std::string_view name) {
  Flush();
  track_.Instrument(Time(cursor_), score_.InstrumentIndex(name));
  return *this;
}

Part& Part::Pan(char where) {
  Flush();
  const uint8_t pan = where == 'L' ? 2 : where == 'R' ? 0 : 1;
  track_.Pan(Time(cursor_), pan);
  return *this;
}

// Writes one pitch value per tick, both ends included, and leaves the cursor alone so that the
// next notes sound under the glide. From 50 to 100 over 4 ticks it writes 50, 63, 75, 88, 100.
Part& Part::Glide(uint8_t from, uint8_t to, uint32_t ticks) {
  Flush();
  for (uint32_t i = 0; i <= ticks; ++i) {
    const double f = ticks ? static_cast<double>(i) / ticks : 1.0;
    track_.Pitch(Time(cursor_ + i), static_cast<uint8_t>(std::lround(from + (to - from) * f)));
  }
  return *this;
}

Part& Part::Note(uint8_t note, uint32_t length, char articulation) {
  Flush();
  const int sounding = note + 12 * octave_shift_ + transpose_;
  if (sounding < 12 || sounding > 107) Fail("note out of range after transposition", "");
  // The pitch is settled now, so later o or T tokens cannot alter a held note; its sounding length
  // waits for Flush. The cursor moves by the full length whatever the gate.
  pending_ =
      Pending{true, cursor_, length, static_cast<uint8_t>(sounding), articulation, false, false};
  cursor_ += length;
  return *this;
}

Part& Part::Rest(uint32_t length) {
  Flush();
  cursor_ += length;
  return *this;
}

// Writes the held-back note: its sounding length from the articulation, and the pitch events
// of a scoop or a vibrato.
void Part::Flush() {
  if (!pending_.held) return;
  const Pending p = pending_;
  pending_.held = false;
  // For 24 ticks a ' gives 12, a _ gives 24 and a gate of 0.6 gives 14; the minimum of 1 keeps
  // very short notes from vanishing.
  uint32_t sounding = p.length;
  if (p.articulation == '\'')
    sounding = std::max<uint32_t>(1, p.length / 2);
  else if (p.articulation != '_')
    sounding = std::max<uint32_t>(1, static_cast<uint32_t>(p.length * gate_));
  if (p.scoop && sounding >= 4) {
    // The low pitch goes in before the note so that the attack is already bent; the rise takes
    // three more ticks, hence the minimum of 4.
    track_.Pitch(Time(p.start), 20);
    track_.Note(Time(p.start), p.note, static_cast<uint16_t>(sounding));
    track_.Pitch(Time(p.start + 1), 50);
    track_.Pitch(Time(p.start + 2), 80);
    track_.Pitch(Time(p.start + 3), 100);
  } else {
    track_.Note(Time(p.start), p.note, static_cast<uint16_t>(sounding));
  }
  if (p.vibrato && sounding >= 8) {
    static constexpr uint8_t kWave[4] = {112, 100, 88, 100};
    // The wave fills the second half of the note. For 24 ticks it writes at 12, 14, 16, 18 and 20,
    // then returns to 100 at 24 so that the next note does not start bent.
    uint32_t t = p.start + sounding / 2;
    for (int i = 0; t + 2 < p.start + sounding; t += 2, ++i) track_.Pitch(Time(t), kWave[i % 4]);
    track_.Pitch(Time(p.start + sounding), 100);
  }
}

void Part::NoteToken(std::string_view token) {
  std::string_view body = token;
  char articulation = 0;
  bool scoop = false, vibrato = false;
  while (!body.empty()) {
    const char c = body.back();
    if (c == '\'' || c == '_')
      articulation = c;
    else if (c == '^')
      scoop = true;
    else if (c == '~')
      vibrato = true;
    else
      break;
    body.remove_suffix(1);
  }
  const size_t slash = body.find('/');
  if (slash != std::string_view::npos) {
    // The length is kept in the Part, so later tokens without one reuse it, even in another Play
    // call.
    length_ = score_.Length(body.substr(slash));
    body = body.substr(0, slash);
  }
  if (length_ == 0) Fail("no length given yet", token);
  if (body.empty()) Fail("a length needs a note, a rest or a tie", token);
  if (body == "r") {
    Rest(length_);
    return;
  }
  if (body == "&") {
    // A tie only works while the note is still held; a rest or a volume change in between has
    // already written it. The gate then applies to the combined length.
    if (!pending_.held) Fail("tie without a note", token);
    pending_.length += length_;
    cursor_ += length_;
    return;
  }
  int note = 0;
  if (body[0] == 'n') {
    note = std::atoi(std::string(body.substr(1)).c_str());
  } else {
    note = NoteByte(body);
  }
  if (note < 12 || note > 107) Fail("note out of range", token);
  Note(static_cast<uint8_t>(note), length_, articulation);
  // Note resets both flags, so they can only be set after it.
  pending_.scoop = scoop;
  pending_.vibrato = vibrato;
}

// Commands end in continue; a malformed one breaks out of the switch and reaches NoteToken, which
// rejects it.
Part& Part::Play(std::string_view notation) {
  for (std::string_view token : Tokens(notation)) {
    if (token == "|") continue;
    switch (token[0]) {
      case 'v':
        Volume(static_cast<uint8_t>(ParseInt(token.substr(1), token)));
        continue;
      case '@':
        Instrument(token.substr(1));
        continue;
      case 'p':
        if (token.size() == 2) {
          Pan(token[1]);
          continue;
        }
        break;
      case 'o':
        if (token.size() >= 3 && (token[1] == '+' || token[1] == '-')) {
          const int n = ParseInt(token.substr(2), token);
          octave_shift_ += token[1] == '+' ? n : -n;
          continue;
        }
        break;
      case 'T':
        if (token.size() >= 3 && (token[1] == '+' || token[1] == '-')) {
          const int n = ParseInt(token.substr(2), token);
          transpose_ += token[1] == '+' ? n : -n;
          continue;
        }
        break;
      case 'B':
        if (token.size() > 1) {
          Flush();
          track_.Pitch(Time(cursor_), static_cast<uint8_t>(ParseInt(token.substr(1), token)));
          continue;
        }
        break;
      default:
        break;
    }
    NoteToken(token);
  }
  if (notation.empty()) Flush();
  return *this;
}

// Each step character advances the cursor by stepTicks, so 16 characters at 6 ticks fill a 96-tick
// bar. Hits are written at once and bypass gate, octave shift and transposition; a volume event is
// added only when the level changes.
Part& Part::Steps(std::string_view pattern, uint32_t stepTicks, uint8_t note, uint8_t volume,
                  uint8_t accent) {
  Flush();
  for (char c : pattern) {
    if (c == '|' || c == ' ') continue;
    if (c == 'x' || c == 'X') {
      const uint8_t v = c == 'X' ? accent : volume;
      if (v != last_volume_) Volume(v);
      track_.Note(Time(cursor_), note, static_cast<uint16_t>(stepTicks));
    } else if (c != '.' && c != '-') {
      Fail("bad step", pattern);
    }
    cursor_ += stepTicks;
  }
  return *this;
}

}  // namespace vaq::demosongs

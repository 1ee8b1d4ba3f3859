// "In the Hall of the Mountain King" (Edvard Grieg, 1875; public domain), arranged for the
// chip in rhythm mode: the theme climbs from a lone bassoon to the whole band while the
// tempo runs away, as in the original.
#include <cstdio>
#include <string>

#include "notation.h"
#include "patches.h"
#include "songs.h"

namespace vaq::demosongs {
namespace {

// One four-bar phrase of the theme, in B minor; the answer is the same a fifth higher.
constexpr const char* kTheme =
    "b2/8 c#3 d3 e3 f#3 d3 f#3/4 | e#3/8 c#3 e#3/4 e3/8 c3 e3/4 |"
    "b2/8 c#3 d3 e3 f#3 d3 f#3 b3 | a3/8 f#3 d3 f#3 a3/2";
// Four bars of quarter notes, to match kTheme bar for bar; the length given on b1 carries on to
// the notes after it.
constexpr const char* kBass = "b1/4 f#2 b1 f#2 | c#2 g#2 c2 g2 | b1 f#2 b1 f#2 | d2 a2 d2 a2";
constexpr const char* kChords = "Bm/1 C#/2 C/2 Bm/1 D/1";
// Written out a fifth higher instead of using T+7: PlayChords picks its tones from a floor, so
// both rows stay just above 59, while a transposition would lift the whole voicing.
constexpr const char* kChordsAnswer = "F#m/1 G#/2 G/2 F#m/1 A/1";

// Phrase shapes of the sections: 0 = the theme, 7 = the answer.
constexpr int kShort[] = {0, 7};
// Four phrases of four bars make a 16-bar section; the index also picks the phrase's tempo from
// tempo2, tempo3 or tempo4.
constexpr int kLong[] = {0, 0, 7, 0};

// Plays the text shifted by some semitones and takes the shift back, since T adds up in the Part
// and would otherwise leak into the next phrase. With 0 it passes an empty string, which changes
// no pitch and only writes out a held note.
void Phrase(Part& p, const char* text, int semitones) {
  p.Play(semitones ? "T+" + std::to_string(semitones) : std::string());
  p.Play(text);
  p.Play(semitones ? "T-" + std::to_string(semitones) : std::string());
}

}  // namespace

// Each Part has its own cursor, so the sections line up only if a part either plays a section's
// full length or is moved by At to where it next plays. The sections start at bars 2, 10, 26, 42
// and 58.
void MountainKing(song::SongWriter& w) {
  w.Title("In the Hall of the Mountain King").Rhythm(true).InitialTempo(88);
  Score s(w, 24);
  s.AddInstrument("bassoon", patches::Bassoon());
  s.AddInstrument("strings", patches::Strings4());
  s.AddInstrument("brass", patches::Brass());
  s.AddInstrument("organ", patches::Organ4());
  s.AddInstrument("epiano", patches::EPiano4());
  s.AddInstrument("pizz", patches::Pizzicato());
  s.AddInstrument("bass", patches::Bass());
  s.AddInstrument("choir", patches::Choir());
  s.AddInstrument("kick", patches::Kick());
  s.AddInstrument("snare", patches::Snare());
  s.AddInstrument("tom", patches::Tom());
  s.AddInstrument("cymbal", patches::Cymbal());
  s.AddInstrument("hihat", patches::HiHat());

  const uint32_t bar = s.Bar();
  // Score::Track gives the kind byte only to a track it creates in that call, so these are
  // requested in rising order; asking for track 2 first would create 0 and 1 with kind 0.
  Part& bassoon = s.Track(0, 1);  // four-operator voices on 0+3, 1+4, 2+5, 11+14, 12+15
  Part& strings = s.Track(1, 1);
  Part& brass = s.Track(2, 1);
  Part& kick = s.Track(6);
  Part& snare = s.Track(7);
  Part& tom = s.Track(8);
  Part& cymbal = s.Track(9);
  Part& hihat = s.Track(10);
  Part& organ = s.Track(11, 1);
  Part& epiano = s.Track(12, 1);
  Part& pizz = s.Track(13);
  Part& choirLow = s.Track(16);
  Part& choirMid = s.Track(17);
  Part& choirHigh = s.Track(18);
  Part& bass = s.Track(19);

  bassoon.Play("@bassoon pC v118").Gate(0.6);
  strings.Play("@strings pL v0").Gate(0.7);
  brass.Play("@brass pR v0").Gate(0.65);
  organ.Play("@organ pC v0");
  epiano.Play("@epiano pR v0");
  pizz.Play("@pizz pC v120");
  bass.Play("@bass pC v0").Gate(0.8);
  choirLow.Play("@choir pL v0");
  choirMid.Play("@choir pC v0");
  choirHigh.Play("@choir pR v0");
  kick.Play("@kick v0");
  snare.Play("@snare v0");
  tom.Play("@tom pL v0");
  cymbal.Play("@cymbal v0");
  hihat.Play("@hihat pR v0");

  // The master volume and the tempo rise with every phrase.
  song::TrackWriter& control = w.Control();
  control.MasterVolume(0, 96);

  // Intro: the pizzicato bass alone, two bars.
  pizz.Play("b1/4 r f#1 r | b1/4 r f#1 f#1");
  // pizz is not in this list because its eight quarter beats have already carried its cursor to
  // bar 2.
  for (Part* p : {&bassoon, &strings, &brass, &organ, &epiano, &bass, &choirLow, &choirMid,
                  &choirHigh, &kick, &snare, &tom, &cymbal, &hihat}) {
    p->At(2 * bar);
  }

  // Section 1: the bassoon states the theme and its answer.
  control.Tempo(static_cast<uint16_t>(2 * bar), 88);
  for (int t : kShort) {
    Phrase(bassoon, kTheme, t);
    Phrase(pizz, kBass, t);
  }
  for (Part* p : {&strings, &brass, &organ, &epiano, &bass, &choirLow, &choirMid, &choirHigh, &kick,
                  &snare, &tom, &cymbal, &hihat}) {
    p->At(10 * bar);
  }

  // Section 2: strings double an octave up, hi-hat and bass drum come in.
  control.MasterVolume(static_cast<uint16_t>(10 * bar), 108);
  strings.Play("v112");
  kick.Play("v110");
  hihat.Play("v86");
  const uint8_t tempo2[] = {96, 100, 106, 112};
  for (int i = 0; i < 4; ++i) {
    const uint32_t at = (10 + 4 * i) * bar;
    control.Tempo(static_cast<uint16_t>(at), tempo2[i]);
    Phrase(bassoon, kTheme, kLong[i]);
    Phrase(pizz, kBass, kLong[i]);
    // Octave shifts add up just like T, so the o+1 is undone after the phrase, or the strings
    // would climb another octave on each pass.
    strings.Play("o+1");
    Phrase(strings, kTheme, kLong[i]);
    strings.Play("o-1");
    for (int b = 0; b < 4; ++b) {
      kick.Steps("x.......x.......", 6, 35, 110, 120);
      hihat.Steps("..x...x...x...x.", 6, 60, 80, 96);
    }
  }

  // Section 3: brass takes the tune, organ and choir hold the harmony, full drums.
  const uint32_t s3 = 26 * bar;
  control.MasterVolume(static_cast<uint16_t>(s3), 118);
  for (Part* p : {&brass, &organ, &choirLow, &choirMid, &choirHigh, &snare, &tom, &cymbal, &bass}) {
    p->At(s3);
  }
  brass.Play("v116");
  organ.Play("v96");
  bass.Play("v112");
  snare.Play("v104");
  tom.Play("v112");
  cymbal.Play("v100");
  for (Part* p : {&choirLow, &choirMid, &choirHigh}) p->Play("v100");
  const uint8_t tempo3[] = {120, 128, 136, 144};
  for (int i = 0; i < 4; ++i) {
    const uint32_t at = s3 + 4 * i * bar;
    control.Tempo(static_cast<uint16_t>(at), tempo3[i]);
    Phrase(bassoon, kTheme, kLong[i]);
    Phrase(pizz, kBass, kLong[i]);
    strings.Play("o+2");
    Phrase(strings, kTheme, kLong[i]);
    strings.Play("o-2");
    brass.Play("o+1");
    Phrase(brass, kTheme, kLong[i]);
    brass.Play("o-1");
    Phrase(bass, kBass, kLong[i]);
    PlayChords({&choirLow, &choirMid, &choirHigh}, kLong[i] ? kChordsAnswer : kChords, 59);
    // The organ's answer lies a fourth below the theme's roots, not a fifth above: b2 becomes f#2,
    // which keeps the line low.
    organ.Play(kLong[i] ? "f#2/1 g#2/2 g2/2 f#2/1 a2/1" : "b2/1 c#3/2 c3/2 b2/1 d3/1");
    cymbal.Steps("X...............", 6, 60, 100, 112).Rest(3 * bar);
    // Three regular bars and a different fourth one make up the phrase; the hats stop halfway
    // through that last bar, where the tom fill begins.
    for (int b = 0; b < 3; ++b) {
      kick.Steps("x.......x.......", 6, 35, 112, 122);
      snare.Steps("....x.......x...", 6, 60, 104, 112);
      hihat.Steps("x.x.x.x.x.x.x.x.", 6, 60, 80, 96);
    }
    kick.Steps("x.......x...x...", 6, 35, 112, 122);
    snare.Steps("....x...........", 6, 60, 104, 112);
    hihat.Steps("x.x.x.x.........", 6, 60, 80, 96);
    // The fill is eight sixteenths, or half a bar: at 96 ticks to the bar it runs from 336 to 384
    // and ends exactly with the phrase.
    tom.Rest(3 * bar + bar / 2).Play("d3/16 d3 b2 b2 g2 g2 e2 e2");
  }

  // Section 4: everyone, the piano rings two octaves above, the drums drive.
  const uint32_t s4 = 42 * bar;
  control.MasterVolume(static_cast<uint16_t>(s4), 127);
  epiano.At(s4).Play("v104").Gate(0.5);
  const uint8_t tempo4[] = {152, 160, 168, 176};
  for (int i = 0; i < 4; ++i) {
    const uint32_t at = s4 + 4 * i * bar;
    control.Tempo(static_cast<uint16_t>(at), tempo4[i]);
    Phrase(bassoon, kTheme, kLong[i]);
    Phrase(pizz, kBass, kLong[i]);
    strings.Play("o+2");
    Phrase(strings, kTheme, kLong[i]);
    strings.Play("o-2");
    brass.Play("o+1");
    Phrase(brass, kTheme, kLong[i]);
    brass.Play("o-1");
    // The highest note just fits: b3 is 59, plus 36 for three octaves and 7 for the answer gives
    // 102. Part::Note accepts up to 107, so a fourth octave would stop the program.
    epiano.Play("o+3");
    Phrase(epiano, kTheme, kLong[i]);
    epiano.Play("o-3");
    Phrase(bass, kBass, kLong[i]);
    PlayChords({&choirLow, &choirMid, &choirHigh}, kLong[i] ? kChordsAnswer : kChords, 59);
    organ.Play(kLong[i] ? "f#2/1 g#2/2 g2/2 f#2/1 a2/1" : "b2/1 c#3/2 c3/2 b2/1 d3/1");
    cymbal.Steps("X.......x.......", 6, 60, 100, 116).Rest(3 * bar);
    for (int b = 0; b < 3; ++b) {
      kick.Steps("x...x...x...x...", 6, 35, 114, 124);
      snare.Steps("....x.......x..x", 6, 60, 100, 116);
      hihat.Steps("xxx.xxx.xxx.xxx.", 6, 60, 78, 96);
    }
    kick.Steps("x...x...x...x...", 6, 35, 114, 124);
    snare.Steps("....x...x.xxXXXX", 6, 60, 96, 120);
    hihat.Steps("xxx.xxx.........", 6, 60, 78, 96);
    tom.Rest(3 * bar + bar / 2).Play("e3/16 d3 b2 a2 g2 e2 d2 b1");
  }

  // Coda: four blows on B and a last held chord, broadening.
  const uint32_t coda = 58 * bar;
  control.Tempo(static_cast<uint16_t>(coda + 3 * bar), 110);
  for (Part* p : {&bassoon, &strings, &brass, &epiano, &organ, &pizz, &bass, &choirLow, &choirMid,
                  &choirHigh, &kick, &snare, &tom, &cymbal, &hihat}) {
    // At comes first, so the last held note of section 4 is written with its old gate before the
    // coda's gate applies.
    p->At(coda).Gate(0.9);
  }
  // Builds the four coda bars for one octave: each b and the f# take the same number, so the
  // players differ only in register.
  auto hits = [](int o) {
    char line[96];
    std::snprintf(line, sizeof line, "b%d/4 r b%d r | b%d r f#%d r | b%d/4 r b%d b%d | b%d/1", o, o,
                  o, o, o, o, o, o);
    return std::string(line);
  };
  bassoon.Play(hits(2));
  strings.Play(hits(4));
  brass.Play(hits(3));
  epiano.Play(hits(5));
  organ.Play(hits(2));
  pizz.Play(hits(1));
  bass.Play(hits(1));
  // The choir needs a line per voice because the harmony moves on the third beat of the second
  // bar: a#3, c#4 and f#4 form F# major between chords of B minor.
  choirLow.Play("b3/4 r b3 r | b3 r a#3 r | b3/4 r b3 b3 | b3/1");
  choirMid.Play("d4/4 r d4 r | d4 r c#4 r | d4/4 r d4 d4 | d4/1");
  choirHigh.Play("f#4/4 r f#4 r | f#4 r f#4 r | f#4/4 r f#4 f#4 | f#4/1");
  kick.Steps("X.......X.......|X.......X.......|X.......X...X...|X...............", 6, 35, 118,
             126);
  cymbal.Steps("X...............|X...............|X...............|X...............", 6, 60, 110,
               122);
  // Two and a half bars of rest, four eighths and a whole note fill the same four bars as the
  // other parts.
  tom.Play("r/1 r/1 r/2 b2/8 b2 b2 b2 | b1/1");
  s.Finish(s.Bar());
}

}  // namespace vaq::demosongs

// "Greensleeves" (traditional English, 16th century; public domain), for flute, harps and a
// soft choir in melodic mode. The last chorus broadens and fades away.
#include "notation.h"
#include "patches.h"
#include "songs.h"

namespace vaq::demosongs {
namespace {

// Bars 1 to 14 of the verse and of the chorus (3/4); the last two bars differ by section.
constexpr const char* kVerse =
    "c5/2^ d5/4 | e5/4. f5/8 e5/4 | d5/2~ b4/4 | g4/4. a4/8 b4/4 | c5/2 a4/4 |"
    "a4/4. g#4/8 a4/4 | b4/2~ g#4/4 | e4/2 a4/4 | c5/2^ d5/4 | e5/4. f5/8 e5/4 |"
    "d5/2~ b4/4 | g4/4. a4/8 b4/4 | c5/4. b4/8 a4/4 | g#4/4. f#4/8 g#4/4 |";
constexpr const char* kChorus =
    "g5/2.~ | g5/4. f#5/8 e5/4 | d5/2~ b4/4 | g4/4. a4/8 b4/4 | c5/2 a4/4 |"
    "a4/4. g#4/8 a4/4 | b4/2~ g#4/4 | e4/2. | g5/2.~ | g5/4. f#5/8 e5/4 |"
    "d5/2~ b4/4 | g4/4. a4/8 b4/4 | c5/4. b4/8 a4/4 | g#4/4. f#4/8 g#4/4 |";
constexpr const char* kHeld = "a4/2.~ &/2.";             // the end of a section, held
constexpr const char* kIntoVerse = "a4/2.~ | a4/2 r/4";  // room for the next pickup

constexpr const char* kVerseChords =
    "Am/2. C/2. G/2. Em/2. Am/2. E/2. E/2. E/2. Am/2. C/2. G/2. Em/2. Am/2. E/2. Am/2. Am/2.";
constexpr const char* kChorusChords =
    "C/2. Em/2. G/2. Em/2. Am/2. E/2. E/2. E/2. C/2. Em/2. G/2. Em/2. Am/2. E/2. Am/2. Am/2.";
constexpr const char* kIntroChords = "Am/2. G/2. Am/2. E/2.";

}  // namespace

void Greensleeves(song::SongWriter& w) {
  w.Title("Greensleeves").Rhythm(false).InitialTempo(92);
  Score s(w, 24);
  s.AddInstrument("flute", patches::Flute());
  s.AddInstrument("choir", patches::Choir());
  s.AddInstrument("harp", patches::Harp());
  s.AddInstrument("bass", patches::Pizzicato());
  s.AddInstrument("organ", patches::Organ());
  s.AddInstrument("bell", patches::Bell());

  const uint32_t bar = s.Bar(3);
  Part& flute = s.Track(0);
  Part& choir = s.Track(1);
  Part& harp = s.Track(2);
  Part& harp2 = s.Track(3);
  Part& bass = s.Track(4);
  Part& padLow = s.Track(5);
  Part& padMid = s.Track(6);
  Part& padHigh = s.Track(7);
  Part& bell = s.Track(8);

  flute.Play("@flute pC v127");
  choir.Play("@choir pC v124");
  harp.Play("@harp pL v120");
  harp2.Play("@harp pR v0");
  bass.Play("@bass pC v124");
  padLow.Play("@organ pL v0").Gate(1.0);
  padMid.Play("@organ pC v0").Gate(1.0);
  padHigh.Play("@organ pR v0").Gate(1.0);
  bell.Play("@bell pR v0");

  // Accompaniment for the whole song: intro, verse, chorus, verse, chorus, last chord.
  const std::string all = std::string(kIntroChords) + " " + kVerseChords + " " + kChorusChords +
                          " " + kVerseChords + " " + kChorusChords + " Am/2. Am/2.";
  PlayPattern(harp, all, 45, "/8", {0, 1, 2, 3, 2, 1});
  PlayPattern(bass, all, 33, "/2.", {0});

  // The second harp answers a beat later, higher, from the first chorus on.
  const uint32_t chorus1 = 20 * bar;
  harp2.At(chorus1).Play("v108");
  PlayPattern(
      harp2, std::string(kChorusChords) + " " + kVerseChords + " " + kChorusChords + " Am/2. Am/2.",
      57, "/8", {-1, -1, 2, 3, 4, 3});

  // A soft organ pad under both choruses.
  padLow.At(chorus1);
  padMid.At(chorus1);
  padHigh.At(chorus1);
  for (Part* p : {&padLow, &padMid, &padHigh}) p->Play("v100");
  PlayChords({&padLow, &padMid, &padHigh}, kChorusChords, 57);
  for (Part* p : {&padLow, &padMid, &padHigh})
    p->Play(
        "v0 r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. r/2. v104");
  PlayChords({&padLow, &padMid, &padHigh}, std::string(kChorusChords) + " Am/2. Am/2.", 57, "_");

  // Verse 1 and chorus 1: the flute, with a pickup in the last intro bar.
  flute.At(4 * bar - 24).Play("a4/4").Play(kVerse).Play(kHeld).Play(kChorus).Play(kIntoVerse);
  // Verse 2: the choir, the flute rests; glass bells mark every other bar.
  choir.At(36 * bar - 24).Play("a4/4").Play(kVerse).Play(kHeld);
  bell.At(36 * bar).Play("v110");
  PlayPattern(
      bell, "Am/2. r/2. G/2. r/2. Am/2. r/2. E/2. r/2. Am/2. r/2. G/2. r/2. Am/2. r/2. Am/2. r/2.",
      69, "/4", {0, 1, 2});
  // Chorus 2: flute an octave above the choir; the tempo broadens over the last bars.
  flute.At(52 * bar).Play("o+1").Play(kChorus).Play("a5/2.~ &/2. &/2. &/2.").Play("o-1");
  choir.Play(kChorus).Play("a4/2. &/2. &/2. &/2.");

  song::TrackWriter& control = w.Control();
  control.MasterVolume(0, 127);
  control.Tempo(static_cast<uint16_t>(64 * bar), 86);
  control.Tempo(static_cast<uint16_t>(65 * bar), 80);
  control.Tempo(static_cast<uint16_t>(66 * bar), 72);
  control.Tempo(static_cast<uint16_t>(67 * bar), 64);
  // The fade: master volume down over the last four bars.
  const uint8_t fade[] = {116, 110, 104, 96, 88, 80, 70, 60, 48, 36, 24, 12};
  for (int i = 0; i < 12; ++i) {
    control.MasterVolume(static_cast<uint16_t>(66 * bar + i * 24), fade[i]);
  }
  s.Finish(s.Bar(3));
}

}  // namespace vaq::demosongs

// "Harbour Lights", written for this player: a bright pop tune in rhythm mode with a bending
// saw lead, glass-bell arpeggios echoed across the stereo field, a half-time bridge, a key
// change for the last chorus and a slowing ending.
#include <string>

#include "notation.h"
#include "patches.h"
#include "songs.h"

namespace vaq::demosongs {
namespace {

constexpr const char* kVerseMelody =
    "e5/8 e5 a4 c5 e5/4^ d5/8 c5 | c5/8 a4 f4 a4 c5/4. a4/8 |"
    "g4/8 c5 e5 g5 e5/4 d5/8 c5 | d5/2~ b4/4 g4/4 |"
    "e5/8 e5 a5 g5 e5/4 d5/8 c5 | a4/8 c5 f5 e5 d5/4 c5/8 a4 |"
    "g4/8 c5 e5 g5 a5/4^ g5/8 e5 | d5/2.~ r/4";
constexpr const char* kChorusMelody =
    "a5/4.^ g5/8 f5/4 e5/4 | d5/4. e5/8 g5/2~ | b4/4. c5/8 e5/4 g5/4 | a5/2.~ r/4 |"
    "a5/4.^ g5/8 f5/4 a5/4 | b5/4. a5/8 g5/4 d5/4 | e5/4 g5/4 b5/4 g5/4 | a5/1~";
constexpr const char* kBridgeMelody = "f5/2.^ e5/4 | c5/1~ | a4/4 c5/4 f5/4 a5/4 | g5/1~";

constexpr const char* kVerseChords = "Am/1 F/1 C/1 G/1 Am/1 F/1 C/1 G/1";
constexpr const char* kChorusChords = "F/1 G/1 Em/1 Am/1 F/1 G/1 Em/1 Am/1";
constexpr const char* kBridgeChords = "Dm/1 Am/1 F/1 G/1";

void Drums(Part& kick, Part& snare, Part& hihat, int bars, bool fill) {
  for (int b = 0; b < bars; ++b) {
    const bool last = fill && b == bars - 1;
    kick.Steps("X.....x.X.......", 6, 33, 112, 124);
    snare.Steps(last ? "....X.......X.xx" : "....X.......X...", 6, 60, 96, 114);
    hihat.Steps("x.X.x.X.x.X.x.X.", 6, 60, 76, 94);
  }
}

}  // namespace

void HarbourLights(song::SongWriter& w) {
  w.Title("Harbour Lights").Rhythm(true).InitialTempo(112);
  Score s(w, 24);
  s.AddInstrument("lead", patches::Lead());
  s.AddInstrument("bell", patches::Bell());
  s.AddInstrument("epiano", patches::EPiano());
  s.AddInstrument("choir", patches::Choir());
  s.AddInstrument("brass", patches::Brass());
  s.AddInstrument("strings", patches::Strings4());
  s.AddInstrument("organ", patches::Organ4());
  s.AddInstrument("bass", patches::Bass());
  s.AddInstrument("kick", patches::Kick());
  s.AddInstrument("snare", patches::Snare());
  s.AddInstrument("tom", patches::Tom());
  s.AddInstrument("cymbal", patches::Cymbal());
  s.AddInstrument("hihat", patches::HiHat());
  s.AddInstrument("openhat", patches::OpenHat());

  const uint32_t bar = s.Bar();
  Part& strings = s.Track(0, 1);  // with channel 3
  Part& organ = s.Track(1, 1);    // with channel 4
  Part& lead = s.Track(2);
  Part& padLow = s.Track(5);
  Part& kick = s.Track(6);
  Part& snare = s.Track(7);
  Part& tom = s.Track(8);
  Part& cymbal = s.Track(9);
  Part& hihat = s.Track(10);
  Part& brass = s.Track(11, 1);  // with channel 14
  Part& bell = s.Track(12);
  Part& echo = s.Track(13);
  Part& padMid = s.Track(15);
  Part& padHigh = s.Track(16);
  Part& bass = s.Track(17);

  strings.Play("@strings pL v0");
  organ.Play("@organ pR v0");
  lead.Play("@lead pC v0").Gate(0.85);
  brass.Play("@brass pC v0").Gate(0.6);
  bell.Play("@bell pL v0");
  echo.Play("@epiano pR v0");
  padLow.Play("@choir pL v0").Gate(1.0);
  padMid.Play("@choir pC v0").Gate(1.0);
  padHigh.Play("@choir pR v0").Gate(1.0);
  bass.Play("@bass pC v0").Gate(0.7);
  kick.Play("@kick v0");
  snare.Play("@snare v0");
  tom.Play("@tom pR v0");
  cymbal.Play("@cymbal pL v0");
  hihat.Play("@hihat pR v0");

  // The whole form, for the parts that play throughout: intro, verse, chorus, bridge, verse,
  // last chorus (a tone up), outro.
  const std::string intro = "Am/1 F/1 C/1 G/1";
  const std::string first = intro + " " + kVerseChords + " " + kChorusChords + " " + kBridgeChords;
  const uint32_t bridgeAt = 20 * bar, verse2At = 24 * bar, lastAt = 32 * bar, outroAt = 40 * bar;

  // Bells in sixteenths, the electric piano echoing them a sixteenth later on the other side.
  bell.Play("v100");
  PlayPattern(bell, first + " " + kVerseChords, 69, "/16", {0, 1, 2, 3, 2, 1, 2, 3});
  echo.Play("v84 r/16");
  PlayPattern(echo, first + " " + kVerseChords, 69, "/16", {0, 1, 2, 3, 2, 1, 2, 3});
  bell.Play("T+2");
  PlayPattern(bell, kChorusChords, 69, "/16", {0, 1, 2, 3, 2, 1, 2, 3});
  PlayPattern(bell, "Am/1 F/1 C/1 G/1 Am/1", 69, "/8", {3, 2, 1, 2});
  echo.Play("T+2");
  PlayPattern(echo, kChorusChords, 69, "/16", {0, 1, 2, 3, 2, 1, 2, 3});
  PlayPattern(echo, "Am/1 F/1 C/1 G/1 Am/1", 69, "/8", {3, 2, 1, 2});

  // Bass: driving eighths from the verse on, long notes in the bridge.
  bass.At(4 * bar).Play("v118");
  PlayPattern(bass, std::string(kVerseChords) + " " + kChorusChords, 33, "/8",
              {0, 0, 1, 0, 0, 0, 1, 0});
  PlayPattern(bass, kBridgeChords, 33, "/2", {0, 0});
  PlayPattern(bass, kVerseChords, 33, "/8", {0, 0, 1, 0, 0, 0, 1, 0});
  bass.Play("T+2");
  PlayPattern(bass, kChorusChords, 33, "/8", {0, 0, 1, 0, 0, 0, 1, 0});
  PlayPattern(bass, "Am/1 F/1 C/1 G/1 Am/1", 33, "/4", {0, 1});

  // The lead sings verse, chorus, bridge, verse and the last chorus.
  lead.At(4 * bar).Play("v114").Play(kVerseMelody).Play(kChorusMelody);
  lead.Play("v100").Play(kBridgeMelody).Play("v114").Play(kVerseMelody);
  lead.Play("T+2").Play(kChorusMelody).Play("r/1 r/1 r/1 r/1 r/1");

  // Choir pad in the choruses and the bridge; strings and organ join the last chorus.
  for (Part* p : {&padLow, &padMid, &padHigh}) p->At(12 * bar).Play("v96");
  PlayChords({&padLow, &padMid, &padHigh}, std::string(kChorusChords) + " " + kBridgeChords, 57);
  for (Part* p : {&padLow, &padMid, &padHigh}) p->Play("v0").At(lastAt).Play("v100 T+2");
  PlayChords({&padLow, &padMid, &padHigh}, std::string(kChorusChords) + " Am/1 F/1 C/1 G/1 Am/1",
             57);
  strings.At(lastAt).Play("v108 T+2");
  PlayPattern(strings, std::string(kChorusChords) + " Am/1 F/1 C/1 G/1 Am/1", 64, "/2", {2, 1});
  organ.At(lastAt).Play("v92 T+2");
  PlayPattern(organ, std::string(kChorusChords) + " Am/1 F/1 C/1 G/1 Am/1", 45, "/1", {0});
  // Brass stabs answer the lead in the last chorus.
  brass.At(lastAt).Play("v110 T+2");
  for (int i = 0; i < 4; ++i) brass.Play("r/2 r/8 a4/8' c5/8' e5/8' | r/2 r/8 b4/8' d5/8' g5/8'");
  brass.Play("r/4 e5/4' r/4 c5/4' | r/4 d5/4' r/4 b4/4' | r/4 a4/4' e5/4' a5/4' | a5/1");

  // Drums: hats alone in the intro, the groove from the verse, sparse in the bridge.
  hihat.Play("v0");
  for (int b = 0; b < 4; ++b) hihat.Steps("x.x.x.x.x.x.x.x.", 6, 60, 70, 86);
  kick.At(4 * bar);
  snare.At(4 * bar);
  cymbal.At(4 * bar).Steps("X", 6, 60, 96, 110);
  Drums(kick, snare, hihat, 8, true);
  cymbal.At(12 * bar).Steps("X", 6, 60, 96, 110);
  Drums(kick, snare, hihat, 8, false);
  tom.At(19 * bar + bar / 2).Play("v110 e3/16 e3 c3 c3 a2 a2 g2 g2");
  // Bridge: half-time feel, open hat, a slower tempo.
  kick.At(bridgeAt);
  snare.At(bridgeAt);
  hihat.At(bridgeAt).Play("@openhat");
  for (int b = 0; b < 4; ++b) {
    kick.Steps("X...............", 6, 33, 104, 116);
    snare.Steps("........X.......", 6, 60, 90, 104);
    hihat.Steps("....x.......x...", 6, 60, 70, 84);
  }
  hihat.Play("@hihat");
  cymbal.At(verse2At).Steps("X", 6, 60, 96, 110);
  Drums(kick, snare, hihat, 8, true);
  tom.At(31 * bar).Play("g3/8 e3 c3 a2 g2/16 g2 e2 e2 c2/4");
  cymbal.At(lastAt).Steps("X", 6, 60, 100, 116);
  Drums(kick, snare, hihat, 8, true);
  cymbal.At(outroAt).Steps("X", 6, 60, 100, 116);
  Drums(kick, snare, hihat, 4, false);
  kick.Steps("X", 6, 33, 116, 124);
  cymbal.At(outroAt + 4 * bar).Steps("X", 6, 60, 104, 120);

  song::TrackWriter& control = w.Control();
  control.MasterVolume(0, 124);
  control.Tempo(static_cast<uint16_t>(bridgeAt), 88);
  control.Tempo(static_cast<uint16_t>(verse2At - bar / 2), 100);
  control.Tempo(static_cast<uint16_t>(verse2At), 112);
  control.Tempo(static_cast<uint16_t>(outroAt + 2 * bar), 104);
  control.Tempo(static_cast<uint16_t>(outroAt + 3 * bar), 92);
  control.Tempo(static_cast<uint16_t>(outroAt + 4 * bar), 76);
  s.Finish(s.Bar());
}

}  // namespace vaq::demosongs

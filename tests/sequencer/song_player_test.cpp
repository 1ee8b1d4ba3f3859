// The player's register streams and states on the manual clock: sequencing edge cases,
// tempo, pause and resume, end of song, loading while playing.
#include "sequencer/song_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fm/fm.h"
#include "platform/timer.h"
#include "song/song_writer.h"
#include "support/player_rig.h"

namespace vaq::sequencer {
namespace {

using song::PlayState;
using song::SongWriter;
using testing::Expected;
using testing::PlayerRig;
using testing::SameStream;
using E = Expected;

// 60 ticks per beat at 100 beats per minute: a 10 ms period.
SongWriter TenMsSong() {
  SongWriter w;
  // The period in ms is 60000 / (ticks per beat x tempo), here 60000 / (60 x 100) = 10. Cases add
  // their tracks to the returned writer, so the tick numbers in their expectations stand for
  // multiples of 10 ms.
  w.Title("Test").TicksPerBeat(60).InitialTempo(100).Rhythm(false);
  return w;
}

// The one record serves both the song's instrument table and the expected FmSetInstrument call, so
// a case that loads it also checks that the record comes through the song file unchanged.
const song::InstrumentRecord kPiano = song::TwoOpInstrument(
    1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06, {0x01, 0x00, 0xF3, 0x25, 0x01});

// One row of the stream test. `song` adds tracks to the 10 ms song, and `expect` states the result
// as fm calls at song times, which are turned into register writes for the comparison.
struct StreamCase {
  const char* name;
  std::function<void(SongWriter&)> song;
  std::function<void(Expected&)> expect;  // after the prologue at time 0
};

// The volumes expected below are track volume x master volume >> 7, with a master volume of 127
// until an event changes it. So 100 gives 12700 >> 7 = 99, 64 gives 63 and 50 gives 49. A track
// that ends while no note sounds also gets a volume of 0; one that ends with a release does not.
// SilenceAll closes the stream once the last track is done.
const StreamCase kStreamCases[] = {
    {"ItemsOfSeveralTracksAtOneTimeRunInIndexOrder",
     [](SongWriter& w) {
       // The track's index is its channel. The two playing tracks are 0 and 3, with an empty one
       // and an unplayed one between them, so the expected calls also show that skipped tracks do
       // not shift the channel numbers.
       w.AddTrack().Volume(0, 127).Note(4, 60, 2);
       w.AddTrack();      // no events
       w.AddTrack(0x00);  // kind 0: never plays
       w.Track(2).Volume(0, 100);
       w.AddTrack().Volume(0, 64).Note(4, 64, 2);
     },
     [](Expected& e) {
       // 127 x 127 gives 126: the shift by 7 divides by 128.
       e.Tick(0, [] {
         fm::FmSetVolume(0, 126);
         fm::FmSetVolume(3, 63);
       });
       // Both notes are due at tick 4 and start in track order. Their releases at 4 + 2 = 6 keep
       // that order too, and as they are the last items of their tracks they end the song in the
       // same tick.
       e.Tick(4, [] {
         fm::FmNoteOn(0, 60);
         fm::FmNoteOn(3, 64);
       });
       e.Tick(6, [] {
         fm::FmNoteOff(0);
         fm::FmNoteOff(3);
         E::SilenceAll();
       });
     }},
    {"ReleaseAtTheTimeOfTheNextEventComesFirst",
     [](SongWriter& w) { w.AddTrack().Note(0, 60, 4).Volume(4, 100).Note(6, 62, 1); },
     [](Expected& e) {
       e.Tick(0, [] { fm::FmNoteOn(0, 60); });
       // The note of 4 ticks is due for release at 0 + 4 = 4, where the volume event also waits.
       // The key goes off before the new volume of 99 is written.
       e.Tick(4, [] {
         fm::FmNoteOff(0);
         fm::FmSetVolume(0, 99);
       });
       e.Tick(6, [] { fm::FmNoteOn(0, 62); });
       e.Tick(7, [] {
         fm::FmNoteOff(0);
         E::SilenceAll();
       });
     }},
    {"ZeroDurationIsReleasedInTheSameTick",
     [](SongWriter& w) { w.AddTrack().Note(2, 60, 0).Volume(5, 50); },
     [](Expected& e) {
       // The release falls at 2 + 0 = 2, so it has to be found again within the tick that started
       // the note. Otherwise the key would stay on until a later tick.
       e.Tick(2, [] {
         fm::FmNoteOn(0, 60);
         fm::FmNoteOff(0);
       });
       // The last event, no note sounding: the track ends with volume 0.
       e.Tick(5, [] {
         fm::FmSetVolume(0, 49);
         fm::FmSetVolume(0, 0);
         E::SilenceAll();
       });
     }},
    {"LongNoteSoundsAcrossLaterEventsAndEndsTheTrack",
     [](SongWriter& w) {
       // The note runs from 0 to 10, while the track's last event is at 8. Running out of events
       // must not end the track as long as a release is still pending.
       w.AddTrack().Note(0, 60, 10).Volume(2, 127).Pitch(4, 150).Pan(6, 0).Pan(7, 1).Pan(8, 5);
     },
     [](Expected& e) {
       e.Tick(0, [] { fm::FmNoteOn(0, 60); });
       e.Tick(2, [] { fm::FmSetVolume(0, 126); });
       e.Tick(4, [] { fm::FmSetPitch(0, 150); });
       // The pan operands map to register bits: 0 gives 0x20, 1 gives 0x30, and 5 stands for a
       // value that is neither and gives 0x10.
       e.Tick(6, [] { fm::FmSetPan(0, 0x20); });
       e.Tick(7, [] { fm::FmSetPan(0, 0x30); });
       e.Tick(8, [] { fm::FmSetPan(0, 0x10); });
       e.Tick(10, [] {
         fm::FmNoteOff(0);
         E::SilenceAll();
       });  // no volume call of its own
     }},
    {"SecondNoteBeforeTheReleaseIsReleasedOnceAtItsOwnTime",
     [](SongWriter& w) { w.AddTrack().Note(0, 60, 8).Note(2, 64, 3); },
     [](Expected& e) {
       e.Tick(0, [] { fm::FmNoteOn(0, 60); });
       // A track has one pending release. The second note replaces the first one's time, 0 + 8,
       // with its own, 2 + 3 = 5. No key-off comes between the two notes and nothing happens at
       // tick 8.
       e.Tick(2, [] { fm::FmNoteOn(0, 64); });
       e.Tick(5, [] {
         fm::FmNoteOff(0);
         E::SilenceAll();
       });
     }},
    {"LastNoteZeroCountsAsNoNote", [](SongWriter& w) { w.AddTrack().Volume(0, 80).Note(3, 0, 5); },
     [](Expected& e) {
       e.Tick(0, [] { fm::FmSetVolume(0, 79); });
       // The key-on for note 0 is still written, but 0 in the track's current note also means that
       // nothing sounds. No release follows at 3 + 5 = 8; the track ends at once with volume 0.
       e.Tick(3, [] {
         fm::FmNoteOn(0, 0);
         fm::FmSetVolume(0, 0);
         E::SilenceAll();
       });
     }},
    {"TempoEventOnAChannelTrackChangesNothing",
     [](SongWriter& w) { w.AddTrack().Tempo(1, 30).Volume(3, 127); },
     [](Expected& e) {
       // Had the tempo of 30 been obeyed, the period would have become 60000 / (60 x 30) = 33 ms
       // and this volume would come later than 30 ms.
       e.Tick(3, [] {
         fm::FmSetVolume(0, 126);
         fm::FmSetVolume(0, 0);
         E::SilenceAll();
       });
     }},
    {"InstrumentBeyondTheTableMakesNoCall",
     [](SongWriter& w) {
       w.AddInstrument(kPiano);
       // The table holds one record, so index 0 is its last valid index. Both 1, just past the
       // end, and 200, far past it, leave the channel's instrument as it is while the track goes
       // on to its end at tick 2.
       w.AddTrack().Instrument(0, 0).Instrument(1, 1).Instrument(2, 200);
     },
     [](Expected& e) {
       e.Tick(0, [] { fm::FmSetInstrument(0, kPiano); });
       e.Tick(2, [] {
         fm::FmSetVolume(0, 0);
         E::SilenceAll();
       });
     }},
    {"ControlTrackAloneRunsSilentlyToItsLastEvent",
     [](SongWriter& w) {
       w.AddTrack();
       // The channel track is empty, so the control track alone keeps the song running. The end
       // comes with its last event at tick 5, not at the start.
       w.Control().Skip(2).Skip(5);
     },
     [](Expected& e) { e.Tick(5, [] { E::SilenceAll(); }); }},
    {"ChannelEventsOnTheControlTrackAreIgnored",
     [](SongWriter& w) {
       w.AddInstrument(kPiano);
       w.AddTrack().Volume(0, 127).Note(0, 60, 9);
       // Of the events on this track, the master volume alone may have an effect: it turns the
       // sounding 127 into 127 x 64 >> 7 = 63 at tick 3. The others would show up as extra writes
       // at tick 1.
       w.Control()
           .Note(1, 60, 1)
           .Volume(1, 90)
           .Pitch(1, 10)
           .Instrument(1, 0)
           .Pan(1, 0)
           .MasterVolume(3, 64);
     },
     [](Expected& e) {
       e.Tick(0, [] {
         fm::FmSetVolume(0, 126);
         fm::FmNoteOn(0, 60);
       });
       e.Tick(3, [] { fm::FmSetVolume(0, 63); });  // the master volume reaches the channel tracks
       e.Tick(9, [] {
         fm::FmNoteOff(0);
         E::SilenceAll();
       });
     }},
    {"MasterVolumeScalesEveryChannelTrack",
     [](SongWriter& w) {
       w.AddTrack().Volume(0, 127).Volume(4, 100).Note(4, 60, 2);
       w.AddTrack().Volume(0, 50).Note(0, 62, 9);
       w.Control().MasterVolume(2, 100);
     },
     [](Expected& e) {
       e.Tick(0, [] {
         fm::FmSetVolume(0, 126);
         fm::FmSetVolume(1, 49);
         fm::FmNoteOn(1, 62);
       });
       // The new master volume applies to the volumes the tracks were given, not to the scaled
       // ones: 127 x 100 >> 7 = 99 and 50 x 100 >> 7 = 39. Starting from the scaled 126 and 49
       // would give 98 and 38.
       e.Tick(2, [] {
         fm::FmSetVolume(0, 99);
         fm::FmSetVolume(1, 39);
       });
       e.Tick(4, [] {
         fm::FmSetVolume(0, 78);
         fm::FmNoteOn(0, 60);
       });  // 100 x 100 >> 7
       e.Tick(6, [] { fm::FmNoteOff(0); });
       e.Tick(9, [] {
         fm::FmNoteOff(1);
         E::SilenceAll();
       });
     }},
    {"FourOperatorPairsOnlyForKindOne",
     [](SongWriter& w) {
       w.AddTrack(0x01).Volume(0, 10);
       // 0x81 & 0x7F = 1, so this track needs a four-operator pair in the prologue just as track 0
       // does, while kind 2 does not. The test body works out the same list from the kind bytes.
       w.AddTrack(0x81).Volume(0, 10);  // bit 7 is not part of the kind
       w.AddTrack(0x02).Volume(0, 10);
     },
     [](Expected& e) {
       // Each track is run to its end before the next one is looked at, so the 9 and the closing 0
       // of one channel stand together instead of all the 9s coming first.
       e.Tick(0, [] {
         fm::FmSetVolume(0, 9);
         fm::FmSetVolume(0, 0);
         fm::FmSetVolume(1, 9);
         fm::FmSetVolume(1, 0);
         fm::FmSetVolume(2, 9);
         fm::FmSetVolume(2, 0);
         E::SilenceAll();
       });
     }},
    {"EventsRunningPastTheDataEndTheTrackThere",
     [](SongWriter& w) {
       // A volume event whose delta is cut off; then a note whose following event has no operand.
       w.AddTrack().RawData({0x00, 0x00, 0x04, 100, 0x03}, 5);
       // These bytes read as delta 0, note 60 for 5 ticks, delta 2, then event type 4 with the
       // data at an end. The event counts, 5 above and 3 here, promise more than the bytes hold,
       // so the length of the data has to stop the reading.
       w.AddTrack().RawData({0x00, 0x00, 0x02, 60, 0x05, 0x00, 0x02, 0x00, 0x04}, 3);
     },
     [](Expected& e) {
       e.Tick(0, [] {
         fm::FmSetVolume(0, 99);
         fm::FmSetVolume(0, 0);
         fm::FmNoteOn(1, 60);
       });
       e.Tick(5, [] {
         fm::FmNoteOff(1);
         E::SilenceAll();
       });  // the sounding note still ends
     }},
};

class PlayerStream : public ::testing::TestWithParam<StreamCase> {};

// Compares the whole stream, so a missing write, an extra one or one at the wrong time or in the
// wrong order fails the case. The prologue that Play writes at time 0 is added here and is
// therefore not part of the table rows.
TEST_P(PlayerStream, WritesExactlyTheExpectedRegisterStream) {
  const StreamCase& c = GetParam();
  PlayerRig rig;
  ASSERT_EQ(rig.initOk, 1);
  SongWriter w = TenMsSong();
  c.song(w);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1) << player.LoadError();
  // Loading silences the chip too. Dropping those writes makes the stream begin with what Play
  // writes.
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  rig.RunToEnd(player);
  EXPECT_EQ(player.state.load(), PlayState::Stopped);

  std::vector<uint8_t> fourOp;
  for (size_t i = 0; i < w.TrackCount(); ++i) {
    // Bit 7 is masked off before the kind is compared, so 0x81 counts as kind 1. The prologue
    // expected below has to name exactly these tracks.
    if ((w.Track(i).KindByte() & 0x7F) == 1) fourOp.push_back(static_cast<uint8_t>(i));
  }
  Expected e;
  e.Ms(0, [&] { Expected::Prologue(0, fourOp); });
  c.expect(e);
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));
}

// The case names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequencer, PlayerStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PlayerEnd, LeavesStoppedNoTimerNotesOffVolumesZero) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 30);
  w.AddTrack().Volume(0, 127).Note(1, 64, 5);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  ASSERT_EQ(player.Play(), 1);
  EXPECT_EQ(player.state.load(), PlayState::Playing);
  EXPECT_NE(player.timerId, 0u);
  // The longer track releases its note at tick 30, which is 30 x 10 ms = 300 ms. The clock goes on
  // to 400 ms, so a timer left running after the end would still show up below.
  platform::AdvanceManualClock(400000);  // the timer runs on its own to the end (300 ms)
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_EQ(player.timerId, 0u);
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
  for (int ch = 0; ch < fm::kFmChannels; ++ch) {
    EXPECT_EQ(fm::fmKeyOn[ch], 0) << ch;
    EXPECT_EQ(fm::fmVolume[ch], 0) << ch;
  }
  // The song stays loaded and plays again from the start.
  rig.log.writes.clear();
  // Playing again needs no second load. The first callback is due one period after the call: 400
  // ms + 10 ms.
  EXPECT_EQ(player.Play(), 1);
  EXPECT_EQ(platform::NextTimerDueUs(), 400000u + 10000u);
}

TEST(PlayerTempo, TempoEventChangesThePeriodFromTheNextCallbackOn) {
  // 24 ticks per beat: 120 gives 20 ms, and a tempo event of 60 gives 60000 / 1440 = 41 ms.
  PlayerRig rig;
  SongWriter w;
  // 60000 / (24 x 120) = 20.8, of which 20 ms remain: the period is cut to whole milliseconds, as
  // are the 41.6 ms after the tempo event.
  w.TicksPerBeat(24).InitialTempo(120).Rhythm(false);
  w.AddTrack().Volume(0, 127).Volume(4, 64);
  w.Control().Tempo(2, 60);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  rig.RunToEnd(player);
  Expected e;
  e.Ms(0, [] { E::Prologue(0); });
  // Times are given in ms here, because one fixed period per tick no longer holds once the tempo
  // changes. Ticks 0 and 1 both belong to the first callback.
  e.Ms(20, [] { fm::FmSetVolume(0, 126); });
  // The tempo event runs at 40 ms (tick 2); ticks 3 and 4 follow at 81 and 122 ms.
  e.Ms(122, [] {
    fm::FmSetVolume(0, 63);
    fm::FmSetVolume(0, 0);
    E::SilenceAll();
  });
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));
}

// A tempo case with its expected return value. `played` is 0 when the initial period already
// fails, and 1 when the song starts and the tempo event fails later.
struct TempoBound {
  const char* name;
  uint16_t ticksPerBeat;
  uint16_t initialTempo;
  int tempoEvent;  // on the control track at tick 2, or -1
  int played;      // Play's result
};

class PlayerTempoBound : public ::testing::TestWithParam<TempoBound> {};

// A period that cannot be made (a product of 0, or above 60000) never leaves the player
// Playing without a timer: it stops, and the chip is silenced.
TEST_P(PlayerTempoBound, StopsInsteadOfPlayingWithoutATimer) {
  const TempoBound& c = GetParam();
  PlayerRig rig;
  SongWriter w;
  w.TicksPerBeat(c.ticksPerBeat).InitialTempo(c.initialTempo).Rhythm(false);
  // The event at tick 10 leaves the song unfinished when the tempo event at tick 2 fails, and the
  // volume of 127 gives the final check something to find if the chip is not silenced.
  w.AddTrack().Volume(0, 127).Volume(10, 10);
  if (c.tempoEvent >= 0) w.Control().Tempo(2, static_cast<uint8_t>(c.tempoEvent));
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  EXPECT_EQ(player.Play(), c.played);
  rig.RunToEnd(player);
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_EQ(player.timerId, 0u);
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
  for (int ch = 0; ch < fm::kFmChannels; ++ch) EXPECT_EQ(fm::fmVolume[ch], 0) << ch;
}

// The products are 0 x 120 = 0 and 1000 x 61 = 61000 at the start, then 60 x 0 = 0 and 600 x 101 =
// 60600 from the event. The last case starts validly with 600 x 10 = 6000, a period of 10 ms.
INSTANTIATE_TEST_SUITE_P(Sequencer, PlayerTempoBound,
                         ::testing::Values(TempoBound{"TicksPerBeatZero", 0, 120, -1, 0},
                                           TempoBound{"InitialProductAbove60000", 1000, 61, -1, 0},
                                           TempoBound{"TempoEventZero", 60, 100, 0, 1},
                                           TempoBound{"TempoEventAbove60000", 600, 10, 101, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PlayerTime, EventAtSongTimeFFFEAfterAReleaseRunsOnce) {
  // A release leaves 0xFFFE as its marker; an event due at 0xFFFE must not be taken for
  // another release for ever.
  PlayerRig rig;
  SongWriter w;
  w.TicksPerBeat(60).InitialTempo(1000).Rhythm(false);  // 1 ms
  w.AddTrack().Note(0, 60, 1).Volume(0xFFFE, 100);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  // The event lies 65534 periods of 1 ms into the song, so the run is given a limit above that.
  rig.RunToEnd(player, 70000);
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  Expected e(1);
  e.Ms(0, [] { E::Prologue(0); });
  e.Tick(0, [] {
    fm::FmNoteOn(0, 60);
    fm::FmNoteOff(0);
  });  // ticks 0 and 1 both in period 1
  // The volume is written once and the track then ends. Taking the event for a release would put a
  // key-off here, or keep the tick from returning.
  e.Tick(0xFFFE, [] {
    fm::FmSetVolume(0, 99);
    fm::FmSetVolume(0, 0);
    E::SilenceAll();
  });
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));
}

// Like StreamCase, but for songs with 1 ms periods that reach the last 16-bit song time.
struct LastTimeCase {
  const char* name;
  std::function<void(SongWriter&)> song;
  std::function<void(Expected&)> expect;  // after the prologue, 1 ms periods
};

// Items at song time 0xFFFF, the last time there is, play like any other. A track with no
// note sounding meets the 0xFFFF "nothing due" marker there and is released once first.
const LastTimeCase kLastTimeCases[] = {
    {"EventOnTrack1AfterTrack0Finished",
     [](SongWriter& w) {
       w.AddTrack().Volume(0, 127);
       w.AddTrack().Volume(0, 127).Volume(0xFFFF, 100);
     },
     [](Expected& e) {
       e.Tick(0, [] {
         fm::FmSetVolume(0, 126);
         fm::FmSetVolume(0, 0);
         fm::FmSetVolume(1, 126);
       });
       // Track 1 has no note sounding, so its release time holds the marker 0xFFFF, which now
       // equals the song time. That accounts for the one key-off before the event. It must not
       // come round again, and the event behind it must still run.
       e.Tick(0xFFFF, [] {
         fm::FmNoteOff(1);
         fm::FmSetVolume(1, 99);
         fm::FmSetVolume(1, 0);
         E::SilenceAll();
       });
     }},
    {"EventOnTrack1WithTrack0OfKind0",
     [](SongWriter& w) {
       w.AddTrack(0x00).Volume(0, 127).Note(0, 60, 5);  // never played: not even read
       w.AddTrack().Volume(0xFFFF, 100);
     },
     [](Expected& e) {
       e.Tick(0xFFFF, [] {
         fm::FmNoteOff(1);
         fm::FmSetVolume(1, 99);
         fm::FmSetVolume(1, 0);
         E::SilenceAll();
       });
     }},
    {"ReleaseAtFFFFOnTrack1AfterTrack0Finished",
     [](SongWriter& w) {
       w.AddTrack().Volume(0, 127);
       // 0xFFF0 + 0x0F = 0xFFFF: a real release whose time equals the "nothing due" marker. It
       // must be carried out, once, and it ends the track without a volume write.
       w.AddTrack().Note(0xFFF0, 60, 0x0F);
     },
     [](Expected& e) {
       e.Tick(0, [] {
         fm::FmSetVolume(0, 126);
         fm::FmSetVolume(0, 0);
       });
       e.Tick(0xFFF0, [] { fm::FmNoteOn(1, 60); });
       e.Tick(0xFFFF, [] {
         fm::FmNoteOff(1);
         E::SilenceAll();
       });
     }},
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it the output would show the struct's raw bytes.
void PrintTo(const LastTimeCase& c, std::ostream* os) { *os << c.name; }

class PlayerLastTime : public ::testing::TestWithParam<LastTimeCase> {};

TEST_P(PlayerLastTime, ItemsAtFFFFPlayAndTheSongEnds) {
  const LastTimeCase& c = GetParam();
  PlayerRig rig;
  SongWriter w;
  w.TicksPerBeat(60).InitialTempo(1000).Rhythm(false);  // 1 ms
  c.song(w);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1) << player.LoadError();
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  // A tick that never returns holds the player lock for ever: watch it from here.
  auto run = std::async(std::launch::async, [&] { rig.RunToEnd(player, 70000); });
  // The future returned by std::async waits for its thread when it is destroyed, so leaving the
  // test in the normal way would hang as well.
  if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the sequencer hangs";  // the hung thread cannot be joined: end here
    // _Exit does not flush the stdio buffers, so the failure message has to be pushed out first.
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  Expected e(1);
  e.Ms(0, [] { E::Prologue(0); });
  c.expect(e);
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));
}

INSTANTIATE_TEST_SUITE_P(Sequencer, PlayerLastTime, ::testing::ValuesIn(kLastTimeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Pause and resume ---------------------------------------------------------------------

struct PauseCase {
  // Times count from the start of the song. `pendingRunsAtMs` is 100 when the wait for tick 10 is
  // not used up during the pause, and otherwise the first callback after the resume.
  const char* name;
  uint64_t pauseMs, resumeMs;
  uint64_t pendingRunsAtMs;  // the item of tick 10
};

class PlayerPause : public ::testing::TestWithParam<PauseCase> {};

// The timer keeps running through a pause and the wait for the next item runs down with it, but no
// item is played. A short pause therefore costs no time, while a long one delays the pending item
// and everything after it.
TEST_P(PlayerPause, PendingItemRunsAtItsTimeOrInTheFirstPeriodAfterTheResume) {
  const PauseCase& c = GetParam();
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 15).Volume(10, 64);
  w.Control().MasterVolume(1, 64);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  // The manual clock takes the time to reach, not a distance, in microseconds. The second call
  // below is thus absolute as well.
  platform::AdvanceManualClock(c.pauseMs * 1000);
  player.SetPlayState(PlayState::Paused);
  EXPECT_EQ(player.state.load(), PlayState::Paused);
  EXPECT_NE(player.timerId, 0u);  // the timer runs on
  platform::AdvanceManualClock(c.resumeMs * 1000);
  player.SetPlayState(PlayState::Playing);
  EXPECT_EQ(player.state.load(), PlayState::Playing);
  rig.RunToEnd(player);

  // With a pause from 35 to 150 ms the item due at 100 runs at 160, so the shift is 60 and the
  // release moves from 150 to 210 ms. In the other two cases the shift is 0.
  const uint64_t shift = c.pendingRunsAtMs - 100;  // later items move with the pending one
  Expected e;
  e.Ms(0, [] { E::Prologue(0); });
  e.Tick(0, [] {
    fm::FmSetVolume(0, 126);
    fm::FmNoteOn(0, 60);
  });
  e.Tick(1, [] { fm::FmSetVolume(0, 63); });  // master volume 64
  // Pausing mutes the channels but does not release the note, which is why the key-off still comes
  // at the end.
  e.Ms(c.pauseMs, [] { E::MuteAll(); });
  // Resume restores the track volume itself, without the master volume.
  e.Ms(c.resumeMs, [] { fm::FmSetVolume(0, 127); });
  e.Ms(c.pendingRunsAtMs, [] { fm::FmSetVolume(0, 32); });  // 64 x 64 >> 7
  e.Ms(150 + shift, [] {
    fm::FmNoteOff(0);
    E::SilenceAll();
  });
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));
}

// In the third case the resume at 95 ms comes just before the callback at 100 ms, which must still
// play the item on time. In the second the item is overdue and waits for the next whole period,
// 160 ms.
INSTANTIATE_TEST_SUITE_P(Playback, PlayerPause,
                         ::testing::Values(PauseCase{"ShorterThanTheWait", 35, 60, 100},
                                           PauseCase{"LongerThanTheWait", 35, 150, 160},
                                           PauseCase{"EndsJustAsTheWaitRunsOut", 35, 95, 100}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PlayerPause, NothingRunsWhilePausedAndStopWorksFromPause) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(2, 60, 1).Note(4, 62, 1);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  ASSERT_EQ(player.Play(), 1);
  platform::AdvanceManualClock(10000);
  player.SetPlayState(PlayState::Paused);
  // Clearing after the pause leaves out its mute. What is checked is that the callbacks of the
  // next 490 ms write nothing, although two notes are overdue by then.
  rig.log.writes.clear();
  platform::AdvanceManualClock(500000);
  EXPECT_TRUE(rig.log.writes.empty());
  EXPECT_EQ(player.state.load(), PlayState::Paused);
  player.SetPlayState(PlayState::Stopped);
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
}

TEST(PlayerPause, RequestsThatDoNotApplyDoNothing) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 100);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  // Stopped: neither a pause nor a resume applies (a paused player without a timer would
  // never move on again).
  player.SetPlayState(PlayState::Paused);
  player.SetPlayState(PlayState::Playing);
  // 7 is not one of the states and has to be ignored, both here and while playing. The state and
  // the register log have to stay as they were.
  player.SetPlayState(static_cast<PlayState>(7));
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_TRUE(rig.log.writes.empty());
  ASSERT_EQ(player.Play(), 1);
  rig.log.writes.clear();
  player.SetPlayState(PlayState::Playing);  // not paused: no resume
  player.SetPlayState(static_cast<PlayState>(7));
  EXPECT_EQ(player.state.load(), PlayState::Playing);
  EXPECT_TRUE(rig.log.writes.empty());
}

// What the sound output is told: the listener's pause (before its mute), resume and stop
// (after their writes), each once; not a request that does not apply, and not the song's
// own end.
TEST(PlayerTransport, TheHookHearsTheListenersCommandsOnly) {
  // What the hook saw in one step. `told` and `writesWhenTold` run in parallel: entry i of the
  // second is the number of register writes already made when entry i of the first was told.
  struct Heard {
    std::vector<PlayState> told;
    std::vector<size_t> writesWhenTold;  // of the step's
    PlayerRig* rig = nullptr;
    std::function<void()> whilePauseIsTold;  // the timer's work meanwhile
  } heard;
  PlayerRig rig;
  heard.rig = &rig;
  // The hook is a plain function with a user pointer, so the lambda captures nothing and gets at
  // `heard` through `user`. It stays set beyond this scope, so it has to be taken out before
  // `heard` goes away.
  SetTransportHook(
      [](PlayState state, void* user) {
        auto* h = static_cast<Heard*>(user);
        h->told.push_back(state);
        // The count is stored before the callback below runs, because that callback can make
        // writes of its own.
        h->writesWhenTold.push_back(h->rig->log.writes.size());
        if (state == PlayState::Paused && h->whilePauseIsTold) h->whilePauseIsTold();
      },
      &heard);
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 10);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  using P = PlayState;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<P> told;  // what the hook hears of it
  };
  // The steps share one player and run in order, each starting from the state the one before left:
  // "resume" needs the pause two rows above it. A new row has to leave the state that the next one
  // expects.
  const Step steps[] = {
      {"pause while stopped", [&] { player.SetPlayState(P::Paused); }, {}},
      {"stop while stopped", [&] { player.Stop(); }, {}},
      {"play", [&] { player.Play(); }, {}},
      {"resume while playing", [&] { player.SetPlayState(P::Playing); }, {}},
      {"pause", [&] { player.SetPlayState(P::Paused); }, {P::Paused}},
      {"pause again", [&] { player.SetPlayState(P::Paused); }, {}},
      {"resume", [&] { player.SetPlayState(P::Playing); }, {P::Playing}},
      {"play again while playing", [&] { player.Play(); }, {P::Stopped}},
      {"stop", [&] { player.SetPlayState(P::Stopped); }, {P::Stopped}},
      {"play, pause and stop",
       [&] {
         player.Play();
         player.SetPlayState(P::Paused);
         player.Stop();
       },
       {P::Paused, P::Stopped}},
      {"load while playing",
       [&] {
         player.Play();
         PlayerRig::LoadBytes(player, w.Bytes());
       },
       {P::Stopped}},
      {"pause as the song ends by itself: the output goes on",
       [&] {
         player.Play();
         // Plays the song to its end from inside the hook, after the pause has been told but
         // before it takes effect. The pause then finds a stopped player, and the hook must hear
         // Playing so that the output does not stay paused.
         heard.whilePauseIsTold = [&] { rig.RunToEnd(player); };
         player.SetPlayState(P::Paused);
         heard.whilePauseIsTold = nullptr;
         EXPECT_EQ(player.state.load(), P::Stopped);
       },
       {P::Paused, P::Playing}},
      {"play to the song's end, then stop",
       [&] {
         player.Play();
         rig.RunToEnd(player);
         player.Stop();
       },
       {}},
  };
  for (const Step& step : steps) {
    // Emptying the log as well makes the write counts start from 0 in each step.
    heard.told.clear();
    heard.writesWhenTold.clear();
    rig.log.writes.clear();
    step.act();
    EXPECT_EQ(heard.told, step.told) << step.what;
    // A pause is told before its mute is written; a resume and a stop after their writes
    // (the volumes, the release), and a new start's after it.
    for (size_t i = 0; i < heard.told.size(); ++i) {
      const size_t at = heard.writesWhenTold[i];
      if (heard.told[i] == P::Paused) {
        // The writes of a pause end where the next message begins, or at the end of the step. In
        // "play, pause and stop" the mute has to lie between the two messages.
        const size_t next =
            i + 1 < heard.told.size() ? heard.writesWhenTold[i + 1] : rig.log.writes.size();
        EXPECT_LT(at, next) << step.what << ": the mute comes after the pause is told";
      } else {
        // At least one write has to have been made since the previous message, or since the start
        // of the step if this is the first one.
        EXPECT_GT(at, i > 0 ? heard.writesWhenTold[i - 1] : 0u)
            << step.what << ": told before the writes";
      }
    }
  }
  heard.told.clear();
  {
    // Destroying the player at the end of this scope has to be told as a stop, or the output would
    // remain paused with no player left to resume it.
    CSongPlayer paused;
    ASSERT_EQ(PlayerRig::LoadBytes(paused, w.Bytes()), 1);
    paused.Play();
    paused.SetPlayState(P::Paused);
  }
  EXPECT_EQ(heard.told, (std::vector<P>{P::Paused, P::Stopped})) << "a paused player's end";
  // `heard` and `rig` are locals, so a hook left in place would reach dead objects from the next
  // test that pauses or stops a player.
  SetTransportHook(nullptr, nullptr);
}

// --- Play, Load, destruction ----------------------------------------------------------------

TEST(PlayerPlay, NoSongOrNothingToPlayReturnsZero) {
  PlayerRig rig;
  CSongPlayer empty;
  EXPECT_EQ(empty.Play(), 0);
  EXPECT_TRUE(rig.log.writes.empty());

  SongWriter w = TenMsSong();
  w.AddTrack(0x00).Volume(0, 127);  // kind 0
  // The track has a playable kind and some data, but its event count is forced to 0. Together with
  // the kind 0 track, nothing is left to play, and Play returns before it writes or starts a
  // timer.
  w.AddTrack().Event(0, 0).EventCountOverride(0);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  EXPECT_EQ(player.Play(), 0);
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_EQ(player.timerId, 0u);
  EXPECT_TRUE(rig.log.writes.empty());
}

TEST(PlayerPlay, PlayWhilePlayingOrPausedRestartsFromTimeZero) {
  for (const PlayState before : {PlayState::Playing, PlayState::Paused}) {
    // Each starting state gets a new rig, so the clock begins at 0 again and the times below hold
    // for both.
    PlayerRig rig;
    SongWriter w = TenMsSong();
    w.AddTrack().Volume(0, 127).Note(3, 60, 2);
    CSongPlayer player;
    ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
    rig.log.writes.clear();
    ASSERT_EQ(player.Play(), 1);
    platform::AdvanceManualClock(25000);
    if (before == PlayState::Paused) player.SetPlayState(PlayState::Paused);
    ASSERT_EQ(player.Play(), 1);
    rig.RunToEnd(player);
    Expected e;
    e.Ms(0, [] { E::Prologue(0); });
    e.Ms(10, [] { fm::FmSetVolume(0, 126); });
    if (before == PlayState::Paused) e.Ms(25, [] { E::MuteAll(); });
    // The restart at 25 ms silences the chip, writes the prologue again and counts periods from
    // there: tick 0 at 35, tick 3 at 25 + 30 = 55 and the release at 75 ms. The first run's note,
    // due at 30 ms, must not appear.
    e.Ms(25, [] {
      E::SilenceAll();
      E::Prologue(0);
    });
    e.Ms(35, [] { fm::FmSetVolume(0, 126); });
    e.Ms(55, [] { fm::FmNoteOn(0, 60); });
    e.Ms(75, [] {
      fm::FmNoteOff(0);
      E::SilenceAll();
    });
    EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache))) << static_cast<int>(before);
  }
}

TEST(PlayerLoad, LoadWhilePlayingStopsAndSilencesBeforeLookingAtTheFile) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 50);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  rig.log.writes.clear();
  ASSERT_EQ(player.Play(), 1);
  platform::AdvanceManualClock(20000);

  std::vector<uint8_t> bad = w.Bytes();
  // Breaks the first byte of the magic. The player is stopped before the file is examined, so even
  // a rejected file ends the old song and leaves none loaded.
  bad[0] = 'X';
  EXPECT_EQ(PlayerRig::LoadBytes(player, bad), 0);
  EXPECT_FALSE(player.LoadError().empty());
  EXPECT_EQ(player.state.load(), PlayState::Stopped);
  EXPECT_EQ(player.song.loaded, 0u);
  EXPECT_EQ(player.timerId, 0u);
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
  EXPECT_EQ(player.Play(), 0);

  Expected e;
  e.Ms(0, [] { E::Prologue(0); });
  e.Ms(10, [] {
    fm::FmSetVolume(0, 126);
    fm::FmNoteOn(0, 60);
  });
  e.Ms(20, [] {
    E::SilenceAll();
    E::SilenceAll();
  });  // Stop's, then the load's own
  EXPECT_TRUE(SameStream(rig.log.writes, e.Render(rig.cache)));

  // A good song loads into the same player and plays.
  EXPECT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  EXPECT_EQ(player.Title(), "Test");
  EXPECT_EQ(player.Play(), 1);
}

// The file is opened before the player is touched. A failure at that point therefore costs
// nothing, unlike a file that opens and then proves damaged, which stops the song.
TEST(PlayerLoad, PathThatCannotBeOpenedLeavesTheSongPlaying) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 50);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  ASSERT_EQ(player.Play(), 1);
  platform::AdvanceManualClock(20000);
  rig.log.writes.clear();
  EXPECT_EQ(player.Load(std::string(VAQ_TEST_BINARY_DIR) + "/no-such-song.vaq"), 0);
  EXPECT_EQ(player.LoadError(), "No such file or directory");
  EXPECT_TRUE(rig.log.writes.empty());
  EXPECT_EQ(player.state.load(), PlayState::Playing);
  EXPECT_EQ(player.song.loaded, 1u);
  // The timer keeps its rhythm: after the callback at 20 ms the next is still due at 30 ms.
  EXPECT_EQ(platform::NextTimerDueUs(), 30000u);
}

// A path that names a pipe or a device fails like any damaged file, and at once: the
// window that asks never waits for a writer, for a byte that an idle writer never writes,
// or reads a device that never ends.
TEST(PlayerLoad, PipesAndDevicesFailWithTheirReasonInsteadOfBlocking) {
  PlayerRig rig;
  const std::string fifo = std::string(VAQ_TEST_BINARY_DIR) + "/player_load.fifo";
  // A pipe left by an earlier run would make mkfifo fail.
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string idle = std::string(VAQ_TEST_BINARY_DIR) + "/player_load_idle.fifo";
  std::remove(idle.c_str());
  ASSERT_EQ(::mkfifo(idle.c_str(), 0600), 0);
  // Opening a pipe for reading and writing returns at once on Linux, with no other end needed.
  // From then on the pipe has a writer, so a reader could open it but would wait for a first byte.
  const int idleWriter = ::open(idle.c_str(), O_RDWR | O_CLOEXEC);  // never writes
  ASSERT_GE(idleWriter, 0);
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  struct Case {
    std::string path, error;
  };
  // The first three are refused by the kind of file. The last reaches the same device through an
  // open descriptor, where that check does not apply, so the limit of 64 MiB (64 x 1024 x 1024 =
  // 67108864) has to end the reading.
  const Case cases[] = {
      {fifo, "Not a regular file"},
      {idle, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {"/dev/fd/" + std::to_string(zero), "too large: more than 67108864 bytes"},  // handed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CSongPlayer player;
    // Load runs on a thread of its own so that a blocked call can be noticed here after 10
    // seconds.
    auto load = std::async(std::launch::async, [&] { return player.Load(c.path); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "Load blocked";  // the blocked thread cannot be joined: end here
      std::fflush(stdout);
      std::_Exit(1);
    }
    EXPECT_EQ(load.get(), 0);
    EXPECT_EQ(player.LoadError(), c.error);
    EXPECT_EQ(player.song.loaded, 0u);
  }
  ::close(idleWriter);
  ::close(zero);
  std::remove(fifo.c_str());
  std::remove(idle.c_str());
}

TEST(PlayerLoad, LoadsFromAPath) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  // Replaces the title "Test" of the common song, so the check below shows that the title came
  // from this file.
  w.Title("From disk");
  w.AddTrack().Volume(0, 127);
  const std::string path = std::string(VAQ_TEST_BINARY_DIR) + "/player_load.vaq";
  ASSERT_TRUE(w.WriteFile(path));
  CSongPlayer player;
  EXPECT_EQ(player.Load(path), 1) << player.LoadError();
  EXPECT_EQ(player.Title(), "From disk");
  std::remove(path.c_str());
}

TEST(PlayerLifetime, DestroyingAPlayingPlayerStopsItAndCancelsTheTimer) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddTrack().Volume(0, 127).Note(0, 60, 50);
  {
    // The scope ends while the player is playing, so its destructor has to do the stopping. The
    // checks after the brace rely on that.
    CSongPlayer player;
    ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
    ASSERT_EQ(player.Play(), 1);
    platform::AdvanceManualClock(20000);
    // A good load, then one with a bad magic, then destruction: each buffer released once
    // (the address sanitizer build checks it).
    std::vector<uint8_t> bad = w.Bytes();
    bad[3] = 0;
    EXPECT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
    EXPECT_EQ(PlayerRig::LoadBytes(player, bad), 0);
    EXPECT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
    ASSERT_EQ(player.Play(), 1);
  }
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
  // The sequencer's global pointer to the current player must not outlive the player, or a later
  // callback would use a destroyed object.
  EXPECT_EQ(seqPlayer.load(), nullptr);
  for (int ch = 0; ch < fm::kFmChannels; ++ch) EXPECT_EQ(fm::fmKeyOn[ch], 0) << ch;
}

TEST(PlayerMeter, StatusArraysFollowTheEvents) {
  PlayerRig rig;
  SongWriter w = TenMsSong();
  w.AddInstrument(kPiano);
  // The volume event at tick 20 keeps the track alive past the release at tick 3, so the last
  // checks see the effect of the release and not of the song's end.
  w.AddTrack().Volume(0, 90).Note(0, 60, 3).Pitch(1, 120).Instrument(1, 0).Pan(1, 2).Volume(20, 1);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  ASSERT_EQ(player.Play(), 1);
  // Play sets these starting values itself; the first callback has not run yet.
  EXPECT_EQ(player.trackPitch[0].load(), 100);
  EXPECT_EQ(player.trackPan[0].load(), 64);
  platform::AdvanceManualClock(10000);  // ticks 0 and 1
  // The meter gets the volume as the event gave it. The value written to the chip is scaled: 90 x
  // 127 >> 7 = 89.
  EXPECT_EQ(player.trackVolume[0].load(), 90);
  EXPECT_EQ(player.volumeChanged[0].load(), 1);
  EXPECT_EQ(player.trackNote[0].load(), 60);
  EXPECT_EQ(player.noteStarted[0].load(), 1);
  EXPECT_EQ(player.trackPitch[0].load(), 120);
  EXPECT_EQ(player.trackInstrument[0].load(), 0);
  EXPECT_EQ(player.instrumentChanged[0].load(), 1);
  EXPECT_EQ(player.trackPan[0].load(), 2);
  EXPECT_EQ(player.panChanged[0].load(), 1);
  platform::AdvanceManualClock(30000);  // the release at tick 3
  EXPECT_EQ(player.trackNote[0].load(), 0);
  // The release also takes back the start flag, even though nobody has read it since the note
  // began.
  EXPECT_EQ(player.noteStarted[0].load(), 0);
}

TEST(PlayerRealTime, PlaysToTheEndOnTheMonotonicClockWithExactTickTimes) {
  // Keeps the stamps of the writes made on the timer's thread.
  struct TimerThreadLog final : opl3::WriteSink {
    std::thread::id main = std::this_thread::get_id();
    std::vector<uint64_t> stamps;  // written under the player lock
    void OnWrite(const opl3::RegisterWrite& w) override {
      // Load and Play write on the test's own thread, and those writes are left out. Of the writes
      // sharing one time a single stamp is kept, so the list has one entry per callback that wrote
      // something.
      if (std::this_thread::get_id() != main && (stamps.empty() || stamps.back() != w.time)) {
        stamps.push_back(w.time);
      }
    }
  } log;
  PlayerRig rig;
  // Takes the place of the rig's own log. `log` is declared before `rig` and so outlives the card
  // that points to it.
  rig.card.SetSink(&log);
  platform::UseMonotonicClock();
  SongWriter w;
  w.TicksPerBeat(60).InitialTempo(1000).Rhythm(false);  // 1 ms
  w.AddTrack().Volume(0, 127).Note(0, 60, 5).Note(7, 62, 3).Volume(15, 90);
  CSongPlayer player;
  ASSERT_EQ(PlayerRig::LoadBytes(player, w.Bytes()), 1);
  ASSERT_EQ(player.Play(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (player.state.load() != PlayState::Stopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(player.state.load(), PlayState::Stopped);
  // The end-of-song Stop may still be silencing the chip: its callback holds the lock.
  std::lock_guard lock(player.Lock());
  // Holding the lock also makes it valid to read `stamps`, which the timer's thread fills under
  // the same lock.
  EXPECT_EQ(player.timerId, 0u);
  // The callbacks' writes carry their periods' due times, whatever the thread's lateness:
  // the items at ticks 0, 5, 7, 10 and 15 fall in periods 1, 5, 7, 10 and 15 of 1 ms.
  ASSERT_EQ(log.stamps.size(), 5u);
  const std::vector<uint64_t> periods{1, 5, 7, 10, 15};
  for (size_t i = 0; i < periods.size(); ++i) {
    // The start time on the monotonic clock is not known, so distances from the first stamp are
    // compared: tick 5 must be (5 - 1) x 1000 = 4000 us after it, exactly.
    EXPECT_EQ(log.stamps[i] - log.stamps[0], (periods[i] - 1) * 1000) << i;
  }
}

}  // namespace
}  // namespace vaq::sequencer

// Song length and position from the tempo map, against the sequencer itself: each song's
// computed length must equal the time from Play to the end-of-song Stop that MeasureSong
// finds by running it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/playback.h"
#include "engine/playback.h"
#include "platform/files.h"
#include "sequencer/song_timing.h"
#include "song/song_file.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using engine::MeasureSong;

using song::SongWriter;

// Reads the song data without running it. The file is closed when the constructor returns, while
// `player` keeps what was read; check `ok` before using it, since it is true only when ReadSong
// returned 1.
struct Loaded {
  explicit Loaded(const std::string& path) {
    platform::FilePtr file = platform::OpenForRead(path);
    song::StdioSongFile songFile(file.get());
    ok = player.ReadSong(songFile) == 1;
  }
  song::SongPlayerData player;
  bool ok = false;
};

// The one voice is added first because the cases select it by the literal index 0.
SongWriter Base(uint16_t ticksPerBeat, uint16_t tempo) {
  SongWriter w;
  w.Title("Timing").TicksPerBeat(ticksPerBeat).InitialTempo(tempo);
  w.AddInstrument(testing::SineVoice());
  return w;
}

struct Case {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  SongWriter (*build)();
  uint64_t expectedUs;  // worked out by hand; the sequencer must agree
};

const Case kCases[] = {
    {"one note at 10 ms a tick",
     [] {
       SongWriter w = Base(48, 120);
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 96);
       return w;
     },
     960000},
    {"tempo halved at tick 50: 50 ticks of 10 ms, 50 of 20 ms",
     [] {
       SongWriter w = Base(48, 120);
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 100);
       w.Control().Tempo(50, 60);
       return w;
     },
     1500000},
    {"a later, shorter note takes over the release",
     [] {
       SongWriter w = Base(48, 120);
       // The second note ends at tick 10 + 5 = 15, hence 150 ms; the first note's 500 ticks no
       // longer count.
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 500).Note(10, 62, 5);
       return w;
     },
     150000},
    {"note 0 holds nothing: the track ends with it",
     [] {
       SongWriter w = Base(48, 120);
       // The end is tick 30, where note 0 stands, not 30 + 400.
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 20).Note(30, 0, 400);
       return w;
     },
     300000},
    {"the longest of two tracks",
     [] {
       // 24 ticks a beat gives 20 ms a tick; the second track ends last, at tick 5 + 40 = 45, so
       // 900 ms.
       SongWriter w = Base(24, 120);
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 10);
       w.AddTrack(2).Instrument(0, 0).Note(5, 64, 40);
       return w;
     },
     900000},
    {"a tempo of 0 stops the song where it runs",
     [] {
       SongWriter w = Base(48, 120);
       w.AddTrack(2).Instrument(0, 0).Note(0, 60, 200);
       // Tick 40 at 10 ms gives 400 ms, though the note would run to tick 200.
       w.Control().Tempo(40, 0);
       return w;
     },
     400000},
    {"the control track alone",
     [] {
       SongWriter w = Base(48, 120);
       // With no note to wait for, the last event, at tick 70, sets the length.
       w.Control().MasterVolume(0, 100).MasterVolume(70, 90);
       return w;
     },
     700000},
};

TEST(SongTiming, LengthIsTheSequencersOwn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = testing::WriteSong(c.build().Bytes(), "timing.vaq");
    Loaded song(path);
    ASSERT_TRUE(song.ok);
    EXPECT_EQ(sequencer::SongLengthUs(song.player), c.expectedUs);
    // Comparing with an optional makes a measurement that yields no value fail too.
    EXPECT_EQ(MeasureSong(path), std::optional<uint64_t>(c.expectedUs));
  }
}

TEST(SongTiming, DemoSongsMatchTheSequencer) {
  for (const char* name : {"harbour_lights.vaq", "greensleeves.vaq", "mountain_king.vaq"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VAQ_DEMO_DIR) + "/" + name;
    Loaded song(path);
    ASSERT_TRUE(song.ok);
    const std::optional<uint64_t> measured = MeasureSong(path);
    ASSERT_TRUE(measured);
    // Over 10 s, so two trivially short lengths can't pass by agreeing.
    EXPECT_GT(*measured, 10000000u);
    EXPECT_EQ(sequencer::SongLengthUs(song.player), *measured);
  }
}

TEST(SongTiming, PositionFollowsTheTempoMap) {
  SongWriter w = Base(48, 120);
  w.AddTrack(2).Instrument(0, 0).Note(0, 60, 100);
  w.Control().Tempo(50, 60);
  Loaded song(testing::WriteSong(w.Bytes(), "position.vaq"));
  ASSERT_TRUE(song.ok);
  EXPECT_EQ(sequencer::SongTimeUs(song.player, 0), 0u);
  EXPECT_EQ(sequencer::SongTimeUs(song.player, 50), 500000u);
  // The tempo set at tick 50 first shows in the step to tick 51, 20 ms instead of 10; tick 50
  // itself is still at 500 ms.
  EXPECT_EQ(sequencer::SongTimeUs(song.player, 51), 520000u);
  song::SongPlayerData empty;
  EXPECT_EQ(sequencer::SongLengthUs(empty), 0u);
}

}  // namespace
}  // namespace vaq::audio

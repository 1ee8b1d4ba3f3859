// Offline rendering: one playback through the sequencer and the card on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/dc_filter.h"
#include "audio/playback.h"
#include "audio/rendered.h"
#include "engine/playback.h"
#include "opl3/chip.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using engine::MeasureSong;
using engine::RenderSong;

using testing::GridSong;
using testing::Onsets;
using testing::Rendered;
using testing::WriteSong;

Rendered Render(const std::string& path, double rate, bool dcFilter = true) {
  RenderSettings settings;
  settings.rate = rate;
  settings.dcFilter = dcFilter;
  return testing::RenderAll(path, settings);
}

TEST(RenderSong, EachNoteStartsAtItsTickExactSample) {
  // A note every 10 ticks of 20 ms: key-ons 200 ms apart, which is no whole number of native
  // frames, so each must land at its own rounded position.
  const std::string path = WriteSong(GridSong(12, 10, 2), "grid.vaq");
  const Rendered r = Render(path, opl3::kNativeRate);
  ASSERT_TRUE(r.result.ok) << r.result.error;
  const std::vector<size_t> onsets = Onsets(r.frames, 200, 2000);
  ASSERT_EQ(onsets.size(), 12u);
  for (size_t k = 1; k < onsets.size(); ++k) {
    const uint64_t expected = NativeFrameOfUs(200000 * (k + 1)) - NativeFrameOfUs(200000);
    EXPECT_EQ(onsets[k] - onsets[0], expected) << "note " << k;
  }
}

TEST(RenderSong, SameSongGivesSameSamplesAtEveryRateWhateverRanBefore) {
  const std::string path = WriteSong(GridSong(6, 7, 3, 6), "same.vaq");
  const std::string other = WriteSong(GridSong(3, 9, 9, 0), "other.vaq");
  for (double rate : {48000.0, 44100.0, opl3::kNativeRate}) {
    const Rendered a = Render(path, rate);
    Render(other, rate);  // leaves notes, volumes and bends behind in the driver
    const Rendered b = Render(path, rate);
    ASSERT_TRUE(a.result.ok) << a.result.error;
    EXPECT_EQ(a.frames, b.frames) << rate;
    // The output length follows the rate.
    const double seconds = static_cast<double>(a.frames.size() / 2) / rate;
    const Rendered native = Render(path, opl3::kNativeRate);
    EXPECT_NEAR(seconds, static_cast<double>(native.frames.size() / 2) / opl3::kNativeRate, 0.002);
  }
}

// `channels` tracks each playing one note from tick 5 to tick 10 at 20 ms a tick.
std::vector<uint8_t> ChordSong(int channels, uint8_t releaseRate) {
  song::SongWriter w;
  w.Title("Chord").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice(releaseRate));
  for (int c = 0; c < channels; ++c) {
    w.AddTrack(2).Instrument(0, sine).Volume(0, 127).Note(5, static_cast<uint8_t>(48 + 3 * c), 5);
  }
  return w.Bytes();
}

// The peak-to-peak span of each channel over the last `seconds` of native frames.
std::pair<int, int> LastSpans(const std::vector<int16_t>& frames, double seconds) {
  const size_t last = static_cast<size_t>(seconds * opl3::kNativeRate);
  int low[2] = {32767, 32767}, high[2] = {-32768, -32768};
  for (size_t i = frames.size() - 2 * last; i < frames.size(); ++i) {
    low[i & 1] = std::min<int>(low[i & 1], frames[i]);
    high[i & 1] = std::max<int>(high[i & 1], frames[i]);
  }
  return {high[0] - low[0], high[1] - low[1]};
}

TEST(RenderSong, TailRunsUntilHalfASecondNearSilenceAndAtMostFiveSeconds) {
  struct Case {
    const char* name;
    int channels;
    uint8_t releaseRate;
    double minTail, maxTail;  // seconds after the end of the song
  } cases[] = {
      {"fast release", 1, 15, 0.45, 0.55},  // quiet at once: about the half second
      // The end-of-song Stop leaves a note without release ringing at volume 0, far below
      // -60 dBFS: quiet too.
      {"one note ringing", 1, 0, 0.45, 0.55},
      // Every slot that has played idles at 0 or -1, and together they never give exact
      // silence; near-silence still ends the tail.
      {"eighteen channels", 18, 15, 0.45, 0.55},
      {"eighteen fading", 18, 5, 0.6, 4.9},       // a fade, then the half second
      {"eighteen ringing", 18, 0, 4.999, 5.001},  // never quiet: cut at five seconds
  };
  for (const Case& c : cases) {
    const std::string path =
        WriteSong(ChordSong(c.channels, c.releaseRate), std::string(c.name) + ".vaq");
    const Rendered r = Render(path, opl3::kNativeRate, false);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    const double song = static_cast<double>(r.result.songUs) / 1e6;
    const double total = static_cast<double>(r.frames.size() / 2) / opl3::kNativeRate;
    EXPECT_GE(total - song, c.minTail) << c.name;
    EXPECT_LE(total - song, c.maxTail) << c.name;
    // The song itself: tick 10 is the notes' end, in period 10 of 20 ms.
    EXPECT_EQ(r.result.songUs, 200000u) << c.name;
    // The chip's output spans at most 40 steps over the last half second when the tail was
    // not cut.
    if (c.maxTail < 5) {
      const auto [left, right] = LastSpans(r.frames, 0.5);
      EXPECT_LE(left, kQuietSpanSteps) << c.name;
      EXPECT_LE(right, kQuietSpanSteps) << c.name;
    }
  }
}

TEST(RenderSong, TheOutputStageFiltersTheResampledOutputAndCanBeLeftOut) {
  const std::string path = WriteSong(ChordSong(6, 6), "stage.vaq");
  Rendered raw = Render(path, 48000, false);
  const Rendered staged = Render(path, 48000, true);
  ASSERT_TRUE(raw.result.ok && staged.result.ok);
  ASSERT_NE(raw.frames, staged.frames);
  DcFilter(48000).Process(raw.frames.data(), raw.frames.size() / 2);
  EXPECT_EQ(staged.frames, raw.frames);
}

TEST(RenderSong, SongWithNothingToPlayIsHalfASecondOfSilence) {
  song::SongWriter w;
  w.Title("Empty").TicksPerBeat(24).InitialTempo(120);
  w.AddTrack(2);
  const Rendered r = Render(WriteSong(w.Bytes(), "empty.vaq"), opl3::kNativeRate);
  ASSERT_TRUE(r.result.ok) << r.result.error;
  EXPECT_EQ(r.result.songUs, 0u);
  EXPECT_EQ(r.frames.size() / 2, static_cast<size_t>(0.5 * opl3::kNativeRate));
}

TEST(RenderSong, UnreadableSongsSayWhyAndDeliverNothing) {
  song::SongWriter damaged;
  damaged.Title("Damaged").AddTrack(2).Note(0, 60, 10);
  std::vector<uint8_t> bad = damaged.Bytes();
  bad[0] = 'R';
  std::vector<uint8_t> cut = damaged.Bytes();
  cut.resize(cut.size() - 3);
  struct Case {
    std::string path;
    const char* reason;  // part of the message
  } cases[] = {
      {WriteSong(bad, "badmagic.vaq"), "magic"},
      {WriteSong(cut, "cut.vaq"), "truncated"},
      {std::string(VAQ_TEST_BINARY_DIR) + "/no-such-song.vaq", "No such file"},
      {std::string(VAQ_TEST_BINARY_DIR), "directory"},
  };
  for (const Case& c : cases) {
    for (bool withProgress : {false, true}) {
      bool delivered = false;
      const RenderResult r = RenderSong(
          c.path, RenderSettings{}, [&](const int16_t*, size_t) { return delivered = true; },
          withProgress ? Progress([](uint64_t, uint64_t) {}) : Progress());
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.path << ": " << r.error;
      EXPECT_FALSE(delivered) << c.path;
    }
    EXPECT_FALSE(MeasureSong(c.path).has_value()) << c.path;
  }
}

TEST(MeasureSong, GivesTheTimeFromPlayToTheEndOfSongStop) {
  // Tempo 120 at 25 ticks per beat: 20 ms a tick; the last note ends at tick 4 * 10 + 5.
  EXPECT_EQ(MeasureSong(WriteSong(GridSong(4, 10, 5), "measure.vaq")), 900000u);
  // A tempo change halfway: 10 ticks at 20 ms, then ticks of 40 ms (tempo 60).
  song::SongWriter w;
  w.Title("Slower").TicksPerBeat(25).InitialTempo(120);
  w.AddTrack(2).Note(0, 60, 20);
  w.Control().Tempo(10, 60);
  EXPECT_EQ(MeasureSong(WriteSong(w.Bytes(), "slower.vaq")), 10 * 20000u + 10 * 40000u);
}

}  // namespace
}  // namespace vaq::audio

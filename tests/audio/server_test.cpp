// Live playback through real sound servers (PulseAudio, and PipeWire both natively and
// through its PulseAudio side), by our own outputs and by SDL's drivers, recorded from the
// null sink's monitor: no gap of exact silence while the song plays, the spectrum's strongest
// peaks where the offline render has them, the song's length, and the stream named on the
// server, renamed when the next song starts (our outputs; SDL names a stream only once).
//
// Real time: they need the servers of tools/sound_servers.sh, and skip under the
// sanitizers, whose slowdown makes the audio callback itself miss its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/playback.h"
#include "fm/fm.h"
#include "monitor_recorder.h"
#include "rendered.h"
#include "sequencer/song_player.h"
#include "songs.h"

namespace vaq::audio {
namespace {

using testing::kRoutes;
using testing::kServerRate;
using testing::MonitorRecorder;
using testing::ServerRoute;
using testing::Span;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 10 s: a drone on A2 all through, and over it A3 five times, E4 three times and C4 twice,
// a second each, so that the four strongest peaks of the spectrum are in a known order.
std::vector<uint8_t> DroneSong() {
  song::SongWriter w;
  w.Title("Drone").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice());
  w.AddTrack(2).Instrument(0, sine).Volume(0, 100).Note(1, 45, 500);
  song::TrackWriter& melody = w.AddTrack(2);
  melody.Instrument(0, sine).Volume(0, 100);
  const uint8_t notes[] = {57, 64, 57, 60, 57, 64, 57, 60, 57, 64};
  for (uint16_t k = 0; k < 10; ++k) melody.Note(static_cast<uint16_t>(1 + 50 * k), notes[k], 50);
  return w.Bytes();
}

std::vector<int16_t> Offline(const std::string& path) {
  RenderSettings settings;
  settings.rate = kServerRate;
  testing::Rendered r = testing::RenderAll(path, settings);
  EXPECT_TRUE(r.result.ok) << r.result.error;
  return std::move(r.frames);
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct LivePlay {
  std::vector<int16_t> recording;
  std::string streams;  // `pactl list sink-inputs` halfway through
  std::string renamed;  // the same after the stream was given the next song's title
  uint64_t underruns = 0;
  uint64_t lateWrites = 0;
};

// Plays the song live through the route and records it; fails the test where it cannot.
LivePlay PlayAndRecord(const ServerRoute& route, const std::string& recordServer, const std::string& path) {
  LivePlay play;
  MonitorRecorder recorder;
  std::string why;
  if (!recorder.Start(recordServer, &why)) {
    ADD_FAILURE() << route.name << ": " << why;
    return play;
  }
  {
    OutputOptions options;
    options.streamName = "Drone";
    options.output = route.output;
    LiveSound sound(options);
    if (!sound.HasSound() || sound.Output().Driver() != route.driver) {
      ADD_FAILURE() << route.Label() << ": " << sound.Reason();
      return play;
    }
    EXPECT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
    sequencer::CSongPlayer player;
    EXPECT_EQ(player.Load(path), 1) << player.LoadError();
    EXPECT_EQ(player.Play(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string list = "PULSE_SERVER='" + recordServer + "' pactl list sink-inputs 2>&1";
    play.streams = Run(list);
    sound.Output().SetStreamName("Drone \u00e0 deux");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    play.renamed = Run(list);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.state.load() != song::PlayState::Stopped && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(player.state.load(), song::PlayState::Stopped) << "the song did not end";
    sound.WaitRendered(2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // through the server
    play.underruns = sound.Output().Underruns();
    play.lateWrites = sound.Output().LateWrites();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  play.recording = recorder.Stop();
  return play;
}

constexpr int kPlays = 3;

TEST(SoundServers, PlayTheSongWithoutAGapAsTheOfflineRenderHasIt) {
  if (kSanitized) GTEST_SKIP() << "real-time playback is not tested under a sanitizer";
  const std::string path = testing::WriteSong(DroneSong(), "server_drone.vaq");
  const std::vector<int16_t> offline = Offline(path);
  const Span want = testing::Sounding(offline);
  ASSERT_EQ(testing::FindGaps(offline, want).count, 0u) << "the song itself has a gap";
  const std::vector<double> peaks = testing::StrongestPeaks(offline, want, 3);
  ASSERT_EQ(peaks.size(), 3u);

  int played = 0;
  for (const ServerRoute& route : kRoutes) {
    std::string recordServer, why;
    if (!testing::UseRoute(route, &recordServer, &why)) {
      std::printf("skipped: %s: %s\n", route.Label().c_str(), why.c_str());
      continue;
    }
    SCOPED_TRACE(route.Label());
    // A machine shared with other work can starve any real-time program now and then, ours or
    // the server: a route passes when one of kPlays plays has no gap. A dropout of our own
    // shows in every play.
    LivePlay live;
    Span got;
    testing::Gaps gaps;
    for (int play = 1; play <= kPlays; ++play) {
      live = PlayAndRecord(route, recordServer, path);
      got = testing::Sounding(live.recording);
      gaps = testing::FindGaps(live.recording, got);
      if (got.Frames() > 0 && gaps.count == 0) break;
      std::printf("%s, play %d of %d: %zu gaps, %zu frames of silence, %llu underruns counted, "
                  "%llu writes late\n",
                  route.Label().c_str(), play, kPlays, gaps.count, gaps.frames,
                  static_cast<unsigned long long>(live.underruns), static_cast<unsigned long long>(live.lateWrites));
    }
    ++played;
    ASSERT_GT(got.Frames(), 0u) << "nothing was heard";
    // The callback's own count is an estimate (late callbacks that the server hid count too):
    // it explains a failure, the recording decides.
    EXPECT_EQ(gaps.count, 0u) << gaps.frames << " frames of silence in all; the callback counted "
                              << live.underruns << " underruns";
    EXPECT_NEAR(static_cast<double>(got.Frames()), static_cast<double>(want.Frames()), 0.050 * kServerRate);
    const std::vector<double> heard = testing::StrongestPeaks(live.recording, got, 3);
    ASSERT_EQ(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(heard[i], peaks[i], 3.0) << "peak " << i;
    EXPECT_NE(live.streams.find("application.name = \"VAQ Player\""), std::string::npos) << live.streams;
    EXPECT_NE(live.streams.find("media.name = \"Drone\""), std::string::npos) << live.streams;
    EXPECT_NE(live.streams.find("media.role = \"music\""), std::string::npos) << live.streams;
    if (route.output != OutputKind::Sdl) {
      EXPECT_NE(live.renamed.find("media.name = \"Drone \u00e0 deux\""), std::string::npos) << live.renamed;
    }
  }
  if (played == 0) GTEST_SKIP() << "no sound server: tools/test.sh starts them (tools/sound_servers.sh)";
}

}  // namespace
}  // namespace vaq::audio

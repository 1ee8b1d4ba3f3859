// Live playback through real sound servers (PulseAudio, and PipeWire both natively and
// through its PulseAudio side), by our own outputs and by SDL's drivers, recorded from the
// null sink's monitor: no gap of exact silence while the song plays, the spectrum's strongest
// peaks where the offline render has them, the song's length, and the stream named on the
// server, renamed when the next song starts (our outputs; SDL names a stream only once).
//
// Real time: they need the servers of tools/sound_servers.sh, and skip under the
// sanitizers, whose slowdown makes the audio callback itself miss its deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/playback.h"
#include "audio/rendered.h"
#include "fm/fm.h"
#include "opl3/chip.h"
#include "sequencer/song_player.h"
#include "support/monitor_recorder.h"
#include "support/test_songs.h"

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

std::string Shell(const std::string& command) {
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

struct Pause {
  int atMs = 0;  // 0: none
  int forMs = 0;
};

// Plays the song live through the route, with a pause where asked, and records it; fails the
// test where it cannot.
LivePlay PlayAndRecord(const ServerRoute& route, const std::string& recordServer,
                       const std::string& path, Pause pause = {}) {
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
    if (pause.atMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause.atMs));
      player.SetPlayState(song::PlayState::Paused);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause.forMs));
      player.SetPlayState(song::PlayState::Playing);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string list = "PULSE_SERVER='" + recordServer + "' pactl list sink-inputs 2>&1";
    play.streams = Shell(list);
    sound.Output().SetStreamName("Drone \u00e0 deux");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    play.renamed = Shell(list);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (player.state.load() != song::PlayState::Stopped &&
           std::chrono::steady_clock::now() < deadline) {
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
      std::printf(
          "%s, play %d of %d: %zu gaps, %zu frames of silence, %llu underruns counted, "
          "%llu writes late\n",
          route.Label().c_str(), play, kPlays, gaps.count, gaps.frames,
          static_cast<unsigned long long>(live.underruns),
          static_cast<unsigned long long>(live.lateWrites));
    }
    ++played;
    ASSERT_GT(got.Frames(), 0u) << "nothing was heard";
    // The callback's own count is an estimate (late callbacks that the server hid count too):
    // it explains a failure, the recording decides.
    EXPECT_EQ(gaps.count, 0u) << gaps.frames << " frames of silence in all; the callback counted "
                              << live.underruns << " underruns";
    EXPECT_NEAR(static_cast<double>(got.Frames()), static_cast<double>(want.Frames()),
                0.050 * kServerRate);
    const std::vector<double> heard = testing::StrongestPeaks(live.recording, got, 3);
    ASSERT_EQ(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(heard[i], peaks[i], 3.0) << "peak " << i;
    EXPECT_NE(live.streams.find("application.name = \"VAQ Player\""), std::string::npos)
        << live.streams;
    EXPECT_NE(live.streams.find("media.name = \"Drone\""), std::string::npos) << live.streams;
    EXPECT_NE(live.streams.find("media.role = \"music\""), std::string::npos) << live.streams;
    if (route.output != OutputKind::Sdl) {
      EXPECT_NE(live.renamed.find("media.name = \"Drone \u00e0 deux\""), std::string::npos)
          << live.renamed;
    }
  }
  if (played == 0)
    GTEST_SKIP() << "no sound server: tools/test.sh starts them (tools/sound_servers.sh)";
}

// A pause in the middle of the drone: the song stops where it is and the resume goes on from
// there, so what is heard is the whole song, nothing left out and nothing twice, with one
// silence the pause's length in it (give or take what the pause and the resume each take to
// be heard).
TEST(SoundServers, APauseHoldsTheSongWhereItIsAndTheResumeGoesOnFromThere) {
  if (kSanitized) GTEST_SKIP() << "real-time playback is not tested under a sanitizer";
  const std::string path = testing::WriteSong(DroneSong(), "server_pause.vaq");
  const std::vector<int16_t> offline = Offline(path);
  const Span want = testing::Sounding(offline);
  constexpr Pause kPause{3000, 1000};
  const double pauseFrames = kPause.forMs * kServerRate / 1000.0;
  int played = 0;
  for (const ServerRoute& route : kRoutes) {
    std::string recordServer, why;
    if (!testing::UseRoute(route, &recordServer, &why)) continue;
    SCOPED_TRACE(route.Label());
    LivePlay live;
    Span got;
    testing::Gaps gaps;
    for (int play = 1; play <= kPlays; ++play) {
      live = PlayAndRecord(route, recordServer, path, kPause);
      got = testing::Sounding(live.recording);
      gaps = testing::FindGaps(live.recording, got);
      if (gaps.count == 1) break;
      std::printf("%s, play %d of %d: %zu gaps, %zu frames of silence\n", route.Label().c_str(),
                  play, kPlays, gaps.count, gaps.frames);
    }
    ++played;
    ASSERT_EQ(gaps.count, 1u) << "the pause, and nothing else, is silent";
    EXPECT_NEAR(static_cast<double>(gaps.frames), pauseFrames, 0.1 * kServerRate);
    EXPECT_NEAR(static_cast<double>(got.Frames()), static_cast<double>(want.Frames()) + pauseFrames,
                0.1 * kServerRate);
    EXPECT_NEAR(static_cast<double>(got.Frames() - gaps.frames), static_cast<double>(want.Frames()),
                0.05 * kServerRate)
        << "the song heard around the pause is longer or shorter than the song";
  }
  if (played == 0)
    GTEST_SKIP() << "no sound server: tools/test.sh starts them (tools/sound_servers.sh)";
}

// The output chosen: SDL_AUDIODRIVER's choice, else PipeWire where its daemon answers, else
// PulseAudio, else SDL2; every reason given when none opens.
TEST(SoundServers, TheOutputIsChosenFromTheEnvironmentAndTheServersThatAnswer) {
  const char* pipewire = std::getenv("VAQ_PIPEWIRE_RUNTIME_DIR");
  const char* pulse = std::getenv("VAQ_PULSE_SERVER");
  if (!pipewire || !pulse)
    GTEST_SKIP() << "no sound servers: tools/test.sh starts them (tools/sound_servers.sh)";
  const std::string none = "/nonexistent";
  struct Case {
    std::string pipewireDir, pulseServer, sdlDriver;  // empty driver: unset
    OutputKind asked;
    std::string driver;  // empty: nothing opens
  } cases[] = {
      {pipewire, pulse, "", OutputKind::Auto, "pipewire"},
      {none, pulse, "", OutputKind::Auto, "pulse"},
      {pipewire, pulse, "pulseaudio", OutputKind::Auto, "pulse"},
      {none, pulse, "pipewire", OutputKind::Auto, ""},
      {pipewire, pulse, "dummy", OutputKind::Auto, "dummy"},
      {pipewire, pulse, "dummy", OutputKind::Pulse, "pulse"},
      {pipewire, pulse, "", OutputKind::Sdl, "pulseaudio"},
      {none, "unix:" + none, "", OutputKind::Auto, ""},
  };
  for (const Case& c : cases) {
    setenv("PIPEWIRE_RUNTIME_DIR", c.pipewireDir.c_str(), 1);
    setenv("PULSE_SERVER", c.pulseServer.c_str(), 1);
    if (c.sdlDriver.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", c.sdlDriver.c_str(), 1);
    }
    const std::string label = c.pipewireDir + " " + c.pulseServer +
                              " SDL_AUDIODRIVER=" + c.sdlDriver + " asked " +
                              OutputKindName(c.asked);
    OutputOptions options;
    options.output = c.asked;
    AudioOutput out;
    EXPECT_EQ(out.Open(options), !c.driver.empty()) << label << ": " << out.Error();
    EXPECT_EQ(out.Driver(), c.driver) << label;
    if (c.driver.empty()) {
      EXPECT_FALSE(out.Error().empty()) << label;
    }
  }
  AudioOutput out;
  EXPECT_FALSE(out.Open(OutputOptions{}));
  const std::string& why = out.Error();
  EXPECT_LT(why.find("pipewire: "), why.find("pulse: ")) << why;
  EXPECT_LT(why.find("pulse: "), why.find("sdl: ")) << why;
  EXPECT_NE(why.find("sdl: "), std::string::npos) << why;
  unsetenv("PIPEWIRE_RUNTIME_DIR");
  unsetenv("PULSE_SERVER");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// A PulseAudio server of the test's own with a null sink "rec", under `dir`, so that it can
// be stopped and started again under the player; the process started here, ended by its id.
class OwnPulseServer {
 public:
  explicit OwnPulseServer(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  ~OwnPulseServer() { Stop(); }
  std::string Socket() const { return "unix:" + dir_ + "/pulse/native"; }

  bool Start() {
    const std::string env = "XDG_RUNTIME_DIR='" + dir_ + "' HOME='" + dir_ + "/home' ";
    const std::string command =
        env +
        "exec pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n "
        "-L module-native-protocol-unix -L 'module-null-sink sink_name=rec rate=48000' "
        "-L 'module-null-sink sink_name=other rate=48000' -L module-always-sink >/dev/null 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (Pactl("list short sinks").find("rec") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // A stream that connects in the first moments of a null sink may never be asked for more
      // than its first buffers (seen here with PulseAudio 16.1): the sinks settle first.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return true;
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string Pactl(const std::string& args) const {
    return Shell("PULSE_SERVER='" + Socket() + "' pactl " + args + " 2>&1");
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
};

// Whether the stream's position moves on by half a second within `ms`.
bool Moves(const AudioOutput& out, int ms) {
  const uint64_t from = out.Stream().Position();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (out.Stream().Position() > from + static_cast<uint64_t>(opl3::kNativeRate / 2)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Our PulseAudio output plays on when its stream is moved to another sink, waits while the
// server is gone, and plays again once a server answers at the same place.
TEST(SoundServers, ThePulseAudioOutputFollowsAMovedStreamAndARestartedServer) {
  if (kSanitized) GTEST_SKIP() << "real-time playback is not tested under a sanitizer";
  if (Shell("command -v pulseaudio pactl").empty()) GTEST_SKIP() << "no pulseaudio installed";
  OwnPulseServer server(std::string(VAQ_TEST_BINARY_DIR) + "/own-pulse");
  ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
  setenv("PULSE_SERVER", server.Socket().c_str(), 1);
  OutputOptions options;
  options.output = OutputKind::Pulse;
  options.streamName = "Drone";
  LiveSound sound(options);
  ASSERT_TRUE(sound.HasSound()) << sound.Reason();
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(testing::WriteSong(DroneSong(), "server_moved.vaq")), 1);
  ASSERT_EQ(player.Play(), 1);
  ASSERT_TRUE(Moves(sound.Output(), 2000))
      << "it does not play: " << server.Pactl("list sink-inputs");

  // Short lists: "index<TAB>name..." for sinks, "index<TAB>sink..." for streams.
  const auto column = [](const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = line.find('\t', at) + 1;
    return line.substr(at, line.find('\t', at) - at);
  };
  const std::string inputs = server.Pactl("list short sink-inputs");
  ASSERT_FALSE(column(inputs, 0).empty()) << inputs;
  server.Pactl("move-sink-input " + column(inputs, 0) + " other");
  EXPECT_TRUE(Moves(sound.Output(), 2000)) << "it stopped when moved";
  const std::string sinks = server.Pactl("list short sinks");
  const size_t other = sinks.rfind('\n', sinks.find("\tother")) + 1;
  EXPECT_EQ(column(server.Pactl("list short sink-inputs"), 1),
            column(sinks.substr(other == std::string::npos + 1 ? 0 : other), 0))
      << sinks << server.Pactl("list short sink-inputs");

  server.Stop();
  EXPECT_FALSE(Moves(sound.Output(), 500)) << "it played on without a server";
  ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start again";
  EXPECT_TRUE(Moves(sound.Output(), 5000)) << "it did not play again on the new server";
  EXPECT_NE(server.Pactl("list sink-inputs").find("media.name = \"Drone\""), std::string::npos)
      << server.Pactl("list sink-inputs");
  player.Stop();
}

// A PipeWire daemon of the test's own, with its session manager on a session bus of its own
// and a null sink "rec", under `dir`: the daemon and the session manager can be stopped and
// started again under the player. Processes started here, ended by their ids.
class OwnPipeWire {
 public:
  explicit OwnPipeWire(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  ~OwnPipeWire() {
    Stop();
    End(bus_);
  }
  const std::string& Dir() const { return dir_; }

  bool Start() {
    if (bus_ == 0) {
      bus_ = Launch("dbus-daemon --session --address='unix:path=" + dir_ +
                    "/bus' --nofork --nopidfile");
      if (!Wait([&] { return std::filesystem::exists(dir_ + "/bus"); })) return false;
    }
    daemon_ = Launch("pipewire");
    if (!Wait([&] { return std::filesystem::exists(dir_ + "/pipewire-0"); })) return false;
    session_ = Launch("wireplumber");
    Run("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=rec "
        "media.class=Audio/Sink object.linger=true audio.position=[FL FR] audio.rate=48000 }'");
    if (!Wait([&] { return Run("pw-dump").find("\"node.name\": \"rec\"") != std::string::npos; }))
      return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the session manager takes it up
    return true;
  }
  void Stop() {
    End(session_);
    End(daemon_);
  }
  std::string Run(const std::string& command) const { return Shell(Env() + command + " 2>&1"); }

 private:
  std::string Env() const {
    return "XDG_RUNTIME_DIR='" + dir_ + "' PIPEWIRE_RUNTIME_DIR='" + dir_ + "' HOME='" + dir_ +
           "/home' DBUS_SESSION_BUS_ADDRESS='unix:path=" + dir_ + "/bus' ";
  }
  pid_t Launch(const std::string& command) const {
    const std::string line = Env() + "exec " + command + " >/dev/null 2>&1";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  static void End(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  template <typename Ready>
  static bool Wait(Ready ready) {
    for (int i = 0; i < 100; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string dir_;
  pid_t bus_ = 0, daemon_ = 0, session_ = 0;
};

// Our PipeWire output waits while the daemon is gone and plays again, under the same name,
// once a daemon answers at the same place.
TEST(SoundServers, ThePipeWireOutputFollowsARestartedDaemon) {
  if (kSanitized) GTEST_SKIP() << "real-time playback is not tested under a sanitizer";
  if (Shell("for p in pipewire wireplumber pw-cli pw-dump dbus-daemon; do command -v $p; done "
            "| wc -l") != "5\n")
    GTEST_SKIP() << "no pipewire, wireplumber or dbus-daemon installed";
  OwnPipeWire server(std::string(VAQ_TEST_BINARY_DIR) + "/own-pipewire");
  ASSERT_TRUE(server.Start()) << "the test's own PipeWire did not start";
  setenv("PIPEWIRE_RUNTIME_DIR", server.Dir().c_str(), 1);
  OutputOptions options;
  options.output = OutputKind::PipeWire;
  options.streamName = "Drone";
  LiveSound sound(options);
  ASSERT_TRUE(sound.HasSound()) << sound.Reason();
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(testing::WriteSong(DroneSong(), "server_restarted.vaq")), 1);
  ASSERT_EQ(player.Play(), 1);
  ASSERT_TRUE(Moves(sound.Output(), 2000)) << "it does not play: " << server.Run("pw-dump");

  server.Stop();
  EXPECT_FALSE(Moves(sound.Output(), 500)) << "it played on without a daemon";
  ASSERT_TRUE(server.Start()) << "the test's own PipeWire did not start again";
  EXPECT_TRUE(Moves(sound.Output(), 5000)) << "it did not play again on the new daemon";
  EXPECT_NE(server.Run("pw-dump").find("\"media.name\": \"Drone\""), std::string::npos)
      << server.Run("pw-dump");
  player.Stop();
  unsetenv("PIPEWIRE_RUNTIME_DIR");
}

}  // namespace
}  // namespace vaq::audio

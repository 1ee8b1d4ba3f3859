// Live playback through real sound servers, for choosing the output and the device buffer: a
// whole demo song played through PulseAudio and PipeWire (natively and through its PulseAudio
// side), by our own outputs and by SDL's drivers, with buffers of 256 to 4096 frames, idle and
// with every core busy, recorded from the null sink's monitor. Counters: "gaps" (runs of 32
// or more exact-zero frames while the song plays), "silence_ms" (their length in all),
// "underruns" (what the audio callback counted), "late_writes" (register writes that reached
// the chip after their sample was rendered), "pause_ms" and "stop_ms" (from the key to the
// first silent block of the recording), "resume_ms" (from the key to the first sounding one).
//
// Beside them, in the same run, other players on the song rendered to WAV: the gaps of
// pw-play through PipeWire and of mpv through each PulseAudio route (Reference/...), and the cost
// of the whole machine (Cost/...): the utime+stime of the player and of the server over 20 s of
// playback without a recorder, as a share of one core ("player_pct", "server_pct", "total_pct") and
// the wakes a second of each ("player_wakes", "server_wakes": context switches of all their
// threads), for each of our routes and for mpv --no-video --ao=pulse|pipewire where mpv is
// installed (the case says so where not).
//
// Needs the servers of tools/sound_servers.sh:
//   . tools/sound_servers.sh && vaq_sound_servers_start /tmp/vaq-servers
//   build/bin/bench_servers [--benchmark_filter=...]; vaq_sound_servers_stop
// VAQ_BENCH_SONG names another demo song, VAQ_BENCH_SECONDS plays only its beginning (at
// least 25 s). Real time: each case takes the song's length.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback.h"
#include "audio/sound_file.h"
#include "engine/playback.h"
#include "fm/fm.h"
#include "sequencer/song_player.h"
#include "support/monitor_recorder.h"

extern char** environ;

namespace {

using vaq::audio::testing::CpuLoad;
using vaq::audio::testing::MonitorRecorder;
using vaq::audio::testing::NowNs;
using vaq::audio::testing::ServerRoute;
using vaq::audio::testing::Span;

constexpr size_t kSilentBlock = 240;  // 5 ms
constexpr int64_t kPauseAtNs = 20'000'000'000;
constexpr int64_t kPauseForNs = 1'000'000'000;
// Well inside the song: its length counts the last notes' release, which is quiet for the last
// 2-5 s of each demo song, and a stop into silence measures nothing.
constexpr int64_t kStopBeforeEndNs = 8'000'000'000;

// The song's length, or the part of it that VAQ_BENCH_SECONDS asks for.
uint64_t PlayUs(uint64_t lengthUs) {
  const char* seconds = std::getenv("VAQ_BENCH_SECONDS");
  if (!seconds) return lengthUs;
  return std::min(lengthUs, static_cast<uint64_t>(std::max(25.0, std::atof(seconds)) * 1e6));
}

std::string SongPath() {
  const char* song = std::getenv("VAQ_BENCH_SONG");
  return std::string(VAQ_DEMO_DIR) + "/" + (song ? song : "harbour_lights.vaq");
}

// The first frame, in the half second from `from`, that begins a block of silence: 24 dB
// below the loudest of the 200 ms before it (a muted chip still sounds 47 dB down, and a
// release fades).
std::optional<size_t> FirstSilentBlock(const std::vector<int16_t>& lr, size_t from) {
  const size_t frames = lr.size() / 2;
  int loudest = 0;
  for (size_t i = from > 9600 ? from - 9600 : 0; i < from && i < frames; ++i) {
    loudest = std::max({loudest, std::abs(lr[2 * i]), std::abs(lr[2 * i + 1])});
  }
  const int quietBelow = std::max(loudest / 16, 8);
  size_t quiet = 0;
  for (size_t i = from; i < std::min(frames, from + 24000); ++i) {
    quiet =
        std::abs(lr[2 * i]) <= quietBelow && std::abs(lr[2 * i + 1]) <= quietBelow ? quiet + 1 : 0;
    if (quiet == kSilentBlock) return i + 1 - kSilentBlock;
  }
  return std::nullopt;
}

// The first frame, in the half second from `from`, of a block of sound: a sample of either
// channel beyond 64 steps in each of 48 frames running (1 ms).
std::optional<size_t> FirstSoundingBlock(const std::vector<int16_t>& lr, size_t from) {
  const size_t frames = lr.size() / 2;
  size_t loud = 0;
  for (size_t i = from; i < std::min(frames, from + 24000); ++i) {
    loud = std::abs(lr[2 * i]) > 64 || std::abs(lr[2 * i + 1]) > 64 ? loud + 1 : 0;
    if (loud == 48) return i + 1 - 48;
  }
  return std::nullopt;
}

// VAQ_BENCH_DUMP names a file for the last case's recording (raw s16le stereo, 48 kHz).
void Dump(const std::vector<int16_t>& lr) {
  const char* path = std::getenv("VAQ_BENCH_DUMP");
  if (!path) return;
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(lr.data(), sizeof(int16_t), lr.size(), f);
    std::fclose(f);
  }
}

struct Keys {
  int64_t pause = 0, resume = 0, stop = 0;  // system times
};

// The driver on `sound`'s card and `path` playing in `player`; false (the benchmark skipped,
// with the reason) where either cannot start.
bool StartSong(benchmark::State& state, vaq::audio::LiveSound& sound,
               vaq::sequencer::CSongPlayer& player, const std::string& path) {
  if (!sound.HasSound() || !vaq::fm::FmInit(vaq::fm::kFmBasePort, 1)) {
    state.SkipWithError(("no sound: " + sound.Reason()).c_str());
    return false;
  }
  if (!player.Load(path) || !player.Play()) {
    state.SkipWithError(player.LoadError().c_str());
    return false;
  }
  return true;
}

// Plays the song, pausing once and stopping it near its end; the times of the keys.
Keys Play(vaq::sequencer::CSongPlayer& player, uint64_t lengthUs) {
  Keys keys;
  const int64_t start = NowNs();
  const int64_t stopAt = start + static_cast<int64_t>(lengthUs) * 1000 - kStopBeforeEndNs;
  auto sleepUntil = [](int64_t t) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(t - NowNs()));
  };
  sleepUntil(start + kPauseAtNs);
  keys.pause = NowNs();
  player.SetPlayState(vaq::song::PlayState::Paused);
  sleepUntil(keys.pause + kPauseForNs);
  keys.resume = NowNs();
  player.SetPlayState(vaq::song::PlayState::Playing);
  sleepUntil(stopAt + kPauseForNs);
  keys.stop = NowNs();
  player.Stop();
  return keys;
}

size_t FrameAt(const MonitorRecorder& r, int64_t t) {
  const int64_t zero = r.TimeOfFrame(0);
  return t <= zero ? 0 : static_cast<size_t>(static_cast<double>(t - zero) * 48000 / 1e9);
}

void PlayThrough(benchmark::State& state, const ServerRoute& route, bool busy) {
  std::string recordServer, why;
  if (!vaq::audio::testing::UseRoute(route, &recordServer, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::string path = SongPath();
  const std::optional<uint64_t> lengthUs = vaq::engine::MeasureSong(path, &why);
  if (!lengthUs) {
    state.SkipWithError((path + ": " + why).c_str());
    return;
  }
  for (auto _ : state) {
    MonitorRecorder recorder;
    if (!recorder.Start(recordServer, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    Keys keys;
    uint64_t underruns = 0, late = 0;
    {
      std::optional<CpuLoad> load;
      if (busy) load.emplace();
      vaq::audio::OutputOptions options;
      options.bufferFrames = static_cast<int>(state.range(0));
      options.output = route.output;
      vaq::audio::LiveSound sound(options);
      vaq::sequencer::CSongPlayer player;
      if (!StartSong(state, sound, player, path)) return;
      keys = Play(player, PlayUs(*lengthUs));
      vaq::fm::FmShutdown();
      sound.WaitRendered(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      underruns = sound.Output().Underruns();
      late = sound.Output().LateWrites();
    }
    const std::vector<int16_t> lr = recorder.Stop();
    Dump(lr);
    const size_t pause = FrameAt(recorder, keys.pause), resume = FrameAt(recorder, keys.resume);
    const size_t stop = FrameAt(recorder, keys.stop);
    const Span song = vaq::audio::testing::Sounding(lr);
    // While it plays: up to the pause, and from a little after the resume up to the stop. A
    // pause or a stop is heard at once, and the recorder's times are good to some milliseconds:
    // the spans end 50 ms before the keys, so that the silence they begin does not count.
    const size_t margin = 2400;
    const vaq::audio::testing::Gaps before = vaq::audio::testing::FindGaps(
        lr, {song.first, std::min(pause > margin ? pause - margin : 0, song.last)});
    const vaq::audio::testing::Gaps after = vaq::audio::testing::FindGaps(
        lr, {resume + 9600, std::min(stop > margin ? stop - margin : 0, song.last)});
    state.counters["gaps"] = static_cast<double>(before.count + after.count);
    state.counters["silence_ms"] = static_cast<double>(before.frames + after.frames) / 48.0;
    state.counters["underruns"] = static_cast<double>(underruns);
    state.counters["late_writes"] = static_cast<double>(late);
    auto latencyMs = [&](size_t frame, int64_t key) {
      const std::optional<size_t> silent = FirstSilentBlock(lr, frame);
      return silent ? static_cast<double>(recorder.TimeOfFrame(*silent) - key) / 1e6 : -1.0;
    };
    state.counters["pause_ms"] = latencyMs(pause, keys.pause);
    state.counters["stop_ms"] = latencyMs(stop, keys.stop);
    const std::optional<size_t> resumed = FirstSoundingBlock(lr, resume);
    state.counters["resume_ms"] =
        resumed ? static_cast<double>(recorder.TimeOfFrame(*resumed) - keys.resume) / 1e6 : -1.0;
  }
}

std::string WavPath() { return "/tmp/vaq-bench-servers-" + std::to_string(getpid()) + ".wav"; }

// The song rendered once to a WAV file for the other players, removed at exit.
const std::string& RenderedWav() {
  static const std::string kPath = [] {
    const std::string out = WavPath();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string();
    std::atexit([] { std::remove(WavPath().c_str()); });
    vaq::audio::SoundFileWriter writer;
    bool ok = writer.Open(fd, vaq::audio::SoundFormat::Wav, 48000);
    vaq::audio::RenderSettings settings;
    const vaq::audio::RenderResult r = vaq::engine::RenderSong(
        SongPath(), settings,
        [&](const int16_t* frames, size_t n) { return writer.Write(frames, n); });
    ok = writer.Close() && ok && r.ok;
    ::close(fd);
    return ok ? out : std::string();
  }();
  return kPath;
}

// A program started with `env` added to ours, its output thrown away; its process id, or 0.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  std::vector<char*> envp, argv;
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// Ends a program started here, by its id.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool Installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// What a process has cost so far: utime + stime in seconds, and the times its threads
// (those alive now) have gone to sleep and been woken, voluntary and not. Zero for a
// process that cannot be read.
struct Usage {
  double cpuSeconds = 0;
  double wakes = 0;
  Usage& operator+=(const Usage& o) {
    cpuSeconds += o.cpuSeconds;
    wakes += o.wakes;
    return *this;
  }
  Usage operator-(const Usage& o) const { return {cpuSeconds - o.cpuSeconds, wakes - o.wakes}; }
};

double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The context switches of every thread of a process (/proc/PID/task/*/status).
double ContextSwitches(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::atof(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

Usage UsageOf(const std::vector<pid_t>& pids) {
  Usage total;
  for (pid_t pid : pids) total += Usage{CpuSeconds(pid), ContextSwitches(pid)};
  return total;
}

// The server's processes for a route: PulseAudio, or PipeWire with its session manager and
// its PulseAudio side.
std::vector<pid_t> ServerPids(const ServerRoute& route) {
  const bool pulse = std::string(route.variable) == "VAQ_PULSE_SERVER";
  const char* pids = std::getenv(pulse ? "VAQ_PULSE_PID" : "VAQ_PIPEWIRE_PIDS");
  std::vector<pid_t> out;
  std::istringstream list(pids ? pids : "");
  for (pid_t pid; list >> pid;) out.push_back(pid);
  return out;
}

constexpr auto kCostWarmUp = std::chrono::seconds(2);
constexpr double kCostSeconds = 20;

// The player's and the server's usage over kCostSeconds of playback, as shares of one core
// and as wakes a second ("player_wakes", "server_wakes"), which follow the cost closely and
// vary less from run to run on a shared machine.
void MeasureCost(benchmark::State& state, pid_t player, const std::vector<pid_t>& servers) {
  const Usage playerBefore = UsageOf({player}), serverBefore = UsageOf(servers);
  std::this_thread::sleep_for(std::chrono::duration<double>(kCostSeconds));
  const Usage p = UsageOf({player}) - playerBefore, s = UsageOf(servers) - serverBefore;
  state.counters["player_pct"] = 100 * p.cpuSeconds / kCostSeconds;
  state.counters["server_pct"] = 100 * s.cpuSeconds / kCostSeconds;
  state.counters["total_pct"] = 100 * (p.cpuSeconds + s.cpuSeconds) / kCostSeconds;
  state.counters["player_wakes"] = p.wakes / kCostSeconds;
  state.counters["server_wakes"] = s.wakes / kCostSeconds;
}

// vaq's live playback on the route, idle, without a recorder.
void OurCost(benchmark::State& state, const ServerRoute& route) {
  std::string recordServer, why;
  if (!vaq::audio::testing::UseRoute(route, &recordServer, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::vector<pid_t> servers = ServerPids(route);
  if (servers.empty()) {
    state.SkipWithError(
        "the servers' process ids are not known (VAQ_PULSE_PID, VAQ_PIPEWIRE_PIDS)");
    return;
  }
  for (auto _ : state) {
    vaq::audio::OutputOptions options;
    options.output = route.output;
    options.bufferFrames = static_cast<int>(state.range(0));
    vaq::audio::LiveSound sound(options);
    vaq::sequencer::CSongPlayer player;
    if (!StartSong(state, sound, player, SongPath())) return;
    std::this_thread::sleep_for(kCostWarmUp);
    MeasureCost(state, getpid(), servers);
    player.Stop();
    vaq::fm::FmShutdown();
  }
}

// Another player of the rendered song on the route: its command line and environment.
struct OtherPlayer {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

std::optional<OtherPlayer> OtherPlayerFor(const std::string& program, const ServerRoute& route,
                                          std::string* why) {
  const std::string& wav = RenderedWav();
  if (wav.empty()) {
    *why = "the song could not be rendered to WAV";
    return std::nullopt;
  }
  if (!Installed(program.c_str())) {
    *why = program + " is not installed";
    return std::nullopt;
  }
  const char* where = std::getenv(route.variable);
  if (!where) {
    *why = std::string("no server: ") + route.variable + " unset";
    return std::nullopt;
  }
  const bool native = route.output == vaq::audio::OutputKind::PipeWire;
  std::vector<std::string> env{native ? std::string("PIPEWIRE_RUNTIME_DIR=") + where
                                      : std::string("PULSE_SERVER=") + where};
  if (program == "mpv") {
    return OtherPlayer{
        {"mpv", "--no-video", "--really-quiet", native ? "--ao=pipewire" : "--ao=pulse", wav}, env};
  }
  return OtherPlayer{{"pw-play", wav}, env};
}

void OtherCost(benchmark::State& state, const std::string& program, const ServerRoute& route) {
  std::string why;
  const std::optional<OtherPlayer> other = OtherPlayerFor(program, route, &why);
  const std::vector<pid_t> servers = ServerPids(route);
  if (!other || servers.empty()) {
    state.SkipWithError(other ? "the servers' process ids are not known" : why.c_str());
    return;
  }
  for (auto _ : state) {
    const pid_t pid = Spawn(other->args, other->env);
    if (pid == 0) {
      state.SkipWithError(("cannot start " + program).c_str());
      return;
    }
    std::this_thread::sleep_for(kCostWarmUp);
    MeasureCost(state, pid, servers);
    End(pid);
  }
}

// Another player's gaps on the same song and load, for what the server itself gives: pw-play
// on PipeWire, mpv on each PulseAudio route.
void OtherGaps(benchmark::State& state, const std::string& program, const ServerRoute& route,
               bool busy) {
  std::string why, recordServer;
  const std::optional<OtherPlayer> other = OtherPlayerFor(program, route, &why);
  if (!other || !vaq::audio::testing::UseRoute(route, &recordServer, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::optional<uint64_t> lengthUs = vaq::engine::MeasureSong(SongPath(), &why);
  if (!lengthUs) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    MonitorRecorder recorder;
    if (!recorder.Start(recordServer, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    {
      std::optional<CpuLoad> load;
      if (busy) load.emplace();
      const pid_t pid = Spawn(other->args, other->env);
      std::this_thread::sleep_for(std::chrono::microseconds(PlayUs(*lengthUs)) -
                                  std::chrono::nanoseconds(kStopBeforeEndNs));
      End(pid);
    }
    const std::vector<int16_t> lr = recorder.Stop();
    Dump(lr);
    const Span song = vaq::audio::testing::Sounding(lr);
    const vaq::audio::testing::Gaps gaps = vaq::audio::testing::FindGaps(lr, song);
    state.counters["gaps"] = static_cast<double>(gaps.count);
    state.counters["silence_ms"] = static_cast<double>(gaps.frames) / 48.0;
  }
}

const ServerRoute* FindRoute(const char* name, vaq::audio::OutputKind output) {
  for (const ServerRoute& r : vaq::audio::testing::kRoutes) {
    if (std::string(r.name) == name && r.output == output) return &r;
  }
  return nullptr;
}

void Register() {
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);  // Ctrl-C ends the benchmark
  for (const ServerRoute& route : vaq::audio::testing::kRoutes) {
    for (bool busy : {false, true}) {
      const std::string name = route.Key() + (busy ? "/busy" : "/idle");
      benchmark::RegisterBenchmark(
          name.c_str(), [&route, busy](benchmark::State& s) { PlayThrough(s, route, busy); })
          ->ArgName("buffer")
          ->Arg(256)
          ->Arg(512)
          ->Arg(1024)
          ->Arg(2048)
          ->Arg(4096)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark(("Cost/" + route.Key() + "/idle").c_str(),
                                 [&route](benchmark::State& s) { OurCost(s, route); })
        ->ArgName("buffer")
        ->Arg(1024)
        ->Arg(2048)
        ->Arg(4096)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  using vaq::audio::OutputKind;
  const ServerRoute* pipewire = FindRoute("PipeWire", OutputKind::PipeWire);
  for (bool busy : {false, true}) {
    benchmark::RegisterBenchmark(
        (std::string("Reference/PipeWire/pw-play") + (busy ? "/busy" : "/idle")).c_str(),
        [pipewire, busy](benchmark::State& s) { OtherGaps(s, "pw-play", *pipewire, busy); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  for (const ServerRoute* route :
       {FindRoute("PulseAudio", OutputKind::Pulse), FindRoute("PipeWire", OutputKind::Pulse)}) {
    for (bool busy : {false, true}) {
      benchmark::RegisterBenchmark(
          ("Reference/" + std::string(route->name) + "/mpv-" + route->driver +
           (busy ? "/busy" : "/idle"))
              .c_str(),
          [route, busy](benchmark::State& s) { OtherGaps(s, "mpv", *route, busy); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  // mpv through each server's own protocol and through PipeWire's PulseAudio side.
  for (const ServerRoute* route : {FindRoute("PulseAudio", OutputKind::Pulse), pipewire,
                                   FindRoute("PipeWire", OutputKind::Pulse)}) {
    benchmark::RegisterBenchmark(
        ("Cost/" + std::string(route->name) + "/mpv-" + route->driver + "/idle").c_str(),
        [route](benchmark::State& s) { OtherCost(s, "mpv", *route); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark(
      "Cost/PipeWire/pw-play/idle",
      [pipewire](benchmark::State& s) { OtherCost(s, "pw-play", *pipewire); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
}

const bool kRegistered = (Register(), true);

}  // namespace

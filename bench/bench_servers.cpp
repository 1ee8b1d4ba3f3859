// Live playback through real sound servers, for choosing the device buffer: a whole demo
// song played through PulseAudio and PipeWire (natively and through its PulseAudio side)
// with buffers of 256 to 2048 frames, idle and with every core busy, recorded from the null
// sink's monitor. Counters: "gaps" (runs of 32 or more exact-zero frames while the song
// plays), "silence_ms" (their length in all), "underruns" (what the audio callback counted),
// "late_writes" (register writes that reached the chip after their sample was rendered),
// "pause_ms" and "stop_ms" (from the key to the first silent block of the recording).
//
// Needs the servers of tools/sound_servers.sh:
//   . tools/sound_servers.sh && vaq_sound_servers_start /tmp/vaq-servers
//   build/bin/bench_servers [--benchmark_filter=...]; vaq_sound_servers_stop
// VAQ_BENCH_SONG names another demo song, VAQ_BENCH_SECONDS plays only its beginning (at
// least 25 s). Real time: each case takes the song's length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "audio/monitor_recorder.h"
#include "audio/playback.h"
#include "engine/playback.h"
#include "fm/fm.h"
#include "sequencer/song_player.h"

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
    quiet = std::abs(lr[2 * i]) <= quietBelow && std::abs(lr[2 * i + 1]) <= quietBelow ? quiet + 1 : 0;
    if (quiet == kSilentBlock) return i + 1 - kSilentBlock;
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

// Plays the song, pausing once and stopping it near its end; the times of the keys.
Keys Play(vaq::sequencer::CSongPlayer& player, uint64_t lengthUs) {
  Keys keys;
  const int64_t start = NowNs();
  const int64_t stopAt = start + static_cast<int64_t>(lengthUs) * 1000 - kStopBeforeEndNs;
  auto sleepUntil = [](int64_t t) { std::this_thread::sleep_for(std::chrono::nanoseconds(t - NowNs())); };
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
      vaq::audio::LiveSound sound(options);
      if (!sound.HasSound() || !vaq::fm::FmInit(vaq::fm::kFmBasePort, 1)) {
        state.SkipWithError(("no sound: " + sound.Reason()).c_str());
        return;
      }
      vaq::sequencer::CSongPlayer player;
      if (!player.Load(path) || !player.Play()) {
        state.SkipWithError(player.LoadError().c_str());
        return;
      }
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
    // While it plays: up to the pause, and from a little after the resume up to the stop.
    const vaq::audio::testing::Gaps before =
        vaq::audio::testing::FindGaps(lr, {song.first, std::min(pause, song.last)});
    const vaq::audio::testing::Gaps after =
        vaq::audio::testing::FindGaps(lr, {resume + 9600, std::min(stop, song.last)});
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
  }
}

void Register() {
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);  // Ctrl-C ends the benchmark
  for (const ServerRoute& route : vaq::audio::testing::kRoutes) {
    for (bool busy : {false, true}) {
      const std::string name = std::string(route.name) + "/" + route.driver + (busy ? "/busy" : "/idle");
      benchmark::RegisterBenchmark(name.c_str(), [&route, busy](benchmark::State& s) { PlayThrough(s, route, busy); })
          ->ArgName("buffer")
          ->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
}

const bool registered = (Register(), true);

}  // namespace

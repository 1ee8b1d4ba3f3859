// Live playback's share of one core: a demo song played through SDL's dummy audio driver (a
// device that takes the samples at the pace of real time and throws them away) for 10 s after
// 2 s of start-up, the whole process's processor time over those 10 s as a percentage of one
// core (counter "core_percent"; the target is under 1.0 with the default 1024-frame buffer).
// Real time, so each case takes 12 s; SDL_AUDIODRIVER, when set, picks another driver.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/playback.h"
#include "fm/fm.h"
#include "sequencer/song_player.h"

namespace {

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void PlayLive(benchmark::State& state, const char* file) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::string path = std::string(VAQ_DEMO_DIR) + "/" + file;
  double percent = 0;
  for (auto _ : state) {
    vaq::audio::LiveSound sound;
    if (!sound.HasSound()) {
      state.SkipWithError(("no sound output: " + sound.Reason()).c_str());
      return;
    }
    if (!vaq::fm::FmInit(vaq::fm::kFmBasePort, 1)) {
      state.SkipWithError("the emulated chip did not answer");
      return;
    }
    vaq::sequencer::CSongPlayer player;
    if (!player.Load(path) || !player.Play()) {
      state.SkipWithError((path + ": " + player.LoadError()).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = ProcessSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    percent = 100.0 * cpu / wall;
    player.Stop();
    vaq::fm::FmShutdown();
  }
  state.counters["core_percent"] = percent;
}

}  // namespace

BENCHMARK_CAPTURE(PlayLive, harbour_lights, "harbour_lights.vaq")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayLive, greensleeves, "greensleeves.vaq")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayLive, mountain_king, "mountain_king.vaq")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

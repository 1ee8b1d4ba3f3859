// Offline rendering of each demo song at 48 kHz, resampling included: how many times faster
// than real time (counter "realtime_x"), plus the chip alone at its native rate.
#include <benchmark/benchmark.h>

#include <string>

#include "audio/playback.h"
#include "engine/playback.h"
#include "opl3/chip.h"

namespace {

void RenderDemo(benchmark::State& state, const char* file, double rate) {
  const std::string path = std::string(VAQ_DEMO_DIR) + "/" + file;
  double songSeconds = 0;
  for (auto _ : state) {
    vaq::audio::RenderSettings settings;
    settings.rate = rate;
    uint64_t frames = 0;
    const auto result = vaq::engine::RenderSong(path, settings, [&](const int16_t* f, size_t n) {
      benchmark::DoNotOptimize(f);
      frames += n;
      return true;
    });
    if (!result.ok) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    songSeconds = static_cast<double>(frames) / rate;
  }
  state.counters["audio_s"] = songSeconds;
  state.counters["realtime_x"] = benchmark::Counter(songSeconds * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// A seek of two minutes: the sequencer and the chip run through them without output (the
// render hears only the 10 ms after); "realtime_x" is song time skipped per second.
void SeekDemo(benchmark::State& state, const char* file) {
  const std::string path = std::string(VAQ_DEMO_DIR) + "/" + file;
  constexpr uint64_t kSeekUs = 120'000'000;
  for (auto _ : state) {
    vaq::audio::RenderSettings settings;
    settings.startUs = kSeekUs;
    settings.endUs = kSeekUs + 10'000;
    const auto result = vaq::engine::RenderSong(path, settings, [](const int16_t* f, size_t) {
      benchmark::DoNotOptimize(f);
      return true;
    });
    if (!result.ok) {
      state.SkipWithError(result.error.c_str());
      return;
    }
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(kSeekUs) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(SeekDemo, mountain_king_2min, "mountain_king.vaq")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekDemo, greensleeves_2min, "greensleeves.vaq")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(RenderDemo, harbour_lights_48k, "harbour_lights.vaq", 48000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, greensleeves_48k, "greensleeves.vaq", 48000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, mountain_king_48k, "mountain_king.vaq", 48000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, mountain_king_native, "mountain_king.vaq", vaq::opl3::kNativeRate)->Unit(benchmark::kMillisecond);

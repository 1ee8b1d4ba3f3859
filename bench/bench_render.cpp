// Offline rendering of each demo song at 48 kHz, resampling included: how many times faster
// than real time (counter "realtime_x"), plus the chip alone at its native rate; the stems of
// each from one playback; a long seek as a render that starts late.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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
  state.counters["realtime_x"] = benchmark::Counter(
      songSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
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
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(kSeekUs) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Every track that sounds on its own beside the mix, from one playback at 48 kHz (each stem
// resampled and filtered as the mix): compare with RenderDemo of the same song. The chip runs
// on this thread and up to 4 helpers resample and filter beside it, so the figure to read is
// Time (wall), not CPU (this thread's).
void StemsDemo(benchmark::State& state, const char* file, double rate) {
  const std::string path = std::string(VAQ_DEMO_DIR) + "/" + file;
  vaq::engine::Playback playback;
  if (!playback.Open(path)) {
    state.SkipWithError("cannot open the song");
    return;
  }
  std::vector<uint32_t> stems;
  for (size_t t = 0; t < playback.Info().tracks.size(); ++t) {
    if (playback.Info().tracks[t].plays) stems.push_back(1u << t);
  }
  constexpr size_t kBlock = 4096;
  std::vector<int16_t> mix(2 * kBlock);
  std::vector<std::vector<int16_t>> blocks(stems.size(), std::vector<int16_t>(2 * kBlock));
  std::vector<int16_t*> at;
  for (auto& b : blocks) at.push_back(b.data());
  for (auto _ : state) {
    vaq::audio::RenderSettings settings;
    settings.rate = rate;
    if (!playback.StartStems(settings, stems)) {
      state.SkipWithError("cannot start");
      return;
    }
    while (playback.ReadStems(mix.data(), at.data(), kBlock) > 0) benchmark::DoNotOptimize(at[0]);
  }
  state.counters["stems"] = static_cast<double>(stems.size());
}

}  // namespace

BENCHMARK_CAPTURE(StemsDemo, mountain_king_48k, "mountain_king.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StemsDemo, harbour_lights_48k, "harbour_lights.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StemsDemo, greensleeves_48k, "greensleeves.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StemsDemo, mountain_king_native, "mountain_king.vaq", vaq::opl3::kNativeRate)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(SeekDemo, mountain_king_2min, "mountain_king.vaq")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekDemo, greensleeves_2min, "greensleeves.vaq")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(RenderDemo, harbour_lights_48k, "harbour_lights.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, greensleeves_48k, "greensleeves.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, mountain_king_48k, "mountain_king.vaq", 48000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDemo, mountain_king_native, "mountain_king.vaq", vaq::opl3::kNativeRate)
    ->Unit(benchmark::kMillisecond);

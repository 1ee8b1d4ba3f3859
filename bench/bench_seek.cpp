// Seeking in a playback of Mountain King (about 2:40): the first seek to a target (the song
// played unheard up to it, the whole state kept every second on the way) and later seeks once
// the song has been played through (from the state kept last before the target), each with
// the first 10 ms heard after it. Targets 30 s, 90 s, 1 s before the end, and back to 10 s.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/playback.h"

namespace {

const std::string kSong = std::string(VAQ_DEMO_DIR) + "/mountain_king.vaq";
constexpr double kEndMinusOne = -1;

uint64_t TargetUs(const vaq::engine::Playback& p, double seconds) {
  return seconds < 0 ? p.Info().lengthUs - 1'000'000 : static_cast<uint64_t>(seconds * 1e6);
}

void SeekAndHear(vaq::engine::Playback& p, uint64_t us) {
  int16_t block[2 * 480];
  p.Seek(us);
  benchmark::DoNotOptimize(p.Read(block, 480));
}

void FirstSeek(benchmark::State& state, double seconds) {
  for (auto _ : state) {
    state.PauseTiming();
    vaq::engine::Playback p;
    if (!p.Open(kSong) || !p.Start({})) {
      state.SkipWithError("cannot start the song");
      return;
    }
    state.ResumeTiming();
    SeekAndHear(p, TargetUs(p, seconds));
  }
}

void LaterSeek(benchmark::State& state, double seconds) {
  vaq::engine::Playback p;
  if (!p.Open(kSong) || !p.Start({})) {
    state.SkipWithError("cannot start the song");
    return;
  }
  SeekAndHear(p, p.Info().lengthUs);  // the first pass, to the end
  for (auto _ : state) SeekAndHear(p, TargetUs(p, seconds));
}

}  // namespace

BENCHMARK_CAPTURE(FirstSeek, to_30s, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstSeek, to_90s, 90.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstSeek, to_end_minus_1s, kEndMinusOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstSeek, to_10s, 10.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LaterSeek, to_30s, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LaterSeek, to_90s, 90.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LaterSeek, to_end_minus_1s, kEndMinusOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LaterSeek, back_to_10s, 10.0)->Unit(benchmark::kMillisecond);

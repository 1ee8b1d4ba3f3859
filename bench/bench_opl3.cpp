// Speed of the chip on the busy 18-channel vector: ns per native sample and the multiple of
// real time. For an instruction count that holds on a noisy machine run the single pass under
// callgrind, counting the render calls only:
//   valgrind --tool=callgrind --toggle-collect='vaq::opl3::Chip::Render*'
//     build/bin/bench_opl3 --benchmark_filter=Busy18chOnce   (one command line)
// and divide the instructions by the stream's 497159 frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"

namespace {

const vaq::opl3::RegisterLog& Busy() {
  static const vaq::opl3::RegisterLog kLog = [] {
    vaq::opl3::RegisterLog l;
    const vaq::Status loaded =
        vaq::opl3::LoadRegisterLog(VAQ_SOURCE_DIR "/tests/opl3/vectors/busy_18ch.log", l);
    if (!loaded) {
      std::fprintf(stderr, "busy_18ch.log: %zu: %s\n", loaded.line(), loaded.error().c_str());
      std::exit(1);
    }
    return l;
  }();
  return kLog;
}

// laneWise: as Render chooses (block by block; lane-wise where it pays and the processor has
// AVX2), or every block slot by slot.
void RenderBusy(benchmark::State& state, bool laneWise = true) {
  const auto& log = Busy();
  std::vector<int16_t> out(2 * log.frames);
  for (auto _ : state) {
    vaq::opl3::Chip chip;
    if (!laneWise) chip.SetLaneWise(false);
    vaq::opl3::RenderRegisterLog(log, chip, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const double frames = static_cast<double>(log.frames) * static_cast<double>(state.iterations());
  // Shown with SI prefixes: time_per_sample 455n = 455 ns; realtime 44/s = 44 times real time.
  state.counters["time_per_sample"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime"] =
      benchmark::Counter(frames / vaq::opl3::kNativeRate, benchmark::Counter::kIsRate);
}

void Busy18ch(benchmark::State& state) { RenderBusy(state); }
void Busy18chOnce(benchmark::State& state) { RenderBusy(state); }
void Busy18chSlotBySlot(benchmark::State& state) { RenderBusy(state, false); }

}  // namespace

BENCHMARK(Busy18ch)->Unit(benchmark::kMillisecond);
BENCHMARK(Busy18chOnce)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Busy18chSlotBySlot)->Unit(benchmark::kMillisecond);

// The FM driver's cost on the emulated card: one register write (two port writes and 41
// status reads) and a 4-operator instrument (22 register writes).
#include <benchmark/benchmark.h>

#include "fm/fm.h"
#include "opl3/card.h"
#include "platform/ports.h"
#include "song/song.h"

namespace {

using namespace vaq;

struct OnCard {
  opl3::Card card;
  OnCard() {
    platform::SetPortBus(&card);
    fm::FmInit(fm::kFmBasePort, 1);
  }
  ~OnCard() { platform::SetPortBus(nullptr); }
};

void BM_FmWrite(benchmark::State& state) {
  OnCard on;
  uint8_t value = 0;
  for (auto _ : state) {
    fm::FmWrite(0xA0, value++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmWrite);

// The driver's own share: the same write on a bus with nothing on it.
void BM_FmWriteEmptyBus(benchmark::State& state) {
  platform::SetPortBus(nullptr);
  uint8_t value = 0;
  for (auto _ : state) {
    fm::FmWrite(0xA0, value++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmWriteEmptyBus);

void BM_FmSetInstrument4Op(benchmark::State& state) {
  OnCard on;
  song::InstrumentRecord record{};
  record.type = 0;
  record.operator1 = {0x21, 0x1A, 0xF2, 0x53, 0x00};
  record.feedback1 = 0x0E;
  record.operator2 = {0x01, 0x10, 0xF4, 0x63, 0x01};
  record.operator3 = {0x32, 0x24, 0xE3, 0x44, 0x02};
  record.feedback2 = 0x01;
  record.operator4 = {0x02, 0x08, 0xF5, 0x75, 0x00};
  for (uint8_t v = 0; v < fm::kFmChannels; ++v) fm::FmSetVolume(v, 100);
  for (auto _ : state) {
    fm::FmSetInstrument(12, record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmSetInstrument4Op);

}  // namespace

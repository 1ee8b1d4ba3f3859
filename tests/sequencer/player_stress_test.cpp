// The player lock under load: the window thread's operations in quick succession while the
// timer runs the song at 1 ms periods on its own thread (monotonic clock). Meant for the
// thread sanitizer build, which reports any race; a deadlock hangs the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fm/fm.h"
#include "opl3/card.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "song/song_file.h"
#include "song/song_writer.h"

namespace vaq::sequencer {
namespace {

using song::PlayState;

// Counts the writes made on threads other than the test's: the timer's.
class ThreadCounter final : public opl3::WriteSink {
 public:
  void OnWrite(const opl3::RegisterWrite&) override {
    if (std::this_thread::get_id() != main_) timerWrites.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> timerWrites{0};

 private:
  std::thread::id main_ = std::this_thread::get_id();
};

// A short busy song at 1 ms (240 ticks per beat at 250), with tempo changes between 1 and
// 2 ms on the control track, so that it also ends by itself now and then.
std::vector<uint8_t> BusySong(uint16_t length) {
  song::SongWriter w;
  w.Title("Stress").TicksPerBeat(240).InitialTempo(250).Rhythm(true);
  w.AddInstrument(
      song::TwoOpInstrument(1, "A", "A", {0x21, 0x10, 0xF2, 0x24, 0}, 6, {0x01, 0, 0xF3, 0x25, 0}));
  for (int t = 0; t < 8; ++t) {
    song::TrackWriter& track = w.AddTrack(t == 0 ? 0x01 : 0x02);
    track.Instrument(0, 0).Volume(0, 100);
    for (uint16_t time = 0; time < length; time = static_cast<uint16_t>(time + 2)) {
      track.Note(time, static_cast<uint8_t>(40 + t + time % 24), 3)
          .Volume(time, static_cast<uint8_t>(time % 128));
    }
  }
  for (uint16_t time = 5; time < length; time = static_cast<uint16_t>(time + 7)) {
    w.Control()
        .Tempo(time, time % 2 ? 125 : 250)
        .MasterVolume(time, static_cast<uint8_t>(60 + time % 60));
  }
  return w.Bytes();
}

TEST(PlayerStress, WindowOperationsWhileTheTimerRunsAtOneMillisecond) {
  platform::UseMonotonicClock();
  opl3::Card card;
  ThreadCounter counter;
  card.SetSink(&counter);
  card.SetTimeSource([](void*) { return platform::TimerNowUs(); }, nullptr);
  platform::SetPortBus(&card);
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);

  const std::vector<uint8_t> longSong = BusySong(400);
  const std::vector<uint8_t> shortSong = BusySong(20);
  std::vector<uint8_t> badSong = shortSong;
  badSong[0] = 'x';

  auto player = std::make_unique<CSongPlayer>();
  auto load = [&](const std::vector<uint8_t>& bytes) {
    song::MemorySongFile file(bytes);
    return player->LoadFromFile(file);
  };
  ASSERT_EQ(load(longSong), 1);
  ASSERT_EQ(player->Play(), 1);

  std::mt19937 rng(12345);
  unsigned meterSum = 0;
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  // At least this many calls; more while time allows, up to a few seconds.
  for (; calls < 4000 ||
         (calls < 40000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
       ++calls) {
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2:
        player->Play();
        break;
      case 3:
        player->SetPlayState(PlayState::Paused);
        break;
      case 4:
        player->SetPlayState(PlayState::Playing);
        break;
      case 5:
        player->Stop();
        break;
      case 6:
        load(rng() % 2 ? longSong : shortSong);
        break;
      case 7:
        load(badSong);
        break;
      case 8:
        if (rng() % 16 == 0) {  // the window goes away while a song plays
          player->Play();
          player = std::make_unique<CSongPlayer>();
          load(longSong);
        }
        break;
      default:
        // The window's reads without the lock: the state, and the meter's atomics.
        if (player->state.load() != PlayState::Stopped) {
          for (int i = 0; i < player->song.trackCount; ++i) {
            meterSum += player->trackVolume[i].load() + player->noteStarted[i].exchange(0) +
                        player->volumeChanged[i].exchange(0);
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
        break;
    }
  }
  player.reset();
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);
  EXPECT_GT(counter.timerWrites.load(), 0u) << "the timer never ticked a song";
  platform::SetPortBus(nullptr);
  RecordProperty("calls", calls);
  RecordProperty("meter", static_cast<int>(meterSum));
}

}  // namespace
}  // namespace vaq::sequencer

// Live playback through SDL: the disk driver captures exactly what the stream rendered, so
// the timing of a song played live can be checked to the sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/playback.h"
#include "engine/playback.h"
#include "fm/fm.h"
#include "opl3/chip.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using testing::GridSong;
using testing::Onsets;
using testing::WriteSong;

// Plays the song to its end; false when it did not end within the limit.
bool PlayToEnd(sequencer::CSongPlayer& player, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (player.state.load() != song::PlayState::Stopped) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

uint16_t SongTime(sequencer::CSongPlayer& player) {
  std::lock_guard lock(player.Lock());
  return player.songTime;
}

// A seek through the engine puts the song at the target at once (the sequencer at the
// target's tick); one backwards too, and it runs forward from there; the disk capture goes on.
TEST(LiveSound, SeekRunsTheSongToTheTargetAtOnceForwardAndBack) {
  const std::string capture = std::string(VAQ_TEST_BINARY_DIR) + "/live_seek.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);  // about real time for the device buffer
  const std::string path = WriteSong(GridSong(200, 10, 2), "live_seek.vaq");  // 40 s, 20 ms ticks
  LiveSound sound;
  ASSERT_TRUE(sound.HasSound()) << sound.Reason();
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(path), 1) << player.LoadError();
  ASSERT_EQ(player.Play(), 1);
  engine::Playback engine;
  engine.Attach(player, &sound);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine.Seek(30'000'000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "at once";
  EXPECT_NEAR(SongTime(player), 1500, 5);
  ASSERT_TRUE(engine.Seek(4'000'000));
  const uint16_t back = SongTime(player);
  EXPECT_NEAR(back, 200, 5);
  EXPECT_EQ(player.state.load(), song::PlayState::Playing);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (SongTime(player) < back + 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(SongTime(player), back + 20) << "runs forward from there";
  player.Stop();
}

TEST(LiveSound, DiskCaptureHasEveryTickAtItsExactSample) {
  const std::string capture = std::string(VAQ_TEST_BINARY_DIR) + "/live_capture.raw";
  std::remove(capture.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const std::string path = WriteSong(GridSong(20, 10, 2), "live_grid.vaq");

  uint64_t playFrom = 0, playTo = 0;
  {
    OutputOptions options;
    options.rate = 49716;  // the chip's own rate, so the capture holds the chip's samples
    LiveSound sound(options);
    ASSERT_TRUE(sound.HasSound()) << sound.Reason();
    ASSERT_EQ(sound.Output().Driver(), "disk");
    ASSERT_TRUE(sound.Output().Stream().resampler().PassThrough());
    ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
    sequencer::CSongPlayer player;
    ASSERT_EQ(player.Load(path), 1) << player.LoadError();
    playFrom = platform::TimerNowUs();
    ASSERT_EQ(player.Play(), 1);
    playTo = platform::TimerNowUs();
    ASSERT_TRUE(PlayToEnd(player, 60000));
    sound.WaitRendered(5000);
  }

  FILE* f = std::fopen(capture.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> lr;
  int16_t buf[4096];
  for (size_t n; (n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0;)
    lr.insert(lr.end(), buf, buf + n);
  std::fclose(f);
  const std::vector<size_t> onsets = Onsets(lr, 200, 2000);
  ASSERT_EQ(onsets.size(), 20u);

  // Note k is keyed in timer period 10 k, at Play's time P + 10 k * 20 ms, on sample
  // round((P + 200 k ms) * rate). P lies between the two readings around Play; some P there
  // must explain every onset exactly.
  bool explained = false;
  for (uint64_t p = playFrom; p <= playTo && !explained; ++p) {
    explained = true;
    for (size_t k = 1; k < onsets.size() && explained; ++k) {
      const uint64_t expected = NativeFrameOfUs(p + 200000 * (k + 1)) - NativeFrameOfUs(p + 200000);
      explained = onsets[k] - onsets[0] == expected;
    }
  }
  EXPECT_TRUE(explained) << "onsets 1 and 19 at " << onsets[1] - onsets[0] << ", "
                         << onsets[19] - onsets[0] << " samples after the first";
}

TEST(LiveSound, DummyDeviceHasPowerOfTwoBufferAndLatencyForAPauseHeardIn80Ms) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (int asked : {256, 300, 1000, 2048}) {
    OutputOptions options;
    options.bufferFrames = asked;
    AudioOutput out;
    ASSERT_TRUE(out.Open(options)) << out.Error();
    const int frames = out.BufferFrames();
    EXPECT_EQ(frames & (frames - 1), 0) << asked;
    EXPECT_GE(frames, asked) << asked;
  }
  AudioOutput out;
  ASSERT_TRUE(out.Open(OutputOptions{}));
  EXPECT_EQ(out.BufferFrames(), kDefaultBufferFrames);
  EXPECT_LE(out.LatencyMs(), 80.0);
}

TEST(LiveSound, WithoutADevicePlaysSilentlyOnTheSystemClock) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  LiveSound sound;
  EXPECT_FALSE(sound.HasSound());
  EXPECT_FALSE(sound.Reason().empty());
  // The card still answers the driver, and the song runs on the monotonic clock.
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(WriteSong(GridSong(2, 2, 1), "silent.vaq")), 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(player.Play(), 1);
  ASSERT_TRUE(PlayToEnd(player, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 20));
}

}  // namespace
}  // namespace vaq::audio

// Whole playbacks of the demo songs as the chip sees them. The register stream of one playback
// (FmInit's and Load's writes at frame 0, each timer period's at the frame of its due time) is
// recorded from an offline session; then
// - the chip renders it the same frame by frame (Generate) and in pieces of any size (Render,
//   which works silent voices out a block at a time), and
// - a render of the song at the native rate is that same stream rendered as a register log,
//   frame for frame, the release tail included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/playback.h"
#include "engine/playback.h"
#include "opl3/card.h"
#include "opl3/chip.h"
#include "opl3/register_log.h"
#include "platform/timer.h"
#include "session/offline_session.h"

namespace vaq::audio {
namespace {

using engine::RenderSong;

const char* const kDemoSongs[] = {"harbour_lights", "greensleeves", "mountain_king"};

// Sanitizer builds (slow by tens of times) look at the first seconds of each song.
#ifdef VAQ_WHOLE_PLAYBACK_SECONDS
constexpr uint64_t kMaxFrames =
    static_cast<uint64_t>(VAQ_WHOLE_PLAYBACK_SECONDS * opl3::kNativeRate);
#else
constexpr uint64_t kMaxFrames = UINT64_MAX;
#endif

std::string DemoSong(const std::string& name) {
  return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq";
}

struct Recorder : opl3::WriteSink {
  opl3::RegisterLog log;
  void OnWrite(const opl3::RegisterWrite& w) override {
    log.writes.push_back({w.time, w.reg, w.value});
  }
};

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }

// The stream of one playback, from the driver's start to the end-of-song Stop.
opl3::RegisterLog RecordStream(const std::string& path) {
  Recorder recorder;
  {
    session::OfflineSession session(&recorder, {&NativeFrameNow, nullptr});
    sequencer::CSongPlayer player;
    const Status started = session.Start(player, path);
    EXPECT_TRUE(started.ok()) << path << ": " << started.error();
    if (!started.ok()) return {};
    const uint64_t end = session.PlayToEnd(player);
    player.Stop();
    recorder.log.frames = std::min(NativeFrameOfUs(end) + 1, kMaxFrames);
  }
  return recorder.log;
}

TEST(WholePlayback, RenderInPiecesOfAnySizeEqualsGenerate) {
  std::mt19937 rng(7);
  for (const char* name : kDemoSongs) {
    const opl3::RegisterLog log = RecordStream(DemoSong(name));
    ASSERT_FALSE(log.writes.empty()) << name;
    std::vector<int16_t> frames(2 * log.frames), pieces(2 * log.frames);
    opl3::Chip byFrame, byPiece;
    size_t next = 0;
    for (uint64_t n = 0; n < log.frames; ++n) {
      for (; next < log.writes.size() && log.writes[next].sample == n; ++next) {
        byFrame.Write(log.writes[next].reg, log.writes[next].value);
      }
      byFrame.Generate(&frames[2 * n]);
    }
    opl3::RegisterLogCursor cursor(log);
    for (size_t at = 0, n; (n = cursor.Render(byPiece, &pieces[2 * at], 1 + rng() % 700)) > 0;)
      at += n;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(pieces[i], frames[i])
          << name << ": frame " << i / 2 << (i % 2 ? " right" : " left");
    }
  }
}

TEST(WholePlayback, NativeRenderIsTheRecordedStreamRendered) {
  for (const char* name : kDemoSongs) {
    opl3::RegisterLog log = RecordStream(DemoSong(name));
    ASSERT_FALSE(log.writes.empty()) << name;
    RenderSettings settings;
    settings.rate = opl3::kNativeRate;
    settings.dcFilter = false;  // the chip's own output
    std::vector<int16_t> rendered;
    const RenderResult result =
        RenderSong(DemoSong(name), settings, [&](const int16_t* f, size_t n) {
          rendered.insert(rendered.end(), f, f + 2 * n);
          return rendered.size() / 2 < kMaxFrames;
        });
    ASSERT_TRUE(result.ok) << name << ": " << result.error;
    // The render holds the song up to its Stop (whose writes, at the last frame, are heard
    // only where a tail follows) and the tail, in which the chip runs on without writes.
    ASSERT_GE(rendered.size() / 2 + 1, log.frames) << name << ": the render ends before the song";
    rendered.resize(2 * std::min<uint64_t>(rendered.size() / 2, kMaxFrames));
    log.frames = rendered.size() / 2;
    std::erase_if(log.writes, [&](const opl3::LoggedWrite& w) { return w.sample >= log.frames; });
    std::vector<int16_t> replayed(rendered.size());
    opl3::Chip chip;
    opl3::RenderRegisterLog(log, chip, replayed.data());
    for (size_t i = 0; i < rendered.size(); ++i) {
      ASSERT_EQ(rendered[i], replayed[i])
          << name << ": frame " << i / 2 << (i % 2 ? " right" : " left");
    }
  }
}

}  // namespace
}  // namespace vaq::audio

// The part of a song heard (a start and an end in song time) and the voices left out of the
// chip's sums, on the demo songs: a render from a start is the same frames as a whole
// playback there, and the tracks rendered one by one add up to the whole mix exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/playback.h"
#include "audio/rendered.h"
#include "opl3/card.h"
#include "opl3/chip.h"
#include "opl3/register_log.h"
#include "platform/timer.h"
#include "session/offline_session.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

// Sanitizer builds (slow by tens of times) look at fewer seconds.
#ifdef VAQ_WHOLE_PLAYBACK_SECONDS
constexpr uint64_t kStartUs = 4'000'000, kSpanUs = 3'000'000, kMixSeconds = 6;
#else
constexpr uint64_t kStartUs = 30'000'000, kSpanUs = 20'000'000, kMixSeconds = 60;
#endif

std::string DemoSong(const std::string& name) {
  return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq";
}

std::vector<int16_t> Render(const std::string& path, uint64_t startUs, uint64_t endUs) {
  RenderSettings settings;
  settings.rate = opl3::kNativeRate;
  settings.dcFilter = false;
  settings.startUs = startUs;
  settings.endUs = endUs;
  testing::Rendered r = testing::RenderAll(path, settings);
  EXPECT_TRUE(r.result.ok) << r.result.error;
  EXPECT_EQ(r.result.frames * 2, r.frames.size());
  return std::move(r.frames);
}

void ExpectSameFrames(const std::vector<int16_t>& part, const std::vector<int16_t>& whole,
                      uint64_t from, uint64_t frames) {
  ASSERT_EQ(part.size(), 2 * frames);
  ASSERT_LE(2 * (from + frames), whole.size());
  for (size_t i = 0; i < part.size(); ++i) {
    ASSERT_EQ(part[i], whole[2 * from + i])
        << "frame " << from + i / 2 << (i % 2 ? " right" : " left");
  }
}

TEST(RenderRange, FromAStartItIsTheWholePlaybackFromThereOnTailIncluded) {
  const std::string song = DemoSong("mountain_king");
  const std::vector<int16_t> whole = Render(song, 0, kNoEnd);
  const uint64_t from = NativeFrameOfUs(kStartUs);
  ExpectSameFrames(Render(song, kStartUs, kNoEnd), whole, from, whole.size() / 2 - from);
}

TEST(RenderRange, AnEndCutsTheOutputThereWithoutATail) {
  const std::string song = DemoSong("harbour_lights");
  const uint64_t endUs = kStartUs + kSpanUs;
  const std::vector<int16_t> head = Render(song, 0, endUs);
  ASSERT_EQ(head.size(), 2 * NativeFrameOfUs(endUs));
  const uint64_t from = NativeFrameOfUs(kStartUs);
  ExpectSameFrames(Render(song, kStartUs, endUs), head, from, head.size() / 2 - from);
  // A start past the end hears nothing.
  EXPECT_TRUE(Render(song, endUs, kStartUs).empty());
}

// Repeats play on at once after each end, the tail only after the last: every note of every
// pass, one song length apart.
TEST(RenderRepeat, TheSongPlaysAgainAtOnceEachTimeItEnds) {
  const std::string path = testing::WriteSong(testing::GridSong(3, 10, 2), "repeat.vaq");
  for (int repeat : {0, 2}) {
    RenderSettings settings;
    settings.rate = opl3::kNativeRate;
    settings.dcFilter = false;
    settings.repeat = repeat;
    const testing::Rendered r = testing::RenderAll(path, settings);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    const std::vector<int16_t>& lr = r.frames;
    const std::vector<size_t> onsets = testing::Onsets(lr, 200, 2000);
    ASSERT_EQ(onsets.size(), 3u * static_cast<size_t>(repeat + 1)) << "repeat " << repeat;
    const size_t pass = repeat == 0 ? 0 : onsets[3] - onsets[0];
    // (A pass is a whole number of microseconds, not of frames.)
    for (size_t k = 3; k < onsets.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(onsets[k] - onsets[k - 3]), static_cast<double>(pass), 1)
          << "note " << k;
    }
    if (repeat > 0) {
      EXPECT_NEAR(static_cast<double>(pass),
                  static_cast<double>(NativeFrameOfUs(r.result.songUs)) / 3, 2);
    }
  }
}

TEST(TrackVoices, EachTrackHasTheVoicesOfItsLogicalChannel) {
  const struct {
    int track;
    bool rhythm;
    Voices voices;
  } kCases[] = {
      {0, false, {1u << 0, 0}}, {8, false, {1u << 8, 0}},  {9, false, {}},
      {10, false, {}},          {11, false, {1u << 9, 0}}, {19, false, {1u << 17, 0}},
      {5, true, {1u << 5, 0}},  {6, true, {0, 0x10}},      {7, true, {0, 0x08}},
      {8, true, {0, 0x04}},     {9, true, {0, 0x02}},      {10, true, {0, 0x01}},
      {11, true, {1u << 9, 0}}, {20, false, {}},           {-1, true, {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TrackVoices(c.track, c.rhythm), c.voices)
        << "track " << c.track << " rhythm " << c.rhythm;
  }
}

struct Recorder : opl3::WriteSink {
  opl3::RegisterLog log;
  void OnWrite(const opl3::RegisterWrite& w) override {
    log.writes.push_back({w.time, w.reg, w.value});
  }
};

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }

struct Played {
  opl3::RegisterLog log;
  int tracks = 0;
  bool rhythm = false;
};

Played Record(const std::string& path, uint64_t maxFrames) {
  Played played;
  Recorder recorder;
  session::OfflineSession session(&recorder, {&NativeFrameNow, nullptr});
  sequencer::CSongPlayer player;
  const Status started = session.Start(player, path);
  EXPECT_TRUE(started.ok()) << path << ": " << started.error();
  if (!started.ok()) return played;
  played.tracks = player.song.trackCount;
  played.rhythm = player.song.header->percussion.get() == 1;
  const uint64_t end = session.PlayToEnd(player);
  player.Stop();
  played.log = std::move(recorder.log);
  played.log.frames = std::min(NativeFrameOfUs(end) + 1, maxFrames);
  return played;
}

// The chip's sums before the output clamp, with `muted` left out; `end` gets the slots' state
// at the end.
std::vector<int32_t> WideMix(const opl3::RegisterLog& log, Voices muted,
                             std::vector<opl3::Chip::SlotProbe>* end) {
  std::vector<int32_t> wide(2 * log.frames);
  std::vector<int16_t> out(2 * log.frames);
  opl3::Chip chip;
  chip.SetMuted(muted.channels, muted.drums);
  chip.SetWideOutput(wide.data());
  opl3::RenderRegisterLog(log, chip, out.data());
  for (int s = 0; s < 36; ++s) end->push_back(chip.Probe(s));
  return wide;
}

bool SameSlot(const opl3::Chip::SlotProbe& a, const opl3::Chip::SlotProbe& b) {
  return a.phase == b.phase && a.env == b.env && a.state == b.state && a.out == b.out &&
         a.level == b.level && a.prevOut == b.prevOut;
}

// Every track alone (the others muted), and what is left with all of them muted, add up to the
// whole mix; muting leaves every slot's state as it is. One song in rhythm mode with 4-op
// voices (drums single and paired on a channel), one melodic.
TEST(Mute, TheTracksRenderedOneByOneAddUpToTheWholeMixBeforeTheClamp) {
  for (const char* name : {"mountain_king", "greensleeves"}) {
    const Played played =
        Record(DemoSong(name), static_cast<uint64_t>(kMixSeconds * opl3::kNativeRate));
    ASSERT_GT(played.tracks, 1) << name;
    std::vector<opl3::Chip::SlotProbe> wholeEnd;
    const std::vector<int32_t> whole = WideMix(played.log, {}, &wholeEnd);
    Voices all;
    for (int t = 0; t < played.tracks; ++t) all |= TrackVoices(t, played.rhythm);
    std::vector<opl3::Chip::SlotProbe> restEnd;
    std::vector<int32_t> sum = WideMix(played.log, all, &restEnd);
    EXPECT_TRUE(std::equal(restEnd.begin(), restEnd.end(), wholeEnd.begin(), SameSlot)) << name;
    int heard = 0;
    for (int t = 0; t < played.tracks; ++t) {
      const Voices own = TrackVoices(t, played.rhythm);
      std::vector<opl3::Chip::SlotProbe> end;
      const std::vector<int32_t> alone = WideMix(
          played.log, {all.channels & ~own.channels, static_cast<uint8_t>(all.drums & ~own.drums)},
          &end);
      EXPECT_TRUE(std::equal(end.begin(), end.end(), wholeEnd.begin(), SameSlot))
          << name << " track " << t;
      heard += std::any_of(alone.begin(), alone.end(), [](int32_t v) { return v > 64 || v < -64; });
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += alone[i];
    }
    EXPECT_GE(heard, 2) << name;  // not a mix of silences
    for (size_t i = 0; i < sum.size(); ++i) {
      ASSERT_EQ(sum[i], whole[i]) << name << ": frame " << i / 2 << (i % 2 ? " right" : " left");
    }
  }
}

}  // namespace
}  // namespace vaq::audio

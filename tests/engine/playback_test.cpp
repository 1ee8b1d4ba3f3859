// The playback engine: a seek anywhere, forward or back, gives what the whole playback gives
// from there on, frame for frame, at the native rate with the output stage off; the position
// after it is the target; the song's length by the tempo map is the time a silent playback
// takes to its end-of-song Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/audio_clock.h"
#include "engine/playback.h"
#include "opl3/chip.h"

namespace vaq::engine {
namespace {

using audio::NativeFrameOfUs;

std::string DemoSong(const std::string& name) {
  return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq";
}
std::string CorpusSong(const std::string& name) {
  return std::string(VAQ_SOURCE_DIR) + "/tests/song/corpus/" + name + ".vaq";
}

audio::RenderSettings Native() {
  audio::RenderSettings s;
  s.rate = opl3::kNativeRate;
  s.dcFilter = false;
  return s;
}

std::vector<int16_t> ReadAll(Playback& p) {
  std::vector<int16_t> all;
  int16_t block[2 * 1000];
  for (size_t n; (n = p.Read(block, 1000)) > 0;) all.insert(all.end(), block, block + 2 * n);
  return all;
}

struct SeekCase {
  const char* name;
  std::string path;
  int repeat;
  uint32_t muted;               // tracks
  std::vector<double> targets;  // seconds; negative: that long before the song's end
  double spanSeconds;           // heard after each seek and compared
};

// Targets late and early, forward and back; the last one runs to the end, tail included.
std::vector<SeekCase> SeekCases() {
  return {
      {"mountain_king", DemoSong("mountain_king"), 0, 0, {30, 90, 10, 0, 61.25, -1}, 2},
      {"greensleeves", DemoSong("greensleeves"), 0, 0, {90, 30, 120.5, 5, -1}, 2},
      {"harbour_lights", DemoSong("harbour_lights"), 0, 0, {45, 12, 80, -1}, 2},
      // Rhythm mode, tempo changes and every event: into the second pass and back, muted.
      {"everything_repeated", CorpusSong("everything"), 1, 0, {3.0, 0.4, 2.05, 0, -0.5}, 0.5},
      {"everything_muted", CorpusSong("everything"), 0, 0b1000101, {1.5, 0.2, -0.3}, 0.3},
  };
}

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, WhatFollowsIsTheWholePlaybackFromThereFrameForFrame) {
  const SeekCase& c = GetParam();
  Playback whole;
  ASSERT_TRUE(whole.Open(c.path));
  audio::RenderSettings settings = Native();
  settings.repeat = c.repeat;
  ASSERT_TRUE(whole.Start(settings));
  whole.SetMuted(c.muted);
  const std::vector<int16_t> all = ReadAll(whole);
  const uint64_t lengthUs = whole.SongUs();
  ASSERT_GT(lengthUs, 0u);

  Playback seeking;
  ASSERT_TRUE(seeking.Open(c.path));
  ASSERT_TRUE(seeking.Start(settings));
  seeking.SetMuted(c.muted);
  for (const double target : c.targets) {
    const auto us = target < 0 ? lengthUs - static_cast<uint64_t>(-target * 1e6)
                               : static_cast<uint64_t>(target * 1e6);
    ASSERT_TRUE(seeking.Seek(us));
    EXPECT_EQ(seeking.Position(), us) << c.name << " at " << target;
    const uint64_t from = NativeFrameOfUs(us);
    const bool last = target == c.targets.back();
    std::vector<int16_t> heard;
    if (last) {
      heard = ReadAll(seeking);
      ASSERT_EQ(heard.size(), all.size() - 2 * from) << c.name << ": the tail after the seek";
    } else {
      heard.resize(2 * static_cast<size_t>(c.spanSeconds * opl3::kNativeRate));
      heard.resize(2 * seeking.Read(heard.data(), heard.size() / 2));
      ASSERT_LE(2 * from + heard.size(), all.size());
    }
    for (size_t i = 0; i < heard.size(); ++i) {
      ASSERT_EQ(heard[i], all[2 * from + i])
          << c.name << ": seek to " << target << " s, frame " << from + i / 2;
    }
  }
  EXPECT_TRUE(seeking.Ended());
}

INSTANTIATE_TEST_SUITE_P(Songs, Seek, ::testing::ValuesIn(SeekCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// At another rate the seek is a render that starts hearing at the target: the same frames as
// one started there.
TEST(SeekAtAnOutputRate, IsARenderThatStartsHearingThere) {
  const std::string song = DemoSong("harbour_lights");
  audio::RenderSettings settings;
  settings.rate = 44100;
  settings.startUs = 40'000'000;
  settings.endUs = 43'000'000;
  Playback started;
  ASSERT_TRUE(started.Open(song));
  ASSERT_TRUE(started.Start(settings));
  const std::vector<int16_t> expected = ReadAll(started);
  ASSERT_FALSE(expected.empty());

  settings.startUs = 0;
  Playback seeking;
  ASSERT_TRUE(seeking.Open(song));
  ASSERT_TRUE(seeking.Start(settings));
  int16_t block[2 * 512];
  seeking.Read(block, 512);
  ASSERT_TRUE(seeking.Seek(40'000'000));
  EXPECT_EQ(ReadAll(seeking), expected);
}

// Every song that loads: the tempo map's length is the time the silent playback runs.
TEST(Length, TheTempoMapAgreesWithTheSilentPlaybackOnEverySong) {
  std::vector<std::string> songs = {DemoSong("greensleeves"), DemoSong("harbour_lights"),
                                    DemoSong("mountain_king")};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VAQ_SOURCE_DIR) + "/tests/song/corpus")) {
    songs.push_back(entry.path().string());
  }
  int compared = 0;
  for (const std::string& path : songs) {
    Playback p;
    if (!p.Open(path)) continue;
    const std::optional<uint64_t> measured = MeasureSong(path);
    ASSERT_TRUE(measured.has_value()) << path;
    EXPECT_EQ(p.Info().lengthUs, *measured) << path;
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

TEST(Open, ReadsTheSongOnceForItsTitleTracksAndModeAndSaysWhyWhenItCannot) {
  Playback p;
  ASSERT_TRUE(p.Open(DemoSong("mountain_king")));
  EXPECT_EQ(p.Info().title, "In the Hall of the Mountain King");
  EXPECT_TRUE(p.Info().rhythm);
  ASSERT_FALSE(p.Info().tracks.empty());
  EXPECT_STREQ(p.Info().tracks[6].role, "percussion");
  Playback bad;
  const Status missing = bad.Open(CorpusSong("no_such_song"));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(bad.Open(std::vector<uint8_t>{'r', 'u', 'v'}).error().empty(), false);
  EXPECT_FALSE(bad.Seek(0));
}

}  // namespace
}  // namespace vaq::engine

namespace vaq::engine {
namespace {

// SDL's disk driver, writing to a capture file of the test's own (none there yet); its path.
std::string CaptureOnDisk(const std::string& name) {
  const std::string capture =
      std::string(VAQ_TEST_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid()) + ".raw";
  std::remove(capture.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);
  return capture;
}

// The chip's own rate with the output stage off: the capture holds the stream's frames.
audio::OutputOptions NativeOutput() {
  audio::OutputOptions options;
  options.rate = 49716;
  options.dcFilter = false;
  return options;
}

std::vector<int16_t> ReadCapture(const std::string& path) {
  std::vector<int16_t> lr;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return lr;
  int16_t buf[4096];
  for (size_t n; (n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0;)
    lr.insert(lr.end(), buf, buf + n);
  std::fclose(f);
  return lr;
}

// Live, on SDL's disk driver at the chip's own rate with the output stage off, the capture
// holds the stream's frames: after each seek, forward and back, they are the whole playback's
// from the target on; the position is the target's, the sequencer a lead ahead. Before the
// first pull SDL writes silence of its own while the device opens paused, whole device buffers
// of it and more of them on a loaded machine (and the chip's first second live is not the
// whole playback's: its counters ran on through the silence before the song): where the first
// seek's second lies in the capture says how many buffers, and every later seek's second must
// lie as many on.
TEST(LiveSeek, WhatTheStreamRendersAfterASeekIsTheWholePlaybackFromThere) {
  const std::string song = DemoSong("harbour_lights");
  Playback whole;
  ASSERT_TRUE(whole.Open(song));
  ASSERT_TRUE(whole.Start(Native()));
  const std::vector<int16_t> all = ReadAll(whole);

  const std::string capture = CaptureOnDisk("live_seek_capture");
  const uint64_t span = NativeFrameOfUs(1'000'000);
  struct Heard {
    uint64_t targetUs, streamFrame;
  };
  std::vector<Heard> heard;
  uint64_t bufferFrames = 0;
  {
    audio::LiveSound sound(NativeOutput());
    ASSERT_TRUE(sound.HasSound()) << sound.Reason();
    ASSERT_TRUE(sound.Output().Stream().resampler().PassThrough());
    bufferFrames = static_cast<uint64_t>(sound.Output().BufferFrames());
    Playback live;
    ASSERT_TRUE(live.Open(song));
    ASSERT_TRUE(live.PlayLive(sound));
    for (const uint64_t us : {40'000'000ull, 12'000'000ull, 12'500'000ull, 95'000'000ull}) {
      ASSERT_TRUE(live.Seek(us));
      // The frames rendered unheard are not in the capture; the silence given while the seek
      // held the output off is.
      const uint64_t frame = sound.Output().Clock().FrameOfUs(us) -
                             sound.Output().Stream().Skipped() + sound.Output().HeldFrames();
      const uint64_t position = live.Position();
      EXPECT_GE(position + 50'000, us);
      EXPECT_LE(position, us + 100'000);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (sound.Output().Stream().Position() - sound.Output().Stream().Skipped() +
                     sound.Output().HeldFrames() <
                 frame + span &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      heard.push_back({us, frame});
    }
    live.Stop();
  }
  const std::vector<int16_t> lr = ReadCapture(capture);
  std::remove(capture.c_str());
  const auto same = [&](const Heard& h, uint64_t at) {
    const uint64_t from = NativeFrameOfUs(h.targetUs);
    return 2 * (from + span) <= all.size() && 2 * (at + span) <= lr.size() &&
           std::equal(all.begin() + static_cast<std::ptrdiff_t>(2 * from),
                      all.begin() + static_cast<std::ptrdiff_t>(2 * (from + span)),
                      lr.begin() + static_cast<std::ptrdiff_t>(2 * at));
  };
  // SDL's own silence, found at the first seek: a whole number of device buffers.
  ASSERT_FALSE(heard.empty());
  std::optional<uint64_t> lead;
  for (uint64_t buffers = 0; buffers <= 64 && !lead; ++buffers) {
    if (same(heard[0], heard[0].streamFrame + buffers * bufferFrames)) lead = buffers;
  }
  ASSERT_TRUE(lead.has_value()) << "the second after the seek to " << heard[0].targetUs
                                << " us is not in the capture";
  for (const Heard& h : heard) {
    EXPECT_TRUE(same(h, h.streamFrame + *lead * bufferFrames))
        << "the second after the seek to " << h.targetUs << " us, with SDL's " << *lead
        << " buffers of silence before the stream";
  }
}

}  // namespace
}  // namespace vaq::engine

namespace vaq::engine {
namespace {

// One playback gives the mix and every track on its own beside it: each stem is, frame for
// frame at the native rate, the playback with every voice but the track's muted (those of no
// track too), and the mix is the plain playback's. Rhythm mode with a 4-op pair and a track
// that is off; rhythm mode with drums; melodic mode. At an output rate, with the output stage,
// a gain and a fade, each stem is the solo playback at those settings, sample for sample; so
// too with the true-peak limiter that normalising plans on the mix, each stem taking the mix's.
TEST(Stems, EachIsTheTrackPlayedAloneAndTheMixIsThePlainPlayback) {
  struct Case {
    std::string path;
    uint64_t endUs;
    double rate = opl3::kNativeRate;
    double gainDb = 0, fadeSeconds = 0;
    uint64_t startUs = 0, frames = 0;
    uint64_t seekUs = 0;  // with seekFrom: a seek there once that many frames are read
    size_t seekFrom = 0;
    double normalizeTo = 0;  // LUFS, when not 0: the gain and limiter that bring the mix there
  };
  // (The later ones run over many batches of native frames: a length in frames that ends
  // within one, and a seek back while one is being worked on.)
  for (const Case& c :
       {Case{CorpusSong("everything"), audio::kNoEnd}, Case{DemoSong("harbour_lights"), 12'000'000},
        Case{DemoSong("greensleeves"), 8'000'000},
        Case{DemoSong("mountain_king"), 9'000'000, 48000, 6, 4},
        Case{DemoSong("greensleeves"), audio::kNoEnd, 44100, 0, 0, 20'000'000, 300'001},
        Case{DemoSong("mountain_king"), 30'000'000, 48000, 0, 3, 0, 0, 5'000'000, 200'000},
        Case{DemoSong("mountain_king"), 9'000'000, 48000, 0, 0, 0, 0, 0, 0, -6}}) {
    SCOPED_TRACE(c.path);
    audio::RenderSettings settings = Native();
    settings.endUs = c.endUs;
    settings.rate = c.rate;
    settings.dcFilter = c.rate != opl3::kNativeRate;
    settings.gainDb = c.gainDb;
    settings.fadeSeconds = c.fadeSeconds;
    settings.startUs = c.startUs;
    settings.frames = c.frames;
    if (c.normalizeTo != 0) {
      std::string error;
      const std::optional<Normalization> n =
          NormalizeLoudness(c.path, settings, c.normalizeTo, &error);
      ASSERT_TRUE(n) << error;
      ASSERT_TRUE(n->limiter) << "the case wants the limiter at work";
      settings.gainDb = n->gainDb;
      settings.limiter = n->limiter;
    }
    // A plain playback's frames, with the seek of the case.
    const auto readPlain = [&c](Playback& p) {
      std::vector<int16_t> all(2 * c.seekFrom);
      if (c.seekFrom > 0) {
        EXPECT_EQ(p.Read(all.data(), c.seekFrom), c.seekFrom);
        EXPECT_TRUE(p.Seek(c.seekUs));
      }
      const std::vector<int16_t> rest = ReadAll(p);
      all.insert(all.end(), rest.begin(), rest.end());
      return all;
    };
    Playback plain;
    ASSERT_TRUE(plain.Open(c.path));
    ASSERT_TRUE(plain.Start(settings));
    const std::vector<int16_t> mix = readPlain(plain);
    if (c.frames) {
      EXPECT_EQ(mix.size(), 2 * c.frames);
    }
    const size_t tracks = plain.Info().tracks.size();
    std::vector<uint32_t> stems;
    for (size_t t = 0; t < tracks; ++t) stems.push_back(1u << t);

    Playback onePass;
    ASSERT_TRUE(onePass.Open(c.path));
    ASSERT_TRUE(onePass.StartStems(settings, stems));
    std::vector<std::vector<int16_t>> heard(tracks, std::vector<int16_t>(mix.size() + 2));
    std::vector<int16_t> heardMix(mix.size() + 2);
    std::vector<int16_t*> at(tracks);
    size_t got = 0;
    for (size_t n = 1; n > 0 && got <= mix.size() / 2; got += n) {
      if (c.seekFrom > 0 && got == c.seekFrom) {
        EXPECT_TRUE(onePass.Seek(c.seekUs));
      }
      const size_t most = c.seekFrom > got ? c.seekFrom - got : mix.size() / 2 + 1 - got;
      for (size_t t = 0; t < tracks; ++t) at[t] = heard[t].data() + 2 * got;
      n = onePass.ReadStems(heardMix.data() + 2 * got, at.data(), std::min<size_t>(777, most));
    }
    ASSERT_EQ(got, mix.size() / 2) << "the one pass ends where the plain playback does";
    heardMix.resize(mix.size());
    for (std::vector<int16_t>& h : heard) h.resize(mix.size());
    EXPECT_TRUE(heardMix == mix) << "the mix";
    for (size_t t = 0; t < tracks; ++t) {
      Playback alone;
      ASSERT_TRUE(alone.Open(c.path));
      const audio::Voices own = alone.VoicesOf(1u << t);
      settings.muted = {0x3FFFF & ~own.channels, static_cast<uint8_t>(0x1F & ~own.drums)};
      ASSERT_TRUE(alone.Start(settings));
      std::vector<int16_t> solo = readPlain(alone);
      solo.resize(mix.size());
      EXPECT_TRUE(heard[t] == solo) << "track " << t;
    }
  }
}

// Live, on the same disk driver: a pause holds the stream where it is (the capture has the
// driver's silence there) and the resume goes on from that very frame: the capture is the
// whole playback's frames with one run of silence put in, nothing of the song lost or twice.
// Exactly so over the frames the sequencer had run ahead (the lead, some 1300 here, less the
// resampler's delay), however the pause falls on the pulls: the pause's mute and the resume's
// volumes land on the frame the stream stopped at. After them the resume's volumes
// (RestoreVolumes, a step louder than the volume events' own scaling) make the samples differ.
// Run under load, this found the pause's mute stamped before writes still to come: while a
// pull rendered on, and while the timer was behind its clock.
TEST(LivePause, TheResumeGoesOnFromTheFrameThePauseHeld) {
  const std::string song = DemoSong("harbour_lights");
  Playback whole;
  ASSERT_TRUE(whole.Open(song));
  ASSERT_TRUE(whole.Start(Native()));
  const std::vector<int16_t> all = ReadAll(whole);

  const std::string capture = CaptureOnDisk("live_pause_capture");
  constexpr uint64_t kFromUs = 12'000'000;
  const uint64_t span = NativeFrameOfUs(500'000);
  uint64_t lead = 0;
  {
    audio::LiveSound sound(NativeOutput());
    ASSERT_TRUE(sound.HasSound()) << sound.Reason();
    lead = sound.Output().Clock().LeadFrames();
    Playback live;
    ASSERT_TRUE(live.Open(song));
    ASSERT_TRUE(live.PlayLive(sound));
    ASSERT_TRUE(live.Seek(kFromUs));  // from here on the stream is the whole playback's
    const auto rendered = [&] {
      return sound.Output().Stream().Position() - sound.Output().Stream().Skipped();
    };
    const auto waitFor = [&](uint64_t frames) {
      const uint64_t until = rendered() + frames;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (rendered() < until && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitFor(span);
    live.Pause();
    const uint64_t held = rendered();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rendered(), held) << "the stream went on while paused";
    live.Resume();
    waitFor(2 * span);
    live.Stop();
  }
  const std::vector<int16_t> lr = ReadCapture(capture);
  std::remove(capture.c_str());
  const size_t frames = lr.size() / 2, total = all.size() / 2;
  const auto frameIs = [&](size_t at, size_t of) {
    return lr[2 * at] == all[2 * of] && lr[2 * at + 1] == all[2 * of + 1];
  };
  const auto zero = [&](const std::vector<int16_t>& v, size_t at) {
    return v[2 * at] == 0 && v[2 * at + 1] == 0;
  };
  // Where the song's frames from the seek's target begin in the capture.
  const size_t from = NativeFrameOfUs(kFromUs);
  std::optional<size_t> start;
  for (size_t at = 0; at + 64 <= frames && !start; ++at) {
    size_t n = 0;
    while (n < 64 && frameIs(at + n, from + n)) ++n;
    if (n == 64) start = at;
  }
  ASSERT_TRUE(start.has_value()) << "the seek's target is not in the capture";
  // The song up to the pause, the silence of the pause, and the song on from where it was.
  size_t at = *start, of = from;
  while (at < frames && of < total && frameIs(at, of)) ++at, ++of;
  EXPECT_GE(of - from, span / 2) << "the capture left the song before the pause";
  size_t silence = 0;
  while (at < frames && zero(lr, at)) ++at, ++silence;
  while (of < total && zero(all, of)) ++of;
  EXPECT_GE(silence, NativeFrameOfUs(200'000)) << "no pause in the capture";
  size_t exact = 0;
  while (at + exact < frames && of + exact < total && frameIs(at + exact, of + exact)) ++exact;
  EXPECT_GE(exact, lead - 2 * audio::ChipStream::kChunkFrames)
      << "after the resume the capture is not the song from the pause on (" << of - from
      << " frames after the target)";
}

}  // namespace
}  // namespace vaq::engine

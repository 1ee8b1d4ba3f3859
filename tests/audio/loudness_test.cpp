// Loudness: renders of the demo songs brought to a target by the normalizing gain measure
// at that target by libebur128's own reckoning, peaks under the ceiling; the loudness tags
// written into each format read back, and the files still play.
#include <ebur128.h>
#include <fcntl.h>
#include <fileref.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/gain_tags.h"
#include "audio/limiter.h"
#include "audio/loudness.h"
#include "audio/output_stage.h"
#include "audio/playback.h"
#include "audio/sound_file.h"
#include "engine/playback.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using engine::RenderSong;

std::string DemoSong(const std::string& name) {
  return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq";
}

RenderSettings Settings() {
  RenderSettings s;
#ifdef VAQ_WHOLE_PLAYBACK_SECONDS
  s.endUs = VAQ_WHOLE_PLAYBACK_SECONDS * 1'000'000ull;
#endif
  return s;
}

struct Measured {
  double lufs = 0, truePeak = 0;  // the peak as a factor
};

// libebur128 straight, not through LoudnessMeter.
Measured MeasureWithLibrary(const std::string& song, const RenderSettings& settings) {
  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  const RenderResult r = RenderSong(song, settings, [st](const int16_t* f, size_t n) {
    ebur128_add_frames_short(st, f, n);
    return true;
  });
  EXPECT_TRUE(r.ok) << r.error;
  Measured m;
  ebur128_loudness_global(st, &m.lufs);
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0;
    ebur128_true_peak(st, c, &p);
    m.truePeak = std::max(m.truePeak, p);
  }
  ebur128_destroy(&st);
  return m;
}

TEST(Loudness, NormalizedDemoSongsMeasureAtTheTargetWithTheirPeaksUnderTheCeiling) {
  struct Case {
    const char* song;
    double target;
  } cases[] = {{"greensleeves", kDefaultLoudnessTarget},
               {"harbour_lights", kDefaultLoudnessTarget},
               {"mountain_king", kDefaultLoudnessTarget},
               {"greensleeves", -23.0},
               {"harbour_lights", -12.0}};
  for (const Case& c : cases) {
    RenderSettings settings = Settings();
    std::string error;
    const std::optional<engine::Normalization> n =
        engine::NormalizeLoudness(DemoSong(c.song), settings, c.target, &error);
    ASSERT_TRUE(n) << error;
    settings.gainDb = n->gainDb;
    settings.limiter = n->limiter;
    const Measured after = MeasureWithLibrary(DemoSong(c.song), settings);
    const double peakDb = 20 * std::log10(after.truePeak);
    EXPECT_NEAR(after.lufs, c.target, 0.5) << c.song << " was " << n->before.lufs << " LUFS";
    EXPECT_LE(peakDb, kTruePeakCeiling) << c.song;
    // The limiter only where the gain alone would pass the ceiling.
    EXPECT_EQ(n->limiter != nullptr,
              n->before.truePeakDb + c.target - n->before.lufs > kTruePeakCeiling)
        << c.song;
    // What the measuring loop reckoned is what the render gives.
    EXPECT_NEAR(after.lufs, n->after.lufs, 0.05) << c.song;
    std::printf("%s: %.2f LUFS %.2f dBTP, by %.2f dB%s to %.2f LUFS %.2f dBTP\n", c.song,
                n->before.lufs, n->before.truePeakDb, settings.gainDb, n->limiter ? " limited" : "",
                after.lufs, peakDb);
  }
}

// A 997 Hz tone of `amplitude` (of full scale), two seconds, with `burst` times the amplitude
// over the second half of its first second when `burst` is not 0; or, with `quarter`, a tone
// at a quarter of the rate whose samples fall halfway between its crests (its true peak 3 dB
// above them).
std::vector<int16_t> Tone(double amplitude, double burst = 0, bool quarter = false) {
  std::vector<int16_t> t(2 * 96000);
  for (size_t i = 0; i < 96000; ++i) {
    const double x = static_cast<double>(i);
    double a = amplitude * ((burst != 0 && i >= 24000 && i < 48000) ? burst : 1.0);
    const double v =
        quarter ? std::sin(M_PI / 2 * x + M_PI / 4) : std::sin(2 * M_PI * 997 * x / 48000);
    t[2 * i] = t[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * a * v));
  }
  return t;
}

// The tone through an output stage (no filter) at `gainDb`, limited by `plan` when given.
std::vector<int16_t> Staged(std::vector<int16_t> frames, double gainDb, const LimiterPlan* plan) {
  OutputStage stage(48000, false);
  stage.SetLimiter(plan);
  const double g = DbToFactor(gainDb);
  for (size_t at = 0; at < frames.size() / 2; at += 4096) {
    stage.Process(frames.data() + 2 * at, std::min<size_t>(4096, frames.size() / 2 - at), g, g);
  }
  return frames;
}

double TruePeakDb(const std::vector<int16_t>& frames) {
  LoudnessMeter meter(48000);
  meter.Add(frames.data(), frames.size() / 2);
  return meter.TruePeakDb();
}

TEST(Limiter, LeavesWhatStaysUnderTheCeilingAsTheGainGivesItAndHoldsTheRestUnder) {
  struct Case {
    const char* what;
    std::vector<int16_t> tone;
    double gainDb;
    bool limited;
  } cases[] = {
      {"a -6 dBFS tone by 3 dB", Tone(0.5), 3.0, false},
      {"a -6 dBFS tone by 8 dB", Tone(0.5), 8.0, true},
      {"a full scale tone lowered", Tone(1.0), -2.0, false},
      {"a quiet tone with a loud burst", Tone(0.1, 8.0), 4.0, true},
      // Its samples stay under the ceiling (at -2 dBFS), its true peak does not.
      {"crests between the samples", Tone(0.5, 0, true), 7.0, true},
  };
  for (const Case& c : cases) {
    LimiterPlan plan(48000, c.gainDb, kTruePeakCeiling);
    std::vector<int16_t> limited;
    plan.Add(c.tone.data(), c.tone.size() / 2, &limited);
    plan.Finish(&limited);
    const std::vector<int16_t> plain = Staged(c.tone, c.gainDb, nullptr);
    const std::vector<int16_t> staged = Staged(c.tone, c.gainDb, &plan);
    EXPECT_EQ(limited, staged) << c.what << ": the plan's own rendering is the output stage's";
    EXPECT_EQ(plan.LimitedFrames() > 0, c.limited) << c.what;
    if (!c.limited) {
      EXPECT_EQ(staged, plain) << c.what;
      continue;
    }
    EXPECT_GT(TruePeakDb(plain), kTruePeakCeiling) << c.what;
    EXPECT_LE(TruePeakDb(staged), kTruePeakCeiling) << c.what;
    EXPECT_GT(TruePeakDb(staged), kTruePeakCeiling - 0.5) << c.what << ": no more than it needs";
  }
  // The burst: the quiet tone around it is the gain's alone, but for the look-ahead before the
  // burst and the release after it.
  const std::vector<int16_t> tone = Tone(0.1, 8.0);
  LimiterPlan plan(48000, 4.0, kTruePeakCeiling);
  plan.Add(tone.data(), tone.size() / 2);
  plan.Finish();
  const std::vector<int16_t> plain = Staged(tone, 4.0, nullptr), staged = Staged(tone, 4.0, &plan);
  const size_t before = 24000 - 48000 * 6 / 1000, after = 48000 + 48000 / 2;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 2 * before, staged.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + 2 * after, plain.end(), staged.begin() + 2 * after));
  EXPECT_EQ(plan.FactorAt(before), 1.0f);
  EXPECT_LT(plan.FactorAt(24000), 0.75f);  // 0.8 of full scale by 4 dB, to -1.2 dBTP
  EXPECT_EQ(plan.FactorAt(after), 1.0f);
}

TEST(Loudness, TheGainIsHeldDownWhereThePeaksWouldPassTheCeiling) {
  struct Case {
    double lufs, peakDb, target, gain;
  } cases[] = {
      {-30, -12, -18, 11},  // the peak limits: -12 + 11 = -1
      {-30, -20, -18, 12},  // the loudness does
      {-10, -0.5, -18, -8},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(NormalizingGainDb(c.lufs, c.peakDb, c.target), c.gain) << c.lufs;
  EXPECT_EQ(NormalizingGainDb(-HUGE_VAL, -HUGE_VAL, -18), 0.0) << "silence stays as it is";
}

// A second of a quiet 440 Hz tone in `format`, tagged as a rendering would be.
std::string TaggedFile(SoundFormat format, const char* extension, double lufs, double peakDb) {
  const std::string path = std::string(VAQ_TEST_BINARY_DIR) + "/loudness_tags." + extension;
  std::vector<int16_t> tone(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
  }
  // Write-only, as a file that replaces another is opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  SoundFileWriter writer;
  EXPECT_TRUE(writer.Open(fd, format, 48000, "Ballade \xc3\xa0 deux"));
  EXPECT_TRUE(writer.Write(tone.data(), 48000));
  EXPECT_TRUE(writer.Close()) << writer.Error();
  std::string error;
  EXPECT_TRUE(WriteGainTags(fd, format, lufs, peakDb, "Ballade \xc3\xa0 deux", &error)) << error;
  ::close(fd);
  return path;
}

std::string Property(const std::string& path, const char* key) {
  TagLib::FileRef file(path.c_str());
  if (file.isNull()) return "(unreadable)";
  const TagLib::PropertyMap map = file.file()->properties();
  return map.contains(key) ? map[key].toString().to8Bit(true) : std::string();
}

TEST(GainTags, EachFormatReadsBackItsTagsKeepsItsTitleAndStillPlays) {
  struct Case {
    SoundFormat format;
    const char* extension;
    const char* key;
    const char* value;
  } cases[] = {
      {SoundFormat::Flac, "flac", "REPLAYGAIN_TRACK_GAIN", "-2.25 dB"},
      {SoundFormat::Flac, "flac", "REPLAYGAIN_TRACK_PEAK", "0.501187"},
      {SoundFormat::Vorbis, "ogg", "REPLAYGAIN_TRACK_GAIN", "-2.25 dB"},
      {SoundFormat::Vorbis, "ogg", "REPLAYGAIN_TRACK_PEAK", "0.501187"},
      {SoundFormat::Mp3, "mp3", "REPLAYGAIN_TRACK_GAIN", "-2.25 dB"},
      {SoundFormat::Mp3, "mp3", "REPLAYGAIN_TRACK_PEAK", "0.501187"},
      {SoundFormat::Opus, "opus", "R128_TRACK_GAIN", "-1856"},  // (-23 + 15.75) * 256
      {SoundFormat::Opus, "opus", "REPLAYGAIN_TRACK_GAIN", ""},
  };
  for (const Case& c : cases) {
    if (!CanWrite(c.format)) {
      std::printf("this libsndfile does not write %s: not tested\n", c.extension);
      continue;
    }
    const std::string path = TaggedFile(c.format, c.extension, -15.75, -6.0);
    EXPECT_EQ(Property(path, c.key), c.value) << c.extension << " " << c.key;
    EXPECT_EQ(Property(path, "TITLE"), "Ballade \xc3\xa0 deux") << c.extension;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << c.extension << ": " << sf_strerror(nullptr);
    std::vector<int16_t> back(2 * 48000 + 4096);
    const sf_count_t got = sf_readf_short(f, back.data(), 48000 + 2048);
    sf_close(f);
    EXPECT_GT(got, 47000) << c.extension;
  }
}

}  // namespace
}  // namespace vaq::audio

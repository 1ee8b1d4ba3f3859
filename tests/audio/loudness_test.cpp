// Loudness: renders of the demo songs brought to a target by the normalizing gain measure
// at that target by libebur128's own reckoning, peaks under the ceiling; the loudness tags
// written into each format read back, and the files still play.
#include <ebur128.h>
#include <fcntl.h>
#include <unistd.h>
#include <fileref.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <tpropertymap.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/gain_tags.h"
#include "audio/loudness.h"
#include "audio/playback.h"
#include "audio/sound_file.h"
#include "engine/playback.h"
#include "songs.h"

namespace vaq::audio {
namespace {

using engine::MeasureLoudness;
using engine::RenderSong;

std::string DemoSong(const std::string& name) { return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq"; }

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
  } cases[] = {{"greensleeves", kDefaultLoudnessTarget}, {"harbour_lights", kDefaultLoudnessTarget},
               {"mountain_king", kDefaultLoudnessTarget}, {"greensleeves", -23.0}};
  for (const Case& c : cases) {
    RenderSettings settings = Settings();
    std::string error;
    const std::optional<Loudness> before = MeasureLoudness(DemoSong(c.song), settings, &error);
    ASSERT_TRUE(before) << error;
    settings.gainDb = NormalizingGainDb(before->lufs, before->truePeakDb, c.target);
    const Measured after = MeasureWithLibrary(DemoSong(c.song), settings);
    const double peakDb = 20 * std::log10(after.truePeak);
    EXPECT_LE(peakDb, kTruePeakCeiling + 0.05) << c.song;
    // No limiter: a song whose peaks stand further above its loudness than the ceiling leaves
    // room stops at the ceiling, below the target.
    if (before->truePeakDb + c.target - before->lufs <= kTruePeakCeiling) {
      EXPECT_NEAR(after.lufs, c.target, 0.5) << c.song << " was " << before->lufs << " LUFS";
    } else {
      EXPECT_NEAR(peakDb, kTruePeakCeiling, 0.1) << c.song;
      EXPECT_LT(after.lufs, c.target) << c.song;
    }
    std::printf("%s: %.2f LUFS %.2f dBTP, by %.2f dB to %.2f LUFS %.2f dBTP\n", c.song, before->lufs,
                before->truePeakDb, settings.gainDb, after.lufs, peakDb);
  }
}

TEST(Loudness, TheGainIsHeldDownWhereThePeaksWouldPassTheCeiling) {
  struct Case {
    double lufs, peakDb, target, gain;
  } cases[] = {
      {-30, -12, -18, 11},  // the peak limits: -12 + 11 = -1
      {-30, -20, -18, 12},  // the loudness does
      {-10, -0.5, -18, -8},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(NormalizingGainDb(c.lufs, c.peakDb, c.target), c.gain) << c.lufs;
  EXPECT_EQ(NormalizingGainDb(-HUGE_VAL, -HUGE_VAL, -18), 0.0) << "silence stays as it is";
}

// A second of a quiet 440 Hz tone in `format`, tagged as a rendering would be.
std::string TaggedFile(SoundFormat format, const char* extension, double lufs, double peakDb) {
  const std::string path = std::string(VAQ_TEST_BINARY_DIR) + "/loudness_tags." + extension;
  std::vector<int16_t> tone(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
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

// What listeners reach for in vaq render and vaq play: the level (--gain, --normalize, the
// loudness tags), the fade, m3u lists, a shuffled or looped list and the volume keys.
#include <ebur128.h>
#include <fileref.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_vaq.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using vaq::testing::ReadFile;
using vaq::testing::RunInTerminal;
using vaq::testing::RunVaq;
using vaq::testing::TypeSlowly;
using vaq::testing::VaqRun;

// Outputs share this directory with those of cli_test.cpp, so the names here begin with listen_
// and theirs with cli_; keep to that, or one test may overwrite another's file.
const std::string kDir = VAQ_TEST_BINARY_DIR;

// vaq in a pseudo-terminal, given `keys` one by one every 150 ms once it has started, then q.
std::string PlayInTerminal(const std::vector<std::string>& args, const std::string& keys) {
  // The closing q is what ends a song started with --repeat -1, which would otherwise play on.
  return RunInTerminal(args, TypeSlowly(keys + "q")).output;
}

// A short song (`notes` notes, 0.2 s apart) with a title of its own.
std::string NamedSong(const std::string& title, int notes = 4) {
  // The title is also part of the file name, so two songs of the same title share one file and the
  // later call overwrites the earlier.
  song::SongWriter w;
  w.Title(title).TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice());
  song::TrackWriter& t = w.AddTrack(2);
  t.Instrument(0, sine).Volume(0, 127);
  // A beat of 0.5 s split into 25 ticks makes a tick 20 ms: notes start every 10 ticks and last 8,
  // so the default four start at ticks 2, 12, 22 and 32 and end at tick 40, or 0.8 s.
  for (int i = 0; i < notes; ++i) t.Note(static_cast<uint16_t>(2 + 10 * i), 69, 8);
  return testing::WriteSong(w.Bytes(), "listen_" + title + ".vaq");
}

std::string DemoSong(const std::string& name) {
  return std::string(VAQ_DEMO_DIR) + "/" + name + ".vaq";
}

// The file's integrated loudness by libebur128, and its true peak (dBTP) when asked.
double FileLoudness(const std::string& path, double* truePeakDb = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // NAN fails any EXPECT_NEAR, so a file that cannot be opened fails the loudness check;
  // *truePeakDb is then left as the caller set it.
  if (!f) return NAN;
  // The mode flags must cover both queries below, global loudness and true peak. The file is taken
  // to be stereo, as is the block, which holds 4096 frames of two samples.
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(info.samplerate),
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  std::vector<short> block(2 * 4096);
  // Counts are in frames, not samples; the last read may be short, so n rather than 4096 is passed
  // on.
  for (sf_count_t n; (n = sf_readf_short(f, block.data(), 4096)) > 0;)
    ebur128_add_frames_short(st, block.data(), static_cast<size_t>(n));
  sf_close(f);
  double lufs = NAN;
  ebur128_loudness_global(st, &lufs);
  if (truePeakDb) {
    // The louder channel decides. The library gives a linear peak, turned into decibels below:
    // 0.891 becomes about -1 dBTP.
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
      double p = 0;
      ebur128_true_peak(st, c, &p);
      peak = std::max(peak, p);
    }
    *truePeakDb = 20 * std::log10(peak);
  }
  ebur128_destroy(&st);
  return lufs;
}

std::string Tag(const std::string& path, const char* key) {
  TagLib::FileRef file(path.c_str());
  // A text of its own, so that a check for an absent tag, which expects an empty string, cannot
  // pass on a file that failed to open.
  if (file.isNull()) return "(unreadable)";
  const TagLib::PropertyMap map = file.file()->properties();
  return map.contains(key) ? map[key].toString().to8Bit(true) : std::string();
}

TEST(VaqRenderLevel, NormalizeReachesTheTargetAndTheTagsSayWhatTheFileMeasures) {
  struct Case {
    const char* options;
    const char* song;
    double lufs;
  } cases[] = {
      {"--normalize --end 40", "greensleeves", -18.0},
      {"--normalize=-23 --end 40", "greensleeves", -23.0},
      // Its peaks stand high above its loudness: the gain alone would take them past -1 dBTP.
      {"--normalize", "mountain_king", -18.0},
      {"--normalize=-12 --end 30", "harbour_lights", -12.0},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so it must be measured and its tags read before the next
    // run.
    const std::string out = kDir + "/listen_normalized.flac";
    const VaqRun r =
        RunVaq(std::string("render --quiet ") + c.options + " " + DemoSong(c.song) + " " + out);
    // Stops the test here, since the checks below could otherwise measure the file of an earlier
    // case.
    ASSERT_EQ(r.code, 0) << r.err;
    double peakDb = 0;
    const double lufs = FileLoudness(out, &peakDb);
    EXPECT_NEAR(lufs, c.lufs, 0.5) << c.song << " " << c.options;
    EXPECT_LE(peakDb, -1.0) << c.song << " " << c.options;
    const std::string gain = Tag(out, "REPLAYGAIN_TRACK_GAIN");
    ASSERT_FALSE(gain.empty()) << c.options;
    // The tag is held against the loudness just measured, not the target: a file at -12 LUFS needs
    // -6 dB to reach the -18 reference, one at -23 needs +5 dB.
    EXPECT_NEAR(std::atof(gain.c_str()), -18.0 - lufs, 0.05) << gain;
    EXPECT_NE(Tag(out, "REPLAYGAIN_TRACK_PEAK"), "");
  }
  const std::string out = kDir + "/listen_untagged.flac";
  ASSERT_EQ(
      RunVaq("render --quiet --replaygain off --end 2 " + DemoSong("greensleeves") + " " + out)
          .code,
      0);
  EXPECT_EQ(Tag(out, "REPLAYGAIN_TRACK_GAIN"), "");
}

TEST(VaqRenderLevel, BadLevelsAreOneLineAndClippingIsCounted) {
  const std::string song = NamedSong("Level");
  const std::string out = kDir + "/listen_level.wav";
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"--gain loud", "--gain must be a number from -60 to 20, not 'loud'"},
      {"--gain 21", "--gain must be a number from -60 to 20"},
      {"--normalize=5", "--normalize must be a number from -70 to 0, not '5'"},
      {"--normalize 5", "too many operands"},  // its value only with =
      {"--gain 3 --normalize", "--gain and --normalize do not go together"},
      {"--fade -1", "--fade must be a number from 0 to 600"},
      {"--replaygain maybe", "--replaygain must be on or off, not 'maybe'"},
  };
  // Only part of stderr is matched, because usage errors add a line about the help. In
  // `--normalize 5` the 5 counts as a third operand beside the song and the output.
  for (const Case& c : cases) {
    const VaqRun r = RunVaq(std::string("render ") + c.options + " " + song + " " + out);
    EXPECT_EQ(r.code, 2) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
  }
  // 20 dB is the highest gain accepted and multiplies the amplitude by ten, which drives this
  // full-volume sine past full scale. The note must appear despite --quiet.
  const VaqRun loud = RunVaq("render --quiet --gain 20 " + song + " " + out);
  EXPECT_EQ(loud.code, 0) << loud.err;
  EXPECT_NE(loud.err.find(" samples clipped at full scale"), std::string::npos) << loud.err;
  EXPECT_EQ(RunVaq("render --quiet " + song + " " + out).err, "") << "no note without clipping";
}

TEST(VaqLists, M3uListsPlayAndRenderTheirSongsAndReportWhatIsNoSong) {
  const std::string a = NamedSong("Alpha"), b = NamedSong("Beta");
  std::ofstream(kDir + "/listen_list.m3u8")
      << "#EXTM3U\r\n#EXTINF:1,Alpha\r\nlisten_Alpha.vaq\r\nnot_there.vaq\r\n"
      << "file://" << kDir << "/listen_Beta.vaq\r\n";
  // A missing entry is reported, yet playing still exits with 0, whereas rendering the same list
  // below exits with 1.
  const VaqRun play = RunVaq("play " + kDir + "/listen_list.m3u8");
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(play.out, "Playing Alpha (0:00)\nPlaying Beta (0:00)\n");
  EXPECT_NE(play.err.find("not_there.vaq: "), std::string::npos) << play.err;
  // Clears earlier results, so the WAV files found at the end can only come from this run.
  ASSERT_EQ(std::system(("rm -rf " + kDir + "/listen_m3u_out").c_str()), 0);
  const VaqRun render =
      RunVaq("render --quiet -o " + kDir + "/listen_m3u_out " + kDir + "/listen_list.m3u8");
  EXPECT_EQ(render.code, 1) << "a song failed";
  EXPECT_EQ(std::count(render.err.begin(), render.err.end(), '\n'), 1) << render.err;
  EXPECT_TRUE(std::ifstream(kDir + "/listen_m3u_out/listen_Alpha.wav").good());
  EXPECT_TRUE(std::ifstream(kDir + "/listen_m3u_out/listen_Beta.wav").good());
}

// A final newline adds no empty line, so the size of the result is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VaqLists, AShuffleIsEachSongOnceInTheOrderItsSeedGives) {
  std::string songs;
  // Distinct titles give each song its own file and output line; a single note keeps the five
  // playings short.
  for (const char* t : {"S1", "S2", "S3", "S4", "S5"}) songs += " " + NamedSong(t, 1);
  const VaqRun first = RunVaq("play --shuffle --seed 11" + songs);
  // The options are swapped here to show that their order does not affect the shuffle.
  const VaqRun again = RunVaq("play --seed 11 --shuffle" + songs);
  const VaqRun other = RunVaq("play --shuffle --seed 12" + songs);
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<std::string> order = Lines(first.out);
  // A set drops repeats, so a song played twice in place of another leaves fewer than five
  // entries.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 5u) << first.out;
  EXPECT_EQ(again.out, first.out);
  // Two seeds could by chance give the same order of five songs, or the unshuffled one, so a
  // change to the shuffle may call for other seeds here and below.
  EXPECT_NE(other.out, first.out);
  EXPECT_NE(first.out, RunVaq("play" + songs).out) << "seed 11 shuffles these five";
  EXPECT_EQ(RunVaq("play --seed x" + songs).err,
            "vaq play: --seed must be 0..2147483647, not 'x'\nTry 'vaq play --help'.\n");
}

TEST(VaqLists, LoopListPlaysTheListAgainUntilStopped) {
  const std::string songs = " " + NamedSong("L1") + " " + NamedSong("L2") + " /no/such.vaq";
  const std::string out = kDir + "/listen_loop_out", err = kDir + "/listen_loop_err";
  // The shell runs the player in the background, kills it after 4 s and waits for it, so both
  // output files are complete when they are read.
  const int status = std::system(("SDL_AUDIODRIVER=dummy " + std::string(VAQ_TOOL) +
                                  " play --loop-list --shuffle" + songs + " </dev/null >" + out +
                                  " 2>" + err + " & sleep 4; kill $!; wait")
                                     .c_str());
  EXPECT_NE(status, -1);
  // Two playable songs print two lines a pass, so a third line shows that the list began again.
  EXPECT_GE(Lines(ReadFile(out)).size(), 3u) << ReadFile(out);
  const std::string errors = ReadFile(err);
  // The missing song comes up in each pass, but one newline in all of stderr allows a single
  // report and nothing else.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1)
      << "the missing song reported once: " << errors;
}

TEST(VaqPlayVolume, NineAndZeroStepTheVolumeAndMMutesAsTheStatusLineShows) {
  const std::string song = NamedSong("Volume");
  // Each 9 lowers the volume by 2 dB, so three go from 0 through -2 and -4 to -6 dB before m
  // mutes. The endless repeat keeps the song going while the keys arrive.
  const std::string shown = PlayInTerminal({"play", "--repeat", "-1", song}, "999m");
  EXPECT_NE(shown.find("-2 dB"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-6 dB"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mute"), std::string::npos) << shown;
  // Starting from --gain -4, a single 0 must raise the level to -2 dB, so the keys step from the
  // gain given.
  const std::string louder = PlayInTerminal({"play", "--repeat", "-1", "--gain", "-4", song}, "0");
  EXPECT_NE(louder.find("-4 dB"), std::string::npos) << louder;
  EXPECT_NE(louder.find("-2 dB"), std::string::npos) << louder;
  const std::string mutes = PlayInTerminal({"play", "--repeat", "-1", song}, ")");
  EXPECT_NE(mutes.find("\u00d7"), std::string::npos) << "Shift+0 mutes track 0: " << mutes;
}

TEST(VaqPlayVolume, AFadeEndsTheLastRepeatOnTime) {
  const std::string song = NamedSong("Fade");  // about 1 s
  const auto started = std::chrono::steady_clock::now();
  // --repeat 2 adds two playings to the first, about 3 s in all. The lower bound catches a lost
  // repeat; the upper one leaves room for starting the program and fails if playing runs on.
  const VaqRun r = RunVaq("play --repeat 2 --fade 1 " + song);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 6.0);
}

}  // namespace
}  // namespace vaq::audio

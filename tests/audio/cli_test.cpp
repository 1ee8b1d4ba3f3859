// vaq render and vaq play as the user runs them: exit codes, the one-line errors, and the
// files written.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "songs.h"

namespace vaq::audio {
namespace {

using testing::GridSong;
using testing::WriteSong;

const std::string kDir = VAQ_TEST_BINARY_DIR;

struct Outcome {
  int code;
  std::string err;
};

Outcome Vaq(const std::string& args) {
  // CTest runs the cases of this file in parallel: each keeps its own stderr file.
  const std::string errFile =
      kDir + "/cli_stderr_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  const std::string cmd = std::string("SDL_AUDIODRIVER=dummy ") + VAQ_TOOL + " " + args +
                          " </dev/null 2>" + errFile;
  const int status = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VaqRender, WritesWavOrFlacAtTheRateAsked) {
  const std::string song = WriteSong(GridSong(3, 5, 3), "cli.vaq");
  struct Case {
    std::string args, out;
    int rate, format;
  } cases[] = {
      {"", kDir + "/cli.wav", 48000, SF_FORMAT_WAV},
      {"--rate native", kDir + "/cli_native.wav", 49716, SF_FORMAT_WAV},
      {"--rate=44100 --format flac", kDir + "/cli_flac.out", 44100, SF_FORMAT_FLAC},
      {"", kDir + "/cli_by_name.flac", 48000, SF_FORMAT_FLAC},
  };
  for (const Case& c : cases) {
    std::remove(c.out.c_str());
    const Outcome r = Vaq("render " + c.args + " " + song + " " + c.out);
    ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    SF_INFO info{};
    SNDFILE* f = sf_open(c.out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << c.out;
    EXPECT_EQ(info.samplerate, c.rate) << c.args;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.format) << c.args;
    // The last note ends at tick 18 of 20 ms, then the half second of tail.
    EXPECT_NEAR(static_cast<double>(info.frames) / c.rate, 0.36 + 0.5, 0.002) << c.args;
    sf_close(f);
  }
}

TEST(VaqRender, StandardOutputGetsTheSameBytesAsAFile) {
  const std::string song = WriteSong(GridSong(4, 6, 2), "cli_stdout.vaq");
  ASSERT_EQ(Vaq("render " + song + " " + kDir + "/cli_file.wav").code, 0);
  ASSERT_EQ(Vaq("render " + song + " - >" + kDir + "/cli_piped.wav").code, 0);
  const std::string a = Slurp(kDir + "/cli_file.wav");
  EXPECT_GT(a.size(), 44u);
  EXPECT_EQ(a, Slurp(kDir + "/cli_piped.wav"));
}

TEST(VaqRender, BadSongsAndArgumentsFailWithOneLine) {
  std::vector<uint8_t> bytes = GridSong(2, 5, 3);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_bad.vaq");
  const std::string missing = kDir + "/cli_missing.vaq";
  const std::string out = kDir + "/cli_never.wav";
  struct Case {
    std::string args, message;
  } cases[] = {
      {"render " + bad + " " + out, "vaq: " + bad + ": not a VAQ song: bad magic\n"},
      {"render " + missing + " " + out, "vaq: " + missing + ": cannot open: No such file or directory\n"},
      {"render --rate 12x " + bad + " " + out, "vaq render: --rate must be 8000..384000 or 'native', not '12x'\n"},
      {"render --format mp3 " + bad + " " + out, "vaq render: --format must be wav or flac, not 'mp3'\n"},
      {"play " + missing, "vaq: " + missing + ": cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::remove(out.c_str());
    const Outcome r = Vaq(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    // vaq play first says that the dummy device plays; only the error line matters here.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(std::ifstream(out).good()) << c.args << ": no file for a song that cannot be read";
  }
}

TEST(VaqPlay, PlaysAPlayListToItsEnd) {
  const std::string a = WriteSong(GridSong(2, 3, 2), "cli_a.vaq");
  const std::string b = WriteSong(GridSong(2, 3, 2), "cli_b.vaq");
  std::ofstream(kDir + "/cli_list.vlq") << kDir << "/\nCLI_A.VAQ\nCLI_B.VAQ\n";
  const std::string stdoutFile = kDir + "/cli_play.txt";
  const Outcome r = Vaq("play " + kDir + "/cli_list.vlq >" + stdoutFile);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(stdoutFile), "Playing Grid (0:00)\nPlaying Grid (0:00)\n");
}

}  // namespace
}  // namespace vaq::audio

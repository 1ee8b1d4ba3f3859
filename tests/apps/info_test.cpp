// vaq info, run as a user runs it: the description of a good song, and one line on stderr
// with exit code 1 for every file it cannot describe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/run_vaq.h"
#include "support/song_fixtures.h"

namespace vaq::song {
namespace {

namespace fs = std::filesystem;
using vaq::testing::RunVaq;
using vaq::testing::VaqRun;

// The description's columns are for people: compare with runs of spaces collapsed.
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(VAQ_TEST_BINARY_DIR) / "info_test" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // `vaq info ARGS`; `before` goes ahead of the command, e.g. "cat x |".
  static VaqRun Vaq(const std::string& args, const std::string& before = "") {
    return RunVaq("info " + args, vaq::testing::Before(before));
  }

  static std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

  fs::path dir;
};

TEST_F(InfoTest, DescribesASongWrittenByTheSongWriter) {
  const fs::path song = Write("everything.vaq", fixtures::EverythingSong().Bytes());
  const VaqRun r = Vaq(Quote(song));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* expected : {
           "Title: Everything\n",
           "Mode: rhythm\n",
           "Ticks per beat: 6\n",
           "Initial tempo: 132 bpm\n",
           "Tracks: 3 channel tracks and the control track\n",
           // index, kind, event count, length in ticks (last note: 12 + 12)
           " 0 1 four-operator 8 24\n",
           " 1 0 off 1 24\n",
           " 2 2 channel 10 24\n",
           " control 15 control 3 20\n",
           "Instruments: 6\n",
           " 0 0 4-op ORGAN4 Four-operator organ\n",
           " 1 1 2-op PIANO Grand piano\n",
           " 2 5 none\n",
           " 4 12 names NAMES Names only\n",
           " 5 200 none\n",
       })
    EXPECT_NE(Squeeze(r.out).find(expected), std::string::npos)
        << "missing: " << expected << "in:\n"
        << r.out;
}

TEST_F(InfoTest, MelodicModeAndUnprintableTitleBytes) {
  SongWriter w = fixtures::TinySong();
  w.Title("Bell\x1b[2J\x9B\x81 Caf\xE9");  // 0x9B is a quote in Windows-1252, 0x81 nothing
  const VaqRun r = Vaq(Quote(Write("tiny.vaq", w.Bytes())));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(Squeeze(r.out).find("Mode: melodic\n"), std::string::npos);
  EXPECT_NE(Squeeze(r.out).find("Title: Bell?[2J\u203A? Caf\u00E9\n"), std::string::npos) << r.out;
}

TEST_F(InfoTest, EachDamagedFileGivesOneLineNamingItAndExitCodeOne) {
  for (const fixtures::DamagedSong& d : fixtures::DamagedSongs()) {
    SCOPED_TRACE(d.name);
    const fs::path p = Write(d.name + ".vaq", d.bytes);
    const VaqRun r = Vaq(Quote(p));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vaq: " + p.string() + ": " + d.reason + "\n");
  }
}

TEST_F(InfoTest, MissingFilesAndDirectoriesGiveTheSystemsReason) {
  const fs::path missing = dir / "missing.vaq";
  VaqRun r = Vaq(Quote(missing));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: " + missing.string() + ": No such file or directory\n");
  r = Vaq(Quote(dir));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: " + dir.string() + ": Is a directory\n");
}

TEST_F(InfoTest, FindsANameWrittenInOtherLetterCase) {
  Write("quiet.vaq", fixtures::TinySong().Bytes());
  const VaqRun r = Vaq(Quote(dir / "QUIET.VAQ"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Squeeze(r.out).find("Title: Tiny\n"), std::string::npos);
}

// A wrong command line is one line saying what is wrong and one pointing at the help, exit
// status 2: never the whole usage.
TEST_F(InfoTest, HelpAndUsageErrors) {
  VaqRun r = Vaq("--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: vaq info [OPTION]... SONG.vaq"), std::string::npos);
  struct Case {
    const char* args;
    const char* line;
  } cases[] = {
      {"", "needs a SONG.vaq"},
      {"a.vaq b.vaq", "describes one song at a time (--json takes many)"},
      {"--bogus a.vaq", "unknown option '--bogus'"},
      {"-x a.vaq", "unknown option '-x'"},
      {"--json=yes a.vaq", "--json takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = Vaq(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("vaq info: ") + c.line + "\nTry 'vaq info --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

// --json may stand anywhere, and "--" lets a song's name begin with a dash.
TEST_F(InfoTest, OptionsStandAnywhereAndDashDashEndsThem) {
  Write("-dash.vaq", fixtures::TinySong().Bytes());
  const fs::path song = Write("plain.vaq", fixtures::TinySong().Bytes());
  for (const std::string& args :
       {"--json " + Quote(song), Quote(song) + " --json", "--js " + Quote(song)}) {
    const VaqRun r = Vaq(args);
    EXPECT_EQ(r.code, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out.rfind("{\"file\":", 0), 0u) << args << ": " << r.out;
  }
  const VaqRun dashed = Vaq("-- -dash.vaq", "cd '" + dir.string() + "' &&");
  EXPECT_EQ(dashed.code, 0) << dashed.err;
  EXPECT_NE(Squeeze(dashed.out).find("Title: Tiny\n"), std::string::npos);
}

TEST_F(InfoTest, ReadsASongFromAPipe) {
  const fs::path song = Write("tiny.vaq", fixtures::TinySong().Bytes());
  const VaqRun r = Vaq("/dev/stdin", "cat " + Quote(song) + " |");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Title:"), std::string::npos) << r.out;
}

TEST_F(InfoTest, PipesAndDevicesThatGiveNoSongFailWithTheirReason) {
  const fs::path fifo = dir / "fifo.vaq", idle = dir / "idle.vaq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(idle.c_str(), 0600), 0);
  // A writer that never writes (this end never waits to open); vaq does not inherit it.
  const int idleWriter = ::open(idle.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(idleWriter, 0);
  struct Case {
    std::string path, reason, before = "";
  };
  const Case cases[] = {
      {fifo.string(), "Not a regular file"},  // opening it would wait for a writer for ever
      {idle.string(), "Not a regular file"},  // reading it would wait for a byte for ever
      {"/dev/zero", "Not a regular file"},
      {"/dev/null", "Not a regular file"},
      {"/dev/stdin", "too large: more than 67108864 bytes", "cat /dev/zero |"},  // never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " " + c.path);
    const VaqRun r = Vaq(Quote(c.path), c.before);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vaq: " + c.path + ": " + c.reason + "\n");
  }
  ::close(idleWriter);
}

}  // namespace
}  // namespace vaq::song

// What every subcommand of the vaq tool shares, as a user meets it: --help and --version,
// one wording for each fault, '-' for standard output, and the exit status after a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/vgm_export.h"
#include "support/run_vaq.h"
#include "support/test_songs.h"

namespace vaq::audio {
namespace {

using testing::GridSong;
using testing::WriteSong;
using vaq::testing::ReadFile;
using vaq::testing::RunInTerminal;
using vaq::testing::RunVaq;
using vaq::testing::TerminalRun;
using vaq::testing::VaqRun;

const std::string kDir = VAQ_TEST_BINARY_DIR;

// How many of our temporary files (".NAME.tmp-...") are in `dir`.
size_t TemporariesIn(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    n += name[0] == '.' && name.find(".tmp-") != std::string::npos;
  }
  return n;
}

TEST(VaqTool, EveryCommandAnswersHelpAndVersion) {
  for (const char* command : {"info", "render", "play", "vgm", "opl-render"}) {
    for (const char* args : {"--help", "-h", "x.vaq --help", "--version", "x.vaq out --version"}) {
      SCOPED_TRACE(std::string(command) + " " + args);
      const VaqRun r = RunVaq(std::string(command) + " " + args);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      if (std::strstr(args, "--version")) {
        EXPECT_EQ(r.out, "vaq " VAQ_VERSION "\n");
      } else {
        EXPECT_EQ(r.out.rfind("Usage: vaq " + std::string(command), 0), 0u) << r.out;
      }
    }
  }
}

TEST(VaqTool, EachFaultHasOneWordingInEveryCommand) {
  const std::string song = WriteSong(GridSong(1, 2, 1), "tool_fault.vaq");
  const std::string log = kDir + "/tool_fault.log";
  std::ofstream(log) << "0 0 B0 32\nend 10\n";
  const std::string missing = kDir + "/tool_missing";
  const std::string noDir = kDir + "/tool_no_such_dir/out";
  const std::string missingLine = "vaq: " + missing + ": No such file or directory\n";
  const std::string createLine = "vaq: " + noDir + ": cannot create: No such file or directory\n";
  struct Case {
    std::string args, err;
  };
  const Case cases[] = {
      {"info " + missing, missingLine},
      {"render " + missing + " " + kDir + "/tool_x.wav", missingLine},
      {"play " + missing, missingLine},
      {"vgm " + missing + " " + kDir + "/tool_x.vgm", missingLine},
      {"opl-render " + missing + " " + kDir + "/tool_x.raw", missingLine},
      {"render " + song + " " + noDir, createLine},
      {"render --format flac " + song + " " + noDir, createLine},
      {"vgm " + song + " " + noDir, createLine},
      {"opl-render " + log + " " + noDir, createLine},
      {"render " + song + " /dev/full", "vaq: /dev/full: write failed: No space left on device\n"},
  };
  for (const Case& c : cases) {
    const VaqRun r = RunVaq(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// vaq vgm: one line on stderr naming the file, exit code 1; a good song writes a file.
TEST(VgmCommand, ReportsDamageInOneLineAndWritesGoodSongs) {
  const std::string bad = kDir + "/vgm_cmd_bad.vaq";
  { std::ofstream(bad) << "not a song"; }
  const std::string out = kDir + "/vgm_cmd.vgm";
  std::remove(out.c_str());
  const VaqRun r = RunVaq("vgm " + bad + " " + out);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err, "vaq: " + bad + ": not a VAQ song: bad magic\n");
  EXPECT_FALSE(std::ifstream(out).good());

  song::SongWriter w;
  w.Title("Cli").TicksPerBeat(24).InitialTempo(120);
  w.AddTrack().Volume(0, 127).Note(0, 60, 4);
  const std::string good = WriteSong(w.Bytes(), "vgm_cmd_good.vaq");
  ASSERT_EQ(RunVaq("vgm " + good + " " + out).code, 0);
  const std::string bytes = ReadFile(out);
  ASSERT_GE(bytes.size(), 0x80u);
  EXPECT_EQ(bytes.substr(0, 4), "Vgm ");
  // The release at tick 4: period 4 of 20 ms.
  EXPECT_EQ(Le32(bytes, 0x18), session::VgmSampleOfUs(80000));
  for (const std::string& p : {bad, out, good}) std::remove(p.c_str());
}

TEST(VaqTool, VgmToStandardOutputIsTheFileItWouldWrite) {
  const std::string song = WriteSong(GridSong(3, 4, 2), "tool_vgm.vaq");
  const std::string file = kDir + "/tool_vgm.vgm";
  std::remove((kDir + "/-").c_str());
  ASSERT_EQ(RunVaq("vgm " + song + " " + file).code, 0);
  const VaqRun r = RunVaq("vgm " + song + " -");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "Vgm ");
  EXPECT_EQ(r.out, ReadFile(file));
  EXPECT_FALSE(std::ifstream(kDir + "/-").good()) << "no file named '-'";
}

TEST(VaqTool, RenderToAPipeStreamsWavWithItsSizesUnknown) {
  const std::string song = WriteSong(GridSong(4, 6, 2), "tool_stream.vaq");
  const std::string file = kDir + "/tool_stream.wav";
  ASSERT_EQ(RunVaq("render " + song + " " + file).code, 0);
  const VaqRun piped = RunVaq("render " + song + " -", vaq::testing::PipedThrough(" | cat"));
  ASSERT_EQ(piped.err, "");  // the pipe's status is cat's
  const std::string whole = ReadFile(file);
  ASSERT_GT(whole.size(), 44u);
  ASSERT_EQ(piped.out.size(), whole.size());
  EXPECT_EQ(piped.out.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(piped.out, 4), 0xFFFFFFFFu);
  // The format, then the title in an INFO list, as in the file.
  const size_t data = whole.find("data");
  ASSERT_NE(whole.find("INAM\x06\0\0\0Grid\0\0"), std::string::npos);
  ASSERT_EQ(piped.out.find("data"), data);
  EXPECT_EQ(Le32(piped.out, data + 4), 0xFFFFFFFFu);
  EXPECT_EQ(piped.out.substr(8, data - 8), whole.substr(8, data - 8))
      << "the same format and title";
  EXPECT_EQ(piped.out.substr(data + 8), whole.substr(data + 8)) << "the same samples";
  const VaqRun flac =
      RunVaq("render --format flac " + song + " -", vaq::testing::PipedThrough(" | cat"));
  ASSERT_EQ(flac.err, "");
  EXPECT_EQ(flac.out.substr(0, 4), "fLaC");
}

// One object per song and line; the title's Windows-1252 bytes as UTF-8 with quotes,
// backslashes and control characters (C0 and C1) escaped; a song that cannot be read is
// reported after the others, and the exit code says so.
TEST(VaqTool, InfoAsJsonGivesOneObjectPerSong) {
  song::SongWriter w;
  w.Title("Q\"\\\x01\x81\xE9").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice());
  w.AddTrack(2).Instrument(0, sine).Volume(0, 127).Note(5, 60, 10);
  w.AddTrack(0);
  const std::string song = WriteSong(w.Bytes(), "tool_json.vaq");
  const std::string grid = WriteSong(GridSong(2, 5, 3), "tool_json_grid.vaq");
  const VaqRun r = RunVaq("info --json " + song + " " + kDir + "/tool_json_missing.vaq " + grid);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: " + kDir + "/tool_json_missing.vaq: No such file or directory\n");
  const size_t line = r.out.find('\n');
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(
      r.out.substr(0, line),
      "{\"file\":\"" + song +
          "\",\"title\":\"Q\\\"\\\\\\u0001\\u0081\xC3\xA9\",\"mode\":\"melodic\",\"tempo\":120,"
          "\"ticksPerBeat\":25,\"seconds\":0.3,\"tracks\":[{\"index\":0,\"kind\":\"melodic\","
          "\"instrument\":{\"index\":0,\"short\":\"SINE\",\"name\":\"Sine\"}},"
          "{\"index\":1,\"kind\":\"off\",\"instrument\":null}]}");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_NE(r.out.find("{\"file\":\"" + grid + "\""), std::string::npos);
}

// A file name is bytes: one that is not UTF-8 still gives a JSON line that is, each bad byte
// as U+FFFD, and no control byte reaches the terminal raw.
TEST(VaqTool, InfoAsJsonOfAFileNameThatIsNotUtf8IsValidJson) {
  const std::string song = WriteSong(GridSong(2, 5, 3), "tool_json_\xff\x1b.vaq");
  const VaqRun r = RunVaq("info --json '" + song + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string name = song.substr(0, song.rfind('/') + 1);
  EXPECT_EQ(r.out.rfind("{\"file\":\"" + name + "tool_json_\xEF\xBF\xBD\\u001b.vaq\",", 0), 0u)
      << r.out;
}

// Text info gives the length of one playback as m:ss.s, as --json gives it in seconds.
TEST(VaqTool, TextInfoShowsTheLengthThatJsonGives) {
  const std::string song = WriteSong(GridSong(30, 6, 2), "tool_length.vaq");
  const VaqRun json = RunVaq("info --json " + song);
  ASSERT_EQ(json.code, 0) << json.err;
  const size_t at = json.out.find("\"seconds\":");
  ASSERT_NE(at, std::string::npos) << json.out;
  const double seconds = std::stod(json.out.substr(at + 10));
  ASSERT_GT(seconds, 1.0);
  char expected[32];
  const auto tenths = static_cast<unsigned>(seconds * 10 + 0.5);
  std::snprintf(expected, sizeof expected, "Length:          %u:%02u.%u\n", tenths / 600,
                tenths / 10 % 60, tenths % 10);
  const VaqRun text = RunVaq("info " + song);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "in:\n" << text.out;
}

// The forms of an option that every command takes alike, where the old parsers each took some.
TEST(VaqTool, OptionsStandAnywhereInAnyForm) {
  const std::string song = WriteSong(GridSong(2, 3, 2), "tool_forms.vaq");
  const std::string dir = kDir + "/tool_forms_out";
  const char* forms[] = {"play --buffer=256 SONG",   "play -- SONG",
                         "play SONG --repeat 0",     "render -j4 -o DIR SONG",
                         "render -qj 2 -o DIR SONG", "render SONG DIR/x.wav --rate=22050",
                         "info SONG --json",         "vgm -- SONG DIR/x.vgm"};
  for (std::string args : forms) {
    args.replace(args.find("SONG"), 4, song);
    for (size_t d; (d = args.find("DIR")) != std::string::npos;) args.replace(d, 3, dir);
    const VaqRun r = RunVaq(args);
    EXPECT_EQ(r.code, 0) << args << ": " << r.err;
  }
}

// A request that cannot be met is a usage error: one line saying why, one pointing at the
// help, exit status 2, and no file.
TEST(VaqTool, ImpossibleRequestsAreUsageErrors) {
  const std::string song =
      WriteSong(GridSong(2, 5, 3), "tool_impossible.vaq");  // 0.3 s, then the tail
  const std::string out = kDir + "/tool_impossible.wav";
  struct Case {
    std::string args, line;
  } cases[] = {
      {"render --start 5 " + song + " " + out,
       "--start 0:05.0 is not before the song's end at 0:00.3"},
      {"render --start 0.7 --repeat 1 " + song + " " + out,
       "--start 0:00.7 is not before the song's end at 0:00.5 (with its repeats)"},
      {"render --start 2 --end 1 " + song + " " + out, "--end 1 is not after --start 2"},
      {"render --end 0 " + song + " " + out, "--end 0 is not after --start 0"},
      {"render --mute 0 --solo 1 " + song + " " + out,
       "--mute and --solo do not go together (--solo alone leaves out every other track)"},
      {"render --format mp3 " + song + " " + out,
       "--format mp3 does not agree with the name '" + out + "'"},
      {"render " + song, "needs OUT after SONG.vaq"},
      {"render " + song + " " + out + " more", "too many operands"},
      {"render -j 2 " + song + " " + out, "-j goes with -o"},
  };
  for (const Case& c : cases) {
    std::remove(out.c_str());
    const VaqRun r = RunVaq(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.err, "vaq render: " + c.line + "\nTry 'vaq render --help'.\n") << c.args;
    EXPECT_FALSE(std::ifstream(out).good()) << c.args;
  }
  const VaqRun play = RunVaq("play --mute 0 --solo 1 " + song);
  EXPECT_EQ(play.code, 2);
  EXPECT_EQ(play.err.rfind("vaq play: --mute and --solo do not go together", 0), 0u) << play.err;
  // A --start the song reaches with its repeats is heard.
  EXPECT_EQ(RunVaq("render --start 0.4 --repeat 1 " + song + " " + out).code, 0);
  // A format that agrees with the name, or a name that says none, is taken.
  EXPECT_EQ(RunVaq("render --format flac " + song + " " + kDir + "/tool_impossible.FLAC").code, 0);
  EXPECT_EQ(RunVaq("render --format flac " + song + " " + kDir + "/tool_impossible.sound").code, 0);
}

// A device path for standard output streams as "-" does: our header, never libsndfile's
// complaint about pipes.
TEST(VaqTool, RenderToDevStdoutIsRenderToStandardOutput) {
  const std::string song = WriteSong(GridSong(4, 6, 2), "tool_devstdout.vaq");
  for (const char* format : {"wav", "flac"}) {
    const VaqRun dash = RunVaq("render --format " + std::string(format) + " " + song + " -",
                               vaq::testing::PipedThrough(" | cat"));
    const VaqRun device =
        RunVaq("render --format " + std::string(format) + " " + song + " /dev/stdout",
               vaq::testing::PipedThrough(" | cat"));
    EXPECT_EQ(device.err, "") << format;
    EXPECT_GT(device.out.size(), 1000u) << format;
    EXPECT_EQ(device.out, dash.out) << format;
  }
}

TEST(VaqTool, TheOutputStageIsOnByDefaultAndCanBeTurnedOff) {
  const std::string song = WriteSong(GridSong(3, 4, 2), "tool_dc.vaq");
  const std::string on = kDir + "/tool_dc_on.wav", off = kDir + "/tool_dc_off.wav";
  ASSERT_EQ(RunVaq("render " + song + " " + on).code, 0);
  ASSERT_EQ(RunVaq("render --dc-filter on " + song + " " + kDir + "/tool_dc_on2.wav").code, 0);
  ASSERT_EQ(RunVaq("render --dc-filter=off " + song + " " + off).code, 0);
  EXPECT_EQ(ReadFile(on), ReadFile(kDir + "/tool_dc_on2.wav"));
  EXPECT_NE(ReadFile(on), ReadFile(off));
  EXPECT_EQ(ReadFile(on).size(), ReadFile(off).size());
  EXPECT_EQ(RunVaq("play --dc-filter off " + song).code, 0);
  for (const char* command : {"render", "play"}) {
    const VaqRun r = RunVaq(std::string(command) + " --dc-filter maybe " + song + " " + off);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vaq " + std::string(command) +
                         ": --dc-filter must be on or off, not 'maybe'\nTry 'vaq " +
                         std::string(command) + " --help'.\n");
  }
}

TEST(VaqTool, ALSAWithoutASoundCardSaysNothingOfItsOwn) {
  const std::string song = WriteSong(GridSong(1, 2, 1), "tool_alsa.vaq");
  const VaqRun r = RunVaq("play " + song, vaq::testing::OnDriver("alsa"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
  // With a card nothing at all; without one, our own line alone.
  EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Columns of the status lines in `output` (one column a character), from byte `from` on.
std::vector<size_t> StatusWidths(const std::string& output, size_t from) {
  std::vector<size_t> widths;
  size_t start = output.find('\r', from);
  while (start != std::string::npos) {
    const size_t end = output.find_first_of("\r\n", start + 1);
    std::string line = output.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (line.rfind("\033[K", 0) == 0) line.erase(0, 3);
    if (!line.empty()) {
      widths.push_back(static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      })));
    }
    start = end == std::string::npos || output[end] == '\n' ? output.find('\r', end) : end;
  }
  return widths;
}

TEST(VaqTool, TheStatusLineFitsTheTerminalAndFollowsItsResizing) {
  song::SongWriter w;
  w.Title("A title far too long for any narrow terminal window").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice());
  song::TrackWriter& t = w.AddTrack(2);
  t.Instrument(0, sine).Volume(0, 127);
  for (uint16_t i = 1; i <= 60; ++i) t.Note(static_cast<uint16_t>(i * 2), 69, 1);
  const std::string song = WriteSong(w.Bytes(), "tool_narrow.vaq");

  size_t resizedAt = std::string::npos;
  const TerminalRun r = RunInTerminal(
      {"play", song},
      [&](vaq::testing::Terminal& term) {
        if (resizedAt == std::string::npos && StatusWidths(term.Output(), 0).size() >= 3) {
          term.Resize(24);
          resizedAt = term.Output().size();
        }
      },
      70);
  const std::string& output = r.output;
  ASSERT_NE(resizedAt, std::string::npos) << output;
  for (const size_t width : StatusWidths(output.substr(0, resizedAt), 0)) EXPECT_LE(width, 69u);
  // The line being drawn when the size changed may still have the old width.
  std::vector<size_t> after = StatusWidths(output, resizedAt);
  ASSERT_GE(after.size(), 3u) << output;
  for (size_t i = 1; i < after.size(); ++i) EXPECT_LE(after[i], 23u) << output;
  EXPECT_NE(output.find("A title far"), std::string::npos) << "the title shortened, not gone";
}

// vaq play of a long song, stopped by `sig` once it plays: how the process ended.
int PlayStoppedBy(int sig) {
  const std::string song = WriteSong(GridSong(400, 5, 3), "tool_long.vaq");
  int out[2];
  if (::pipe(out) != 0) return -2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execl(VAQ_TOOL, VAQ_TOOL, "play", song.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  char chunk[256];
  ssize_t n;
  while (seen.find("Playing") == std::string::npos &&
         (n = ::read(out[0], chunk, sizeof chunk)) > 0) {
    seen.append(chunk, static_cast<size_t>(n));
  }
  ::kill(pid, sig);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(VaqTool, PlayStoppedByCtrlCOrSigtermEndsByThatSignal) {
  EXPECT_EQ(PlayStoppedBy(SIGINT), 130);
  EXPECT_EQ(PlayStoppedBy(SIGTERM), 143);
}

struct Stopped {
  int status = 0;
  std::string err;
};

// `vaq ARGS`, in a process group of its own, stopped by `sig` once `temporaries` of its
// temporary files are in `dir`: sent to the group as Ctrl-C does, or to vaq alone.
Stopped RenderStoppedBy(const std::vector<std::string>& args, int sig, bool toGroup,
                        const std::string& dir, size_t temporaries) {
  const std::string errFile = dir + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    std::vector<const char*> argv{VAQ_TOOL};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(VAQ_TOOL, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  Stopped stopped;
  if (pid < 0) return stopped;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TemporariesIn(dir) < temporaries && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(toGroup ? -pid : pid, sig);
  ::waitpid(pid, &stopped.status, 0);
  stopped.err = ReadFile(errFile);
  return stopped;
}

// Stopped by Ctrl-C or SIGTERM, a rendering (one song, its stems, a batch and all its
// workers, a register log) removes its temporaries, leaves the old file, says so in one line,
// and ends by that signal.
TEST(VaqTool, RenderStoppedByCtrlCOrSigtermLeavesNoTemporaryAndEndsByThatSignal) {
  const std::string song = WriteSong(GridSong(6000, 5, 3), "tool_long_render.vaq");  // 10 minutes
  const std::string log = kDir + "/tool_long_render.log";
  std::ofstream(log) << "0 0 B0 32\nend 200000000\n";
  const std::string dir = kDir + "/tool_stopped";
  // A name that says no format, so that --format may choose any.
  const std::string old = dir + "/old.out";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int sig;
    bool toGroup;
    size_t temporaries;
    std::string said;  // "vaq COMMAND: stopped by SIGxxx; " and this
  } cases[] = {
      {"one song, Ctrl-C",
       {"render", "--quiet", song, old},
       SIGINT,
       true,
       1,
       old + " left as it was"},
      {"one song, SIGTERM",
       {"render", "--quiet", "--format", "mp3", song, old},
       SIGTERM,
       false,
       1,
       old + " left as it was"},
      {"stems, SIGTERM",
       {"render", "--quiet", "--stems", dir, song},
       SIGTERM,
       false,
       1,
       dir + "/00-melodic.wav left as it was"},
      {"batch, Ctrl-C",
       {"render", "--quiet", "-j", "2", "-o", dir, song, song, song},
       SIGINT,
       true,
       2,
       "0 of 3 songs written"},
      {"batch, SIGTERM to vaq alone",
       {"render", "--quiet", "-j", "2", "-o", dir, song, song, song},
       SIGTERM,
       false,
       2,
       "0 of 3 songs written"},
      {"register log, Ctrl-C", {"opl-render", log, old}, SIGINT, true, 1, old + " left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(old) << "the old file\n";
    const Stopped r = RenderStoppedBy(c.args, c.sig, c.toGroup, dir, c.temporaries);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit code " << WEXITSTATUS(r.status) << ": " << r.err;
    EXPECT_EQ(WTERMSIG(r.status), c.sig);
    EXPECT_EQ(r.err, "vaq " + c.args[0] + ": stopped by " +
                         (c.sig == SIGINT ? "SIGINT" : "SIGTERM") + "; " + c.said + "\n");
    EXPECT_EQ(TemporariesIn(dir), 0u);
    EXPECT_EQ(ReadFile(old), "the old file\n");
    // The workers too have gone: nothing writes there any more.
    const size_t entries = std::distance(std::filesystem::directory_iterator(dir), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}),
              static_cast<long>(entries));
  }
}

// A batch started by a program that ignores SIGCHLD (which the batch would inherit) still
// sees each worker end, and finishes.
TEST(VaqTool, ABatchStartedWithChildSignalsIgnoredFinishes) {
  const std::string song = WriteSong(GridSong(3, 5, 3), "tool_sigchld.vaq");
  const std::string dir = kDir + "/tool_sigchld";
  std::filesystem::remove_all(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGCHLD, SIG_IGN);
    ::execl(VAQ_TOOL, VAQ_TOOL, "render", "--quiet", "-j", "2", "-o", dir.c_str(), song.c_str(),
            song.c_str(), song.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still waiting after a minute";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
}

}  // namespace
}  // namespace vaq::audio

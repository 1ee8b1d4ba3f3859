// vaq render and vaq play as the user runs them: exit codes, the one-line errors, and the
// files written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"
#include "songs.h"

namespace vaq::audio {
namespace {

using testing::GridSong;
using testing::WriteSong;

// Runs the built vaq program as a child process and checks what a user would see: exit code,
// messages and the files left behind. Vaq goes through the shell and catches stderr in a file,
// PlayInTerminal gives the program a pseudo-terminal, and Slurp reads whole output files back for
// comparison. The tests share one directory and may run at the same time, so each writes its songs
// under names of its own.
const std::string kDir = VAQ_TEST_BINARY_DIR;

struct Outcome {
  int code;
  std::string err;
};

// `args` reaches the shell unquoted: a caller may append a redirection such as ">file" to catch
// stdout, but a path with a space in it would split into two arguments.
Outcome Vaq(const std::string& args, const std::string& audioDriver = "dummy") {
  // CTest runs the cases of this file in parallel: each keeps its own stderr file.
  const std::string errFile =
      kDir + "/cli_stderr_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  // The assignment in front sets the driver for this command alone. With stderr in a file the
  // program sees no terminal there, which the render test counts on.
  const std::string cmd = "SDL_AUDIODRIVER=" + audioDriver + " " + VAQ_TOOL + " " + args +
                          " </dev/null 2>" + errFile;
  const int status = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  // When a signal kills the program, the shell may report 128 plus the signal number or die of it
  // too, which gives -1; neither can pass for 0 or 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// vaq play in a terminal of its own (a pseudo-terminal), so that it shows its status line
// and meter; runs until it exits. `code` is the exit code, or -1 when a signal ended it.
struct TerminalOutcome {
  int code;
  std::string output;
};

// The child has the pseudo-terminal as stdin, stdout and stderr, so `output` mixes both streams,
// control sequences included. If the exec fails, _exit ends the child without running the test
// program's exit handlers a second time.
TerminalOutcome PlayInTerminal(const std::string& song) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::execl(VAQ_TOOL, VAQ_TOOL, "play", song.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TerminalOutcome outcome{-1, ""};
  if (pid < 0) return outcome;
  // The reading has to go on while the program runs: with nobody emptying the terminal's buffer,
  // it would block once that was full.
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // The 30 seconds limit a silence, not the whole run: the wait starts anew after each chunk.
    if (::poll(&fd, 1, 30000) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the program has gone
    outcome.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(master);
  // The close comes before the wait because after a timeout the program is still running: the
  // hang-up signal ends it by default, the wait returns, and `code` stays -1.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  return outcome;
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VaqRender, WritesWavOrFlacAtTheRateAsked) {
  // Three notes 5 ticks apart and 3 ticks long start at ticks 5, 10 and 15, so the last ends at 15
  // + 3 = 18.
  const std::string song = WriteSong(GridSong(3, 5, 3), "cli.vaq");
  struct Case {
    // The name ending in .out tells no format, so --format must decide there; the last case has no
    // option and leaves it to the extension.
    std::string args, out;
    int rate, format;
  } cases[] = {
      {"", kDir + "/cli.wav", 48000, SF_FORMAT_WAV},
      {"--rate native", kDir + "/cli_native.wav", 49716, SF_FORMAT_WAV},
      {"--rate=44100 --format flac", kDir + "/cli_flac.out", 44100, SF_FORMAT_FLAC},
      {"", kDir + "/cli_by_name.flac", 48000, SF_FORMAT_FLAC},
  };
  for (const Case& c : cases) {
    // A file left by an earlier run could otherwise pass the checks below.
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
  // A plain WAV header takes 44 bytes, so this rules out two files that match only because both
  // are empty or hold no sound.
  EXPECT_GT(a.size(), 44u);
  EXPECT_EQ(a, Slurp(kDir + "/cli_piped.wav"));
}

TEST(VaqRender, BadSongsAndArgumentsFailWithOneLine) {
  std::vector<uint8_t> bytes = GridSong(2, 5, 3);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_bad.vaq");
  const std::string missing = kDir + "/cli_missing.vaq";
  const std::string out = kDir + "/cli_never.wav";
  // Both option cases name the bad song, so the complaint must be about the option although the
  // song would fail as well. '12x' covers a number with characters after it.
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

TEST(VaqOplRender, WritesTheLogsFramesAsTheWholeLogRendererGivesThem) {
  // A note keyed on and off again across more frames than one block of the tool's writing.
  const std::string text =
      "0 0 20 01\n0 0 23 01\n0 0 40 10\n0 0 43 00\n0 0 63 F4\n0 0 83 F4\n"
      "0 0 A0 41\n0 0 C0 31\n0 0 B0 32\n70000 0 B0 12\n70000 0 A0 81\n140001 0 B0 31\n"
      "end 200003\n";
  const std::string logPath = kDir + "/cli_opl.log";
  // The temporary stream ends with the statement, which flushes and closes the log before the tool
  // reads it.
  std::ofstream(logPath) << text;
  opl3::RegisterLog log;
  opl3::LogError error;
  ASSERT_TRUE(opl3::ParseRegisterLog(text, log, error)) << error.message;
  std::vector<int16_t> frames(2 * log.frames);
  opl3::Chip chip;
  opl3::RenderRegisterLog(log, chip, frames.data());
  std::string expected;
  for (const int16_t f : frames) {
    // The expected bytes are low byte first on any machine. Unsigned, the shift brings in no sign
    // bits: -2 is 0xFFFE and becomes FE FF.
    const auto v = static_cast<uint16_t>(f);
    expected += static_cast<char>(v & 0xFF);
    expected += static_cast<char>(v >> 8);
  }

  const std::string out = kDir + "/cli_opl.raw";
  const Outcome r = Vaq("opl-render " + logPath + " " + out);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(out), expected);
}

TEST(VaqOplRender, AFrameCountBeyondMemoryIsWrittenAsItGoesAndAFullDiskIsReported) {
  const std::string logPath = kDir + "/cli_opl_long.log";
  std::ofstream(logPath) << "0 0 B0 32\nend 1000000000000\n";  // four terabytes of frames
  // /dev/full can be opened but fails each write for lack of space. A tool that gathered all the
  // frames first would not get as far as this error.
  const Outcome r = Vaq("opl-render " + logPath + " /dev/full");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: /dev/full: write failed: No space left on device\n");
}

TEST(VaqPlay, PlaysAPlayListToItsEnd) {
  const std::string a = WriteSong(GridSong(2, 3, 2), "cli_a.vaq");
  const std::string b = WriteSong(GridSong(2, 3, 2), "cli_b.vaq");
  // The first line gives the directory, the others the songs, in upper case although the files are
  // in lower case: the lookup has to ignore case.
  std::ofstream(kDir + "/cli_list.vlq") << kDir << "/\nCLI_A.VAQ\nCLI_B.VAQ\n";
  const std::string stdoutFile = kDir + "/cli_play.txt";
  const Outcome r = Vaq("play " + kDir + "/cli_list.vlq >" + stdoutFile);
  EXPECT_EQ(r.code, 0) << r.err;
  // Two notes 3 ticks apart and 2 long end at tick 8, or 160 ms, hence 0:00. The exact match also
  // rules out a status line when stdout is a file.
  EXPECT_EQ(Slurp(stdoutFile), "Playing Grid (0:00)\nPlaying Grid (0:00)\n");
}

TEST(VaqPlay, SongsThatCannotBePlayedAreReportedBeforeTheSoundOutputOpens) {
  std::vector<uint8_t> bytes = GridSong(2, 3, 2);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_play_bad.vaq");
  const std::string good = WriteSong(GridSong(2, 3, 2), "cli_play_good.vaq");
  const std::string missing = kDir + "/cli_play_missing.vaq";
  const std::string missingError = "vaq: " + missing + ": cannot open: No such file or directory\n";
  const std::string badError = "vaq: " + bad + ": not a VAQ song: bad magic\n";
  // A driver that does not exist: any attempt to open the sound output says so on stderr.
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {missing, 1, missingError},
      {missing + " " + bad, 1, missingError + badError},
      {kDir + "/cli_play_missing.vlq", 1,
       "vaq: " + kDir + "/cli_play_missing.vlq: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = Vaq("play " + c.args, "no-such-driver");
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // One playable song among them: the others are reported first, then it plays.
  const Outcome r = Vaq("play " + missing + " " + good + " >" + kDir + "/cli_play_mixed.txt");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, missingError);
  EXPECT_EQ(Slurp(kDir + "/cli_play_mixed.txt"), "Playing Grid (0:00)\n");
}

TEST(VaqPlay, BufferOptionSetsTheDeviceBufferAndVerboseReportsItAndTheUnderruns) {
  const std::string song = WriteSong(GridSong(2, 3, 2), "cli_play_buffer.vaq");
  const std::string range = "vaq play: --buffer needs a number of frames from 64 to 8192\n";
  // The empty string leaves --buffer as the last word with no value, which works only because the
  // option follows the song here. 63 and 8193 lie just outside the range.
  for (const std::string bad : {"", "0", "63", "8193", "1k", "-512"}) {
    const Outcome r = Vaq("play " + song + " --buffer " + bad);
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.err, range) << bad;
  }
  struct Case {
    // 300 is raised to the next power of two, 512. Each latency listed equals three buffers plus 5
    // ms: 3 * 1024 / 48000 s is 64 ms, which makes 69.
    std::string option, line;
  } cases[] = {
      {"", "sound through dummy at 48000 Hz, buffer 1024 frames, latency 69 ms"},
      {"--buffer 300", "sound through dummy at 48000 Hz, buffer 512 frames, latency 37 ms"},
      {"--buffer 2048", "sound through dummy at 48000 Hz, buffer 2048 frames, latency 133 ms"},
  };
  for (const Case& c : cases) {
    const Outcome r = Vaq("play --verbose " + c.option + " " + song + " >/dev/null");
    EXPECT_EQ(r.code, 0) << c.option << ": " << r.err;
    EXPECT_NE(r.err.find("vaq play: " + c.line + "\n"), std::string::npos) << c.option << ": " << r.err;
    EXPECT_NE(r.err.find(" underruns\n"), std::string::npos) << c.option << ": " << r.err;
  }
}

TEST(VaqPlay, TheTerminalMeterShowsAnyTrackVolumeWithinItsColumn) {
  // Volumes above 127 lie outside the format, but a song may hold them: the column is then
  // simply full.
  for (const uint8_t volume : {uint8_t{127}, uint8_t{200}, uint8_t{255}}) {
    song::SongWriter w;
    // 25 ticks to a beat at 120 beats a minute make 500 / 25 = 20 ms a tick, so the last note, at
    // tick 40, starts 0.8 s in.
    w.Title("Loud").TicksPerBeat(25).InitialTempo(120);
    const uint8_t sine = w.AddInstrument(testing::SineVoice());
    song::TrackWriter& t = w.AddTrack(2);
    t.Instrument(0, sine).Volume(0, volume);
    for (uint16_t i = 1; i <= 8; ++i) t.Note(static_cast<uint16_t>(i * 5), 69, 3);
    const std::string path = WriteSong(w.Bytes(), "cli_loud_" + std::to_string(volume) + ".vaq");
    const TerminalOutcome r = PlayInTerminal(path);
    EXPECT_EQ(r.code, 0) << "volume " << int{volume} << ": " << r.output;
    EXPECT_NE(r.output.find("Loud"), std::string::npos) << "volume " << int{volume};
    EXPECT_NE(r.output.find("\u2588"), std::string::npos) << "volume " << int{volume} << ": a full column";
  }
}

}  // namespace
}  // namespace vaq::audio

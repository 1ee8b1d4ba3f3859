// vaq render and vaq play as the user runs them: exit codes, the one-line errors, and the
// files written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"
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
    const VaqRun r = RunVaq("render " + c.args + " " + song + " " + c.out);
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
  ASSERT_EQ(RunVaq("render " + song + " " + kDir + "/cli_file.wav").code, 0);
  ASSERT_EQ(RunVaq("render " + song + " - >" + kDir + "/cli_piped.wav").code, 0);
  const std::string a = ReadFile(kDir + "/cli_file.wav");
  EXPECT_GT(a.size(), 44u);
  EXPECT_EQ(a, ReadFile(kDir + "/cli_piped.wav"));
}

// A song that cannot be read is failed work (exit status 1, one line naming the file); a
// wrong command line is a usage error (exit status 2: one line naming the argument, then
// where the help is). Neither leaves a file behind.
TEST(VaqRender, BadSongsAndArgumentsFailWithOneLine) {
  std::vector<uint8_t> bytes = GridSong(2, 5, 3);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_bad.vaq");
  const std::string missing = kDir + "/cli_missing.vaq";
  const std::string out = kDir + "/cli_never.wav";
  const std::string good = WriteSong(GridSong(2, 5, 3), "cli_good.vaq");
  const std::string tryRender = "\nTry 'vaq render --help'.\n";
  struct Case {
    std::string args, message;
    int code;
  } cases[] = {
      {"render " + bad + " " + out, "vaq: " + bad + ": not a VAQ song: bad magic\n", 1},
      {"render " + missing + " " + out, "vaq: " + missing + ": No such file or directory\n", 1},
      {"render --rate 12x " + bad + " " + out,
       "vaq render: --rate must be 8000..384000 or 'native', not '12x'" + tryRender, 2},
      {"render --format aiff " + bad + " " + out,
       "vaq render: --format must be wav, flac, ogg, opus or mp3, not 'aiff'" + tryRender, 2},
      {"play " + missing, "vaq: " + missing + ": No such file or directory\n", 1},
      {"render --start 1:75 " + good + " " + out,
       "vaq render: --start takes seconds or m:ss, not '1:75'" + tryRender, 2},
      {"render --end=-3 " + good + " " + out,
       "vaq render: --end takes seconds or m:ss, not '-3'" + tryRender, 2},
      {"render --repeat -1 " + good + " " + out,
       "vaq render: --repeat must be 0..1000, not '-1'" + tryRender, 2},
      {"render --mute 0,3 " + good + " " + out,
       "vaq: " + good + ": --mute: no track 3 (the song has 1, from 0)\n", 1},
      {"render --solo 1-x " + good + " " + out,
       "vaq render: --solo takes track numbers such as 1,4,6-9, not '1-x'" + tryRender, 2},
      {"render -j 0 -o " + kDir + " " + good,
       "vaq render: --jobs must be 1..256, not '0'" + tryRender, 2},
      {"render --stems " + kDir + " -o " + kDir + " " + good,
       "vaq render: --stems and -o do not go together" + tryRender, 2},
  };
  for (const Case& c : cases) {
    std::remove(out.c_str());
    const VaqRun r = RunVaq(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    // vaq play first says that the dummy device plays; only the error line matters here.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(std::ifstream(out).good()) << c.args << ": no file for a song that cannot be read";
  }
}

struct SoundFile {
  SF_INFO info{};
  std::string title;
  std::vector<short> samples;
};

SoundFile ReadSound(const std::string& path) {
  SoundFile f;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &f.info);
  if (!file) return f;
  if (const char* t = sf_get_string(file, SF_STR_TITLE)) f.title = t;
  f.samples.resize(static_cast<size_t>(f.info.frames * f.info.channels));
  f.samples.resize(
      static_cast<size_t>(sf_readf_short(file, f.samples.data(), f.info.frames) * f.info.channels));
  sf_close(file);
  return f;
}

// A song of two tracks in the same voice, a note on each, with a title outside ASCII.
std::string TwoTrackSong(const std::string& name) {
  song::SongWriter w;
  w.Title("D\xE9j\xE0 vu").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(testing::SineVoice());
  for (int t = 0; t < 2; ++t) {
    song::TrackWriter& track = w.AddTrack(2);
    track.Instrument(0, sine).Volume(0, 127);
    track.Note(static_cast<uint16_t>(5 + 20 * t), static_cast<uint8_t>(60 + 7 * t), 10);
  }
  return WriteSong(w.Bytes(), name);
}

TEST(VaqRender, EveryFormatThisLibsndfileWritesCarriesTheTitle) {
  const std::string song = TwoTrackSong("cli_tags.vaq");
  for (const char* format : {"wav", "flac", "ogg", "opus", "mp3"}) {
    const std::string out = kDir + "/cli_tags." + format;
    const VaqRun r = RunVaq(std::string("render --format ") + format + " " + song + " " + out);
    if (r.code != 0 && r.err.find("does not write") != std::string::npos) continue;
    ASSERT_EQ(r.code, 0) << format << ": " << r.err;
    const SoundFile f = ReadSound(out);
    EXPECT_EQ(f.info.channels, 2) << format;
    EXPECT_GT(f.info.frames, 48000 / 2) << format;
    EXPECT_EQ(f.title, "D\xC3\xA9j\xC3\xA0 vu") << format << ": the Windows-1252 title as UTF-8";
  }
}

// The stems of a song, each as long as the whole mix, add up to it (within the rounding of
// the resampler's output to 16 bits, two steps for two tracks); a muted track is left out, and
// a solo and a range are rendered as asked.
TEST(VaqRender, StemsAreAsLongAsTheMixAndAddUpToIt) {
  const std::string song = TwoTrackSong("cli_stems.vaq");
  const std::string dir = kDir + "/cli_stems";
  std::filesystem::remove_all(dir);
  ASSERT_EQ(RunVaq("render --dc-filter off " + song + " " + kDir + "/cli_stems_mix.wav").code, 0);
  const VaqRun r = RunVaq("render --dc-filter off --stems " + dir + " " + song);
  ASSERT_EQ(r.code, 0) << r.err;
  const SoundFile mix = ReadSound(kDir + "/cli_stems_mix.wav");
  const SoundFile a = ReadSound(dir + "/00-melodic.wav"), b = ReadSound(dir + "/01-melodic.wav");
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  ASSERT_EQ(a.samples.size(), mix.samples.size());
  ASSERT_EQ(b.samples.size(), mix.samples.size());
  int worst = 0;
  for (size_t i = 0; i < mix.samples.size(); ++i)
    worst = std::max(worst, std::abs(a.samples[i] + b.samples[i] - mix.samples[i]));
  EXPECT_LE(worst, 2);
  EXPECT_GT(*std::max_element(a.samples.begin(), a.samples.end()), 1000);

  ASSERT_EQ(RunVaq("render --dc-filter off --solo 1 " + song + " " + kDir + "/cli_solo.wav").code,
            0);
  EXPECT_EQ(ReadSound(kDir + "/cli_solo.wav").samples.size(), mix.samples.size());
  ASSERT_EQ(RunVaq("render --dc-filter off --mute 0 " + song + " " + kDir + "/cli_mute.wav").code,
            0);
  EXPECT_EQ(ReadSound(kDir + "/cli_mute.wav").samples, ReadSound(kDir + "/cli_solo.wav").samples);
  ASSERT_EQ(RunVaq("render --start 0:00.2 --end 0.6 " + song + " " + kDir + "/cli_range.wav").code,
            0);
  EXPECT_NEAR(static_cast<double>(ReadSound(kDir + "/cli_range.wav").info.frames), 19200, 2);
}

// Several songs into one folder by workers: each written under its own name, a song that
// cannot be read reported in one line and the exit code 1, the others written all the same.
TEST(VaqRender, ManySongsGoIntoAFolderAndAFailureSpoilsNoOther) {
  const std::string dir = kDir + "/cli_batch";
  std::filesystem::remove_all(dir);
  const std::string one = WriteSong(GridSong(2, 5, 3), "cli_batch_a.vaq");
  const std::string two = TwoTrackSong("cli_batch_b.vaq");
  std::vector<uint8_t> bytes = GridSong(2, 5, 3);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_batch_bad.vaq");
  ASSERT_EQ(RunVaq("render " + one + " " + kDir + "/cli_batch_single.flac").code, 0);
  const VaqRun r =
      RunVaq("render -j 2 --format flac -o " + dir + " " + one + " " + bad + " " + two + " " + one);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: " + bad + ": not a VAQ song: bad magic\n");
  EXPECT_EQ(ReadSound(dir + "/cli_batch_a.flac").samples,
            ReadSound(kDir + "/cli_batch_single.flac").samples);
  EXPECT_EQ(ReadSound(dir + "/cli_batch_a-2.flac").samples,
            ReadSound(kDir + "/cli_batch_single.flac").samples);
  EXPECT_GT(ReadSound(dir + "/cli_batch_b.flac").samples.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/cli_batch_bad.flac"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
  EXPECT_EQ(RunVaq("render -o " + dir + " " + one).code, 0);
}

// A play list of a hundred thousand songs of one name: the names are given out before the
// first worker starts, at once, and a name a song of another name holds is passed over
// (NAME-2 here). The workers are not waited for: the batch is ended once three have written.
TEST(VaqRender, AHundredThousandSongsOfOneNameAreNamedAtOnce) {
  const std::string songs = kDir + "/cli_same_name/", dir = kDir + "/cli_same_name_out";
  std::filesystem::remove_all(songs);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(songs);
  const std::vector<uint8_t> bytes = GridSong(1, 2, 1);
  for (const char* name : {"one.vaq", "one-2.vaq"}) {
    std::ofstream(songs + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::string list = songs + "list.vlq";
  {
    std::ofstream out(list);
    out << songs << "\none-2.vaq\n";
    for (int i = 0; i < 100000; ++i) out << "one.vaq\n";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // with its workers, a group of its own to end
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execl(VAQ_TOOL, VAQ_TOOL, "render", "-j", "1", "--quiet", "-o", dir.c_str(), list.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::setpgid(pid, pid);
  // A watchdog, not a measure: naming that took time of the square of the songs' number
  // left the first worker unstarted after minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::vector<std::string> firstThree = {dir + "/one-2.wav", dir + "/one.wav",
                                               dir + "/one-3.wav"};
  const auto written = [&] {
    return std::all_of(firstThree.begin(), firstThree.end(),
                       [](const std::string& f) { return std::filesystem::exists(f); });
  };
  while (!written() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(written()) << "the first three songs were not written within a minute";
  std::filesystem::remove_all(songs);
  std::filesystem::remove_all(dir);
}

// Runs `vaq ARGS` for at most a minute: a rendering that never ends is killed (with its
// workers, the whole process group) and gives -1.
int WatchedVaq(const std::string& args) {
  const int status = std::system(("SDL_AUDIODRIVER=dummy timeout -s KILL 60 " +
                                  std::string(VAQ_TOOL) + " " + args + " </dev/null 2>/dev/null")
                                     .c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) != 137 ? WEXITSTATUS(status) : -1;
}

// An end inside the release tail cuts the tail there; one past it changes nothing. Every way
// of rendering ends, and gives the length asked.
TEST(VaqRender, AnEndInTheReleaseTailCutsItThere) {
  const std::string grid =
      WriteSong(GridSong(3, 5, 3), "cli_tail_end.vaq");  // 0.36 s, then 0.5 s of tail
  song::SongWriter w;
  w.Title("Nothing").TicksPerBeat(24).InitialTempo(120);
  const std::string empty =
      WriteSong(w.Bytes(), "cli_tail_empty.vaq");  // no tracks: 0 s, then the tail
  const std::string dir = kDir + "/cli_tail";
  struct Case {
    std::string song, end, how;
    double seconds;
  } cases[] = {
      {grid, "0.5", "file", 0.5},      {grid, "0.361", "file", 0.361},
      {grid, "0.85", "stdout", 0.85},  {grid, "0.5", "stems", 0.5},
      {grid, "0.5", "batch", 0.5},     {grid, "3", "file", 0.86},
      {empty, "0.001", "file", 0.001}, {empty, "0.3", "file", 0.3},
      {empty, "0.3", "batch", 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song + " --end " + c.end + " " + c.how);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string options = "render --end " + c.end + " ";
    std::string out = dir + "/out.wav";
    int code = -2;
    if (c.how == "file") code = WatchedVaq(options + c.song + " " + out);
    if (c.how == "stdout") code = WatchedVaq(options + c.song + " - >" + out);
    if (c.how == "stems") {
      code = WatchedVaq(options + "--stems " + dir + " " + c.song);
      out = dir + "/00-melodic.wav";
    }
    if (c.how == "batch") {
      code = WatchedVaq(options + "-o " + dir + " " + c.song);
      out = dir + "/" + std::filesystem::path(c.song).stem().string() + ".wav";
    }
    ASSERT_EQ(code, 0) << "killed after a minute when -1";
    EXPECT_NEAR(static_cast<double>(ReadSound(out).info.frames), c.seconds * 48000, 2);
  }
}

TEST(VaqOplRender, WritesTheLogsFramesAsTheWholeLogRendererGivesThem) {
  // A note keyed on and off again across more frames than one block of the tool's writing.
  const std::string text =
      "0 0 20 01\n0 0 23 01\n0 0 40 10\n0 0 43 00\n0 0 63 F4\n0 0 83 F4\n"
      "0 0 A0 41\n0 0 C0 31\n0 0 B0 32\n70000 0 B0 12\n70000 0 A0 81\n140001 0 B0 31\n"
      "end 200003\n";
  const std::string logPath = kDir + "/cli_opl.log";
  std::ofstream(logPath) << text;
  opl3::RegisterLog log;
  const Status parsed = opl3::ParseRegisterLog(text, log);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<int16_t> frames(2 * log.frames);
  opl3::Chip chip;
  opl3::RenderRegisterLog(log, chip, frames.data());
  std::string expected;
  for (const int16_t f : frames) {
    const auto v = static_cast<uint16_t>(f);
    expected += static_cast<char>(v & 0xFF);
    expected += static_cast<char>(v >> 8);
  }

  const std::string out = kDir + "/cli_opl.raw";
  const VaqRun r = RunVaq("opl-render " + logPath + " " + out);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(out), expected);
}

TEST(VaqOplRender, AFrameCountBeyondMemoryIsWrittenAsItGoesAndAFullDiskIsReported) {
  const std::string logPath = kDir + "/cli_opl_long.log";
  std::ofstream(logPath) << "0 0 B0 32\nend 1000000000000\n";  // four terabytes of frames
  const VaqRun r = RunVaq("opl-render " + logPath + " /dev/full");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vaq: /dev/full: write failed: No space left on device\n");
}

TEST(VaqPlay, PlaysAPlayListToItsEnd) {
  const std::string a = WriteSong(GridSong(2, 3, 2), "cli_a.vaq");
  const std::string b = WriteSong(GridSong(2, 3, 2), "cli_b.vaq");
  std::ofstream(kDir + "/cli_list.vlq") << kDir << "/\nCLI_A.VAQ\nCLI_B.VAQ\n";
  const std::string stdoutFile = kDir + "/cli_play.txt";
  const VaqRun r = RunVaq("play " + kDir + "/cli_list.vlq >" + stdoutFile);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(stdoutFile), "Playing Grid (0:00)\nPlaying Grid (0:00)\n");
}

TEST(VaqPlay, SongsThatCannotBePlayedAreReportedBeforeTheSoundOutputOpens) {
  std::vector<uint8_t> bytes = GridSong(2, 3, 2);
  bytes[3] = 'X';
  const std::string bad = WriteSong(bytes, "cli_play_bad.vaq");
  const std::string good = WriteSong(GridSong(2, 3, 2), "cli_play_good.vaq");
  const std::string missing = kDir + "/cli_play_missing.vaq";
  const std::string missingError = "vaq: " + missing + ": No such file or directory\n";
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
    const VaqRun r = RunVaq("play " + c.args, vaq::testing::OnDriver("no-such-driver"));
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // One playable song among them: the others are reported first, then it plays.
  const VaqRun r = RunVaq("play " + missing + " " + good + " >" + kDir + "/cli_play_mixed.txt");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, missingError);
  EXPECT_EQ(ReadFile(kDir + "/cli_play_mixed.txt"), "Playing Grid (0:00)\n");
}

TEST(VaqPlay, BufferAndOutputOptionsSetTheDeviceAndVerboseReportsItAndTheUnderruns) {
  const std::string song = WriteSong(GridSong(2, 3, 2), "cli_play_buffer.vaq");
  for (const std::string bad : {"0", "63", "8193", "1k", "-512"}) {
    const VaqRun r = RunVaq("play " + song + " --buffer " + bad);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err,
              "vaq play: --buffer must be 64..8192, not '" + bad + "'\nTry 'vaq play --help'.\n")
        << bad;
  }
  const VaqRun missing = RunVaq("play " + song + " --buffer");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "vaq play: --buffer needs FRAMES\nTry 'vaq play --help'.\n");
  for (const std::string bad : {"pulseaudio", "alsa", "SDL"}) {
    const VaqRun r = RunVaq("play " + song + " --output " + bad);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err, "vaq play: --output must be pipewire, pulse or sdl, not '" + bad +
                         "'\nTry 'vaq play --help'.\n")
        << bad;
  }
  struct Case {
    std::string option, line;
  } cases[] = {
      {"",
       "sound through SDL's dummy driver at 48000 Hz, buffer 1024 frames, latency 69 ms "
       "(estimated)"},
      {"--buffer 300",
       "sound through SDL's dummy driver at 48000 Hz, buffer 512 frames, latency 37 ms "
       "(estimated)"},
      {"--buffer 2048",
       "sound through SDL's dummy driver at 48000 Hz, buffer 2048 frames, latency 133 ms "
       "(estimated)"},
      {"--output sdl",
       "sound through SDL's dummy driver at 48000 Hz, buffer 1024 frames, latency 69 ms "
       "(estimated)"},
  };
  for (const Case& c : cases) {
    const VaqRun r = RunVaq("play --verbose " + c.option + " " + song + " >/dev/null");
    EXPECT_EQ(r.code, 0) << c.option << ": " << r.err;
    EXPECT_NE(r.err.find("vaq play: " + c.line + "\n"), std::string::npos)
        << c.option << ": " << r.err;
    EXPECT_NE(r.err.find(" late writes\n"), std::string::npos) << c.option << ": " << r.err;
  }
}

TEST(VaqPlay, TheTerminalMeterShowsAnyTrackVolumeWithinItsColumn) {
  // Volumes above 127 lie outside the format, but a song may hold them: the column is then
  // simply full.
  for (const uint8_t volume : {uint8_t{127}, uint8_t{200}, uint8_t{255}}) {
    song::SongWriter w;
    w.Title("Loud").TicksPerBeat(25).InitialTempo(120);
    const uint8_t sine = w.AddInstrument(testing::SineVoice());
    song::TrackWriter& t = w.AddTrack(2);
    t.Instrument(0, sine).Volume(0, volume);
    for (uint16_t i = 1; i <= 8; ++i) t.Note(static_cast<uint16_t>(i * 5), 69, 3);
    const std::string path = WriteSong(w.Bytes(), "cli_loud_" + std::to_string(volume) + ".vaq");
    const TerminalRun r = RunInTerminal({"play", path});
    EXPECT_EQ(r.code, 0) << "volume " << int{volume} << ": " << r.output;
    EXPECT_NE(r.output.find("Loud"), std::string::npos) << "volume " << int{volume};
    EXPECT_NE(r.output.find("\u2588"), std::string::npos)
        << "volume " << int{volume} << ": a full column";
  }
}

// A muted track shows in its meter column; a repeated song plays its length again each time.
TEST(VaqPlay, MutedTracksShowInTheMeterAndRepeatsPlayOn) {
  const std::string path = TwoTrackSong("cli_play_mute.vaq");  // 0.7 s
  const auto started = std::chrono::steady_clock::now();
  const TerminalRun r = RunInTerminal({"play", "--mute", "1", "--repeat", "2", path});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("\u00d7"), std::string::npos) << r.output;
  EXPECT_GE(seconds, 2.1);
  const TerminalRun bad = RunInTerminal({"play", "--solo", "2", path});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.output.find("--solo: no track 2 (the song has 2, from 0)"), std::string::npos)
      << bad.output;
}

// Runs a shell command line; its exit code, -1 when a signal ended it.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    n += entry.is_regular_file() ? 1 : 0;
  return n;
}

TEST(VaqOutput, AWriteThatFailsLeavesTheOldFileAsItWasAndNoTemporary) {
  // A file size limit cuts the writing short as a full disk would (SIGXFSZ ignored, so the
  // write fails with EFBIG instead of the signal ending the program). Every format, and every
  // way of writing one: some encoders go on after a short write without saying so.
  const std::string dir = kDir + "/cli_full";
  const std::string song = WriteSong(GridSong(100, 5, 3), "cli_full.vaq");  // 10 s
  const std::string log = dir + "/long.log";
  // The limits let the first block through (libsndfile 1.2.0's Vorbis writer leaks its stream
  // when its very first page cannot be written), and are below each file's size.
  struct Case {
    std::string args, old;  // old: the file that must stay; "" when it is standard output
    int limitKiB;
  } cases[] = {
      {"render " + song + " " + dir + "/old.out", dir + "/old.out", 16},
      {"render --format flac " + song + " " + dir + "/old.out", dir + "/old.out", 16},
      {"render --format ogg " + song + " " + dir + "/old.out", dir + "/old.out", 16},
      {"render --format opus " + song + " " + dir + "/old.out", dir + "/old.out", 16},
      {"render --format mp3 " + song + " " + dir + "/old.out", dir + "/old.out", 16},
      {"render --format mp3 --stems " + dir + "/stems " + song, dir + "/stems/00-melodic.mp3", 16},
      {"render --format mp3 -o " + dir + "/batch " + song, dir + "/batch/cli_full.mp3", 16},
      {"render --format mp3 " + song + " - >" + dir + "/old.out", "", 16},
      {"vgm " + song + " " + dir + "/old.out", dir + "/old.out", 2},
      {"opl-render " + log + " " + dir + "/old.out", dir + "/old.out", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/stems");
    std::filesystem::create_directories(dir + "/batch");
    std::ofstream(log) << "0 0 B0 32\nend 100000\n";
    const std::string old = c.old.empty() ? dir + "/old.out" : c.old;
    std::ofstream(old) << "the old file\n";
    const size_t before = EntriesIn(std::filesystem::path(old).parent_path());
    const int code =
        Shell("trap '' XFSZ; ulimit -f " + std::to_string(c.limitKiB) + "; SDL_AUDIODRIVER=dummy " +
              std::string(VAQ_TOOL) + " " + c.args + " 2>" + kDir + "/cli_full_err.txt");
    const std::string err =
        ReadFile(kDir + "/cli_full_err.txt");  // the reason in libsndfile's words, or ours
    if (code != 0 && err.find("does not write") != std::string::npos) continue;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(
        err.rfind("vaq: " + (c.old.empty() ? std::string("standard output") : c.old) + ": ", 0), 0u)
        << err;
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (c.old.empty()) continue;
    EXPECT_EQ(ReadFile(old), "the old file\n");
    EXPECT_EQ(EntriesIn(std::filesystem::path(old).parent_path()), before)
        << "a temporary was left";
    // Without the limit the file is replaced.
    EXPECT_EQ(Shell("SDL_AUDIODRIVER=dummy " + std::string(VAQ_TOOL) + " " + c.args), 0);
    EXPECT_GT(ReadFile(old).size(), static_cast<size_t>(c.limitKiB) * 1024);
    EXPECT_EQ(EntriesIn(std::filesystem::path(old).parent_path()), before);
  }
}

// A link that the kernel refuses to follow (here on a mount that follows none) leads no
// command's output to the file it names.
TEST(VaqOutput, ALinkTheKernelRefusesToFollowRedirectsNoOutput) {
  const std::string dir = kDir + "/cli_nofollow";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/mount");
  const std::string victim = dir + "/secret";
  const std::string song = WriteSong(GridSong(3, 5, 3), "cli_nofollow.vaq");
  const std::string mount = "mount -t tmpfs -o nosymfollow,size=1m tmpfs " + dir + "/mount";
  if (::geteuid() != 0 || Shell("unshare -m sh -c '" + mount + "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and mounts that follow no links";
  }
  for (const std::string& command :
       {"render " + song, "render --format mp3 " + song, "vgm " + song}) {
    SCOPED_TRACE(command);
    std::ofstream(victim) << "secret\n";
    const int code =
        Shell("unshare -m sh -c '" + mount + " && ln -s " + victim + " " + dir + "/mount/out && " +
              VAQ_TOOL + " " + command + " " + dir + "/mount/out 2>" + dir + "/err.txt'");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile(dir + "/err.txt"),
              "vaq: " + dir + "/mount/out: cannot create: Too many levels of symbolic links\n");
    EXPECT_TRUE(ReadFile(victim) == "secret\n") << "the file the link names was written";
  }
}

TEST(VaqOutput, SoundDataIsNeverWrittenToATerminal) {
  const std::string song = WriteSong(GridSong(2, 3, 2), "cli_tty.vaq");
  const std::string log = kDir + "/cli_tty.log";
  std::ofstream(log) << "0 0 B0 32\nend 1000\n";
  struct Case {
    std::vector<std::string> args;
    const char* refusal;
  } cases[] = {
      {{"render", song, "-"}, "will not write sound data to a terminal"},
      {{"render", song, "/dev/stdout"}, "will not write sound data to a terminal"},
      {{"opl-render", log, "-"}, "will not write sound data to a terminal"},
      {{"opl-render", log, "/dev/tty"}, "will not write sound data to a terminal"},
      {{"vgm", song, "-"}, "will not write a VGM file to a terminal"},
  };
  for (const Case& c : cases) {
    const TerminalRun r = RunInTerminal(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
    EXPECT_LT(r.output.size(), 200u)
        << c.args[0] << " " << c.args.back() << ": binary data reached the terminal";
  }
}

TEST(VaqText, TextFromFilesReachesTheTerminalWithItsControlBytesMasked) {
  song::SongWriter w;
  w.Title("Bell\x1b[2J\x07").TicksPerBeat(25).InitialTempo(120);
  w.AddTrack(2).Volume(0, 100).Volume(2, 90);
  const std::string song = WriteSong(w.Bytes(), "cli_mask.vaq");
  const std::string list = kDir + "/cli_mask.vlq";
  std::ofstream(list) << kDir << "/\nCLI_MASK.VAQ\n\x1b]0;pwned\x07.vaq\n";
  const std::string log = kDir + "/cli_mask.log";
  std::ofstream(log) << "\x1b[2J 0 20 01\nend 10\n";
  const std::string stdoutFile = kDir + "/cli_mask.txt";
  VaqRun r = RunVaq("play " + list + " >" + stdoutFile);
  EXPECT_EQ(ReadFile(stdoutFile), "Playing Bell?[2J? (0:00)\n");
  EXPECT_EQ(r.err, "vaq: " + kDir + "/?]0;pwned?.vaq: No such file or directory\n");
  r = RunVaq("opl-render " + log + " " + kDir + "/cli_mask.raw");
  EXPECT_EQ(r.err, "vaq: " + log + ":1: bad sample index '?[2J'\n");
}

// What the user typed, or the environment holds, comes back in the one-line errors with its
// control bytes masked, as text from files does.
TEST(VaqText, ArgumentsAndTheEnvironmentQuotedInErrorsReachTheTerminalMasked) {
  const std::string song = WriteSong(GridSong(1, 2, 1), "cli_mask_args.vaq");
  const std::string retitle = "\x1b]0;pwned\x07", masked = "?]0;pwned?";
  const std::string quoted = "'" + retitle + "'";
  const std::string out = kDir + "/cli_mask_args.wav";
  const std::string render = "vaq render: ", play = "vaq play: ";
  const std::string renderHelp = "\nTry 'vaq render --help'.\n",
                    playHelp = "\nTry 'vaq play --help'.\n";
  struct Case {
    std::string args, err, audioDriver = "dummy";
  };
  const Case cases[] = {
      {quoted, "vaq: unknown command '" + masked + "'\nTry 'vaq --help'.\n"},
      {"render '--" + retitle + "' " + song + " " + out,
       render + "unknown option '--" + masked + "'" + renderHelp},
      {"play '--" + retitle + "' " + song, play + "unknown option '--" + masked + "'" + playHelp},
      {"render --rate " + quoted + " " + song + " " + out,
       render + "--rate must be 8000..384000 or 'native', not '" + masked + "'" + renderHelp},
      {"render --format " + quoted + " " + song + " " + out,
       render + "--format must be wav, flac, ogg, opus or mp3, not '" + masked + "'" + renderHelp},
      {"render --start " + quoted + " " + song + " " + out,
       render + "--start takes seconds or m:ss, not '" + masked + "'" + renderHelp},
      {"render --end " + quoted + " " + song + " " + out,
       render + "--end takes seconds or m:ss, not '" + masked + "'" + renderHelp},
      {"render --repeat " + quoted + " " + song + " " + out,
       render + "--repeat must be 0..1000, not '" + masked + "'" + renderHelp},
      {"render --dc-filter " + quoted + " " + song + " " + out,
       render + "--dc-filter must be on or off, not '" + masked + "'" + renderHelp},
      {"render -j " + quoted + " -o " + kDir + " " + song,
       render + "--jobs must be 1..256, not '" + masked + "'" + renderHelp},
      {"render --mute " + quoted + " " + song + " " + out,
       render + "--mute takes track numbers such as 1,4,6-9, not '" + masked + "'" + renderHelp},
      {"play --start " + quoted + " " + song,
       play + "--start takes seconds or m:ss, not '" + masked + "'" + playHelp},
      {"play --repeat " + quoted + " " + song,
       play + "--repeat must be -1..1000, not '" + masked + "'" + playHelp},
      {"play --dc-filter " + quoted + " " + song,
       play + "--dc-filter must be on or off, not '" + masked + "'" + playHelp},
      {"play " + song,
       play + "no sound output (sdl: Audio target '" + masked +
           "' not available); playing silently on the system clock\n",
       quoted},
  };
  for (const Case& c : cases) {
    const VaqRun r = RunVaq(c.args + " >/dev/null", vaq::testing::OnDriver(c.audioDriver));
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

TEST(VaqOplRender, ReadsItsLogAsSongsAreRead) {
  const std::string fifo = kDir + "/cli_opl.fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string idle = kDir + "/cli_opl_idle.fifo";
  std::remove(idle.c_str());
  ASSERT_EQ(::mkfifo(idle.c_str(), 0600), 0);
  const int idleWriter = ::open(idle.c_str(), O_RDWR | O_CLOEXEC);  // writes nothing
  ASSERT_GE(idleWriter, 0);
  const std::string out = kDir + "/cli_opl_never.raw";
  struct Case {
    std::string log, message, before = "";
  } cases[] = {
      {kDir, "Is a directory"},
      {fifo, "Not a regular file"},
      {idle, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {"/dev/stdin", "too large: more than 67108864 bytes", "cat /dev/zero |"},
  };
  for (const Case& c : cases) {
    const VaqRun r = RunVaq("opl-render " + c.log + " " + out, vaq::testing::Before(c.before));
    EXPECT_EQ(r.code, 1) << c.log;
    EXPECT_EQ(r.err, "vaq: " + c.log + ": " + c.message + "\n");
    EXPECT_FALSE(std::ifstream(out).good()) << c.log;
  }
  ::close(idleWriter);
  std::remove(fifo.c_str());
  std::remove(idle.c_str());
}

// vaq play started in the background of a terminal (as `vaq play SONG &` does) that stops
// background writes (stty tostop): it neither changes the terminal's modes nor writes to it,
// so it never stops on SIGTTOU, and SIGTERM ends it by that signal. A process of the test
// holds the terminal's foreground and plays the shell.
TEST(VaqPlay, InTheBackgroundItLeavesTheTerminalAloneAndEndsOnSigterm) {
  const std::string song = WriteSong(GridSong(400, 5, 3), "cli_background.vaq");
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  if (shell == 0) {
    termios modes{};
    ::tcgetattr(STDIN_FILENO, &modes);
    modes.c_lflag |= TOSTOP;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);  // a job of its own, not the terminal's foreground
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      ::execl(VAQ_TOOL, VAQ_TOOL, "play", song.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::usleep(1'500'000);
    int status = 0;
    if (::waitpid(job, &status, WNOHANG | WUNTRACED) != 0) {
      ::kill(job, SIGKILL);
      ::_exit(WIFSTOPPED(status) ? 90 : 91);  // stopped, or ended by itself
    }
    termios now{};
    ::tcgetattr(STDIN_FILENO, &now);
    const bool same = now.c_lflag == modes.c_lflag;
    ::kill(job, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(job, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      ::usleep(20'000);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(job, SIGKILL);
      ::_exit(92);  // SIGTERM did not end it
    }
    if (!same) ::_exit(93);
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }
  ASSERT_GT(shell, 0);
  std::string output;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 30000) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(shell, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143)
      << "90 stopped, 91 ended early, 92 SIGTERM ignored, 93 modes changed";
  EXPECT_EQ(output.find("\033[K"), std::string::npos)
      << "no status line from the background: " << output;
}

// n on the last song ends the list, and says so.
TEST(VaqPlay, NextOnTheLastSongSaysTheListEnds) {
  const std::string song = WriteSong(GridSong(400, 5, 3), "cli_next_last.vaq");
  bool sent = false;
  const TerminalRun r = RunInTerminal({"play", song}, [&](vaq::testing::Terminal& term) {
    if (!sent && term.Output().find("(1/1)") != std::string::npos) sent = term.Type("n");
  });
  const std::string& output = r.output;
  ASSERT_TRUE(sent) << output;
  EXPECT_EQ(r.code, 0) << output;
  EXPECT_NE(output.find("That was the last song: the list ends here."), std::string::npos)
      << output;
}

TEST(VaqPlay, APlayListStartsItsFirstSongBeforeLookingAtTheRest) {
  // The second entry cannot be read: it is reported only when its turn comes, after the
  // first song has started.
  WriteSong(GridSong(2, 3, 2), "cli_lazy_a.vaq");
  const std::string list = kDir + "/cli_lazy.vlq";
  std::ofstream(list) << kDir << "/\nCLI_LAZY_A.VAQ\nCLI_LAZY_MISSING.VAQ\nCLI_LAZY_A.VAQ\n";
  const TerminalRun r = RunInTerminal({"play", list});
  EXPECT_EQ(r.code, 0) << r.output;
  const size_t playing = r.output.find("Grid");
  const size_t missing = r.output.find("CLI_LAZY_MISSING.VAQ: No such file or directory");
  ASSERT_NE(playing, std::string::npos) << r.output;
  ASSERT_NE(missing, std::string::npos) << r.output;
  EXPECT_LT(playing, missing) << r.output;
  EXPECT_NE(r.output.find("(3/3)"), std::string::npos) << "the third entry plays too: " << r.output;
}

}  // namespace
}  // namespace vaq::audio

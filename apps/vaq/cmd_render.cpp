// vaq render: playbacks of songs rendered offline to sound files: one song to one file, a
// song's tracks to one file each, or many songs into a folder by worker processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/playback.h"
#include "audio/sound_file.h"
#include "engine/playback.h"
#include "commands.h"
#include "opl3/chip.h"
#include "platform/text.h"
#include "playlist/playlist.h"
#include "song_choice.h"
#include "sound_output.h"

extern char** environ;

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq render [OPTIONS] SONG.vaq OUT\n"
    "       vaq render [OPTIONS] --stems DIR SONG.vaq\n"
    "       vaq render [OPTIONS] -o DIR SONG.vaq|LIST.vlq ...\n"
    "Renders one playback of SONG (from Play to its end, then the release tail) to OUT,\n"
    "as fast as the processor allows. OUT '-' writes to standard output as it renders\n"
    "(not to a terminal); an existing OUT is replaced only once the whole rendering is in.\n"
    "With --stems, each track that sounds goes to a file of its own in DIR, named by its\n"
    "number and role (03-melodic.wav, 00-4-op.wav, 07-percussion.wav), each as long as the\n"
    "whole mix. With -o, every song named or listed goes to DIR as NAME.EXT, several at a\n"
    "time; a song that fails is reported in one line and the others are still written.\n"
    "\n"
    "Options:\n"
    "  --rate RATE      output rate in Hz, or 'native' for the chip's own 49716 Hz\n"
    "                   (default 48000)\n"
    "  --format FORMAT  wav, flac, ogg (Vorbis), opus or mp3, as far as this system's\n"
    "                   libsndfile writes them (default: by the name of OUT, else wav);\n"
    "                   every file carries the song's title as its tag\n"
    "  --dc-filter on|off\n"
    "                   the sound card's output stage, a high-pass of 5 Hz that takes away\n"
    "                   the chip's DC offset (default on; off gives the chip's own output)\n"
    "  --start TIME     start hearing at TIME into the song, seconds or m:ss; the part\n"
    "                   before is played silently, so the rest is exact (default 0)\n"
    "  --end TIME       stop at TIME, without a release tail (default: the song's end)\n"
    "  --repeat N       play the song N more times, the tail only after the last\n"
    "                   (default 0)\n"
    "  --mute LIST      leave out these tracks, numbers as 'vaq info' shows them, such as\n"
    "                   1,4,6-9 (default: none)\n"
    "  --solo LIST      leave out every track but these (default: all heard)\n"
    "  --stems DIR      one file per track that sounds, into DIR (created if missing)\n"
    "  -o DIR           the output folder for one or more songs (created if missing)\n"
    "  -j N             songs rendered at once with -o (default: the processor count)\n"
    "  --quiet          no progress bar (default: one on a terminal)\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n";

bool EndsWith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// "--name value" or "--name=value"; advances i past what it used.
bool OptionValue(int argc, char** argv, int& i, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(argv[i], name, n) != 0) return false;
  if (argv[i][n] == '=') {
    value = argv[i] + n + 1;
    return true;
  }
  if (argv[i][n] != '\0') return false;
  if (i + 1 >= argc) {
    value.clear();
    return true;
  }
  value = argv[++i];
  return true;
}

void DrawBar(double fraction, const std::string& after) {
  constexpr int kWidth = 30;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %s", filled, "##############################", kWidth - filled,
               "..............................", static_cast<int>(fraction * 100 + 0.5), after.c_str());
  std::fflush(stderr);
}

void DrawProgress(uint64_t doneUs, uint64_t totalUs) {
  const double fraction = totalUs ? static_cast<double>(doneUs) / static_cast<double>(totalUs) : 1.0;
  const auto seconds = static_cast<unsigned>(totalUs / 1000000);
  const auto done = static_cast<unsigned>(std::min(1.0, fraction) * seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%u:%02u / %u:%02u", done / 60, done % 60, seconds / 60, seconds % 60);
  DrawBar(fraction, text);
}

// Everything the command line says, before the songs are looked at.
struct Request {
  audio::RenderSettings settings;
  std::string format;  // as given, or empty
  std::string mute, solo;
  std::string stemsDir, outDir;
  unsigned jobs = 0;  // 0: the processor count
  bool quiet = false;
  std::vector<std::string> files;
  std::vector<std::string> forwarded;  // the options a worker for one song is given
};

bool Fail(const char* format, const std::string& value) {
  std::fprintf(stderr, format, value.c_str());
  std::fputc('\n', stderr);
  return false;
}

bool ParseRate(const std::string& rate, double* out) {
  if (rate == "native") {
    *out = opl3::kNativeRate;
    return true;
  }
  char* end = nullptr;
  const long r = std::strtol(rate.c_str(), &end, 10);
  if (rate.empty() || *end != '\0' || r < 8000 || r > 384000) {
    return Fail("vaq render: --rate must be 8000..384000 or 'native', not '%s'", rate);
  }
  *out = static_cast<double>(r);
  return true;
}

bool KnownFormat(const std::string& name) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (name == f.name) {
      if (audio::CanWrite(f.format)) return true;
      return Fail("vaq render: this system's libsndfile does not write %s", name);
    }
  }
  return Fail("vaq render: --format must be wav, flac, ogg, opus or mp3, not '%s'", name);
}

// One option at argv[i]; false after reporting what is wrong with it.
bool ParseOption(int argc, char** argv, int& i, Request& r) {
  const int at = i;
  const std::string arg = argv[i];
  std::string value;
  bool ok = true, forward = true;
  if (OptionValue(argc, argv, i, "--rate", value)) {
    ok = ParseRate(value, &r.settings.rate);
  } else if (OptionValue(argc, argv, i, "--format", value)) {
    r.format = value;
    ok = KnownFormat(value);
  } else if (OptionValue(argc, argv, i, "--dc-filter", value)) {
    ok = value == "on" || value == "off" || Fail("vaq render: --dc-filter must be on or off, not '%s'", value);
    r.settings.dcFilter = value == "on";
  } else if (OptionValue(argc, argv, i, "--start", value)) {
    ok = ParseTime(value, &r.settings.startUs) || Fail("vaq render: --start takes seconds or m:ss, not '%s'", value);
  } else if (OptionValue(argc, argv, i, "--end", value)) {
    ok = ParseTime(value, &r.settings.endUs) || Fail("vaq render: --end takes seconds or m:ss, not '%s'", value);
  } else if (OptionValue(argc, argv, i, "--repeat", value)) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    ok = (!value.empty() && *end == '\0' && n >= 0 && n <= 1000) ||
         Fail("vaq render: --repeat must be 0..1000, not '%s'", value);
    r.settings.repeat = static_cast<int>(n);
  } else if (OptionValue(argc, argv, i, "--mute", value)) {
    r.mute = value;
    ok = !value.empty() || Fail("vaq render: --mute needs a list of tracks%s", "");
  } else if (OptionValue(argc, argv, i, "--solo", value)) {
    r.solo = value;
    ok = !value.empty() || Fail("vaq render: --solo needs a list of tracks%s", "");
  } else if (OptionValue(argc, argv, i, "--stems", value)) {
    r.stemsDir = value;
    ok = !value.empty() || Fail("vaq render: --stems needs a folder%s", "");
    forward = false;
  } else if (OptionValue(argc, argv, i, "-o", value)) {
    r.outDir = value;
    ok = !value.empty() || Fail("vaq render: -o needs a folder%s", "");
    forward = false;
  } else if (OptionValue(argc, argv, i, "-j", value)) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    ok = (!value.empty() && *end == '\0' && n >= 1 && n <= 256) || Fail("vaq render: -j must be 1..256, not '%s'", value);
    r.jobs = static_cast<unsigned>(n);
    forward = false;
  } else if (arg == "--quiet") {
    r.quiet = true;
  } else {
    return Fail("vaq render: unknown option '%s' (try 'vaq render --help')", arg);
  }
  if (forward) r.forwarded.insert(r.forwarded.end(), argv + at, argv + i + 1);
  return ok;
}

audio::SoundFormat FormatFor(const Request& r, const std::string& out) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (r.format.empty() ? EndsWith(out, std::string(".") + f.extension) : r.format == f.name) return f.format;
  }
  return audio::SoundFormat::Wav;
}

const char* ExtensionOf(const Request& r) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (r.format == f.name) return f.extension;
  }
  return "wav";
}

// One rendering of the song `playback` holds (read from `song`) into `out`, reported in one
// line when it fails.
bool RenderOne(engine::Playback& playback, const std::string& song, const std::string& out, const Request& r,
               const audio::RenderSettings& settings, bool showProgress) {
  const std::string& title = playback.Info().title;
  const audio::SoundFormat fileFormat = FormatFor(r, out);
  // The file is created with the first block, so a song that cannot be read leaves none; an
  // existing one is replaced only once the whole rendering is in.
  SoundOutput output;
  audio::SoundFileWriter writer;
  bool opened = false, writeFailed = false;
  std::string outError;
  const audio::FrameSink sink = [&](const int16_t* frames, size_t count) {
    if (!opened) {
      opened = true;
      if (!output.Open(out, &outError)) {
        outError = "cannot create: " + outError;
        writeFailed = true;
        return false;
      }
      if (!writer.Open(output.WritePath(), fileFormat, static_cast<int>(std::lround(settings.rate)), title)) {
        outError = writer.Error();
        writeFailed = true;
        return false;
      }
    }
    if (!writer.Write(frames, count)) {
      outError = writer.Error();
      writeFailed = true;
      return false;
    }
    return true;
  };
  audio::Progress progress;
  if (showProgress) progress = &DrawProgress;
  const audio::RenderResult result = engine::RenderSong(playback, settings, sink, progress);
  if (showProgress && result.ok) std::fputc('\n', stderr);
  if (!result.ok && !writeFailed) {
    Report(song, result.error);
    return false;
  }
  if (!opened && !writeFailed) sink(nullptr, 0);  // nothing heard: an empty file all the same
  if (!writeFailed && !writer.Close()) {
    outError = writer.Error();
    writeFailed = true;
  }
  if (!writeFailed && !output.Finish(&outError)) {
    outError = "write failed: " + outError;
    writeFailed = true;
  }
  if (writeFailed) {
    Report(output.Name(), outError);
    return false;
  }
  return true;
}

bool MakeFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  Report(dir, std::string("cannot create the folder: ") + std::strerror(errno));
  return false;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The song read once, with the tracks --mute and --solo leave out; false after reporting why not.
bool OpenSong(const Request& r, const std::string& song, engine::Playback& playback, uint32_t* muted) {
  std::string error;
  if (const Status opened = playback.Open(song); !opened) {
    error = opened.error();
  } else if (ChosenTracks(playback.Song(), r.mute, r.solo, muted, &error)) {
    return true;
  }
  Report(song, error);
  return false;
}

int RenderSingle(const Request& r, const std::string& song, const std::string& out) {
  engine::Playback playback;
  uint32_t muted = 0;
  if (!OpenSong(r, song, playback, &muted)) return 1;
  audio::RenderSettings settings = r.settings;
  settings.muted = playback.VoicesOf(muted);
  const bool showProgress = !r.quiet && isatty(STDERR_FILENO) == 1;
  return RenderOne(playback, song, out, r, settings, showProgress) ? 0 : 1;
}

// One file of the stems: where it goes and how its writing went.
struct StemFile {
  std::string path;
  SoundOutput output;
  audio::SoundFileWriter writer;
  std::string error;  // why it failed, empty while it goes well
};

// Each track that sounds into a file of its own, all from one playback of the song: the chip
// gives each track's voices on their own beside the mix, so each file is what the track gives
// alone, as long as the mix.
int RenderStems(const Request& r, const std::string& song) {
  engine::Playback playback;
  uint32_t chosen = 0;
  if (!OpenSong(r, song, playback, &chosen)) return 1;
  const std::vector<engine::TrackInfo>& tracks = playback.Info().tracks;
  const audio::Voices away = playback.VoicesOf(chosen);
  std::vector<uint32_t> stems;
  std::vector<std::unique_ptr<StemFile>> files;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const audio::Voices own = playback.VoicesOf(1u << t);
    const bool chosenAway = (own.channels & away.channels) == own.channels && (own.drums & away.drums) == own.drums;
    if (!tracks[t].plays || own == audio::Voices{} || chosenAway) continue;
    char name[48];
    std::snprintf(name, sizeof name, "%02zu-%s.%s", t, tracks[t].role, ExtensionOf(r));
    stems.push_back(1u << t);
    files.push_back(std::make_unique<StemFile>());
    files.back()->path = Joined(r.stemsDir, name);
  }
  if (const Status started = playback.StartStems(r.settings, stems); !started) {
    Report(song, started.error());
    return 1;
  }
  if (!MakeFolder(r.stemsDir)) return 1;
  const bool showProgress = !r.quiet && isatty(STDERR_FILENO) == 1;
  const int rate = static_cast<int>(std::lround(r.settings.rate));
  for (const auto& f : files) {
    if (showProgress) std::fprintf(stderr, "%s\n", playlist::FileNamePart(f->path).c_str());
    std::string error;
    if (!f->output.Open(f->path, &error)) {
      f->error = "cannot create: " + error;
    } else if (!f->writer.Open(f->output.WritePath(), FormatFor(r, f->path), rate, playback.Info().title)) {
      f->error = f->writer.Error();
    }
  }
  constexpr size_t kBlock = 4096;
  std::vector<int16_t> mix(2 * kBlock);
  std::vector<std::vector<int16_t>> blocks(files.size(), std::vector<int16_t>(2 * kBlock));
  std::vector<int16_t*> at;
  for (auto& b : blocks) at.push_back(b.data());
  const uint64_t totalUs = playback.Info().lengthUs * (static_cast<uint64_t>(std::max(0, r.settings.repeat)) + 1);
  uint64_t reported = 0;
  for (size_t n; (n = playback.ReadStems(mix.data(), at.data(), kBlock)) > 0;) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i]->error.empty() && !files[i]->writer.Write(blocks[i].data(), n)) files[i]->error = files[i]->writer.Error();
    }
    if (showProgress && totalUs > 0 && playback.Position() - reported >= 250000) {
      reported = playback.Position();
      DrawProgress(std::min(reported, totalUs), totalUs);
    }
  }
  if (showProgress) {
    DrawProgress(totalUs, totalUs);
    std::fputc('\n', stderr);
  }
  int failed = 0;
  for (const auto& f : files) {
    if (f->error.empty() && !f->writer.Close()) f->error = f->writer.Error();
    std::string error;
    if (f->error.empty() && !f->output.Finish(&error)) f->error = "write failed: " + error;
    if (f->error.empty()) continue;
    Report(f->output.Name(), f->error);
    ++failed;
  }
  return failed ? 1 : 0;
}

struct Worker {
  pid_t pid;
  size_t song;
  int errors;  // its stderr: a file in memory, read once it has ended (so it never blocks)
};

// A worker: this program again, rendering one song with the options given.
bool Spawn(const Request& r, const std::string& song, const std::string& out, Worker* w) {
  const int errors = ::memfd_create("vaq-render-errors", MFD_CLOEXEC);
  if (errors < 0) return false;
  std::vector<std::string> args = {"vaq", "render", "--quiet"};
  args.insert(args.end(), r.forwarded.begin(), r.forwarded.end());
  args.push_back("--");
  args.push_back(song);
  args.push_back(out);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  const int err = posix_spawn(&w->pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    ::close(errors);
    errno = err;
    return false;
  }
  w->errors = errors;
  return true;
}

// What a worker wrote to its stderr, at most the first 64 KiB.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The songs named and listed, each with its place in the folder (NAME.EXT; a second song of
// the same name gets NAME-2.EXT).
bool CollectSongs(const Request& r, std::vector<std::string>& songs, std::vector<std::string>& outs) {
  bool bad = false;
  songs = SongArguments(r.files, bad);
  std::set<std::string> taken;
  for (const std::string& song : songs) {
    std::string base = playlist::FileNamePart(song);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    if (base.empty() || base == "." || base == "..") base = "song";
    std::string name = base + "." + ExtensionOf(r);
    for (int k = 2; taken.count(name); ++k) name = base + "-" + std::to_string(k) + "." + ExtensionOf(r);
    taken.insert(name);
    outs.push_back(Joined(r.outDir, name));
  }
  return !bad;
}

int RenderBatch(const Request& r) {
  std::vector<std::string> songs, outs;
  const bool listsRead = CollectSongs(r, songs, outs);
  if (songs.empty()) return 1;
  if (!MakeFolder(r.outDir)) return 1;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t jobs = r.jobs ? r.jobs : static_cast<size_t>(std::max(1L, cpus));
  const bool showProgress = !r.quiet && isatty(STDERR_FILENO) == 1;
  std::vector<Worker> running;
  size_t next = 0, done = 0, failed = 0;
  const auto draw = [&] {
    if (showProgress) DrawBar(static_cast<double>(done) / static_cast<double>(songs.size()),
                              std::to_string(done) + " / " + std::to_string(songs.size()) + " songs");
  };
  draw();
  while (done < songs.size()) {
    while (running.size() < jobs && next < songs.size()) {
      Worker w{0, next, -1};
      if (Spawn(r, songs[next], outs[next], &w)) {
        running.push_back(w);
      } else {
        if (showProgress) std::fputs("\r\033[K", stderr);
        Report(songs[next], std::string("cannot start a worker: ") + std::strerror(errno));
        ++failed;
        ++done;
      }
      ++next;
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = std::find_if(running.begin(), running.end(), [pid](const Worker& w) { return w.pid == pid; });
    if (it == running.end()) continue;
    const std::string errors = ReadAll(it->errors);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (showProgress) std::fputs("\r\033[K", stderr);
    if (!ok) {
      ++failed;
      if (!errors.empty()) {
        std::fputs(errors.c_str(), stderr);
        if (errors.back() != '\n') std::fputc('\n', stderr);
      } else {
        Report(songs[it->song], WIFSIGNALED(status) ? "the rendering was killed by signal " + std::to_string(WTERMSIG(status))
                                                    : std::string("the rendering failed"));
      }
    }
    ++done;
    running.erase(it);
    draw();
  }
  if (showProgress) std::fputc('\n', stderr);
  return failed || !listsRead ? 1 : 0;
}

}  // namespace

int Render(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  Request r;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (!ParseOption(argc, argv, i, r)) return 1;
    } else {
      r.files.push_back(arg);
    }
  }
  if (!r.stemsDir.empty() && !r.outDir.empty()) {
    std::fprintf(stderr, "vaq render: --stems and -o do not go together\n");
    return 1;
  }
  if (!r.outDir.empty()) {
    if (r.files.empty()) {
      std::fputs(kUsage, stderr);
      return 1;
    }
    return RenderBatch(r);
  }
  const size_t wanted = r.stemsDir.empty() ? 2 : 1;
  if (r.files.size() != wanted) {
    if (r.files.size() > wanted) std::fprintf(stderr, "vaq render: too many arguments (try 'vaq render --help')\n");
    else std::fputs(kUsage, stderr);
    return 1;
  }
  return r.stemsDir.empty() ? RenderSingle(r, r.files[0], r.files[1]) : RenderStems(r, r.files[0]);
}

}  // namespace vaq::cli

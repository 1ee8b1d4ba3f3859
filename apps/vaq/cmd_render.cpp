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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/gain_tags.h"
#include "audio/loudness.h"
#include "audio/playback.h"
#include "audio/sound_file.h"
#include "commands.h"
#include "engine/playback.h"
#include "opl3/chip.h"
#include "options/options.h"
#include "platform/terminal_text.h"
#include "platform/text.h"
#include "playlist/playlist.h"
#include "song_choice.h"
#include "sound_output.h"
#include "stop_signals.h"

// Parses the command line into one Request, then takes one of three paths: one song to one file,
// the tracks of a song to a file each, or a batch of songs spread over child processes. The first
// two end in RenderOne, which passes the blocks of audio::RenderSong through a sink into a
// SoundFileWriter. The batch path starts this same executable once per song in its single-file
// form, so those songs reach RenderOne too, each in its own process. Options are checked before a
// song is opened, and a failure gives exit code 1.
extern char** environ;

namespace vaq::cli {
namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
      return false;
  }
  return true;
}

void DrawBar(double fraction, const std::string& after) {
  constexpr int kWidth = 30;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %s", filled, "##############################",
               kWidth - filled, "..............................",
               static_cast<int>(fraction * 100 + 0.5), after.c_str());
  std::fflush(stderr);
}

void DrawProgress(uint64_t doneUs, uint64_t totalUs) {
  const double fraction =
      totalUs ? static_cast<double>(doneUs) / static_cast<double>(totalUs) : 1.0;
  const auto seconds = static_cast<unsigned>(totalUs / 1000000);
  const auto done = static_cast<unsigned>(std::min(1.0, fraction) * seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%u:%02u / %u:%02u", done / 60, done % 60, seconds / 60,
                seconds % 60);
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
  bool normalize = false;
  double loudnessTarget = audio::kDefaultLoudnessTarget;
  bool gainGiven = false;
  bool replayGain = true;
  std::vector<std::string> files;
  std::vector<std::string> forwarded;  // the options a worker for one song is given
};

// The request of the parsed arguments; a usage error in *error.
bool MakeRequest(const options::Arguments& args, Request& r, std::string* error) {
  if (const auto rate = args.Value("rate")) {
    r.settings.rate = *rate == "native" ? opl3::kNativeRate : static_cast<double>(std::stol(*rate));
  }
  r.format = args.Value("format").value_or("");
  if (const auto filter = args.Value("dc-filter")) r.settings.dcFilter = *filter == "on";
  if (const auto start = args.Value("start")) options::ParseTime(*start, &r.settings.startUs);
  if (const auto end = args.Value("end")) options::ParseTime(*end, &r.settings.endUs);
  r.settings.repeat = static_cast<int>(args.Number("repeat", 0));
  r.mute = args.Value("mute").value_or("");
  r.solo = args.Value("solo").value_or("");
  r.stemsDir = args.Value("stems").value_or("");
  r.outDir = args.Value("-o").value_or("");
  r.jobs = static_cast<unsigned>(args.Number("jobs", 0));
  r.quiet = args.Has("quiet");
  if (const auto fade = args.Value("fade")) r.settings.fadeSeconds = std::stod(*fade);
  if (const auto gain = args.Value("gain")) {
    r.settings.gainDb = std::stod(*gain);
    r.gainGiven = true;
  }
  if (const auto target = args.Value("normalize")) {
    r.normalize = true;
    if (!target->empty()) r.loudnessTarget = std::stod(*target);
  }
  if (const auto tags = args.Value("replaygain")) r.replayGain = *tags == "on";
  r.files = args.operands;
  // What a worker for one song is given: the options of the sound, not of the batch.
  for (const options::Given& g : args.given) {
    const std::string name = options::Spelling(*g.option);
    if (name == "--stems" || name == "-o" || name == "--jobs" || name == "--quiet") continue;
    r.forwarded.push_back(g.option->kind == options::ValueKind::Flag || g.value.empty()
                              ? name
                              : name + "=" + g.value);
  }
  if (!r.format.empty()) {
    for (const audio::SoundFormatName& f : audio::kSoundFormats) {
      if (r.format == f.name && !audio::CanWrite(f.format)) {
        *error = "this system's libsndfile does not write " + r.format;
        return false;
      }
    }
  }
  if (!r.mute.empty() && !r.solo.empty()) {
    *error = "--mute and --solo do not go together (--solo alone leaves out every other track)";
  } else if (!r.stemsDir.empty() && !r.outDir.empty()) {
    *error = "--stems and -o do not go together";
  } else if (r.settings.endUs != audio::kNoEnd && r.settings.endUs <= r.settings.startUs) {
    *error = "--end " + *args.Value("end") + " is not after --start " +
             args.Value("start").value_or("0");
  } else if (args.Has("jobs") && r.outDir.empty()) {
    *error = "-j goes with -o";
  } else if (r.normalize && r.gainGiven) {
    *error = "--gain and --normalize do not go together";
  }
  return error->empty();
}

audio::SoundFormat FormatFor(const Request& r, const std::string& out) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (r.format.empty() ? EndsWith(out, std::string(".") + f.extension) : r.format == f.name)
      return f.format;
  }
  return audio::SoundFormat::Wav;
}

// Used where file names are made up here. Without --format it yields "wav".
const char* ExtensionOf(const Request& r) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (r.format == f.name) return f.extension;
  }
  return "wav";
}

// One rendering of the song `playback` holds (read from `song`) into `out`, reported in one
// line when it fails.
bool RenderOne(engine::Playback& playback, const std::string& song, const std::string& out,
               const Request& r, const audio::RenderSettings& settings, bool showProgress) {
  const std::string& title = playback.Info().title;
  const audio::SoundFormat fileFormat = FormatFor(r, out);
  // The file is created with the first block, so a song that cannot be read leaves none; an
  // existing one is replaced only once the whole rendering is in.
  SoundOutput output;
  audio::SoundFileWriter writer;
  bool opened = false, writeFailed = false;
  std::string outError;
  const bool tags = r.replayGain && audio::HasGainTags(fileFormat) && out != "-";
  audio::LoudnessMeter meter(static_cast<int>(std::lround(settings.rate)));
  const audio::FrameSink sink = [&](const int16_t* frames, size_t count) {
    if (StopSignal() != 0) return false;
    if (tags) meter.Add(frames, count);
    if (!opened) {
      opened = true;
      if (!output.Open(out, &outError)) {
        outError = "cannot create: " + outError;
        writeFailed = true;
        return false;
      }
      if (!writer.Open(output.Fd(), fileFormat, static_cast<int>(std::lround(settings.rate)),
                       title)) {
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
  if (showProgress && (result.ok || StopSignal() != 0)) std::fputc('\n', stderr);
  if (const int sig = StopSignal(); sig != 0) {
    SayStopped("render", sig, output.Name() + " left as it was");
    return false;
  }
  if (!result.ok && !writeFailed) {
    Report(song, result.error);
    return false;
  }
  if (!opened && !writeFailed) sink(nullptr, 0);  // nothing heard: an empty file all the same
  if (!writeFailed && !writer.Close()) {
    outError = writer.Error();
    writeFailed = true;
  }
  if (!writeFailed && tags && output.IsFile() &&
      !audio::WriteGainTags(output.Fd(), fileFormat, meter.IntegratedLufs(), meter.TruePeakDb(),
                            title, &outError)) {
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
  if (result.clipped > 0) {
    Report(song, std::to_string(result.clipped) +
                     " samples clipped at full scale (a lower --gain keeps them)");
  }
  return true;
}

// With --normalize, the settings' gain (and, where the gain alone would take the true peak
// past the ceiling, the limiter) is what brings this song's mix to the target; false after
// reporting a song that does not render.
bool Normalize(const Request& r, const std::string& song, audio::RenderSettings& settings) {
  if (!r.normalize) return true;
  std::string error;
  const std::optional<engine::Normalization> n =
      engine::NormalizeLoudness(song, settings, r.loudnessTarget, &error);
  if (!n) {
    Report(song, error);
    return false;
  }
  settings.gainDb = n->gainDb;
  settings.limiter = n->limiter;
  return true;
}

bool MakeFolder(const std::string& dir) {
  // Creates the last part of the path only: for "a/b", the folder "a" must exist. EEXIST may also
  // mean a plain file, so stat decides; it follows links, and a link to a folder is accepted.
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  Report(dir, std::string("cannot create the folder: ") + std::strerror(errno));
  return false;
}

// An empty `dir` gives the bare name, and a trailing slash is not doubled.
std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The name's format when it names one, for a --format that must agree with it.
const audio::SoundFormatName* FormatOfName(const std::string& out) {
  for (const audio::SoundFormatName& f : audio::kSoundFormats) {
    if (EndsWith(out, std::string(".") + f.extension)) return &f;
  }
  return nullptr;
}

// A --start that the song (with its repeats) never reaches: the usage error, empty when none.
std::string StartPastTheEnd(const Request& r, const engine::Playback& playback) {
  if (r.settings.startUs == 0) return {};
  const uint64_t whole = playback.Info().lengthUs * static_cast<uint64_t>(r.settings.repeat + 1);
  if (r.settings.startUs < whole) return {};
  return "--start " + TenthsClock(r.settings.startUs) + " is not before the song's end at " +
         TenthsClock(whole) + (r.settings.repeat ? " (with its repeats)" : "");
}

// The song read once, with the tracks --mute and --solo leave out; false after reporting why not.
bool OpenSong(const Request& r, const std::string& song, engine::Playback& playback,
              uint32_t* muted) {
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
  if (const std::string past = StartPastTheEnd(r, playback); !past.empty())
    return UsageError(options::kRender, past);
  audio::RenderSettings settings = r.settings;
  settings.muted = playback.VoicesOf(muted);
  if (!Normalize(r, song, settings)) return 1;
  const bool showProgress = !r.quiet && isatty(STDERR_FILENO) == 1;
  return RenderOne(playback, song, out, r, settings, showProgress) ? 0 : 1;
}

// One file of the stems: where it goes and how its writing went.
struct StemFile {
  std::string path;
  SoundOutput output;
  audio::SoundFileWriter writer;
  std::string error;                            // why it failed, empty while it goes well
  std::unique_ptr<audio::LoudnessMeter> meter;  // for its gain tags
};

// Each track that sounds into a file of its own, all from one playback of the song: the chip
// gives each track's voices on their own beside the mix, so each file is what the track gives
// alone, as long as the mix.
int RenderStems(const Request& r, const std::string& song) {
  engine::Playback playback;
  uint32_t chosen = 0;
  if (!OpenSong(r, song, playback, &chosen)) return 1;
  if (const std::string past = StartPastTheEnd(r, playback); !past.empty())
    return UsageError(options::kRender, past);
  const std::vector<engine::TrackInfo>& tracks = playback.Info().tracks;
  const audio::Voices away = playback.VoicesOf(chosen);
  std::vector<uint32_t> stems;
  std::vector<std::unique_ptr<StemFile>> files;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const audio::Voices own = playback.VoicesOf(1u << t);
    const bool chosenAway =
        (own.channels & away.channels) == own.channels && (own.drums & away.drums) == own.drums;
    if (!tracks[t].plays || own == audio::Voices{} || chosenAway) continue;
    char name[48];
    std::snprintf(name, sizeof name, "%02zu-%s.%s", t, tracks[t].role, ExtensionOf(r));
    stems.push_back(1u << t);
    files.push_back(std::make_unique<StemFile>());
    files.back()->path = Joined(r.stemsDir, name);
  }
  // The stems at the gain --normalize finds for the whole mix, as the mix would be heard.
  audio::RenderSettings settings = r.settings;
  if (!Normalize(r, song, settings)) return 1;
  if (StopSignal() != 0) {
    SayStopped("render", StopSignal(), "no stem written");
    return 1;
  }
  if (const Status started = playback.StartStems(settings, stems); !started) {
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
    } else if (!f->writer.Open(f->output.Fd(), FormatFor(r, f->path), rate,
                               playback.Info().title)) {
      f->error = f->writer.Error();
    }
    if (r.replayGain && audio::HasGainTags(FormatFor(r, f->path)))
      f->meter = std::make_unique<audio::LoudnessMeter>(rate);
  }
  constexpr size_t kBlock = 4096;
  std::vector<int16_t> mix(2 * kBlock);
  std::vector<std::vector<int16_t>> blocks(files.size(), std::vector<int16_t>(2 * kBlock));
  std::vector<int16_t*> at;
  for (auto& b : blocks) at.push_back(b.data());
  const uint64_t totalUs =
      playback.Info().lengthUs * (static_cast<uint64_t>(std::max(0, r.settings.repeat)) + 1);
  uint64_t reported = 0;
  for (size_t n;
       StopSignal() == 0 && (n = playback.ReadStems(mix.data(), at.data(), kBlock)) > 0;) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i]->meter) files[i]->meter->Add(blocks[i].data(), n);
      if (files[i]->error.empty() && !files[i]->writer.Write(blocks[i].data(), n))
        files[i]->error = files[i]->writer.Error();
    }
    if (showProgress && totalUs > 0 && playback.Position() - reported >= 250000) {
      reported = playback.Position();
      DrawProgress(std::min(reported, totalUs), totalUs);
    }
  }
  if (showProgress) {
    if (StopSignal() == 0) DrawProgress(totalUs, totalUs);
    std::fputc('\n', stderr);
  }
  if (StopSignal() != 0) {
    // Every stem was on its way: none replaces a file of its name.
    SayStopped("render", StopSignal(),
               files.size() == 1 ? files[0]->output.Name() + " left as it was"
                                 : std::to_string(files.size()) + " stems left as they were");
    return 1;
  }
  int failed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    StemFile* const f = files[i].get();
    if (f->error.empty() && !f->writer.Close()) f->error = f->writer.Error();
    std::string error;
    if (f->error.empty() && f->meter && f->output.IsFile() &&
        !audio::WriteGainTags(f->output.Fd(), FormatFor(r, f->path), f->meter->IntegratedLufs(),
                              f->meter->TruePeakDb(), playback.Info().title, &error)) {
      f->error = error;
    }
    if (f->error.empty() && !f->output.Finish(&error)) f->error = "write failed: " + error;
    if (f->error.empty()) {
      if (const uint64_t clipped = playback.StemClipped(i); clipped > 0) {
        Report(song, std::to_string(clipped) +
                         " samples clipped at full scale (a lower --gain keeps them)");
      }
      continue;
    }
    Report(f->output.Name(), f->error);
    ++failed;
  }
  return failed ? 1 : 0;
}

// One running child, found again by its pid when waitpid returns; `song` is its index in the
// batch's song list.
struct Worker {
  pid_t pid;
  size_t song;
  int errors;  // its stderr: a file in memory, read once it has ended (so it never blocks)
};

// A worker: this program again, rendering one song with the options given, with the signal
// mask `mask`.
bool Spawn(const Request& r, const std::string& song, const std::string& out, const sigset_t& mask,
           Worker* w) {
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
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int err =
      posix_spawn(&w->pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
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
  // Takes over `fd` and closes it. The seek to the start is needed because the worker shared this
  // file offset and left it behind its last write.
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
// the same name gets NAME-2.EXT, the next the first NAME-k.EXT still free). Each name's
// search goes on from where it last stopped, since names are only ever taken: many songs of
// one name are named in time linear in their number.
bool CollectSongs(const Request& r, std::vector<std::string>& songs,
                  std::vector<std::string>& outs) {
  bool bad = false;
  songs = SongArguments(r.files, bad);
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, unsigned> nextSuffix;  // by NAME: the k to try next
  const std::string extension = ExtensionOf(r);
  for (const std::string& song : songs) {
    std::string base = playlist::FileNamePart(song);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    if (base.empty() || base == "." || base == "..") base = "song";
    std::string name = base + "." + extension;
    if (taken.count(name)) {
      unsigned& k = nextSuffix.try_emplace(base, 2u).first->second;
      do {
        name = base + "-" + std::to_string(k++) + "." + extension;
      } while (taken.count(name));
    }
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
    if (showProgress)
      DrawBar(static_cast<double>(done) / static_cast<double>(songs.size()),
              std::to_string(done) + " / " + std::to_string(songs.size()) + " songs");
  };
  draw();
  // The workers' ends and the signals that stop the batch are taken here one at a time
  // (sigwaitinfo), so that a stop asked for at any moment is seen at once. (A SIGCHLD ignored
  // by whoever started this program would take the workers' ends away.)
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t waited, before;
  sigemptyset(&waited);
  for (const int sig : kStopSignals) sigaddset(&waited, sig);
  sigaddset(&waited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited, &before);
  int stop = StopSignal();
  while (done < songs.size() && stop == 0) {
    while (running.size() < jobs && next < songs.size()) {
      Worker w{0, next, -1};
      if (Spawn(r, songs[next], outs[next], before, &w)) {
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
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid == 0) {
      siginfo_t info;
      const int sig = sigwaitinfo(&waited, &info);
      if (sig > 0 && sig != SIGCHLD) stop = sig;
      continue;
    }
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = std::find_if(running.begin(), running.end(),
                                 [pid](const Worker& w) { return w.pid == pid; });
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
        Report(songs[it->song], WIFSIGNALED(status) ? "the rendering was killed by signal " +
                                                          std::to_string(WTERMSIG(status))
                                                    : std::string("the rendering failed"));
      }
    }
    ++done;
    running.erase(it);
    draw();
  }
  if (stop != 0) {
    // Each worker stops by the same signal and removes its temporary; what they say of it
    // is left unsaid, for this one line.
    for (const Worker& w : running) ::kill(w.pid, stop);
    for (const Worker& w : running) {
      while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::close(w.errors);
    }
    if (showProgress) std::fputs("\r\033[K", stderr);
    SayStopped(
        "render", stop,
        std::to_string(done - failed) + " of " + std::to_string(songs.size()) + " songs written");
    EndBy(stop);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (showProgress) std::fputc('\n', stderr);
  return failed || !listsRead ? 1 : 0;
}

}  // namespace

int Render(int argc, char** argv) {
  options::Arguments args;
  if (const std::optional<int> done = ParseArguments(options::kRender, argc, argv, args))
    return *done;
  Request r;
  std::string error;
  if (!MakeRequest(args, r, &error)) return UsageError(options::kRender, error);
  CatchStopSignals();
  if (!r.outDir.empty()) {
    if (r.files.empty())
      return UsageError(options::kRender, "-o needs songs or play lists to render");
    return RenderBatch(r);
  }
  const size_t wanted = r.stemsDir.empty() ? 2 : 1;
  if (r.files.size() < wanted) {
    return UsageError(options::kRender,
                      r.files.empty() ? "needs a SONG.vaq" : "needs OUT after SONG.vaq");
  }
  if (r.files.size() > wanted) return UsageError(options::kRender, "too many operands");
  if (r.stemsDir.empty() && !r.format.empty()) {
    const audio::SoundFormatName* named = FormatOfName(r.files[1]);
    if (named && r.format != named->name) {
      return UsageError(options::kRender, "--format " + r.format +
                                              " does not agree with the name '" + r.files[1] + "'");
    }
  }
  const int code =
      r.stemsDir.empty() ? RenderSingle(r, r.files[0], r.files[1]) : RenderStems(r, r.files[0]);
  if (const int sig = StopSignal(); sig != 0) EndBy(sig);
  return code;
}

}  // namespace vaq::cli

// vaq play: songs and play lists played live in the terminal, with a status line and a
// level meter; keys: space pause/resume, n next, p previous, q quit, arrows and Home seek,
// 9 and 0 the volume, m mute, Shift and Alt with digits mute tracks.
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/output_stage.h"
#include "audio/playback.h"
#include "commands.h"
#include "engine/playback.h"
#include "platform/terminal_text.h"
#include "platform/text.h"
#include "playlist/play_order.h"
#include "song_choice.h"
#include "status_line.h"

namespace vaq::cli {
namespace {

// The signal that asked the player to stop, 0 while none has.
std::atomic<int> gSignal{0};

void OnSignal(int sig) { gSignal.store(sig); }
void OnResize(int) {}

// True while this process is in the foreground of the terminal on `fd`. In the background
// (vaq play SONG &) a read of the terminal, a change of its modes and, with "stty tostop", a
// write to it would stop the process.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

// Keys without Enter and without echo while it lives, when started in the foreground; the
// terminal as it was afterwards, even once sent to the background (the restore would stop
// the process there, were SIGTTOU not held off for it).
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || !InForeground(STDIN_FILENO) ||
        tcgetattr(STDIN_FILENO, &saved_) != 0)
      return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (!active_) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // Keys are read only while in the foreground.
  bool Active() const { return active_ && InForeground(STDIN_FILENO); }

 private:
  termios saved_{};
  bool active_ = false;
};

// What goes to standard output: the status line while in the foreground of a terminal; plain
// lines otherwise, except in the background of a terminal that stops such writes (tostop).
struct Screen {
  bool terminal = isatty(STDOUT_FILENO) == 1;
  bool StatusLine() const { return terminal && InForeground(STDOUT_FILENO); }
  bool Lines() const {
    if (!terminal || StatusLine()) return !terminal;
    termios modes{};
    return tcgetattr(STDOUT_FILENO, &modes) == 0 && !(modes.c_lflag & TOSTOP);
  }
};

// Waits up to `ms` for a key; 0 when none came.
char ReadKey(bool keys, int ms) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, keys ? 1 : 0, ms) <= 0) return 0;
  char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

// The seek keys' escape sequences (ESC [ or ESC O, then the key): the jump in seconds, or
// kHome; 0 for anything else. ESC and a digit is Alt with that digit (as terminals send it):
// *altDigit is then the digit, else -1.
constexpr long kHome = -1000000;
long SeekOfKey(char key, bool keys, int* altDigit) {
  *altDigit = -1;
  if (key != '\033') return 0;
  char next[3] = {};
  for (int i = 0; i < 3; ++i) {
    next[i] = ReadKey(keys, 10);
    if (next[i] == 0 || (i == 0 && next[i] >= '0' && next[i] <= '9') || (i > 0 && next[i] != '1'))
      break;
  }
  if (next[0] >= '0' && next[0] <= '9') {
    *altDigit = next[0] - '0';
    return 0;
  }
  if (next[0] != '[' && next[0] != 'O') return 0;
  switch (next[1]) {
    case 'C':
      return 5;
    case 'D':
      return -5;
    case 'A':
      return 30;
    case 'B':
      return -30;
    case 'H':
      return kHome;
    case '1':
      return next[2] == '~' ? kHome : 0;
    default:
      return 0;
  }
}

std::string Clock(uint64_t us) {
  const auto s = static_cast<unsigned>(us / 1000000);
  char text[16];
  std::snprintf(text, sizeof text, "%u:%02u", s / 60, s % 60);
  return text;
}

struct Entry {
  std::string path;
  std::optional<uint64_t> lengthUs;
  std::string title;  // as UTF-8, once measured
  bool bad = false;   // reported once: passed over in later passes of the list
};

// The entries in the order of pass `pass`.
void Reorder(std::vector<Entry>& entries, bool shuffle, uint64_t seed, uint64_t pass) {
  std::vector<Entry> ordered;
  ordered.reserve(entries.size());
  for (const size_t i : playlist::PassOrder(entries.size(), shuffle, seed, pass))
    ordered.push_back(std::move(entries[i]));
  entries = std::move(ordered);
}

// The 20 columns of the meter: lit by a note or a volume change, then falling off. The
// sequencer runs ahead of what is heard by the output's latency: each update's events are
// shown that much later, and a pause holds them with the sound.
class Meter {
 public:
  static constexpr int kTop = 8;  // a full column: the full block, or '@'
  using Clock = std::chrono::steady_clock;

  Meter() {
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset && std::strcmp(codeset, "UTF-8") == 0;
  }
  void Update(song::SongPlayerData& player, double latencyMs, bool paused) {
    const Clock::time_point now = Clock::now();
    if (paused) {
      for (Events& e : waiting_) e.at += now - last_;
    } else {
      Events taken{now, {}};
      const int tracks = std::min(player.song.trackCount, 20);
      for (int i = 0; i < tracks && player.noteStarted; ++i) {
        const bool lit = player.noteStarted[i].exchange(0) | player.volumeChanged[i].exchange(0);
        // Volumes above 127 lie outside the format; they fill the column.
        if (lit) taken.level[i] = std::min(kTop, 1 + player.trackVolume[i].load() * 7 / 127);
      }
      waiting_.push_back(taken);
    }
    last_ = now;
    for (int& level : level_) level = std::max(level - 1, 0);
    const auto delay = std::chrono::duration<double, std::milli>(latencyMs);
    while (!waiting_.empty() && waiting_.front().at + delay <= now) {
      for (int i = 0; i < 20; ++i) level_[i] = std::max(level_[i], waiting_.front().level[i]);
      waiting_.pop_front();
    }
  }
  void Clear() {
    std::fill(std::begin(level_), std::end(level_), 0);
    waiting_.clear();
  }
  void SetMuted(uint32_t tracks) { muted_ = tracks; }
  std::string Text() const {
    static const char* kBlocks[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                    "\u2585", "\u2586", "\u2587", "\u2588"};
    static const char kAscii[] = " .:-=+*#@";
    std::string out;
    for (int i = 0; i < 20; ++i) {
      if (muted_ >> i & 1)
        out += utf8_ ? "\u00d7" : "x";
      else if (utf8_)
        out += kBlocks[level_[i]];
      else
        out += kAscii[level_[i]];
    }
    return out;
  }

 private:
  struct Events {
    Clock::time_point at;
    std::array<int, 20> level;  // 0: none
  };
  int level_[20] = {};
  std::deque<Events> waiting_;
  Clock::time_point last_;
  uint32_t muted_ = 0;  // a bit per track
  bool utf8_ = false;
};

std::vector<Entry> CollectEntries(int argc, char** argv, bool& bad) {
  std::vector<Entry> entries;
  for (std::string& path : SongArguments(std::vector<std::string>(argv, argv + argc), bad)) {
    entries.push_back({std::move(path), std::nullopt, {}});
  }
  return entries;
}

// The entry's title and length from the engine, reporting a song that cannot be read.
bool Measure(Entry& entry) {
  engine::Playback song;
  if (const Status opened = song.Open(entry.path); !opened) {
    Report(entry.path, opened.error());
    return false;
  }
  entry.lengthUs = song.Info().lengthUs;
  entry.title = song.Info().title;
  return true;
}

// The output and SDL's driver through it; the latency as the server reports it, once it
// has (PipeWire after its first cycles, PulseAudio after its first timing update).
void PrintSound(const audio::AudioOutput& out) {
  const bool sdl = out.Kind() == audio::OutputKind::Sdl;
  const std::string through = sdl ? "SDL's " + out.Driver() + " driver" : out.Driver();
  for (int i = 0; i < 50 && !sdl && !out.ServerLatencyMs(); ++i) usleep(10000);
  const std::optional<double> server = out.ServerLatencyMs();
  std::string reported = "estimated";
  if (server) {
    char text[48];
    std::snprintf(text, sizeof text, "the server's %.0f ms", *server);
    reported = text;
  }
  platform::ErrorLine("vaq play: sound through %s at %d Hz, buffer %d frames, latency %.0f ms (%s)",
                      through.c_str(), out.Rate(), out.BufferFrames(), out.LatencyMs(),
                      reported.c_str());
}

// The track a mute key stands for: Shift with 0-9 on a US keyboard for 0-9 (the digits
// alone are the volume's, as in mpv), Alt with 0-9 for 10-19; -1 for any other key.
int MuteKeyTrack(char key, int altDigit) {
  static const char kShifted[] = ")!@#$%^&*(";
  if (altDigit >= 0) return 10 + altDigit;
  const char* at = key ? std::strchr(kShifted, key) : nullptr;
  return at ? static_cast<int>(at - kShifted) : -1;
}

// The volume the keys set: 2 dB a step, muted or not, shown in the status line.
struct Volume {
  static constexpr double kStepDb = 2.0, kLowestDb = -60.0, kHighestDb = 20.0;
  double db = 0;
  bool muted = false;
  // 9 and 0 step it, m mutes; false for any other key.
  bool Key(char key) {
    if (key == '9' || key == '0') {
      db = std::clamp(db + (key == '0' ? kStepDb : -kStepDb), kLowestDb, kHighestDb);
    } else if (key == 'm' || key == 'M') {
      muted = !muted;
    } else {
      return false;
    }
    return true;
  }
  double Factor() const { return muted ? 0.0 : audio::DbToFactor(db); }
  // "", "+4 dB", "-6 dB" or "mute".
  std::string Text() const {
    if (muted) return "mute";
    if (db == 0) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%+.0f dB", db);
    return text;
  }
};

int PlayLive(int argc, char** argv) {
  options::Arguments args;
  if (const std::optional<int> done = ParseArguments(options::kPlay, argc, argv, args))
    return *done;
  audio::OutputOptions output;
  output.bufferFrames = static_cast<int>(args.Number("buffer", output.bufferFrames));
  if (const auto filter = args.Value("dc-filter")) output.dcFilter = *filter == "on";
  if (const auto kind = args.Value("output")) output.output = *audio::ParseOutputKind(*kind);
  const bool verbose = args.Has("verbose");
  const std::string mute = args.Value("mute").value_or(""), solo = args.Value("solo").value_or("");
  const long repeat = args.Number("repeat", 0);
  uint64_t startAt = 0;
  double fadeSeconds = 0;
  if (const auto fade = args.Value("fade")) fadeSeconds = std::stod(*fade);
  Volume volume;
  if (const auto gain = args.Value("gain")) volume.db = std::stod(*gain);
  const bool shuffle = args.Has("shuffle"), loopList = args.Has("loop-list"),
             seedGiven = args.Has("seed");
  uint64_t seed = seedGiven ? std::stoull(*args.Value("seed")) : 0;
  if (const auto start = args.Value("start")) options::ParseTime(*start, &startAt);
  if (!mute.empty() && !solo.empty()) {
    return UsageError(
        options::kPlay,
        "--mute and --solo do not go together (--solo alone leaves out every other track)");
  }
  if (args.operands.empty()) return UsageError(options::kPlay, "needs songs or play lists to play");
  std::vector<char*> files;
  for (std::string& operand : args.operands) files.push_back(operand.data());
  bool bad = false;
  std::vector<Entry> entries = CollectEntries(static_cast<int>(files.size()), files.data(), bad);
  if (entries.empty()) {
    if (!bad) platform::ErrorLine("vaq play: the play lists hold no songs");
    return 1;
  }
  std::setlocale(LC_CTYPE, "");
  if (shuffle && !seedGiven)
    seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  Reorder(entries, shuffle, seed, 0);
  // Songs that cannot be read before the first that can are reported before the live set-up,
  // so that a list of nothing but such songs never opens the sound device. Every other
  // length is measured when its song starts: a long list starts playing at once.
  const size_t named = entries.size();
  int failures = 0;
  size_t first = 0;
  while (first < entries.size() && !Measure(entries[first])) {
    ++failures;
    ++first;
  }
  if (first == entries.size()) return 1;
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));

  // The server shows the stream by the song's title: the first at opening, each next one as
  // it starts (SDL names a stream only once, at opening).
  output.streamName = entries.front().title;
  audio::LiveSound sound(output);
  if (!sound.HasSound()) {
    platform::ErrorLine("vaq play: no sound output (%s); playing silently on the system clock",
                        sound.Reason().c_str());
  } else if (verbose) {
    PrintSound(sound.Output());
  }
  if (shuffle && verbose) {
    platform::ErrorLine("vaq play: shuffled with --seed %llu",
                        static_cast<unsigned long long>(seed));
  }
  if (!sound.StartDriver()) {
    platform::ErrorLine("vaq play: the emulated chip did not answer");
    return 1;
  }

  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A resized terminal cuts the wait for a key short (poll is never restarted), and the line
  // is redrawn at its width; a write to the terminal just then is restarted.
  struct sigaction resized {};
  resized.sa_handler = &OnResize;
  resized.sa_flags = SA_RESTART;
  sigemptyset(&resized.sa_mask);
  sigaction(SIGWINCH, &resized, nullptr);

  const Screen screen;
  {
    RawTerminal terminal;
    Meter meter;
    size_t index = 0;
    bool quit = false;
    uint64_t pass = 0;
    bool playedInPass = false;
    const auto applyGain = [&](double fade) {
      if (sound.HasSound()) sound.Output().Stream().SetGain(volume.Factor() * fade);
    };
    while (!quit && gSignal.load() == 0) {
      if (index >= entries.size()) {
        // The list again, with --loop-list, as long as it still plays something.
        if (!loopList || !playedInPass) break;
        Reorder(entries, shuffle, seed, ++pass);
        index = 0;
        playedInPass = false;
      }
      Entry& entry = entries[index];
      if (entry.bad) {
        ++index;
        continue;
      }
      if (screen.StatusLine()) std::printf("\r\033[K");
      std::fflush(stdout);
      // The song of this entry, read once; the one before stops as its engine goes.
      engine::Playback playback;
      if (const Status opened = playback.Open(entry.path); !opened) {
        Report(entry.path, opened.error());
        entry.bad = true;
        ++failures;
        ++index;
        continue;
      }
      if (!entry.lengthUs) {
        entry.lengthUs = playback.Info().lengthUs;
        entry.title = playback.Info().title;
      }
      uint32_t chosen = 0;
      std::string choiceError;
      if (!ChosenTracks(playback.Song(), mute, solo, &chosen, &choiceError)) {
        Report(entry.path, choiceError);
        entry.bad = true;
        ++failures;
        ++index;
        continue;
      }
      // As the meter shows them: the tracks that sound on voices of their own.
      uint32_t mutedTracks = playback.TracksOf(playback.VoicesOf(chosen));
      const auto applyMutes = [&] {
        meter.SetMuted(mutedTracks);
        playback.SetMuted(mutedTracks);
      };
      applyMutes();
      if (const Status playing = playback.PlayLive(sound); !playing) {
        Report(entry.path, playing.error());
        entry.bad = true;
        ++failures;
        ++index;
        continue;
      }
      playedInPass = true;
      applyGain(1.0);
      const std::string title = platform::PrintableWindows1252(playback.Info().titleBytes);
      if (sound.HasSound()) sound.Output().SetStreamName(playback.Info().title);
      const std::string total = Clock(*entry.lengthUs);
      if (screen.Lines()) std::printf("Playing %s (%s)\n", title.c_str(), total.c_str());
      std::fflush(stdout);
      meter.Clear();
      long repeatsLeft = repeat;
      // Jumps within the song, through the engine (only with sound).
      const auto seekTo = [&](uint64_t target) {
        if (playback.Seek(target)) meter.Clear();
      };
      if (startAt > 0) seekTo(startAt);
      size_t next = index + 1;
      // The status line is redrawn 20 times a second; without it the loop only watches for
      // keys, signals (which cut the wait short) and the end of the song, and wakes less.
      const int waitMs = screen.terminal || (fadeSeconds > 0 && repeat > 0) ? 50 : 200;
      for (;;) {
        const char key = ReadKey(terminal.Active(), waitMs);
        if (gSignal.load() != 0 || key == 'q' || key == 'Q') {
          quit = true;
          break;
        }
        if (key == 'n' || key == 'N') {
          if (next == entries.size() && (screen.StatusLine() || screen.Lines())) {
            std::printf("%sThat was the last song: the list ends here.\n",
                        screen.StatusLine() ? "\r\033[K" : "");
          }
          break;
        }
        if ((key == 'p' || key == 'P')) {
          next = index == 0 ? 0 : index - 1;
          break;
        }
        int altDigit = -1;
        if (const long jump = SeekOfKey(key, terminal.Active(), &altDigit); jump != 0) {
          const auto at = static_cast<long long>(playback.Position());
          const long long target = jump == kHome ? 0 : std::max(0LL, at + jump * 1000000LL);
          if (static_cast<uint64_t>(target) >= *entry.lengthUs) break;  // past the end: next
          seekTo(static_cast<uint64_t>(target));
        } else if (const int track = MuteKeyTrack(key, altDigit); track >= 0) {
          if (track < static_cast<int>(playback.Info().tracks.size())) {
            mutedTracks ^= 1u << track;
            applyMutes();
          }
        } else if (volume.Key(key)) {
          applyGain(1.0);
        } else if (key == 'u' || key == 'U') {
          mutedTracks = 0;
          applyMutes();
        }
        song::PlayState state = playback.State();
        if (state == song::PlayState::Stopped && repeatsLeft != 0 && playback.PlayLive(sound)) {
          // The song has ended: again at once.
          if (repeatsLeft > 0) --repeatsLeft;
          state = playback.State();
        }
        if (key == ' ') {
          if (state == song::PlayState::Playing) {
            playback.Pause();
          } else if (state == song::PlayState::Paused) {
            playback.Resume();
          }
        }
        if (state == song::PlayState::Stopped) break;  // the song has ended
        const bool paused = playback.State() == song::PlayState::Paused;
        // The last of several passes fades out over its end, where it stops.
        if (fadeSeconds > 0 && repeat > 0 && repeatsLeft == 0) {
          const double remaining =
              static_cast<double>(*entry.lengthUs) - static_cast<double>(playback.Position());
          applyGain(audio::FadeFactor(remaining, fadeSeconds * 1e6));
          if (remaining <= 0) {
            // The fade's end heard out first: the stop drops what the server still holds.
            sound.WaitRendered(300);
            if (sound.HasSound()) sound.Output().Drain(1000);
            playback.Stop();
            break;
          }
        }
        if (!screen.StatusLine()) continue;
        meter.Update(playback.Song(), sound.HasSound() ? sound.Output().LatencyMs() : 0.0, paused);
        const std::string place =
            "(" + std::to_string(index + 1) + "/" + std::to_string(entries.size()) + ")";
        const std::string level = volume.Text();
        const StatusParts parts{
            paused ? "||" : "> ", title,
            Clock(playback.Position()) + " / " + total + (level.empty() ? "" : " " + level),
            meter.Text(), place};
        std::printf("\r\033[K%s", FitStatusLine(parts, TerminalColumns()).c_str());
        std::fflush(stdout);
      }
      index = next;
    }
    // Stop cleanly: notes released, volumes 0, the chip reset, and that heard before closing.
    sound.StopDriver();
    sound.WaitRendered(500);
    if (sound.HasSound()) sound.Output().Drain(300);
    if (screen.StatusLine()) std::printf("\n");
  }
  if (verbose && sound.HasSound()) {
    const auto underruns = static_cast<unsigned long long>(sound.Output().Underruns());
    const auto late = static_cast<unsigned long long>(sound.Output().LateWrites());
    platform::ErrorLine("vaq play: %llu underrun%s, %llu late write%s", underruns,
                        underruns == 1 ? "" : "s", late, late == 1 ? "" : "s");
    platform::ErrorLine("vaq play: %llu samples clipped by the volume",
                        static_cast<unsigned long long>(sound.Output().Stream().Clipped()));
  }
  return failures == static_cast<int>(named) || bad ? 1 : 0;
}

}  // namespace

int Play(int argc, char** argv) {
  const int code = PlayLive(argc, argv);
  const int sig = gSignal.load();
  if (sig == 0) return code;
  // Stopped by a signal: end by it, once the sound has stopped, so that the shell sees
  // 128 + its number (130 for Ctrl-C, 143 for SIGTERM) and a loop of vaq play stops too.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  return 128 + sig;
}

}  // namespace vaq::cli

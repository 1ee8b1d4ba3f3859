// Real sound servers for the tests and the benchmark: which server and SDL driver to play
// through (from the variables tools/sound_servers.sh exports), a recording of the null
// sink's monitor by parecord with the system time of its frames, and what is checked in it.
#pragma once

#include <fcntl.h>
#include <fftw3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_output.h"

extern char** environ;

namespace vaq::audio::testing {

inline constexpr int kServerRate = 48000;

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A server and the output that reaches it: our own (PipeWire's, PulseAudio's) or SDL's.
struct ServerRoute {
  const char* name;  // for messages: "PulseAudio", "PipeWire"
  OutputKind output;
  const char* driver;     // AudioOutput::Driver(): "pipewire", "pulse", or SDL_AUDIODRIVER
  const char* variable;   // set by sound_servers.sh: where the output connects
  const char* recordVia;  // the PulseAudio socket that parecord records the monitor through
  std::string Label() const {
    return std::string(name) + " through " + (output == OutputKind::Sdl ? "SDL's " : "our ") +
           driver + (output == OutputKind::Sdl ? " driver" : " output");
  }
  // For benchmark names: "PulseAudio/pulse", "PipeWire/sdl-pipewire".
  std::string Key() const {
    return std::string(name) + "/" + (output == OutputKind::Sdl ? "sdl-" : "") + driver;
  }
};

inline const ServerRoute kRoutes[] = {
    {"PulseAudio", OutputKind::Pulse, "pulse", "VAQ_PULSE_SERVER", "VAQ_PULSE_SERVER"},
    {"PulseAudio", OutputKind::Sdl, "pulseaudio", "VAQ_PULSE_SERVER", "VAQ_PULSE_SERVER"},
    {"PipeWire", OutputKind::PipeWire, "pipewire", "VAQ_PIPEWIRE_RUNTIME_DIR",
     "VAQ_PIPEWIRE_PULSE_SERVER"},
    {"PipeWire", OutputKind::Sdl, "pipewire", "VAQ_PIPEWIRE_RUNTIME_DIR",
     "VAQ_PIPEWIRE_PULSE_SERVER"},
    {"PipeWire", OutputKind::Pulse, "pulse", "VAQ_PIPEWIRE_PULSE_SERVER",
     "VAQ_PIPEWIRE_PULSE_SERVER"},
    {"PipeWire", OutputKind::Sdl, "pulseaudio", "VAQ_PIPEWIRE_PULSE_SERVER",
     "VAQ_PIPEWIRE_PULSE_SERVER"},
};

// Points the outputs at the route's server; the recorder's socket in *recordServer. False
// with *why when the server was not started.
inline bool UseRoute(const ServerRoute& r, std::string* recordServer, std::string* why) {
  const char* where = std::getenv(r.variable);
  const char* record = std::getenv(r.recordVia);
  if (!where || !record) {
    *why = std::string("no ") + r.name + " server (" + r.variable +
           " unset): tools/test.sh starts one with tools/sound_servers.sh";
    return false;
  }
  if (r.output == OutputKind::Sdl) {
    setenv("SDL_AUDIODRIVER", r.driver, 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
  if (std::strcmp(r.variable, "VAQ_PIPEWIRE_RUNTIME_DIR") == 0) {
    setenv("PIPEWIRE_RUNTIME_DIR", where, 1);
  } else {
    setenv("PULSE_SERVER", where, 1);
  }
  *recordServer = record;
  return true;
}

// The monitor of the sink "rec" recorded by parecord, read through a pipe. Each read is
// stamped with the system time, so the time by which a recorded frame had been taken is
// known to within parecord's 10 ms fragments.
class MonitorRecorder {
 public:
  MonitorRecorder() = default;
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;
  ~MonitorRecorder() { Stop(); }

  // Starts parecord and waits until its first frames have come; false with *why.
  bool Start(const std::string& server, std::string* why) {
    int fds[2];
    if (pipe(fds) != 0) return Fail("pipe failed", why);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env{"PULSE_SERVER=" + server};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PULSE_SERVER=", 13) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"parecord",     "--raw",          "--device=rec.monitor", "--rate=48000",
                          "--channels=2", "--format=s16le", "--latency-msec=10",    nullptr};
    const int rc = posix_spawnp(&pid_, "parecord", &actions, nullptr,
                                const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = 0;
      return Fail(std::string("parecord: ") + std::strerror(rc), why);
    }
    fd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
    const int64_t deadline = NowNs() + 5'000'000'000;
    while (Frames() == 0 && NowNs() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Frames() == 0) return Fail("parecord recorded nothing from rec.monitor", why);
    return true;
  }

  // Ends parecord (the process started here, by its id) and returns the recording.
  std::vector<int16_t> Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    std::lock_guard lock(mutex_);
    return samples_;
  }

  size_t Frames() const {
    std::lock_guard lock(mutex_);
    return samples_.size() / 2;
  }
  // The system time by which recorded frame `frame` had been taken.
  int64_t TimeOfFrame(size_t frame) const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(origin_ns_ + static_cast<double>(frame) * 1e9 / kServerRate);
  }

 private:
  static bool Fail(const std::string& what, std::string* why) {
    *why = what;
    return false;
  }

  void Read() {
    std::vector<char> buf(1 << 14);
    size_t odd = 0;  // bytes of a frame cut by the last read
    char partial[4];
    for (ssize_t n; (n = read(fd_, buf.data(), buf.size())) > 0;) {
      const int64_t now = NowNs();
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), partial, partial + odd);
      bytes_.insert(bytes_.end(), buf.data(), buf.data() + n);
      const size_t whole = bytes_.size() / 4 * 4;
      odd = bytes_.size() - whole;
      std::memcpy(partial, bytes_.data() + whole, odd);
      const size_t old = samples_.size();
      samples_.resize(old + whole / 2);
      std::memcpy(samples_.data() + old, bytes_.data(), whole);
      bytes_.clear();
      const double start =
          static_cast<double>(now) - static_cast<double>(samples_.size() / 2) * 1e9 / kServerRate;
      origin_ns_ = std::min(origin_ns_, start);
    }
  }

  pid_t pid_ = 0;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<char> bytes_;
  std::vector<int16_t> samples_;
  double origin_ns_ = std::numeric_limits<double>::max();
};

// From the first to the last frame of a recording that is louder than the chip's idle
// output (which the resampler turns into a murmur of a few steps).
struct Span {
  size_t first = 0, last = 0;  // last is one past; first == last: nothing sounded
  size_t Frames() const { return last - first; }
};

inline bool Zero(const std::vector<int16_t>& lr, size_t i) {
  return lr[2 * i] == 0 && lr[2 * i + 1] == 0;
}
inline bool Loud(const std::vector<int16_t>& lr, size_t i) {
  return std::abs(lr[2 * i]) + std::abs(lr[2 * i + 1]) > 64;
}

inline Span Sounding(const std::vector<int16_t>& lr, size_t from = 0) {
  Span s;
  const size_t frames = lr.size() / 2;
  s.first = from;
  while (s.first < frames && !Loud(lr, s.first)) ++s.first;
  s.last = frames;
  while (s.last > s.first && !Loud(lr, s.last - 1)) --s.last;
  return s;
}

// Runs of `minRun` or more exact-zero frames inside the span: how many, and their frames.
struct Gaps {
  size_t count = 0, frames = 0;
};

inline Gaps FindGaps(const std::vector<int16_t>& lr, Span span, size_t minRun = 32) {
  Gaps g;
  size_t run = 0;
  for (size_t i = span.first; i <= span.last; ++i) {
    if (i < span.last && Zero(lr, i)) {
      ++run;
      continue;
    }
    if (run >= minRun) {
      ++g.count;
      g.frames += run;
    }
    run = 0;
  }
  return g;
}

// The frequencies (Hz) of the `count` strongest peaks of the span's spectrum, strongest
// first: the mean power of Hann-windowed 16384-frame blocks of the left and right sum.
inline std::vector<double> StrongestPeaks(const std::vector<int16_t>& lr, Span span, size_t count) {
  constexpr size_t kSize = 16384;
  std::vector<double> in(kSize), power(kSize / 2 + 1, 0.0);
  fftw_complex* out = fftw_alloc_complex(kSize / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(kSize), in.data(), out, FFTW_ESTIMATE);
  for (size_t at = span.first; at + kSize <= span.last; at += kSize / 2) {
    for (size_t i = 0; i < kSize; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kSize);
      in[i] = w * (lr[2 * (at + i)] + lr[2 * (at + i) + 1]);
    }
    fftw_execute(plan);
    for (size_t k = 0; k < power.size(); ++k)
      power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  std::vector<size_t> peaks;
  for (size_t k = 1; k + 1 < power.size(); ++k) {
    if (power[k] > power[k - 1] && power[k] >= power[k + 1]) peaks.push_back(k);
  }
  std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return power[a] > power[b]; });
  peaks.resize(std::min(count, peaks.size()));
  std::vector<double> hz;
  for (size_t k : peaks) hz.push_back(static_cast<double>(k) * kServerRate / kSize);
  return hz;
}

// Every core busy while it lives: one spinning thread per core.
class CpuLoad {
 public:
  CpuLoad() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~CpuLoad() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vaq::audio::testing

// The vaq program run as a user runs it: through the shell with its output captured, or in a
// terminal of its own (a pseudo-terminal) where it shows its status line and reads keys.
// The including test binary defines VAQ_TOOL (the program) and VAQ_TEST_BINARY_DIR.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vaq::testing {

struct VaqRun {
  int code = -1;  // the exit code; 124 when the time ran out, 128 + N after signal N
  std::string out, err;
};

struct VaqCall {
  // Goes ahead of the command ("cat x |", "cd DIR &&"); without it standard input is /dev/null.
  std::string before;
  // Goes after it (" | cat"); standard output is then captured from the end of the pipe.
  // Without it, a redirection of standard output in the arguments (">FILE") wins over the
  // capture.
  std::string pipeThrough;
  std::string audioDriver = "dummy";  // SDL_AUDIODRIVER
};
inline VaqCall Before(std::string before) {
  VaqCall call;
  call.before = std::move(before);
  return call;
}
inline VaqCall PipedThrough(std::string pipe) {
  VaqCall call;
  call.pipeThrough = std::move(pipe);
  return call;
}
inline VaqCall OnDriver(std::string audioDriver) {
  VaqCall call;
  call.audioDriver = std::move(audioDriver);
  return call;
}

// `vaq ARGS` through the shell, stopped after five minutes (a whole demo song normalised under
// the address sanitizer takes more than one) so that a run that hangs fails its test instead
// of the suite's own ten-minute limit. Its stdout and stderr go to files of the current test's own
// (CTest runs the cases of a binary in parallel) and are returned.
inline VaqRun RunVaq(const std::string& args, const VaqCall& call = {}) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string base =
      std::string(VAQ_TEST_BINARY_DIR) + "/run_vaq." + test->test_suite_name() + "." + test->name();
  const std::string out = base + ".out", err = base + ".err";
  const std::string program =
      call.before + " SDL_AUDIODRIVER=" + call.audioDriver + " timeout 300 '" + VAQ_TOOL + "'";
  const std::string input = call.before.empty() ? " </dev/null" : "";
  const std::string cmd = call.pipeThrough.empty()
                              ? program + input + " 2>'" + err + "' >'" + out + "' " + args
                              : program + " " + args + input + " 2>'" + err + "'" +
                                    call.pipeThrough + " >'" + out + "'";
  std::remove(out.c_str());
  std::remove(err.c_str());
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::ReadFile(out),
          TempDir::ReadFile(err)};
}

// The pseudo-terminal's side that the test holds while vaq runs in it.
class Terminal {
 public:
  explicit Terminal(int master) : master_(master) {}
  // Everything vaq has written so far.
  const std::string& Output() const { return output_; }
  // Types `keys`; false if they could not all be written.
  bool Type(const std::string& keys) const {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  // Changes the terminal's width, as a user resizing its window does.
  void Resize(unsigned short columns) const {
    winsize size{};
    ::ioctl(master_, TIOCGWINSZ, &size);
    size.ws_col = columns;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void Append(const char* bytes, size_t n) { output_.append(bytes, n); }

 private:
  int master_;
  std::string output_;
};

// What a test does while vaq runs: called after each piece of output, and every 20 ms.
using TerminalScript = std::function<void(Terminal&)>;

struct TerminalRun {
  int code = -1;  // the exit code, or -1 when a signal ended it
  std::string output;
};

// vaq ARGS in a terminal of `columns` x 24 (80 when 0) until it exits, with `script` typing
// into it; a run silent for 30 s is left (and fails its test).
inline TerminalRun RunInTerminal(const std::vector<std::string>& args,
                                 const TerminalScript& script = {}, unsigned short columns = 0) {
  std::vector<const char*> argv{VAQ_TOOL};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int master = -1;
  winsize size{24, columns, 0, 0};
  const pid_t pid = forkpty(&master, nullptr, nullptr, columns ? &size : nullptr);
  if (pid == 0) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::execv(VAQ_TOOL, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  Terminal terminal(master);
  constexpr auto kSilence = std::chrono::seconds(30);
  auto heard = std::chrono::steady_clock::now();
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    const int ready = ::poll(&fd, 1, script ? 20 : 30000);
    if (ready < 0) break;
    if (ready == 0) {
      if (!script || std::chrono::steady_clock::now() - heard >= kSilence) break;
    } else {
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;  // EIO once the program has gone
      terminal.Append(chunk, static_cast<size_t>(n));
      heard = std::chrono::steady_clock::now();
    }
    if (script) script(terminal);
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  run.output = terminal.Output();
  return run;
}

// A script that types `keys` one by one, 150 ms apart, the first 300 ms after the start once
// vaq has drawn something.
inline TerminalScript TypeSlowly(const std::string& keys) {
  struct State {
    size_t sent = 0;
    std::chrono::steady_clock::time_point due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  };
  auto state = std::make_shared<State>();
  return [keys, state](Terminal& t) {
    if (t.Output().empty() || state->sent >= keys.size() ||
        std::chrono::steady_clock::now() < state->due)
      return;
    if (t.Type(keys.substr(state->sent, 1))) ++state->sent;
    state->due += std::chrono::milliseconds(150);
  };
}

}  // namespace vaq::testing

// vaqplay itself on Qt's offscreen platform: SIGTERM (a session logging out) and SIGINT
// close the window as its close button does, so the close sequence writes the settings and
// the program exits normally; a close that cannot write them still ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x_server.h"

extern char** environ;

namespace {

// The hexadecimal mask of `field` ("SigCgt", "SigBlk") in the process's /proc status, or
// the number after "Threads".
unsigned long long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    return std::stoull(line.substr(field.size() + 1), nullptr, field == "Threads" ? 10 : 16);
  }
  return 0;
}

// Whether the process has a handler of its own for `sig`.
bool Catches(pid_t pid, int sig) { return (StatusField(pid, "SigCgt") >> (sig - 1)) & 1; }
// Whether it has taken `sig` in any way: caught, or blocked until it can be.
bool Takes(pid_t pid, int sig) {
  return ((StatusField(pid, "SigCgt") | StatusField(pid, "SigBlk")) >> (sig - 1)) & 1;
}

// Whether process `pid` runs the program at `path` (it has been through execve).
bool IsRunning(pid_t pid, const char* path) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe == std::filesystem::canonical(path, error);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// vaqplay with its runtime folder `dir` and its settings in `configDir`, with the arguments
// and environment of `launch`, whose `inChild` runs in the new process before the program. Its
// stderr is collected (through a pipe, which no limit on file sizes stops) until it has ended:
// Err().
struct Launch {
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};    // NAME=VALUE, before the test's own
  std::vector<std::string> unset = {};  // NAME: left out of the test's environment
  std::function<void()> inChild = {};
};

class Vaqplay {
 public:
  Vaqplay(const std::string& dir, const std::string& configDir, const Launch& launch = {}) {
    std::vector<std::string> env = launch.env;
    env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy",
                           "VAQPLAY_CONFIG_DIR=" + configDir, "XDG_RUNTIME_DIR=" + dir});
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (std::find(launch.unset.begin(), launch.unset.end(), entry.substr(0, entry.find('='))) ==
          launch.unset.end()) {
        env.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<const char*> argv{VAQPLAY};
    for (const std::string& a : launch.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (launch.inChild) launch.inChild();
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      execve(VAQPLAY, const_cast<char* const*>(argv.data()), envp.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char chunk[4096];
      for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        err_.append(chunk, static_cast<size_t>(n));
      close(fd);
    });
  }
  ~Vaqplay() {
    if (pid_ > 0 && status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  pid_t Pid() const { return pid_; }
  // The exit status, or -1 when the process has not ended within `ms` (it is killed then).
  int WaitExit(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = status;
    return status;
  }
  // What it wrote to stderr, once it has ended.
  const std::string& Err() {
    if (reader_.joinable()) reader_.join();
    return err_;
  }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
  std::thread reader_;
  std::string err_;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FreshDir(const std::string& name) {
  const std::string dir = std::string(VAQ_TEST_BINARY_DIR) + "/" + name;
  std::filesystem::remove_all(dir);
  mkdir(dir.c_str(), 0700);
  return dir;
}

TEST(Vaqplay, TerminationSignalsCloseTheWindowAndWriteTheSettings) {
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string dir = FreshDir("signal_" + std::to_string(sig));
    const std::string settings = dir + "/rodazed.ini";
    Vaqplay vaqplay(dir, dir);
    const pid_t pid = vaqplay.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Catches(pid, sig); }, 20000))
        << "vaqplay did not take signal " << sig;
    kill(pid, sig);
    const int status = vaqplay.WaitExit(20000);
    ASSERT_NE(status, -1) << "vaqplay went on after signal " << sig;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "signal " << sig << ": status " << status;
    EXPECT_TRUE(std::ifstream(settings).good()) << "no settings written after signal " << sig;
  }
}

// A signal that comes while the program is still starting (Qt, the sound output) waits for
// the window, then closes it as any other.
TEST(Vaqplay, ASignalRightAfterTheStartClosesTheWindowOnceItIsThere) {
  const std::string dir = FreshDir("signal_at_start");
  Vaqplay vaqplay(dir, dir);
  const pid_t pid = vaqplay.Pid();
  ASSERT_GT(pid, 0);
  // The first moment at which the program either has the signal in hand or has started a
  // thread (from then on a signal it had not taken would end it). Until the child has become
  // vaqplay it is a copy of this test, whose thread sanitizer starts a thread of its own in a
  // child as soon as it is forked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(IsRunning(pid, VAQPLAY) && (Takes(pid, SIGTERM) || StatusField(pid, "Threads") >= 2)) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  kill(pid, SIGTERM);
  const int status = vaqplay.WaitExit(30000);
  ASSERT_NE(status, -1) << "vaqplay went on after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << vaqplay.Err();
  EXPECT_EQ(Slurp(dir + "/rodazed.ini"), "0\n0\n0\n");
}

// A close asked for by a signal never waits on a box that no one may be there to answer:
// a settings file that cannot be written is one line on stderr, the old one stays, and the
// program ends with exit code 1.
TEST(Vaqplay, ASignalEndsTheProgramEvenWhenTheSettingsCannotBeWritten) {
  struct Case {
    const char* name;
    std::function<void(const std::string& config)> spoil;
    std::function<void()> inChild;
    bool keepsOld;
    bool rootToo;  // false: root writes there anyway
  };
  const Case cases[] = {
      {"a file in the folder's place",
       [](const std::string& config) { std::ofstream(config) << "a file"; },
       {},
       false,
       true},
      // No byte may be written, as on a full disk (root is held to it too).
      {"a full disk", [](const std::string&) {},
       [] {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit none{0, 0};
         setrlimit(RLIMIT_FSIZE, &none);
       },
       true, true},
      {"a folder it may not write",
       [](const std::string& config) { chmod(config.c_str(), 0500); },
       {},
       true,
       false},
  };
  const std::string old = "/old/\n0\nOLD.VAQ\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.rootToo && geteuid() == 0) continue;
    const std::string dir =
        FreshDir(std::string("signal_unwritable_") + std::to_string(&c - cases));
    const std::string config = dir + "/config";
    const std::string settings = config + "/rodazed.ini";
    if (c.keepsOld) {
      mkdir(config.c_str(), 0700);
      std::ofstream(settings) << old;
    }
    c.spoil(config);
    Vaqplay vaqplay(dir, config, {.inChild = c.inChild});
    const pid_t pid = vaqplay.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Catches(pid, SIGTERM); }, 20000));
    kill(pid, SIGTERM);
    const int status = vaqplay.WaitExit(20000);
    chmod(config.c_str(), 0700);
    ASSERT_NE(status, -1) << "vaqplay went on after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string& err = vaqplay.Err();
    const std::string line = "vaqplay: " + settings + ": ";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "more than one line:\n" << err;
    if (c.keepsOld) {
      EXPECT_EQ(Slurp(settings), old);
    }
  }
}

// What the program quotes (an argument, the environment's value in SDL's reason) reaches the
// terminal with its control bytes masked.
TEST(Vaqplay, ItsLinesOnStderrMaskTheControlBytesTheyQuote) {
  const std::string retitle = "\x1b]0;pwned\x07", masked = "?]0;pwned?";
  struct Case {
    Launch launch;
    std::string line;
    bool endsByItself;
  };
  const Case cases[] = {
      {{.args = {"--" + retitle}},
       "vaqplay: unknown option '--" + masked + "'\nTry 'vaqplay --help'.\n",
       true},
      {{.env = {"SDL_AUDIODRIVER=" + retitle}},
       "vaqplay: no sound output (sdl: Audio target '" + masked +
           "' not available); playing silently\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string dir = FreshDir("signal_masked");
    Vaqplay vaqplay(dir, dir, c.launch);
    ASSERT_GT(vaqplay.Pid(), 0);
    if (!c.endsByItself) {
      ASSERT_TRUE(WaitFor([&] { return Catches(vaqplay.Pid(), SIGTERM); }, 20000));
      kill(vaqplay.Pid(), SIGTERM);
    }
    ASSERT_NE(vaqplay.WaitExit(20000), -1);
    EXPECT_NE(vaqplay.Err().find(c.line), std::string::npos) << vaqplay.Err();
    EXPECT_EQ(vaqplay.Err().find_first_of("\x1b\x07"), std::string::npos) << vaqplay.Err();
  }
}

// On X, without a session bus, Qt's attempt to reach one leaves libdbus's buffers behind:
// the library's own, which the address sanitizer's build must not count against the program
// (it would end with exit code 1).
TEST(Vaqplay, OnXWithoutASessionBusTheWindowClosesCleanly) {
  const vaq::testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  const std::string dir = FreshDir("signal_on_x");
  Vaqplay vaqplay(dir, dir,
                  {.env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display()},
                   .unset = {"DBUS_SESSION_BUS_ADDRESS"}});
  ASSERT_GT(vaqplay.Pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return Catches(vaqplay.Pid(), SIGTERM); }, 30000));
  kill(vaqplay.Pid(), SIGTERM);
  const int status = vaqplay.WaitExit(30000);
  ASSERT_NE(status, -1) << "vaqplay went on after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << vaqplay.Err();
}

}  // namespace

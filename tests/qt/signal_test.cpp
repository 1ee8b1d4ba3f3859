// vaqplay itself on Qt's offscreen platform: SIGTERM (a session logging out) and SIGINT
// close the window as its close button does, so the close sequence writes the settings and
// the program exits normally.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Whether the process has a handler of its own for `sig` (the SigCgt mask of /proc).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

pid_t StartVaqplay(const std::string& configDir) {
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy",
                               "VAQPLAY_CONFIG_DIR=" + configDir, "XDG_RUNTIME_DIR=" + configDir};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {VAQPLAY, nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, VAQPLAY, nullptr, nullptr, const_cast<char* const*>(argv), envp.data()) == 0 ? pid : 0;
}

// The exit status, or -1 when the process has not ended within `ms`.
int WaitExit(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

TEST(Vaqplay, TerminationSignalsCloseTheWindowAndWriteTheSettings) {
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string dir = std::string(VAQ_TEST_BINARY_DIR) + "/signal_" + std::to_string(sig);
    mkdir(dir.c_str(), 0700);
    const std::string settings = dir + "/rodazed.ini";
    std::remove(settings.c_str());
    const pid_t pid = StartVaqplay(dir);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Catches(pid, sig) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Catches(pid, sig)) << "vaqplay did not take signal " << sig;
    kill(pid, sig);
    const int status = WaitExit(pid, 20000);
    if (status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_NE(status, -1) << "vaqplay went on after signal " << sig;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ": status " << status;
    EXPECT_TRUE(std::ifstream(settings).good()) << "no settings written after signal " << sig;
  }
}

}  // namespace

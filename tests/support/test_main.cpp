// The main of every test binary: the environment a test needs (no display, no sound card, a
// private configuration directory) is set here, so that a test binary behaves the same
// whether CTest or a developer starts it. Variables already set are left as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

// ThreadSanitizer's suppressions come from src/qt/tsan_suppressions.cpp, as for vaqplay.
// The sanitizer runtime looks this hook up by its reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __ubsan_default_options();
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void SetDefault(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 0); }

}  // namespace

int main(int argc, char** argv) {
  const std::string scratch = VAQ_TEST_SCRATCH_DIR;
  ::mkdir(scratch.c_str(), 0700);
  const std::string runtime = scratch + "/xdg-runtime";
  ::mkdir(runtime.c_str(), 0700);
  ::chmod(runtime.c_str(), 0700);
  SetDefault("QT_QPA_PLATFORM", "offscreen");
  SetDefault("SDL_AUDIODRIVER", "dummy");
  SetDefault("XDG_RUNTIME_DIR", runtime);
  SetDefault("VAQPLAY_CONFIG_DIR", scratch + "/config");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

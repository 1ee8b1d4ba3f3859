// Replays every seed of the fuzz targets and every input they ever found through the same
// exercises, each under a watchdog: a hang fails the test instead of stalling the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <vector>

#include "fuzz/exercise.h"
#include "support/fuzz_inputs.h"

namespace vaq::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  std::string (*exercise)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"fuzz_song_player", &ExerciseSongPlayer},
    {"fuzz_playlist_files", &ExercisePlayListFiles},
    {"fuzz_command_line", &ExerciseCommandLine},
    {"fuzz_register_log", &ExerciseRegisterLog},
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySeedAndFoundInputKeepsTheProperties) {
  const Target& target = GetParam();
  const fs::path root = fs::path(VAQ_FUZZ_DIR) / target.name;
  std::vector<fs::path> inputs = vaq::testing::FuzzInputsIn(root / "corpus");
  ASSERT_GE(inputs.size(), 5u) << "seed corpus missing under " << root;
  for (const fs::path& p : vaq::testing::FuzzInputsIn(root / "crashes")) inputs.push_back(p);
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto run =
        std::async(std::launch::async, [&] { return target.exercise(bytes.data(), bytes.size()); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << path << ": hangs";  // the hung thread cannot be joined: end here
      std::fflush(stdout);
      std::_Exit(1);
    }
    EXPECT_EQ(run.get(), "") << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vaq::fuzz

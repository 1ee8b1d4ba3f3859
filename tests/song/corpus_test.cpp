// Replays every fuzz seed and every input the fuzzer ever found through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "song/exercise_reader.h"
#include "support/fuzz_inputs.h"

namespace vaq::song {
namespace {

namespace fs = std::filesystem;

// Gathers the seed and crash files into one list and feeds each file's bytes to ExerciseReader,
// whose empty result means that all properties held.
TEST(SongReaderCorpus, EverySeedAndCrashInputKeepsTheReadersProperties) {
  const fs::path root = VAQ_SONG_TEST_DIR;
  const std::vector<fs::path> seeds = vaq::testing::FuzzInputsIn(root / "corpus");
  // Without this floor a wrong path could leave the loop with nothing to check and the test would
  // pass. The crashes folder has no such minimum.
  ASSERT_GE(seeds.size(), 10u) << "seed corpus missing under " << root;
  std::vector<fs::path> all = seeds;
  for (const fs::path& p : vaq::testing::FuzzInputsIn(root / "crashes")) all.push_back(p);
  for (const fs::path& path : all) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(testing::ExerciseReader(bytes.data(), bytes.size()), "") << path;
  }
}

}  // namespace
}  // namespace vaq::song

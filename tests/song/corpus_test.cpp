// Replays every fuzz seed and every input the fuzzer ever found through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "exercise_reader.h"

namespace vaq::song {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SongReaderCorpus, EverySeedAndCrashInputKeepsTheReadersProperties) {
  const fs::path root = VAQ_SONG_TEST_DIR;
  const std::vector<fs::path> seeds = FilesIn(root / "corpus");
  ASSERT_GE(seeds.size(), 10u) << "seed corpus missing under " << root;
  std::vector<fs::path> all = seeds;
  for (const fs::path& p : FilesIn(root / "crashes")) all.push_back(p);
  for (const fs::path& path : all) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(testing::ExerciseReader(bytes.data(), bytes.size()), "") << path;
  }
}

}  // namespace
}  // namespace vaq::song

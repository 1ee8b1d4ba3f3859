// The files of a fuzz target's corpus or crash folder, for the suites that replay them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace vaq::testing {

// The regular files in `dir` but its README notes (*.md), sorted; none when it is missing.
inline std::vector<std::filesystem::path> FuzzInputsIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() != ".md")
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vaq::testing

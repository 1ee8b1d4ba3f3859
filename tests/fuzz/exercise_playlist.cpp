// Play-list and settings files over arbitrary bytes: whatever is read must be written and
// read back as it was, or refused with a reason and the old file left as it was. The same
// bytes as another player's m3u list give songs that are each one non-empty line.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/exercise.h"
#include "playlist/m3u.h"
#include "playlist/playlist.h"

namespace vaq::fuzz {
namespace {

namespace fs = std::filesystem;
using playlist::PlayList;
using playlist::Settings;

// Known contents put in place before each write, so that a refused write can be shown to have left
// the file alone.
constexpr const char* kOld = "old contents\n";

// A directory of this process's own, on a memory file system where there is one.
const fs::path& ScratchDir() {
  static const fs::path kDir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/dev/shm");
    if (!fs::is_directory(base)) base = "/tmp";
    fs::path own = base / ("vaq-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(own);
    return own;
  }();
  return kDir;
}

void WritePlain(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a refused write that removed the old file also
// differs from kOld.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool OnlyOurFiles(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "in" && name != "out") return false;
  }
  return true;
}

bool Same(const PlayList& a, const PlayList& b) {
  return a.songDir == b.songDir && a.entries == b.entries;
}
bool Same(const Settings& a, const Settings& b) {
  return a.songDir == b.songDir && a.listPath == b.listPath && a.songName == b.songName;
}

// Writes `value` over an old file at `out`, then reads it back.
template <typename T, typename Write, typename Read>
std::string RoundTrip(const T& value, Write write, Read read, const char* what) {
  const fs::path out = ScratchDir() / "out";
  WritePlain(out, kOld);
  std::string error;
  // A refusal is a valid outcome, since a value read from arbitrary bytes may not be writable, but
  // it must give a reason and keep the old contents.
  if (!write(out.string(), value, &error)) {
    if (error.empty()) return std::string(what) + ": write failed without a reason";
    if (Slurp(out) != kOld) return std::string(what) + ": a failed write changed the old file";
  } else {
    T back;
    if (!read(out.string(), back, &error)) return std::string(what) + ": written file unreadable";
    if (!Same(back, value)) return std::string(what) + ": read back differs from what was written";
  }
  // Checked after success and refusal alike, so neither path may leave an extra file beside "in"
  // and "out".
  if (!OnlyOurFiles(ScratchDir())) return std::string(what) + ": a temporary file was left";
  return {};
}

std::string CheckM3u(const fs::path& in) {
  std::vector<std::string> songs;
  std::string error;
  if (!playlist::ReadM3uFile(in.string(), songs, &error)) return "m3u list unreadable: " + error;
  for (const std::string& song : songs) {
    if (song.empty() || song.find('\n') != std::string::npos ||
        song.find('\0') != std::string::npos) {
      return "m3u list gave an empty name, a line feed or a NUL";
    }
  }
  return {};
}

}  // namespace

std::string ExercisePlayListFiles(const uint8_t* data, size_t size) {
  const fs::path in = ScratchDir() / "in";
  WritePlain(in, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string error;
  if (std::string broken = CheckM3u(in); !broken.empty()) return broken;
  PlayList list;
  if (!playlist::ReadPlayListFile(in.string(), list, &error))
    return "play list unreadable: " + error;
  Settings settings;
  if (!playlist::ReadSettingsFile(in.string(), settings, &error))
    return "settings unreadable: " + error;
  std::string broken = RoundTrip(
      list,
      [](const std::string& p, const PlayList& l, std::string* e) {
        return playlist::WritePlayListFile(p, l, e);
      },
      [](const std::string& p, PlayList& l, std::string* e) {
        return playlist::ReadPlayListFile(p, l, e);
      },
      "play list");
  if (!broken.empty()) return broken;
  return RoundTrip(
      settings,
      [](const std::string& p, const Settings& s, std::string* e) {
        return playlist::WriteSettingsFile(p, s, e);
      },
      [](const std::string& p, Settings& s, std::string* e) {
        return playlist::ReadSettingsFile(p, s, e);
      },
      "settings");
}

}  // namespace vaq::fuzz

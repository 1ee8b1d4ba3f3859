#include "playlist/m3u.h"

#include "platform/files.h"
#include "playlist/playlist.h"

namespace vaq::playlist {
namespace {

std::string_view Trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasScheme(std::string_view line) {
  const size_t colon = line.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = line[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
  }
  return true;
}

}  // namespace

bool IsM3uName(std::string_view path) {
  const std::string upper = ToUpperAscii(path);
  const auto endsWith = [&upper](std::string_view end) {
    return upper.size() > end.size() &&
           std::string_view(upper).substr(upper.size() - end.size()) == end;
  };
  return endsWith(".M3U") || endsWith(".M3U8");
}

bool FileUrlPath(std::string_view url, std::string* path) {
  if (!StartsWithNoCase(url, "file://")) return false;
  std::string_view rest = url.substr(7);
  if (StartsWithNoCase(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return false;  // another host's file
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 &&
        HexDigit(rest[i + 2]) >= 0) {
      const int byte = HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]);
      // A NUL ends a path wherever the system takes one, and a line break or other control
      // byte would not survive the window's list and its file: such a URL names no song.
      if (byte < 0x20 || byte == 0x7F) return false;
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  *path = std::move(decoded);
  return true;
}

std::vector<std::string> ParseM3u(std::string_view text, std::string_view listDir) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  std::vector<std::string> songs;
  for (const std::string& raw : platform::SplitLines(text)) {
    const std::string_view line = Trimmed(raw);
    // A NUL ends a path wherever the system takes one: such a line names no file.
    if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
    std::string path;
    if (FileUrlPath(line, &path) || HasScheme(line)) {
      songs.push_back(path.empty() ? std::string(line) : path);
    } else if (line.front() == '/') {
      songs.emplace_back(line);
    } else {
      std::string relative(line);
      // Written on Windows: backslashes between the folders, where no '/' is.
      if (relative.find('/') == std::string::npos) {
        for (char& c : relative) c = c == '\\' ? '/' : c;
      }
      songs.push_back(std::string(listDir) + relative);
    }
  }
  return songs;
}

bool ReadM3uFile(const std::string& path, std::vector<std::string>& songs, std::string* error) {
  std::string text;
  if (!platform::ReadWholeFile(path, text, error)) return false;
  songs = ParseM3u(text, DirectoryPart(AbsolutePath(platform::ResolvePath(path))));
  return true;
}

}  // namespace vaq::playlist

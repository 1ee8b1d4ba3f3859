/*
 * Works out song folders and paths, and reads and writes play lists and settings as plain lines
 * whose meaning lies in their position. A play list holds its folder on the first line and its
 * entries after it; an M3U list is brought into the same shape. EntryPath later joins folder and
 * entry by simple concatenation, so folders carry their trailing '/'.
 */
#include "playlist/playlist.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "playlist/m3u.h"

namespace vaq::playlist {
namespace {

// Only a to z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
  }
  return true;
}

// Searches circularly from the entry after `startAfter`, which is itself tried last. With 3
// entries and `startAfter` 1 the order is 2, 0, 1; with -1 it is 0, 1, 2. An empty prefix matches
// the first entry tried.
int FindEntryByPrefix(const std::vector<std::string>& entries, int startAfter,
                      std::string_view prefix) {
  const int count = static_cast<int>(entries.size());
  if (count == 0) return -1;
  if (startAfter < -1 || startAfter >= count) startAfter = -1;
  for (int step = 1; step <= count; ++step) {
    const int i = (startAfter + step) % count;
    if (StartsWithNoCase(entries[i], prefix)) return i;
  }
  return -1;
}

std::string FileNamePart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the final slash: "/a/b" gives "/a/". Without a slash the result is empty, so putting a
// name behind it still gives a usable relative path.
std::string DirectoryPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string SongDirOfArgument(const std::string& argument) {
  std::error_code error;
  const bool file = std::filesystem::is_regular_file(platform::ResolvePath(argument), error);
  const std::string absolute = AbsolutePath(argument);
  if (argument.find('.') != std::string::npos || file) return DirectoryPart(absolute);
  // "/songs" becomes "/songs/", ready for EntryPath; "/" and an empty path stay as they are.
  return absolute.empty() || absolute.back() == '/' ? absolute : absolute + "/";
}

std::string EntryPath(std::string_view songDir, std::string_view entry) {
  // An entry with a slash is a path of its own and the song folder plays no part in it.
  if (entry.find('/') != std::string_view::npos) return std::string(entry);
  return std::string(songDir) + std::string(entry);
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On failure the caller gets its own path back, not an error.
  return error ? path : absolute.string();
}

bool IsPlayListName(std::string_view path) {
  const std::string name = ToUpperAscii(FileNamePart(path));
  return name.size() >= 3 && name.compare(name.size() - 3, 3, "VLQ") == 0;
}

bool IsAnyPlayListName(std::string_view path) { return IsPlayListName(path) || IsM3uName(path); }

bool ReadPlayListFile(const std::string& path, PlayList& list, std::string* error) {
  if (IsM3uName(path)) {
    std::vector<std::string> songs;
    if (!ReadM3uFile(path, songs, error)) return false;
    PlayList read;
    read.songDir = DirectoryPart(AbsolutePath(platform::ResolvePath(path)));
    for (std::string& song : songs) {
      // A song in the list's own folder is cut to its name, which EntryPath joins again. For a
      // list in "/l/", "/l/x" becomes "x", while "/l/sub/y" keeps its whole path, whose slash
      // makes EntryPath leave it alone.
      read.entries.push_back(DirectoryPart(song) == read.songDir ? FileNamePart(song)
                                                                 : std::move(song));
    }
    list = std::move(read);
    return true;
  }
  std::vector<std::string> lines;
  if (!platform::ReadTextLines(path, lines, error)) return false;
  PlayList read;
  // An empty file is a valid list with no folder and no entries.
  if (!lines.empty()) {
    read.songDir = std::move(lines.front());
    read.entries.assign(std::make_move_iterator(lines.begin() + 1),
                        std::make_move_iterator(lines.end()));
  }
  // The caller's list is replaced only here, so a failed read leaves it as it was.
  list = std::move(read);
  return true;
}

bool WritePlayListFile(const std::string& path, const PlayList& list, std::string* error) {
  std::vector<std::string> lines;
  lines.reserve(list.entries.size() + 1);
  // Written even when empty, since the reader takes the first line as the folder whatever it
  // holds.
  lines.push_back(list.songDir);
  lines.insert(lines.end(), list.entries.begin(), list.entries.end());
  return platform::WriteTextLines(path, lines, error);
}

std::string SettingsPath() { return platform::ConfigPath(kSettingsFileName); }

bool ReadSettingsFile(const std::string& path, Settings& settings, std::string* error) {
  std::vector<std::string> lines;
  if (!platform::ReadTextLines(path, lines, error)) return false;
  // Pads a short file with empty strings and drops surplus lines, so the three indexes below
  // exist.
  lines.resize(3);
  settings.songDir = std::move(lines[0]);
  settings.listPath = std::move(lines[1]);
  settings.songName = std::move(lines[2]);
  return true;
}

bool WriteSettingsFile(const std::string& path, const Settings& settings, std::string* error) {
  // The order must match ReadSettingsFile, as the lines carry no labels.
  return platform::WriteTextLines(path, {settings.songDir, settings.listPath, settings.songName},
                                  error);
}

}  // namespace vaq::playlist

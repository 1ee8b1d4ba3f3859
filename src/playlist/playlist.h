// Play-list files (.vlq), the settings file (rodazed.ini) and the path and name rules the
// player's window applies to them. No window code: the vaq tool uses these too.
//
// A play-list file is text: line 1 the song directory exactly as held (normally ending in
// '/'), then one entry per line in list order. No header, count or terminator; no line is
// trimmed, an empty line is an empty entry. The settings file is three lines: the song
// directory, the play-list path, the last song's name, each "0" when not set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vaq::playlist {

inline constexpr std::string_view kPlaceholder = "0";
inline constexpr std::string_view kSettingsFileName = "rodazed.ini";

// ASCII letters in capitals, everything else unchanged: how the play-list box keeps names.
std::string ToUpperAscii(std::string_view text);
// Whether `text` begins with `prefix`, ignoring ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The first entry after index `startAfter` (wrapping round to 0 and on to `startAfter`
// itself) that begins with `prefix`, ignoring case; -1 when none does. A `startAfter` of -1
// searches from entry 0.
int FindEntryByPrefix(const std::vector<std::string>& entries, int startAfter,
                      std::string_view prefix);

// The text after the last '/', all of it when there is none.
std::string FileNamePart(std::string_view path);
// The text up to and including the last '/', empty when there is none.
std::string DirectoryPart(std::string_view path);
// The song directory of a song named on the command line, made absolute: an argument
// without a '.' names a folder and gets a trailing '/', unless it is a file, which like any
// other is found in the folder that holds it.
std::string SongDirOfArgument(const std::string& argument);
// The path of an entry: a name without '/' is appended to the song directory, a name with
// one is a path of its own.
std::string EntryPath(std::string_view songDir, std::string_view entry);
// `path` made absolute against the current directory; unchanged when it cannot be (empty).
std::string AbsolutePath(const std::string& path);
// Whether a file named on the command line is a play list: its name in capitals ends in
// "VLQ" (so ".vlq" in any case, or any name ending in those letters).
bool IsPlayListName(std::string_view path);
// The same, or an .m3u or .m3u8 list: any list ReadPlayListFile reads.
bool IsAnyPlayListName(std::string_view path);

struct PlayList {
  std::string songDir;
  std::vector<std::string> entries;
};

// Reads a play-list file; another player's .m3u or .m3u8 list (see m3u.h) reads as one whose
// song directory is the list's folder, its songs there by name and the others by path. A
// missing file, a directory, or a file that cannot be read gives
// false with the reason in *error; `list` is then unchanged. An empty file gives an empty
// song directory and no entries.
bool ReadPlayListFile(const std::string& path, PlayList& list, std::string* error = nullptr);
// Writes the song directory and the entries, each line ending with a line feed, replacing
// the file whole (temporary file and rename); false with *error and the old file intact.
bool WritePlayListFile(const std::string& path, const PlayList& list, std::string* error = nullptr);

struct Settings {
  std::string songDir{kPlaceholder};
  std::string listPath{kPlaceholder};
  std::string songName{kPlaceholder};
};

// The settings file's path in the per-user configuration directory.
std::string SettingsPath();
// Reads the three lines; a missing line reads as empty. False when the file cannot be
// opened (or is a directory); `settings` is then unchanged.
bool ReadSettingsFile(const std::string& path, Settings& settings, std::string* error = nullptr);
// Writes the three lines, replacing the file whole; false with *error and the old file
// intact.
bool WriteSettingsFile(const std::string& path, const Settings& settings,
                       std::string* error = nullptr);

}  // namespace vaq::playlist

// Play lists that other players write: .m3u and .m3u8, a path or a file:// URL a line, in
// UTF-8. Lines beginning with '#' (#EXTM3U, #EXTINF and the rest) and empty lines say
// nothing of the songs, nor does a line holding a NUL; a relative path is taken from the list's own
// folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vaq::playlist {

// Whether a file's name says it is such a list: it ends in ".m3u" or ".m3u8", in any case.
bool IsM3uName(std::string_view path);

// The songs of a list's text, in its order. `listDir` is the folder of the list (ending in
// '/', or empty for the current folder). A URL of another kind than file:// is kept as it
// stands: it names no song here, and reading it says so.
std::vector<std::string> ParseM3u(std::string_view text, std::string_view listDir);

// A file:// URL as the path it names ("file:///a%20b" is "/a b", "file://localhost/x" is
// "/x"); false for anything else, a URL of another host, or one whose escapes give a
// control byte (a NUL, a line feed).
bool FileUrlPath(std::string_view url, std::string* path);

// Reads the list at `path` through the bounded file layer; false with *error when it cannot.
bool ReadM3uFile(const std::string& path, std::vector<std::string>& songs,
                 std::string* error = nullptr);

}  // namespace vaq::playlist

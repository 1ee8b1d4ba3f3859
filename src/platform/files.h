// Files the way the player's code expects them of the platform, on Linux: names found
// regardless of letter case when they do not exist as written, directories that are not
// files, text lines that read the same whatever line ends a file was written with, files
// replaced whole or not at all, and the per-user configuration directory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace vaq::platform {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The path as written when it exists; otherwise each component in turn is the entry of
// that name in the directory found so far when there is one, else that directory's one
// entry whose name matches it ignoring ASCII case. When a component has no match, or more
// than one, the path comes back unchanged.
std::string ResolvePath(const std::string& path);

// Opens a file for reading in binary mode, after ResolvePath. A directory is not a file, and
// a named pipe, a device or a socket found by its name is refused ("Not a regular file"):
// a pipe's writer may never write, and the caller would wait for good. A stream is read
// only when the program was handed it to read, named as one of its own descriptors
// (/dev/stdin, /dev/fd/N as a process substitution gives it, /proc/self/fd/N). Opening such
// a pipe never waits: one that no program is writing to fails with "Pipe has no writer"; one
// with a writer opens, and reads wait for its bytes as usual. On failure returns null and
// sets *error to the reason ("No such file or directory", "Is a directory", ...).
FilePtr OpenForRead(const std::string& path, std::string* error = nullptr);

// Splits text into lines: a line ends at a line feed, and a carriage return just before
// it is dropped. A last line without a line feed still counts; an empty text has none.
std::vector<std::string> SplitLines(std::string_view text);

// Reads the rest of `file` into `out` (replacing what it held), asking for at most one byte
// past `limit` in all. When there is more, `out` is emptied, its memory given back, and the
// result is false with *error "too large: more than <limit> bytes". Read errors are left to
// the caller's ferror.
bool ReadAtMost(std::FILE* file, size_t limit, std::string& out, std::string* error = nullptr);

// The most ReadWholeFile holds by default: 64 MiB, far beyond any play list or settings
// file, yet a bound on what a stream that never ends (cat /dev/zero |) can make it take.
inline constexpr size_t kMaxWholeFileBytes = size_t{64} << 20;

// Reads a whole file (after ResolvePath) as bytes; false with *error on failure. A file of
// more than limit bytes is refused with "too large: more than <limit> bytes", having read
// no more than one byte past the limit.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error = nullptr,
                   size_t limit = kMaxWholeFileBytes);
// Reads a text file's lines as SplitLines gives them.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines,
                   std::string* error = nullptr);

// A file's new contents, written beside it and put in its place only when complete.
// Open lets the kernel open the path (so that its rules for symbolic links apply), then
// creates a temporary file in the directory of the file it found (through links, the file
// they name), through that directory's descriptor, with the old file's mode and owner;
// Commit flushes it and renames it over the file in that same directory. Anything else (a
// failure, Commit never called) removes the temporary and leaves the old file as it was.
// What users rely on is kept: a target they may not write fails as a direct write would
// ("Permission denied"), and a target with more than one hard link is written in place, so
// that every name keeps seeing the same file. The temporary's name is unpredictable, and its
// writer holds a lock on it while it writes; opening also removes this target's temporaries
// that no writer holds (left by one that was killed).
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // False with *error when the target is a directory, not a regular file, not writable, or
  // its directory takes no new file.
  bool Open(const std::string& path, std::string* error = nullptr);
  // Where the new contents go: the temporary, or the target itself when written in place.
  int Fd() const { return fd_; }
  bool Write(std::string_view data, std::string* error = nullptr);
  bool Commit(std::string* error = nullptr);

 private:
  bool Begin(const std::string& target, std::string* error);
  bool Locate(const std::string& path, const struct stat* old, std::string* error);
  bool OpenInPlace(const std::string& target, const struct stat& old, std::string* error);
  void Drop();

  int fd_ = -1;
  int dir_ = -1;      // the directory of the file replaced
  std::string name_;  // its entry there
  std::string temp_;  // the temporary's entry there; empty when written in place
};

// Replaces path with contents through a FileReplacement. On failure the old file stays as it
// was and *error says why.
bool WriteFileAtomic(const std::string& path, std::string_view contents,
                     std::string* error = nullptr);
// Writes the lines, each ending with a line feed, through WriteFileAtomic. A line that
// would not read back as written (it holds a line feed, or ends in a carriage return) is
// refused with kUnwritableLine, the file left as it was.
inline constexpr const char* kUnwritableLine = "a line holds a line break";
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error = nullptr);

// Writes all of `data` to `fd`, again after an interruption; false with errno set when it
// cannot.
bool WriteAll(int fd, std::string_view data);

// The per-user configuration directory: $VAQPLAY_CONFIG_DIR, else
// $XDG_CONFIG_HOME/vaqplay, else $HOME/.config/vaqplay. Always known, never created here;
// returned without a trailing '/'. A relative $VAQPLAY_CONFIG_DIR is taken from the
// directory the program started in, so that changing directory later does not move it.
std::string ConfigDir();
// Creates ConfigDir() (and its parents) if missing; false with *error on failure.
bool EnsureConfigDir(std::string* error = nullptr);
// ConfigDir() + "/" + name.
std::string ConfigPath(std::string_view name);

}  // namespace vaq::platform

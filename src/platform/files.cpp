#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace vaq::platform {
namespace {

void SetError(std::string* error, const std::string& reason) {
  if (error) *error = reason;
}

void SetErrno(std::string* error, int err) { SetError(error, std::strerror(err)); }

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The entry `name` of `dir` ("" for the working directory): as written when it exists,
// else its one match ignoring ASCII case; nothing when none or several match.
std::optional<std::string> MatchEntry(const std::string& dir, const std::string& name) {
  struct stat st {};
  if (::lstat((dir + name).c_str(), &st) == 0) return name;
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return std::nullopt;
  std::optional<std::string> match;
  int matches = 0;
  while (const dirent* entry = ::readdir(handle)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      match = entry->d_name;
      ++matches;
    }
  }
  ::closedir(handle);
  return matches == 1 ? match : std::nullopt;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return path;
  std::string resolved;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") {
      resolved += name;
    } else if (const std::optional<std::string> entry = MatchEntry(resolved, name)) {
      resolved += *entry;
    } else {
      return path;
    }
    if (slash < path.size()) resolved += '/';
    start = slash + 1;
  }
  return resolved;
}

namespace {

constexpr const char* kNotRegular = "Not a regular file";

// The names by which a program is handed a descriptor of its own to read: standard input,
// a process substitution's /dev/fd/63, /proc/self/fd/N.
bool NamesOwnDescriptor(const std::string& path) {
  return path == "/dev/stdin" || path.rfind("/dev/fd/", 0) == 0 || path.rfind("/proc/self/fd/", 0) == 0;
}

}  // namespace

FilePtr OpenForRead(const std::string& path, std::string* error) {
  const std::string resolved = ResolvePath(path);
  // A named pipe or a device found by its name is not even opened: a pipe's writer may never
  // write, and opening some devices does something of its own.
  const bool handedOver = NamesOwnDescriptor(path);
  struct stat named {};
  if (!handedOver && ::stat(resolved.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    SetError(error, kNotRegular);
    return nullptr;
  }
  // Without O_NONBLOCK, opening a named pipe waits until some program opens it to write.
  Fd fd{::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.fd < 0) {
    SetErrno(error, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) {
    SetErrno(error, errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    SetErrno(error, EISDIR);
    return nullptr;
  }
  if (!handedOver && !S_ISREG(st.st_mode)) {  // a pipe or device put in its place since
    SetError(error, kNotRegular);
    return nullptr;
  }
  // A pipe with bytes waiting is read as it is. On an empty one, a read that does not wait
  // tells a writer ("try again") from none (end of file); a byte that arrives just then
  // goes back before anything else is read.
  int peeked = EOF;
  int waiting = 0;
  if (S_ISFIFO(st.st_mode) && (::ioctl(fd.fd, FIONREAD, &waiting) != 0 || waiting == 0)) {
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = ::read(fd.fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      SetError(error, "Pipe has no writer");
      return nullptr;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetErrno(error, errno);
      return nullptr;
    }
    if (n == 1) peeked = byte;
  }
  // From here on reads wait for their bytes as usual.
  const int flags = ::fcntl(fd.fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SetErrno(error, errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd.fd, "rb");
  if (!file) {
    SetErrno(error, errno);
    return nullptr;
  }
  fd.release();
  FilePtr owned(file);
  if (peeked != EOF && std::ungetc(peeked, file) == EOF) {
    SetErrno(error, EIO);
    return nullptr;
  }
  return owned;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool ReadAtMost(std::FILE* file, size_t limit, std::string& out, std::string* error) {
  out.clear();
  char chunk[65536];
  size_t got;
  // One byte past the limit is enough to know the file is longer.
  while (out.size() <= limit) {
    const size_t left = limit - out.size();
    const size_t want = left < sizeof chunk ? left + 1 : sizeof chunk;
    if ((got = std::fread(chunk, 1, want, file)) == 0) break;
    out.append(chunk, got);
  }
  if (out.size() <= limit) return true;
  std::string().swap(out);
  SetError(error, "too large: more than " + std::to_string(limit) + " bytes");
  return false;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error,
                   size_t limit) {
  FilePtr file = OpenForRead(path, error);
  if (!file) return false;
  if (!ReadAtMost(file.get(), limit, contents, error)) return false;
  if (std::ferror(file.get())) {
    SetErrno(error, errno ? errno : EIO);
    return false;
  }
  return true;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::string* error) {
  std::string contents;
  if (!ReadWholeFile(path, contents, error)) return false;
  lines = SplitLines(contents);
  return true;
}

namespace {

// Our temporaries are named ".<name>.tmp-<pid>-<n>" beside the file they replace.
std::string TemporaryPrefix(const std::string& dir, const std::string& base) {
  return dir + "." + base + ".tmp-";
}

// Removes the temporaries of `base` whose process has gone (a kill during a write).
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string prefix = TemporaryPrefix("", base);
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) continue;
    if (rest.find_first_not_of("0123456789-") != std::string_view::npos) continue;
    const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(d);
}

}  // namespace

FileReplacement::~FileReplacement() { Drop(); }

void FileReplacement::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!inPlace_ && !writePath_.empty()) ::unlink(writePath_.c_str());
  writePath_.clear();
}

bool FileReplacement::Open(const std::string& path, std::string* error) {
  Drop();
  target_ = StripTrailingSlashes(path);
  // Through a symbolic link the file it names is replaced, not the link.
  struct stat link {};
  if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(target_.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    SetErrno(error, EISDIR);
    return false;
  }
  // A device or a pipe cannot be replaced by renaming a regular file over it.
  if (exists && !S_ISREG(old.st_mode)) {
    SetError(error, "Not a regular file");
    return false;
  }
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    SetErrno(error, errno);
    return false;
  }
  if (exists && old.st_nlink > 1) {
    inPlace_ = true;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
      SetErrno(error, errno);
      return false;
    }
    writePath_ = target_;
    return true;
  }
  inPlace_ = false;
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  RemoveStaleTemporaries(dir, base);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp = TemporaryPrefix(dir, base) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    SetErrno(error, errno);
    return false;
  }
  writePath_ = temp;
  // The new file is the old one's: its owner (where we may give it) and its mode.
  if (exists) {
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0) {
      SetErrno(error, errno);
      Drop();
      return false;
    }
  }
  return true;
}

bool FileReplacement::Write(std::string_view data, std::string* error) {
  if (fd_ >= 0 && WriteAll(fd_, data)) return true;
  SetErrno(error, fd_ < 0 ? EBADF : errno);
  return false;
}

bool FileReplacement::Commit(std::string* error) {
  if (fd_ < 0) {
    SetErrno(error, EBADF);
    return false;
  }
  bool ok = ::fsync(fd_) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fd_ = -1;
  if (ok && !inPlace_ && ::rename(writePath_.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    SetErrno(error, err ? err : EIO);
    Drop();
    return false;
  }
  writePath_.clear();
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view contents, std::string* error) {
  FileReplacement file;
  return file.Open(path, error) && file.Write(contents, error) && file.Commit(error);
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error) {
  std::string text;
  for (const std::string& line : lines) {
    // Read back, a line feed would split the line and a last carriage return would go.
    if (line.find('\n') != std::string::npos || (!line.empty() && line.back() == '\r')) {
      SetError(error, kUnwritableLine);
      return false;
    }
    text += line;
    text += '\n';
  }
  return WriteFileAtomic(path, text, error);
}

namespace {

std::string WorkingDirectory() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

// The directory the program started in, taken before main runs: a relative
// VAQPLAY_CONFIG_DIR names a directory from there, wherever the program moves later (the
// window changes to the song directory at start).
const std::string kStartDirectory = WorkingDirectory();

}  // namespace

std::string ConfigDir() {
  const char* own = std::getenv("VAQPLAY_CONFIG_DIR");
  if (own && *own) {
    const std::string dir = StripTrailingSlashes(own);
    if (dir[0] == '/' || kStartDirectory.empty()) return dir;
    return StripTrailingSlashes(kStartDirectory) + "/" + dir;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
  if (xdg && xdg[0] == '/') return StripTrailingSlashes(xdg) + "/vaqplay";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  return StripTrailingSlashes(home) + "/.config/vaqplay";
}

bool EnsureConfigDir(std::string* error) {
  std::error_code ec;
  const std::string dir = ConfigDir();
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    SetError(error, ec.message());
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    SetErrno(error, ENOTDIR);
    return false;
  }
  return true;
}

std::string ConfigPath(std::string_view name) {
  std::string path = ConfigDir();
  if (path != "/") path += '/';
  path += name;
  return path;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace vaq::platform

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

namespace vaq::platform {
namespace {

void SetError(std::string* error, const std::string& reason) {
  if (error) *error = reason;
}

void SetErrno(std::string* error, int err) { SetError(error, std::strerror(err)); }

// Sets *error to errno's reason; false.
bool Failed(std::string* error) {
  SetErrno(error, errno);
  return false;
}

// Closes a descriptor on every path out of a function.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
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
  return path == "/dev/stdin" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
}

}  // namespace

FilePtr OpenForRead(const std::string& path, std::string* error) {
  const std::string resolved = ResolvePath(path);
  // A named pipe or a device found by its name is not even opened: a pipe's writer may never
  // write, and opening some devices does something of its own.
  const bool handedOver = NamesOwnDescriptor(path);
  struct stat named {};
  if (!handedOver && ::stat(resolved.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
      !S_ISDIR(named.st_mode)) {
    SetError(error, kNotRegular);
    return nullptr;
  }
  // Without O_NONBLOCK, opening a named pipe waits until some program opens it to write.
  OwnedFd fd{::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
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

// Our temporaries are named ".<name>.tmp-" and twelve random letters and digits, beside the
// file they replace (the name shortened to leave room), and their writer holds a lock on
// each (flock) until it is renamed or removed: a temporary that no one holds is left from a
// writer that has gone, in whatever process, PID namespace or host (NFS passes the locks on).
constexpr size_t kRandomLetters = 12;
constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string TemporaryPrefix(const std::string& base) {
  constexpr size_t kRoom = 255 - 1 - 5 - kRandomLetters;
  return "." + base.substr(0, kRoom) + ".tmp-";
}

std::string RandomLetters() {
  unsigned char bytes[kRandomLetters];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Never on a kernel of this century; the name is still tried with O_EXCL.
    uint64_t mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32);
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>((mix = mix * 6364136223846793005u + 1442695040888963407u) >>
                                     56);
  }
  std::string letters;
  for (const unsigned char b : bytes) letters += kLetters[b % kLetters.size()];
  return letters;
}

// Removes the temporaries of `base` in `dir` that no writer holds (a kill during a write).
void RemoveStaleTemporaries(int dir, const std::string& base) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return;
  }
  const std::string prefix = TemporaryPrefix(base);
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kRandomLetters || name.substr(0, prefix.size()) != prefix ||
        name.find_first_not_of(kLetters, prefix.size()) != std::string_view::npos) {
      continue;
    }
    int fd =
        ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
      fd = ::openat(dir, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // Removed while the lock is held, so that its writer, should it only now start, sees
    // that its file has gone.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlinkat(dir, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Creates a temporary for `base` in `dir`, locked; -1 with errno when it cannot.
int CreateTemporary(int dir, const std::string& base, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryPrefix(base) + RandomLetters();
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    // Another writer's clean-up may have taken it in the instant before the lock: then it
    // holds it, or has removed it. Where locks do not work at all, no clean-up removes it.
    struct stat st {};
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0
                           ? errno == EWOULDBLOCK
                           : ::fstat(fd, &st) == 0 && st.st_nlink == 0;
    if (!taken) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// A path's directory (as the kernel is to open it) and last component.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr const char* kChanged = "the file changed while it was being opened";

}  // namespace

FileReplacement::~FileReplacement() { Drop(); }

void FileReplacement::Drop() {
  // The temporary goes while it is still open, so that nothing else can take its place first.
  if (fd_ >= 0 && !temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = dir_ = -1;
  temp_.clear();
}

// Finds the directory entry of the file the kernel opened for `path` (`old`; null when
// there is none): the entry named, or at the end of its chain of symbolic links. Each link
// is read here only after the kernel has followed it, with its own rules (a link that
// another user planted in a shared sticky directory is refused when fs.protected_symlinks
// says so), and the entry found must be that same file.
bool FileReplacement::Locate(const std::string& path, const struct stat* old, std::string* error) {
  auto [dir, name] = SplitPath(path);
  dir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return Failed(error);
  for (int hops = 0; old; ++hops) {
    struct stat st {};
    if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(error);
    if (!S_ISLNK(st.st_mode)) {
      if (SameFile(st, *old)) break;
      SetError(error, kChanged);
      return false;
    }
    char link[4096];
    const ssize_t n = ::readlinkat(dir_, name.c_str(), link, sizeof link);
    if (hops == 40 || n <= 0 || static_cast<size_t>(n) == sizeof link) {
      SetErrno(error, n < 0 ? errno : ELOOP);
      return false;
    }
    std::tie(dir, name) = SplitPath(std::string(link, static_cast<size_t>(n)));
    if (std::memchr(link, '/', static_cast<size_t>(n))) {
      // openat ignores the directory for an absolute link.
      const int next = ::openat(dir_, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return Failed(error);
      ::close(dir_);
      dir_ = next;
    }
  }
  name_ = name;
  return true;
}

bool FileReplacement::Open(const std::string& path, std::string* error) {
  Drop();
  if (Begin(StripTrailingSlashes(path), error)) return true;
  Drop();
  return false;
}

bool FileReplacement::Begin(const std::string& target, std::string* error) {
  // The kernel resolves the name as any program's open would, with its rules for links.
  OwnedFd named{::open(target.c_str(), O_PATH | O_CLOEXEC)};
  if (named.fd < 0 && errno != ENOENT) return Failed(error);
  const bool exists = named.fd >= 0;
  struct stat old {};
  if (exists && ::fstat(named.fd, &old) != 0) return Failed(error);
  if (exists && S_ISDIR(old.st_mode)) {
    SetErrno(error, EISDIR);
    return false;
  }
  // A device or a pipe cannot be replaced by renaming a regular file over it.
  if (exists && !S_ISREG(old.st_mode)) {
    SetError(error, "Not a regular file");
    return false;
  }
  // Where nothing is found (a link that leads nowhere included), the new file takes the name.
  if (!Locate(target, exists ? &old : nullptr, error)) return false;
  // A target the user may not write fails as a direct write would.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Failed(error);
  if (exists && old.st_nlink > 1) return OpenInPlace(target, old, error);
  RemoveStaleTemporaries(dir_, name_);
  std::string temp;
  if ((fd_ = CreateTemporary(dir_, name_, temp)) < 0) return Failed(error);
  temp_ = temp;
  if (!exists) return true;
  // The new file is the old one's: its owner (where we may give it) and its mode.
  if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
  }
  return ::fchmod(fd_, old.st_mode & 07777) == 0 || Failed(error);
}

bool FileReplacement::OpenInPlace(const std::string& target, const struct stat& old,
                                  std::string* error) {
  OwnedFd writable{::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (writable.fd < 0 || ::fstat(writable.fd, &st) != 0) return Failed(error);
  if (!SameFile(st, old)) {
    SetError(error, kChanged);
    return false;
  }
  if (::ftruncate(writable.fd, 0) != 0) return Failed(error);
  fd_ = writable.release();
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
  // Renamed within its directory while still open; after a good fsync, closing loses nothing.
  if (::fsync(fd_) != 0 ||
      (!temp_.empty() && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0)) {
    SetErrno(error, errno ? errno : EIO);
    Drop();
    return false;
  }
  temp_.clear();
  Drop();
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

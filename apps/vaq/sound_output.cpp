/*
 * Open looks at what the path is and settles the route for the later calls: `replacing_` sends
 * them to file_, otherwise they use stream_fd_. Write may then be called repeatedly, and Finish
 * comes last, since only it commits a replaced file. own_fd_ marks a descriptor opened here, so
 * standard output is never closed.
 */
#include "sound_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vaq::cli {
namespace {

constexpr const char* kTerminal = "will not write sound data to a terminal";

// Opens a pipe or a device for writing without waiting for a reader.
int OpenStream(const std::string& path, std::string* error) {
  // With O_NONBLOCK, opening a pipe that has no reader fails with ENXIO instead of hanging.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENXIO ? "Pipe has no reader" : std::strerror(errno);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking is restored so that writes wait for a slow reader rather than fail with EAGAIN.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SoundOutput::~SoundOutput() {
  if (own_fd_) ::close(stream_fd_);
}

bool SoundOutput::Open(const std::string& path, std::string* error) {
  path_ = path;
  struct stat st {};
  const bool stream = path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                                      !S_ISDIR(st.st_mode));
  if (!stream) {
    replacing_ = file_.Open(path, error);
    return replacing_;
  }
  if (path == "-") {
    stream_fd_ = STDOUT_FILENO;
  } else if ((stream_fd_ = OpenStream(path, error)) < 0) {
    return false;
  } else {
    // Set before the terminal check, so the destructor closes a terminal device that is refused.
    own_fd_ = true;
  }
  if (::isatty(stream_fd_)) {
    *error = kTerminal;
    return false;
  }
  return true;
}

int SoundOutput::Fd() const { return replacing_ ? file_.Fd() : stream_fd_; }

bool SoundOutput::Write(std::string_view data, std::string* error) {
  if (replacing_) return file_.Write(data, error);
  while (!data.empty()) {
    const ssize_t n = ::write(stream_fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    // write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SoundOutput::Finish(std::string* error) {
  if (replacing_) return file_.Commit(error);
  if (!own_fd_) return true;
  // Cleared before the close so that the destructor does not close the same number again.
  own_fd_ = false;
  if (::close(stream_fd_) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

}  // namespace vaq::cli

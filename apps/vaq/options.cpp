// What every subcommand of the vaq tool shares: its standard options and standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace vaq::cli {

bool AnswerStandardOption(int argc, char** argv, const char* usage) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      std::fputs(usage, stdout);
      return true;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("vaq %s\n", VAQ_VERSION);
      return true;
    }
  }
  return false;
}

bool WriteToStandardOutput(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vaq::cli

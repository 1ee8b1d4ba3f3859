/*
 * Ignores its arguments, writes one notice to stderr, leaving stdout untouched, and returns 1.
 */
#include <cstdio>

#include "commands.h"

namespace vaq::cli {

int Info(int, char**) {
  std::fprintf(stderr, "vaq: this command is not built yet\n");
  return 1;
}

}  // namespace vaq::cli

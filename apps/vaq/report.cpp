/*
 * Formats a message for standard error, passing both subject and text through Printable before
 * they are printed.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/terminal_text.h"

namespace vaq::cli {

void Report(std::string_view subject, std::string_view message) {
  std::fprintf(stderr, "vaq: %s: %s\n", platform::Printable(subject).c_str(),
               platform::Printable(message).c_str());
}

}  // namespace vaq::cli

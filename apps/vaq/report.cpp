#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/terminal_text.h"

namespace vaq::cli {

void Report(std::string_view subject, std::string_view message) {
  platform::ErrorLine("vaq: %.*s: %.*s", static_cast<int>(subject.size()), subject.data(),
                      static_cast<int>(message.size()), message.data());
}

}  // namespace vaq::cli

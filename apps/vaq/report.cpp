/*
 * Formats the error lines and song times that the commands print, keeping no state.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/terminal_text.h"

namespace vaq::cli {

void Report(std::string_view subject, std::string_view message) {
  platform::ErrorLine("vaq: %.*s: %.*s", static_cast<int>(subject.size()), subject.data(),
                      static_cast<int>(message.size()), message.data());
}

std::string TenthsClock(uint64_t us) {
  // Rounds before splitting so that seconds cannot show as 60: 59'960'000 us becomes 600 tenths,
  // hence 1:00.0. Minutes simply grow past 59.
  const uint64_t tenths = (us + 50'000) / 100'000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60),
                static_cast<unsigned long long>(tenths % 10));
  return text;
}

}  // namespace vaq::cli

#include "platform/terminal_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/text.h"

namespace vaq::platform {
namespace {

// The length of the valid UTF-8 character at the start of `s` that is not a control
// character, or 0.
size_t PrintableUtf8Length(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  if (lead == 0xC2 && byte(1) < 0xA0) return 0;  // U+0080..U+009F: the C1 controls
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<uint8_t>(text.front());
    size_t keep = c >= 0x20 && c < 0x7F ? 1 : 0;
    if (c >= 0x80) keep = PrintableUtf8Length(text);
    if (keep == 0) {
      // One '?' a character: a C1 control (U+0080..U+009F) is two bytes of UTF-8.
      const bool c1 = c == 0xC2 && text.size() >= 2 && static_cast<uint8_t>(text[1]) >= 0x80 &&
                      static_cast<uint8_t>(text[1]) <= 0x9F;
      out += '?';
      keep = c1 ? 2 : 1;
    } else {
      out.append(text.substr(0, keep));
    }
    text.remove_prefix(keep);
  }
  return out;
}

std::string PrintableWindows1252(std::string_view bytes) {
  return Printable(Windows1252ToUtf8(bytes));
}

void ErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  std::fputs((Printable(line) + "\n").c_str(), stderr);
}

}  // namespace vaq::platform

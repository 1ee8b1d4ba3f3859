/*
 * Maps each byte to a code point through one lookup, then writes that as UTF-8. The conversion and
 * the shown-character test share the lookup, so they agree on every byte.
 */
#include "platform/text.h"

#include <cstdint>

namespace vaq::platform {
namespace {

// Windows-1252 0x80..0x9F; the undefined bytes keep their own values.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

// Three bytes are enough: CodePoint gives nothing above U+2122. Byte 0x80 becomes U+20AC and
// leaves here as E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) AppendUtf8(out, CodePoint(static_cast<unsigned char>(b)));
  return out;
}

bool IsShownWindows1252(unsigned char byte) {
  const char32_t c = CodePoint(byte);
  // The undefined bytes stay in 0x80..0x9F and fail here, while a remapped one such as 0x80 passes
  // as 0x20AC.
  return c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0);
}

}  // namespace vaq::platform

// Text that songs carry in the original platform's ANSI code page, Windows-1252, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vaq::platform {

// Each byte as Windows-1252 gives it: ASCII unchanged, 0x80..0x9F the code page's own
// characters (the euro sign, curly quotes, ...), 0xA0..0xFF Latin-1. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 and so on, as Windows
// decodes them.
std::string Windows1252ToUtf8(std::string_view bytes);

// Whether Windows-1252 gives `byte` a character that can be shown: not a C0 control, DEL or
// one of the five undefined bytes.
bool IsShownWindows1252(unsigned char byte);

}  // namespace vaq::platform

// Text on its way to a terminal. Titles, names and paths can come from files, and a crafted
// file must not move the cursor, clear the screen or retitle the window: every program shows
// such text only through Printable, and its one-line messages through ErrorLine.
#pragma once

#include <string>
#include <string_view>

namespace vaq::platform {

// `text` with each control byte (C0, DEL, and C1 as UTF-8) and each byte that is not part of
// valid UTF-8 replaced by '?'; printable ASCII and other UTF-8 characters stay.
std::string Printable(std::string_view text);

// Text a song carries (Windows-1252 bytes, see text.h) as printable UTF-8.
std::string PrintableWindows1252(std::string_view bytes);

// One line on standard error, formatted as printf formats it and passed whole through
// Printable: what it quotes (an argument, the environment's value, a library's reason) may
// hold anything. The line break is added.
void ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vaq::platform

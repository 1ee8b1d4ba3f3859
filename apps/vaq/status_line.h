// vaq play's status line, fitted to the terminal's width so that it never wraps.
#pragma once

#include <string>

namespace vaq::cli {

struct StatusParts {
  std::string state;  // "> " or "||"
  std::string title;  // one column a byte
  std::string time;   // "0:12 / 3:04"
  std::string meter;  // 20 columns, in UTF-8 blocks or ASCII
  std::string place;  // "(2/5)"
};

// The line in at most columns - 1 columns (the last column would wrap on some terminals):
// the title is shortened first, ending in "...", then dropped; then the place, the meter
// and the time go, in that order.
std::string FitStatusLine(const StatusParts& parts, int columns);

// The width of the terminal on standard output; 80 when it does not say.
int TerminalColumns();

}  // namespace vaq::cli

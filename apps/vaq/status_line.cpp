#include "status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace vaq::cli {
namespace {

// Columns of UTF-8 text whose every character takes one: its bytes that start a character.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Join(const StatusParts& p, bool place, bool meter, bool time) {
  std::string line = p.state;
  if (!p.title.empty()) line += " " + p.title;
  if (time) line += "  " + p.time;
  if (meter) line += "  " + p.meter;
  if (place) line += "  " + p.place;
  return line;
}

}  // namespace

std::string FitStatusLine(const StatusParts& parts, int columns) {
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  StatusParts p = parts;
  const size_t others = Columns(Join({p.state, "", p.time, p.meter, p.place}, true, true, true));
  const size_t titleRoom = room > others + 1 ? room - others - 1 : 0;
  if (p.title.size() > titleRoom) {
    p.title = titleRoom > 3 ? p.title.substr(0, titleRoom - 3) + "..." : std::string();
  }
  // Without a title, the other parts go from the end until the line fits.
  for (int keep = 3; keep >= 0; --keep) {
    const std::string line = Join(p, keep >= 3, keep >= 2, keep >= 1);
    if (Columns(line) <= room) return line;
  }
  return p.state.substr(0, std::min(room, p.state.size()));
}

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace vaq::cli

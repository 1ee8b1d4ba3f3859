// Register logs over arbitrary text: a log that parses holds writes in order, inside its
// frames, and renders its first frames (at most kMaxFrames of them) a piece at a time.
#include <algorithm>
#include <vector>

#include "fuzz/exercise.h"
#include "opl3/chip.h"
#include "opl3/register_log.h"

namespace vaq::fuzz {
namespace {

constexpr size_t kMaxFrames = 4096;

std::string CheckWrites(const opl3::RegisterLog& log) {
  for (size_t i = 0; i < log.writes.size(); ++i) {
    const opl3::LoggedWrite& w = log.writes[i];
    if (w.reg > 0x1FF) return "register beyond 0x1FF";
    if (w.sample >= log.frames) return "write at or after the end";
    if (i > 0 && w.sample < log.writes[i - 1].sample) return "writes out of order";
  }
  return {};
}

}  // namespace

std::string ExerciseRegisterLog(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  opl3::RegisterLog log;
  const Status parsed = opl3::ParseRegisterLog(text, log);
  if (!parsed) {
    if (parsed.error().empty()) return "failed without a reason";
    if (parsed.error().find('\n') != std::string::npos) return "reason of more than one line";
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (parsed.line() > lines) return "error on a line the text does not have";
    return {};
  }
  if (std::string broken = CheckWrites(log); !broken.empty()) return broken;
  const size_t frames = static_cast<size_t>(std::min<uint64_t>(log.frames, kMaxFrames));
  std::vector<int16_t> out(2 * frames);
  opl3::Chip chip;
  opl3::RegisterLogCursor cursor(log);
  // Pieces of varying size, as the tool's blocks and a live stream ask for them.
  size_t done = 0;
  for (size_t piece = 1; done < frames; piece = piece * 3 + 1) {
    const size_t got = cursor.Render(chip, out.data() + 2 * done, std::min(piece, frames - done));
    if (got == 0) return "the log ended before its frames";
    done += got;
  }
  return {};
}

}  // namespace vaq::fuzz

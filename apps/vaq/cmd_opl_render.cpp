// vaq opl-render: renders an OPL3 register log to raw stereo 16-bit at the chip's native rate.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "opl3/chip.h"
#include "opl3/register_log.h"
#include "platform/files.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq opl-render LOG OUT.raw\n\n"
    "Renders a register log (one '<sample> <array> <reg> <value>' write per line,\n"
    "'#' comments, 'end <frames>' last) on the emulated YMF262 from its reset state\n"
    "and writes the frames as raw stereo signed 16-bit little-endian at the native\n"
    "rate (14318180 / 288 Hz), left then right, no header: the chip's own output.\n"
    "A bad log gives one line on stderr naming the file and the line, and exit code 1.\n\n"
    "Options:\n  -h, --help   show this help\n  --version    show the version\n";

}  // namespace

int OplRender(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* log_path = argv[0];
  const char* out_path = argv[1];
  opl3::RegisterLog log;
  const Status loaded = opl3::LoadRegisterLog(log_path, log);
  if (!loaded) {
    if (loaded.line()) std::fprintf(stderr, "vaq: %s:%zu: %s\n", log_path, loaded.line(), loaded.error().c_str());
    else std::fprintf(stderr, "vaq: %s: %s\n", log_path, loaded.error().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(out_path, "wb");
  if (!out) {
    std::fprintf(stderr, "vaq: %s: cannot create: %s\n", out_path, std::strerror(errno));
    return 1;
  }
  // Rendered and written a block at a time: a log may ask for more frames than memory holds.
  constexpr size_t kBlock = 65536;
  std::vector<int16_t> frames(2 * kBlock);
  std::vector<unsigned char> bytes(4 * kBlock);
  opl3::Chip chip;
  opl3::RegisterLogCursor cursor(log);
  bool written = true;
  while (written) {
    const size_t count = cursor.Render(chip, frames.data(), kBlock);
    if (count == 0) break;
    for (size_t i = 0; i < 2 * count; ++i) {
      const auto v = static_cast<uint16_t>(frames[i]);
      bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    written = std::fwrite(bytes.data(), 1, 4 * count, out) == 4 * count;
  }
  const int writeErrno = errno;
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "vaq: %s: write failed: %s\n", out_path,
                 std::strerror(written ? errno : writeErrno));
    return 1;
  }
  return 0;
}

}  // namespace vaq::cli

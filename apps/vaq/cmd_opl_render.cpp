// vaq opl-render: renders an OPL3 register log to raw stereo 16-bit at the chip's native rate.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "opl3/chip.h"
#include "opl3/register_log.h"
#include "sound_output.h"
#include "stop_signals.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq opl-render LOG OUT.raw\n\n"
    "Renders a register log (one '<sample> <array> <reg> <value>' write per line,\n"
    "'#' comments, 'end <frames>' last) on the emulated YMF262 from its reset state\n"
    "and writes the frames as raw stereo signed 16-bit little-endian at the native\n"
    "rate (14318180 / 288 Hz), left then right, no header: the chip's own output.\n"
    "OUT '-' writes to standard output (not to a terminal); an existing OUT is replaced\n"
    "only once the whole log has been written.\n"
    "A bad log gives one line on stderr naming the file and the line, and exit code 1.\n\n"
    "Options:\n  -h, --help   show this help\n  --version    show the version\n";

// The log at `log_path` rendered into `out_path`; stopped by a signal, the old file as it was.
int RenderLog(const char* log_path, const char* out_path) {
  opl3::RegisterLog log;
  const Status loaded = opl3::LoadRegisterLog(log_path, log);
  if (!loaded) {
    Report(loaded.line() ? std::string(log_path) + ":" + std::to_string(loaded.line()) : log_path, loaded.error());
    return 1;
  }
  CatchStopSignals();
  SoundOutput out;
  std::string reason;
  if (!out.Open(out_path, &reason)) {
    Report(out.Name(), "cannot create: " + reason);
    return 1;
  }
  // Rendered and written a block at a time: a log may ask for more frames than memory holds.
  constexpr size_t kBlock = 65536;
  std::vector<int16_t> frames(2 * kBlock);
  std::string bytes(4 * kBlock, '\0');
  opl3::Chip chip;
  opl3::RegisterLogCursor cursor(log);
  for (size_t count; StopSignal() == 0 && (count = cursor.Render(chip, frames.data(), kBlock)) > 0;) {
    for (size_t i = 0; i < 2 * count; ++i) {
      const auto v = static_cast<uint16_t>(frames[i]);
      bytes[2 * i] = static_cast<char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    if (!out.Write(std::string_view(bytes).substr(0, 4 * count), &reason)) {
      Report(out.Name(), "write failed: " + reason);
      return 1;
    }
  }
  if (const int sig = StopSignal(); sig != 0) {
    SayStopped("opl-render", sig, out.Name() + " left as it was");
    return 1;
  }
  if (!out.Finish(&reason)) {
    Report(out.Name(), "write failed: " + reason);
    return 1;
  }
  return 0;
}

}  // namespace

int OplRender(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const int code = RenderLog(argv[0], argv[1]);
  if (const int sig = StopSignal(); sig != 0) EndBy(sig);
  return code;
}

}  // namespace vaq::cli

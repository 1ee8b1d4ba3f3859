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

// The log at `logPath` rendered into `outPath`; stopped by a signal, the old file as it was.
int RenderLog(const char* logPath, const char* outPath) {
  opl3::RegisterLog log;
  const Status loaded = opl3::LoadRegisterLog(logPath, log);
  if (!loaded) {
    Report(loaded.line() ? std::string(logPath) + ":" + std::to_string(loaded.line()) : logPath,
           loaded.error());
    return 1;
  }
  CatchStopSignals();
  SoundOutput out;
  std::string reason;
  if (!out.Open(outPath, &reason)) {
    Report(out.Name(), "cannot create: " + reason);
    return 1;
  }
  // Rendered and written a block at a time: a log may ask for more frames than memory holds.
  constexpr size_t kBlock = 65536;
  std::vector<int16_t> frames(2 * kBlock);
  std::string bytes(4 * kBlock, '\0');
  opl3::Chip chip;
  opl3::RegisterLogCursor cursor(log);
  for (size_t count;
       StopSignal() == 0 && (count = cursor.Render(chip, frames.data(), kBlock)) > 0;) {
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
  options::Arguments args;
  if (const std::optional<int> done = ParseArguments(options::kOplRender, argc, argv, args))
    return *done;
  if (args.operands.size() != 2) {
    return UsageError(options::kOplRender,
                      args.operands.size() < 2 ? "needs LOG and OUT.raw" : "too many operands");
  }
  const int code = RenderLog(args.operands[0].c_str(), args.operands[1].c_str());
  if (const int sig = StopSignal(); sig != 0) EndBy(sig);
  return code;
}

}  // namespace vaq::cli

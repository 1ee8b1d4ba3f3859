// vaq vgm: writes the register stream of one playback of a song as a VGM file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "engine/vgm_recording.h"
#include "platform/files.h"
#include "session/vgm_export.h"

namespace vaq::cli {

// Ends with 2 for a usage error, 1 when the song cannot be recorded or the output cannot be
// written, and 0 after the whole file is out or help was asked for.
int Vgm(int argc, char** argv) {
  options::Arguments args;
  if (const std::optional<int> done = ParseArguments(options::kVgm, argc, argv, args)) return *done;
  if (args.operands.size() != 2) {
    return UsageError(options::kVgm, args.operands.size() < 2 ? "needs SONG.vaq and OUT.vgm"
                                                              : "too many operands");
  }
  const std::string& song = args.operands[0];
  const std::string& out = args.operands[1];
  // A VGM file is binary: as for sound data, never onto a terminal.
  if (out == "-" && ::isatty(STDOUT_FILENO) == 1) {
    Report("standard output", "will not write a VGM file to a terminal");
    return 1;
  }
  // The whole playback is gathered in memory before any output is touched, so a song that fails to
  // record leaves an existing OUT.vgm as it was.
  std::vector<session::VgmWrite> writes;
  std::string title;
  const Status recorded = engine::RecordPlayback(song, writes, title);
  if (!recorded) {
    Report(song, recorded.error());
    return 1;
  }
  const std::vector<uint8_t> bytes = session::BuildVgm(writes, title);
  // This is only a view, so `bytes` has to stay alive until one of the two writes below is done.
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (out == "-") {
    // A stream cannot be put in place in one step as a file can: a failure here may leave the
    // reader with part of the data.
    if (WriteToStandardOutput(contents.data(), contents.size())) return 0;
    Report("standard output", std::string("write failed: ") + std::strerror(errno));
    return 1;
  }
  std::string error;
  if (!platform::WriteFileAtomic(out, contents, &error)) {
    Report(out, "cannot create: " + error);
    return 1;
  }
  return 0;
}

}  // namespace vaq::cli

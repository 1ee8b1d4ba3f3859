// vaq vgm: writes the register stream of one playback of a song as a VGM file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "engine/vgm_recording.h"
#include "session/vgm_export.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq vgm SONG.vaq OUT.vgm\n\n"
    "Plays the song once, from Play to the end of the song, on the emulated OPL3 and\n"
    "writes every register write as a VGM 1.51 file (YMF262 at 14318180 Hz, 44100 Hz\n"
    "sample clock, no loop, GD3 tag with the song's title). A song with nothing to\n"
    "play gives the writes of Play alone. OUT '-' writes to standard output.\n"
    "A file that is not a song or is damaged gives one line on stderr and exit code 1.\n\n"
    "Options:\n  -h, --help   show this help\n  --version    show the version\n";

bool IsOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

}  // namespace

int Vgm(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  if (argc != 2 || IsOption(argv[0]) || IsOption(argv[1])) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* song = argv[0];
  const char* out = argv[1];
  std::vector<session::VgmWrite> writes;
  std::string title;
  const Status recorded = engine::RecordPlayback(song, writes, title);
  if (!recorded) {
    Report(song, recorded.error());
    return 1;
  }
  const std::vector<uint8_t> bytes = session::BuildVgm(writes, title);
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!std::strcmp(out, "-")) {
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

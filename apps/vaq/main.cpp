// vaq: inspect, render and play VAQ songs from the command line.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/terminal_text.h"

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"info", "info SONG.vaq              describe a song: header, tracks, instruments", vaq::cli::Info},
    {"render", "render SONG.vaq OUT.wav    render songs to sound files (one, its tracks, or many)", vaq::cli::Render},
    {"play", "play SONG.vaq|LIST.vlq ... play in the terminal", vaq::cli::Play},
    {"vgm", "vgm SONG.vaq OUT.vgm        write the register stream of one playback as VGM", vaq::cli::Vgm},
    {"opl-render", "opl-render LOG OUT.raw     render an OPL3 register log at the native rate",
     vaq::cli::OplRender},
};

void PrintHelp(std::FILE* out) {
  std::fprintf(out, "Usage: vaq COMMAND [ARGS...]\n\nCommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  vaq %s\n", c.usage);
  std::fprintf(out,
               "\nOptions:\n  -h, --help     show this help\n  --version      show the version\n"
               "\nRun 'vaq COMMAND --help' for the options of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return 1;
  }
  const char* name = argv[1];
  if (!std::strcmp(name, "-h") || !std::strcmp(name, "--help") || !std::strcmp(name, "help")) {
    PrintHelp(stdout);
    return 0;
  }
  if (!std::strcmp(name, "--version")) {
    std::printf("vaq %s\n", VAQ_VERSION);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (!std::strcmp(name, c.name)) return c.run(argc - 2, argv + 2);
  }
  vaq::platform::ErrorLine("vaq: unknown command '%s' (try 'vaq --help')", name);
  return 1;
}

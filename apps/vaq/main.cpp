// vaq: inspect, render and play VAQ songs from the command line.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "options/options.h"
#include "platform/terminal_text.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// A subcommand can be run only if it has an entry here; names are compared whole, so abbreviations
// are unknown commands.
constexpr Command kCommands[] = {
    {"info", vaq::cli::Info}, {"render", vaq::cli::Render},        {"play", vaq::cli::Play},
    {"vgm", vaq::cli::Vgm},   {"opl-render", vaq::cli::OplRender},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("vaq: no command given\nTry 'vaq --help'.\n", stderr);
    return 2;
  }
  const char* name = argv[1];
  if (!std::strcmp(name, "-h") || !std::strcmp(name, "--help") || !std::strcmp(name, "help")) {
    std::fputs(vaq::options::VaqHelpText().c_str(), stdout);
    return 0;
  }
  if (!std::strcmp(name, "--version")) {
    std::printf("vaq %s\n", VAQ_VERSION);
    return 0;
  }
  for (const Command& c : kCommands) {
    // Drops the program and command names: for "vaq vgm a.vaq b.vgm", argc 4 becomes 2 and the
    // command's argv[0] is "a.vaq", not a program name as main's is.
    if (!std::strcmp(name, c.name)) return c.run(argc - 2, argv + 2);
  }
  vaq::platform::ErrorLine("vaq: unknown command '%s'", name);
  vaq::platform::ErrorLine("Try 'vaq --help'.");
  return 2;
}

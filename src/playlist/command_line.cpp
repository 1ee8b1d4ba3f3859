/*
 * Fills a CCommandLineInfo in layers: defaults first, then the environment, then the options, so
 * that a later layer overrides an earlier one. The framework's switches are sifted out before the
 * shared option parser sees the rest, and both results together decide the shell command.
 */
#include "playlist/command_line.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "options/options.h"

namespace vaq::playlist {

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info) {
  info = CCommandLineInfo{};
  if (const char* bus = std::getenv(kPortBusVariable); bus && *bus) {
    // "emulated" needs no assignment, as the reset above has already chosen it.
    if (std::strcmp(bus, "hardware") == 0) {
      info.portBus = PortBusChoice::Hardware;
    } else if (std::strcmp(bus, "emulated") != 0) {
      info.warning =
          std::string(kPortBusVariable) +
          ": unknown value; it takes 'hardware' or 'emulated' (playing on the emulated card)";
    }
  }
  // The framework's single-dash switches are taken out first: "-p", "-pt" and "-dde" turn an
  // open request into printing or DDE, any other is ignored; "-h" is the program's own.
  std::vector<const char*> rest;
  bool print = false, printTo = false, dde = false;
  bool switches = true;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    // The "--" itself still goes into `rest`, because its second character is a dash, so the
    // option parser sees it too. After it, "-p" is passed on like any other argument.
    if (!std::strcmp(arg, "--")) switches = false;
    const bool single =
        switches && arg[0] == '-' && arg[1] != '\0' && arg[1] != '-' && std::strcmp(arg, "-h") != 0;
    if (!single) {
      rest.push_back(arg);
      continue;
    }
    print = print || !std::strcmp(arg, "-p");
    printTo = printTo || !std::strcmp(arg, "-pt");
    dde = dde || !std::strcmp(arg, "-dde");
  }
  options::Arguments args;
  const options::Outcome outcome = options::Parse(options::kVaqplay, static_cast<int>(rest.size()),
                                                  rest.data(), args, &info.error);
  info.showHelp = outcome == options::Outcome::Help;
  info.showVersion = outcome == options::Outcome::Version;
  // When both options are given, the later one in `args.given` wins.
  for (const options::Given& g : args.given) {
    if (!std::strcmp(g.option->name, "hardware")) info.portBus = PortBusChoice::Hardware;
    if (!std::strcmp(g.option->name, "emulated")) info.portBus = PortBusChoice::Emulated;
  }
  info.bufferFrames = static_cast<int>(args.Number("buffer", 0));
  info.output = args.Value("output").value_or("");
  const bool haveFile = !args.operands.empty();
  if (haveFile) info.m_strFileName = args.operands.front();
  // DDE outranks print-to, which outranks print, and each outranks a plain open. These three apply
  // even without a file name; with neither switch nor file the default FileNew stays.
  if (dde) {
    info.m_nShellCommand = ShellCommand::FileDDE;
  } else if (printTo) {
    info.m_nShellCommand = ShellCommand::FilePrintTo;
  } else if (print) {
    info.m_nShellCommand = ShellCommand::FilePrint;
  } else if (haveFile) {
    info.m_nShellCommand = ShellCommand::FileOpen;
  }
}

std::string CommandLineHelp() { return options::HelpText(options::kVaqplay); }

}  // namespace vaq::playlist

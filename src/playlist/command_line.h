// The command line of vaqplay: the file to open at start, and the program's own long options.
#pragma once

#include <string>

namespace vaq::playlist {

// What the command line asks the program to do with its file, as the framework's parser
// reports it.
enum class ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE };

// Which port bus the FM driver talks to.
enum class PortBusChoice { Emulated, Hardware };

struct CCommandLineInfo {
  ShellCommand m_nShellCommand = ShellCommand::FileNew;
  std::string m_strFileName;  // the first argument that is not a switch

  // The program's own options.
  bool showHelp = false;
  bool showVersion = false;
  PortBusChoice portBus = PortBusChoice::Emulated;
  int bufferFrames = 0;  // --buffer FRAMES: the sound device buffer; 0 for the default
  std::string output;    // --output pipewire|pulse|sdl; empty for the default choice
  std::string error;     // a usage error in one line, masked for a terminal; empty when none
  // An environment setting that is not understood and what is done instead, in one line;
  // empty when none. The program goes on.
  std::string warning;
};

// Parses the arguments after the program name. An argument that begins with "-" is a switch
// ("--" ends the switches); "/" begins an absolute path, not a switch. The switches "-p",
// "-pt" and "-dde" turn an open request into printing or DDE, which the player ignores; other
// single-dash switches but -h are ignored. The program's own options are those of the option
// table for vaqplay (--help, --version, --hardware, --emulated, --buffer FRAMES, --output
// OUTPUT), parsed as every program's are; an unknown one or a bad value is reported in
// `error`, in one line.
void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info);

// The text of `vaqplay --help`.
std::string CommandLineHelp();

// The environment variable that chooses the port bus ("hardware" or "emulated") when no
// option does; empty counts as not set, any other value gives the emulated card and a warning.
inline constexpr const char* kPortBusVariable = "VAQPLAY_PORT_BUS";

}  // namespace vaq::playlist

#include "playlist/command_line.h"

#include <cstdlib>
#include <cstring>

#include "platform/terminal_text.h"

namespace vaq::playlist {
namespace {

bool ParseBufferFrames(const char* text, int& frames) {
  if (!text) return false;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 64 || n > 8192) return false;
  frames = static_cast<int>(n);
  return true;
}

}  // namespace

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info) {
  info = CCommandLineInfo{};
  if (const char* bus = std::getenv(kPortBusVariable); bus && *bus) {
    if (!std::strcmp(bus, "hardware")) {
      info.portBus = PortBusChoice::Hardware;
    } else if (std::strcmp(bus, "emulated")) {
      info.warning = std::string(kPortBusVariable) +
                     ": unknown value; it takes 'hardware' or 'emulated' (playing on the emulated card)";
    }
  }
  bool switches = true;
  bool haveFile = false;
  bool print = false, printTo = false, dde = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (switches && arg == "--") {
      switches = false;
      continue;
    }
    if (switches && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        info.showHelp = true;
      } else if (arg == "--version") {
        info.showVersion = true;
      } else if (arg == "--hardware") {
        info.portBus = PortBusChoice::Hardware;
      } else if (arg == "--emulated") {
        info.portBus = PortBusChoice::Emulated;
      } else if (arg == "--buffer") {
        const char* frames = i + 1 < argc ? argv[++i] : nullptr;
        if (!ParseBufferFrames(frames, info.bufferFrames) && info.error.empty()) {
          info.error = "--buffer needs a number of frames from 64 to 8192";
        }
      } else if (arg == "--output") {
        const std::string output = i + 1 < argc && argv[i + 1] ? argv[++i] : "";
        if (output == "pipewire" || output == "pulse" || output == "sdl") {
          info.output = output;
        } else if (info.error.empty()) {
          info.error = "--output takes pipewire, pulse or sdl";
        }
      } else if (arg.rfind("--", 0) == 0) {
        if (info.error.empty()) info.error = "unknown option '" + platform::Printable(arg) + "'";
      } else if (arg == "-p") {
        print = true;
      } else if (arg == "-pt") {
        printTo = true;
      } else if (arg == "-dde") {
        dde = true;
      }
      continue;
    }
    if (!haveFile) {
      info.m_strFileName = arg;
      haveFile = true;
    }
  }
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

std::string CommandLineHelp() {
  return "Usage: vaqplay [OPTION]... [FILE]\n"
         "Play VAQ songs (.vaq) and play lists (.vlq) on an emulated OPL3 FM chip.\n"
         "\n"
         "FILE is a song or a play list to open and play at start; without it the song,\n"
         "play list and song directory of the last run are brought back.\n"
         "\n"
         "The window's menu (Move, Minimize, Close, Load play list, Save play list, Always\n"
         "on Top, About) opens on a right-click anywhere in the window, or with Shift+F10\n"
         "or the Menu key.\n"
         "\n"
         "Options:\n"
         "  --buffer FRAMES  sound device buffer, 64 to 8192 frames, rounded up to a power\n"
         "               of two (default 1024; smaller gives a quicker pause, may drop out)\n"
         "  --output pipewire|pulse|sdl  the sound output: PipeWire, PulseAudio, or SDL2\n"
         "               (default: SDL_AUDIODRIVER's choice, else PipeWire where its daemon\n"
         "               answers, else PulseAudio, else SDL2)\n"
         "  --emulated   play on the emulated OPL3 card (default)\n"
         "  --hardware   write to a real OPL3 card at ports 0x388-0x38B (x86, needs ioperm)\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "  --           end of options: the next argument is the file even if it begins with -\n"
         "\n"
         "Environment:\n"
         "  VAQPLAY_PORT_BUS    'hardware' or 'emulated' (default), overridden by the options\n"
         "  SDL_AUDIODRIVER     pipewire and pulseaudio name the player's own outputs, any\n"
         "                      other driver plays through SDL2\n"
         "  VAQPLAY_CONFIG_DIR  directory of the settings file rodazed.ini\n"
         "                      (default $XDG_CONFIG_HOME/vaqplay, or ~/.config/vaqplay)\n";
}

}  // namespace vaq::playlist

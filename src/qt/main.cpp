// vaqplay: the player's window. Chooses the port bus -- the emulated card heard through the
// sound output, or real hardware -- and runs the application object on the Qt host.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <SDL.h>

#include "audio/playback.h"
#include "platform/hardware_bus.h"
#include "platform/ports.h"
#include "playlist/command_line.h"
#include "qt/application.h"
#include "qt/qt_host.h"
#include "ui/player_app.h"

int main(int argc, char** argv) {
  vaq::playlist::CCommandLineInfo options;
  vaq::playlist::ParseCommandLine(argc - 1, argv + 1, options);
  if (!options.error.empty()) {
    std::fprintf(stderr, "vaqplay: %s (try 'vaqplay --help')\n", options.error.c_str());
    return 1;
  }
  if (!options.warning.empty()) std::fprintf(stderr, "vaqplay: %s\n", options.warning.c_str());
  if (options.showHelp) {
    std::fputs(vaq::playlist::CommandLineHelp().c_str(), stdout);
    return 0;
  }
  if (options.showVersion) {
    std::printf("vaqplay %s\n", VAQ_VERSION);
    return 0;
  }

  // Ctrl+C and kill end the program as they do any other; SDL would otherwise turn them into
  // quit events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QApplication app(argc, argv);
  vaq::qt::SetUpApplication();

  std::unique_ptr<vaq::platform::HardwareBus> hardware;
  std::unique_ptr<vaq::audio::LiveSound> emulated;
  if (options.portBus == vaq::playlist::PortBusChoice::Hardware) {
    hardware = std::make_unique<vaq::platform::HardwareBus>();
    vaq::platform::SetPortBus(hardware.get());
  } else {
    emulated = std::make_unique<vaq::audio::LiveSound>();
    if (!emulated->HasSound()) {
      std::fprintf(stderr, "vaqplay: no sound output (%s); playing silently\n",
                   emulated->Reason().c_str());
    }
  }

  vaq::ui::CPlayerApp theApp(argc - 1, argv + 1);
  {
    vaq::qt::QtHost host;
    host.EnableMediaControls();
    theApp.InitInstance(host);
  }
  vaq::platform::SetPortBus(nullptr);
  return 0;
}

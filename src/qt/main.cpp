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
#include "playlist/playlist.h"
#include "qt/close_on_signal.h"
#include "qt/icons.h"
#include "qt/qt_host.h"
#include "ui/player_app.h"
#include "ui/resource.h"

int main(int argc, char** argv) {
  vaq::playlist::CCommandLineInfo options;
  vaq::playlist::ParseCommandLine(argc - 1, argv + 1, options);
  if (!options.error.empty()) {
    std::fprintf(stderr, "vaqplay: %s (try 'vaqplay --help')\n", options.error.c_str());
    return 1;
  }
  if (options.showHelp) {
    std::fputs(vaq::playlist::CommandLineHelp().c_str(), stdout);
    return 0;
  }
  if (options.showVersion) {
    std::printf("vaqplay %s\n", VAQ_VERSION);
    return 0;
  }

  // SIGTERM and SIGINT close the window (CloseOnSignal); SDL would otherwise turn them into
  // quit events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vaqplay"));
  QApplication::setApplicationDisplayName(QStringLiteral("VAQ Player"));
  QApplication::setApplicationVersion(QStringLiteral(VAQ_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("vaqplay"));
  QApplication::setWindowIcon(vaq::qt::IconResource(vaq::ui::IDR_MAINFRAME));

  std::unique_ptr<vaq::platform::HardwareBus> hardware;
  std::unique_ptr<vaq::audio::LiveSound> emulated;
  if (options.portBus == vaq::playlist::PortBusChoice::Hardware) {
    hardware = std::make_unique<vaq::platform::HardwareBus>();
    vaq::platform::SetPortBus(hardware.get());
  } else {
    vaq::audio::OutputOptions sound;
    if (options.bufferFrames > 0) sound.bufferFrames = options.bufferFrames;
    // The server shows the stream by the title of the song named on the command line.
    if (!options.m_strFileName.empty() && !vaq::playlist::IsPlayListName(options.m_strFileName)) {
      vaq::audio::MeasureSong(options.m_strFileName, nullptr, &sound.streamName);
    }
    emulated = std::make_unique<vaq::audio::LiveSound>(sound);
    if (!emulated->HasSound()) {
      std::fprintf(stderr, "vaqplay: no sound output (%s); playing silently\n",
                   emulated->Reason().c_str());
    }
  }

  vaq::ui::CPlayerApp theApp(argc - 1, argv + 1);
  {
    vaq::qt::QtHost host;
    vaq::qt::CloseOnSignal closeOnSignal(host);
    theApp.InitInstance(host);
  }
  vaq::platform::SetPortBus(nullptr);
  return 0;
}

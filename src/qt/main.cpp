// vaqplay: the player's window. Chooses the port bus, opens the sound output for the
// emulated card, and runs the application object on the Qt host.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <SDL.h>

#include "audio/audio_clock.h"
#include "audio/audio_output.h"
#include "opl3/card.h"
#include "platform/hardware_bus.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "playlist/command_line.h"
#include "qt/icons.h"
#include "qt/qt_host.h"
#include "ui/player_app.h"
#include "ui/resource.h"

namespace {

uint64_t NativeSampleNow(void*) { return vaq::audio::NativeFrameOfUs(vaq::platform::TimerNowUs()); }

// The emulated card, heard through the sound output when there is a device, else silent on
// the system clock.
class EmulatedCard {
 public:
  EmulatedCard() {
    card_.SetTimeSource(NativeSampleNow, nullptr);
    if (output_.Open(vaq::audio::OutputOptions{})) {
      card_.SetSink(&output_.Sink());
      vaq::platform::UseExternalClock(&output_.Clock());
    } else {
      std::fprintf(stderr, "vaqplay: no sound output (%s); playing silently\n",
                   output_.Error().c_str());
    }
    vaq::platform::SetPortBus(&card_);
  }
  ~EmulatedCard() {
    vaq::platform::SetPortBus(nullptr);
    vaq::platform::UseMonotonicClock();
    card_.SetSink(nullptr);
    output_.Close();
  }

 private:
  vaq::opl3::Card card_;
  vaq::audio::AudioOutput output_;
};

}  // namespace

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

  // Ctrl+C and kill end the program as they do any other; SDL would otherwise turn them into
  // quit events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vaqplay"));
  QApplication::setApplicationDisplayName(QStringLiteral("VAQ Player"));
  QApplication::setApplicationVersion(QStringLiteral(VAQ_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("vaqplay"));
  QApplication::setWindowIcon(vaq::qt::IconResource(vaq::ui::IDR_MAINFRAME));

  std::unique_ptr<vaq::platform::HardwareBus> hardware;
  std::unique_ptr<EmulatedCard> emulated;
  if (options.portBus == vaq::playlist::PortBusChoice::Hardware) {
    hardware = std::make_unique<vaq::platform::HardwareBus>();
    vaq::platform::SetPortBus(hardware.get());
  } else {
    emulated = std::make_unique<EmulatedCard>();
  }

  vaq::ui::CPlayerApp theApp(argc - 1, argv + 1);
  {
    vaq::qt::QtHost host;
    theApp.InitInstance(host);
  }
  vaq::platform::SetPortBus(nullptr);
  return 0;
}

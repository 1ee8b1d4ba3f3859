// vaqplay: the player's window. Chooses the port bus -- the emulated card heard through the
// sound output, or real hardware -- and runs the application object on the Qt host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <QApplication>

#include "audio/playback.h"
#include "engine/playback.h"
#include "platform/files.h"
#include "platform/hardware_bus.h"
#include "platform/ports.h"
#include "platform/terminal_text.h"
#include "platform/text.h"
#include "playlist/command_line.h"
#include "playlist/playlist.h"
#include "qt/application.h"
#include "qt/close_on_signal.h"
#include "qt/icons.h"
#include "qt/qt_host.h"
#include "ui/player_app.h"

namespace {

constexpr const char* kNoDisplay =
    "vaqplay: no display found (set DISPLAY or WAYLAND_DISPLAY, or choose a Qt platform with "
    "QT_QPA_PLATFORM, e.g. QT_QPA_PLATFORM=offscreen)\n";

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt's messages while the application starts, held back: without a reachable display they
// would come before the one line that says so.
struct StartupMessages {
  static inline bool holding = false;
  static inline std::vector<std::string> held;
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
      std::fputs(kNoDisplay, stderr);
      std::_Exit(1);
    }
    const std::string category = context.category && std::strcmp(context.category, "default") != 0
                                     ? std::string(context.category) + ": "
                                     : std::string();
    // Qt's texts quote the environment (a display's name, a plugin's).
    const std::string line = category + text.toStdString();
    if (holding && type != QtFatalMsg) {
      held.push_back(line);
      return;
    }
    Print(line);
    if (type == QtFatalMsg) std::abort();
  }
  static void Release() {
    holding = false;
    for (const std::string& message : held) Print(message);
    held.clear();
  }
  static void Print(const std::string& message) {
    for (const std::string& line : vaq::platform::SplitLines(message))
      vaq::platform::ErrorLine("%s", line.c_str());
  }
};

// Without a display Qt ends the program with an abort and advice to reinstall it; say what is
// missing in one line instead. A display that is named but cannot be reached ends the same
// way, from Qt's fatal message, before its abort.
bool DisplayNamed() {
  if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  std::fputs(kNoDisplay, stderr);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vaq::qt::TakeTerminationSignals();
  vaq::playlist::CCommandLineInfo options;
  vaq::playlist::ParseCommandLine(argc - 1, argv + 1, options);
  if (!options.error.empty()) {
    vaq::platform::ErrorLine("vaqplay: %s", options.error.c_str());
    vaq::platform::ErrorLine("Try 'vaqplay --help'.");
    return 2;
  }
  if (!options.warning.empty()) vaq::platform::ErrorLine("vaqplay: %s", options.warning.c_str());
  if (options.showHelp) {
    std::fputs(vaq::playlist::CommandLineHelp().c_str(), stdout);
    return 0;
  }
  if (options.showVersion) {
    std::printf("vaqplay %s\n", VAQ_VERSION);
    return 0;
  }

  if (!DisplayNamed()) return 1;

  // SIGTERM and SIGINT close the window (CloseOnSignal); SDL would otherwise turn them into
  // quit events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  StartupMessages::holding = true;
  const QtMessageHandler qtHandler = qInstallMessageHandler(&StartupMessages::Handle);
  QApplication app(argc, argv);
  StartupMessages::Release();
  qInstallMessageHandler(qtHandler);
  vaq::qt::SetUpApplication();

  std::unique_ptr<vaq::platform::HardwareBus> hardware;
  std::unique_ptr<vaq::audio::LiveSound> emulated;
  if (options.portBus == vaq::playlist::PortBusChoice::Hardware) {
    hardware = std::make_unique<vaq::platform::HardwareBus>();
    vaq::platform::SetPortBus(hardware.get());
  } else {
    vaq::audio::OutputOptions sound;
    if (options.bufferFrames > 0) sound.bufferFrames = options.bufferFrames;
    if (!options.output.empty()) sound.output = *vaq::audio::ParseOutputKind(options.output);
    // The server shows the stream by the title of the song named on the command line, and
    // then by that of each song the window loads (SetSongTitleHandler).
    if (!options.m_strFileName.empty() &&
        !vaq::playlist::IsAnyPlayListName(options.m_strFileName)) {
      vaq::engine::Playback song;
      if (song.Open(options.m_strFileName)) sound.streamName = song.Info().title;
    }
    emulated = std::make_unique<vaq::audio::LiveSound>(sound);
    if (!emulated->HasSound()) {
      vaq::platform::ErrorLine("vaqplay: no sound output (%s); playing silently",
                               emulated->Reason().c_str());
    }
  }

  vaq::ui::CPlayerApp theApp(options);
  bool settingsLost = false;
  {
    vaq::qt::QtHost host;
    host.EnableMediaControls();
    vaq::qt::CloseOnSignal closeOnSignal(host);
    if (emulated) host.UseEmulatedSound(*emulated);
    if (emulated && emulated->HasSound()) {
      host.SetSongTitleHandler(
          [&emulated](const std::string& title) { emulated->Output().SetStreamName(title); });
      host.SetVolumeHandler(
          [&emulated](double volume) { emulated->Output().Stream().SetGain(volume); });
    }
    theApp.InitInstance(host);
    settingsLost = closeOnSignal.SettingsLost();
  }
  vaq::platform::SetPortBus(nullptr);
  return settingsLost ? 1 : 0;
}

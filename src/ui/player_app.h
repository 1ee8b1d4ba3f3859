// CPlayerApp: the application object. It takes the command line into m_cmdInfo and runs the
// main window modally; the process ends when the window has closed.
#pragma once

#include "playlist/command_line.h"
#include "ui/host.h"

namespace vaq::ui {

class CPlayerDialog;

class CPlayerApp {
 public:
  // `commandLine`: the program's arguments as main parsed them (playlist::ParseCommandLine),
  // once for the whole process.
  explicit CPlayerApp(const playlist::CCommandLineInfo& commandLine) : command_line_(commandLine) {}

  // Constructs the main window, takes the command line into m_cmdInfo and runs the window
  // modally on `host`. Returns false: there is nothing to run after the window.
  bool InitInstance(Host& host);

  playlist::CCommandLineInfo m_cmdInfo;

 private:
  playlist::CCommandLineInfo command_line_;
};

}  // namespace vaq::ui

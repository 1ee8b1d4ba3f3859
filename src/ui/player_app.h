// CPlayerApp: the application object. It parses the command line and runs the main window
// modally; the process ends when the window has closed.
#pragma once

#include "playlist/command_line.h"
#include "ui/host.h"

namespace vaq::ui {

class CPlayerDialog;

class CPlayerApp {
 public:
  // The arguments after the program name.
  CPlayerApp(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // Constructs the main window, parses the command line into m_cmdInfo and runs the window
  // modally on `host`. Returns false: there is nothing to run after the window.
  bool InitInstance(Host& host);

  playlist::CCommandLineInfo m_cmdInfo;

 private:
  int argc_;
  const char* const* argv_;
};

}  // namespace vaq::ui

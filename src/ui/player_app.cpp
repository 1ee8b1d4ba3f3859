/*
 * Runs the main window from the stack; parsing after construction works because the dialog holds
 * m_cmdInfo by reference.
 */
#include "ui/player_app.h"

#include "ui/player_dialog.h"

namespace vaq::ui {

bool CPlayerApp::InitInstance(Host& host) {
  CPlayerDialog dialog(host, m_cmdInfo);
  m_pMainWnd = &dialog;
  playlist::ParseCommandLine(argc_, argv_, m_cmdInfo);
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return false;
}

}  // namespace vaq::ui

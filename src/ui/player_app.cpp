/*
 * Runs the player's window modally from the stack, so it is destroyed before InitInstance returns.
 */
#include "ui/player_app.h"

#include "ui/player_dialog.h"

namespace vaq::ui {

bool CPlayerApp::InitInstance(Host& host) {
  CPlayerDialog dialog(host, m_cmdInfo);
  m_cmdInfo = command_line_;
  dialog.DoModal();
  return false;
}

}  // namespace vaq::ui

#include "ui/player_app.h"

#include "ui/player_dialog.h"

namespace vaq::ui {

bool CPlayerApp::InitInstance(Host& host) {
  CPlayerDialog dialog(host, m_cmdInfo);
  playlist::ParseCommandLine(argc_, argv_, m_cmdInfo);
  dialog.DoModal();
  return false;
}

}  // namespace vaq::ui

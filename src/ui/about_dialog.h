// CAboutDialog: the About box, template 100. It has no logic of its own beyond being run.
#pragma once

#include "ui/host.h"

namespace vaq::ui {

class CAboutDialog {
 public:
  explicit CAboutDialog(Host& host) : m_host(host) {}
  // Runs the box modally until OK or Escape; its result is IDOK.
  int DoModal();

 private:
  Host& m_host;
};

}  // namespace vaq::ui

/*
 * Runs the About template on the host and answers a fixed IDOK, since the host reports no result.
 */
#include "ui/about_dialog.h"

#include "ui/dialog_template.h"
#include "ui/resource.h"

namespace vaq::ui {

int CAboutDialog::DoModal() {
  m_host.RunModalTemplate(AboutDialogTemplate());
  return IDOK;
}

}  // namespace vaq::ui

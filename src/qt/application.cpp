/*
 * Sets the program's identity on QApplication; VAQ_VERSION must expand to a string literal, as
 * QStringLiteral accepts nothing else.
 */
#include "qt/application.h"

#include <QApplication>

#include "qt/icons.h"
#include "ui/resource.h"

namespace vaq::qt {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("vaqplay"));
  QApplication::setApplicationVersion(QStringLiteral(VAQ_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("vaqplay"));
  QApplication::setWindowIcon(IconResource(ui::IDR_MAINFRAME));
}

}  // namespace vaq::qt

/*
 * Maps a resource id to a base name and gathers that name's PNG files from the Qt resources into
 * one icon.
 */
#include "qt/icons.h"

#include <QString>

#include "ui/resource.h"

namespace vaq::qt {

QIcon IconResource(int id) {
  const char* name = nullptr;
  switch (id) {
    case ui::IDR_MAINFRAME:
      name = "vaqplay";
      break;
    case ui::IDI_PLAY:
      name = "play";
      break;
    case ui::IDI_PLAY_ON:
      name = "play_on";
      break;
    case ui::IDI_PAUSE:
      name = "pause";
      break;
    case ui::IDI_PAUSE_ON:
      name = "pause_on";
      break;
    case ui::IDI_STOP:
      name = "stop";
      break;
    case ui::IDI_STOP_ON:
      name = "stop_on";
      break;
    case ui::IDI_OPEN:
      name = "open";
      break;
    case ui::IDI_NEXT:
      name = "next";
      break;
    case ui::IDI_PREV:
      name = "prev";
      break;
    default:
      // Leaves before a file name is built, as there is no base name to build it from.
      return QIcon();
  }
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    // IDI_PLAY_ON gives :/icons/play_on_16.png up to :/icons/play_on_128.png, and Qt picks the
    // size that fits.
    icon.addFile(QStringLiteral(":/icons/%1_%2.png").arg(QLatin1String(name)).arg(size),
                 QSize(size, size));
  }
  return icon;
}

}  // namespace vaq::qt

// The program's icons by resource id, from the PNG files built into the program.
#pragma once

#include <QIcon>

namespace vaq::qt {

// The icon of resource `id` (IDR_MAINFRAME, IDI_*), in every size it was drawn in; a null
// icon for an id that has none.
QIcon IconResource(int id);

}  // namespace vaq::qt

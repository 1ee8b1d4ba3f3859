/*
 * Looks up string resources through a switch, giving empty text otherwise.
 */
#include "ui/resource.h"

namespace vaq::ui {

std::string LoadStringResource(int id) {
  switch (id) {
    case IDS_ABOUTBOX:
      return "&About VAQ Play";
    default:
      return {};
  }
}

}  // namespace vaq::ui

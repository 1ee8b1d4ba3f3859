// The player's two dialog templates in dialog units, and their conversion to window pixels.
#pragma once

#include <span>

namespace vaq::ui {

enum class ControlKind { IconButton, DropDownList, StaticText, StaticIcon, DefaultButton };

struct ControlTemplate {
  int id;  // 0 for controls without an id of their own
  ControlKind kind;
  const char* text;         // the label, or for a static icon nothing
  int x, y, width, height;  // dialog units
  int icon;                 // a static icon's resource id, else 0
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width, height;  // dialog units
  const char* font;
  int pointSize;
  std::span<const ControlTemplate> controls;  // in tab order
};

// Template 102: the main window, 142 by 67 units, "Terminal" 9 point.
const DialogTemplate& PlayerDialogTemplate();
// Template 100: the About box, 177 by 55 units.
const DialogTemplate& AboutDialogTemplate();

// Dialog units to pixels with the template font's 8 by 12 base units: x * 2, y * 1.5, halves
// rounded up.
constexpr int DialogUnitsToPixelsX(int x) { return x * 2; }
constexpr int DialogUnitsToPixelsY(int y) { return (y * 3 + 1) / 2; }

}  // namespace vaq::ui

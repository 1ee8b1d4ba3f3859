/*
 * Holds the fixed layouts of the main window and the About box as constant tables, which the two
 * accessors hand out by reference.
 */
#include "ui/dialog_template.h"

#include "ui/resource.h"

namespace vaq::ui {
namespace {

// The Stop button at 124, 24 with 16 by 20 units becomes 248, 36 with 32 by 30 pixels. The
// drop-down list's height of 100 takes in its opened part, so it runs past the window's 67 units.
constexpr ControlTemplate kPlayerControls[] = {
    {IDC_OPEN, ControlKind::IconButton, "&Open", 108, 4, 16, 20, 0},
    {IDC_PLAY, ControlKind::IconButton, "&Play", 124, 4, 16, 20, 0},
    {IDC_PAUSE, ControlKind::IconButton, "P&ause", 108, 24, 16, 20, 0},
    {IDC_STOP, ControlKind::IconButton, "&Stop", 124, 24, 16, 20, 0},
    {IDC_PREV, ControlKind::IconButton, "P&rev", 108, 44, 16, 20, 0},
    {IDC_NEXT, ControlKind::IconButton, "&Next", 124, 44, 16, 20, 0},
    {IDC_PLAYLIST, ControlKind::DropDownList, "", 44, 52, 60, 100, 0},
    {0, ControlKind::StaticText, "Play list", 4, 56, 40, 8, 0},
};

constexpr ControlTemplate kAboutControls[] = {
    {0, ControlKind::StaticIcon, "", 13, 16, 18, 20, IDR_MAINFRAME},
    {0, ControlKind::StaticText, "VAQ Play Test Version ", 39, 14, 75, 8, 0},
    {0, ControlKind::StaticText, "December 2026, by the vaqplay developers", 40, 29, 130, 8, 0},
    {IDOK, ControlKind::DefaultButton, "OK", 138, 7, 32, 14, 0},
};

// The span points at the array above, which has static storage and so stays valid.
constexpr DialogTemplate kPlayerDialog{IDD_PLAYER_DIALOG, "VAQ Player", 142, 67, "Terminal", 9,
                                       kPlayerControls};
constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX,  "About VAQ Play", 177, 55, "MS Sans Serif", 8,
                                      kAboutControls};

}  // namespace

const DialogTemplate& PlayerDialogTemplate() { return kPlayerDialog; }
const DialogTemplate& AboutDialogTemplate() { return kAboutDialog; }

}  // namespace vaq::ui

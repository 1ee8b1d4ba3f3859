// Resource, control and command ids of the player's windows, as the templates and menus use them.
#pragma once

#include <cstdint>

namespace vaq::ui {

// Dialog templates and string resources.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_PLAYER_DIALOG = 102;

// Icons.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDI_PLAY = 133;
inline constexpr int IDI_OPEN = 134;
inline constexpr int IDI_PAUSE = 135;
inline constexpr int IDI_STOP = 136;
inline constexpr int IDI_PLAY_ON = 137;
inline constexpr int IDI_STOP_ON = 138;
inline constexpr int IDI_PAUSE_ON = 139;
inline constexpr int IDI_NEXT = 145;
inline constexpr int IDI_PREV = 146;

// Controls of the main window.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_OPEN = 1000;
inline constexpr int IDC_PLAY = 1001;
inline constexpr int IDC_PAUSE = 1002;
inline constexpr int IDC_STOP = 1003;
inline constexpr int IDC_PLAYLIST = 1015;
inline constexpr int IDC_NEXT = 1016;
inline constexpr int IDC_PREV = 1017;

// Commands the program adds to the system menu.
inline constexpr uint32_t IDM_ABOUTBOX = 0x0010;
inline constexpr uint32_t IDM_ALWAYS_ON_TOP = 0x0020;
inline constexpr uint32_t IDM_LOAD_PLAY_LIST = 0x0030;
inline constexpr uint32_t IDM_SAVE_PLAY_LIST = 0x0040;

// The window system's own system commands.
inline constexpr uint32_t SC_SIZE = 0xF000;
inline constexpr uint32_t SC_MOVE = 0xF010;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;

// Menu item states and flags.
inline constexpr uint32_t MF_STRING = 0x0000;
inline constexpr uint32_t MF_UNCHECKED = 0x0000;
inline constexpr uint32_t MF_CHECKED = 0x0008;
inline constexpr uint32_t MF_SEPARATOR = 0x0800;
inline constexpr uint32_t kNoMenuItem = 0xFFFFFFFF;  // GetMenuState of an id the menu lacks

// The window timer of the main window.
inline constexpr uint32_t kWindowTimerId = 1;
inline constexpr uint32_t kWindowTimerMs = 50;

// File-dialog flags the commands pass.
inline constexpr uint32_t OFN_OVERWRITEPROMPT = 0x0002;
inline constexpr uint32_t OFN_HIDEREADONLY = 0x0004;
inline constexpr uint32_t OFN_ALLOWMULTISELECT = 0x0200;

// Colours as 0xRRGGBB.
inline constexpr uint32_t kMeterUnlit = 0x7F7F7F;
inline constexpr uint32_t kMeterLit = 0xFFFFFF;
inline constexpr uint32_t kMeterGap = 0x000000;
// A muted track's column: each dimmer than the unmuted one, lit still brighter than unlit.
inline constexpr uint32_t kMeterMutedUnlit = 0x3F3F3F;
inline constexpr uint32_t kMeterMutedLit = 0xA0A0A0;

}  // namespace vaq::ui

#include <string>

namespace vaq::ui {

// The string table: the text of string resource `id`, empty when there is none.
std::string LoadStringResource(int id);

}  // namespace vaq::ui

// A scripted Host for the window's logic without a display: it records what the window
// shows and asks, answers file dialogs from a script, and keeps the window's pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "ui/host.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::ui::testing {

// Stands in for the real window host, so that a test can drive the dialog and look at the outcome.
// Host calls record their arguments in public fields or answer from them, and the list, menu,
// timers and pixels keep state that later calls read back. Nothing happens by itself: a tick
// arrives when the test calls FireTimer, and file dialogs take their answers from a queue that the
// test fills beforehand.
struct ShownMessage {
  std::string text;
  std::string caption;
  MessageKind kind;
  bool operator==(const ShownMessage&) const = default;
};

// A separator has command 0 and is recognised by its flag, so searches by command have to test the
// flag as well.
struct MenuItem {
  uint32_t flags;
  uint32_t command;
  std::string text;
};

class FakeHost final : public Host {
 public:
  static constexpr int kWidth = 284;
  static constexpr int kHeight = 101;

  // Starting from a distinct colour lets a test tell pixels that were not painted from pixels
  // painted black.
  FakeHost() { pixels.fill(0xDEADBE); }

  // --- What the window did ---
  std::string title = "VAQ Player";
  // Keeps the latest icon for each control, while windowIcons below keeps the whole sequence.
  std::map<int, int> buttonIcons;
  std::vector<int> windowIcons;
  std::vector<std::string> entries;
  int selection = -1;
  std::vector<ShownMessage> messages;
  std::vector<std::string> reported;  // ReportLine's lines
  std::vector<FileDialogRequest> fileDialogs;
  std::map<uint32_t, uint32_t> timers;  // running timers: id -> period
  // Counts restarts too, which the map cannot show because setting the same id again just
  // overwrites its period.
  int timerStarts = 0;
  std::array<uint32_t, kWidth * kHeight> pixels{};
  int fills = 0;
  std::optional<Rect> meterFrame;
  std::vector<MenuItem> menu = {
      {MF_STRING, SC_RESTORE, "&Restore"},   {MF_STRING, SC_MOVE, "&Move"},
      {MF_STRING, SC_SIZE, "&Size"},         {MF_STRING, SC_MINIMIZE, "Mi&nimize"},
      {MF_STRING, SC_MAXIMIZE, "Ma&ximize"}, {MF_SEPARATOR, 0, ""},
      {MF_STRING, SC_CLOSE, "&Close"}};
  std::vector<uint32_t> defaultSysCommands;
  Rect windowRect{100, 50, 390, 180};
  bool topMost = false;
  std::vector<std::pair<bool, Rect>> windowMoves;
  bool iconic = false;
  std::vector<std::string> directories;  // SetCurrentDirectory calls; the process's stays
  // Empty until EndDialog is called, so a test can tell a dialog that is still open from one that
  // ended with 0.
  std::optional<int> ended;
  int aboutBoxes = 0;

  // --- The script ---
  // Answers of the coming file dialogs, in order: the chosen paths, or nullopt for Cancel.
  std::deque<std::optional<std::vector<std::string>>> fileAnswers;

  // What SoundLatencyMs answers.
  uint32_t latencyMs = 0;

  // Delivers one tick of the window timer, if it runs.
  void FireTimer(CPlayerDialog& dialog) {
    // A tick after KillTimer or EndDialog does nothing, just as a stopped timer sends no messages.
    if (timers.count(kWindowTimerId)) dialog.OnTimer(kWindowTimerId);
  }
  bool TimerRunning() const { return timers.count(kWindowTimerId) != 0; }
  // Pixels are stored row by row, so (2, 1) is index 284 + 2 = 286. The caller keeps x below
  // kWidth and y below kHeight.
  uint32_t Pixel(int x, int y) const { return pixels[y * kWidth + x]; }
  std::vector<std::string> MenuTexts() const {
    std::vector<std::string> texts;
    for (const MenuItem& item : menu) texts.push_back(item.flags & MF_SEPARATOR ? "-" : item.text);
    return texts;
  }

  // --- Host ---
  int RunModal(CPlayerDialog& dialog) override {
    // There is no message loop: initialisation runs and the call returns at once, with IDCANCEL
    // unless the dialog ended itself meanwhile.
    dialog.OnInitDialog();
    return ended.value_or(IDCANCEL);
  }
  void EndDialog(int result) override {
    ended = result;
    timers.clear();
  }
  void RunModalTemplate(const DialogTemplate&) override { ++aboutBoxes; }

  void SetWindowText(const std::string& text) override { title = text; }
  std::string GetWindowText() const override { return title; }
  void SetIcon(int iconId, bool) override { windowIcons.push_back(iconId); }
  void SetButtonIcon(int control, int iconId) override { buttonIcons[control] = iconId; }

  void ListResetContent() override {
    entries.clear();
    selection = -1;
  }
  int ListAddString(const std::string& text) override {
    // Entries are kept in upper case, so a test has to compare them with upper-case text.
    entries.push_back(playlist::ToUpperAscii(text));
    return static_cast<int>(entries.size()) - 1;
  }
  int ListGetCount() const override { return static_cast<int>(entries.size()); }
  int ListGetCurSel() const override { return selection; }
  int ListSetCurSel(int index) override {
    // An index outside the list clears the selection: with 3 entries, both 3 and -1 give -1.
    selection = (index >= 0 && index < ListGetCount()) ? index : -1;
    return selection;
  }
  std::string ListGetText(int index) const override {
    return (index >= 0 && index < ListGetCount()) ? entries[index] : std::string();
  }
  int ListFindString(int startAfter, const std::string& prefix) const override {
    return playlist::FindEntryByPrefix(entries, startAfter, prefix);
  }

  void MessageBox(const std::string& text, const std::string& caption, MessageKind kind) override {
    messages.push_back({text, caption, kind});
  }
  void ReportLine(const std::string& line) override { reported.push_back(line); }
  bool FileDialog(const FileDialogRequest& request, std::vector<std::string>& paths) override {
    fileDialogs.push_back(request);
    // Running out of scripted answers counts as Cancel, like nullopt, and leaves paths untouched.
    if (fileAnswers.empty()) return false;
    // Copied before the pop, which destroys the queue's front element.
    std::optional<std::vector<std::string>> answer = fileAnswers.front();
    fileAnswers.pop_front();
    if (!answer) return false;
    paths = *answer;
    return true;
  }

  uint32_t SoundLatencyMs() const override { return latencyMs; }

  uint32_t SetTimer(uint32_t id, uint32_t periodMs) override {
    timers[id] = periodMs;
    ++timerStarts;
    return id;
  }
  void KillTimer(uint32_t id) override { timers.erase(id); }

  void FillSolidRect(int x, int y, int width, int height, uint32_t rgb) override {
    // Counted before clipping, so a fill that lies wholly outside the window still counts.
    ++fills;
    for (int j = std::max(0, y); j < std::min(kHeight, y + height); ++j) {
      // The rectangle is clipped to the window: x = 280 with width 10 paints columns 280 to 283. A
      // width of zero or less paints nothing.
      for (int i = std::max(0, x); i < std::min(kWidth, x + width); ++i)
        pixels[j * kWidth + i] = rgb;
    }
  }
  void CreateMeterFrame(int x, int y, int width, int height) override {
    // Rect holds edges, not sizes, so the width and height are added to the corner.
    meterFrame = Rect{x, y, x + width, y + height};
  }

  bool DeleteMenuItem(uint32_t command) override {
    const auto it = std::find_if(menu.begin(), menu.end(), [&](const MenuItem& item) {
      return !(item.flags & MF_SEPARATOR) && item.command == command;
    });
    if (it == menu.end()) return false;
    menu.erase(it);
    return true;
  }
  void AppendMenuItem(uint32_t flags, uint32_t command, const std::string& text) override {
    menu.push_back({flags, command, text});
  }
  uint32_t GetMenuState(uint32_t command) const override {
    for (const MenuItem& item : menu) {
      if (!(item.flags & MF_SEPARATOR) && item.command == command) return item.flags;
    }
    return kNoMenuItem;
  }
  void CheckMenuItem(uint32_t command, uint32_t check) override {
    for (MenuItem& item : menu) {
      if (!(item.flags & MF_SEPARATOR) && item.command == command) {
        // Takes just the check bit from the argument and keeps the item's other flags as they
        // were.
        item.flags = (item.flags & ~MF_CHECKED) | (check & MF_CHECKED);
      }
    }
  }
  void DefaultSysCommand(uint32_t command, int32_t) override {
    defaultSysCommands.push_back(command);
  }

  Rect GetWindowRect() const override { return windowRect; }
  void SetWindowPos(bool onTop, const Rect& rect) override {
    topMost = onTop;
    // Stored so that GetWindowRect answers with the new place from now on.
    windowRect = rect;
    windowMoves.emplace_back(onTop, rect);
  }
  bool IsIconic() const override { return iconic; }

  bool SetCurrentDirectory(const std::string& path) override {
    directories.push_back(path);
    return true;
  }
};

}  // namespace vaq::ui::testing

// What the window's logic needs of the window system: one interface, implemented with Qt for
// the program and as a scripted fake for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vaq::ui {

class CPlayerDialog;
struct DialogTemplate;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

enum class MessageKind { Plain, Critical };

// One open or save dialog, as the commands ask for it.
struct FileDialogRequest {
  bool open = true;             // open mode, else save mode
  const char* defaultExt = "";  // with its dot, e.g. ".vlq"
  const char* filter = "";      // "Name (*.EXT)|*.ext||"
  uint32_t flags = 0;           // OFN_* flags
  std::string directory;        // where the dialog starts; empty for the current directory
};

class Host {
 public:
  virtual ~Host() = default;

  // Creates the window from template 102 around `dialog`, calls its OnInitDialog and runs it
  // modally until EndDialog; returns the result passed to EndDialog.
  virtual int RunModal(CPlayerDialog& dialog) = 0;
  // Ends the modal run (IDOK, IDCANCEL).
  virtual void EndDialog(int result) = 0;
  // Shows a dialog that has no logic of its own (the About box) modally.
  virtual void RunModalTemplate(const DialogTemplate& dialog) = 0;

  // Window titles are UTF-8.
  virtual void SetWindowText(const std::string& title) = 0;
  virtual std::string GetWindowText() const = 0;
  virtual void SetIcon(int iconId, bool big) = 0;
  // Loads icon resource `iconId` and shows it on button `control`.
  virtual void SetButtonIcon(int control, int iconId) = 0;

  // The play-list box: a drop-down list, unsorted, which keeps its texts in capitals.
  virtual void ListResetContent() = 0;
  virtual int ListAddString(const std::string& text) = 0;  // index of the new entry
  virtual int ListGetCount() const = 0;
  virtual int ListGetCurSel() const = 0;  // -1 for none
  // Selects `index`; an index with no entry clears the selection and gives -1.
  virtual int ListSetCurSel(int index) = 0;
  virtual std::string ListGetText(int index) const = 0;  // empty for an index with no entry
  // First entry after `startAfter` (wrapping) that begins with `prefix`, ignoring case; -1.
  virtual int ListFindString(int startAfter, const std::string& prefix) const = 0;

  virtual void MessageBox(const std::string& text, const std::string& caption,
                          MessageKind kind) = 0;
  // One line for the user beside a box's fixed text: what failed and why (on stderr).
  virtual void ReportLine(const std::string& line) = 0;
  // Runs an open or save dialog; on OK fills `paths` (one, or several with multiple
  // selection, in the order the dialog gives them) and returns true.
  virtual bool FileDialog(const FileDialogRequest& request, std::vector<std::string>& paths) = 0;

  // The window timer: returns its id, 0 when refused. Ticks arrive as OnTimer.
  virtual uint32_t SetTimer(uint32_t id, uint32_t periodMs) = 0;
  virtual void KillTimer(uint32_t id) = 0;

  // Fills a rectangle of the window's backing image with one colour (0xRRGGBB).
  virtual void FillSolidRect(int x, int y, int width, int height, uint32_t rgb) = 0;
  // Creates the sunken frame around the meter: a child at (x, y) whose 2-pixel edge
  // surrounds the meter and which paints no background of its own.
  virtual void CreateMeterFrame(int x, int y, int width, int height) = 0;

  // The tracks (a bit each) the meter has muted, for the sound to leave out; `rhythm` is the
  // song's mode. Nothing by default (a host without emulated sound).
  virtual void MuteTracks(uint32_t tracks, bool rhythm) {
    static_cast<void>(tracks);
    static_cast<void>(rhythm);
  }

  // From the driver's writes to their being heard, in milliseconds: the meter shows each
  // event that much later. 0 by default (a card heard at once).
  virtual uint32_t SoundLatencyMs() const { return 0; }

  // The window's system menu, by command id.
  virtual bool DeleteMenuItem(uint32_t command) = 0;
  virtual void AppendMenuItem(uint32_t flags, uint32_t command, const std::string& text) = 0;
  virtual uint32_t GetMenuState(uint32_t command) const = 0;         // kNoMenuItem when absent
  virtual void CheckMenuItem(uint32_t command, uint32_t check) = 0;  // MF_CHECKED/MF_UNCHECKED
  // The window system's own handling of a system command (minimise, close).
  virtual void DefaultSysCommand(uint32_t command, int32_t param) = 0;

  // Window stacking and placement, in screen coordinates.
  virtual Rect GetWindowRect() const = 0;
  virtual void SetWindowPos(bool topMost, const Rect& rect) = 0;
  virtual bool IsIconic() const = 0;

  // The process's current directory; false when it cannot be changed.
  virtual bool SetCurrentDirectory(const std::string& path) = 0;
};

}  // namespace vaq::ui

// The window's Host on Qt 6 Widgets: a fixed-size top-level window laid out from template
// 102, its backing image for the meter, its system menu as a context menu, timers, message
// boxes and file dialogs.
#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/host.h"

class QComboBox;
class QEventLoop;
class QFrame;
class QPushButton;
class QTimer;

namespace vaq::ui {
class CPlayerDialog;
}
namespace vaq::audio {
class LiveSound;
}
namespace vaq::engine {
class Playback;
}

namespace vaq::qt {

class Mpris;
class PlayerWindow;

class QtHost final : public ui::Host {
 public:
  QtHost();
  ~QtHost() override;

  // Creates and shows the window around `dialog` and runs OnInitDialog, without running an
  // event loop: RunModal is Create and then Exec.
  void Create(ui::CPlayerDialog& dialog);
  int Exec();
  PlayerWindow* Window() const { return window_.get(); }
  // When the window is created, publish it on the session bus for the desktop's media
  // controls (MPRIS); without a session bus nothing happens.
  void EnableMediaControls() { media_controls_ = true; }
  // The emulated card heard through `live`: when the window is created, the playback engine
  // follows its player there, for the meter's mutes, seeking (Left and Right 5 s, Home to the
  // start; the media controls' Seek and SetPosition) and the position. Without it (real
  // hardware) the engine only gives the position, and mutes are only drawn.
  void UseEmulatedSound(audio::LiveSound& live) { live_ = &live; }
  engine::Playback* Playback() const { return playback_.get(); }
  // Whether seeks are heard: the emulated card with a sound output.
  bool SoundSeeks() const;
  void MuteTracks(uint32_t tracks, bool rhythm) override;
  // The emulated card's output latency (the lead and the server's); 0 without sound.
  uint32_t SoundLatencyMs() const override;
  // The song `us` on (or back) from where it is, or at `us`: false when nothing was done (no
  // song plays, no emulated sound, a modal box is open). Past the song's end is the next entry.
  bool SeekBy(int64_t us);
  bool SeekTo(uint64_t us);
  // Told the song's title (UTF-8, empty when none) each time the window's title names one:
  // the window calls itself "<base> - <title>" once a song has loaded.
  void SetSongTitleHandler(std::function<void(const std::string& title)> handler) {
    song_title_handler_ = std::move(handler);
  }
  // The listener's volume, 0.0 (silence) to 1.0 (the chip's own level), a factor of the
  // sound's amplitude after the output stage: the media controls' Volume and the mouse wheel
  // over the meter (2 dB a notch, silence below -60 dB). The handler gets each new value.
  static constexpr double kWheelStepDb = 2.0, kLowestDb = -60.0;
  double Volume() const { return volume_; }
  void SetVolume(double volume);
  void StepVolume(int notches);
  void SetVolumeHandler(std::function<void(double)> handler) {
    volume_handler_ = std::move(handler);
  }
  // The next file dialog is not shown: it returns `paths` as if they had been chosen (a drop
  // on the window). An empty list shows the dialog again.
  void AnswerNextFileDialog(std::vector<std::string> paths) { dialog_answer_ = std::move(paths); }
  // As the session ending the program (a termination signal): the close sequence, which
  // ends the window without a box for a settings file it cannot write (that reason goes to
  // *error). Retry while there is no window yet or a modal box is in front of it (which is
  // dismissed: ask again once it has gone).
  enum class SessionEnd { Retry, Ended, SettingsLost };
  SessionEnd EndSession(std::string* error);

  int RunModal(ui::CPlayerDialog& dialog) override;
  void EndDialog(int result) override;
  void RunModalTemplate(const ui::DialogTemplate& dialog) override;

  void SetWindowText(const std::string& title) override;
  std::string GetWindowText() const override;
  void SetIcon(int iconId, bool big) override;
  void SetButtonIcon(int control, int iconId) override;

  void ListResetContent() override;
  int ListAddString(const std::string& text) override;
  int ListGetCount() const override;
  int ListGetCurSel() const override;
  int ListSetCurSel(int index) override;
  std::string ListGetText(int index) const override;
  int ListFindString(int startAfter, const std::string& prefix) const override;

  // A box at least as wide as its caption needs in a title bar beside the window buttons.
  void MessageBox(const std::string& text, const std::string& caption,
                  ui::MessageKind kind) override;
  // "vaqplay: LINE" on stderr, masked for a terminal.
  void ReportLine(const std::string& line) override;
  bool FileDialog(const ui::FileDialogRequest& request, std::vector<std::string>& paths) override;

  uint32_t SetTimer(uint32_t id, uint32_t periodMs) override;
  void KillTimer(uint32_t id) override;

  void FillSolidRect(int x, int y, int width, int height, uint32_t rgb) override;
  void CreateMeterFrame(int x, int y, int width, int height) override;

  bool DeleteMenuItem(uint32_t command) override;
  void AppendMenuItem(uint32_t flags, uint32_t command, const std::string& text) override;
  uint32_t GetMenuState(uint32_t command) const override;
  void CheckMenuItem(uint32_t command, uint32_t check) override;
  void DefaultSysCommand(uint32_t command, int32_t param) override;

  ui::Rect GetWindowRect() const override;
  void SetWindowPos(bool topMost, const ui::Rect& rect) override;
  bool IsIconic() const override;

  bool SetCurrentDirectory(const std::string& path) override;

 private:
  std::unique_ptr<PlayerWindow> window_;
  std::function<void(const std::string&)> song_title_handler_;
  std::unique_ptr<engine::Playback> playback_;
  std::unique_ptr<Mpris> mpris_;  // after window_ and playback_: it goes first
  ui::CPlayerDialog* dialog_ = nullptr;
  audio::LiveSound* live_ = nullptr;
  std::vector<std::string> dialog_answer_;
  bool media_controls_ = false;
  std::function<void(double)> volume_handler_;
  double volume_ = 1.0;
};

// One item of the window's system menu.
struct SystemMenuItem {
  uint32_t flags;  // MF_STRING or MF_SEPARATOR, plus MF_CHECKED
  uint32_t command;
  std::string text;
};

class PlayerWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerWindow(ui::CPlayerDialog& dialog);
  ~PlayerWindow() override;

  QPushButton* Button(int control) const;
  QComboBox* PlayList() const { return list_; }
  QFrame* MeterFrame() const { return frame_; }
  const QImage& BackingImage() const { return image_; }
  std::vector<SystemMenuItem>& SystemMenu() { return menu_; }
  const std::vector<SystemMenuItem>& SystemMenu() const { return menu_; }
  // Opens the system menu as a popup at `globalPos` and sends the chosen command to
  // OnSysCommand.
  void ShowSystemMenu(const QPoint& globalPos);

  void FillRect(const QRect& rect, QColor colour);
  void MakeMeterFrame(const QRect& rect);
  uint32_t StartTimer(uint32_t id, uint32_t periodMs);
  void StopTimer(uint32_t id);
  int Exec();
  void End(int result);
  bool Ended() const { return ended_; }
  // The dialog's close sequence for the end of the session; false with *error when the
  // settings were not written.
  bool EndSession(std::string* error);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Over the meter: the wheel turns the volume, a tip explains the column.
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 public:
  void SetWheelHandler(std::function<void(int notches)> handler) { wheel_ = std::move(handler); }

 private:
  void BuildControls();

  ui::CPlayerDialog& dialog_;
  std::map<int, QPushButton*> buttons_;
  QComboBox* list_ = nullptr;
  QFrame* frame_ = nullptr;
  QImage image_;
  std::vector<SystemMenuItem> menu_;
  std::map<uint32_t, QTimer*> timers_;
  QEventLoop* loop_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
  bool painted_ = false;
  std::function<void(int)> wheel_;
  int wheel_eighths_ = 0;  // of a degree, not yet a whole notch
};

}  // namespace vaq::qt

/*
 * Puts the player's dialog on a Qt window and carries calls both ways between them. The dialog
 * asks QtHost for text, icons, list entries, timers and painting, and QtHost passes these to
 * PlayerWindow; the window turns clicks, keys, timeouts and menu choices into the dialog's
 * handlers. Create has to come before Exec, because it makes the playback engine and the window
 * and then runs OnInitDialog, which reaches the window through the host. Host calls that need the
 * window test for it first, so before Create and after RunModal they do nothing or return a
 * neutral value. Meter painting goes into a backing image that paint events copy to the screen.
 */
#include "qt/qt_host.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "audio/playback.h"
#include "engine/playback.h"
#include "platform/terminal_text.h"
#include "playlist/playlist.h"
#include "qt/file_drop.h"
#include "qt/icons.h"
#include "qt/mpris.h"
#include "sequencer/song_player.h"
#include "ui/dialog_template.h"
#include "ui/meter_tips.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::qt {
namespace {

// What a title bar needs beside its caption: the window icon and three buttons, with margins.
constexpr int kTitleBarRoom = 160;

QRect PixelRect(const ui::ControlTemplate& c) {
  return QRect(ui::DialogUnitsToPixelsX(c.x), ui::DialogUnitsToPixelsY(c.y),
               ui::DialogUnitsToPixelsX(c.width), ui::DialogUnitsToPixelsY(c.height));
}

QSize PixelSize(const ui::DialogTemplate& t) {
  return QSize(ui::DialogUnitsToPixelsX(t.width), ui::DialogUnitsToPixelsY(t.height));
}

// List entries and paths are file names in bytes, so they are decoded as the file system's
// encoding. A name that does not decode cleanly would not survive the way back through ToBytes,
// which is why ListAddString keeps the bytes beside the shown text.
QString FromBytes(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}
std::string ToBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString WithoutMnemonic(const char* text) {
  return QString::fromUtf8(text).remove(QLatin1Char('&'));
}

// A filter's patterns ("*.vaq", several separated by ';') in capitals and in small letters:
// Qt's own dialog matches regardless of case, but a desktop's own dialog may not.
QStringList PatternsInBothCases(const QString& patterns) {
  QStringList both;
  for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    for (const QString& form : {pattern.toUpper(), pattern.toLower()}) {
      // A pattern without letters, such as "*.*", has the same form in both cases and is listed
      // once.
      if (!both.contains(form)) both << form;
    }
  }
  return both;
}

// "Name (*.EXT)|*.ext||" as Qt name filters: the name without the patterns it shows, then
// the patterns in both cases ("VAQ Files (*.VAQ *.vaq)").
QStringList NameFilters(const char* filter) {
  // "VAQ Files (*.VAQ)|*.vaq||" splits into the name, the pattern and two empty parts. The loop
  // takes them in pairs, and the empty name at index 2 ends it.
  const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString name = parts[i];
    const QString& pattern = parts[i + 1];
    const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
    // The comparison ignores case, so "(*.VAQ)" is found for "*.vaq"; both have the same length,
    // so chopping by the pattern's length removes just the part in brackets. The space left before
    // it goes with trimmed().
    if (name.endsWith(shown, Qt::CaseInsensitive)) name.chop(shown.size());
    filters << name.trimmed() + QStringLiteral(" (") +
                   PatternsInBothCases(pattern).join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

// The window system's own items of a fixed-size window's system menu, before the program
// edits it.
std::vector<SystemMenuItem> DefaultSystemMenu() {
  return {
      {ui::MF_STRING, ui::SC_RESTORE, "&Restore"},    {ui::MF_STRING, ui::SC_MOVE, "&Move"},
      {ui::MF_STRING, ui::SC_SIZE, "&Size"},          {ui::MF_STRING, ui::SC_MINIMIZE, "Mi&nimize"},
      {ui::MF_STRING, ui::SC_MAXIMIZE, "Ma&ximize"},  {ui::MF_SEPARATOR, 0, ""},
      {ui::MF_STRING, ui::SC_CLOSE, "&Close\tAlt+F4"}};
}

}  // namespace

// --- The window ---

PlayerWindow::PlayerWindow(ui::CPlayerDialog& dialog)
    : dialog_(dialog), menu_(DefaultSystemMenu()) {
  const ui::DialogTemplate& t = ui::PlayerDialogTemplate();
  // CustomizeWindowHint switches off the default title bar buttons, so the hints listed here are
  // the ones asked for; a maximise button is not among them, as the size is fixed.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(t.caption));
  setFixedSize(PixelSize(t));
  QFont small = font();
  small.setPixelSize(11);
  setFont(small);

  // The image holds device pixels but is painted in the window's logical coordinates. At a ratio
  // of 2, a 300 by 200 window gets a 600 by 400 image, and setting the ratio on the image lets
  // FillRect and paintEvent go on using window coordinates.
  const qreal ratio = qApp->devicePixelRatio();
  image_ = QImage(size() * ratio, QImage::Format_RGB32);
  image_.setDevicePixelRatio(ratio);
  // Row by row: QImage::fill splits large images across Qt's worker threads.
  const QRgb background = palette().color(QPalette::Window).rgb();
  for (int y = 0; y < image_.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
    std::fill(row, row + image_.width(), background);
  }
  BuildControls();

  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  // A key press has no mouse position to open the menu at, so it opens at the top left corner of
  // the window's contents.
  connect(menuKey, &QShortcut::activated, this,
          [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::BuildControls() {
  // Builds the control kinds the main window uses. Icons and default buttons are passed over here,
  // and RunModalTemplate handles those and passes over the other two.
  for (const ui::ControlTemplate& c : ui::PlayerDialogTemplate().controls) {
    const QRect rect = PixelRect(c);
    switch (c.kind) {
      case ui::ControlKind::IconButton: {
        auto* button = new QPushButton(this);
        button->setGeometry(rect);
        button->setIconSize(QSize(24, 24));
        button->setAutoDefault(true);  // Enter presses the button that has the focus
        button->setToolTip(WithoutMnemonic(c.text));
        button->setAccessibleName(WithoutMnemonic(c.text));
        button->setProperty("vaqControlId", c.id);
        buttons_[c.id] = button;
        // The label is not shown, but its mnemonic still presses the button.
        auto* mnemonic = new QShortcut(QKeySequence::mnemonic(QString::fromUtf8(c.text)), this);
        // animateClick shows the button going down and then emits clicked, so the mnemonic takes
        // the same path to the dialog as the mouse.
        connect(mnemonic, &QShortcut::activated, button, [button] { button->animateClick(); });
        const int id = c.id;
        // The id is captured by value, since the lambda runs long after the loop's reference to
        // the template has gone.
        connect(button, &QPushButton::clicked, this, [this, id] {
          switch (id) {
            case ui::IDC_OPEN:
              dialog_.OnOpen();
              break;
            case ui::IDC_PLAY:
              dialog_.OnPlay();
              break;
            case ui::IDC_PAUSE:
              dialog_.OnPause();
              break;
            case ui::IDC_STOP:
              dialog_.OnStop();
              break;
            case ui::IDC_NEXT:
              dialog_.OnNext();
              break;
            case ui::IDC_PREV:
              dialog_.OnPrev();
              break;
            default:
              break;
          }
        });
        break;
      }
      case ui::ControlKind::DropDownList: {
        list_ = new QComboBox(this);
        list_->setEditable(false);
        // The template's height is that of the opened list. The closed box takes 22 pixels and the
        // rest gives the visible rows at 16 pixels each: a height of 182 gives (182 - 22) / 16 =
        // 10 rows. At least one row is kept.
        const int closedHeight = 22;
        list_->setGeometry(rect.x(), rect.y(), rect.width(), closedHeight);
        list_->setMaxVisibleItems(std::max(1, (rect.height() - closedHeight) / 16));
        list_->setProperty("vaqControlId", c.id);
        // activated is emitted for a choice by the user and not for setCurrentIndex, so
        // ListSetCurSel does not call back into OnPlayListSelect.
        connect(list_, &QComboBox::activated, this, [this](int) { dialog_.OnPlayListSelect(); });
        break;
      }
      case ui::ControlKind::StaticText: {
        auto* label = new QLabel(QString::fromUtf8(c.text), this);
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(rect);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        break;
      }
      case ui::ControlKind::StaticIcon:
      case ui::ControlKind::DefaultButton:
        break;
    }
  }
}

QPushButton* PlayerWindow::Button(int control) const {
  const auto it = buttons_.find(control);
  return it == buttons_.end() ? nullptr : it->second;
}

void PlayerWindow::FillRect(const QRect& rect, QColor colour) {
  QPainter painter(&image_);
  painter.fillRect(rect, colour);
  painter.end();
  // update only queues a repaint of this area, so several fills in a row can reach the screen
  // together in one paintEvent.
  update(rect);
}

void PlayerWindow::MakeMeterFrame(const QRect& rect) {
  // A second call replaces the frame; on the first the pointer is null and the delete does
  // nothing.
  delete frame_;
  frame_ = new QFrame(this);
  frame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame_->setLineWidth(2);
  frame_->setGeometry(rect);
  // The frame lies over the meter, so without this it would take the clicks that mousePressEvent
  // hands to OnMeterClick.
  frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A child made after its parent is already on screen stays hidden until it is shown.
  frame_->show();
}

uint32_t PlayerWindow::StartTimer(uint32_t id, uint32_t periodMs) {
  // Each id has one QTimer, made on first use and kept. Starting an id that is already running
  // restarts it with the new period instead of adding a second timer.
  QTimer*& timer = timers_[id];
  if (!timer) {
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id] { dialog_.OnTimer(id); });
  }
  timer->start(static_cast<int>(periodMs));
  return id;
}

void PlayerWindow::StopTimer(uint32_t id) {
  const auto it = timers_.find(id);
  // The timer is stopped but stays in the map for the next StartTimer; an id that was never
  // started is ignored.
  if (it != timers_.end()) it->second->stop();
}

int PlayerWindow::Exec() {
  // The dialog can end the window during OnInitDialog, before any loop runs. End has no loop to
  // leave then, so entering one here would wait for an exit that has already been asked for.
  if (ended_) return result_;
  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  // The loop lives on this stack frame, so the pointer is cleared before the frame goes and a
  // later End cannot touch it.
  loop_ = nullptr;
  return result_;
}

void PlayerWindow::End(int result) {
  // The flag is set first, so a close or a session end arriving from here on does not run the
  // dialog's close sequence again. The result is stored as well as passed to the loop, because
  // Exec may not have started one yet.
  ended_ = true;
  result_ = result;
  for (auto& [id, timer] : timers_) timer->stop();
  hide();
  if (loop_) loop_->exit(result);
}

void PlayerWindow::ShowSystemMenu(const QPoint& globalPos) {
  QMenu menu(this);
  for (const SystemMenuItem& item : menu_) {
    if (item.flags & ui::MF_SEPARATOR) {
      menu.addSeparator();
      continue;
    }
    const QString text = QString::fromStdString(item.text);
    // "&Close\tAlt+F4" is split at the tab: the part before it is the label, the part after it the
    // shortcut shown beside it.
    QAction* action = menu.addAction(text.section(QLatin1Char('\t'), 0, 0));
    if (text.contains(QLatin1Char('\t'))) {
      action->setShortcut(QKeySequence(text.section(QLatin1Char('\t'), 1)));
      action->setShortcutVisibleInContextMenu(true);
    }
    action->setData(item.command);
    if (item.flags & ui::MF_CHECKED) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (item.command == ui::SC_MINIMIZE) action->setEnabled(!isMinimized());
  }
  // exec returns null when the menu is dismissed without a choice. The chosen action belongs to
  // the local menu, so its command is read before this function returns.
  QAction* chosen = menu.exec(globalPos);
  if (chosen) dialog_.OnSysCommand(chosen->data().toUInt(), 0);
}

void PlayerWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only copies the backing image. The dialog's own painting happens in showEvent and changeEvent,
  // so an ordinary expose does not reset the meter.
  painter.drawImage(QPoint(0, 0), image_);
}

void PlayerWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The dialog paints itself on the first show only. Later ones, such as the show at the end of
  // SetWindowPos, find the image already filled; coming back from minimised is left to
  // changeEvent.
  if (!painted_) {
    painted_ = true;
    dialog_.OnPaint();
  }
}

void PlayerWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Restored from the minimised state: the window paints itself afresh, meter unlit.
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) dialog_.OnPaint();
}

// A window that has already ended counts as a success, without a second run of the close sequence.
bool PlayerWindow::EndSession(std::string* error) { return ended_ || dialog_.OnEndSession(error); }

void PlayerWindow::closeEvent(QCloseEvent* event) {
  // Closing runs the close sequence, which ends the window itself once it has completed.
  event->ignore();
  if (!ended_) dialog_.OnClose();
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
  // The Enter key of the number pad arrives with KeypadModifier, so it has to be let in beside
  // plain keys. With Ctrl, Alt or Shift held, the keys go on to QWidget.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Escape:
        dialog_.OnCancel();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A focused button takes Enter itself; anywhere else Enter is the OK command.
        dialog_.OnOK();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

void PlayerWindow::contextMenuEvent(QContextMenuEvent* event) {
  ShowSystemMenu(event->globalPos());
}

void PlayerWindow::wheelEvent(QWheelEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!wheel_ || !frame_ || !frame_->geometry().contains(at)) {
    QWidget::wheelEvent(event);
    return;
  }
  // 120 eighths of a degree are one notch of a common wheel; touchpads send less at a time.
  wheel_eighths_ += event->angleDelta().y();
  // Division rounds towards zero and the remainder is kept with its sign. Two events of 80 give no
  // notch and then one, with 40 left over; two of -80 give none and then -1, with -40 left.
  const int notches = wheel_eighths_ / 120;
  wheel_eighths_ -= notches * 120;
  if (notches != 0) wheel_(notches);
  event->accept();
}

bool PlayerWindow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int column = dialog_.MeterColumnAt(help->pos().x(), help->pos().y());
    // A negative column means that the pointer is not on one; that and a column without a tip both
    // hide any tip still showing.
    const std::string tip =
        column < 0 ? std::string() : ui::MeterColumnTip(dialog_.Player(), column);
    if (tip.empty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
    }
    return true;
  }
  return QWidget::event(event);
}

void PlayerWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    // Every left press on the window's own surface is passed on with its position, and it is up to
    // the dialog to find whether it hit the meter.
    dialog_.OnMeterClick(at.x(), at.y(), event->modifiers() & Qt::ShiftModifier);
  }
  QWidget::mousePressEvent(event);
}

// --- The host ---

QtHost::QtHost() = default;
// Defined here because the unique_ptr members need complete types to delete, and the header only
// declares Mpris and engine::Playback.
QtHost::~QtHost() = default;

void QtHost::SetVolume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  // An unchanged value stops here, so the handler hears of real changes only; turning the wheel up
  // at full volume does not call it.
  if (volume == volume_) return;
  volume_ = volume;
  if (volume_handler_) volume_handler_(volume_);
}

void QtHost::StepVolume(int notches) {
  // Steps are taken in decibels. From 1.0 (0 dB) one notch down gives -2 dB, a factor of about
  // 0.794. Silence has no logarithm, so it counts as -62 dB: one notch up gives -60 dB, or 0.001,
  // and one notch down from there falls below the limit and is silence again. The upper limit is 0
  // dB.
  const double db = volume_ > 0 ? 20.0 * std::log10(volume_) : kLowestDb - kWheelStepDb;
  const double next = std::min(db + notches * kWheelStepDb, 0.0);
  SetVolume(next < kLowestDb ? 0.0 : std::pow(10.0, next / 20.0));
}

void QtHost::Create(ui::CPlayerDialog& dialog) {
  dialog_ = &dialog;
  playback_ = std::make_unique<engine::Playback>();
  // live_ is read here and media_controls_ further down, so UseEmulatedSound and
  // EnableMediaControls take effect only when called before Create.
  playback_->Attach(dialog.Player(), live_);
  window_ = std::make_unique<PlayerWindow>(dialog);
  // Keys of their own, nothing on the window's face: Left and Right 5 s, Home to the start.
  for (const auto& [key, jump] :
       {std::pair{Qt::Key_Left, -5'000'000LL}, std::pair{Qt::Key_Right, 5'000'000LL}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), window_.get());
    QObject::connect(shortcut, &QShortcut::activated, window_.get(),
                     [this, jump = jump] { SeekBy(jump); });
  }
  auto* home = new QShortcut(QKeySequence(Qt::Key_Home), window_.get());
  QObject::connect(home, &QShortcut::activated, window_.get(), [this] { SeekTo(0); });
  window_->SetWheelHandler([this](int notches) { StepVolume(notches); });
  window_->setAcceptDrops(true);
  window_->installEventFilter(new DropTarget(*this, dialog, window_.get()));
  // Runs after window_ is set, since the list, icon, timer and menu calls the dialog makes would
  // otherwise find no window and be dropped.
  dialog.OnInitDialog();
  // The dialog may have ended itself while starting; the window is then not shown, and Exec
  // returns the stored result at once.
  if (window_->Ended()) return;
  window_->show();
  if (media_controls_) {
    mpris_ = std::make_unique<Mpris>(*this, dialog, *window_);
    // Without a registration the object is dropped, and SeekTo then has nobody to notify.
    if (!mpris_->Register()) mpris_.reset();
  }
}

bool QtHost::SoundSeeks() const { return live_ && live_->HasSound(); }

uint32_t QtHost::SoundLatencyMs() const {
  if (!live_ || !live_->HasSound()) return 0;
  return static_cast<uint32_t>(live_->Output().LatencyMs());
}

void QtHost::MuteTracks(uint32_t tracks, bool) {
  if (playback_) playback_->SetMuted(tracks);
}

bool QtHost::SeekTo(uint64_t us) {
  if (!playback_ || !dialog_ || QApplication::activeModalWidget() != nullptr) return false;
  if (playback_->State() == song::PlayState::Stopped) return false;
  // The end itself counts as past the song: in one of 180 s, a seek to 180,000,000 us goes to the
  // next entry. No Seeked signal is sent from here in that case.
  if (us >= playback_->LengthUs()) {
    dialog_->OnNext();
    return true;
  }
  if (!playback_->Seek(us)) return false;
  if (mpris_) mpris_->NotifySeeked();
  return true;
}

bool QtHost::SeekBy(int64_t us) {
  if (!playback_) return false;
  const auto at = static_cast<int64_t>(playback_->Position());
  // The sum is held at 0 while still signed. At 3 s, a jump of -5 s gives -2 s and so the start;
  // converted to unsigned unclamped it would become a huge position, and SeekTo would go to the
  // next entry.
  return SeekTo(static_cast<uint64_t>(std::max<int64_t>(0, at + us)));
}

int QtHost::Exec() { return window_ ? window_->Exec() : ui::IDCANCEL; }

QtHost::SessionEnd QtHost::EndSession(std::string* error) {
  // A menu or a box runs an event loop of its own, which must have returned first.
  QWidget* inFront = QApplication::activePopupWidget();
  // A popup is looked for first, as a menu may be open over a modal box. One is closed per call,
  // and its loop can only return after this function has, hence Retry.
  if (!inFront) inFront = QApplication::activeModalWidget();
  if (inFront) {
    inFront->close();
    return SessionEnd::Retry;
  }
  if (!window_) return SessionEnd::Retry;
  return window_->EndSession(error) ? SessionEnd::Ended : SessionEnd::SettingsLost;
}

int QtHost::RunModal(ui::CPlayerDialog& dialog) {
  Create(dialog);
  const int result = Exec();
  // Mpris holds references to the window, so it has to go before the window does. The playback
  // engine stays until the host goes or Create makes a new one.
  mpris_.reset();
  window_.reset();
  return result;
}

void QtHost::EndDialog(int result) {
  // The window is only hidden and its loop told to exit. It is destroyed later, in RunModal, so a
  // window handler that led here can still return through it.
  if (window_) window_->End(result);
}

void QtHost::RunModalTemplate(const ui::DialogTemplate& t) {
  QDialog box(window_.get());
  box.setWindowTitle(QString::fromUtf8(t.caption));
  box.setFixedSize(PixelSize(t));
  // The box takes the main window's small font, which its labels and button inherit.
  box.setFont(window_ ? window_->font() : QApplication::font());
  for (const ui::ControlTemplate& c : t.controls) {
    const QRect rect = PixelRect(c);
    switch (c.kind) {
      case ui::ControlKind::StaticIcon: {
        auto* label = new QLabel(&box);
        // The icon is drawn as a square with the shorter side of its rectangle, so a 35 by 32 area
        // gets a 32 by 32 picture.
        const int side = std::min(rect.width(), rect.height());
        label->setPixmap(IconResource(c.icon).pixmap(QSize(side, side)));
        label->setGeometry(rect);
        break;
      }
      case ui::ControlKind::StaticText: {
        auto* label = new QLabel(QString::fromUtf8(c.text), &box);
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(rect);
        break;
      }
      case ui::ControlKind::DefaultButton: {
        auto* button = new QPushButton(QString::fromUtf8(c.text), &box);
        button->setGeometry(rect);
        button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, &box, &QDialog::accept);
        break;
      }
      case ui::ControlKind::IconButton:
      case ui::ControlKind::DropDownList:
        break;
    }
  }
  box.exec();
}

void QtHost::SetWindowText(const std::string& title) {
  if (window_) window_->setWindowTitle(QString::fromStdString(title));
  if (song_title_handler_) {
    // The first " - " is the divider, so "Base - A - B" yields the title "A - B". A title without
    // a divider hands the handler an empty string, which tells it that no song is named.
    const size_t dash = title.find(" - ");
    song_title_handler_(dash == std::string::npos ? std::string() : title.substr(dash + 3));
  }
}

std::string QtHost::GetWindowText() const {
  return window_ ? window_->windowTitle().toStdString() : std::string();
}

void QtHost::SetIcon(int iconId, bool) {
  if (window_) window_->setWindowIcon(IconResource(iconId));
}

void QtHost::SetButtonIcon(int control, int iconId) {
  QPushButton* button = window_ ? window_->Button(control) : nullptr;
  if (!button) return;
  button->setIcon(IconResource(iconId));
  button->setProperty("vaqIconId", iconId);
}

void QtHost::ListResetContent() {
  if (window_) window_->PlayList()->clear();
}

int QtHost::ListAddString(const std::string& text) {
  if (!window_) return -1;
  QComboBox* list = window_->PlayList();
  const int selected = list->currentIndex();
  const std::string upper = playlist::ToUpperAscii(text);
  // The shown text is decoded, while the item data keeps the bytes that ListGetText returns. Both
  // are in ASCII capitals, so the spelling passed in does not come back.
  list->addItem(FromBytes(upper), QByteArray::fromStdString(upper));
  // Adding an entry never selects it, also not the first one.
  if (selected < 0) list->setCurrentIndex(-1);
  return list->count() - 1;
}

int QtHost::ListGetCount() const { return window_ ? window_->PlayList()->count() : 0; }

int QtHost::ListGetCurSel() const { return window_ ? window_->PlayList()->currentIndex() : -1; }

int QtHost::ListSetCurSel(int index) {
  if (!window_) return -1;
  QComboBox* list = window_->PlayList();
  // An index outside the list, -1 included, clears the selection and returns -1.
  if (index < 0 || index >= list->count()) {
    list->setCurrentIndex(-1);
    return -1;
  }
  list->setCurrentIndex(index);
  return index;
}

std::string QtHost::ListGetText(int index) const {
  if (!window_ || index < 0 || index >= window_->PlayList()->count()) return {};
  return window_->PlayList()->itemData(index).toByteArray().toStdString();
}

int QtHost::ListFindString(int startAfter, const std::string& prefix) const {
  std::vector<std::string> entries;
  for (int i = 0; i < ListGetCount(); ++i) entries.push_back(ListGetText(i));
  return playlist::FindEntryByPrefix(entries, startAfter, prefix);
}

void QtHost::MessageBox(const std::string& text, const std::string& caption, ui::MessageKind kind) {
  QMessageBox box(kind == ui::MessageKind::Critical ? QMessageBox::Critical : QMessageBox::NoIcon,
                  FromBytes(caption), FromBytes(text), QMessageBox::Ok, window_.get());
  // A message box is as wide as its text and button; the window manager cuts a caption
  // wider than that ("Error!!" over "Load error"). A spacer across the box's grid keeps room
  // for the caption, the window icon and three title-bar buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    // The spacer gets a new row below the others and spans all columns. It has no height, so it
    // can widen the box without making it taller.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

void QtHost::ReportLine(const std::string& line) {
  std::fprintf(stderr, "vaqplay: %s\n", platform::Printable(line).c_str());
}

bool QtHost::FileDialog(const ui::FileDialogRequest& request, std::vector<std::string>& paths) {
  if (!dialog_answer_.empty()) {
    // The prepared answer is moved out and left empty, so it serves one request and the next one
    // shows a dialog again.
    paths = std::exchange(dialog_answer_, {});
    return true;
  }
  QFileDialog dialog(window_.get());
  dialog.setDirectory(request.directory.empty() ? QDir::currentPath()
                                                : FromBytes(request.directory));
  dialog.setNameFilters(NameFilters(request.filter));
  // Qt wants the suffix without its dot, so the first character is dropped: ".vaq" becomes "vaq".
  dialog.setDefaultSuffix(QString::fromUtf8(request.defaultExt).remove(0, 1));
  if (request.open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & ui::OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                                  : QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, whereas the request's flag asks for the
    // prompt, so the sense is turned round.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.flags & ui::OFN_OVERWRITEPROMPT));
  }
  // Cancelling returns before the list is cleared, so the caller's paths stay as they were.
  if (dialog.exec() != QDialog::Accepted) return false;
  paths.clear();
  for (const QString& file : dialog.selectedFiles()) paths.push_back(ToBytes(file));
  return !paths.empty();
}

uint32_t QtHost::SetTimer(uint32_t id, uint32_t periodMs) {
  return window_ ? window_->StartTimer(id, periodMs) : 0;
}

void QtHost::KillTimer(uint32_t id) {
  if (window_) window_->StopTimer(id);
}

void QtHost::FillSolidRect(int x, int y, int width, int height, uint32_t rgb) {
  if (window_) window_->FillRect(QRect(x, y, width, height), QColor::fromRgb(rgb));
}

void QtHost::CreateMeterFrame(int x, int y, int width, int height) {
  if (window_) window_->MakeMeterFrame(QRect(x, y, width, height));
}

bool QtHost::DeleteMenuItem(uint32_t command) {
  if (!window_) return false;
  auto& menu = window_->SystemMenu();
  for (auto it = menu.begin(); it != menu.end(); ++it) {
    // Separators are passed over, as their command field does not name an item. Erasing
    // invalidates the iterator, so the search ends with the first match.
    if (!(it->flags & ui::MF_SEPARATOR) && it->command == command) {
      menu.erase(it);
      return true;
    }
  }
  return false;
}

void QtHost::AppendMenuItem(uint32_t flags, uint32_t command, const std::string& text) {
  if (window_) window_->SystemMenu().push_back({flags, command, text});
}

uint32_t QtHost::GetMenuState(uint32_t command) const {
  if (!window_) return ui::kNoMenuItem;
  for (const SystemMenuItem& item : window_->SystemMenu()) {
    if (!(item.flags & ui::MF_SEPARATOR) && item.command == command) return item.flags;
  }
  return ui::kNoMenuItem;
}

void QtHost::CheckMenuItem(uint32_t command, uint32_t check) {
  if (!window_) return;
  for (SystemMenuItem& item : window_->SystemMenu()) {
    if ((item.flags & ui::MF_SEPARATOR) || item.command != command) continue;
    // Only the check bit is taken from the argument; the item's other flags stay as they are.
    item.flags = (item.flags & ~ui::MF_CHECKED) | (check & ui::MF_CHECKED);
  }
}

void QtHost::DefaultSysCommand(uint32_t command, int32_t) {
  if (!window_) return;
  // The low four bits of the command are masked off before comparing, as is the custom for
  // WM_SYSCOMMAND values. Size and maximise fall to the default, since the window's size is fixed.
  switch (command & 0xFFF0) {
    case ui::SC_MOVE:
      // There is no native handle until the window has been created on the screen. The window
      // system carries out the move itself.
      if (QWindow* native = window_->windowHandle()) native->startSystemMove();
      break;
    case ui::SC_MINIMIZE:
      window_->showMinimized();
      break;
    case ui::SC_RESTORE:
      window_->showNormal();
      break;
    case ui::SC_CLOSE:
      // This only sends a close event, which closeEvent turns into the dialog's OnClose; the
      // window ends when that sequence calls End.
      window_->close();
      break;
    default:
      break;
  }
}

ui::Rect QtHost::GetWindowRect() const {
  if (!window_) return {};
  const QRect r = window_->frameGeometry();
  // Right and bottom lie one past the last pixel. QRect::right() is left + width - 1, so the edges
  // are added up: left 10 and width 300 give 310, not 309.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void QtHost::SetWindowPos(bool topMost, const ui::Rect& rect) {
  if (!window_) return;
  // Changing the stacking hint recreates the native window; put it back where it was.
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
  // Only the corner is used, as the size is fixed. move places the frame's corner, which matches
  // the frame rectangle that GetWindowRect returns.
  window_->move(rect.left, rect.top);
  // Changing a window flag hides the window, so it has to be shown again.
  window_->show();
}

bool QtHost::IsIconic() const { return window_ && window_->isMinimized(); }

// The directory belongs to the whole process: relative paths everywhere follow it, and so does a
// file dialog whose request names no directory.
bool QtHost::SetCurrentDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace vaq::qt

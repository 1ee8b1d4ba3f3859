// The real window on Qt's offscreen platform: its controls and layout, clicks on the buttons
// and the list box, the system menu from a right-click, Always on Top, the meter's pixels,
// and the ways the window closes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/playback.h"
#include "engine/playback.h"
#include "opl3/card.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "playlist/command_line.h"
#include "playlist/playlist.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "song/song_writer.h"
#include "support/qt_window_rig.h"
#include "support/temp_dir.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::qt {
namespace {

using song::PlayState;

// Operates the player's window as a user would, with clicks, keys, menus and dialogs, and checks
// the widgets together with the dialog's play state behind them. Most tests open the window
// through the rig, send input, then read both sides back. Anything modal runs its own event loop
// and blocks the test, so its answer is queued with Later() before the input that opens it. The
// meter tests move a manual clock forward to bring the notes on, whereas the last test plays
// through an audio output and lets real time pass.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs `action` once the event loop spins, for the modal popups and dialogs it must answer.
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

class QtWindow : public WindowRig {};

TEST_F(QtWindow, StartsFixedSizeWithItsControlsWhereTheTemplatePutsThem) {
  Open();
  EXPECT_TRUE(W()->isVisible());
  EXPECT_EQ(W()->windowTitle(), "VAQ Player");
  EXPECT_EQ(W()->size(), QSize(284, 101));
  // Equal limits are what make the window impossible to resize.
  EXPECT_EQ(W()->minimumSize(), W()->maximumSize());
  EXPECT_FALSE(W()->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(W()->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(W()->windowIcon().isNull());

  struct Expected {
    int id;
    QRect geometry;
    int icon;
  };
  // A grid of 32 by 30 pixel buttons, in two columns from x = 216 and three rows from y = 6. With
  // no song open the state is stopped, so Stop is the one with its lit icon.
  const Expected buttons[] = {
      {ui::IDC_OPEN, {216, 6, 32, 30}, ui::IDI_OPEN},
      {ui::IDC_PLAY, {248, 6, 32, 30}, ui::IDI_PLAY},
      {ui::IDC_PAUSE, {216, 36, 32, 30}, ui::IDI_PAUSE},
      {ui::IDC_STOP, {248, 36, 32, 30}, ui::IDI_STOP_ON},
      {ui::IDC_PREV, {216, 66, 32, 30}, ui::IDI_PREV},
      {ui::IDC_NEXT, {248, 66, 32, 30}, ui::IDI_NEXT},
  };
  for (const Expected& b : buttons) {
    SCOPED_TRACE(b.id);
    ASSERT_NE(Button(b.id), nullptr);
    EXPECT_TRUE(Button(b.id)->isVisible());
    EXPECT_EQ(Button(b.id)->geometry(), b.geometry);
    EXPECT_EQ(IconOf(b.id), b.icon);
    EXPECT_FALSE(Button(b.id)->icon().isNull());
    EXPECT_TRUE(Button(b.id)->text().isEmpty());  // icons, not texts
  }
  QComboBox* list = W()->PlayList();
  EXPECT_EQ(list->pos(), QPoint(88, 78));
  EXPECT_EQ(list->width(), 120);
  // QRect::bottom() is the last row inside the rectangle, so 100 is the lowest row of a window 101
  // pixels high.
  EXPECT_LE(list->geometry().bottom(), 100);
  EXPECT_FALSE(list->isEditable());
  const auto labels = W()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Play list");
  EXPECT_EQ(labels[0]->geometry(), QRect(8, 84, 80, 12));
  // The meter's frame: 2 pixels round the meter, below the buttons' column.
  ASSERT_NE(W()->MeterFrame(), nullptr);
  EXPECT_EQ(W()->MeterFrame()->geometry(), QRect(6, 6, 202, 67));
  // contentsRect() is relative to the frame, so it is moved by the frame's own place, (6, 6). The
  // result fits the cells exactly: 20 columns of 10 less the last gap of 2 is 198, and 16 rows of
  // 4 less a gap of 1 is 63.
  EXPECT_EQ(W()->MeterFrame()->contentsRect().translated(6, 6), QRect(8, 8, 198, 63));
  // The frame ends at x = 6 + 202 - 1 = 207, left of 216, and at y = 6 + 67 - 1 = 72, above the
  // list at 78.
  EXPECT_LT(W()->MeterFrame()->geometry().right(), Button(ui::IDC_OPEN)->x());
  EXPECT_LT(W()->MeterFrame()->geometry().bottom(), list->y());
}

TEST_F(QtWindow, ButtonsAndTheListBoxTakeClicks) {
  WriteSong("a.vaq", "Song A");
  WriteSong("b.vaq", "Song B");
  // The list names the folder first, then the songs, in capitals although the files are in lower
  // case; loading has to find them all the same.
  const std::string list = temp.Write("two.vlq", temp.Dir() + "\nA.VAQ\nB.VAQ\n");
  Open({list.c_str()});
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Song A");
  ASSERT_EQ(State(), PlayState::Playing);

  Click(ui::IDC_PAUSE);
  EXPECT_EQ(State(), PlayState::Paused);
  EXPECT_EQ(IconOf(ui::IDC_PAUSE), ui::IDI_PAUSE_ON);
  // Play from Paused goes on with the song, and the lit icon moves along with the state; each step
  // below starts from the state the one before left.
  Click(ui::IDC_PLAY);
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_EQ(IconOf(ui::IDC_PLAY), ui::IDI_PLAY_ON);
  Click(ui::IDC_STOP);
  EXPECT_EQ(State(), PlayState::Stopped);
  EXPECT_EQ(IconOf(ui::IDC_STOP), ui::IDI_STOP_ON);
  Click(ui::IDC_NEXT);
  EXPECT_EQ(W()->PlayList()->currentIndex(), 1);
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Song B");
  Click(ui::IDC_PREV);
  EXPECT_EQ(W()->PlayList()->currentIndex(), 0);
  EXPECT_EQ(State(), PlayState::Playing);

  // Pick entry 1 in the dropped-down list.
  QComboBox* box = W()->PlayList();
  // The dropped-down list is a window of its own and must be on screen before it can take a click.
  box->showPopup();
  QAbstractItemView* view = box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not to
  // the view.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(box->model()->index(1, 0)).center());
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Song B");
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(QtWindow, OpenTakesTheFilesChosenInTheFileDialog) {
  WriteSong("first.vaq", "First");
  WriteSong("second.vaq", "Second");
  // No song is opened that could lead the dialog to this folder, so the process itself moves
  // there.
  ASSERT_EQ(::chdir(temp.Dir().c_str()), 0);
  Open();
  // One file that the filter must hide and one with its extension in capitals that it must show.
  // Only the names count here, so the song may be empty.
  temp.Write("notes.txt", "not a song");
  temp.Write("LOUD.VAQ", "");
  QStringList filters;
  QStringList shown;
  // Queued before the click on Open, which returns only when the dialog has been answered.
  Later([&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!files) return;
    filters = files->nameFilters();
    // The pattern matches names in either case; other files are not offered.
    auto* view = files->findChild<QListView*>(QStringLiteral("listView"));
    // The dialog fills its file list in the background; three rows are the three files that match
    // the filter.
    WAIT_UNTIL(view && view->model()->rowCount(view->rootIndex()) >= 3);
    if (view) {
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
      }
    }
    // Type both names, as a user does for a multiple selection.
    if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      name->setText(QStringLiteral("\"first.vaq\" \"second.vaq\""));
    }
    // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs the
    // file dialog's version.
    static_cast<QDialog*>(files)->accept();
    if (files->isVisible()) files->reject();  // never leave the test waiting on the dialog
  });
  Click(ui::IDC_OPEN);
  EXPECT_EQ(filters, QStringList{"VAQ Files (*.VAQ *.vaq)"});
  // Makes the comparison independent of the order in the view. Capitals sort before small letters,
  // which puts LOUD.VAQ first.
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"LOUD.VAQ", "first.vaq", "second.vaq"}));
  ASSERT_EQ(W()->PlayList()->count(), 2);
  EXPECT_EQ(W()->PlayList()->itemText(0), "FIRST.VAQ");
  EXPECT_EQ(W()->PlayList()->itemText(1), "SECOND.VAQ");
  EXPECT_EQ(dialog->SongDir(), temp.Dir());
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - First");
  // Songs chosen in the dialog are loaded but wait for Play, whereas songs given at the start play
  // at once.
  EXPECT_EQ(State(), PlayState::Stopped);
}

TEST_F(QtWindow, TheOpenDialogStartsInTheSongDirectoryWhereverTheProcessIs) {
  const std::string song = WriteSong("tune.vaq", "Tune");
  // Moves the process well away from the song, so a dialog that followed the working directory
  // would report the root.
  ASSERT_EQ(::chdir("/"), 0);
  Open({song.c_str()});
  QString start;
  Later([&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!files) return;
    start = files->directory().absolutePath();
    files->reject();
  });
  Click(ui::IDC_OPEN);
  // absolutePath() has no slash at its end, while the test folder's name has one.
  EXPECT_EQ(start.toStdString() + "/", temp.Dir());
}

TEST_F(QtWindow, TheListBoxKeepsCapitalsAndAddingSelectsNothing) {
  Open();
  EXPECT_EQ(host->ListAddString("first.vaq"), 0);
  // The new entry's index comes back. Only ASCII letters are made capitals, so the two bytes of é
  // stay as they are.
  EXPECT_EQ(host->ListAddString("Zweite-\xC3\xA9.vaq"), 1);
  EXPECT_EQ(host->ListGetCurSel(), -1);
  EXPECT_EQ(host->ListGetText(0), "FIRST.VAQ");
  EXPECT_EQ(host->ListGetText(1), "ZWEITE-\xC3\xA9.VAQ");
  // Reading past the end gives an empty text, not an error.
  EXPECT_EQ(host->ListGetText(2), "");
  // An index out of range is refused with -1 and leaves nothing selected.
  EXPECT_EQ(host->ListSetCurSel(5), -1);
  EXPECT_EQ(host->ListGetCurSel(), -1);
  EXPECT_EQ(host->ListSetCurSel(1), 1);
  // The search begins after entry 1 and wraps round to find entry 0; it matches the start of the
  // text in either case.
  EXPECT_EQ(host->ListFindString(1, "fir"), 0);
}

TEST_F(QtWindow, AFullPathEntryInTheBoxsCapitalsLoadsFromItsMixedCasePath) {
  std::filesystem::create_directories(temp.Path("Mixed Case/Songs"));
  const std::string song = WriteSong("Mixed Case/Songs/Tune.vaq", "Tune");
  // The first line is 0 where another list has its folder, so the entry must carry its full path.
  const std::string list = temp.Write("full.vlq", "0\n" + song + "\n");
  bool loadError = false;
  Later([&] {  // a failed load would wait on its message box
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      loadError = true;
      box->reject();
    }
  });
  Open({list.c_str()});
  EXPECT_FALSE(loadError);
  ASSERT_EQ(W()->PlayList()->count(), 1);
  // The box shows the path in capitals, which on a case-sensitive file system names no file; the
  // load below must still reach the mixed-case one.
  EXPECT_EQ(W()->PlayList()->itemText(0).toStdString(), playlist::ToUpperAscii(song));
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Tune");
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(QtWindow, RightClickOpensTheSystemMenuAndAlwaysOnTopToggles) {
  Open();
  const QPoint place = W()->pos();
  auto chooseFromMenu = [&](const QString& text, QStringList* seen) {
    // Captures by value, so the action has its own copy of the text and of the pointer when it
    // runs inside the menu's event loop.
    Later([=] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      // The entries are noted in a pass of their own, since the click in the next loop ends the
      // menu.
      for (QAction* action : menu->actions()) {
        if (seen) *seen << (action->isSeparator() ? QStringLiteral("-") : action->text());
      }
      for (QAction* action : menu->actions()) {
        if (action->text() == text) {
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      }
      // With no entry of that text the menu is closed, or the test would wait on it.
      menu->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(150, 90),
                            W()->mapToGlobal(QPoint(150, 90)));
    QApplication::sendEvent(W(), &click);
  };

  QStringList items;
  chooseFromMenu("Always on &Top", &items);
  EXPECT_EQ(items, (QStringList{"&Move", "Mi&nimize", "-", "&Close", "-", "&Load play list",
                                "&Save play list", "-", "Always on &Top", "-", "&About VAQ Play"}));
  // QWidget::setWindowFlags() hides a window, so after each toggle the test also checks that it is
  // visible again.
  EXPECT_TRUE(W()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(host->GetMenuState(ui::IDM_ALWAYS_ON_TOP), ui::MF_CHECKED);
  EXPECT_TRUE(W()->isVisible());

  chooseFromMenu("Always on &Top", nullptr);
  EXPECT_FALSE(W()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(host->GetMenuState(ui::IDM_ALWAYS_ON_TOP), ui::MF_UNCHECKED);
  EXPECT_TRUE(W()->isVisible());
  // Showing the window anew must not move it or change its size, even after two toggles.
  EXPECT_EQ(W()->pos(), place);
  EXPECT_EQ(W()->size(), QSize(284, 101));
}

TEST_F(QtWindow, TheAboutBoxIsModalAndShowsItsTexts) {
  Open();
  QString caption;
  QStringList texts;
  bool hasIcon = false;
  Later([&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    caption = box->windowTitle();
    // The icon sits in a label too; having no text, it does not count among the two texts expected
    // below.
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) hasIcon = true;
      if (!label->text().isEmpty()) texts << label->text();
    }
    auto* ok = box->findChild<QPushButton*>();
    // Clicking the button ends the box, which lets OnSysCommand() return.
    if (ok) QTest::mouseClick(ok, Qt::LeftButton);
  });
  dialog->OnSysCommand(ui::IDM_ABOUTBOX, 0);
  EXPECT_EQ(caption, "About VAQ Play");
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], "VAQ Play Test Version ");
  EXPECT_TRUE(hasIcon);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtWindow, TheMeterShowsWhiteAndGreyCellsAfterANoteAtFullVolume) {
  const std::string song = WriteSong("m.vaq", "Meter", 2);
  Open({song.c_str()});
  ASSERT_EQ(State(), PlayState::Playing);
  // The clock is manual, so 20 ms pass at once and the notes at the start of the song fall due.
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);  // the note-ons
  // Called directly to get one meter update at a known moment, without waiting for the window's
  // timer.
  dialog->OnTimer(ui::kWindowTimerId);
  const QImage shot = W()->grab().toImage();
  const QRgb white = qRgb(0xFF, 0xFF, 0xFF), grey = qRgb(0x7F, 0x7F, 0x7F), black = qRgb(0, 0, 0);
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 20; ++column) {
      const int x = 8 + column * 10, y = 8 + row * 4;
      // The song has two tracks, both just struck, so their columns are lit in all 16 rows; the
      // other 18 stay grey.
      const QRgb expected = column < 2 ? white : grey;
      EXPECT_EQ(shot.pixel(x, y), expected) << column << "," << row;
      // With the check above this tests two opposite corners of a cell 8 pixels wide and 3 high.
      EXPECT_EQ(shot.pixel(x + 7, y + 2), expected) << column << "," << row;
    }
  }
  // Cell 0 covers x = 8 to 15, so 16 is the first pixel of the gap.
  EXPECT_EQ(shot.pixel(16, 8), black);  // the gap after column 0
  EXPECT_EQ(shot.pixel(8, 11), black);  // the gap below row 0
  // The sunken frame's edge is drawn round the meter, not over it.
  EXPECT_NE(shot.pixel(6, 40), grey);
  EXPECT_NE(shot.pixel(6, 40), white);
  // One tick later the note flag still stands; the one after, the top cell greys.
  dialog->OnTimer(ui::kWindowTimerId);
  // The second update lets the column fall by one cell: row 0 at y = 8 turns grey while row 1 at y
  // = 12 is still white.
  dialog->OnTimer(ui::kWindowTimerId);
  const QImage later = W()->grab().toImage();
  EXPECT_EQ(later.pixel(8, 8), grey);
  EXPECT_EQ(later.pixel(8, 12), white);
}

// A click on a meter column mutes its track, drawn dimmer; Shift+click there keeps it alone,
// and again turns all back on.
TEST_F(QtWindow, AClickOnAMeterColumnMutesItsTrackAndShiftClickSolosIt) {
  const std::string song = WriteSong("mute.vaq", "Mute", 2);
  Open({song.c_str()});
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  dialog->OnTimer(ui::kWindowTimerId);
  QTest::mouseClick(W(), Qt::LeftButton, {}, QPoint(8 + 10 + 2, 20));
  // One bit for each track, track 0 lowest: x = 20 is in column 1, so bit 1 is set.
  EXPECT_EQ(dialog->MutedTracks(), 0b10u);
  const QImage shot = W()->grab().toImage();
  // Row 15, the lowest cell, is the last to go out as a column falls. Column 1 is lit but dimmed,
  // and column 0 keeps full white.
  EXPECT_EQ(shot.pixel(8 + 10, 8 + 15 * 4), qRgb(0xA0, 0xA0, 0xA0));
  EXPECT_EQ(shot.pixel(8, 8 + 15 * 4), qRgb(0xFF, 0xFF, 0xFF));
  QTest::mouseClick(W(), Qt::LeftButton, {}, QPoint(8 + 10 + 2, 20));
  EXPECT_EQ(dialog->MutedTracks(), 0u);
  QTest::mouseClick(W(), Qt::LeftButton, Qt::ShiftModifier, QPoint(8 + 3, 20));
  // Solo is kept as mutes on the others: with two tracks that leaves bit 1 alone, the same mask as
  // muting track 1.
  EXPECT_EQ(dialog->MutedTracks(), 0b10u);  // track 0 alone
  QTest::mouseClick(W(), Qt::LeftButton, Qt::ShiftModifier, QPoint(8 + 3, 20));
  EXPECT_EQ(dialog->MutedTracks(), 0u);
}

TEST_F(QtWindow, TheWindowTimerDrivesTheMeterInRealTime) {
  const std::string song = WriteSong("t.vaq", "Timer");
  Open({song.c_str()});
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  // No direct call to OnTimer() here: the real window timer has to fire for the level to reach 15,
  // the full column.
  WAIT_UNTIL(dialog->MeterLevel(0) == 15);
  EXPECT_EQ(dialog->MeterLevel(0), 15);
}

TEST_F(QtWindow, TheButtonLabelsMnemonicsAndShiftF10StillWork) {
  const std::string song = WriteSong("k.vaq", "Keys");
  Open({song.c_str()});
  W()->activateWindow();
  // Qt sends shortcuts to the active window, so the keys wait until this one is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(W()));
  QTest::keyClick(W(), Qt::Key_A, Qt::AltModifier);  // P&ause
  // The wait keeps the event loop running, as the shortcut need not have taken effect when
  // keyClick() returns.
  WAIT_UNTIL(State() == PlayState::Paused);
  EXPECT_EQ(State(), PlayState::Paused);
  QTest::keyClick(W(), Qt::Key_S, Qt::AltModifier);  // &Stop
  WAIT_UNTIL(State() == PlayState::Stopped);
  EXPECT_EQ(State(), PlayState::Stopped);

  bool menuOpened = false;
  Later([&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menuOpened = true;
      menu->close();
    }
  });
  // The menu holds this call until the queued action closes it, so the flag is settled when the
  // next line reads it.
  QTest::keyClick(W(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(menuOpened);
}

TEST_F(QtWindow, CloseWritesTheSettingsAndEscapeDoesNot) {
  const std::string song = WriteSong("c.vaq", "Close");
  Open({song.c_str()});
  QTest::keyClick(W(), Qt::Key_Escape);
  EXPECT_TRUE(W()->Ended());
  EXPECT_FALSE(W()->isVisible());
  // The window has already ended, so Exec() just hands back the result. Escape and closing both
  // give IDCANCEL; the settings file is what tells them apart.
  EXPECT_EQ(host->Exec(), ui::IDCANCEL);
  EXPECT_FALSE(std::filesystem::exists(temp.Path("config/rodazed.ini")));

  // The old dialog goes before Open() makes a new one on the same settings folder.
  dialog.reset();
  Open({song.c_str()});
  W()->close();
  EXPECT_TRUE(W()->Ended());
  EXPECT_EQ(host->Exec(), ui::IDCANCEL);
  // The settings have the shape of a play list: the folder, a line with 0, then the names in
  // capitals.
  EXPECT_EQ(vaq::testing::TempDir::ReadFile(temp.Path("config/rodazed.ini")),
            temp.Dir() + "\n0\nC.VAQ\n");
}

TEST_F(QtWindow, EnterIsOkAwayFromTheButtonsAndPressesAFocusedButton) {
  const std::string song = WriteSong("e.vaq", "Enter");
  Open({song.c_str()});
  Button(ui::IDC_STOP)->setFocus();
  // Return on a focused button presses it and must not end the window too.
  QTest::keyClick(Button(ui::IDC_STOP), Qt::Key_Return);
  EXPECT_EQ(State(), PlayState::Stopped);
  EXPECT_FALSE(W()->Ended());
  W()->PlayList()->setFocus();
  // In the list box Return has no button to press, so it ends the window with IDOK. Like Escape,
  // this writes no settings.
  QTest::keyClick(W()->PlayList(), Qt::Key_Return);
  EXPECT_TRUE(W()->Ended());
  EXPECT_EQ(host->Exec(), ui::IDOK);
  EXPECT_FALSE(std::filesystem::exists(temp.Path("config/rodazed.ini")));
}

// On the emulated card heard through a sound output (SDL's dummy driver), Right and Left move
// the song 5 s on and back and Home to its start, as the engine's position shows; keys of the
// window alone, with nothing added to its face.
TEST(QtWindowKeys, RightLeftAndHomeSeekTheSong) {
  // Declared outside the inner block, so the folder is still there while the player and its sound
  // are taken down.
  vaq::testing::TempDir temp;
  ::setenv("VAQPLAY_CONFIG_DIR", temp.Path("config").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  song::SongWriter w;
  w.Title("Keys").TicksPerBeat(60).InitialTempo(100);
  w.AddInstrument(song::TwoOpInstrument(1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06,
                                        {0x01, 0x00, 0xF3, 0x25, 0x01}));
  // 1000 beats at a tempo of 100 last about ten minutes, so seeking 10 s on stays well inside the
  // song.
  w.AddTrack().Instrument(0, 0).Volume(0, 127).Note(0, 60, 60000);
  const std::string path = temp.Path("keys.vaq");
  ASSERT_TRUE(w.WriteFile(path).ok());
  {
    // Declared before the host that uses it, so it is destroyed after the host.
    audio::LiveSound live;
    ASSERT_TRUE(live.HasSound()) << live.Reason();
    const char* args[] = {path.c_str()};
    playlist::CCommandLineInfo info;
    playlist::ParseCommandLine(1, args, info);
    QtHost host;
    // The sound is chosen before Create(), so the song given in `info` starts on the emulated
    // card.
    host.UseEmulatedSound(live);
    ui::CPlayerDialog dialog(host, info);
    host.Create(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.Window()));
    host.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.Window()));
    WAIT_UNTIL(dialog.Player().state.load() == PlayState::Playing);
    // Stops the test if there is no engine playback, as the next line turns the pointer into a
    // reference.
    ASSERT_NE(host.Playback(), nullptr);
    const engine::Playback& playback = *host.Playback();
    // Each row goes on from where the one before left the song: 0 + 5 s, + 5 s, - 5 s, then the
    // start. The upper limits leave room for the time that passes while the test runs, up to 2 s
    // by the third key.
    const struct {
      Qt::Key key;
      uint64_t fromUs, toUs;  // where the position is right after
    } kKeys[] = {{Qt::Key_Right, 5'000'000, 6'500'000},
                 {Qt::Key_Right, 10'000'000, 11'500'000},
                 {Qt::Key_Left, 5'000'000, 7'000'000},
                 {Qt::Key_Home, 0, 1'500'000}};
    for (const auto& k : kKeys) {
      QTest::keyClick(host.Window(), k.key);
      // Read straight after the key with no wait, so the seek must show in the position by the
      // time keyClick() returns.
      const uint64_t at = playback.Position();
      EXPECT_GE(at, k.fromUs) << QKeySequence(k.key).toString().toStdString();
      EXPECT_LT(at, k.toUs) << QKeySequence(k.key).toString().toStdString();
    }
    // Ends playing while the dialog, the host and the sound all still exist; the block then
    // destroys them in that order.
    dialog.OnStop();
  }
  ::unsetenv("VAQPLAY_CONFIG_DIR");
}

}  // namespace
}  // namespace vaq::qt

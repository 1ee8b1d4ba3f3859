// The window as a desktop citizen, on Qt's offscreen platform: songs and play lists dropped
// on it, and the media controls' calls (MPRIS) reaching the window's own handlers. The bus
// itself is exercised end to end by tests/res/mpris_test.sh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDBusObjectPath>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "opl3/card.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "playlist/command_line.h"
#include "qt/file_drop.h"
#include "qt/mpris.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "sequencer/song_timing.h"
#include "song/song_writer.h"
#include "support/qt_window_rig.h"
#include "support/temp_dir.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::qt {
namespace {

using song::PlayState;

// Registered while static objects are set up, because GoogleTest wants its environments before the
// tests start. GoogleTest owns the object and deletes it, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QList<QUrl> Files(const std::vector<std::string>& paths) {
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
  return urls;
}

// Adds drags, drops and a reading of the list to the shared window rig. The events are made by
// hand and sent straight to the window, so no mouse or other program is needed.
class Desktop : public WindowRig {
 protected:
  // One note of 100 s.
  std::string WriteSong(const std::string& name, const std::string& title) {
    return WindowRig::WriteSong(name, title, 1, 6000);
  }

  // Drags `urls` onto the window; true when the window takes the drag.
  bool DragOver(const QList<QUrl>& urls) {
    // The event only points to this data. It may live on the stack because sendEvent returns after
    // the window has handled the event.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(W(), &enter);
    return enter.isAccepted();
  }

  // Drags `urls` onto the window and drops them there, then lets the window open them.
  void Drop(const QList<QUrl>& urls) {
    // Qt gives a drop only to a widget that took the drag, so the same order is kept here. A
    // failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(DragOver(urls));
    QMimeData data;
    data.setUrls(urls);
    QDropEvent drop(QPointF(100, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(W(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Runs the event loop for 20 ms, so that work the drop left for later is done before the
    // caller looks at the window.
    QTest::qWait(20);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (int i = 0; i < host->ListGetCount(); ++i) entries.push_back(host->ListGetText(i));
    return entries;
  }
};

// The decision rests on the URLs alone: the test needs no window and makes none of these files.
// With /m/a.vaq, /n/b.vaq and /m/c.vaq the first song settles the directory as /m/, so the one
// from /n/ is left out. The order of the remaining songs is kept.
TEST(ClassifyDrop, SongsOfOneDirectoryOrOnePlayList) {
  using Kind = FileDrop::Kind;
  struct Case {
    const char* name;
    QList<QUrl> urls;
    Kind kind;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"songs, in the order given",
       Files({"/m/b.vaq", "/m/a.VAQ"}),
       Kind::Songs,
       {"/m/b.vaq", "/m/a.VAQ"}},
      {"any other name is a song, as on the command line",
       Files({"/m/renamed.bin"}),
       Kind::Songs,
       {"/m/renamed.bin"}},
      {"only the songs of the first song's directory",
       Files({"/m/a.vaq", "/n/b.vaq", "/m/c.vaq"}),
       Kind::Songs,
       {"/m/a.vaq", "/m/c.vaq"}},
      {"a play list", Files({"/m/list.VLQ"}), Kind::PlayList, {"/m/list.VLQ"}},
      {"songs win over play lists", Files({"/m/list.vlq", "/m/a.vaq"}), Kind::Songs, {"/m/a.vaq"}},
      {"of several play lists, the first",
       Files({"/m/1.vlq", "/m/2.vlq"}),
       Kind::PlayList,
       {"/m/1.vlq"}},
      {"no local file", {QUrl("https://example.org/a.vaq")}, Kind::Nothing, {}},
      {"a directory", Files({"/m/"}), Kind::Nothing, {}},
      {"nothing", {}, Kind::Nothing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileDrop drop = ClassifyDrop(c.urls);
    EXPECT_EQ(drop.kind, c.kind);
    EXPECT_EQ(drop.paths, c.paths);
  }
}

TEST_F(Desktop, DroppedSongsOpenAsOpenDoesAndTheFirstPlays) {
  const std::string a = WriteSong("a.vaq", "Song A");
  const std::string b = WriteSong("b.vaq", "Song B");
  Open();
  EXPECT_TRUE(W()->acceptDrops());
  Drop(Files({a, b}));
  // The list shows the names in capitals although the files are in lower case, so opening an entry
  // has to find the file whatever its case.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.VAQ", "B.VAQ"}));
  EXPECT_EQ(host->ListGetCurSel(), 0);
  EXPECT_EQ(dialog->SongDir(), temp.Dir());
  // Dropped songs come from no list file, so the list path holds its placeholder.
  EXPECT_EQ(dialog->ListPath(), "0");
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Song A");
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_EQ(IconOf(ui::IDC_PLAY), ui::IDI_PLAY_ON);
  EXPECT_EQ(IconOf(ui::IDC_STOP), ui::IDI_STOP);
}

TEST_F(Desktop, ADroppedPlayListLoadsAsLoadPlayListDoes) {
  WriteSong("one.vaq", "One");
  WriteSong("two.vaq", "Two");
  // The order is the reverse of the alphabet, so the title "Two" below shows that the first entry
  // of the list is played and not the first file by name.
  const std::string list = temp.Write("songs.vlq", temp.Dir() + "\nTWO.VAQ\nONE.VAQ\n");
  Open();
  Drop(Files({list}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"TWO.VAQ", "ONE.VAQ"}));
  EXPECT_EQ(dialog->ListPath(), list);
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Two");
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Desktop, ASongThatCannotBeOpenedDoesNotRestartTheOneBefore) {
  const std::string a = WriteSong("a.vaq", "Song A");
  Open({a.c_str()});
  ASSERT_EQ(State(), PlayState::Playing);
  QString boxText;
  // The error box is modal and runs its own event loop until it is closed. The test cannot go on
  // in the meantime, so a timer, which that loop still serves, has to answer the box.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    // This is the object name Qt's message box gives the label that holds its text.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
      boxText = label->text();
    box->accept();
  });
  answer.start(10);
  Drop(Files({temp.Path("gone.vaq")}));
  WAIT_UNTIL(!boxText.isEmpty());
  answer.stop();
  EXPECT_EQ(boxText, "Load error");
  // The new entry has replaced the old list although its song could not be loaded. Playback
  // therefore has to stay stopped, or the song before would sound under the wrong entry.
  EXPECT_EQ(Entries(), std::vector<std::string>{"GONE.VAQ"});
  EXPECT_EQ(State(), PlayState::Stopped);
}

TEST_F(Desktop, WhatCannotBeOpenedIsNotTaken) {
  Open();
  EXPECT_FALSE(DragOver({QUrl("https://example.org/song.vaq")}));
  EXPECT_FALSE(DragOver(Files({temp.Dir()})));
  EXPECT_FALSE(DragOver({}));
}

TEST_F(Desktop, MediaControlsCallTheWindowsHandlersAndTheButtonsFollow) {
  WriteSong("a.vaq", "Song A");
  WriteSong("b.vaq", "Song B");
  const std::string list = temp.Write("two.vlq", temp.Dir() + "\nA.VAQ\nB.VAQ\n");
  Open({list.c_str()});
  // Its methods are called directly as plain C++ here, so the test does not depend on calls
  // arriving over a bus.
  Mpris mpris(*host, *dialog, *W());
  ASSERT_EQ(mpris.PlaybackStatus(), "Playing");

  struct Step {
    void (Mpris::*call)();
    const char* status;
    int playIcon;
    int pauseIcon;
  };
  // Each row starts from the state the row before left, so the order matters. Pause and Play do
  // nothing when their state already holds, while PlayPause switches between the two. Pause on a
  // stopped song leaves it stopped, and PlayPause then starts it. The last row ends in Playing,
  // which the checks after the loop rely on.
  const Step steps[] = {
      {&Mpris::PlayPause, "Paused", ui::IDI_PLAY, ui::IDI_PAUSE_ON},
      {&Mpris::Pause, "Paused", ui::IDI_PLAY, ui::IDI_PAUSE_ON},  // already paused: nothing
      {&Mpris::PlayPause, "Playing", ui::IDI_PLAY_ON, ui::IDI_PAUSE},
      {&Mpris::Play, "Playing", ui::IDI_PLAY_ON, ui::IDI_PAUSE},  // already playing: nothing
      {&Mpris::Pause, "Paused", ui::IDI_PLAY, ui::IDI_PAUSE_ON},
      {&Mpris::Play, "Playing", ui::IDI_PLAY_ON, ui::IDI_PAUSE},  // resumes
      {&Mpris::Stop, "Stopped", ui::IDI_PLAY, ui::IDI_PAUSE},
      {&Mpris::Pause, "Stopped", ui::IDI_PLAY, ui::IDI_PAUSE},
      {&Mpris::PlayPause, "Playing", ui::IDI_PLAY_ON, ui::IDI_PAUSE},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    (mpris.*steps[i].call)();
    EXPECT_EQ(mpris.PlaybackStatus(), steps[i].status);
    EXPECT_EQ(IconOf(ui::IDC_PLAY), steps[i].playIcon);
    EXPECT_EQ(IconOf(ui::IDC_PAUSE), steps[i].pauseIcon);
  }
  // Next and Previous move the selection in the list, and the title in the metadata has to follow
  // it.
  mpris.Next();
  EXPECT_EQ(host->ListGetCurSel(), 1);
  EXPECT_EQ(mpris.Metadata().value("xesam:title").toString(), "Song B");
  mpris.Previous();
  EXPECT_EQ(host->ListGetCurSel(), 0);
  EXPECT_EQ(mpris.PlaybackStatus(), "Playing");
}

// OpenUri of a file that cannot be loaded: the call returns before the "Load error" box
// shows (the box would hold the caller until someone closed it), the box is wide enough for
// its caption, and Metadata stays one song's: the song still held, its title and its file.
TEST_F(Desktop, OpenUriAnswersBeforeTheLoadErrorBoxAndMetadataStaysOneSongs) {
  const std::string a = WriteSong("a.vaq", "Caf\xE9 A");  // Windows-1252
  Open({a.c_str()});
  Mpris mpris(*host, *dialog, *W());
  ASSERT_EQ(mpris.Metadata().value("xesam:title").toString(), QString::fromUtf8("Caf\xC3\xA9 A"));
  // Set just before the call and cleared just after it. The timer copies it when it finds the box,
  // which tells whether the box showed inside the call or from the event loop later.
  bool inCall = false, boxInCall = false;
  QString caption;
  int boxWidth = 0, captionWidth = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    boxInCall = inCall;
    caption = box->windowTitle();
    boxWidth = box->width();
    // Measured in the box's own font, so that the width check below holds for whichever font the
    // platform picks.
    captionWidth = box->fontMetrics().horizontalAdvance(caption);
    // Comes last, after the sizes and the caption have been read, because accepting closes the
    // box.
    box->accept();
  });
  answer.start(10);
  inCall = true;
  mpris.OpenUri(QUrl::fromLocalFile(QString::fromStdString(temp.Path("gone.vaq"))).toString());
  inCall = false;
  WAIT_UNTIL(!caption.isEmpty());
  answer.stop();
  EXPECT_FALSE(boxInCall) << "the box showed before the call returned";
  EXPECT_EQ(caption, "Error!!");
  EXPECT_GE(boxWidth, captionWidth + 120) << "room for the caption beside the title bar's buttons";
  const QVariantMap metadata = mpris.Metadata();
  EXPECT_EQ(metadata.value("xesam:title").toString(), QString::fromUtf8("Caf\xC3\xA9 A"));
  EXPECT_TRUE(metadata.value("xesam:url").toString().endsWith("/a.vaq"))
      << metadata.value("xesam:url").toString().toStdString();
}

TEST_F(Desktop, MediaControlsWaitWhileABoxIsOpen) {
  const std::string a = WriteSong("a.vaq", "Song A");
  Open({a.c_str()});
  Mpris mpris(*host, *dialog, *W());
  QString during;
  // A delay of zero queues this for the next turn of an event loop, and that is the box's own
  // loop, since OnSysCommand below returns only when the box is closed. Without a box, "during"
  // stays empty and the check for "Playing" fails.
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    // Each of these calls would change something if it got through: the song would pause or stop,
    // or the window would close. The status is read while the box is still open.
    mpris.PlayPause();
    mpris.Stop();
    mpris.Quit();
    during = mpris.PlaybackStatus();
    box->accept();
  });
  dialog->OnSysCommand(ui::IDM_ABOUTBOX, 0);
  EXPECT_EQ(during, "Playing");
  EXPECT_TRUE(W()->isVisible());
  // The hold ends with the box: the same call that did nothing before now pauses the song.
  mpris.PlayPause();
  EXPECT_EQ(mpris.PlaybackStatus(), "Paused");
}

TEST_F(Desktop, MetadataNamesTheLoadedSongsTitleLengthAndFile) {
  Open();
  Mpris mpris(*host, *dialog, *W());
  EXPECT_EQ(mpris.PlaybackStatus(), "Stopped");
  EXPECT_FALSE(mpris.HasSong());
  EXPECT_EQ(mpris.Metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
            "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  // With no song loaded the track id is the one entry, so title, length and URL are absent rather
  // than empty. The NoTrack path is the one MPRIS reserves for this.
  EXPECT_EQ(mpris.Metadata().size(), 1);

  // The list names the song in capitals; the URL is the file as it is on the disk.
  const std::string path = WriteSong("Tune.vaq", "A Tune");
  temp.Write("tunes.vlq", temp.Dir() + "\nTUNE.VAQ\n");
  mpris.OpenUri(QUrl::fromLocalFile(QString::fromStdString(temp.Path("tunes.vlq"))).toString());
  WAIT_UNTIL(mpris.HasSong());  // opened once the call has been answered
  const QVariantMap metadata = mpris.Metadata();
  EXPECT_EQ(metadata.value("xesam:title").toString(), "A Tune");
  // The entry is TUNE.VAQ and the file is Tune.vaq. The URL must carry the name on the disk, or a
  // client on a file system that tells case apart could not open it.
  EXPECT_EQ(metadata.value("xesam:url").toString(),
            QUrl::fromLocalFile(QString::fromStdString(path)).toString());
  EXPECT_EQ(metadata.value("mpris:length").toLongLong(),
            qlonglong(sequencer::SongLengthUs(dialog->Player())));
  // MPRIS counts lengths in microseconds: 6000 ticks of 10,000 µs make 60,000,000. The check above
  // compares with the player's own figure, and this one pins the number itself.
  EXPECT_EQ(metadata.value("mpris:length").toLongLong(), 6000LL * 10000);  // 10 ms a tick
  EXPECT_EQ(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(),
            "/io/github/vaqplay/entry/0");
  EXPECT_EQ(mpris.PlaybackStatus(), "Playing");
}

}  // namespace
}  // namespace vaq::qt

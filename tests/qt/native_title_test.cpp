// What the window system shows as titles: the _NET_WM_NAME of the real windows on an X
// server of the test's own (Xvfb), for the main window, a message box and the About box.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "playlist/command_line.h"
#include "qt/application.h"
#include "qt/qt_host.h"
#include "song/song_writer.h"
#include "support/card_on_manual_clock.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::qt {
namespace {

using vaq::testing::XServer;

// Starts a private X server and a QApplication on it, then compares the titles that server holds
// with the texts the player meant to set. Asking the server and not QWidget::windowTitle() shows
// whatever was added or lost on the way out. The environment lives for the whole run, while each
// test builds its own host and dialog. Modal boxes block their caller, so ModalTitle() arranges
// for a timer to read and dismiss the box before it opens one.
class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    // A fatal failure here leaves `app_` null, and GoogleTest then skips the tests.
    ASSERT_FALSE(server_->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt chooses its platform plugin and connects to the display in this constructor, so both
    // variables must be set by now.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    SetUpApplication();
  }
  void TearDown() override {
    // The application goes first, as its connection needs a living server.
    app_.reset();
    server_.reset();
  }

 private:
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // members, declared ahead of `app_` to be destroyed after it.
  int argc_ = 1;
  // 17 letters and the closing zero.
  char name_[18] = "native_title_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XServer> server_;
  std::unique_ptr<QApplication> app_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// The window's _NET_WM_NAME as the X server holds it.
std::string NetWmName(const QWidget& widget) {
  // Qt offers this interface on its X11 platform only; elsewhere the pointer is null.
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  const char kName[] = "_NET_WM_NAME";
  // The 1 asks for an existing atom without creating one, and the length leaves out the closing
  // zero. The call waits for the server's answer.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
  if (!atom) return "(no atom)";
  const auto window = static_cast<xcb_window_t>(widget.winId());
  // The limit counts 32-bit units, so 1024 allows 4096 bytes of title.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  // The value has no closing zero, so its length must come from the reply. The string copies the
  // bytes before the reply is freed.
  std::string name = reply ? std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                         static_cast<size_t>(xcb_get_property_value_length(reply)))
                           : "(no property)";
  std::free(reply);
  std::free(atom);
  return name;
}

// Reads the native title of the modal dialog that `open` shows, then closes it.
std::string ModalTitle(const std::function<void()>& open) {
  std::string title = "(no dialog)";
  // Set before `open` runs, because `open` does not return while the box is up; the timer fires
  // inside the box's own event loop.
  QTimer::singleShot(50, qApp, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    title = NetWmName(*box);
    if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->reject();
  });
  open();
  return title;
}

class NativeTitles : public ::testing::Test {
 protected:
  NativeTitles() {
    ::setenv("VAQPLAY_CONFIG_DIR", temp.Path("config").c_str(), 1);
    // The dialog holds on to the host and Create() needs the dialog, which fixes this order; the
    // destructor takes them down in reverse.
    host = std::make_unique<QtHost>();
    dialog = std::make_unique<ui::CPlayerDialog>(*host, cmdInfo);
    host->Create(*dialog);
  }
  ~NativeTitles() override {
    dialog.reset();
    host.reset();
    ::unsetenv("VAQPLAY_CONFIG_DIR");
  }

  std::string WriteSong(const std::string& title) {
    song::SongWriter w;
    w.Title(title).TicksPerBeat(60).InitialTempo(100).Rhythm(false);
    w.AddInstrument(song::TwoOpInstrument(1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06,
                                          {0x01, 0x00, 0xF3, 0x25, 0x01}));
    w.AddTrack().Instrument(0, 0).Volume(0, 127).Note(0, 60, 60);
    const std::string path = temp.Path("song.vaq");
    EXPECT_TRUE(w.WriteFile(path).ok());
    return path;
  }

  // First member, so the folder outlives all that uses it.
  vaq::testing::TempDir temp;
  vaq::testing::CardOnManualClock clock;
  playlist::CCommandLineInfo cmdInfo;
  std::unique_ptr<QtHost> host;
  std::unique_ptr<ui::CPlayerDialog> dialog;
};

TEST_F(NativeTitles, AreTheWindowsOwnTextsWithNothingAppended) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host->Window()));
  EXPECT_EQ(NetWmName(*host->Window()), "VAQ Player");
  // Bytes 93, 94 and E9 are curly quotes and é in Windows-1252. The literal is split because C, a
  // and f are hex digits and would be read as part of the \x93 escape.
  ASSERT_EQ(dialog->LoadSong(WriteSong("Harbour Lights \x93"
                                       "Caf\xE9\x94")),
            1);
  // Gives the event loop a turn, so the new title can reach the server.
  QTest::qWait(10);
  EXPECT_EQ(NetWmName(*host->Window()),
            "VAQ Play - Harbour Lights \u201C"
            "Caf\u00E9\u201D");
  // Loading a missing file opens the message box, which ModalTitle() reads and then rejects so
  // that LoadSong() can return.
  EXPECT_EQ(ModalTitle([&] { dialog->LoadSong(temp.Path("missing.vaq")); }), "Error!!");
  EXPECT_EQ(ModalTitle([&] { dialog->OnSysCommand(ui::IDM_ABOUTBOX, 0); }), "About VAQ Play");
}

}  // namespace
}  // namespace vaq::qt

// What the window tests on Qt's offscreen platform share: one QApplication for the binary, a
// wait on the event loop, and a fixture that opens the real window over the emulated card on
// the manual clock, with settings in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "playlist/command_line.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "song/song_writer.h"
#include "support/card_on_manual_clock.h"
#include "support/temp_dir.h"
#include "ui/player_dialog.h"

// Spins the event loop for up to a second until `condition` holds (animated clicks take a
// moment to be released).
#define WAIT_UNTIL(condition) \
  for (int waited = 0; waited < 1000 && !(condition); waited += 10) QTest::qWait(10)

namespace vaq::qt {

inline void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // The offscreen platform warns about what it cannot do (raise, grabs); keep real trouble.
  if (type >= QtCriticalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The QApplication of a test binary; register it once with AddGlobalTestEnvironment.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qInstallMessageHandler(QuietMessages);
    // The player uses the desktop's own file dialog; the tests drive Qt's.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "qt_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

class WindowRig : public ::testing::Test {
 protected:
  WindowRig() : workingDir(std::filesystem::current_path()) {
    ::setenv("VAQPLAY_CONFIG_DIR", temp.Path("config").c_str(), 1);
  }
  ~WindowRig() override {
    dialog.reset();
    host.reset();
    ::unsetenv("VAQPLAY_CONFIG_DIR");
    std::filesystem::current_path(workingDir);
  }

  // A song of `tracks` tracks, each one piano note of `ticks` (60 a second).
  std::string WriteSong(const std::string& name, const std::string& title, int tracks = 1,
                        uint16_t ticks = 60000) {
    song::SongWriter w;
    w.Title(title).TicksPerBeat(60).InitialTempo(100).Rhythm(false);
    w.AddInstrument(song::TwoOpInstrument(1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06,
                                          {0x01, 0x00, 0xF3, 0x25, 0x01}));
    for (int t = 0; t < tracks; ++t)
      w.AddTrack().Instrument(0, 0).Volume(0, 127).Note(0, 60, ticks);
    const std::string path = temp.Path(name);
    EXPECT_TRUE(w.WriteFile(path).ok());
    return path;
  }

  void Open(std::vector<const char*> args = {}) {
    playlist::ParseCommandLine(static_cast<int>(args.size()), args.data(), cmdInfo);
    host = std::make_unique<QtHost>();
    dialog = std::make_unique<ui::CPlayerDialog>(*host, cmdInfo);
    host->Create(*dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W()));
  }

  PlayerWindow* W() const { return host->Window(); }
  QPushButton* Button(int id) const { return W()->Button(id); }
  int IconOf(int id) const { return Button(id)->property("vaqIconId").toInt(); }
  song::PlayState State() const { return dialog->Player().state.load(); }
  void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }

  std::filesystem::path workingDir;
  vaq::testing::TempDir temp;
  vaq::testing::CardOnManualClock clock;
  opl3::Card& card = clock.card;
  playlist::CCommandLineInfo cmdInfo;
  std::unique_ptr<QtHost> host;
  std::unique_ptr<ui::CPlayerDialog> dialog;
};

}  // namespace vaq::qt

// What the window offers listeners beyond its face: the volume through the media controls
// and the mouse wheel over the meter (the output's gain), the tip of each meter column, and
// the m3u lists other players write, dropped on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <string>
#include <vector>

#include "qt/mpris.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "song/song_writer.h"
#include "support/qt_window_rig.h"
#include "ui/meter_tips.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::qt {
namespace {

// Sends made-up Qt events to a player window from the rig and reads the outcome back from the
// host, the dialog or the media controls object. Volume changes take a second path too: the
// handler set by Record() collects in `heard` what the sound would be told, so a test can check
// both the resulting value and how often it was sent. The tips get a test without a window as
// well, on a bare song player. Registering the environment from a static initializer gets it in
// place before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Listen : public WindowRig {
 protected:
  // Turns the wheel by `notches` (up is positive) at `at` in the window.
  void Wheel(QPoint at, int notches) {
    // Qt counts a wheel step as 120 units, so -2 notches arrive as one event with a delta of -240,
    // not as two events. The pixel delta stays empty, as with a plain mouse wheel.
    QWheelEvent wheel(at, W()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(W(), &wheel);
  }
  std::vector<double> heard;  // what the sound was told
  void Record() {
    // Called after Open(), so `heard` holds the changes the test makes and nothing from start-up.
    host->SetVolumeHandler([this](double v) { heard.push_back(v); });
  }
};

// The columns start at x = 8 and are 10 pixels apart; this is 3 pixels into the first.
constexpr QPoint kOverTheMeter(8 + 3, 20);  // column 0
// A factor of about 0.794 on the amplitude, hence the 20 in the exponent.
const double kTwoDbDown = std::pow(10.0, -2.0 / 20.0);

TEST_F(Listen, MediaControlsSetTheVolumeWithinZeroToOne) {
  const std::string song = WriteSong("v.vaq", "Volume");
  Open({song.c_str()});
  Record();
  Mpris mpris(*host, *dialog, *W());
  EXPECT_EQ(mpris.Volume(), 1.0);
  // Each row's result differs from the one before, so every row must reach the handler: 1.7 is cut
  // to 1.0 after 0.0, and -0.3 to 0.0 after 1.0.
  struct Case {
    double set, volume;
  } cases[] = {{0.5, 0.5}, {0.0, 0.0}, {1.7, 1.0}, {-0.3, 0.0}, {0.25, 0.25}};
  for (const Case& c : cases) {
    mpris.SetVolume(c.set);
    EXPECT_EQ(mpris.Volume(), c.volume) << c.set;
    EXPECT_EQ(host->Volume(), c.volume) << c.set;
  }
  EXPECT_EQ(heard, (std::vector<double>{0.5, 0.0, 1.0, 0.0, 0.25}))
      << "each change once, none for the same value";
}

TEST_F(Listen, TheWheelOverTheMeterTurnsTheVolumeTwoDecibelsANotch) {
  const std::string song = WriteSong("w.vaq", "Wheel");
  Open({song.c_str()});
  Record();
  Wheel(kOverTheMeter, -1);
  EXPECT_NEAR(host->Volume(), kTwoDbDown, 1e-12);
  // Two notches in one event count double: with the first notch that makes -6 dB, about 0.501.
  Wheel(kOverTheMeter, -2);
  EXPECT_NEAR(host->Volume(), std::pow(kTwoDbDown, 3), 1e-12);
  // Three notches would already be back at 1.0; the other two must be lost at the limit.
  Wheel(kOverTheMeter, 5);
  EXPECT_EQ(host->Volume(), 1.0) << "never past the chip's own level";
  Wheel(Button(ui::IDC_PLAY)->geometry().center(), -1);
  EXPECT_EQ(host->Volume(), 1.0) << "the wheel elsewhere leaves it";
  // From 1.0, 31 notches make -62 dB, just past the -60 dB floor, so the volume snaps to exactly
  // 0.
  Wheel(kOverTheMeter, -31);
  EXPECT_EQ(host->Volume(), 0.0) << "below -60 dB is silence";
  Wheel(kOverTheMeter, 1);
  EXPECT_NEAR(host->Volume(), std::pow(10.0, -60.0 / 20.0), 1e-12)
      << "and up from silence at -60 dB";
  // Six turns of the wheel, less the one over the Play button.
  EXPECT_EQ(heard.size(), 5u);
}

TEST_F(Listen, EachMeterColumnExplainsItself) {
  const std::string song = WriteSong("tip.vaq", "Tip", 2);
  Open({song.c_str()});
  // x = 20 lies 2 pixels into column 1, hence the tip of track 1.
  QHelpEvent help(QEvent::ToolTip, QPoint(8 + 10 + 2, 20),
                  W()->mapToGlobal(QPoint(8 + 10 + 2, 20)));
  QApplication::sendEvent(W(), &help);
  EXPECT_EQ(QToolTip::text().toStdString(),
            "Track 1: melodic, Piano\nClick mutes, Shift+click solos");
  QToolTip::hideText();
  // x = 30 is where a third column's track would be, but the song has two.
  EXPECT_EQ(dialog->MeterColumnAt(8 + 10 * 2 + 2, 20), -1) << "no track there";
  EXPECT_EQ(dialog->MeterColumnAt(2, 20), -1) << "left of the meter";
}

TEST(MeterTips, KindAndFirstInstrumentOfEachTrack) {
  song::SongWriter w;
  w.Title("Tips").TicksPerBeat(60).InitialTempo(100).Rhythm(true);
  // The name holds é as the single byte E9; the tip must give it as UTF-8, C3 A9.
  const uint8_t organ =
      w.AddInstrument(song::FourOpInstrument("ORG", "Orgue d'\xE9glise", {}, 0, {}, {}, 0, {}));
  // With no name to show, the tip falls back to the instrument's number, 1, as numbers count from
  // 0.
  const uint8_t bare = w.AddInstrument(song::BareInstrument(3));
  const uint8_t shortOnly = w.AddInstrument(song::NamedInstrument("SNARE", ""));
  w.AddTrack(1).Instrument(0, organ).Note(0, 60, 10);  // 0: 4-op
  w.AddTrack(2).Instrument(0, bare).Note(0, 60, 10);   // 1: an instrument without names
  w.AddTrack(2).Note(0, 60, 10);                       // 2: none
  w.AddTrack(0);                                       // 3: off
  // This and the next track only fill places 4 and 5, so that the snare track lands on 6.
  w.AddTrack(2);
  w.AddTrack(2);
  // The long name is empty, so the tip uses the short one. Rhythm(true) above is what makes this
  // track percussion.
  w.AddTrack(2).Instrument(0, shortOnly).Note(0, 38, 10);  // 6: bass drum in rhythm mode
  vaq::testing::TempDir dir;
  ASSERT_TRUE(w.WriteFile(dir.Path("tips.vaq")).ok());
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(dir.Path("tips.vaq")), 1) << player.LoadError();
  const std::string click = "\nClick mutes, Shift+click solos";
  struct Case {
    int column;
    std::string tip;
  } cases[] = {
      {0, "Track 0: 4-op, Orgue d'\xC3\xA9glise" + click},
      {1, "Track 1: melodic, instrument 1" + click},
      {2, "Track 2: melodic, no instrument" + click},
      {3, "Track 3: off, no instrument" + click},
      {6, "Track 6: percussion, SNARE" + click},
      {7, ""},
      {-1, ""},
  };
  // Column 7 is past the last track and -1 is no column; both give an empty tip instead of
  // failing.
  for (const Case& c : cases) EXPECT_EQ(ui::MeterColumnTip(player, c.column), c.tip) << c.column;
}

TEST_F(Listen, ADroppedM3uListLoadsAsAPlayList) {
  WriteSong("one.vaq", "One");
  const std::string other = temp.Path("other");
  std::filesystem::create_directory(other);
  song::SongWriter w;
  w.Title("Far").TicksPerBeat(60).InitialTempo(100);
  w.AddInstrument(song::TwoOpInstrument(1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06,
                                        {0x01, 0x00, 0xF3, 0x25, 0x01}));
  // 60000 ticks at 60 a beat are 1000 beats, so the song cannot end before its state is checked.
  w.AddTrack().Instrument(0, 0).Volume(0, 127).Note(0, 60, 60000);
  ASSERT_TRUE(w.WriteFile(other + "/far.vaq").ok());
  // One entry is a file URL into another folder, the other a bare name beside the list. The two #
  // lines must not become entries, which the count of 2 below confirms.
  const std::string list =
      temp.Write("mix.m3u8", "#EXTM3U\n#EXTINF:10,Far\nfile://" + other + "/far.vaq\none.vaq\n");
  Open();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(list))});
  // The window has to accept the drag before a drop makes sense, so the test stops here if it does
  // not.
  QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W(), &drop);
  // Lets the event loop run, so that anything the drop has queued is done before the list is read.
  QTest::qWait(20);
  ASSERT_EQ(host->ListGetCount(), 2);
  EXPECT_EQ(host->ListGetText(1), "ONE.VAQ");
  EXPECT_EQ(W()->windowTitle(), "VAQ Play - Far") << "a song in another folder plays by its path";
  EXPECT_EQ(State(), song::PlayState::Playing);
}

}  // namespace
}  // namespace vaq::qt

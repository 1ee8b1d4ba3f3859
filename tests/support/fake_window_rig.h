// The main window on the fake host, with a real player on the emulated card and the manual
// clock, songs written to a fresh directory, and the settings in a private directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/timer.h"
#include "playlist/command_line.h"
#include "sequencer/song_player.h"
#include "song/song_writer.h"
#include "support/card_on_manual_clock.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "ui/player_dialog.h"
#include "ui/resource.h"

namespace vaq::ui::testing {

using song::PlayState;

struct SongShape {
  std::string title = "Song";
  int tracks = 1;
  uint16_t noteTicks = 3;  // each track plays one note of this length at volume 127
  uint8_t volume = 127;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() { ::setenv("VAQPLAY_CONFIG_DIR", ConfigDir().c_str(), 1); }
  ~WindowTest() override {
    dialog.reset();
    ::unsetenv("VAQPLAY_CONFIG_DIR");
  }

  std::string ConfigDir() const { return temp.Path("config"); }
  std::string SettingsFile() const { return ConfigDir() + "/rodazed.ini"; }
  std::string SongDir() const { return temp.Dir() + "songs/"; }

  // Writes a song of `shape` as SongDir() + name; returns its path.
  std::string WriteSong(const std::string& name, const SongShape& shape = {}) {
    std::filesystem::create_directories(SongDir());
    song::SongWriter w;
    w.Title(shape.title).TicksPerBeat(60).InitialTempo(100).Rhythm(false);
    w.AddInstrument(song::TwoOpInstrument(1, "PIANO", "Piano", {0x21, 0x10, 0xF2, 0x24, 0x00}, 0x06,
                                          {0x01, 0x00, 0xF3, 0x25, 0x01}));
    for (int t = 0; t < shape.tracks; ++t) {
      w.AddTrack().Instrument(0, 0).Volume(0, shape.volume).Note(0, 60, shape.noteTicks);
    }
    const std::string path = SongDir() + name;
    EXPECT_TRUE(w.WriteFile(path));
    return path;
  }

  // Creates the window; `args` as on the command line after the program name.
  CPlayerDialog& Open(std::vector<const char*> args = {}) {
    playlist::ParseCommandLine(static_cast<int>(args.size()), args.data(), cmdInfo);
    dialog = std::make_unique<CPlayerDialog>(host, cmdInfo);
    initResult = dialog->OnInitDialog();
    return *dialog;
  }

  CPlayerDialog& D() { return *dialog; }
  sequencer::CSongPlayer& Player() { return dialog->Player(); }
  PlayState State() { return Player().state.load(); }

  // Runs the sequencer's clock until the player has stopped by itself at the end of its song.
  void RunSongToEnd() {
    for (int guard = 0; guard < 100000 && State() != PlayState::Stopped; ++guard) {
      const uint64_t due = platform::NextTimerDueUs();
      if (due == UINT64_MAX) break;
      platform::AdvanceManualClock(due);
    }
  }

  // The icons of Play, Pause and Stop.
  std::vector<int> TransportIcons() const {
    return {host.buttonIcons.at(IDC_PLAY), host.buttonIcons.at(IDC_PAUSE),
            host.buttonIcons.at(IDC_STOP)};
  }

  vaq::testing::TempDir temp;
  vaq::testing::CardOnManualClock clock;
  opl3::Card& card = clock.card;
  FakeHost host;
  playlist::CCommandLineInfo cmdInfo;
  std::unique_ptr<CPlayerDialog> dialog;
  bool initResult = false;
};

}  // namespace vaq::ui::testing

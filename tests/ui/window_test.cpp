// The main window's commands on the fake host: transport and its icons, titles, stepping
// through the play list, moving on at the end of a song, the level meter, the system menu.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_window_rig.h"

namespace vaq::ui::testing {
namespace {

using Icons = std::vector<int>;
const Icons kStoppedIcons{IDI_PLAY, IDI_PAUSE, IDI_STOP_ON};
const Icons kPlayingIcons{IDI_PLAY_ON, IDI_PAUSE, IDI_STOP};
const Icons kPausedIcons{IDI_PLAY, IDI_PAUSE_ON, IDI_STOP};

const ShownMessage kLoadError{"Load error", "Error!!", MessageKind::Plain};

class Window : public WindowTest {
 protected:
  // A window whose list holds the given songs (each written with its name as its title),
  // with entry `selected` loaded but not playing.
  void OpenWithSongs(const std::vector<std::string>& names, int selected = 0,
                     const SongShape& shape = {}) {
    Open();
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      SongShape s = shape;
      s.title = name;
      paths.push_back(WriteSong(name, s));
    }
    host.fileAnswers.push_back(paths);
    D().OnOpen();
    host.ListSetCurSel(selected);
    if (selected >= 0) {
      ASSERT_EQ(D().LoadSong(host.ListGetText(selected)), 1);
    }
  }
};

TEST_F(Window, StartsStoppedWithItsIconsMenuAndMeterLaidOut) {
  Open();
  EXPECT_TRUE(initResult);
  EXPECT_EQ(host.buttonIcons, (std::map<int, int>{{IDC_OPEN, IDI_OPEN},
                                                  {IDC_PLAY, IDI_PLAY},
                                                  {IDC_PAUSE, IDI_PAUSE},
                                                  {IDC_STOP, IDI_STOP_ON},
                                                  {IDC_NEXT, IDI_NEXT},
                                                  {IDC_PREV, IDI_PREV}}));
  EXPECT_EQ(host.windowIcons, (std::vector<int>{IDR_MAINFRAME, IDR_MAINFRAME}));
  EXPECT_EQ(host.MenuTexts(), (std::vector<std::string>{"&Move", "Mi&nimize", "-", "&Close", "-",
                                                        "&Load play list", "&Save play list", "-",
                                                        "Always on &Top", "-", "&About VAQ Play"}));
  EXPECT_EQ(D().MeterRect(), (Rect{8, 8, 206, 71}));
  EXPECT_EQ(D().MeterFrameRect(), (Rect{6, 6, 208, 73}));
  EXPECT_EQ(host.meterFrame, (Rect{6, 6, 208, 73}));
  EXPECT_EQ(host.title, "VAQ Player");
  EXPECT_TRUE(host.entries.empty());
  EXPECT_TRUE(host.messages.empty());
  for (int c = 0; c < 20; ++c) EXPECT_EQ(D().MeterLevel(c), 0xFF);
  EXPECT_EQ(D().SongDir(), "0");
  EXPECT_EQ(D().SongName(), "0");
  EXPECT_EQ(D().ListPath(), "0");
}

TEST_F(Window, WithoutASongTheTransportCommandsDoNothing) {
  Open();
  host.entries = {"A.VAQ"};
  const auto icons = host.buttonIcons;
  D().OnPlay();
  D().OnPause();
  D().OnStop();
  D().OnNext();
  D().OnPrev();
  D().OnPlayListSelect();
  EXPECT_EQ(host.buttonIcons, icons);
  EXPECT_EQ(host.timerStarts, 0);
  EXPECT_EQ(host.selection, -1);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.fills, 0);
}

// The transport's state machine: each row is a sequence of buttons after a load.
TEST_F(Window, TransportStatesAndIcons) {
  struct Case {
    const char* buttons;  // P play, A pause, S stop
    PlayState state;
    Icons icons;
    bool timer;
  };
  const Case cases[] = {
      {"", PlayState::Stopped, kStoppedIcons, false},
      {"A", PlayState::Stopped, kStoppedIcons, false},  // pause while stopped: nothing
      {"S", PlayState::Stopped, kStoppedIcons, false},
      {"P", PlayState::Playing, kPlayingIcons, true},
      {"PA", PlayState::Paused, kPausedIcons, true},  // the timer runs on in a pause
      {"PAA", PlayState::Playing, kPlayingIcons, true},
      {"PAP", PlayState::Playing, kPlayingIcons, true},  // play restarts, not resumes
      {"PS", PlayState::Stopped, kStoppedIcons, false},
      {"PAS", PlayState::Stopped, kStoppedIcons, false},
      {"PSA", PlayState::Stopped, kStoppedIcons, false},
      {"PP", PlayState::Playing, kPlayingIcons, true},
  };
  SongShape longSong;
  longSong.noteTicks = 60000;
  OpenWithSongs({"LONG.VAQ"}, 0, longSong);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    D().OnStop();
    for (const char* b = c.buttons; *b; ++b) {
      if (*b == 'P') D().OnPlay();
      if (*b == 'A') D().OnPause();
      if (*b == 'S') D().OnStop();
    }
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(TransportIcons(), c.icons);
    EXPECT_EQ(host.TimerRunning(), c.timer);
    EXPECT_EQ(D().TimerId() != 0, c.timer);
  }
}

TEST_F(Window, PlayWhilePausedStartsTheSongAgainFromItsBeginning) {
  SongShape longSong;
  longSong.noteTicks = 60000;
  OpenWithSongs({"LONG.VAQ"}, 0, longSong);
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 200000);
  ASSERT_GT(Player().song.tracks[0].eventsDone, 0);
  D().OnPause();
  D().OnPlay();
  EXPECT_EQ(Player().song.tracks[0].eventsDone, 0);
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Window, TitleFollowsLoadsAndFailedLoads) {
  Open();
  WriteSong("FIRST.VAQ", {.title = "First tune"});
  host.fileAnswers.push_back(std::vector<std::string>{SongDir() + "FIRST.VAQ"});
  D().OnOpen();
  EXPECT_EQ(host.title, "VAQ Play - First tune");
  EXPECT_TRUE(host.messages.empty());

  EXPECT_EQ(D().LoadSong("MISSING.VAQ"), 0);
  EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
  EXPECT_EQ(host.title, "VAQ Play");
  EXPECT_EQ(D().SongName(), "MISSING.VAQ");

  // A name with a directory is a path of its own.
  WriteSong("second.vaq", {.title = "Second"});
  EXPECT_EQ(D().LoadSong(SongDir() + "second.vaq"), 1);
  EXPECT_EQ(host.title, "VAQ Play - Second");
  EXPECT_EQ(D().SongName(), "second.vaq");
  EXPECT_EQ(D().SongDir(), SongDir());

  // Title bytes are Windows-1252 text.
  WriteSong("third.vaq", {.title = "\x93"
                                   "Caf\xE9\x94 \x80"});
  EXPECT_EQ(D().LoadSong(SongDir() + "third.vaq"), 1);
  EXPECT_EQ(host.title,
            "VAQ Play - \u201C"
            "Caf\u00E9\u201D \u20AC");
}

TEST_F(Window, AFailedLoadLeavesThePlayingSongPlaying) {
  SongShape longSong;
  longSong.noteTicks = 60000;
  OpenWithSongs({"LONG.VAQ"}, 0, longSong);
  D().OnPlay();
  // A missing file, and the empty name, which names the song directory: neither is a file.
  for (const std::string& name : {std::string("NOPE.VAQ"), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(D().LoadSong(name), 0);
    EXPECT_EQ(State(), PlayState::Playing);
    EXPECT_EQ(Player().song.loaded, 1u);
    EXPECT_FALSE(host.TimerRunning());  // a load always stops the window timer
    // The song held is still the one loaded before, whatever name was asked for.
    EXPECT_EQ(D().LoadedPath(), SongDir() + "LONG.VAQ");
  }
  EXPECT_EQ(host.messages.size(), 2u);
  // Beside each box's fixed text, one line says which file and why.
  EXPECT_EQ(host.reported,
            (std::vector<std::string>{SongDir() + "NOPE.VAQ: No such file or directory",
                                      SongDir() + ": Is a directory"}));
}

TEST_F(Window, AFileThatIsNotASongFailsToLoad) {
  Open();
  std::filesystem::create_directories(SongDir());
  temp.Write("songs/BAD.VAQ", "this is not a song");
  host.fileAnswers.push_back(std::vector<std::string>{SongDir() + "BAD.VAQ"});
  D().OnOpen();
  EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
  ASSERT_EQ(host.reported.size(), 1u);
  EXPECT_EQ(host.reported[0].rfind(SongDir() + "BAD.VAQ: not a VAQ song", 0), 0u)
      << host.reported[0];
  EXPECT_EQ(Player().song.loaded, 0u);
}

TEST_F(Window, NextAndPrevStepThroughTheListAndWrap) {
  struct Case {
    int selected;  // before the command; -1 for none
    bool next;
    int expected;
  };
  const Case cases[] = {
      {2, true, 0}, {0, true, 1}, {-1, true, 0}, {0, false, 2}, {2, false, 1}, {-1, false, 2},
  };
  OpenWithSongs({"A.VAQ", "B.VAQ", "C.VAQ"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.selected << (c.next ? " next" : " prev"));
    host.ListSetCurSel(c.selected);
    c.next ? D().OnNext() : D().OnPrev();
    EXPECT_EQ(host.selection, c.expected);
    EXPECT_EQ(host.title, "VAQ Play - " + host.entries[c.expected]);
    EXPECT_EQ(State(), PlayState::Playing);
  }
}

TEST_F(Window, OneEntryIsReplayedByNextAndPrevAndAtItsEnd) {
  OpenWithSongs({"ONLY.VAQ"});
  D().OnNext();
  EXPECT_EQ(host.selection, 0);
  D().OnPrev();
  EXPECT_EQ(host.selection, 0);
  EXPECT_EQ(State(), PlayState::Playing);
  for (int round = 0; round < 3; ++round) {
    RunSongToEnd();
    ASSERT_EQ(State(), PlayState::Stopped);
    host.FireTimer(D());
    EXPECT_EQ(State(), PlayState::Playing);
    EXPECT_EQ(host.selection, 0);
  }
}

TEST_F(Window, ASelectionInTheBoxStopsAndPlaysThatEntry) {
  OpenWithSongs({"A.VAQ", "B.VAQ"});
  D().OnPlay();
  host.selection = 1;  // as the user picks it
  D().OnPlayListSelect();
  EXPECT_EQ(host.title, "VAQ Play - B.VAQ");
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Window, AtTheEndOfASongTheNextTimerTickPlaysTheNextEntry) {
  OpenWithSongs({"A.VAQ", "B.VAQ", "C.VAQ"}, 1);
  D().OnPlay();
  RunSongToEnd();
  ASSERT_EQ(State(), PlayState::Stopped);
  host.FireTimer(D());
  EXPECT_EQ(host.selection, 2);
  EXPECT_EQ(host.title, "VAQ Play - C.VAQ");
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_TRUE(host.TimerRunning());

  RunSongToEnd();
  host.FireTimer(D());
  EXPECT_EQ(host.selection, 0);  // wraps to the first entry
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Window, MovesOnWhileTheSequencerRunsOnItsOwnThread) {
  // The system clock: ticks run on the timer service's thread while the window thread polls
  // the state and reads the meter's flags, as in the program.
  platform::UseMonotonicClock();
  OpenWithSongs({"A.VAQ", "B.VAQ"});
  D().OnPlay();
  for (int waited = 0; waited < 3000 && host.selection != 1; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.FireTimer(D());
  }
  EXPECT_EQ(host.selection, 1);
  EXPECT_EQ(host.title, "VAQ Play - B.VAQ");
  EXPECT_TRUE(host.messages.empty());
  D().OnStop();
  EXPECT_EQ(State(), PlayState::Stopped);
}

TEST_F(Window, AnEntryThatFailsAtTheEndOfASongEndsTheSequence) {
  OpenWithSongs({"A.VAQ", "B.VAQ"});
  std::filesystem::remove(SongDir() + "B.VAQ");
  D().OnPlay();
  RunSongToEnd();
  host.FireTimer(D());
  EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
  EXPECT_EQ(host.selection, 1);
  EXPECT_FALSE(host.TimerRunning());
  EXPECT_EQ(D().TimerId(), 0u);
  EXPECT_EQ(TransportIcons(), kPlayingIcons);  // the icons keep the playing state
  // The sequence has ended: nothing moves on any more.
  host.FireTimer(D());
  EXPECT_EQ(host.messages.size(), 1u);
}

TEST_F(Window, AnEmptyListReachedByNextFailsWithTheLoadError) {
  OpenWithSongs({"A.VAQ"});
  host.ListResetContent();
  D().OnNext();
  EXPECT_EQ(host.selection, -1);
  EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
}

// --- The level meter ---

class Meter : public Window {
 protected:
  // The colour of a cell, asserting that the whole cell has it.
  uint32_t Cell(int column, int row) {
    const int x = 8 + column * 10;
    const int y = 8 + row * 4;
    const uint32_t colour = host.Pixel(x, y);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(host.Pixel(x + i, y + j), colour) << column << "," << row;
    }
    return colour;
  }
  // The column from the top as a string: '.' grey, '#' white, '?' anything else.
  std::string Column(int column) {
    std::string s;
    for (int row = 0; row < 16; ++row) {
      const uint32_t c = Cell(column, row);
      s += c == kMeterUnlit ? '.' : c == kMeterLit ? '#' : '?';
    }
    return s;
  }
  void Flag(int column, uint8_t volume, bool volumeChanged, bool noteStarted) {
    Player().trackVolume[column] = volume;
    Player().volumeChanged[column] = volumeChanged;
    Player().noteStarted[column] = noteStarted;
  }
};

// A click on a column mutes its track (drawn dimmer), another turns it back on;
// Shift+click keeps that track alone, again all back on; outside the song's tracks or the
// meter nothing happens; a new song starts with all on.
TEST_F(Meter, AClickMutesAColumnsTrackAndShiftClickSolosIt) {
  SongShape song;
  song.tracks = 3;
  song.noteTicks = 60000;
  OpenWithSongs({"A.VAQ", "B.VAQ"}, 0, song);
  D().OnPaint();
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  host.FireTimer(D());
  D().OnMeterClick(8 + 10 + 3, 30, false);  // column 1
  EXPECT_EQ(D().MutedTracks(), 0b010u);
  EXPECT_EQ(Cell(1, 15), kMeterMutedLit);
  EXPECT_EQ(Column(0), std::string(16, '#'));
  D().OnMeterClick(8 + 20 + 7, 8, true);  // column 2, Shift: alone
  EXPECT_EQ(D().MutedTracks(), 0b011u);
  EXPECT_EQ(Cell(2, 0), kMeterLit);
  EXPECT_EQ(Cell(0, 0), kMeterMutedLit);
  for (int tick = 1; tick <= 17; ++tick) host.FireTimer(D());  // falls dimmed
  EXPECT_EQ(Cell(0, 0), kMeterMutedUnlit);
  EXPECT_EQ(Cell(2, 0), kMeterUnlit);
  D().OnMeterClick(8 + 20, 60, true);  // again: all on
  EXPECT_EQ(D().MutedTracks(), 0u);
  EXPECT_EQ(Column(1), std::string(16, '.'));  // unmuted grey again
  for (const auto& [x, y] : {std::pair{8 + 30, 20}, std::pair{7, 20}, std::pair{20, 72}}) {
    D().OnMeterClick(x, y, false);
    EXPECT_EQ(D().MutedTracks(), 0u) << x << "," << y;
  }
  D().OnMeterClick(8, 8, false);
  ASSERT_EQ(D().MutedTracks(), 1u);
  D().OnNext();
  EXPECT_EQ(D().MutedTracks(), 0u);
}

TEST_F(Meter, TheGridIsGreyCellsWithBlackGaps) {
  Open();
  D().DrawMeterGrid();
  for (int c = 0; c < 20; ++c) EXPECT_EQ(Column(c), std::string(16, '.'));
  EXPECT_EQ(host.Pixel(16, 8), kMeterGap);      // between columns 0 and 1
  EXPECT_EQ(host.Pixel(8, 11), kMeterGap);      // between rows 0 and 1
  EXPECT_EQ(host.Pixel(205, 70), kMeterUnlit);  // the last pixel of the last cell
  EXPECT_EQ(host.Pixel(206, 70), 0xDEADBEu);    // nothing outside the meter
  EXPECT_EQ(host.Pixel(7, 8), 0xDEADBEu);
}

TEST_F(Meter, ANoteAtFullVolumeLightsTheColumnWhichThenFallsOneCellPerTick) {
  SongShape song;
  song.tracks = 2;
  song.noteTicks = 60000;
  OpenWithSongs({"A.VAQ"}, 0, song);
  D().OnPaint();
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);  // the sequencer's first ticks
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(16, '#'));
  EXPECT_EQ(Column(1), std::string(16, '#'));
  EXPECT_EQ(Column(2), std::string(16, '.'));
  EXPECT_EQ(D().MeterLevel(0), 15);
  // The volume event took that tick; the note's flag, left standing, lights it once more.
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(16, '#'));
  for (int tick = 1; tick <= 16; ++tick) {
    host.FireTimer(D());
    EXPECT_EQ(Column(0), std::string(tick, '.') + std::string(16 - tick, '#')) << tick;
  }
  EXPECT_EQ(D().MeterLevel(0), 0xFF);
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(16, '.'));
}

// The meter shows what is heard: an event waits the sound's latency, in whole timer ticks
// (150 ms: three of 50 ms), and a pause holds what waits until the resume.
TEST_F(Meter, EventsWaitTheSoundsLatencyAndAPauseHoldsThem) {
  SongShape song;
  song.tracks = 2;
  song.noteTicks = 60000;
  OpenWithSongs({"A.VAQ"}, 0, song);
  D().OnPaint();
  host.latencyMs = 140;
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);  // the first note's volume
  for (int tick = 0; tick < 3; ++tick) {
    host.FireTimer(D());
    EXPECT_EQ(Column(0), std::string(16, '.')) << tick;
  }
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(16, '#'));
  // The note's own flag, taken at the second tick, waits too: the pause holds it while the
  // column falls.
  D().OnPause();
  for (int tick = 0; tick < 5; ++tick) host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(5, '.') + std::string(11, '#'));
  D().OnPause();  // resumes: the note's flag is shown, then the column falls
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(16, '#'));
  host.FireTimer(D());
  EXPECT_EQ(Column(0), std::string(1, '.') + std::string(15, '#'));
}

TEST_F(Meter, EventsLightFromTheVolumeAndBothFlagsRelightAtTheNextTick) {
  SongShape song;
  song.tracks = 4;
  OpenWithSongs({"A.VAQ"}, 0, song);
  struct Case {
    uint8_t volume;
    bool volumeChanged, noteStarted;
    const char* column;  // row 0 (top) first
    uint8_t level;
  };
  const Case cases[] = {
      {0, false, true, "...............#", 0},  // volume 0 still lights the bottom cell
      {127, true, false, "################", 15}, {64, false, true, ".......#########", 8},
      {8, true, true, "..............##", 1},     {7, false, true, "...............#", 0},
      {200, true, false, "################", 15},  // beyond the format: the whole column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    Flag(0, c.volume, c.volumeChanged, c.noteStarted);
    D().UpdateMeterColumn(0);
    EXPECT_EQ(Column(0), c.column);
    EXPECT_EQ(D().MeterLevel(0), c.level);
    EXPECT_EQ(Player().volumeChanged[0], 0);
    // noteStarted is read only when no volume event came first.
    EXPECT_EQ(Player().noteStarted[0], c.volumeChanged && c.noteStarted ? 1 : 0);
  }
  // Both flags: lit now, and again at the next tick from the note flag that was left.
  Flag(2, 127, true, true);
  D().UpdateMeterColumn(2);
  Player().trackVolume[2] = 0;
  D().UpdateMeterColumn(2);
  EXPECT_EQ(D().MeterLevel(2), 0);
  EXPECT_EQ(Player().noteStarted[2], 0);
}

TEST_F(Meter, ColumnsWithoutATrackNeverLightAndOnlyFallOff) {
  SongShape eight;
  eight.tracks = 8;
  eight.noteTicks = 60000;
  SongShape twenty = eight;
  twenty.tracks = 20;
  Open();
  WriteSong("WIDE.VAQ", twenty);
  WriteSong("NARROW.VAQ", eight);
  host.fileAnswers.push_back(
      std::vector<std::string>{SongDir() + "WIDE.VAQ", SongDir() + "NARROW.VAQ"});
  D().OnOpen();
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  host.FireTimer(D());
  ASSERT_EQ(D().MeterLevel(19), 15);
  // The next song has 8 tracks; it loads at the end of this one without a stop, so the
  // levels stay and the empty columns fall off from them.
  D().LoadSong("NARROW.VAQ");
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  host.FireTimer(D());
  EXPECT_EQ(D().MeterLevel(7), 15);  // relit by its own note
  EXPECT_EQ(D().MeterLevel(8), 14);
  EXPECT_EQ(D().MeterLevel(19), 14);
  for (int tick = 0; tick < 20; ++tick) host.FireTimer(D());
  for (int c = 8; c < 20; ++c) EXPECT_EQ(D().MeterLevel(c), 0xFF) << c;
}

TEST_F(Meter, StopGreysEveryColumnAtOnce) {
  SongShape song;
  song.tracks = 3;
  song.noteTicks = 60000;
  OpenWithSongs({"A.VAQ"}, 0, song);
  D().OnPlay();
  platform::AdvanceManualClock(platform::TimerNowUs() + 20000);
  host.FireTimer(D());
  ASSERT_EQ(Column(0), std::string(16, '#'));
  D().OnStop();
  for (int c = 0; c < 20; ++c) {
    EXPECT_EQ(D().MeterLevel(c), 0xFF);
    EXPECT_EQ(Column(c), std::string(16, '.'));
  }
}

TEST_F(Meter, PaintingShowsTheMeterUnlitUnlessMinimised) {
  Open();
  host.iconic = true;
  D().OnPaint();
  EXPECT_EQ(host.fills, 0);
  host.iconic = false;
  D().OnPaint();
  EXPECT_EQ(Column(5), std::string(16, '.'));
}

// --- System menu ---

TEST_F(Window, SystemCommandsAreDispatchedByTheirMaskedIds) {
  struct Case {
    uint32_t id;
    const char* action;  // "top", "load", "save", "about" or "default"
  };
  const Case cases[] = {
      {32, "top"},           {47, "top"},
      {0x10020, "top"},      {48, "load"},
      {0x10030, "load"},     {49, "default"},
      {64, "save"},          {65, "default"},
      {16, "about"},         {31, "about"},
      {0x10010, "about"},    {15, "default"},
      {SC_MOVE, "default"},  {SC_MINIMIZE, "default"},
      {SC_CLOSE, "default"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    host.fileDialogs.clear();
    host.defaultSysCommands.clear();
    host.windowMoves.clear();
    host.aboutBoxes = 0;
    D().OnSysCommand(c.id, 0);
    const std::string action = c.action;
    EXPECT_EQ(host.windowMoves.size(), action == "top" ? 1u : 0u);
    EXPECT_EQ(host.aboutBoxes, action == "about" ? 1 : 0);
    EXPECT_EQ(host.defaultSysCommands,
              action == "default" ? std::vector<uint32_t>{c.id} : std::vector<uint32_t>{});
    ASSERT_EQ(host.fileDialogs.size(), (action == "load" || action == "save") ? 1u : 0u);
    if (!host.fileDialogs.empty()) {
      EXPECT_EQ(host.fileDialogs[0].open, action == "load");
    }
  }
}

TEST_F(Window, AlwaysOnTopTogglesWithItsCheckMarkAndKeepsThePlace) {
  Open();
  const Rect place = host.windowRect;
  D().OnSysCommand(IDM_ALWAYS_ON_TOP, 0);
  EXPECT_EQ(host.GetMenuState(IDM_ALWAYS_ON_TOP), MF_CHECKED);
  EXPECT_TRUE(host.topMost);
  D().OnSysCommand(IDM_ALWAYS_ON_TOP, 0);
  EXPECT_EQ(host.GetMenuState(IDM_ALWAYS_ON_TOP), MF_UNCHECKED);
  EXPECT_FALSE(host.topMost);
  ASSERT_EQ(host.windowMoves.size(), 2u);
  EXPECT_EQ(host.windowMoves[0].second, place);
  EXPECT_EQ(host.windowMoves[1].second, place);
}

}  // namespace
}  // namespace vaq::ui::testing

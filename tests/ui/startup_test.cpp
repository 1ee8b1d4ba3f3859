// Start-up from the command line and from the settings file, the close sequence, the Open
// command and the play-list commands, on the fake host with real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_window_rig.h"
#include "ui/player_app.h"

namespace vaq::ui::testing {
namespace {

using Entries = std::vector<std::string>;
// Compared whole, with text, caption and kind. The text names no file, so one value serves the
// failed songs and the failed lists below.
const ShownMessage kLoadError{"Load error", "Error!!", MessageKind::Plain};

// The settings file holds three lines: the song directory, the play-list path and the song name,
// with "0" for a value that is not set. The window reads it when it opens, so a test has to write
// it before calling Open().
class Startup : public WindowTest {
 protected:
  // The directory is made first because temp.Write creates no folders and reports no error when
  // the file cannot be opened.
  void WriteSettings(const std::string& contents) {
    std::filesystem::create_directories(ConfigDir());
    temp.Write("config/rodazed.ini", contents);
  }
  // A missing file reads as an empty string, so comparing with the three expected lines also
  // proves that the file was written.
  std::string Settings() const { return vaq::testing::TempDir::ReadFile(SettingsFile()); }
  bool SettingsExist() const { return std::filesystem::exists(SettingsFile()); }
};

TEST_F(Startup, FirstStartWithoutSettingsOrArgumentIsEmptyAndClosingWritesPlaceholders) {
  Open();
  EXPECT_TRUE(host.entries.empty());
  EXPECT_EQ(host.title, "VAQ Player");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(D().ProgramDir(), ConfigDir() + "/");
  D().OnClose();
  EXPECT_EQ(Settings(), "0\n0\n0\n");
  EXPECT_EQ(host.ended, IDCANCEL);
}

// With an empty port bus the window still opens, but its initialization fails. The settings on
// disk name a directory and a song so that the test can tell whether any of it is taken up.
TEST_F(Startup, WithoutAChipTheSettingsStillGoToTheConfigurationDirectory) {
  platform::EmptyBus empty;
  platform::SetPortBus(&empty);
  WriteSettings("/nowhere/\n0\nSONG.VAQ\n");
  Open();
  EXPECT_FALSE(initResult);
  EXPECT_EQ(
      host.messages,
      (std::vector<ShownMessage>{{"Initialization failed.", "Fatal error!!", MessageKind::Plain}}));
  EXPECT_TRUE(host.entries.empty());  // no song was chosen at start
  EXPECT_EQ(D().ProgramDir(), ConfigDir() + "/");
  D().OnClose();
  // The old directory and song are replaced by placeholders, so the failed start did not leave
  // them in the window.
  EXPECT_EQ(Settings(), "0\n0\n0\n");
  // The bus was set to the address of a local object, so the fixture's card goes back before that
  // object is destroyed.
  platform::SetPortBus(&card);
}

// The application object runs the window on the command line that main parsed, taken into
// m_cmdInfo once the window exists, as the window reads it when it opens.
TEST_F(Startup, TheApplicationRunsTheWindowOnTheCommandLineItIsGiven) {
  const std::string path = WriteSong("tune.vaq", {.title = "Tune"});
  const char* args[] = {path.c_str()};
  playlist::CCommandLineInfo given;
  playlist::ParseCommandLine(1, args, given);
  CPlayerApp app(given);
  EXPECT_TRUE(app.m_cmdInfo.m_strFileName.empty()) << "nothing taken before InitInstance";
  // The result is false although the window did run, as the entries and the title below show.
  EXPECT_FALSE(app.InitInstance(host));
  EXPECT_EQ(app.m_cmdInfo.m_strFileName, path);
  EXPECT_EQ(app.m_cmdInfo.m_nShellCommand, playlist::ShellCommand::FileOpen);
  EXPECT_EQ(host.entries, Entries{"TUNE.VAQ"});
  EXPECT_EQ(host.title, "VAQ Play - Tune");
}

TEST_F(Startup, ASongOnTheCommandLineIsTheOnlyEntryAndPlays) {
  const std::string path = WriteSong("tune.vaq", {.title = "Tune"});
  Open({path.c_str()});
  EXPECT_EQ(host.entries, Entries{"TUNE.VAQ"});
  EXPECT_EQ(host.selection, 0);
  EXPECT_EQ(host.title, "VAQ Play - Tune");
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_TRUE(host.directories.empty());  // the current directory is left alone
  D().OnClose();
  EXPECT_EQ(Settings(), SongDir() + "\n0\nTUNE.VAQ\n");
}

TEST_F(Startup, ARelativeSongIsRememberedByItsAbsoluteDirectory) {
  WriteSong("tune.vaq");
  const std::string previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back straight after Open(),
  // before the checks and before any other test runs.
  ASSERT_EQ(::chdir(temp.Dir().c_str()), 0);
  Open({"songs/tune.vaq"});
  EXPECT_EQ(::chdir(previous.c_str()), 0);
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_EQ(D().SongDir(), SongDir());
}

// A name without a dot that is a file counts as a song, while in the next test a name without a
// dot that is a directory becomes the song directory.
TEST_F(Startup, ASongWithoutADotInItsNameIsFoundInItsOwnDirectory) {
  const std::string path = WriteSong("tune");
  Open({path.c_str()});
  EXPECT_EQ(host.entries, Entries{"TUNE"});
  EXPECT_EQ(D().SongDir(), SongDir());
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Startup, ADirectoryWithoutADotIsTheSongDirectoryWithItsSlash) {
  std::filesystem::create_directories(temp.Path("t"));
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(::chdir(temp.Dir().c_str()), 0);
  // Both spellings must end as the same "t/": a slash is added to the first and not doubled on the
  // second.
  for (const char* argument : {"t", "t/"}) {
    SCOPED_TRACE(argument);
    Open({argument});
    // The argument is also tried as a song, which fails because it is a directory.
    EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
    D().OnClose();
    EXPECT_EQ(Settings(), temp.Dir() + "t/\n0\n" + host.entries.at(0) + "\n");
    // The window is destroyed before its host is reset, so its clean-up still acts on the state it
    // used and the next round starts fresh.
    dialog.reset();
    host = FakeHost{};
  }
  EXPECT_EQ(::chdir(previous.c_str()), 0);
}

TEST_F(Startup, APlayListOnTheCommandLineFillsTheListAndPlaysEntryZero) {
  WriteSong("a.vaq", {.title = "A"});
  WriteSong("b.vaq", {.title = "B"});
  // Upper and mixed case count as lists, and so does "listvlq": the ending is recognised without a
  // dot.
  for (const char* name : {"list.vlq", "LIST.VLQ", "list.Vlq", "listvlq"}) {
    SCOPED_TRACE(name);
    const std::string list = temp.Write(name, SongDir() + "\nA.VAQ\nB.VAQ\n");
    Open({list.c_str()});
    EXPECT_EQ(host.entries, (Entries{"A.VAQ", "B.VAQ"}));
    EXPECT_EQ(host.selection, 0);
    EXPECT_EQ(host.title, "VAQ Play - A");
    EXPECT_EQ(State(), PlayState::Playing);
    EXPECT_EQ(D().ListPath(), list);
    dialog.reset();
    host = FakeHost{};
  }
}

TEST_F(Startup, APlayListThatCannotBeOpenedGivesTheLoadError) {
  const std::string list = temp.Path("missing.vlq");
  Open({list.c_str()});
  EXPECT_TRUE(host.entries.empty());
  EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
  // The path is remembered although the list could not be opened. Unlike here, a missing list
  // named in the settings file gives no box, as the settings cases further down show.
  EXPECT_EQ(D().ListPath(), list);
}

TEST_F(Startup, SettingsBringBackTheListTheSongAndTheDirectory) {
  WriteSong("a.vaq", {.title = "A"});
  WriteSong("b.vaq", {.title = "B"});
  WriteSong("bb.vaq", {.title = "BB"});
  WriteSong("other.vaq", {.title = "Other"});
  const std::string list = temp.Write("all.vlq", SongDir() + "\nA.VAQ\nB.VAQ\nBB.VAQ\n");
  struct Case {
    std::string line3;
    int selection;
    std::string title;
  };
  // The entries are tried in the order 1, 2, 0, so "B" meets B.VAQ at 1 before BB.VAQ at 2.
  const std::vector<Case> cases = {
      {"b.vaq", 1, "VAQ Play - B"},  // found without regard to case
      {"BB.VAQ", 2, "VAQ Play - BB"},
      {"B", 1, "VAQ Play - B"},               // by its beginning; the name B itself fails to load
      {"A.VAQ", 0, "VAQ Play - A"},           // entry 0 is searched last
      {"OTHER.VAQ", -1, "VAQ Play - Other"},  // not in the list: no selection, still played
      {"0", 0, "VAQ Play - A"},               // no song remembered: entry 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line3);
    WriteSettings("/elsewhere/\n" + list + "\n" + c.line3 + "\n");
    Open();
    EXPECT_EQ(host.directories, Entries{"/elsewhere/"});  // line 1, before the list replaced it
    EXPECT_EQ(D().SongDir(), SongDir());
    EXPECT_EQ(host.entries, (Entries{"A.VAQ", "B.VAQ", "BB.VAQ"}));
    EXPECT_EQ(host.selection, c.selection);
    // What gets loaded is the remembered text, not the entry it matched. "B" selects entry 1, but
    // no file has that name, so the box appears and neither title nor state is checked.
    if (c.line3 == "B") {
      EXPECT_EQ(host.messages, std::vector<ShownMessage>{kLoadError});
    } else {
      EXPECT_EQ(host.title, c.title);
      EXPECT_EQ(State(), PlayState::Playing);
    }
    dialog.reset();
    host = FakeHost{};
  }
}

TEST_F(Startup, SettingsWithoutAListPlayTheRememberedName) {
  WriteSong("solo.vaq", {.title = "Solo"});
  WriteSettings(SongDir() + "\n0\nsolo.vaq\n");
  Open();
  EXPECT_EQ(host.entries, Entries{"SOLO.VAQ"});
  EXPECT_EQ(host.selection, 0);
  EXPECT_EQ(host.title, "VAQ Play - Solo");
  EXPECT_EQ(State(), PlayState::Playing);
  EXPECT_EQ(D().SongName(), "SOLO.VAQ");
}

TEST_F(Startup, SettingsCasesThatPlayNothing) {
  struct Case {
    const char* name;
    std::string contents;
    Entries entries;
    size_t messages;
  };
  const std::vector<Case> cases = {
      {"nothing remembered", "0\n0\n0\n", {}, 0},
      {"an empty third line is an empty entry", SongDir() + "\n0\n\n", {""}, 1},
      {"a missing third line too", SongDir() + "\n0", {""}, 1},
      {"a list that cannot be opened",
       SongDir() + "\n" + temp.Path("gone.vlq") + "\nA.VAQ\n",
       {},
       0},
      {"the list path is a directory", SongDir() + "\n" + temp.Dir() + "\nA.VAQ\n", {}, 0},
      {"Windows line ends", "0\r\n0\r\n0\r\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.contents);
    Open();
    EXPECT_EQ(host.entries, c.entries);
    EXPECT_EQ(host.messages.size(), c.messages);
    EXPECT_EQ(Player().song.loaded, 0u);
    dialog.reset();
    host = FakeHost{};
  }
}

TEST_F(Startup, ASettingsFileThatIsADirectoryIsNotRead) {
  std::filesystem::create_directories(SettingsFile());
  Open();
  EXPECT_TRUE(host.entries.empty());
  // This is the value before any settings are read, so nothing from the directory got into it.
  EXPECT_EQ(D().SongDir(), "0");
}

TEST_F(Startup, CloseWritesTheThreeLinesAndEscapeOrEnterWriteNothing) {
  WriteSong("a.vaq");
  WriteSettings("old\nsettings\nkept\n");
  Open();
  host.fileAnswers.push_back(Entries{SongDir() + "a.vaq"});
  D().OnOpen();
  D().OnPlay();
  // Cancel and OK both end the window without saving. The old lines are still there, although a
  // song was opened and played in between.
  D().OnCancel();
  EXPECT_EQ(host.ended, IDCANCEL);
  EXPECT_EQ(Settings(), "old\nsettings\nkept\n");
  D().OnOK();
  EXPECT_EQ(host.ended, IDOK);
  EXPECT_EQ(Settings(), "old\nsettings\nkept\n");
  dialog.reset();  // deleting the window still stops the sound
  // UINT64_MAX means that no timer is due, so the sequencer no longer runs once the window is
  // gone.
  EXPECT_EQ(platform::NextTimerDueUs(), UINT64_MAX);

  host = FakeHost{};
  Open();
  host.fileAnswers.push_back(Entries{SongDir() + "a.vaq"});
  D().OnOpen();
  D().OnPlay();
  D().OnClose();
  // The file still held "settings" as the list path when this window opened. Choosing songs
  // through Open sets the path back to "0", and that is what the close writes.
  EXPECT_EQ(Settings(), SongDir() + "\n0\nA.VAQ\n");
  EXPECT_EQ(State(), PlayState::Stopped);
  EXPECT_FALSE(host.TimerRunning());
  EXPECT_EQ(host.ended, IDCANCEL);
}

TEST_F(Startup, ASettingsFileThatCannotBeWrittenIsReportedAndTheWindowStaysOpen) {
  Open();
  // The configuration directory's place is taken by a file: nothing can be created in it.
  temp.Write("config", "a file");
  // This close fails and must leave host.ended unset, so that the same window can be closed again
  // below.
  D().OnClose();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].kind, MessageKind::Critical);
  EXPECT_NE(host.messages[0].text.find(SettingsFile()), std::string::npos);
  EXPECT_FALSE(host.ended.has_value());
  // Once the way is clear, a later close completes.
  std::filesystem::remove(ConfigDir());
  D().OnClose();
  EXPECT_EQ(host.ended, IDCANCEL);
  EXPECT_EQ(Settings(), "0\n0\n0\n");
}

// The session ending the program (a signal) may find no one to answer a box: the window
// ends, the reason comes back for one line on stderr, and the old settings stay as they were.
TEST_F(Startup, AtTheEndOfTheSessionASettingsFileThatCannotBeWrittenEndsTheWindowWithoutABox) {
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    const char* keeps;  // the settings file afterwards; null: none
  };
  // Kept from before the limit is lowered, so that the mend step can restore it.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const Case cases[] = {
      {"the folder's place taken by a file", [&] { temp.Write("config", "a file"); },
       [&] { std::filesystem::remove(ConfigDir()); }, nullptr},
      // No byte may be written, as on a full disk (the limit holds for root as well).
      {"a full disk",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
         // process. Only the soft limit drops to 0; the hard limit stays, because a process
         // without privileges could not raise it again.
         const rlimit none{0, limit.rlim_max};
         ::setrlimit(RLIMIT_FSIZE, &none);
       },
       [&] { ::setrlimit(RLIMIT_FSIZE, &limit); }, "old\nsettings\nkept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = FakeHost{};
    // The previous round may have left a directory here, and the first case needs the name free to
    // put a file in its place.
    std::filesystem::remove_all(ConfigDir());
    if (c.keeps) WriteSettings(c.keeps);
    Open();
    // Spoiled only after Open(), so the start itself is normal and the failure falls on the write
    // at the session's end.
    c.spoil();
    std::string error;
    const bool written = D().OnEndSession(&error);
    // Mended before the checks, because with the size limit at 0 the test's own output would fail
    // too if it went to a file.
    c.mend();
    EXPECT_FALSE(written);
    // A search from the back that starts at position 0 can match only there, so this tests that
    // the error begins with the path and ": ". The next line asks for more than those characters,
    // so a reason must follow.
    EXPECT_EQ(error.rfind(SettingsFile() + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), SettingsFile().size() + 2) << "no reason given";
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.ended, IDCANCEL);
    EXPECT_EQ(State(), PlayState::Stopped);
    // The full disk must leave the old three lines whole, which emptying the file before writing
    // would not. In the other case there was no file to keep.
    if (c.keeps) {
      EXPECT_EQ(Settings(), c.keeps);
    }
  }
  // Where the settings can be written, the session's end writes them as a close does.
  host = FakeHost{};
  // Cleared so that the window starts without the old lines and the placeholders can come only
  // from this write.
  std::filesystem::remove_all(ConfigDir());
  Open();
  std::string error;
  EXPECT_TRUE(D().OnEndSession(&error)) << error;
  EXPECT_EQ(Settings(), "0\n0\n0\n");
  EXPECT_EQ(host.ended, IDCANCEL);
}

// --- Open ---

TEST_F(Startup, OpenFillsTheListFromTheChosenFilesAndLoadsEntryZeroWithoutPlaying) {
  Open();
  const std::string dotted = temp.Dir() + "my.songs/";
  std::filesystem::create_directories(dotted);
  WriteSong("first.vaq", {.title = "First"});
  // WriteSong puts its files into the song directory, so they are moved from there into the folder
  // with a dot in its name.
  std::filesystem::rename(SongDir() + "first.vaq", dotted + "first.vaq");
  WriteSong("second.vaq");
  std::filesystem::rename(SongDir() + "second.vaq", dotted + "second.vaq");
  temp.Write("list.vlq", "x\n");
  host.fileAnswers.push_back(Entries{dotted + "second.vaq", dotted + "first.vaq"});
  D().OnOpen();
  ASSERT_EQ(host.fileDialogs.size(), 1u);
  EXPECT_TRUE(host.fileDialogs[0].open);
  EXPECT_STREQ(host.fileDialogs[0].filter, "VAQ Files (*.VAQ)|*.vaq||");
  EXPECT_STREQ(host.fileDialogs[0].defaultExt, ".vaq");
  EXPECT_EQ(host.fileDialogs[0].flags, 0x206u);
  EXPECT_EQ(D().SongDir(), dotted);  // the folder's dot does not matter
  // The entries keep the order of the dialog's answer and are not sorted, so entry 0, the one
  // loaded, is second.vaq.
  EXPECT_EQ(host.entries, (Entries{"SECOND.VAQ", "FIRST.VAQ"}));
  EXPECT_EQ(host.selection, 0);
  EXPECT_EQ(D().ListPath(), "0");
  EXPECT_EQ(Player().song.loaded, 1u);
  EXPECT_EQ(State(), PlayState::Stopped);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(Startup, ACancelledOpenChangesNothing) {
  WriteSong("a.vaq");
  Open();
  host.fileAnswers.push_back(Entries{SongDir() + "a.vaq"});
  D().OnOpen();
  D().OnPlay();
  // An answer of nullopt stands for a cancelled dialog. The song is playing by then, so the test
  // also shows that nothing is stopped before the answer is known.
  host.fileAnswers.push_back(std::nullopt);
  D().OnOpen();
  EXPECT_EQ(host.entries, Entries{"A.VAQ"});
  EXPECT_EQ(State(), PlayState::Playing);
}

// --- Play-list commands ---

TEST_F(Startup, SaveThenLoadAPlayListGivesTheSameListAndDirectory) {
  WriteSong("a.vaq", {.title = "A"});
  WriteSong("b.vaq", {.title = "B"});
  Open();
  host.fileAnswers.push_back(Entries{SongDir() + "a.vaq", SongDir() + "b.vaq"});
  D().OnOpen();
  host.ListSetCurSel(1);
  const std::string list = temp.Path("saved.vlq");
  host.fileAnswers.push_back(Entries{list});
  D().OnSysCommand(IDM_SAVE_PLAY_LIST, 0);
  ASSERT_EQ(host.fileDialogs.size(), 2u);
  EXPECT_FALSE(host.fileDialogs[1].open);
  EXPECT_STREQ(host.fileDialogs[1].filter, "VAQ List Files (*.VLQ)|*.vlq||");
  EXPECT_STREQ(host.fileDialogs[1].defaultExt, ".vlq");
  EXPECT_EQ(host.fileDialogs[1].flags, 6u);
  EXPECT_EQ(vaq::testing::TempDir::ReadFile(list), SongDir() + "\nA.VAQ\nB.VAQ\n");
  EXPECT_EQ(D().ListPath(), list);
  EXPECT_EQ(host.selection, 1);  // saving changes neither list nor selection

  // Somewhere else, then load it back: entry 0 selected and loaded, nothing playing.
  D().OnPlay();
  // The box is emptied behind the window's back, so the entries checked below can come only from
  // the file. The song was playing, so the stopped state shows that loading a list ends it.
  host.ListResetContent();
  host.fileAnswers.push_back(Entries{list});
  EXPECT_EQ(D().OnLoadPlayList(), 1);
  EXPECT_EQ(host.entries, (Entries{"A.VAQ", "B.VAQ"}));
  EXPECT_EQ(D().SongDir(), SongDir());
  EXPECT_EQ(host.selection, 0);
  EXPECT_EQ(host.title, "VAQ Play - A");
  EXPECT_EQ(State(), PlayState::Stopped);
}

TEST_F(Startup, FullPathEntriesLoadAlthoughTheBoxShowsThemInCapitals) {
  const std::string mixed = temp.Dir() + "Mixed Case/Songs";
  std::filesystem::create_directories(mixed);
  WriteSong("Tune.vaq", {.title = "Tune"});
  std::filesystem::rename(SongDir() + "Tune.vaq", mixed + "/Tune.vaq");
  // The first line gives no directory, so the entry has to carry its full path. In capitals that
  // path names no file on a case-sensitive file system, yet the song must load.
  const std::string list = temp.Write("full.vlq", "0\n" + mixed + "/Tune.vaq\n");
  Open({list.c_str()});
  ASSERT_EQ(host.entries, Entries{playlist::ToUpperAscii(mixed + "/Tune.vaq")});
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.title, "VAQ Play - Tune");
  EXPECT_EQ(State(), PlayState::Playing);
}

TEST_F(Startup, FileDialogsStartInTheSongDirectoryAndTheLastListsFolder) {
  WriteSong("a.vaq");
  Open();
  host.fileAnswers = {std::nullopt, std::nullopt};
  D().OnOpen();
  D().OnLoadPlayList();
  const std::string listDir = temp.Dir() + "lists/";
  std::filesystem::create_directories(listDir);
  host.fileAnswers = {Entries{SongDir() + "a.vaq"}, Entries{listDir + "mine.vlq"}, std::nullopt,
                      std::nullopt, std::nullopt};
  D().OnOpen();
  D().OnSavePlayList();
  D().OnOpen();
  D().OnLoadPlayList();
  D().OnSavePlayList();
  std::vector<std::string> starts;
  for (const FileDialogRequest& r : host.fileDialogs) starts.push_back(r.directory);
  // Seven dialogs in order: the first two are cancelled and leave no folder behind, so the next
  // Open and Save also start with none. Those two are answered, and from then on Open starts in
  // the song directory while Load and Save start in the folder of mine.vlq.
  EXPECT_EQ(starts, (Entries{"", "", "", "", SongDir(), listDir, listDir}));
}

TEST_F(Startup, SavingAnEmptyListWritesTheSongDirectoryAlone) {
  Open();
  const std::string list = temp.Path("empty.vlq");
  host.fileAnswers.push_back(Entries{list});
  EXPECT_EQ(D().OnSavePlayList(), 1);
  // The single line is the placeholder for a song directory that was never set.
  EXPECT_EQ(vaq::testing::TempDir::ReadFile(list), "0\n");
}

TEST_F(Startup, AReadOnlyPlayListLoads) {
  WriteSong("a.vaq");
  const std::string list = temp.Write("ro.vlq", SongDir() + "\nA.VAQ\n");
  // Without write permission the list loads only if it is opened for reading alone. For root the
  // mode makes no difference.
  ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
  Open();
  host.fileAnswers.push_back(Entries{list});
  EXPECT_EQ(D().OnLoadPlayList(), 1);
  EXPECT_EQ(host.entries, Entries{"A.VAQ"});
}

TEST_F(Startup, APlayListThatCannotBeLoadedLeavesTheListButStopsAndRemembersThePath) {
  WriteSong("a.vaq");
  Open();
  host.fileAnswers.push_back(Entries{SongDir() + "a.vaq"});
  D().OnOpen();
  D().OnPlay();
  // One path does not exist and the other is a directory. In both cases the result 0 is the only
  // sign of failure, since no box is shown, and the failed path still replaces the remembered one.
  for (const std::string& path : {temp.Path("gone.vlq"), temp.Dir()}) {
    SCOPED_TRACE(path);
    host.fileAnswers.push_back(Entries{path});
    EXPECT_EQ(D().OnLoadPlayList(), 0);
    EXPECT_EQ(host.entries, Entries{"A.VAQ"});
    EXPECT_EQ(D().ListPath(), path);
    EXPECT_EQ(State(), PlayState::Stopped);
    EXPECT_TRUE(host.messages.empty());
  }
  host.fileAnswers.push_back(std::nullopt);
  // A cancelled dialog gives the same 0 as a list that failed to load.
  EXPECT_EQ(D().OnLoadPlayList(), 0);
}

TEST_F(Startup, AFailedSaveIsReportedAndKeepsTheOldFile) {
  Open();
  host.ListAddString("A.VAQ");
  // Saving over a directory cannot replace it.
  const std::string taken = temp.Path("taken.vlq");
  std::filesystem::create_directories(taken);
  host.fileAnswers.push_back(Entries{taken});
  EXPECT_EQ(D().OnSavePlayList(), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].kind, MessageKind::Critical);
  EXPECT_NE(host.messages[0].text.find(taken), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  // As with a failed load, the path is remembered although nothing was saved under it.
  EXPECT_EQ(D().ListPath(), taken);
}

}  // namespace
}  // namespace vaq::ui::testing

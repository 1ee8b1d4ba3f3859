// Play-list and settings files, the name rules of the play list, and the command line.
#include "playlist/playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "playlist/command_line.h"
#include "support/temp_dir.h"

namespace vaq::playlist {
namespace {

using testing::TempDir;
using Entries = std::vector<std::string>;

// The entries include an empty one, a repeated one and an absolute path, because the list must
// come back entry for entry: nothing is dropped, merged or rewritten. The file holds the directory
// on its first line and one entry on each line after it.
TEST(PlayListFile, SaveThenLoadGivesTheSameDirectoryAndEntriesInOrder) {
  TempDir dir;
  const PlayList saved{"/music/fm/",
                       {"FIRST.VAQ", "", "SECOND.VAQ", "/OTHER/DIR/THIRD.VAQ", "FIRST.VAQ"}};
  ASSERT_TRUE(WritePlayListFile(dir.Path("a.vlq"), saved));
  EXPECT_EQ(dir.Read("a.vlq"),
            "/music/fm/\nFIRST.VAQ\n\nSECOND.VAQ\n/OTHER/DIR/THIRD.VAQ\nFIRST.VAQ\n");
  PlayList loaded;
  ASSERT_TRUE(ReadPlayListFile(dir.Path("a.vlq"), loaded));
  EXPECT_EQ(loaded.songDir, saved.songDir);
  EXPECT_EQ(loaded.entries, saved.entries);
}

TEST(PlayListFile, AnEmptyListIsOneLineTheSongDirectory) {
  TempDir dir;
  ASSERT_TRUE(WritePlayListFile(dir.Path("e.vlq"), PlayList{"/songs/", {}}));
  EXPECT_EQ(dir.Read("e.vlq"), "/songs/\n");
}

// A line feed ends a line and does not start another, so "\n" is one empty directory line with no
// entries, while "/s/\n\n\nA.VAQ\n" has two empty entries before A.VAQ. An empty file still loads,
// as an empty directory and no entries.
TEST(PlayListFile, ReadsLineEndsOfEitherKindAndALastLineWithoutOne) {
  struct Case {
    const char* contents;
    const char* songDir;
    Entries entries;
  };
  const Case cases[] = {
      {"C:/SONGS/\r\nA.VAQ\r\nB.VAQ\r\n", "C:/SONGS/", {"A.VAQ", "B.VAQ"}},
      {"/s/\nA.VAQ\nB.VAQ", "/s/", {"A.VAQ", "B.VAQ"}},
      {"/s/\n\n\nA.VAQ\n", "/s/", {"", "", "A.VAQ"}},
      {"/no/slash", "/no/slash", {}},
      {"", "", {}},
      {"\n", "", {}},
      {" /s/ \n a.vaq \n", " /s/ ", {" a.vaq "}},  // nothing is trimmed
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Filled beforehand so that a load that appended to the old entries, or left the old directory
    // in place for an empty file, would show.
    PlayList list{"unchanged", {"X"}};
    ASSERT_TRUE(ReadPlayListFile(dir.Write("l.vlq", c.contents), list));
    EXPECT_EQ(list.songDir, c.songDir);
    EXPECT_EQ(list.entries, c.entries);
  }
}

// Loading must ask for read access only: opening the file for writing too would fail here for an
// ordinary user.
TEST(PlayListFile, AReadOnlyFileLoads) {
  TempDir dir;
  const std::string path = dir.Write("ro.vlq", "/s/\nA.VAQ\n");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  PlayList list;
  ASSERT_TRUE(ReadPlayListFile(path, list));
  EXPECT_EQ(list.entries, Entries{"A.VAQ"});
}

// The caller's list may be changed only once the file has been read. The empty path counts as a
// failure too, and each failure must give a reason.
TEST(PlayListFile, AMissingFileOrADirectoryIsNotLoadedAndLeavesTheListAlone) {
  TempDir dir;
  for (const std::string& path : {dir.Path("missing.vlq"), dir.Dir(), std::string()}) {
    SCOPED_TRACE(path);
    PlayList list{"/kept/", {"KEPT.VAQ"}};
    std::string error;
    EXPECT_FALSE(ReadPlayListFile(path, list, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(list.songDir, "/kept/");
    EXPECT_EQ(list.entries, Entries{"KEPT.VAQ"});
  }
}

// On a file system that tells case apart, MIXED.VLQ does not exist, so the reader has to fall back
// to a search of the directory that ignores case.
TEST(PlayListFile, ANameInOtherCaseIsFoundWhenItIsTheOnlyMatch) {
  TempDir dir;
  dir.Write("mixed.vlq", "/s/\nA.VAQ\n");
  PlayList list;
  ASSERT_TRUE(ReadPlayListFile(dir.Path("MIXED.VLQ"), list));
  EXPECT_EQ(list.entries, Entries{"A.VAQ"});
}

TEST(PlayListFile, AFailedSaveReportsWhyAndKeepsTheOldFile) {
  TempDir dir;
  // A path whose directory does not exist cannot be created.
  std::string error;
  EXPECT_FALSE(WritePlayListFile(dir.Path("no/such/dir/x.vlq"), PlayList{"/s/", {}}, &error));
  EXPECT_FALSE(error.empty());
  // A directory in the way of the file is not replaced.
  ASSERT_EQ(::mkdir(dir.Path("taken.vlq").c_str(), 0755), 0);
  EXPECT_FALSE(WritePlayListFile(dir.Path("taken.vlq"), PlayList{"/s/", {"A"}}, &error));
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("taken.vlq").c_str(), &st), 0);
  // The failed save must not have removed the directory or put a file in its place.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The lines have no keys, so their order is the format: song directory, list path, song name.
TEST(SettingsFile, WritesThreeLinesAndReadsThemBack) {
  TempDir dir;
  const Settings saved{"/music/", "/music/all.vlq", "SONG.VAQ"};
  ASSERT_TRUE(WriteSettingsFile(dir.Path("rodazed.ini"), saved));
  EXPECT_EQ(dir.Read("rodazed.ini"), "/music/\n/music/all.vlq\nSONG.VAQ\n");
  Settings loaded;
  ASSERT_TRUE(ReadSettingsFile(dir.Path("rodazed.ini"), loaded));
  EXPECT_EQ(loaded.songDir, saved.songDir);
  EXPECT_EQ(loaded.listPath, saved.listPath);
  EXPECT_EQ(loaded.songName, saved.songName);
}

// "0" stands for a value that was not set. A successful read replaces all three fields, so a line
// the file lacks becomes empty and does not keep the placeholder: "/s/\r\n0" gives "/s/", "0" and
// "".
TEST(SettingsFile, DefaultsAreThePlaceholderAndMissingLinesReadEmpty) {
  const Settings defaults;
  EXPECT_EQ(defaults.songDir, "0");
  EXPECT_EQ(defaults.listPath, "0");
  EXPECT_EQ(defaults.songName, "0");

  TempDir dir;
  Settings loaded;
  ASSERT_TRUE(ReadSettingsFile(dir.Write("rodazed.ini", "/s/\r\n0"), loaded));
  EXPECT_EQ(loaded.songDir, "/s/");
  EXPECT_EQ(loaded.listPath, "0");
  EXPECT_EQ(loaded.songName, "");
}

// One Settings goes through both failed reads, so a caller can go on with the defaults after a
// failure without setting them again.
TEST(SettingsFile, AMissingFileOrADirectoryLeavesThePlaceholders) {
  TempDir dir;
  Settings settings;
  EXPECT_FALSE(ReadSettingsFile(dir.Path("rodazed.ini"), settings));
  EXPECT_FALSE(ReadSettingsFile(dir.Dir(), settings));
  EXPECT_EQ(settings.songDir, "0");
  EXPECT_EQ(settings.songName, "0");
}

TEST(SettingsFile, LivesInTheConfigurationDirectoryNamedByTheEnvironment) {
  TempDir dir;
  // Nothing here creates the cfg directory: the path is built from the variable's value alone. The
  // variable belongs to the whole process, so it is removed again before other tests run.
  ASSERT_EQ(::setenv("VAQPLAY_CONFIG_DIR", dir.Path("cfg").c_str(), 1), 0);
  EXPECT_EQ(SettingsPath(), dir.Path("cfg") + "/rodazed.ini");
  ::unsetenv("VAQPLAY_CONFIG_DIR");
}

// The split falls after the last slash, so the directory part followed by the name part gives the
// path back in each row. A dot in a directory name, as in "/a/b.c/", plays no part.
TEST(Names, PathPartsAndEntryPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"/a/b/song.vaq", "song.vaq", "/a/b/"},
      {"song.vaq", "song.vaq", ""},
      {"/a/b.c/", "", "/a/b.c/"},
      {"", "", ""},
      {"/", "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileNamePart(c.path), c.name);
    EXPECT_EQ(DirectoryPart(c.path), c.dir);
  }
  EXPECT_EQ(EntryPath("/songs/", "A.VAQ"), "/songs/A.VAQ");
  // The placeholder gets no special treatment here and is put in front like a real directory.
  EXPECT_EQ(EntryPath("0", "A.VAQ"), "0A.VAQ");
  EXPECT_EQ(EntryPath("/songs", "A.VAQ"), "/songsA.VAQ");  // the directory is a plain prefix
  EXPECT_EQ(EntryPath("/songs/", "/ELSEWHERE/B.VAQ"), "/ELSEWHERE/B.VAQ");
  EXPECT_EQ(EntryPath("/songs/", ""), "/songs/");
}

// Only the last three letters are compared and no dot is needed, so "playvlq" and plain "VLQ"
// pass. Names shorter than three letters are refused, and a directory ending in .vlq does not make
// a play list of the song in it.
TEST(Names, PlayListsAreNamesEndingInVlqInAnyCase) {
  for (const char* yes : {"a.vlq", "A.VLQ", "/x.y/list.Vlq", "playvlq", "VLQ"}) {
    EXPECT_TRUE(IsPlayListName(yes)) << yes;
  }
  for (const char* no : {"a.vaq", "/dir.vlq/song.vaq", "vl", "", "a.vlq.bak"}) {
    EXPECT_FALSE(IsPlayListName(no)) << no;
  }
}

// The two UTF-8 bytes of é pass through unchanged, so the result does not depend on the locale. A
// name shorter than the prefix is no match, while an empty prefix matches.
TEST(Names, CapitalsAreAsciiOnly) {
  EXPECT_EQ(ToUpperAscii("song-1_é.vaq"), "SONG-1_é.VAQ");
  EXPECT_TRUE(StartsWithNoCase("SONG.VAQ", "song"));
  EXPECT_TRUE(StartsWithNoCase("SONG.VAQ", ""));
  EXPECT_FALSE(StartsWithNoCase("SO", "song"));
}

// The search visits each entry once, beginning one past startAfter. From 0 the order is 1, 2, 3,
// 0, so "song.vaq" finds entry 2 before entry 0. From 2 it tries 3 first, where "SONGBOOK.VAQ"
// does not begin with "SONG.VAQ", then wraps to 0. An empty prefix matches the first entry tried.
TEST(Names, FindByBeginningStartsAfterTheGivenEntryAndWraps) {
  const Entries list{"SONG.VAQ", "OTHER.VAQ", "SONG.VAQ", "SONGBOOK.VAQ"};
  struct Case {
    int startAfter;
    const char* prefix;
    int expected;
  };
  const Case cases[] = {
      {0, "song.vaq", 2},  // entry 0 is searched last
      {2, "SONG.VAQ", 0},  // wraps past the end
      {0, "songb", 3},    {0, "other", 1},
      {1, "OTHER", 1},  // the start entry itself is searched last of all
      {0, "missing", -1}, {-1, "SONG", 0},
      {7, "SONG", 0},  // an index past the end searches from the start
      {0, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindEntryByPrefix(list, c.startAfter, c.prefix), c.expected)
        << c.startAfter << " " << c.prefix;
  }
  // An empty list has to be handled before an index is wrapped by its length, which would be zero.
  EXPECT_EQ(FindEntryByPrefix({}, 0, "A"), -1);
}

// A single-dash switch that is not known is skipped without an error, and a later file does not
// replace the first. A switch may follow the file: "a.vaq" then "-pt" prints a.vaq. After "--" a
// name may begin with a dash, and "-" alone counts as a name.
TEST(CommandLine, TheFirstArgumentThatIsNotASwitchIsTheFileToOpen) {
  struct Case {
    std::vector<const char*> args;
    ShellCommand command;
    const char* file;
  };
  const Case cases[] = {
      {{}, ShellCommand::FileNew, ""},
      {{"song.vaq"}, ShellCommand::FileOpen, "song.vaq"},
      {{"/abs/path/list.vlq"}, ShellCommand::FileOpen, "/abs/path/list.vlq"},
      {{"-x", "a.vaq", "b.vaq"}, ShellCommand::FileOpen, "a.vaq"},
      {{"-p", "a.vaq"}, ShellCommand::FilePrint, "a.vaq"},
      {{"a.vaq", "-pt"}, ShellCommand::FilePrintTo, "a.vaq"},
      {{"-dde"}, ShellCommand::FileDDE, ""},
      {{"-P", "a.vaq"}, ShellCommand::FileOpen, "a.vaq"},  // switches compare exactly
      {{"--", "-dash.vaq"}, ShellCommand::FileOpen, "-dash.vaq"},
      {{"-"}, ShellCommand::FileOpen, "-"},
      {{"--hardware", "a.vaq"}, ShellCommand::FileOpen, "a.vaq"},
  };
  for (const Case& c : cases) {
    CCommandLineInfo info;
    // The arguments come without the program's name, so the first element is already looked at,
    // and a count of zero is valid.
    ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), info);
    EXPECT_EQ(info.m_nShellCommand, c.command) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(info.m_strFileName, c.file);
    EXPECT_TRUE(info.error.empty()) << info.error;
  }
}

TEST(CommandLine, TheProgramsOwnOptions) {
  ::unsetenv(kPortBusVariable);
  // Reused by the calls below on purpose: each parse must start from the defaults, which is why
  // showHelp is false again after --version.
  CCommandLineInfo info;
  const char* help[] = {"--help"};
  ParseCommandLine(1, help, info);
  EXPECT_TRUE(info.showHelp);
  const char* version[] = {"--version"};
  ParseCommandLine(1, version, info);
  EXPECT_TRUE(info.showVersion);
  EXPECT_FALSE(info.showHelp);
  EXPECT_EQ(info.portBus, PortBusChoice::Emulated);
  const char* hardware[] = {"--hardware"};
  ParseCommandLine(1, hardware, info);
  EXPECT_EQ(info.portBus, PortBusChoice::Hardware);

  ASSERT_EQ(::setenv(kPortBusVariable, "hardware", 1), 0);
  ParseCommandLine(0, nullptr, info);
  EXPECT_EQ(info.portBus, PortBusChoice::Hardware);
  // The variable still says hardware at this point, so this shows that an option on the command
  // line wins over the environment.
  const char* emulated[] = {"--emulated"};
  ParseCommandLine(1, emulated, info);
  EXPECT_EQ(info.portBus, PortBusChoice::Emulated);
  EXPECT_TRUE(info.warning.empty()) << info.warning;

  // A value it does not take is said in one line naming those it does, and the card is used.
  for (const char* value : {"Hardware", "hw", "emulated\n", ""}) {
    // The value is compared exactly: a capital letter or a trailing line feed makes it unknown.
    // The warning does not repeat the value, so one text fits the three that are not empty.
    ASSERT_EQ(::setenv(kPortBusVariable, value, 1), 0);
    ParseCommandLine(0, nullptr, info);
    EXPECT_EQ(info.portBus, PortBusChoice::Emulated) << value;
    if (*value) {
      EXPECT_EQ(info.warning,
                "VAQPLAY_PORT_BUS: unknown value; it takes 'hardware' or 'emulated' "
                "(playing on the emulated card)");
    } else {
      EXPECT_TRUE(info.warning.empty()) << "empty is not set";
    }
  }
  ::unsetenv(kPortBusVariable);

  const char* unknown[] = {"--volume=3", "a.vaq"};
  ParseCommandLine(2, unknown, info);
  EXPECT_EQ(info.error, "unknown option '--volume=3'");
  // The option is shown on one line, its control bytes masked.
  const char* controls[] = {"--a\nb\x1b[2J"};
  ParseCommandLine(1, controls, info);
  EXPECT_EQ(info.error, "unknown option '--a?b?[2J'");
  EXPECT_NE(CommandLineHelp().find("--hardware"), std::string::npos);
}

// Zero frames means the option was not given. The value may follow as its own argument or after
// "=", and a shortened name such as "--buf" works. The whole value must be a number, so "1k" is
// refused, as are 63 and 8193 just outside the range. After an error no file is reported, even
// when one follows.
TEST(CommandLine, BufferTakesAFrameCountInRange) {
  struct Case {
    std::vector<const char*> args;
    int frames;
    std::string file, error;
  } cases[] = {
      {{"a.vaq"}, 0, "a.vaq", ""},
      {{"--buffer", "2048", "a.vaq"}, 2048, "a.vaq", ""},
      {{"a.vaq", "--buffer", "64"}, 64, "a.vaq", ""},
      {{"--buffer=512", "a.vaq"}, 512, "a.vaq", ""},
      {{"a.vaq", "--buf", "128"}, 128, "a.vaq", ""},
      {{"--buffer", "63", "a.vaq"}, 0, "", "--buffer must be 64..8192, not '63'"},
      {{"--buffer", "8193"}, 0, "", "--buffer must be 64..8192, not '8193'"},
      {{"--buffer", "1k"}, 0, "", "--buffer must be 64..8192, not '1k'"},
      {{"--buffer"}, 0, "", "--buffer needs FRAMES"},
      {{"--emulated=1"}, 0, "", "--emulated takes no value"},
  };
  for (const Case& c : cases) {
    CCommandLineInfo info;
    ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), info);
    // The last argument labels a failure; back() needs at least one argument, so a row here must
    // not be empty.
    EXPECT_EQ(info.bufferFrames, c.frames) << c.args.back();
    EXPECT_EQ(info.m_strFileName, c.file) << c.args.back();
    EXPECT_EQ(info.error, c.error) << c.args.back();
  }
  EXPECT_NE(CommandLineHelp().find("--buffer FRAMES"), std::string::npos);
}

// Names are matched whole and in lower case, so neither "pulseaudio" nor "PipeWire" is taken. An
// empty output means that none was chosen, and it stays empty when the value is refused, so error
// has to be looked at first.
TEST(CommandLine, OutputTakesOneOfTheThreeOutputs) {
  struct Case {
    std::vector<const char*> args;
    std::string output, file, error;
  } cases[] = {
      {{"a.vaq"}, "", "a.vaq", ""},
      {{"--output", "pipewire", "a.vaq"}, "pipewire", "a.vaq", ""},
      {{"a.vaq", "--output", "pulse"}, "pulse", "a.vaq", ""},
      {{"--output", "sdl"}, "sdl", "", ""},
      {{"--output", "pulseaudio", "a.vaq"},
       "",
       "",
       "--output must be pipewire, pulse or sdl, not 'pulseaudio'"},
      {{"--output", "PipeWire"}, "", "", "--output must be pipewire, pulse or sdl, not 'PipeWire'"},
      {{"--output"}, "", "", "--output needs pipewire|pulse|sdl"},
  };
  for (const Case& c : cases) {
    CCommandLineInfo info;
    ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), info);
    EXPECT_EQ(info.output, c.output) << c.args.back();
    EXPECT_EQ(info.m_strFileName, c.file) << c.args.back();
    EXPECT_EQ(info.error, c.error) << c.args.back();
  }
}

}  // namespace
}  // namespace vaq::playlist

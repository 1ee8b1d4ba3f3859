// Platform files: the case-insensitive fallback, directories that are not files, text
// lines, pipes and devices refused by name, streams handed over that never block or run on,
// whole-file replacement and the configuration directory.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

namespace vaq::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::path(VAQ_TEST_BINARY_DIR) / "files_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
  std::string Put(const std::string& name, const std::string& text) {
    const fs::path p = scratch / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string In(const std::string& name) const { return (scratch / name).string(); }
  fs::path scratch;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(FilesTest, ResolvesEachComponentOnlyWhenExactlyOneEntryMatches) {
  Put("Song.vaq", "a");
  Put("twin.vaq", "1");
  Put("TWIN.vaq", "2");
  fs::create_directories(scratch / "Sub");
  Put("Sub/x.vaq", "x");
  fs::create_directories(scratch / "pair");
  fs::create_directories(scratch / "PAIR");
  Put("PAIR/p.vaq", "p");
  struct Case {
    std::string asked, resolved;
  };
  const std::vector<Case> cases = {
      {In("Song.vaq"), In("Song.vaq")},  // exists as written
      {In("SONG.VAQ"), In("Song.vaq")},  // one entry in other case
      {In("song.vaq"), In("Song.vaq")},
      {In("Twin.VAQ"), In("Twin.VAQ")},    // two candidates: no guess
      {In("none.vaq"), In("none.vaq")},    // nothing matches
      {In("SUB/x.vaq"), In("Sub/x.vaq")},  // a directory in other case
      {In("Sub/X.VAQ"), In("Sub/x.vaq")},
      {In("sub/X.VAQ"), In("Sub/x.vaq")},
      {In("sub/none.vaq"), In("sub/none.vaq")},
      {In("PAIR/P.VAQ"), In("PAIR/p.vaq")},  // exact first, although "pair" matches too
      {In("Pair/p.vaq"), In("Pair/p.vaq")},  // two candidate directories: no guess
      {In("./SUB/../Sub/X.VAQ"), In("./Sub/../Sub/x.vaq")},
      {Upper(In("Sub/x.vaq")), In("Sub/x.vaq")},  // a full path as the play list shows it
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.asked), c.resolved) << c.asked;
}

TEST_F(FilesTest, ResolvesABareNameInTheWorkingDirectory) {
  Put("Bare.vaq", "b");
  const fs::path old = fs::current_path();
  fs::current_path(scratch);
  EXPECT_EQ(ResolvePath("BARE.VAQ"), "Bare.vaq");
  FilePtr f = OpenForRead("bare.vaq");
  EXPECT_NE(f, nullptr);
  fs::current_path(old);
}

TEST_F(FilesTest, OpensFilesButNotDirectories) {
  Put("Notes.txt", "hello");
  std::string error;
  FilePtr f = OpenForRead(In("NOTES.TXT"), &error);
  ASSERT_NE(f, nullptr) << error;
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.get()), 5u);
  EXPECT_EQ(OpenForRead(scratch.string(), &error), nullptr);
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(OpenForRead(In(""), &error), nullptr);  // "dir/": the directory again
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(OpenForRead(In("absent"), &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

TEST(SplitLines, LineFeedEndsALineAndACarriageReturnBeforeItIsDropped) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return is text
      {"a\r\r\n", {"a\r"}},  // only the one just before the line feed goes
      {"last\r", {"last\r"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST_F(FilesTest, TextLinesRoundTripWithLineFeeds) {
  const std::string path = In("list.vlq");
  ASSERT_TRUE(WriteTextLines(path, {"/music/", "A.VAQ", ""}));
  EXPECT_EQ(Contents(path), "/music/\nA.VAQ\n\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextLines(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"/music/", "A.VAQ", ""}));
  std::string error;
  EXPECT_FALSE(ReadTextLines(In("absent"), lines, &error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(FilesTest, TextLinesThatWouldNotReadBackAsWrittenAreRefused) {
  const std::string path = Put("list.vlq", "old\n");
  const std::vector<std::vector<std::string>> refused = {
      {"/music/", "A\nB.VAQ"},  // read back as two entries
      {"/music/", "A.VAQ\r"},   // read back without its carriage return
      {"\n"},
  };
  for (const auto& lines : refused) {
    std::string error;
    EXPECT_FALSE(WriteTextLines(path, lines, &error)) << testing::PrintToString(lines);
    EXPECT_EQ(error, kUnwritableLine);
    EXPECT_EQ(Contents(path), "old\n");
  }
  const std::vector<std::string> kept = {"a\rb", "\r\x01", "", "\x1b[2J"};
  ASSERT_TRUE(WriteTextLines(path, kept));
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextLines(path, lines));
  EXPECT_EQ(lines, kept);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

// Runs f on another thread and returns its result. A call still running after ten seconds
// is blocked for good: the blocked thread cannot be joined, so the test fails and the
// process ends instead of hanging the suite.
template <class F>
auto ReturnsPromptly(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked";
    std::fflush(stdout);
    std::_Exit(1);
  }
  return result.get();
}

// A named pipe or a device found by its name is refused at once, whoever holds it: a pipe's
// writer that never writes would block the reader for good.
TEST_F(FilesTest, NamedPipesAndDevicesAreRefusedAtOnceWithOrWithoutAWriter) {
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(In("idle").c_str(), 0600), 0);
  // Read and write at once: this end never waits, and it is the pipe's writer, one that
  // writes nothing.
  const int idleWriter = ::open(In("idle").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(idleWriter, 0);
  for (const std::string& path :
       {In("fifo"), In("idle"), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const std::string opened = ReturnsPromptly([&] {
      std::string error;
      return OpenForRead(path, &error) ? std::string("opened") : error;
    });
    EXPECT_EQ(opened, "Not a regular file");
    const std::string lines = ReturnsPromptly([&] {
      std::vector<std::string> read;
      std::string error;
      return ReadTextLines(path, read, &error) ? std::string("read") : error;
    });
    EXPECT_EQ(lines, "Not a regular file");
  }
  ::close(idleWriter);
}

// The program's own descriptors are read, as standard input is: what a shell hands over.
TEST_F(FilesTest, AHandedOverPipeWithoutAWriterFailsAtOnceInsteadOfWaitingForOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  const std::string error = ReturnsPromptly([&] {
    std::string reason;
    return OpenForRead("/dev/fd/" + std::to_string(fds[0]), &reason) ? std::string("opened")
                                                                     : reason;
  });
  EXPECT_EQ(error, "Pipe has no writer");
  ::close(fds[0]);
}

TEST_F(FilesTest, AHandedOverPipeWithAWriterIsReadWholeFromItsFirstByte) {
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
  const std::string text = "/music/\nA.VAQ\n";
  struct Case {
    const char* name;
    bool writtenBeforeOpen;
    bool openedOnceBefore;  // as a caller that checks a path opens before it reads it
  };
  const Case cases[] = {
      {"written before the open", true, false},
      {"written after the open", false, false},
      {"opened and closed once before", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read and write at once: this end never waits, and it is the pipe's writer.
    const int writer = ::open(In("fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string handedOver = "/proc/self/fd/" + std::to_string(writer);
    auto put = [&] {
      EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    if (c.writtenBeforeOpen) put();
    std::string error;
    if (c.openedOnceBefore) {
      EXPECT_NE(ReturnsPromptly([&] { return OpenForRead(handedOver, &error); }), nullptr) << error;
    }
    FilePtr file = ReturnsPromptly([&] { return OpenForRead(handedOver, &error); });
    ASSERT_NE(file, nullptr) << error;
    if (!c.writtenBeforeOpen) put();
    ::close(writer);  // the end of the stream once its bytes are read
    std::string got;
    char chunk[64];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) got.append(chunk, n);
    EXPECT_EQ(got, text);
  }
}

TEST_F(FilesTest, WholeFileReadsStopPastTheirLimit) {
  const std::string path = Put("ten.txt", "0123456789");
  std::string contents, error;
  EXPECT_TRUE(ReadWholeFile(path, contents, &error, 10)) << error;
  EXPECT_EQ(contents, "0123456789");
  EXPECT_FALSE(ReadWholeFile(path, contents, &error, 9));
  EXPECT_EQ(error, "too large: more than 9 bytes");
  // A stream that never ends is refused, not read until memory runs out.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  const std::string endless = "/dev/fd/" + std::to_string(zero);
  EXPECT_FALSE(ReadWholeFile(endless, contents, &error));
  EXPECT_EQ(error, "too large: more than " + std::to_string(kMaxWholeFileBytes) + " bytes");
  std::vector<std::string> lines;
  EXPECT_FALSE(ReadTextLines(endless, lines, &error));
  EXPECT_EQ(error, "too large: more than 67108864 bytes");
  ::close(zero);
}

TEST_F(FilesTest, AtomicWriteReplacesTheFileWholeAndLeavesNoTemporaries) {
  const std::string path = Put("settings.ini", "old\n");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(path, "new\n"));
  EXPECT_EQ(Contents(path), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions of the file it replaced
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AtomicWriteThroughALinkReplacesTheFileItNames) {
  const std::string real = Put("real.ini", "old\n");
  fs::create_directories(scratch / "sub" / "deeper");
  // Each link, and every link on its way, stays a link; the file at the end is replaced.
  const struct {
    const char* link;
    std::string target;
  } kLinks[] = {
      {"link.ini", "real.ini"},               // beside it
      {"sub/up.ini", "../real.ini"},          // from another directory
      {"sub/deeper/chain.ini", "../up.ini"},  // a link to a link
      {"sub/absolute.ini", real},             // by its whole path
      {"sub/through.ini", "../sub/./deeper/chain.ini"},
  };
  for (const auto& l : kLinks) fs::create_symlink(l.target, scratch / l.link);
  for (const auto& l : kLinks) {
    const std::string text = std::string("written through ") + l.link + "\n";
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(In(l.link), text, &error)) << l.link << ": " << error;
    EXPECT_EQ(Contents(real), text);
  }
  for (const auto& l : kLinks) EXPECT_TRUE(fs::is_symlink(scratch / l.link)) << l.link;
  EXPECT_EQ(
      std::distance(fs::recursive_directory_iterator(scratch), fs::recursive_directory_iterator()),
      8)
      << "a temporary was left";
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndSaysWhy) {
  const std::string path = Put("keep.ini", "old\n");
  std::string error;
  // The target is a directory.
  fs::create_directories(scratch / "adir");
  EXPECT_FALSE(WriteFileAtomic(In("adir"), "x", &error));
  EXPECT_EQ(error, "Is a directory");
  // The directory does not exist.
  EXPECT_FALSE(WriteFileAtomic(In("nodir/keep.ini"), "x", &error));
  EXPECT_EQ(error, "No such file or directory");
  // No room for the temporary file: the directory is read-only (root ignores modes).
  if (::geteuid() != 0) {
    ::chmod(scratch.c_str(), 0500);
    EXPECT_FALSE(WriteFileAtomic(path, "new\n", &error));
    EXPECT_EQ(error, "Permission denied");
    ::chmod(scratch.c_str(), 0700);
  }
  // A pipe or a device is never replaced by a regular file.
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(WriteFileAtomic(In("fifo"), "x", &error));
  EXPECT_EQ(error, "Not a regular file");
  EXPECT_TRUE(fs::is_fifo(scratch / "fifo"));
  EXPECT_EQ(Contents(path), "old\n");
  EXPECT_TRUE(fs::is_directory(scratch / "adir"));
}

TEST_F(FilesTest, WriteCutShortLikeAFullDiskKeepsTheOldFile) {
  const std::string path = Put("keep.ini", "old\n");
  // A file size limit makes the write fail part-way, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = WriteFileAtomic(path, std::string(1000, 'n'), &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(Contents(path), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

// Runs f in a child process as an ordinary user (nobody, when the tests run as root, whom
// file modes do not stop); true when f returned true.
template <class F>
bool AsOrdinaryUser(F f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(f() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A link the kernel will not follow (another user's, planted in a shared sticky directory,
// under fs.protected_symlinks; any, on a mount that follows none) is not followed here
// either: the file it names is left alone, whoever writes.
TEST_F(FilesTest, ALinkTheKernelRefusesToFollowRedirectsNoReplacement) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link as another user, or mounting, needs root";
  const std::string victim = Put("secret", "secret\n");
  ::chmod(scratch.c_str(), 0755);
  struct Case {
    const char* name;
    // In a child process: sets up the directory and plants the link `out.ini` -> victim in
    // it; false when this system gives no such case.
    std::function<bool(const std::string& dir)> plant;
  } cases[] = {
      {"another user's link in a sticky directory",
       [&](const std::string& dir) {
         return ::mkdir(dir.c_str(), 0777) == 0 && ::chmod(dir.c_str(), 01777) == 0 &&
                AsOrdinaryUser(
                    [&] { return ::symlink(victim.c_str(), (dir + "/out.ini").c_str()) == 0; });
       }},
      {"a mount that follows no links",
       [&](const std::string& dir) {
         return ::mkdir(dir.c_str(), 0755) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSYMFOLLOW, "size=64k") == 0 &&
                ::symlink(victim.c_str(), (dir + "/out.ini").c_str()) == 0;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = In("shared" + std::to_string(++n));
    const std::string link = dir + "/out.ini";
    // Exit codes from the child: 2, no such case here; 0, the write was refused.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!c.plant(dir)) ::_exit(2);
      const int direct = ::open(link.c_str(), O_WRONLY);
      if (direct >= 0) ::_exit(2);
      std::string why;
      const bool written =
          WriteFileAtomic(link, "new\n", &why) || WriteTextLines(link, {"new"}, &why);
      ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
      std::printf("(not run here, the kernel follows such a link: %s)\n", c.name);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write went through the link";
    EXPECT_EQ(Contents(victim), "secret\n");
  }
}

TEST_F(FilesTest, AReadOnlyTargetFailsAsADirectWriteWould) {
  // The directory takes new files: only the file's own mode says no.
  ::chmod(scratch.c_str(), 0777);
  const std::string path = Put("list.vlq", "old\n");
  ::chmod(path.c_str(), 0444);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  EXPECT_TRUE(AsOrdinaryUser([&] {
    std::string error;
    return !WriteFileAtomic(path, "new\n", &error) && error == "Permission denied";
  }));
  EXPECT_EQ(Contents(path), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, TheNewFileKeepsTheOldOnesOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const std::string path = Put("rodazed.ini", "old\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(FilesTest, AHardLinkedTargetIsWrittenInPlace) {
  const std::string path = Put("list.vlq", "old\n");
  ASSERT_EQ(::link(path.c_str(), In("other-name.vlq").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new and longer\n"));
  EXPECT_EQ(Contents(In("other-name.vlq")), "new and longer\n");
  ASSERT_TRUE(WriteFileAtomic(path, "short\n"));
  EXPECT_EQ(Contents(In("other-name.vlq")), "short\n");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 2);
}

// A temporary is ours to remove when no writer holds its lock, whatever process made it; its
// name is no one's to guess, so names planted in advance neither block a write nor get taken
// for ours.
TEST_F(FilesTest, TemporariesNoWriterHoldsAreRemovedOnTheNextWrite) {
  Put(".rodazed.ini.tmp-0123456789ab", "stale");
  Put(".rodazed.ini.tmp-zzzzzzzzzzzz", "stale");
  std::vector<std::string> kept = {
      ".rodazed.ini.tmp-livelivelive",  // its writer still holds it
      ".other.ini.tmp-0123456789ab",    // another file's
      ".rodazed.ini.tmp-0123456789a",   // not a name we make
      ".rodazed.ini.tmp-0123456789AB", "rodazed.ini.tmp-0123456789ab",
  };
  // What a writer that named its temporaries by process would have tried, planted ahead.
  for (int n = 0; n < 300; ++n)
    kept.push_back(".rodazed.ini.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  for (const std::string& name : kept) Put(name, "keep");
  const int live = ::open(In(kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_TRUE(WriteFileAtomic(In("rodazed.ini"), "new\n", &error)) << error;
  ::close(live);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back("rodazed.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(Contents(In("rodazed.ini")), "new\n");
}

// While a replacement is open, its temporary is held: another writer of the same file leaves
// it alone.
TEST_F(FilesTest, AnOpenReplacementsTemporaryIsLeftToItsWriter) {
  FileReplacement first;
  ASSERT_TRUE(first.Open(In("list.vlq")));
  ASSERT_TRUE(first.Write("first\n"));
  ASSERT_TRUE(WriteFileAtomic(In("list.vlq"), "second\n"));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(Contents(In("list.vlq")), "first\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

class ConfigDirTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    for (const char* name : {"VAQPLAY_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      savedVariables.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : savedVariables) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  static void Set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables;
};

TEST_F(ConfigDirTest, ChoosesOwnVariableThenXdgThenHome) {
  struct Case {
    const char* own;
    const char* xdg;
    const char* home;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"/tmp/vaq-own/", "/x", "/h", "/tmp/vaq-own"},
      {"", "/x/cfg", "/h", "/x/cfg/vaqplay"},
      {nullptr, "/x/cfg/", "/h", "/x/cfg/vaqplay"},
      {nullptr, "relative", "/h", "/h/.config/vaqplay"},  // a relative XDG path is ignored
      {nullptr, nullptr, "/home/u", "/home/u/.config/vaqplay"},
  };
  for (const Case& c : cases) {
    Set("VAQPLAY_CONFIG_DIR", c.own);
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    EXPECT_EQ(ConfigDir(), c.dir);
  }
  Set("VAQPLAY_CONFIG_DIR", "/tmp/vaq-own");
  EXPECT_EQ(ConfigPath("rodazed.ini"), "/tmp/vaq-own/rodazed.ini");
}

TEST_F(ConfigDirTest, ARelativeOwnDirectoryStaysWhereTheProgramStarted) {
  // The test binary starts in its build directory and each test ends back there.
  const fs::path start = fs::current_path();
  Set("VAQPLAY_CONFIG_DIR", "portable/cfg/");
  EXPECT_EQ(ConfigDir(), (start / "portable/cfg").string());
  fs::current_path(scratch);  // as the window does when it goes to the song directory
  EXPECT_EQ(ConfigDir(), (start / "portable/cfg").string());
  EXPECT_EQ(ConfigPath("rodazed.ini"), (start / "portable/cfg/rodazed.ini").string());
  fs::current_path(start);
}

TEST_F(ConfigDirTest, IsCreatedWhenFirstNeeded) {
  const fs::path dir = scratch / "a" / "b";
  Set("VAQPLAY_CONFIG_DIR", dir.c_str());
  EXPECT_FALSE(fs::exists(dir));  // knowing the directory does not create it
  EXPECT_EQ(ConfigDir(), dir.string());
  std::string error;
  ASSERT_TRUE(EnsureConfigDir(&error)) << error;
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(WriteTextLines(ConfigPath("rodazed.ini"), {"0", "0", "0"}));
  Put("plainfile", "");
  Set("VAQPLAY_CONFIG_DIR", In("plainfile").c_str());
  EXPECT_FALSE(EnsureConfigDir(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vaq::platform

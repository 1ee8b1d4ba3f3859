// The chip fed by stamped writes, and register logs: parsing, errors and rendering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "opl3/card.h"
#include "opl3/register_log.h"

namespace vaq::opl3 {
namespace {

// A short note: OPL3 mode, channel 0 with a loud carrier, key-on at `keyAt`.
std::vector<RegisterWrite> Note(uint64_t keyAt) {
  // The last two writes differ only in bit 0x20 of B0, the key bit, so the note is released at an
  // unchanged pitch. Note(17) has its key-on at 17 and key-off at 57.
  return {{0, 0x105, 0x01}, {0, 0x023, 0x01},     {0, 0x063, 0xF0},         {0, 0x0A0, 0x44},
          {0, 0x0C0, 0x31}, {keyAt, 0x0B0, 0x32}, {keyAt + 40, 0x0B0, 0x12}};
}

// The expected frames: a bare chip stepped one frame at a time, with the due writes made by hand,
// in list order, before each frame.
std::vector<int16_t> Reference(const std::vector<RegisterWrite>& writes, size_t frames) {
  Chip chip;
  std::vector<int16_t> out(2 * frames);
  size_t next = 0;
  for (size_t n = 0; n < frames; ++n) {
    // With <= a write stamped earlier than the one listed before it is still made, right after it;
    // with == it would hold up the rest of the list.
    while (next < writes.size() && writes[next].time <= n) {
      chip.Write(writes[next].reg, writes[next].value);
      ++next;
    }
    chip.Generate(out.data() + 2 * n);
  }
  return out;
}

TEST(TimedChip, AppliesEachWriteBeforeTheFrameItIsStampedWith) {
  const auto writes = Note(17);
  TimedChip timed;
  for (const RegisterWrite& w : writes) timed.OnWrite(w);
  std::vector<int16_t> out(2 * 100);
  // The key-on at 17 lies inside the first piece and the key-off at 57 inside the third, so Render
  // has to apply writes partway through a piece. Offsets count samples, two per frame: frame 31
  // starts at 62.
  timed.Render(out.data(), 30);  // render in pieces that straddle the stamps
  timed.Render(out.data() + 60, 1);
  timed.Render(out.data() + 62, 69);
  EXPECT_EQ(out, Reference(writes, 100));
  EXPECT_EQ(timed.Position(), 100u);
  EXPECT_EQ(timed.Pending(), 0u);
}

TEST(TimedChip, LateAndBackwardStampsAreAppliedAtOnce) {
  TimedChip timed;
  std::vector<int16_t> out(2 * 60);
  timed.Render(out.data(), 20);
  // Stamped before the position: all applied before frame 20. Then a stamp that goes back (22
  // after 25) is applied with the later one, after it.
  const std::vector<RegisterWrite> queued = {{3, 0x105, 0x01},  {3, 0x023, 0x01}, {3, 0x063, 0xF0},
                                             {3, 0x0A0, 0x44},  {3, 0x0C0, 0x31}, {5, 0x0B0, 0x32},
                                             {25, 0x043, 0x10}, {22, 0x043, 0x20}};
  for (const RegisterWrite& w : queued) timed.OnWrite(w);
  timed.Render(out.data() + 40, 40);

  std::vector<RegisterWrite> asApplied;
  // Reference would make a write stamped 3 before frame 3, so the six late ones are restamped with
  // 20, the first frame they can still affect.
  for (size_t i = 0; i < 6; ++i) asApplied.push_back({20, queued[i].reg, queued[i].value});
  asApplied.push_back({25, 0x043, 0x10});
  // Queue order leaves 0x20 in the register from frame 25 on. Sorting by stamp would make this
  // write at 22 and leave 0x10 instead.
  asApplied.push_back({25, 0x043, 0x20});
  EXPECT_EQ(out, Reference(asApplied, 60));
}

TEST(TimedChip, AFullQueueAppliesTheOldestWriteRatherThanLoseOne) {
  // Room for two writes: the third finds the queue full, so the first goes to the chip at once,
  // ahead of its stamp, and two stay pending.
  TimedChip timed(2);
  timed.OnWrite({10, 0x0A0, 0x11});
  timed.OnWrite({10, 0x0A0, 0x22});
  timed.OnWrite({10, 0x0A0, 0x33});
  EXPECT_EQ(timed.chip().Register(0x0A0), 0x11);
  EXPECT_EQ(timed.Pending(), 2u);
  // Eleven frames are 0 to 10, the fewest that reach stamp 10.
  std::vector<int16_t> out(2 * 11);
  timed.Render(out.data(), 11);
  EXPECT_EQ(timed.chip().Register(0x0A0), 0x33);
}

TEST(RegisterLog, ParsesWritesCommentsAndTheEnd) {
  RegisterLog log;
  const Status parsed = ParseRegisterLog(
      "# a comment\r\n\n0 1 05 01\r\n3 0 B0 2a\n3 0 a0 Ff\nend 10\n# trailing\n", log);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(log.writes.size(), 3u);
  // The array number becomes bit 8 of the register: array 1, register 05 is 0x105.
  EXPECT_EQ(log.writes[0].reg, 0x105);
  EXPECT_EQ(log.writes[1].sample, 3u);
  EXPECT_EQ(log.writes[1].reg, 0x0B0);
  EXPECT_EQ(log.writes[1].value, 0x2A);
  EXPECT_EQ(log.writes[2].value, 0xFF);
  EXPECT_EQ(log.frames, 10u);
}

TEST(RegisterLog, ReportsTheLineOfEachFault) {
  struct Case {
    const char* text;
    // Counted from 1; 0 means the fault belongs to no single line.
    size_t line;
  };
  const Case cases[] = {
      {"0 0 20 01\n", 0},                    // no end line
      {"0 2 20 01\nend 5\n", 1},             // array out of range
      {"x 0 20 01\nend 5\n", 1},             // sample not a number
      {"0 0 120 01\nend 5\n", 1},            // register of three digits
      {"0 0 20 1g\nend 5\n", 1},             // value not hex
      {"0 0 20\nend 5\n", 1},                // too few fields
      {"5 0 20 01\n4 0 20 01\nend 9\n", 2},  // going backwards
      {"0 0 20 01\nend\n", 2},               // end without a count
      {"7 0 20 01\nend 7\n", 2},             // a write at the end
      {"end 4\n0 0 20 01\n", 2},             // text after the end
      {"-1 0 20 01\nend 4\n", 1},            // negative sample
  };
  for (const Case& c : cases) {
    RegisterLog log;
    const Status parsed = ParseRegisterLog(c.text, log);
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.line(), c.line) << c.text;
    EXPECT_FALSE(parsed.error().empty()) << c.text;
  }
}

TEST(RegisterLog, FilesThatAreNotLogsFailAtOnceWithTheirReason) {
  const std::string dir = VAQ_TEST_BINARY_DIR;
  const std::string fifo = dir + "/register_log.fifo";
  std::remove(fifo.c_str());
  // An ordinary blocking open for reading would wait here, as nobody has this FIFO open for
  // writing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string idle = dir + "/register_log_idle.fifo";
  std::remove(idle.c_str());
  ASSERT_EQ(::mkfifo(idle.c_str(), 0600), 0);
  // O_RDWR opens a FIFO on Linux without waiting for a partner. While this descriptor is held a
  // reader can open the FIFO too, but a blocking read would wait for bytes that never come.
  const int idleWriter = ::open(idle.c_str(), O_RDWR | O_CLOEXEC);  // writes nothing
  ASSERT_GE(idleWriter, 0);
  // The device never reports an end of file, so a load through this descriptor can stop only at
  // the size limit.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  const struct {
    std::string path, message;
  } cases[] = {
      {"/nonexistent/dir/none.log", "No such file or directory"},
      {dir, "Is a directory"},
      {fifo, "Not a regular file"},
      {idle, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {"/dev/fd/" + std::to_string(zero), "too large: more than 67108864 bytes"},  // handed over
  };
  for (const auto& c : cases) {
    RegisterLog log;
    auto load = std::async(std::launch::async, [&] { return LoadRegisterLog(c.path, log); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the read blocked";  // the thread cannot be joined: end here
      // A future from std::async waits for its thread when destroyed, so leaving the test would
      // hang as well. _Exit runs no destructors and need not flush stdio, hence the flush first.
      std::fflush(stdout);
      std::_Exit(1);
    }
    const Status loaded = load.get();
    EXPECT_FALSE(loaded.ok()) << c.path;
    EXPECT_EQ(loaded.line(), 0u) << c.path;
    EXPECT_EQ(loaded.error(), c.message) << c.path;
  }
  ::close(idleWriter);
  ::close(zero);
  std::remove(idle.c_str());
  std::remove(fifo.c_str());
}

TEST(RegisterLog, RenderingMatchesWritingByHand) {
  RegisterLog log;
  ASSERT_TRUE(ParseRegisterLog(
      "0 1 05 01\n0 0 23 01\n0 0 63 f0\n0 0 a0 44\n0 0 c0 31\n5 0 b0 32\nend 60\n", log));
  Chip chip;
  std::vector<int16_t> out(2 * log.frames);
  RenderRegisterLog(log, chip, out.data());
  std::vector<RegisterWrite> writes;
  for (const LoggedWrite& w : log.writes) writes.push_back({w.sample, w.reg, w.value});
  EXPECT_EQ(out, Reference(writes, 60));
}

TEST(RegisterLog, CursorPiecesThatStraddleTheStampsRenderTheSameFrames) {
  RegisterLog log;
  for (const RegisterWrite& w : Note(17)) log.writes.push_back({w.time, w.reg, w.value});
  log.frames = 100;
  Chip chip;
  RegisterLogCursor cursor(log);
  std::vector<int16_t> out(2 * 100);
  size_t done = 0;
  // The first four pieces end after 17, 18, 57 and 58 frames, so the key-on at 17 and the key-off
  // at 57 each get a piece of one frame. The last asks for 1000 with 42 left, and the cursor must
  // stop there because the buffer holds 100 frames.
  for (const size_t piece : {17u, 1u, 39u, 1u, 1000u})
    done += cursor.Render(chip, out.data() + 2 * done, piece);
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(cursor.Render(chip, out.data(), 1), 0u);
  EXPECT_EQ(out, Reference(Note(17), 100));
}

}  // namespace
}  // namespace vaq::opl3

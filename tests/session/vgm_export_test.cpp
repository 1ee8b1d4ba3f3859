// VGM export: the file layout, and the recorded stream of a real playback.
#include "session/vgm_export.h"
#include "engine/vgm_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fm/fm.h"
#include "song/song_writer.h"
#include "support/player_rig.h"

namespace vaq::session {
namespace {

using engine::RecordPlayback;

// Checks the exporter from both sides: fixed bytes pin the file layout, and a small decoder turns
// command streams back into timed register writes. The playback tests write a song to disk, run it
// through RecordPlayback and compare what comes out. One of them renders its expected writes from
// direct driver calls at hand-worked times, then sends the recording through BuildVgm and Decode
// to show that nothing is lost on the way.
uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Decodes the command stream back into writes; fails on any command we never write.
::testing::AssertionResult Decode(const std::vector<uint8_t>& vgm, std::vector<VgmWrite>& out) {
  // The header stores this offset relative to its own position, so 0x34 + 0x4C gives 0x80.
  size_t pos = 0x34 + Read32(vgm, 0x34);
  uint64_t now = 0;
  while (pos < vgm.size()) {
    const uint8_t cmd = vgm[pos];
    if (cmd == 0x66) return ::testing::AssertionSuccess();
    if (cmd == 0x5E || cmd == 0x5F) {
      // Bit 8 of the register number carries the register array: 0x5F with register 0x05 becomes
      // 0x105.
      out.push_back(
          {now, static_cast<uint16_t>((cmd == 0x5F ? 0x100 : 0) | vgm[pos + 1]), vgm[pos + 2]});
      pos += 3;
    } else if (cmd == 0x61) {
      // The wait is 16 bits, low byte first, so one command covers at most 65535 samples and
      // longer gaps arrive as several that add up here.
      now += vgm[pos + 1] | vgm[pos + 2] << 8;
      pos += 3;
    } else if (cmd == 0x62 || cmd == 0x63) {
      now += cmd == 0x62 ? 735 : 882;
      pos += 1;
    } else if (cmd >= 0x70 && cmd <= 0x7F) {
      // The short form counts from one: 0x70 waits 1 sample, 0x7F waits 16.
      now += cmd - 0x6F;
      pos += 1;
    } else {
      return ::testing::AssertionFailure() << "unexpected command " << int{cmd} << " at " << pos;
    }
  }
  // Running off the end of the data is a failure too, so a stream without 0x66 can't pass.
  return ::testing::AssertionFailure() << "no end mark";
}

// Halves round up, as 220.5 to 221 shows. The one-hour case needs 64-bit arithmetic: 3600000000
// times 44100 doesn't fit in 32 bits.
TEST(VgmSample, RoundsMicrosecondsToTheNearest44100HzSample) {
  const struct {
    uint64_t us, sample;
  } cases[] = {{0, 0},
               {10000, 441},
               {5000, 221 /* 220.5 */},
               {41000, 1808},
               {22, 1 /* 0.97 */},
               {11, 0 /* 0.49 */},
               {3600000000, 158760000}};
  for (const auto& c : cases) EXPECT_EQ(VgmSampleOfUs(c.us), c.sample) << c.us;
}

TEST(VgmFile, GoldenBytesForASmallStream) {
  // The gaps of 0, 16, 735, 882 and 70000 samples each draw a different wait encoding, or none at
  // all.
  const std::vector<VgmWrite> writes{{0, 0x0BD, 0x20},
                                     {0, 0x105, 0x01},
                                     {16, 0x0A0, 0x44},
                                     {16 + 735, 0x1B0, 0x31},
                                     {16 + 735 + 882, 0x0B0, 0x11},
                                     {16 + 735 + 882 + 70000, 0x0B0, 0x01}};
  const std::vector<uint8_t> vgm = BuildVgm(writes, "Az\xE9");
  // 28 bytes of commands including the end mark, plus the first byte of the tag, which shows that
  // the tag follows with no padding.
  const std::vector<uint8_t> data(vgm.begin() + 0x80, vgm.begin() + 0x80 + 29);
  const std::vector<uint8_t> expectedData{
      0x5E, 0xBD, 0x20, 0x5F, 0x05, 0x01,  // two writes at 0: array 0, then array 1
      0x7F, 0x5E, 0xA0, 0x44,              // 16 samples: the short form
      0x62, 0x5F, 0xB0, 0x31,              // 735
      0x63, 0x5E, 0xB0, 0x11,              // 882
      0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11,  // 70000 = 65535 + 4465 (0x1171)
      0x5E, 0xB0, 0x01, 0x66, 'G'};
  EXPECT_EQ(data, expectedData);

  EXPECT_EQ(std::string(vgm.begin(), vgm.begin() + 4), "Vgm ");
  EXPECT_EQ(Read32(vgm, 0x04), vgm.size() - 4);
  EXPECT_EQ(Read32(vgm, 0x08), 0x151u);
  EXPECT_EQ(Read32(vgm, 0x18), 16u + 735 + 882 + 70000);  // total samples
  EXPECT_EQ(Read32(vgm, 0x1C), 0u);                       // no loop
  EXPECT_EQ(Read32(vgm, 0x20), 0u);
  EXPECT_EQ(Read32(vgm, 0x34), 0x4Cu);  // data at 0x80
  EXPECT_EQ(Read32(vgm, 0x5C), 14318180u);
  // Every other header word from 0x0C up must be zero; a newly filled field has to be added to
  // these exceptions.
  for (size_t at = 0x0C; at < 0x80; at += 4) {
    if (at != 0x14 && at != 0x18 && at != 0x34 && at != 0x5C) {
      EXPECT_EQ(Read32(vgm, at), 0u) << at;
    }
  }
  const size_t gd3 = 0x14 + Read32(vgm, 0x14);
  ASSERT_EQ(gd3, 0x80u + 28);
  const std::vector<uint8_t> tag(vgm.begin() + static_cast<long>(gd3), vgm.end());
  // The length 28 excludes the 12 bytes before the text: 8 for three characters and their
  // terminator, 20 for ten bare terminators. The title byte 0xE9 widens to the code unit 0x00E9.
  std::vector<uint8_t> expectedTag{'G', 'd', '3', ' ', 0x00, 0x01, 0, 0, 28, 0, 0,
                                   0,   'A', 0,   'z', 0,    0xE9, 0, 0, 0};  // title, UTF-16LE
  expectedTag.resize(12 + 28, 0);                                             // ten empty strings
  EXPECT_EQ(tag, expectedTag);
}

TEST(VgmFile, EmptyStreamIsAValidFileOfZeroSamples) {
  const std::vector<uint8_t> vgm = BuildVgm({}, "");
  std::vector<VgmWrite> decoded;
  EXPECT_TRUE(Decode(vgm, decoded));
  EXPECT_TRUE(decoded.empty());
  EXPECT_EQ(Read32(vgm, 0x18), 0u);
  EXPECT_EQ(Read32(vgm, 0x04), vgm.size() - 4);
}

// A failed write is only recorded, since ASSERT_TRUE can't be used in a function that returns a
// value. Callers remove the file.
std::string WriteSong(const song::SongWriter& w, const char* name) {
  const std::string path = std::string(VAQ_TEST_BINARY_DIR) + "/" + name;
  EXPECT_TRUE(w.WriteFile(path));
  return path;
}

TEST(VgmRecord, HoldsTheWritesFromPlayToTheEndOfSongStopAtTheirTimes) {
  // 24 ticks per beat at 120: 20 ms; the tempo event of 60 at tick 2 makes 41 ms, counted
  // from the callback that runs it.
  song::SongWriter w;
  w.Title("Golden").TicksPerBeat(24).InitialTempo(120).Rhythm(true);
  w.AddTrack().Volume(0, 127).Note(1, 60, 2).Volume(4, 64);
  w.AddTrack(0x01).Volume(0, 10);
  w.Control().Tempo(2, 60);
  const std::string path = WriteSong(w, "vgm_golden.vaq");

  fm::FmRestorePowerOnState();  // the recording starts from it
  const sequencer::testing::BendCache cache;
  std::vector<VgmWrite> writes;
  std::string title;
  const Status recorded = RecordPlayback(path, writes, title);
  ASSERT_TRUE(recorded) << recorded.error();
  std::remove(path.c_str());
  EXPECT_EQ(title, "Golden");

  // The same driver calls at the times the rules give: Play's at 0; ticks 0 and 1 in the
  // first period (20 ms); the tempo event at 40 ms; ticks 3 and 4 at 81 and 122 ms.
  using sequencer::testing::Expected;
  Expected e;
  e.Ms(0, [] { Expected::Prologue(1, {1}); });
  // Each expected volume is one below the song's value. The zeros match no event in the song; they
  // come right after each track's last one.
  e.Ms(20, [] {
    fm::FmSetVolume(0, 126);
    fm::FmSetVolume(1, 9);
    fm::FmSetVolume(1, 0);
    fm::FmNoteOn(0, 60);
  });
  // The note starts at tick 1 and lasts 2 ticks, so its release belongs to tick 3: 40 + 41 = 81
  // ms.
  e.Ms(81, [] { fm::FmNoteOff(0); });
  e.Ms(122, [] {
    fm::FmSetVolume(0, 63);
    fm::FmSetVolume(0, 0);
    Expected::SilenceAll();
  });
  std::vector<VgmWrite> expected;
  // Absolute times are converted, not gaps, so rounding errors don't add up.
  for (const auto& x : e.Render(cache)) expected.push_back({VgmSampleOfUs(x.us), x.reg, x.value});
  EXPECT_EQ(writes, expected);

  std::vector<uint64_t> times;
  for (const VgmWrite& x : writes) {
    if (times.empty() || times.back() != x.sample) times.push_back(x.sample);
  }
  // 40 ms (sample 1764) is absent because the tempo change writes nothing to the chip.
  EXPECT_EQ(times, (std::vector<uint64_t>{0, 882, 3572, 5380}));

  const std::vector<uint8_t> vgm = BuildVgm(writes, title);
  std::vector<VgmWrite> decoded;
  ASSERT_TRUE(Decode(vgm, decoded));
  EXPECT_EQ(decoded, writes);
  EXPECT_EQ(Read32(vgm, 0x18), 5380u);
}

TEST(VgmRecord, NothingToPlayGivesThePlayWritesAloneAndDamageGivesAReason) {
  song::SongWriter silent;
  silent.TicksPerBeat(24).InitialTempo(120);
  silent.AddTrack(0x00).Volume(0, 127);
  const std::string path = WriteSong(silent, "vgm_silent.vaq");
  // The dummy entry proves that RecordPlayback empties the caller's vector.
  std::vector<VgmWrite> writes{{1, 2, 3}};
  std::string title;
  const Status recorded = RecordPlayback(path, writes, title);
  EXPECT_TRUE(recorded) << recorded.error();
  EXPECT_TRUE(writes.empty());  // Play found nothing to play before it touched the chip

  std::vector<uint8_t> bytes = silent.Bytes();
  bytes.resize(bytes.size() - 1);  // the control track's block is cut short
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes, so it must come before the file is read again.
  std::fclose(f);
  const Status refused = RecordPlayback(path, writes, title);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().find("truncated"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find('\n'), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vaq::session

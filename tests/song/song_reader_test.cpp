// Reading song files into the player's data: round trips through the song writer, the
// file's edge cases, and every rule for damaged files.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <thread>

#include "song/song.h"
#include "song/song_writer.h"
#include "song/track_events.h"
#include "support/song_fixtures.h"

namespace vaq::song {
namespace {

using fixtures::EverythingSong;
using fixtures::TinySong;

// Loads songs built in memory, or read from open files and pipes, into a SongPlayerData and
// compares the result with what the song writer wrote. Load passes on ReadSong's 1 for success or
// 0 for refusal, and ExpectHoldsNothing checks that a refusal leaves no tracks, instruments or
// per-track arrays behind. Several tests load a good song into the same player first, because the
// header buffer is reused and the earlier song must neither survive a refusal nor lend its header
// to the next file.
int Load(SongPlayerData& player, const std::vector<uint8_t>& bytes) {
  MemorySongFile file(bytes);
  return player.ReadSong(file);
}

// Must hold for a player that has not loaded anything as well as after a refused file, so it can
// be used on both.
void ExpectHoldsNothing(const SongPlayerData& p) {
  EXPECT_EQ(p.song.loaded, 0u);
  EXPECT_EQ(p.song.trackCount, 0);
  EXPECT_EQ(p.song.instrumentCount, 0);
  EXPECT_EQ(p.song.tracks, nullptr);
  EXPECT_EQ(p.song.instruments, nullptr);
  for (const auto* array :
       {&p.trackVolume, &p.trackNote, &p.trackPitch, &p.trackInstrument, &p.trackPan,
        &p.volumeChanged, &p.noteStarted, &p.pitchChanged, &p.instrumentChanged, &p.panChanged})
    EXPECT_EQ(*array, nullptr);
  EXPECT_NE(p.song.header, nullptr);  // the header buffer stays with the player
}

TEST(SongPlayerData, StartsStoppedAndEmptyWithDocumentedValues) {
  SongPlayerData p;
  EXPECT_EQ(p.state.load(), PlayState::Stopped);
  EXPECT_EQ(p.masterVolume, 127);
  EXPECT_EQ(p.volumePercent, 100);
  EXPECT_EQ(p.tempoPercent, 100);
  EXPECT_EQ(p.songTime, 0);
  EXPECT_EQ(p.ticksToNext, 0);
  EXPECT_EQ(p.timerId, 0u);
  ExpectHoldsNothing(p);
}

TEST(SongReader, RoundTripKeepsHeaderTracksInstrumentsAndEventData) {
  const SongWriter w = EverythingSong();
  SongPlayerData p;
  ASSERT_EQ(Load(p, w.Bytes()), 1) << p.LoadError();
  EXPECT_EQ(p.LoadError(), "");
  const SongData& s = p.song;
  EXPECT_EQ(s.loaded, 1u);
  EXPECT_EQ(p.Title(), "Everything");
  EXPECT_EQ(s.header->percussion.get(), 1);
  EXPECT_EQ(s.header->ticksPerBeat.get(), 6);
  EXPECT_EQ(s.header->initialTempo.get(), 132);
  ASSERT_EQ(s.trackCount, 3);
  ASSERT_EQ(s.instrumentCount, 6);

  // Bit 7 of a kind byte is dropped: 0x81 is a four-operator track, 0x80 a track that is off.
  const uint8_t kinds[] = {1, 0, 2, kControlTrackKind};
  // The tracks array has trackCount + 1 entries with the control track last, so for these 3
  // channel tracks it is tracks[3] and the loop has to run with <=.
  for (int t = 0; t <= s.trackCount; ++t) {
    SCOPED_TRACE(t);
    const TrackWriter& written = t < s.trackCount ? w.Track(static_cast<size_t>(t)) : w.Control();
    const std::vector<uint8_t> data = written.EventData();
    const TrackState& track = s.tracks[t];
    EXPECT_EQ(track.kind, kinds[t]);
    EXPECT_EQ(track.eventCount, written.EventCount());
    // A size mismatch has to end the test here, because the memcmp below reads data.size() bytes
    // from both sides.
    ASSERT_EQ(track.dataSize, data.size());
    EXPECT_EQ(0, std::memcmp(track.data.get(), data.data(), data.size()));
    EXPECT_EQ(track.readPos, 0u);
    EXPECT_EQ(track.active, 1);
    EXPECT_EQ(track.noteOffTime, 0xFFFF);
    EXPECT_EQ(track.resumeTime, 0xFFFF);
  }

  const InstrumentRecord& organ = s.instruments[0];
  EXPECT_EQ(organ.type, 0);
  EXPECT_STREQ(organ.shortName, "ORGAN4");
  // This name is 19 characters and fills its field with no NUL, so the length comes from sizeof; a
  // C string comparison would read on into the next field.
  EXPECT_EQ(std::string(organ.longName, sizeof organ.longName), std::string("Four-operator organ"));
  EXPECT_EQ(organ.feedback1, 0x0B);
  EXPECT_EQ(organ.feedback2, 0x01);
  EXPECT_EQ(organ.operator4.regE0, 0x01);
  EXPECT_EQ(organ.operator3.reg20, 0x21);
  const uint8_t types[] = {0, 1, 5, 7, 12, 200};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.instruments[i].type, types[i]) << i;
  EXPECT_STREQ(s.instruments[3].shortName, "SNARE");
  EXPECT_EQ(s.instruments[3].operator2.reg60, 0xF4);
  EXPECT_STREQ(s.instruments[4].longName, "Names only");
}

TEST(SongReader, EachInstrumentTypeConsumesItsRecordLength) {
  // Every type is followed by a type 12 record whose names prove where it began.
  struct Case {
    uint8_t type;
    size_t length;
  };
  // A record of 28 bytes is the type byte plus names of 8 and 19 bytes. Two operators of five
  // registers and a feedback byte add 11, giving 39, and a second such set gives 50. The other
  // types, unknown ones included, take just the type byte.
  std::vector<Case> cases = {{0, 50},  {1, 39}, {2, 39}, {3, 1},  {4, 1},   {5, 1},
                             {6, 39},  {7, 39}, {8, 39}, {9, 39}, {10, 39}, {11, 1},
                             {12, 28}, {13, 1}, {99, 1}, {255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    SongWriter w;
    InstrumentRecord r = BareInstrument(c.type);
    // The type is the first byte, so the fill starts one byte in. If the reader took too few
    // bytes, the next record would begin with 0xEE in place of type 12 and its names would not
    // match.
    std::memset(reinterpret_cast<uint8_t*>(&r) + 1, 0xEE, sizeof r - 1);  // payload bytes
    w.AddInstrument(r);
    w.AddInstrument(NamedInstrument("MARK", "Next record"));
    const std::vector<uint8_t> bytes = w.Bytes();
    // The header is 76 bytes, the marker record 28 and the empty control track block 6, so type 1
    // gives 76 + 39 + 28 + 6 = 149.
    EXPECT_EQ(bytes.size(), 76 + c.length + 28 + 6);
    SongPlayerData p;
    ASSERT_EQ(Load(p, bytes), 1) << p.LoadError();
    EXPECT_EQ(p.song.instruments[0].type, c.type);
    EXPECT_STREQ(p.song.instruments[1].shortName, "MARK");
    EXPECT_STREQ(p.song.instruments[1].longName, "Next record");
  }
}

TEST(SongReader, NoChannelTracksHoldsOnlyTheControlTrack) {
  SongWriter w;
  w.Control().Tempo(0, 90).MasterVolume(4, 64);
  const std::vector<uint8_t> bytes = w.Bytes();
  // After the header come the 6-byte start of the control track's block and two events of 4 bytes
  // each, a 16-bit delta, a type and a value: 76 + 6 + 8 = 90.
  EXPECT_EQ(bytes.size(), 76u + 6 + 2 + 2 + 2 + 2);
  SongPlayerData p;
  ASSERT_EQ(Load(p, bytes), 1) << p.LoadError();
  EXPECT_EQ(p.song.trackCount, 0);
  EXPECT_EQ(p.song.tracks[0].kind, kControlTrackKind);
  EXPECT_EQ(p.song.tracks[0].eventCount, 2);
  ASSERT_NE(p.trackNote, nullptr);  // one entry, for the control track
  p.trackNote[0] = 7;
  EXPECT_NE(p.trackVolume, nullptr);
}

TEST(SongReader, ReadingTheSameFileTwiceGivesTheSameSong) {
  const std::vector<uint8_t> bytes = EverythingSong().Bytes();
  SongPlayerData p;
  ASSERT_EQ(Load(p, bytes), 1);
  // The bytes are copied out because the next ReadSong on this player replaces the arrays that
  // hold them.
  std::vector<std::vector<uint8_t>> first;
  for (int t = 0; t <= p.song.trackCount; ++t)
    first.emplace_back(p.song.tracks[t].data.get(),
                       p.song.tracks[t].data.get() + p.song.tracks[t].dataSize);
  std::vector<InstrumentRecord> instruments(p.song.instruments.get(),
                                            p.song.instruments.get() + p.song.instrumentCount);
  ASSERT_EQ(Load(p, TinySong().Bytes()), 1);  // something else in between
  ASSERT_EQ(Load(p, bytes), 1);
  // The copy has four entries, three channel tracks and the control track, so the count must match
  // before first[t] is indexed.
  ASSERT_EQ(p.song.trackCount, 3);
  for (int t = 0; t <= p.song.trackCount; ++t)
    EXPECT_EQ(std::vector<uint8_t>(p.song.tracks[t].data.get(),
                                   p.song.tracks[t].data.get() + p.song.tracks[t].dataSize),
              first[t]);
  EXPECT_EQ(0, std::memcmp(p.song.instruments.get(), instruments.data(),
                           instruments.size() * sizeof(InstrumentRecord)));
}

TEST(SongReader, AcceptsTwentyTracksAndIgnoresBytesAfterTheLastBlock) {
  SongWriter w;
  for (int i = 0; i < kMaxTracks; ++i) w.AddTrack(2).Note(0, static_cast<uint8_t>(40 + i), 1);
  w.TrailingBytes({0xDE, 0xAD, 0xBE, 0xEF});
  SongPlayerData p;
  ASSERT_EQ(Load(p, w.Bytes()), 1) << p.LoadError();
  EXPECT_EQ(p.song.trackCount, kMaxTracks);
}

TEST(SongReader, KeepsEventsThatRunPastTheirDataForTheSequencerToBound) {
  // An eventCount larger than the data is not the reader's to judge: the data is kept as
  // the file holds it, and every walk over it stops at dataSize.
  SongWriter w;
  w.AddTrack(2).Note(0, 60, 4).Note(4, 62, 4).EventCountOverride(40);
  SongPlayerData p;
  ASSERT_EQ(Load(p, w.Bytes()), 1);
  // Each note takes 6 bytes, so the walk uses up all 12, counts 2 of the claimed 40 events and
  // reports the track as truncated.
  const TrackSummary summary = SummarizeTrack(p.song.tracks[0]);
  EXPECT_EQ(summary.eventsReadable, 2u);
  EXPECT_TRUE(summary.truncated);
}

TEST(SongReader, TitleEndsAtItsNulOrAtByte53) {
  struct Case {
    std::vector<std::pair<size_t, uint8_t>> bytes;
    std::string title;
  };
  const std::string full(44, 'x');
  std::vector<std::pair<size_t, uint8_t>> noNul;
  // Offsets 10 to 53 are the whole 44-byte title field, which is why the expected title is 44
  // characters long.
  for (size_t i = 10; i < 54; ++i) noNul.emplace_back(i, 'x');
  const std::vector<Case> cases = {
      {{}, "Tiny"},
      {{{12, 0}}, "Ti"},  // an early NUL ends it; bytes after are not read
      {{{10, 0}, {11, 'Q'}}, ""},
      {noNul, full},  // no NUL at all: cut at byte 53
  };
  for (const Case& c : cases) {
    // A fresh song for each case keeps one case's byte overrides out of the next.
    SongWriter w = TinySong();
    for (const auto& [offset, value] : c.bytes) w.HeaderByte(offset, value);
    SongPlayerData p;
    ASSERT_EQ(Load(p, w.Bytes()), 1);
    EXPECT_EQ(p.Title(), c.title);
  }
}

TEST(SongReader, RefusesEachKindOfDamagedFileWithItsReasonAndHoldsNothing) {
  for (const fixtures::DamagedSong& d : fixtures::DamagedSongs()) {
    SCOPED_TRACE(d.name);
    SongPlayerData p;
    ASSERT_EQ(Load(p, EverythingSong().Bytes()), 1);  // a previous song is released too
    EXPECT_EQ(Load(p, d.bytes), 0);
    EXPECT_EQ(p.LoadError(), d.reason);
    // The header buffer outlives a refusal, yet nothing of the old or the refused title may show
    // through it.
    EXPECT_EQ(p.Title(), "");
    ExpectHoldsNothing(p);
  }
}

TEST(SongReader, EveryMagicByteMatters) {
  // Flipping bit 0x20 turns a lower-case letter into its capital, 'r' into 'R' for byte 0, so a
  // comparison that ignored case would fail here.
  for (size_t i = 0; i < 7; ++i) {
    SongPlayerData p;
    EXPECT_EQ(
        Load(p,
             SongWriter(TinySong()).HeaderByte(i, static_cast<uint8_t>(kMagic[i] ^ 0x20)).Bytes()),
        0)
        << i;
    EXPECT_EQ(p.LoadError(), "not a VAQ song: bad magic");
  }
}

TEST(SongReader, ShortFileIsNotJudgedByThePreviousFilesHeader) {
  // The header buffer is reused: a file holding only the magic and a few bytes must not
  // borrow the rest of its header from the song read before it.
  const std::vector<uint8_t> good = TinySong().Bytes();
  SongPlayerData p;
  ASSERT_EQ(Load(p, good), 1);
  // The sizes cut the file before the magic, inside it, right after it, inside the title and one
  // byte short of the 76-byte header.
  for (size_t size : {size_t{0}, size_t{3}, size_t{7}, size_t{20}, size_t{75}}) {
    SCOPED_TRACE(size);
    // Loading the good song again in each round puts a complete, valid header in the buffer just
    // before the short read.
    ASSERT_EQ(Load(p, good), 1);
    EXPECT_EQ(Load(p, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size))),
              0);
    ExpectHoldsNothing(p);
  }
}

TEST(SongReader, ReadsFromAnOpenFileAndFromAPipe) {
  const std::vector<uint8_t> bytes = EverythingSong().Bytes();
  {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The write left the position at the end of the file. Without the rewind nothing would remain
    // to read, and C requires a reposition between writing and reading one stream.
    std::rewind(f);
    StdioSongFile file(f);
    EXPECT_EQ(file.Remaining(), bytes.size());
    SongPlayerData p;
    EXPECT_EQ(p.ReadSong(file), 1) << p.LoadError();
    std::fclose(f);
  }
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe buffers a limited amount and a write blocks when it is full, so the writer needs its
    // own thread while ReadSong drains the other end.
    std::thread writer([&] {
      for (size_t done = 0; done < bytes.size();) {
        // One write may take only part of the bytes, so the loop goes on from where the last one
        // stopped.
        const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closing the write end gives the reader its end of file; with it open, a read to the end
      // would wait forever.
      close(fds[1]);
    });
    std::FILE* f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    StdioSongFile file(f);
    SongPlayerData p;
    EXPECT_EQ(p.ReadSong(file), 1) << p.LoadError();
    // The join comes after the read, since the writer may be waiting for space, and before fclose,
    // since writing to a pipe without a reader raises SIGPIPE.
    writer.join();
    std::fclose(f);
  }
}

// A stream of unknown size is held in memory only up to a limit; past it the song is
// refused whole.
TEST(SongReader, AStreamLongerThanTheLimitIsRefusedAsTooLarge) {
  const std::vector<uint8_t> bytes = EverythingSong().Bytes();
  struct Case {
    uint64_t limit;
    const char* error;  // empty: the song loads
  };
  const std::string oneShort =
      "too large: more than " + std::to_string(bytes.size() - 1) + " bytes";
  // The limit is inclusive: a song of exactly that many bytes loads, and a limit one byte lower
  // refuses it.
  const Case cases[] = {
      {bytes.size(), ""}, {bytes.size() + 1, ""}, {bytes.size() - 1, oneShort.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Everything is written before anything is read, on one thread, so the song has to fit in the
    // pipe's buffer or this call would block.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    std::FILE* f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    StdioSongFile file(f, c.limit);
    SongPlayerData p;
    EXPECT_EQ(p.ReadSong(file), *c.error ? 0 : 1) << p.LoadError();
    EXPECT_EQ(p.LoadError(), c.error);
    if (*c.error) ExpectHoldsNothing(p);
    std::fclose(f);
  }
  // A device that never ends, at the usual limit.
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  StdioSongFile file(zero);
  // Zero here means that the size cannot be known, not that the stream is at its end; the read
  // below still runs until it passes the limit, by default 64 * 1024 * 1024 bytes.
  EXPECT_EQ(file.Remaining(), 0u);
  SongPlayerData p;
  EXPECT_EQ(p.ReadSong(file), 0);
  EXPECT_EQ(p.LoadError(), "too large: more than 67108864 bytes");
  std::fclose(zero);
}

TEST(TrackState, BoundedReadsStopAtDataSizeAndLeaveReadPos) {
  TrackState t;
  ASSERT_EQ(t.AllocateData(3), 1);
  t.data[0] = 0x34;
  t.data[1] = 0x12;
  t.data[2] = 0x7F;
  uint16_t word = 0;
  uint8_t byte = 0;
  // Values are stored low byte first, so 0x34 followed by 0x12 reads as 0x1234.
  EXPECT_EQ(t.ReadU16(word), 1);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(t.ReadU16(word), 0);  // one byte left: no 16-bit value
  // A refused read consumes nothing, which is why the last byte can still be read on its own
  // below.
  EXPECT_EQ(t.readPos, 2u);
  EXPECT_EQ(t.ReadByte(byte), 1);
  EXPECT_EQ(byte, 0x7F);
  EXPECT_EQ(t.ReadByte(byte), 0);
  EXPECT_EQ(t.Remaining(), 0u);
  // With unsigned arithmetic, 3 - 10 would wrap to a huge remainder, so a bound made by plain
  // subtraction would let this read through.
  t.readPos = 10;  // even a position past the end is refused, not followed
  EXPECT_EQ(t.ReadByte(byte), 0);
  EXPECT_EQ(t.ReadU16(word), 0);
  t.Reset();
  EXPECT_EQ(t.readPos, 0u);
  // An empty buffer is a success, not a failed allocation: a track without events has no data.
  EXPECT_EQ(t.AllocateData(0), 1);
  EXPECT_EQ(t.ReadByte(byte), 0);
}

}  // namespace
}  // namespace vaq::song

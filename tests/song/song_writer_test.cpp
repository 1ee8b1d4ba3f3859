// The song writer's bytes: event encoding with computed deltas, header fields and the
// overrides that make damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "song/song.h"
#include "song/song_writer.h"
#include "song/track_events.h"

namespace vaq::song {
namespace {

using Bytes = std::vector<uint8_t>;

// Compares the song writer's output with bytes worked out by hand, then reads written songs back
// through ReadSong and EventReader, so that both sides must agree on the format. An event is a
// 16-bit delta from the event before it, low byte first, then a type and its operands: a byte and
// a 16-bit duration for type 2, one byte for types 1 and 3 to 8, nothing for the others. Callers
// give absolute times in any order, and the writer sorts them before it computes the deltas.
TEST(TrackWriter, EncodesEveryEventWithItsOperandsAndDeltas) {
  struct Case {
    const char* name;
    void (*build)(TrackWriter&);
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"no events", [](TrackWriter&) {}, {}},
      {"one event: first time, no delta",
       [](TrackWriter& t) { t.Volume(0x0102, 99); },
       {0x02, 0x01, 4, 99}},
      {"note: byte and 16-bit duration",
       [](TrackWriter& t) { t.Note(3, 60, 0x0180).Note(10, 62, 2); },
       {3, 0, 2, 60, 0x80, 0x01, 7, 0, 2, 62, 2, 0}},
      {"every two-byte event",
       [](TrackWriter& t) {
         t.Skip(0, 9)
             .Tempo(0, 120)
             .Volume(1, 127)
             .Pitch(1, 200)
             .Instrument(2, 3)
             .Pan(2, 1)
             .MasterVolume(5, 64);
       },
       {0, 0, 1, 9, 0, 0, 3, 120, 1, 0, 4, 127, 0, 0, 5, 200, 1, 0, 6, 3, 0, 0, 7, 1, 3, 0, 8, 64}},
      {"types 0 and above 8 are one byte",
       [](TrackWriter& t) { t.Event(0, 0).Event(1, 9).Event(1, 255); },
       {0, 0, 0, 1, 0, 9, 0, 0, 255}},
      {"events sorted by time, ties in the order added",
       [](TrackWriter& t) { t.Pan(8, 2).Volume(0, 1).Pan(8, 0).Volume(4, 2); },
       {0, 0, 4, 1, 4, 0, 4, 2, 4, 0, 7, 2, 0, 0, 7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongWriter w;
    TrackWriter& t = w.AddTrack(2);
    c.build(t);
    EXPECT_EQ(t.EventData(), c.data);
    const Bytes block = t.Block();
    ASSERT_EQ(block.size(), 6 + c.data.size());
    // A block starts with a 16-bit event count and a 32-bit data size, both low byte first. A
    // single note gives 1, 0, then 6, 0, 0, 0, then its 6 data bytes.
    EXPECT_EQ(block[0] | (block[1] << 8), static_cast<int>(t.EventCount()));
    EXPECT_EQ(block[2] | (block[3] << 8) | (block[4] << 16) | (block[5] << 24),
              static_cast<int>(c.data.size()));
  }
}

TEST(TrackWriter, EventReaderDecodesWhatTheWriterWrote) {
  SongWriter w;
  TrackWriter& t = w.AddTrack(2);
  t.Note(2, 60, 5).Volume(4, 100).Event(4, 42).Note(10, 64, 20).Pan(12, 1);
  SongPlayerData p;
  const Bytes bytes = w.Bytes();
  MemorySongFile file(bytes);
  ASSERT_EQ(p.ReadSong(file), 1);
  EventReader reader(p.song.tracks[0]);
  // The fields are time, type, value and duration. Times are absolute again, summed from the
  // stored deltas 2, 2, 0, 6 and 2, and a type without operands reads as value 0.
  const std::vector<TrackEvent> expected = {
      {2, 2, 60, 5}, {4, 4, 100, 0}, {4, 42, 0, 0}, {10, 2, 64, 20}, {12, 7, 1, 0}};
  for (const TrackEvent& e : expected) {
    TrackEvent got;
    ASSERT_TRUE(reader.Next(got));
    EXPECT_EQ(got.time, e.time);
    EXPECT_EQ(got.type, e.type);
    EXPECT_EQ(got.value, e.value);
    EXPECT_EQ(got.duration, e.duration);
  }
  TrackEvent end;
  // Next also fails after a complete track, so a caller needs Truncated to tell a normal end from
  // data that breaks off.
  const Status last = reader.Next(end);
  EXPECT_FALSE(last);
  EXPECT_EQ(last.error(), "every event has been read");
  EXPECT_FALSE(reader.Truncated());
  EXPECT_EQ(SummarizeTrack(p.song.tracks[0]).lengthTicks, 30u);  // the last note ends at 10 + 20
}

TEST(EventReader, StopsWhereTheDataEnds) {
  // A note whose duration is cut off after one byte, and data that ends before a delta.
  const Bytes cutNote = {0, 0, 2, 60, 5};
  const Bytes cutDelta = {0, 0, 4, 10, 1};
  for (const Bytes& data : {cutNote, cutDelta}) {
    // Both buffers claim 2 events. The first breaks off inside its only note, at 5 of 6 bytes; the
    // second holds one whole volume event and then half a delta.
    EventReader reader(data.data(), static_cast<uint32_t>(data.size()), 2);
    TrackEvent e;
    Status read;
    while ((read = reader.Next(e))) {
    }
    EXPECT_TRUE(reader.Truncated());
    EXPECT_EQ(read.error(), "the track's data ends inside an event");
    EXPECT_EQ(reader.Next(e).error(), read.error());  // and stays so
  }
  // Three events are claimed with no data at all, so the null pointer must not be read.
  EventReader none(nullptr, 0, 3);
  TrackEvent e;
  EXPECT_FALSE(none.Next(e));
  EXPECT_TRUE(none.Truncated());
}

TEST(SongWriter, HeaderFieldsAreLittleEndianAtTheirOffsets) {
  SongWriter w;
  w.Title("Hello").Percussion(0x0201).TicksPerBeat(0x0403).InitialTempo(0x0605);
  w.AddTrack(0x81);
  w.AddInstrument(BareInstrument(4));
  const Bytes b = w.Bytes();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "ruvetan");
  // The string is built up to the first NUL, so this also needs a zero byte after the title.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[10])), "Hello");
  EXPECT_EQ(b[54], 0x01);
  EXPECT_EQ(b[55], 0x02);
  EXPECT_EQ(b[56], 0x03);
  EXPECT_EQ(b[57], 0x04);
  // The tempo starts at the odd offset 59, so this 16-bit field is not aligned and has to be
  // handled byte by byte.
  EXPECT_EQ(b[59], 0x05);
  EXPECT_EQ(b[60], 0x06);
  EXPECT_EQ(b[73], 1);
  EXPECT_EQ(b[74], 1);
  EXPECT_EQ(b[75], 0);
  EXPECT_EQ(b[76], 0x81);  // the kind byte as given, bit 7 included
  EXPECT_EQ(b[77], 4);     // the one-byte instrument record
  // The last two sixes are the empty blocks of the channel track and the control track, for a
  // total of 90.
  EXPECT_EQ(b.size(), 76u + 1 + 1 + 6 + 6);
}

TEST(SongWriter, TitleAndNamesAreCutToFitTheirFields) {
  SongWriter w;
  w.Title(std::string(60, 'T'));
  const SongHeader h = w.Header();
  // The title field has 44 bytes, so 60 letters are cut to 43, at indexes 0 to 42.
  EXPECT_EQ(h.title[42], 'T');
  EXPECT_EQ(h.title[43], 0);  // room kept for the NUL
  const InstrumentRecord r = NamedInstrument("TOOLONGNAME", std::string(30, 'L'));
  // Unlike the title, a name may fill its field with no NUL, so its length is passed explicitly;
  // 11 letters are cut to 8 here.
  EXPECT_EQ(std::string(r.shortName, 8), "TOOLONGN");
  EXPECT_EQ(std::string(r.longName, 19), std::string(19, 'L'));
  EXPECT_EQ(r.operator1.reg20, 0);
}

TEST(SongWriter, WritesAFileAndReportsWhyItCannot) {
  const std::filesystem::path dir = std::filesystem::path(VAQ_TEST_BINARY_DIR) / "writer_test";
  std::filesystem::create_directories(dir);
  SongWriter w;
  w.Title("On disk");
  const Status written = w.WriteFile((dir / "a.vaq").string());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(std::filesystem::file_size(dir / "a.vaq"), w.Bytes().size());
  // The writer does not create parent directories, so the open fails and the system's own error
  // text is passed on.
  const Status refused = w.WriteFile((dir / "missing" / "a.vaq").string());
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
}

}  // namespace
}  // namespace vaq::song

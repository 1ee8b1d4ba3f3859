/*
 * Builds the songs that the tests share, using a SongWriter: one that exercises the format, a tiny
 * one, and a table of damaged files made largely by cutting or altering those two. DamagedSongs
 * works on finished bytes, so its cut points and expected messages depend on the exact record
 * order and sizes that the other two functions produce.
 */
#include "support/song_fixtures.h"

namespace vaq::song::fixtures {
namespace {

constexpr Operator kModulator{0x21, 0x1A, 0xF2, 0x53, 0x00};
constexpr Operator kCarrier{0x01, 0x00, 0xF4, 0x55, 0x01};

// Stands for a file that was cut off after size bytes. Size must not exceed the length of bytes,
// because the end iterator is not checked.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t size) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

}  // namespace

SongWriter EverythingSong() {
  SongWriter w;
  w.Title("Everything").Rhythm(true).TicksPerBeat(6).InitialTempo(132);
  // The four-operator record has to stay first: the instrument_cut case counts 30 bytes into it
  // and expects type 0 in its message. The order also gives the numbers that the tracks use, 0 for
  // the organ and 1 for the piano.
  w.AddInstrument(FourOpInstrument("ORGAN4", "Four-operator organ", kModulator, 0x0B, kCarrier,
                                   kModulator, 0x01, kCarrier));
  w.AddInstrument(TwoOpInstrument(1, "PIANO", "Grand piano", kModulator, 0x06, kCarrier));
  w.AddInstrument(BareInstrument(5));
  w.AddInstrument(TwoOpInstrument(7, "SNARE", "Snare drum", kModulator, 0x00, kCarrier));
  w.AddInstrument(NamedInstrument("NAMES", "Names only"));
  w.AddInstrument(BareInstrument(200));
  w.AddTrack(0x81)
      .Instrument(0, 0)
      .Volume(0, 120)
      .Pan(0, 1)
      .Note(0, 60, 6)
      .Pitch(3, 150)
      .Note(6, 64, 6)
      .Pitch(6, 100)
      .Note(12, 67, 12);
  w.AddTrack(0x80).Note(0, 48, 24);
  w.AddTrack(0x02)
      .Instrument(0, 1)
      .Volume(0, 100)
      .Skip(2, 7)
      .Event(4, 0)
      .Event(5, 9)
      .Event(5, 255)
      .Note(6, 36, 18)
      .Tempo(8, 90)
      .Pan(10, 0)
      .Pan(11, 2);
  w.Control().Tempo(12, 100).MasterVolume(18, 96).Skip(20, 1);
  return w;
}

SongWriter TinySong() {
  SongWriter w;
  w.Title("Tiny").TicksPerBeat(4).InitialTempo(120);
  w.AddInstrument(TwoOpInstrument(1, "SINE", "Plain sine", kModulator, 0x00, kCarrier));
  w.AddTrack(2).Instrument(0, 0).Volume(0, 127).Note(0, 60, 4);
  return w;
}

std::vector<DamagedSong> DamagedSongs() {
  const std::vector<uint8_t> good = EverythingSong().Bytes();
  std::vector<DamagedSong> out;
  out.push_back({"empty", {}, "not a VAQ song: empty file"});
  out.push_back({"magic_case", SongWriter(TinySong()).HeaderByte(0, 'R').Bytes(),
                 "not a VAQ song: bad magic"});
  out.push_back({"magic_last_byte", SongWriter(TinySong()).HeaderByte(6, 'm').Bytes(),
                 "not a VAQ song: bad magic"});
  out.push_back({"short_not_magic", {'M', 'Z', 0x90}, "not a VAQ song: bad magic"});
  out.push_back({"magic_only", Prefix(good, 7), "truncated: header has 7 of 76 bytes"});
  out.push_back({"header_cut", Prefix(good, 75), "truncated: header has 75 of 76 bytes"});
  out.push_back({"too_many_tracks", SongWriter(TinySong()).TrackCountOverride(21).Bytes(),
                 "too many tracks: 21 (at most 20)"});
  out.push_back(
      {"kind_bytes_cut", Prefix(good, 76 + 2), "truncated: kind bytes of 3 tracks, 2 present"});
  // Kind bytes, then the type 0 record cut after 30 of its 50 bytes.
  out.push_back({"instrument_cut", Prefix(good, 76 + 3 + 30),
                 "truncated: instrument 0 of 6 (type 0) is cut short"});
  // Only one instrument is present, so the reader takes the bytes behind it for further records:
  // one still fits as instrument 1, and the file ends within instrument 2.
  out.push_back({"instruments_missing", SongWriter(TinySong()).InstrumentCountOverride(300).Bytes(),
                 "truncated: instrument 2 of 300 (type 0) is cut short"});
  // 76 header bytes, 1 kind byte and the 39 bytes of the type 1 instrument leave 3 bytes of track
  // 0's block header.
  out.push_back({"block_header_cut", Prefix(TinySong().Bytes(), 76 + 1 + 39 + 3),
                 "truncated: track 0 has no complete block header"});
  {
    SongWriter w = TinySong();
    w.AddTrack(2);
    w.AddTrack(2);
    // This is track 3, after TinySong's own and two empty ones. The 12 bytes that remain are
    // counted to the end of the file, so the control track's block is among them.
    w.AddTrack(2).Note(0, 60, 1).DataSizeOverride(1200);
    out.push_back({"data_size_beyond_file", w.Bytes(),
                   "truncated: track 3 declares 1200 bytes of events, 12 remain"});
  }
  {
    SongWriter w = TinySong();
    w.Control().DataSizeOverride(0xFFFFFFFF);
    out.push_back({"data_size_huge", w.Bytes(),
                   "truncated: control track declares 4294967295 bytes of events, 0 remain"});
  }
  {
    const std::vector<uint8_t> tiny = TinySong().Bytes();
    out.push_back({"control_track_missing", Prefix(tiny, tiny.size() - 6),
                   "truncated: control track has no complete block header"});
  }
  return out;
}

}  // namespace vaq::song::fixtures

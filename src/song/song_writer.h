// Builds VAQ song files from code: for demo songs, tests and fuzz seeds. Events are
// given at absolute tick times; the writer orders them and computes the deltas. Raw
// overrides make damaged files on purpose.
//
//   SongWriter w;
//   w.Title("Etude").TicksPerBeat(4).InitialTempo(120);
//   uint8_t piano = w.AddInstrument(TwoOpInstrument(1, "PIANO", "Grand piano", m, fb, c));
//   w.AddTrack(2).Instrument(0, piano).Volume(0, 127).Note(0, 60, 4).Note(4, 64, 4);
//   w.Control().Tempo(8, 100);
//   std::vector<uint8_t> bytes = w.Bytes();
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "song/song.h"

namespace vaq::song {

// Instrument records of each shape; names are cut to their field (8 and 19 bytes).
InstrumentRecord FourOpInstrument(std::string_view shortName, std::string_view longName,
                                  Operator op1, uint8_t feedback1, Operator op2, Operator op3,
                                  uint8_t feedback2, Operator op4);
// type is 1, 2 or 6..10.
InstrumentRecord TwoOpInstrument(uint8_t type, std::string_view shortName,
                                 std::string_view longName, Operator op1, uint8_t feedback1,
                                 Operator op2);
// Type 12: names only.
InstrumentRecord NamedInstrument(std::string_view shortName, std::string_view longName);
// Any type; the record is written at that type's length (1 byte for 3..5, 11, 13..255).
InstrumentRecord BareInstrument(uint8_t type);

class TrackWriter {
 public:
  // Events at absolute song times (ticks), at most 65535 per track. Events at one time
  // keep the order in which they were added.
  TrackWriter& Skip(uint16_t time, uint8_t value = 0);
  TrackWriter& Note(uint16_t time, uint8_t note, uint16_t duration);
  TrackWriter& Tempo(uint16_t time, uint8_t bpm);
  TrackWriter& Volume(uint16_t time, uint8_t volume);
  TrackWriter& Pitch(uint16_t time, uint8_t bend);
  TrackWriter& Instrument(uint16_t time, uint8_t index);
  TrackWriter& Pan(uint16_t time, uint8_t pan);
  TrackWriter& MasterVolume(uint16_t time, uint8_t volume);
  // Any type byte with operands as given (the file's operand length is the caller's).
  TrackWriter& Event(uint16_t time, uint8_t type, std::initializer_list<uint8_t> operands = {});

  // Damage on purpose: a declared eventCount or dataSize other than the real one, bytes
  // after the events, or the whole event data replaced.
  TrackWriter& EventCountOverride(uint16_t count);
  TrackWriter& DataSizeOverride(uint32_t size);
  TrackWriter& TrailingBytes(std::vector<uint8_t> bytes);
  TrackWriter& RawData(std::vector<uint8_t> data, uint16_t eventCount);

  uint8_t KindByte() const { return kind_byte_; }
  size_t EventCount() const { return events_.size(); }
  // The event data as it goes to the file (without the 6-byte block header).
  std::vector<uint8_t> EventData() const;
  // The whole track block.
  std::vector<uint8_t> Block() const;

 private:
  friend class SongWriter;
  explicit TrackWriter(uint8_t kindByte) : kind_byte_(kindByte) {}

  struct PendingEvent {
    uint16_t time;
    std::vector<uint8_t> bytes;  // type byte and operands
  };
  TrackWriter& Add(uint16_t time, std::vector<uint8_t> bytes);

  uint8_t kind_byte_;
  std::vector<PendingEvent> events_;
  std::optional<uint16_t> event_count_override_;
  std::optional<uint32_t> data_size_override_;
  std::vector<uint8_t> trailing_;
  std::optional<std::vector<uint8_t>> raw_data_;
  uint16_t raw_event_count_ = 0;
};

class SongWriter {
 public:
  SongWriter();

  SongWriter& Title(std::string_view title);  // cut to 43 bytes so that the NUL fits
  SongWriter& Rhythm(bool on);                // percussion 1 or 0
  SongWriter& Percussion(uint16_t value);     // any raw value
  SongWriter& TicksPerBeat(uint16_t ticks);
  SongWriter& InitialTempo(uint16_t bpm);

  // Instruments in file order; returns the index that InstrumentEvent selects.
  uint8_t AddInstrument(const InstrumentRecord& record);
  // Channel tracks in order (track i plays on logical channel i). The kind byte is
  // written as given, bit 7 included. References stay valid while the writer lives.
  TrackWriter& AddTrack(uint8_t kindByte = 2);
  TrackWriter& Track(size_t index) { return tracks_[index]; }
  const TrackWriter& Track(size_t index) const { return tracks_[index]; }
  TrackWriter& Control() { return control_; }
  const TrackWriter& Control() const { return control_; }
  size_t TrackCount() const { return tracks_.size(); }

  // Damage on purpose.
  SongWriter& HeaderByte(size_t offset, uint8_t value);  // applied last, over everything
  SongWriter& TrackCountOverride(uint8_t count);
  SongWriter& InstrumentCountOverride(uint16_t count);
  SongWriter& TrailingBytes(std::vector<uint8_t> bytes);

  SongHeader Header() const;
  std::vector<uint8_t> Bytes() const;
  // Writes Bytes() to path, replacing it only on success.
  Status WriteFile(const std::string& path) const;

 private:
  SongHeader header_{};
  std::vector<InstrumentRecord> instruments_;
  std::deque<TrackWriter> tracks_;
  TrackWriter control_{0};
  std::optional<uint8_t> track_count_override_;
  std::optional<uint16_t> instrument_count_override_;
  std::vector<std::pair<size_t, uint8_t>> header_bytes_;
  std::vector<uint8_t> trailing_;
};

}  // namespace vaq::song

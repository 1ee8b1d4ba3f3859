/*
 * Builds the bytes of a song file from instruments, tracks and events added one by one. The adding
 * calls only collect; Bytes then derives the header's counts and has each TrackWriter turn its
 * events into a block. Overrides, header bytes, raw data and trailing bytes go in without being
 * checked against the rest, so a file can be made to contradict itself. WriteFile stores the
 * result of Bytes.
 */
#include "song/song_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace vaq::song {
namespace {

// Clearing the field first pads a short name with NULs. A name as long as the field or longer
// fills it and leaves no terminator.
void CopyName(char* field, size_t size, std::string_view name) {
  std::memset(field, 0, size);
  std::memcpy(field, name.data(), std::min(size, name.size()));
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

InstrumentRecord Named(uint8_t type, std::string_view shortName, std::string_view longName) {
  // Zeroed so that fields the caller does not set reach the file as 0.
  InstrumentRecord r{};
  r.type = type;
  CopyName(r.shortName, sizeof r.shortName, shortName);
  CopyName(r.longName, sizeof r.longName, longName);
  return r;
}

}  // namespace

InstrumentRecord FourOpInstrument(std::string_view shortName, std::string_view longName,
                                  Operator op1, uint8_t feedback1, Operator op2, Operator op3,
                                  uint8_t feedback2, Operator op4) {
  InstrumentRecord r = Named(0, shortName, longName);
  r.operator1 = op1;
  r.feedback1 = feedback1;
  r.operator2 = op2;
  r.operator3 = op3;
  r.feedback2 = feedback2;
  r.operator4 = op4;
  return r;
}

// The type is stored as given, and it decides how much of the record Bytes writes: with type 1
// both operators are included, with type 12 the record ends before them.
InstrumentRecord TwoOpInstrument(uint8_t type, std::string_view shortName,
                                 std::string_view longName, Operator op1, uint8_t feedback1,
                                 Operator op2) {
  InstrumentRecord r = Named(type, shortName, longName);
  r.operator1 = op1;
  r.feedback1 = feedback1;
  r.operator2 = op2;
  return r;
}

InstrumentRecord NamedInstrument(std::string_view shortName, std::string_view longName) {
  return Named(12, shortName, longName);
}

// Suits types without a payload, such as 3, which are written as the type byte alone. A type with
// a payload gets zeroed names and operators.
InstrumentRecord BareInstrument(uint8_t type) {
  InstrumentRecord r{};
  r.type = type;
  return r;
}

// --- TrackWriter ---

TrackWriter& TrackWriter::Add(uint16_t time, std::vector<uint8_t> bytes) {
  // Events may be added out of time order; EventData sorts a copy.
  events_.push_back({time, std::move(bytes)});
  return *this;
}

TrackWriter& TrackWriter::Skip(uint16_t time, uint8_t value) {
  return Add(time, {static_cast<uint8_t>(EventType::SkipEvent), value});
}

// The duration goes low byte first: note 60 for 300 ticks (0x012C) becomes 02 3C 2C 01.
TrackWriter& TrackWriter::Note(uint16_t time, uint8_t note, uint16_t duration) {
  return Add(time, {static_cast<uint8_t>(EventType::NoteEvent), note,
                    static_cast<uint8_t>(duration), static_cast<uint8_t>(duration >> 8)});
}

TrackWriter& TrackWriter::Tempo(uint16_t time, uint8_t bpm) {
  return Add(time, {static_cast<uint8_t>(EventType::TempoEvent), bpm});
}

TrackWriter& TrackWriter::Volume(uint16_t time, uint8_t volume) {
  return Add(time, {static_cast<uint8_t>(EventType::VolumeEvent), volume});
}

TrackWriter& TrackWriter::Pitch(uint16_t time, uint8_t bend) {
  return Add(time, {static_cast<uint8_t>(EventType::PitchEvent), bend});
}

TrackWriter& TrackWriter::Instrument(uint16_t time, uint8_t index) {
  return Add(time, {static_cast<uint8_t>(EventType::InstrumentEvent), index});
}

TrackWriter& TrackWriter::Pan(uint16_t time, uint8_t pan) {
  return Add(time, {static_cast<uint8_t>(EventType::PanEvent), pan});
}

TrackWriter& TrackWriter::MasterVolume(uint16_t time, uint8_t volume) {
  return Add(time, {static_cast<uint8_t>(EventType::MasterVolumeEvent), volume});
}

// The operands are not compared with EventOperandSize, so unknown types and wrong lengths can be
// written.
TrackWriter& TrackWriter::Event(uint16_t time, uint8_t type,
                                std::initializer_list<uint8_t> operands) {
  std::vector<uint8_t> bytes{type};
  bytes.insert(bytes.end(), operands);
  return Add(time, std::move(bytes));
}

// Changes the declared count alone; the events written stay the same.
TrackWriter& TrackWriter::EventCountOverride(uint16_t count) {
  event_count_override_ = count;
  return *this;
}

TrackWriter& TrackWriter::DataSizeOverride(uint32_t size) {
  data_size_override_ = size;
  return *this;
}

TrackWriter& TrackWriter::TrailingBytes(std::vector<uint8_t> bytes) {
  trailing_ = std::move(bytes);
  return *this;
}

// Takes the place of the added events in both the data and the count. Trailing bytes are still
// appended after it.
TrackWriter& TrackWriter::RawData(std::vector<uint8_t> data, uint16_t eventCount) {
  raw_data_ = std::move(data);
  raw_event_count_ = eventCount;
  return *this;
}

std::vector<uint8_t> TrackWriter::EventData() const {
  std::vector<uint8_t> out;
  if (raw_data_) {
    out = *raw_data_;
  } else {
    std::vector<PendingEvent> sorted = events_;
    // The sort is stable, so events at the same time keep the order in which they were added.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PendingEvent& a, const PendingEvent& b) { return a.time < b.time; });
    for (size_t i = 0; i < sorted.size(); ++i) {
      // The first event is preceded by its absolute time and each later one by its distance from
      // the event before, with nothing after the last. Times 0, 10, 10, 24 are written as 0, 10,
      // 0, 14. Sorting keeps the distances from going negative, so they fit 16 bits.
      if (i == 0) PutU16(out, sorted[0].time);
      out.insert(out.end(), sorted[i].bytes.begin(), sorted[i].bytes.end());
      if (i + 1 < sorted.size())
        PutU16(out, static_cast<uint16_t>(sorted[i + 1].time - sorted[i].time));
    }
  }
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

std::vector<uint8_t> TrackWriter::Block() const {
  const std::vector<uint8_t> data = EventData();
  const uint16_t realCount = raw_data_ ? raw_event_count_ : static_cast<uint16_t>(events_.size());
  std::vector<uint8_t> out;
  PutU16(out, event_count_override_.value_or(realCount));
  // The size taken from data includes the trailing bytes, while the event count leaves them out.
  PutU32(out, data_size_override_.value_or(static_cast<uint32_t>(data.size())));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// --- SongWriter ---

SongWriter::SongWriter() {
  std::memcpy(header_.magic, kMagic, sizeof kMagic);
  header_.ticksPerBeat.set(4);
  header_.initialTempo.set(120);
}

SongWriter& SongWriter::Title(std::string_view title) {
  // Cut to 43 characters so that the 44-byte field keeps a terminating NUL, which CopyName alone
  // would not ensure.
  CopyName(header_.title, kTitleSize, title.substr(0, kTitleSize - 1));
  return *this;
}

SongWriter& SongWriter::Rhythm(bool on) { return Percussion(on ? 1 : 0); }

SongWriter& SongWriter::Percussion(uint16_t value) {
  header_.percussion.set(value);
  return *this;
}

SongWriter& SongWriter::TicksPerBeat(uint16_t ticks) {
  header_.ticksPerBeat.set(ticks);
  return *this;
}

SongWriter& SongWriter::InitialTempo(uint16_t bpm) {
  header_.initialTempo.set(bpm);
  return *this;
}

uint8_t SongWriter::AddInstrument(const InstrumentRecord& record) {
  instruments_.push_back(record);
  return static_cast<uint8_t>(instruments_.size() - 1);
}

TrackWriter& SongWriter::AddTrack(uint8_t kindByte) {
  tracks_.push_back(TrackWriter(kindByte));
  return tracks_.back();
}

SongWriter& SongWriter::HeaderByte(size_t offset, uint8_t value) {
  header_bytes_.emplace_back(offset, value);
  return *this;
}

// Affects the header field alone; kind bytes and blocks are still written for the tracks that were
// added.
SongWriter& SongWriter::TrackCountOverride(uint8_t count) {
  track_count_override_ = count;
  return *this;
}

SongWriter& SongWriter::InstrumentCountOverride(uint16_t count) {
  instrument_count_override_ = count;
  return *this;
}

SongWriter& SongWriter::TrailingBytes(std::vector<uint8_t> bytes) {
  trailing_ = std::move(bytes);
  return *this;
}

SongHeader SongWriter::Header() const {
  SongHeader h = header_;
  h.trackCount = track_count_override_.value_or(static_cast<uint8_t>(tracks_.size()));
  h.instrumentCount.set(
      instrument_count_override_.value_or(static_cast<uint16_t>(instruments_.size())));
  auto* bytes = reinterpret_cast<uint8_t*>(&h);
  // Applied last, so these bytes win over the magic, the counts and their overrides. For a
  // repeated offset the later call wins, and offsets from 76 up are ignored.
  for (const auto& [offset, value] : header_bytes_)
    if (offset < kHeaderSize) bytes[offset] = value;
  return h;
}

std::vector<uint8_t> SongWriter::Bytes() const {
  const SongHeader h = Header();
  const auto* hb = reinterpret_cast<const uint8_t*>(&h);
  std::vector<uint8_t> out(hb, hb + kHeaderSize);
  // The order from here on is the one ReadSong expects. The control track gets a block at the end
  // but no kind byte, since the reader assigns its kind.
  for (const TrackWriter& t : tracks_) out.push_back(t.KindByte());
  for (const InstrumentRecord& r : instruments_) {
    const auto* rb = reinterpret_cast<const uint8_t*>(&r);
    // Writes only the part of the 50-byte record that its type uses: 50 bytes for type 0, 39 for
    // type 1, 28 for type 12.
    out.insert(out.end(), rb, rb + InstrumentRecordLength(r.type));
  }
  for (const TrackWriter& t : tracks_) {
    const std::vector<uint8_t> block = t.Block();
    out.insert(out.end(), block.begin(), block.end());
  }
  const std::vector<uint8_t> control = control_.Block();
  out.insert(out.end(), control.begin(), control.end());
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

Status SongWriter::WriteFile(const std::string& path) const {
  const std::vector<uint8_t> bytes = Bytes();
  // The length is passed explicitly because the contents include zero bytes. The view borrows from
  // bytes, which must live until the write has returned.
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string error;
  if (!platform::WriteFileAtomic(path, contents, &error)) return Status::Failure(error);
  return {};
}

}  // namespace vaq::song

/*
 * Walks a track's event bytes one event at a time and measures the track from them. Next reads a
 * two-byte time, the type and its operands; SummarizeTrack calls it until it fails, then asks
 * Truncated() why it ended.
 */
#include "song/track_events.h"

namespace vaq::song {

int EventReader::ReadByte(uint8_t& out) {
  if (pos_ >= size_) return 0;
  out = data_[pos_++];
  return 1;
}

int EventReader::ReadU16(uint16_t& out) {
  // Subtracting from size_ avoids the wrap that pos_ + 2 could have near the 32-bit limit.
  if (pos_ > size_ || size_ - pos_ < 2) return 0;
  out = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return 1;
}

Status EventReader::FailTruncated() {
  truncated_ = true;
  return Status::Failure("the track's data ends inside an event");
}

Status EventReader::Next(TrackEvent& event) {
  if (truncated_) return FailTruncated();
  if (left_ == 0) return Status::Failure("every event has been read");
  uint16_t step = 0;
  if (!ReadU16(step)) return FailTruncated();
  time_ += step;  // the first value is the first event's time, later ones are deltas
  event = TrackEvent{};
  event.time = time_;
  if (!ReadByte(event.type)) return FailTruncated();
  const size_t operands = EventOperandSize(event.type);
  if (operands >= 1 && !ReadByte(event.value)) return FailTruncated();
  if (operands == 3 && !ReadU16(event.duration)) return FailTruncated();
  --left_;
  return {};
}

TrackSummary SummarizeTrack(const TrackState& track) {
  TrackSummary summary;
  EventReader reader(track);
  TrackEvent event;
  while (reader.Next(event)) {
    ++summary.eventsReadable;
    uint32_t end = event.time;
    // A note counts to its end: time 8 with duration 4 gives 12 ticks.
    if (event.type == static_cast<uint8_t>(EventType::NoteEvent)) end += event.duration;
    if (end > summary.lengthTicks) summary.lengthTicks = end;
  }
  summary.truncated = reader.Truncated();
  return summary;
}

}  // namespace vaq::song

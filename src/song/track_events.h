// Decoding a track's event data, bounded by its size: for describing songs (vaq info)
// and for anything else that walks events outside playback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "song/song.h"

namespace vaq::song {

struct TrackEvent {
  uint32_t time = 0;  // absolute song time in ticks, summed without 16-bit wrap-around
  uint8_t type = 0;
  uint8_t value = 0;      // the first operand byte (note, tempo, volume, ...), 0 if none
  uint16_t duration = 0;  // NoteEvent only
};

// Reads the events in file order: the first time, then type, operands and delta of each.
class EventReader {
 public:
  EventReader(const uint8_t* data, uint32_t size, uint16_t eventCount)
      : data_(data), size_(size), left_(eventCount) {}
  explicit EventReader(const TrackState& track)
      : EventReader(track.data.get(), track.data ? track.dataSize : 0, track.eventCount) {}

  // Success with the next event; a failure once every event is read or the data ends
  // before the next one is complete (Truncated() tells which, error() says it).
  Status Next(TrackEvent& event);
  bool Truncated() const { return truncated_; }

 private:
  Status FailTruncated();
  int ReadByte(uint8_t& out);
  int ReadU16(uint16_t& out);

  const uint8_t* data_;
  uint32_t size_;
  uint32_t pos_ = 0;
  uint16_t left_;
  uint32_t time_ = 0;
  bool truncated_ = false;
};

struct TrackSummary {
  uint32_t eventsReadable = 0;  // events complete within dataSize
  uint32_t lengthTicks = 0;     // time of the last event, or the end of the last-ending note
  bool truncated = false;       // eventCount promises more than dataSize holds
};

TrackSummary SummarizeTrack(const TrackState& track);

}  // namespace vaq::song

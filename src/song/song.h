// The VAQ song in memory: the file's records, the per-track playback state, and the
// player's data with the reading of a song file into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "song/song_file.h"

namespace vaq::song {

// --- Records that mirror the file: byte-packed, little-endian, decoded explicitly. ---

// A 16-bit little-endian field at any offset.
struct Le16 {
  uint8_t bytes[2];
  constexpr uint16_t get() const { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
  constexpr void set(uint16_t v) {
    bytes[0] = static_cast<uint8_t>(v);
    bytes[1] = static_cast<uint8_t>(v >> 8);
  }
};

// A 32-bit little-endian field at any offset.
struct Le32 {
  uint8_t bytes[4];
  constexpr uint32_t get() const {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }
  constexpr void set(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

inline constexpr char kMagic[7] = {'r', 'u', 'v', 'e', 't', 'a', 'n'};
inline constexpr size_t kHeaderSize = 76;
inline constexpr size_t kTitleSize = 44;  // bytes 10..53
inline constexpr int kMaxTracks = 20;     // channel track i plays on logical channel i
inline constexpr uint8_t kControlTrackKind = 15;

struct SongHeader {
  uint8_t magic[7];        // 0: "ruvetan", no terminator
  uint8_t unused7[3];      // 7
  char title[kTitleSize];  // 10: NUL-terminated within 10..53, or cut at 53 (see Title())
  Le16 percussion;         // 54: 1 = rhythm mode
  Le16 ticksPerBeat;       // 56
  uint8_t unused58;        // 58
  Le16 initialTempo;       // 59: beats per minute
  uint8_t unused61[12];    // 61
  uint8_t trackCount;      // 73: channel tracks; the control track is not counted
  Le16 instrumentCount;    // 74

  bool HasMagic() const;
  // The title up to its NUL; a title without one ends at byte 53 (44 characters).
  std::string Title() const;
};
static_assert(sizeof(SongHeader) == kHeaderSize);
static_assert(offsetof(SongHeader, title) == 10 && offsetof(SongHeader, percussion) == 54 &&
              offsetof(SongHeader, initialTempo) == 59 && offsetof(SongHeader, trackCount) == 73 &&
              offsetof(SongHeader, instrumentCount) == 74);

// Five operator register values, in the order the file stores them.
struct Operator {
  uint8_t reg20;  // tremolo, vibrato, sustain, key-scale rate, frequency multiple
  uint8_t reg40;  // key-scale level, total level
  uint8_t reg60;  // attack rate, decay rate
  uint8_t reg80;  // sustain level, release rate
  uint8_t regE0;  // waveform
};
static_assert(sizeof(Operator) == 5);

// One instrument slot: 50 bytes, the size of a type 0 record. Bytes beyond the type's
// payload are undefined.
struct InstrumentRecord {
  uint8_t type;        // 0
  char shortName[8];   // 1, NUL-padded
  char longName[19];   // 9, NUL-padded
  Operator operator1;  // 28
  uint8_t feedback1;   // 33: low nibble as register 0xC0
  Operator operator2;  // 34
  Operator operator3;  // 39, type 0 only
  uint8_t feedback2;   // 44, type 0 only
  Operator operator4;  // 45, type 0 only
};
static_assert(sizeof(InstrumentRecord) == 50);
static_assert(offsetof(InstrumentRecord, operator1) == 28 &&
              offsetof(InstrumentRecord, feedback1) == 33 &&
              offsetof(InstrumentRecord, operator3) == 39 &&
              offsetof(InstrumentRecord, feedback2) == 44 &&
              offsetof(InstrumentRecord, operator4) == 45);

// Payload bytes after the type byte of a record of this type: 49 (type 0), 38 (1, 2,
// 6..10), 27 (12), 0 (everything else).
constexpr size_t InstrumentPayloadSize(uint8_t type) {
  switch (type) {
    case 0:
      return 49;
    case 1:
    case 2:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return 38;
    case 12:
      return 27;
    default:
      return 0;
  }
}
constexpr size_t InstrumentRecordLength(uint8_t type) { return 1 + InstrumentPayloadSize(type); }
// Whether the record carries the two names (types 0..2, 6..10, 12).
constexpr bool InstrumentHasNames(uint8_t type) { return InstrumentPayloadSize(type) != 0; }

enum class PlayState : uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

enum class EventType : uint8_t {
  SkipEvent = 1,
  NoteEvent = 2,
  TempoEvent = 3,
  VolumeEvent = 4,
  PitchEvent = 5,
  InstrumentEvent = 6,
  PanEvent = 7,
  MasterVolumeEvent = 8,
};

// Operand bytes after an event's type byte: 3 for a note (note, 16-bit duration), 1 for
// types 1 and 3..8, 0 for type 0 and 9..255.
constexpr size_t EventOperandSize(uint8_t type) {
  if (type == static_cast<uint8_t>(EventType::NoteEvent)) return 3;
  if (type >= 1 && type <= 8) return 1;
  return 0;
}

// --- The song in memory. ---

struct TrackState {
  uint8_t kind = 0;  // kind byte & 0x7F; kControlTrackKind for the control track
  uint16_t eventCount = 0;
  uint16_t eventsDone = 0;
  uint32_t dataSize = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t readPos = 0;  // index of the next byte of data to interpret
  uint8_t active = 1;
  uint16_t nextTime = 0;
  uint16_t noteOffTime = 0xFFFF;
  uint16_t resumeTime = 0xFFFF;

  TrackState() { Reset(); }
  TrackState(const TrackState&) = delete;
  TrackState& operator=(const TrackState&) = delete;

  void Reset();
  // Releases data if held and allocates size bytes; 1 on success, 0 (holding nothing,
  // dataSize 0) when the allocation fails.
  int AllocateData(uint32_t size);

  // Bounded reads of the event data at readPos: 1 and readPos advanced, or 0 with
  // readPos unchanged when the value would run past dataSize.
  int ReadByte(uint8_t& out);
  int ReadU16(uint16_t& out);
  uint32_t Remaining() const { return readPos < dataSize ? dataSize - readPos : 0; }
};

struct SongData {
  std::unique_ptr<SongHeader> header;    // allocated with the player, reused by every load
  int32_t trackCount = 0;                // channel tracks; tracks[trackCount] is the control track
  std::unique_ptr<TrackState[]> tracks;  // trackCount + 1 entries while a song is held
  std::unique_ptr<InstrumentRecord[]> instruments;
  uint16_t instrumentCount = 0;  // entries of instruments (0 when none are held)
  uint32_t loaded = 0;           // 1 once a song has been read completely
};

// The player's data, in its documented order, and the reading of a song into it. The
// sequencer's CSongPlayer derives from this and adds playback and the lock.
class SongPlayerData {
 public:
  SongPlayerData();
  virtual ~SongPlayerData();
  SongPlayerData(const SongPlayerData&) = delete;
  SongPlayerData& operator=(const SongPlayerData&) = delete;

  // 1 when a complete song has been read, 0 when the file is not a song or is damaged;
  // on 0 the song holds nothing, loaded is 0 and loadError says why in one line (a file
  // whose Problem() is not empty fails with that reason, reading nothing).
  int ReadSong(SongFile& file);
  // Reads the header and the kind bytes; checks magic and track count, allocates the song.
  int ReadHeader(SongFile& file);
  // Allocates tracks, instrument table and per-track arrays for the header's counts;
  // 0 (holding nothing) when an allocation fails.
  int AllocateSong();
  // Reads one record: its type byte, then its type's payload into record from byte 1.
  int ReadInstrument(SongFile& file, InstrumentRecord& record);
  // Releases tracks, instruments and arrays; the header stays. Safe to repeat.
  void FreeSong();

  // The loaded song's title ("" when none is loaded).
  std::string Title() const;
  // Why the last ReadSong failed, e.g. "not a VAQ song: bad magic"; "" after a success.
  const std::string& LoadError() const { return loadError; }

  std::atomic<PlayState> state{PlayState::Stopped};
  SongData song;
  uint8_t masterVolume = 127;
  uint16_t volumePercent = 100;
  uint16_t tempoPercent = 100;
  uint16_t songTime = 0;
  int32_t ticksToNext = 0;
  uint8_t currentTrack = 0;
  // Per-track status: trackCount entries each, trackNote trackCount + 1. Single-byte
  // atomics so that the window thread may read them while ticks write them.
  std::unique_ptr<std::atomic<uint8_t>[]> trackVolume;
  std::unique_ptr<std::atomic<uint8_t>[]> trackNote;
  std::unique_ptr<std::atomic<uint8_t>[]> trackPitch;
  std::unique_ptr<std::atomic<uint8_t>[]> trackInstrument;
  std::unique_ptr<std::atomic<uint8_t>[]> trackPan;
  std::unique_ptr<std::atomic<uint8_t>[]> volumeChanged;
  std::unique_ptr<std::atomic<uint8_t>[]> noteStarted;
  std::unique_ptr<std::atomic<uint8_t>[]> pitchChanged;
  std::unique_ptr<std::atomic<uint8_t>[]> instrumentChanged;
  std::unique_ptr<std::atomic<uint8_t>[]> panChanged;
  uint32_t timerId = 0;

 protected:
  int Fail(std::string reason);
  std::string loadError;
};

}  // namespace vaq::song

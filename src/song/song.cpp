/*
 * Loads a song strictly in file order: header, kind bytes, instruments, then one event block per
 * track with the control track last. ReadSong drives the steps, and a failing one goes through
 * Fail, which releases the partly built song and keeps the reason. The loaded flag is set after
 * the last block, so it marks a complete song. TrackState then hands out the event bytes through
 * reads bounded by the block's size.
 */
#include "song/song.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace vaq::song {
namespace {

using StatusArray = std::unique_ptr<std::atomic<uint8_t>[]>;

StatusArray NewStatusArray(size_t entries) {
  // A failed allocation gives null instead of throwing, which AllocateSong tests for. Zero entries
  // still give a non-null pointer, so a song without channel tracks passes that test.
  return StatusArray(new (std::nothrow) std::atomic<uint8_t>[entries]);
}

std::string TrackName(int32_t track, int32_t trackCount) {
  return track == trackCount ? std::string("control track") : "track " + std::to_string(track);
}

}  // namespace

bool SongHeader::HasMagic() const { return std::memcmp(magic, kMagic, sizeof kMagic) == 0; }

std::string SongHeader::Title() const {
  // The search is bounded by the field, since a title may fill it without a NUL.
  const void* nul = std::memchr(title, 0, kTitleSize);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - title) : kTitleSize;
  return std::string(title, length);
}

// Rewinds the playback fields but leaves kind, eventCount and data alone, so the track can be run
// again without reading the file.
void TrackState::Reset() {
  active = 1;
  nextTime = 0;
  noteOffTime = 0xFFFF;
  resumeTime = 0xFFFF;
  eventsDone = 0;
  readPos = 0;
}

int TrackState::AllocateData(uint32_t size) {
  // The old block goes first, so two are never held at once, and dataSize stays 0 unless the new
  // allocation succeeds.
  data.reset();
  dataSize = 0;
  data.reset(new (std::nothrow) uint8_t[size]);
  if (!data) return 0;
  dataSize = size;
  return 1;
}

int TrackState::ReadByte(uint8_t& out) {
  if (!data || readPos >= dataSize) return 0;
  out = data[readPos++];
  return 1;
}

int TrackState::ReadU16(uint16_t& out) {
  // The first comparison keeps the unsigned subtraction from wrapping, and subtracting avoids an
  // overflow in readPos + 2. With dataSize 5 and readPos 4 one byte is left, so the read returns 0
  // and readPos stays 4.
  if (!data || readPos > dataSize || dataSize - readPos < 2) return 0;
  out = static_cast<uint16_t>(data[readPos] | (data[readPos + 1] << 8));
  readPos += 2;
  return 1;
}

SongPlayerData::SongPlayerData() : song{} { song.header = std::make_unique<SongHeader>(); }

SongPlayerData::~SongPlayerData() = default;

// Returns 0 so that callers can return its result directly. Their messages are built before the
// call, so they can still name counts that FreeSong then clears.
int SongPlayerData::Fail(std::string reason) {
  FreeSong();
  song.loaded = 0;
  loadError = std::move(reason);
  return 0;
}

int SongPlayerData::ReadHeader(SongFile& file) {
  // Read into a zeroed buffer first: a short file must not be judged by bytes that an
  // earlier file left in the header.
  uint8_t bytes[kHeaderSize] = {};
  const size_t got = file.Read(bytes, kHeaderSize);
  std::memcpy(song.header.get(), bytes, kHeaderSize);
  if (got == 0) return Fail("not a VAQ song: empty file");
  // Compares just the bytes that are present: a file holding only "ruv" passes here and is
  // reported as truncated, while "abc" is reported as bad magic.
  const size_t magicBytes = got < sizeof kMagic ? got : sizeof kMagic;
  if (std::memcmp(bytes, kMagic, magicBytes) != 0) return Fail("not a VAQ song: bad magic");
  if (got < kHeaderSize)
    return Fail("truncated: header has " + std::to_string(got) + " of " +
                std::to_string(kHeaderSize) + " bytes");
  const SongHeader& header = *song.header;
  if (header.trackCount > kMaxTracks)
    return Fail("too many tracks: " + std::to_string(header.trackCount) + " (at most " +
                std::to_string(kMaxTracks) + ")");
  // Takes its counts from the header, so the header must be copied and the track count checked
  // first.
  if (!AllocateSong()) return Fail("out of memory");
  for (int32_t i = 0; i < song.trackCount; ++i) {
    uint8_t kind = 0;
    if (file.Read(&kind, 1) != 1)
      return Fail("truncated: kind bytes of " + std::to_string(song.trackCount) + " tracks, " +
                  std::to_string(i) + " present");
    // The top bit is dropped: 0x83 is stored as 3.
    song.tracks[i].kind = kind & 0x7F;
  }
  // The control track has no kind byte in the file, so its kind is set here.
  song.tracks[song.trackCount].kind = kControlTrackKind;
  return 1;
}

int SongPlayerData::AllocateSong() {
  FreeSong();
  const SongHeader& header = *song.header;
  const int32_t count = header.trackCount;
  const uint16_t instrumentCount = header.instrumentCount.get();
  // One extra entry holds the control track, at index trackCount.
  song.tracks.reset(new (std::nothrow) TrackState[static_cast<size_t>(count) + 1]);
  // The trailing parentheses zero the records, so fields that a short record type does not fill
  // read as 0.
  song.instruments.reset(new (std::nothrow) InstrumentRecord[instrumentCount]());
  const size_t entries = static_cast<size_t>(count);
  trackVolume = NewStatusArray(entries);
  trackNote = NewStatusArray(entries + 1);
  trackPitch = NewStatusArray(entries);
  trackInstrument = NewStatusArray(entries);
  trackPan = NewStatusArray(entries);
  volumeChanged = NewStatusArray(entries);
  noteStarted = NewStatusArray(entries);
  pitchChanged = NewStatusArray(entries);
  instrumentChanged = NewStatusArray(entries);
  panChanged = NewStatusArray(entries);
  const bool ok = song.tracks && song.instruments && trackVolume && trackNote && trackPitch &&
                  trackInstrument && trackPan && volumeChanged && noteStarted && pitchChanged &&
                  instrumentChanged && panChanged;
  if (!ok) {
    FreeSong();
    return 0;
  }
  // The counts are set after every allocation has succeeded, so a nonzero count always has its
  // arrays behind it.
  song.trackCount = count;
  song.instrumentCount = instrumentCount;
  return 1;
}

int SongPlayerData::ReadInstrument(SongFile& file, InstrumentRecord& record) {
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  if (file.Read(bytes, 1) != 1) return 0;
  // The type byte just read decides the length. Type 12 takes 27 more bytes, the two names; type 3
  // takes none, and its read of 0 bytes counts as success.
  const size_t payload = InstrumentPayloadSize(record.type);
  return file.Read(bytes + 1, payload) == payload ? 1 : 0;
}

int SongPlayerData::ReadSong(SongFile& file) {
  loadError.clear();
  song.loaded = 0;
  if (std::string problem = file.Problem(); !problem.empty()) return Fail(std::move(problem));
  if (!ReadHeader(file)) return 0;
  for (uint16_t i = 0; i < song.instrumentCount; ++i) {
    if (!ReadInstrument(file, song.instruments[i]))
      return Fail("truncated: instrument " + std::to_string(i) + " of " +
                  std::to_string(song.instrumentCount) + " (type " +
                  std::to_string(song.instruments[i].type) + ") is cut short");
  }
  // Runs to trackCount inclusive, because the control track's block follows those of the channel
  // tracks.
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    uint8_t block[6];
    if (file.Read(block, sizeof block) != sizeof block)
      return Fail("truncated: " + TrackName(t, song.trackCount) + " has no complete block header");
    TrackState& track = song.tracks[t];
    // The block header is a 16-bit event count and a 32-bit data size, both little-endian: 05 00
    // 10 00 00 00 means 5 events in 16 bytes.
    track.eventCount = static_cast<uint16_t>(block[0] | (block[1] << 8));
    const uint32_t dataSize =
        static_cast<uint32_t>(block[2]) | (static_cast<uint32_t>(block[3]) << 8) |
        (static_cast<uint32_t>(block[4]) << 16) | (static_cast<uint32_t>(block[5]) << 24);
    // Believe no size beyond what the file holds: a small file never allocates much.
    if (dataSize > file.Remaining())
      return Fail("truncated: " + TrackName(t, song.trackCount) + " declares " +
                  std::to_string(dataSize) + " bytes of events, " +
                  std::to_string(file.Remaining()) + " remain");
    if (!track.AllocateData(dataSize)) return Fail("out of memory");
    track.readPos = 0;
    if (file.Read(track.data.get(), dataSize) != dataSize)
      return Fail("truncated: " + TrackName(t, song.trackCount) + " events are cut short");
  }
  song.loaded = 1;
  return 1;
}

void SongPlayerData::FreeSong() {
  song.tracks.reset();
  song.instruments.reset();
  song.trackCount = 0;
  song.instrumentCount = 0;
  trackVolume.reset();
  trackNote.reset();
  trackPitch.reset();
  trackInstrument.reset();
  trackPan.reset();
  volumeChanged.reset();
  noteStarted.reset();
  pitchChanged.reset();
  instrumentChanged.reset();
  panChanged.reset();
}

std::string SongPlayerData::Title() const {
  // The header outlives a failed load and may hold that file's bytes, so the flag decides whether
  // its title counts.
  return song.loaded ? song.header->Title() : std::string();
}

}  // namespace vaq::song

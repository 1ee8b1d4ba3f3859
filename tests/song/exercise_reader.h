// One pass of the song reader over arbitrary bytes, with the properties every input must
// keep; shared by the fuzz target and the corpus replay test. Returns an empty string
// when every property holds, else the first one that did not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "song/song.h"
#include "song/track_events.h"

namespace vaq::song::testing {

inline std::string ExerciseReader(const uint8_t* data, size_t size) {
  SongPlayerData player;
  for (int pass = 0; pass < 2; ++pass) {  // the header buffer is reused by the second read
    MemorySongFile file(data, size);
    const int ok = player.ReadSong(file);
    const SongData& s = player.song;
    if (!ok) {
      if (player.LoadError().empty()) return "failed without a reason";
      if (s.loaded || s.tracks || s.instruments || player.trackNote || s.trackCount)
        return "failed but still holds a song";
      continue;
    }
    if (s.loaded != 1 || !player.LoadError().empty()) return "loaded flag or reason wrong";
    if (s.trackCount < 0 || s.trackCount > kMaxTracks) return "track count out of range";
    uint64_t total = 0;
    for (int32_t t = 0; t <= s.trackCount; ++t) {
      const TrackState& track = s.tracks[t];
      total += track.dataSize;
      if (track.kind > 127) return "kind keeps bit 7";
      SummarizeTrack(track);
    }
    if (total > size) return "more event data than the file holds";
    for (uint16_t i = 0; i < s.instrumentCount; ++i) {
      volatile uint8_t type = s.instruments[i].type;
      (void)type;
    }
    player.trackNote[s.trackCount].store(1);
    if (s.trackCount > 0) player.noteStarted[s.trackCount - 1].store(1);
    (void)player.Title();
  }
  return {};
}

}  // namespace vaq::song::testing

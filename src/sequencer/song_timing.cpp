#include "sequencer/song_timing.h"

#include <algorithm>

#include "song/track_events.h"

namespace vaq::sequencer {
namespace {

using song::EventType;

bool Plays(const song::TrackState& track) { return track.kind != 0 && track.eventCount != 0; }

// A track ends with its last event, or with the release of the note it still holds then. A
// later note replaces a sounding one and takes over its release; note 0 holds nothing.
uint32_t TrackEndTicks(const song::TrackState& track, bool channel) {
  song::EventReader reader(track);
  song::TrackEvent event;
  uint32_t last = 0;
  uint32_t release = 0;
  bool holding = false;
  while (reader.Next(event)) {
    if (holding && release <= event.time) holding = false;
    last = event.time;
    if (channel && event.type == static_cast<uint8_t>(EventType::NoteEvent)) {
      release = event.time + event.duration;
      holding = event.value != 0;
    }
  }
  return holding ? std::max(last, release) : last;
}

// SetTempo's period in milliseconds; 0 where the timer refuses it and the player stops.
uint32_t PeriodMs(const song::SongData& song, uint32_t tempo) {
  const uint32_t product = uint32_t{song.header->ticksPerBeat.get()} * (tempo & 0xFFFF);
  return product == 0 ? 0 : 60000 / product;
}

bool AnyPlays(const song::SongData& song) {
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    if (Plays(song.tracks[t])) return true;
  }
  return false;
}

}  // namespace

uint64_t SongLengthUs(const song::SongPlayerData& player) {
  const song::SongData& song = player.song;
  if (!song.loaded || !song.tracks || !AnyPlays(song)) return 0;
  // A song whose items all lie at time 0 ends with the first period, which runs them.
  return SongTimeUs(player, std::max<uint32_t>(SongEndTicks(song), 1));
}

uint32_t SongEndTicks(const song::SongData& song) {
  if (!song.loaded || !song.tracks) return 0;
  uint32_t end = 0;
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    const bool channel = t < song.trackCount;
    if (Plays(song.tracks[t])) end = std::max(end, TrackEndTicks(song.tracks[t], channel));
  }
  return end;
}

uint64_t SongTimeUs(const song::SongPlayerData& player, uint32_t ticks) {
  const song::SongData& song = player.song;
  if (!song.loaded || !song.tracks || !song.header) return 0;
  uint64_t periodMs = PeriodMs(song, song.header->initialTempo.get());
  uint64_t totalMs = 0;
  uint32_t counted = 0;
  // A tempo event at time T runs in period T (one at time 0 in the first period, which runs
  // the items at 0); the new period lasts from the period after it on.
  const song::TrackState& control = song.tracks[song.trackCount];
  song::EventReader reader(control);
  song::TrackEvent event;
  while (Plays(control) && periodMs != 0 && reader.Next(event) && event.time < ticks) {
    if (event.type != static_cast<uint8_t>(EventType::TempoEvent)) continue;
    const uint32_t period = std::max<uint32_t>(event.time, 1);
    totalMs += (period - counted) * periodMs;
    counted = period;
    periodMs = PeriodMs(song, uint32_t{event.value} * player.tempoPercent / 100);
  }
  if (periodMs != 0) totalMs += (ticks - counted) * periodMs;
  return totalMs * 1000;
}

}  // namespace vaq::sequencer

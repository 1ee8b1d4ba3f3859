/*
 * Builds the text shown for one meter column of the loaded song. MeterColumnTip checks the column,
 * picks the track's kind and asks FirstInstrument, which walks the track's events with an
 * EventReader of its own and so leaves the playing position alone.
 */
#include "ui/meter_tips.h"

#include <string_view>

#include "platform/text.h"
#include "song/track_events.h"

namespace vaq::ui {
namespace {

// A name field as the file holds it: up to its first NUL, Windows-1252, as UTF-8.
std::string NameField(const char* text, size_t size) {
  // A field filled to its last byte has no NUL, so size ends the scan.
  size_t length = 0;
  while (length < size && text[length]) ++length;
  return platform::Windows1252ToUtf8(std::string_view(text, length));
}

std::string FirstInstrument(const song::SongPlayerData& player, const song::TrackState& track) {
  song::EventReader reader(track);
  for (song::TrackEvent e; reader.Next(e).ok();) {
    if (e.type != static_cast<uint8_t>(song::EventType::InstrumentEvent)) continue;
    std::string name;
    // The index comes from the file and may lie past the instrument table; such an event, or one
    // whose record has no name, gives for example "instrument 3".
    if (e.value < player.song.instrumentCount &&
        song::InstrumentHasNames(player.song.instruments[e.value].type)) {
      const song::InstrumentRecord& r = player.song.instruments[e.value];
      name = NameField(r.longName, sizeof r.longName);
      if (name.empty()) name = NameField(r.shortName, sizeof r.shortName);
    }
    return name.empty() ? "instrument " + std::to_string(e.value) : name;
  }
  return "no instrument";
}

}  // namespace

std::string MeterColumnTip(const song::SongPlayerData& player, int column) {
  if (!player.song.loaded || column < 0 || column >= player.song.trackCount || !player.song.tracks)
    return {};
  const song::TrackState& track = player.song.tracks[column];
  const bool rhythm = player.song.header && player.song.header->percussion.get() == 1;
  // Off wins over percussion, and percussion in columns 6 to 10 wins over 4-op.
  const char* kind = track.kind == 0                           ? "off"
                     : (rhythm && column >= 6 && column <= 10) ? "percussion"
                     : track.kind == 1                         ? "4-op"
                                                               : "melodic";
  return "Track " + std::to_string(column) + ": " + kind + ", " + FirstInstrument(player, track) +
         "\nClick mutes, Shift+click solos";
}

}  // namespace vaq::ui

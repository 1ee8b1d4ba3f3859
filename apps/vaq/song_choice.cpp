/*
 * Turns the --mute and --solo texts into one mask of tracks to leave out, where bit t is track t.
 * ChosenTracks passes each non-empty text to TracksOf, which has ParseTrackList read it and then
 * holds the result against the song's track count. The masks are combined only after both texts
 * have passed, so *muted is untouched on failure.
 */
#include "song_choice.h"

#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "song/song_file.h"

namespace vaq::cli {
namespace {

// "1,4,6-9" as a bit per track; false when it is not such a list.
bool ParseTrackList(const std::string& text, uint32_t* tracks, int* badTrack) {
  size_t at = 0;
  *tracks = 0;
  while (at < text.size()) {
    char* end = nullptr;
    const long first = std::strtol(text.c_str() + at, &end, 10);
    if (end == text.c_str() + at || text[at] == '-' || text[at] == '+') return false;
    long last = first;
    if (*end == '-') {
      const char* from = end + 1;
      last = std::strtol(from, &end, 10);
      if (end == from || *from == '-' || *from == '+' || last < first) return false;
    }
    for (long t = first; t <= last; ++t) {
      // Tested before the shift, and it also ends a huge range at its first number out of bounds.
      if (t >= song::kMaxTracks) {
        *badTrack = static_cast<int>(t);
        return false;
      }
      *tracks |= 1u << t;
    }
    at = static_cast<size_t>(end - text.c_str());
    if (at < text.size() && text[at++] != ',') return false;
    // Without this a trailing comma would pass, since "1," leaves nothing more for the loop to
    // read.
    if (at == text.size() && text.back() == ',') return false;
  }
  return !text.empty();
}

bool TracksOf(const song::SongPlayerData& player, const char* option, const std::string& text,
              uint32_t* tracks, std::string* error) {
  int bad = -1;
  const bool parsed = ParseTrackList(text, tracks, &bad);
  const int count = player.song.trackCount;
  if (parsed) {
    // Runs on to the end, so the highest missing track is the one named: with 4 tracks, "2,5,7"
    // reports 7.
    for (int t = count; t < song::kMaxTracks; ++t) {
      if (*tracks >> t & 1) bad = t;
    }
  }
  if (bad >= 0 && (parsed || bad >= song::kMaxTracks)) {
    *error = std::string(option) + ": no track " + std::to_string(bad) + " (the song has " +
             std::to_string(count) + ", from 0)";
    return false;
  }
  if (!parsed) {
    *error = std::string(option) + " takes track numbers such as 1,4,6-9, not '" + text + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ChosenTracks(const song::SongPlayerData& player, const std::string& mute,
                  const std::string& solo, uint32_t* muted, std::string* error) {
  // The defaults mute nothing and solo everything, so the loop needs no case for an absent list.
  // Mute wins over solo: with 4 tracks, mute "1" and solo "0,1" leave out 1, 2 and 3.
  uint32_t muteTracks = 0, soloTracks = ~0u;
  if (!mute.empty() && !TracksOf(player, "--mute", mute, &muteTracks, error)) return false;
  if (!solo.empty() && !TracksOf(player, "--solo", solo, &soloTracks, error)) return false;
  *muted = 0;
  for (int t = 0; t < player.song.trackCount; ++t) {
    if ((muteTracks >> t & 1) || !(soloTracks >> t & 1)) *muted |= 1u << t;
  }
  return true;
}

}  // namespace vaq::cli

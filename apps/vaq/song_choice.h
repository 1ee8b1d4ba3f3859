// What the render and play commands share about the song they are given: reading it for
// its tracks, and the voices that --mute and --solo leave out.
#pragma once

#include <cstdint>
#include <string>

#include "audio/playback.h"
#include "song/song.h"

namespace vaq::cli {

// Reads the song at `path`; false with *error (the reason alone) when it cannot be read.
bool ReadSongData(const std::string& path, song::SongPlayerData& player, std::string* error);

// The voices left out for `mute` and `solo`, lists of track numbers as vaq info shows them
// ("1,4,6-9"): the muted tracks' and, with a solo list, those of every track not in it. False
// with *error when a list is not one or names a track the song does not have.
bool ChosenVoices(const song::SongPlayerData& player, const std::string& mute, const std::string& solo,
                  audio::Voices* muted, std::string* error);

// "melodic", "4-op" or "percussion": what track t of the song plays.
const char* TrackRole(const song::SongPlayerData& player, int track);

}  // namespace vaq::cli

// What the render and play commands share about the song they are given: the tracks that
// --mute and --solo leave out.
#pragma once

#include <cstdint>
#include <string>

#include "song/song.h"

namespace vaq::cli {

// The tracks (a bit per track) left out for `mute` and `solo`, lists of track numbers as vaq
// info shows them ("1,4,6-9"): the muted tracks and, with a solo list, every track not in it.
// False with *error when a list is not one or names a track the song does not have.
bool ChosenTracks(const song::SongPlayerData& player, const std::string& mute,
                  const std::string& solo, uint32_t* muted, std::string* error);

}  // namespace vaq::cli

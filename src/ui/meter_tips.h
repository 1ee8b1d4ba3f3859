// What a column of the level meter says when the pointer rests on it: its track's number,
// kind and first instrument, and what a click there does.
#pragma once

#include <string>

#include "song/song.h"

namespace vaq::ui {

// The tip of meter column `column` for the loaded song, in UTF-8; empty for a column that
// has no track.
std::string MeterColumnTip(const song::SongPlayerData& player, int column);

}  // namespace vaq::ui

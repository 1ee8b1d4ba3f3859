// The demo songs, one source file each. Each fills a fresh writer.
#pragma once

#include "song/song_writer.h"

namespace vaq::demosongs {

void MountainKing(song::SongWriter& w);   // Grieg, "In the Hall of the Mountain King"
void Greensleeves(song::SongWriter& w);   // traditional English
void HarbourLights(song::SongWriter& w);  // original

}  // namespace vaq::demosongs

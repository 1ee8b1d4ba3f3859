// Songs shared by the song tests, the vaq info tests and the fuzz corpus generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_writer.h"

namespace vaq::song::fixtures {

// A song that uses every record shape and every event type: rhythm mode, three channel
// tracks with kind bytes 0x81, 0x80 and 0x02, instruments of types 0, 1, 5, 7, 12 and 200.
SongWriter EverythingSong();

// A small melodic song with one track and one instrument.
SongWriter TinySong();

struct DamagedSong {
  std::string name;  // also the file name of its corpus seed
  std::vector<uint8_t> bytes;
  std::string reason;  // the reader's one-line reason, exactly
};

// Files the reader must refuse, one per rule, each with its exact reason.
std::vector<DamagedSong> DamagedSongs();

}  // namespace vaq::song::fixtures

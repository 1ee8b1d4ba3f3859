// Song time in microseconds, as the sequencer's timer paces it: one tick per timer period, the
// period following the initial tempo and the control track's tempo events. For showing a
// song's length and position without running it.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace vaq::sequencer {

// The song time, in ticks, at which the loaded song ends: the last item of its longest
// playing track (a sounding note's release included). 0 when nothing is loaded or nothing plays.
uint32_t SongEndTicks(const song::SongData& song);

// The time from Play to the timer period that runs the items at song time `ticks`: the sum of
// the periods 1..ticks. A tempo that stops the player ends the count where it takes effect.
uint64_t SongTimeUs(const song::SongPlayerData& player, uint32_t ticks);

// The time from Play to the end-of-song Stop.
uint64_t SongLengthUs(const song::SongPlayerData& player);

}  // namespace vaq::sequencer

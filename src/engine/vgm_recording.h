// The register stream of one playback, for the VGM export: the song played by the engine
// without sound, each write from Play on placed at VGM sample round(us * 44100 / 1e6) of the
// timer's time (a callback's writes at that callback's due time), up to those of the
// end-of-song Stop.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "session/vgm_export.h"

namespace vaq::engine {

// Plays the song at `songPath` into `writes` (and its title, as the file holds it, into
// `title`). A failure says why in one line (the song cannot be loaded, no chip answered, or
// the song runs longer than a VGM file can count). A playback of the engine's: one at a time.
Status RecordPlayback(const std::string& songPath, std::vector<session::VgmWrite>& writes,
                      std::string& title);

}  // namespace vaq::engine

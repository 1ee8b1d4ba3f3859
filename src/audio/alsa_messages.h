// ALSA's library prints its own lines on stderr when it finds no sound card (eight of them,
// before SDL gives up on ALSA); the player says once, in its own words, that it plays
// silently.
#pragma once

namespace vaq::audio {

// Keeps ALSA's own error messages off stderr for the rest of the process. Call before SDL
// opens the sound output.
void SilenceAlsaMessages();

}  // namespace vaq::audio

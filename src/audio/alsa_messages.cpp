/*
 * Replaces ALSA's library-wide error handler with an empty function, so its messages are dropped
 * unformatted.
 */
#include "audio/alsa_messages.h"

#include <alsa/asoundlib.h>

namespace vaq::audio {
namespace {

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void SilenceAlsaMessages() { snd_lib_error_set_handler(&IgnoreAlsaError); }

}  // namespace vaq::audio

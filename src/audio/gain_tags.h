// The loudness tags players read to play files at one level: REPLAYGAIN_TRACK_GAIN and
// REPLAYGAIN_TRACK_PEAK in FLAC and Ogg Vorbis comments and in MP3's ID3v2 (TXXX frames);
// in Ogg Opus, whose format forbids those, R128_TRACK_GAIN (to -23 LUFS, in 1/256 dB).
// Written through TagLib into a file just made, before it takes its place.
#pragma once

#include <string>

#include "audio/loudness.h"
#include "audio/sound_file.h"

namespace vaq::audio {

// Whether files of `format` carry these tags (WAV does not).
bool HasGainTags(SoundFormat format);

// Adds the tags for a track measured at `lufs` and `truePeakDb` to the complete regular file
// open on `fd` (which stays open, at any offset), keeping the tags it has, and sets its
// title (UTF-8) again: libsndfile gives MP3's ID3 the title's bytes as Latin-1. False with
// *error when the file cannot be read or saved.
bool WriteGainTags(int fd, SoundFormat format, double lufs, double truePeakDb,
                   const std::string& title, std::string* error);

}  // namespace vaq::audio

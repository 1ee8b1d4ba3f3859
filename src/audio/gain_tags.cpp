/*
 * Turns a measured loudness and true peak into text properties and saves them through TagLib into
 * a finished FLAC, Ogg Vorbis, Opus or MP3 file. WriteGainTags picks the TagLib class for the
 * format; Tag then merges the values made by WithGain into the properties the file already has,
 * and the save follows only if that worked. WAV counts as success and the file is left untouched.
 */
#include "audio/gain_tags.h"

#include <fcntl.h>

#include <flacfile.h>
#include <id3v2framefactory.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vaq::audio {
namespace {

TagLib::String Text(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return TagLib::String(text, TagLib::String::UTF8);
}

TagLib::PropertyMap WithGain(TagLib::PropertyMap map, SoundFormat format, double lufs,
                             double truePeakDb, const std::string& title) {
  if (!title.empty()) map.replace("TITLE", TagLib::String(title, TagLib::String::UTF8));
  if (format == SoundFormat::Opus) {
    // At -18 LUFS this is 256 * (-23 + 18) = -1280. A loudness that is not finite, as for silence,
    // gives 0.
    const double q78 =
        std::isfinite(lufs) ? std::round(256.0 * (kOpusReferenceLoudness - lufs)) : 0.0;
    map.replace("R128_TRACK_GAIN", Text("%.0f", std::clamp(q78, -32768.0, 32767.0)));
    return map;
  }
  // At -14 LUFS and a peak of -1 dB the tags read "-4.00 dB" and "0.891251".
  const TrackGain g = TrackGainOf(lufs, truePeakDb);
  map.replace("REPLAYGAIN_TRACK_GAIN", Text("%.2f dB", g.gainDb));
  map.replace("REPLAYGAIN_TRACK_PEAK", Text("%.6f", g.peak));
  return map;
}

template <typename File>
bool Tag(File& file, SoundFormat format, double lufs, double truePeakDb, const std::string& title) {
  if (!file.isValid()) return false;
  // setProperties replaces the whole set, so it gets the file's own map with the new values merged
  // in; the new values alone would drop the other tags.
  file.setProperties(WithGain(file.properties(), format, lufs, truePeakDb, title));
  return true;
}

}  // namespace

bool HasGainTags(SoundFormat format) { return format != SoundFormat::Wav; }

bool WriteGainTags(int fd, SoundFormat format, double lufs, double truePeakDb,
                   const std::string& title, std::string* error) {
  if (format == SoundFormat::Wav) return true;
  // TagLib reads as it writes, and closes what it is given: a descriptor of its own, opened
  // again for both (the file may have been opened to write only).
  const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  bool ok = false;
  if (own >= 0) {
    // Declared outside the switch so that it outlives the File objects, which use it until their
    // case ends.
    TagLib::FileStream stream(own, false);
    switch (format) {
      case SoundFormat::Flac: {
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        ok = Tag(file, format, lufs, truePeakDb, title) && file.save();
        break;
      }
      case SoundFormat::Vorbis: {
        TagLib::Ogg::Vorbis::File file(&stream, false);
        ok = Tag(file, format, lufs, truePeakDb, title) && file.save();
        break;
      }
      case SoundFormat::Opus: {
        TagLib::Ogg::Opus::File file(&stream, false);
        ok = Tag(file, format, lufs, truePeakDb, title) && file.save();
        break;
      }
      case SoundFormat::Mp3: {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        // Only the ID3v2 tag is written; StripNone leaves an ID3v1 or APE tag in place.
        ok = Tag(file, format, lufs, truePeakDb, title) &&
             file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        break;
      }
      case SoundFormat::Wav:
        break;
    }
  }
  // One message covers a failed open, an unreadable file and a failed save; `error` may be null.
  if (!ok && error) *error = "cannot write the loudness tags";
  return ok;
}

}  // namespace vaq::audio

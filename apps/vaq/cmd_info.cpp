// vaq info: describes a song file for a person (header, tracks and instruments), or songs
// for scripts as JSON.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "engine/playback.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "platform/text.h"
#include "song/song.h"
#include "song/track_events.h"
#include "song_choice.h"

namespace vaq::cli {
namespace {

// A fixed-size text field of the file: up to its first NUL, decoded as Windows-1252 and made
// safe for a terminal.
std::string Field(const char* text, size_t size) {
  // The scan is bounded by the field's size because a text that fills the whole field has no NUL;
  // strlen would read on into whatever follows it.
  size_t length = 0;
  while (length < size && text[length]) ++length;
  return platform::PrintableWindows1252(std::string_view(text, length));
}

// The control flag is tested before the kind byte, so the control track is named as such whatever
// its byte holds. Any kind from 2 up reads as "channel".
const char* KindName(uint8_t kind, bool control) {
  if (control) return "control";
  if (kind == 0) return "off";
  if (kind == 1) return "four-operator";
  return "channel";
}

// Goes by the size of the type's payload instead of its number, so types that share a layout get
// the same word; a size not listed here reads as "none".
const char* InstrumentShape(uint8_t type) {
  switch (song::InstrumentPayloadSize(type)) {
    case 49:
      return "4-op";
    case 38:
      return "2-op";
    case 27:
      return "names";
    default:
      return "none";
  }
}

// A length as m:ss.s, to the tenth.
std::string Length(std::optional<uint64_t> us) { return us ? TenthsClock(*us) : "unknown"; }

// Expects a song that has been opened successfully: the header pointer is followed without a
// check. Text from the file goes through Field and the path through Printable, so control
// characters in either do not reach the terminal raw.
void Describe(const std::string& path, const song::SongPlayerData& player,
              std::optional<uint64_t> lengthUs) {
  const song::SongData& s = player.song;
  const song::SongHeader& h = *s.header;
  const uint16_t percussion = h.percussion.get();
  std::printf("File:            %s\n", platform::Printable(path).c_str());
  std::printf("Title:           %s\n", Field(h.title, song::kTitleSize).c_str());
  std::printf("Mode:            %s\n", percussion == 1 ? "rhythm" : "melodic");
  std::printf("Ticks per beat:  %u\n", static_cast<unsigned>(h.ticksPerBeat.get()));
  std::printf("Initial tempo:   %u bpm\n", static_cast<unsigned>(h.initialTempo.get()));
  std::printf("Length:          %s\n", Length(lengthUs).c_str());
  std::printf("Tracks:          %d channel track%s and the control track\n", s.trackCount,
              s.trackCount == 1 ? "" : "s");
  std::printf("  %-7s %-18s %7s %8s\n", "track", "kind", "events", "ticks");
  // The bound is inclusive because the control track sits right after the channel tracks: with a
  // trackCount of 9, rows 0 to 8 are channels and tracks[9] is the control track.
  for (int32_t t = 0; t <= s.trackCount; ++t) {
    const song::TrackState& track = s.tracks[t];
    const bool control = t == s.trackCount;
    const song::TrackSummary summary = song::SummarizeTrack(track);
    const std::string index = control ? "control" : std::to_string(t);
    const std::string kind = std::to_string(track.kind) + " " + KindName(track.kind, control);
    std::printf("  %-7s %-18s %7u %8u", index.c_str(), kind.c_str(),
                static_cast<unsigned>(track.eventCount), summary.lengthTicks);
    // The row above shows the event count the track claims; when its data ends sooner, this adds
    // how many events could be read. The newline is held back until after it so that both stay on
    // one row.
    if (summary.truncated)
      std::printf("  (events run past the track's %u bytes: %u readable)", track.dataSize,
                  summary.eventsReadable);
    std::printf("\n");
  }
  std::printf("Instruments:     %u\n", static_cast<unsigned>(s.instrumentCount));
  if (s.instrumentCount == 0) return;
  std::printf("  %-5s %-10s %-8s %s\n", "index", "type", "short", "long");
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    const song::InstrumentRecord& r = s.instruments[i];
    const std::string type = std::to_string(r.type) + " " + InstrumentShape(r.type);
    // The name fields are read only for types that carry names; other rows end after the type.
    if (song::InstrumentHasNames(r.type)) {
      std::printf("  %-5u %-10s %-8s %s\n", static_cast<unsigned>(i), type.c_str(),
                  Field(r.shortName, sizeof r.shortName).c_str(),
                  Field(r.longName, sizeof r.longName).c_str());
    } else {
      std::printf("  %-5u %s\n", static_cast<unsigned>(i), type.c_str());
    }
  }
}

using Json = nlohmann::ordered_json;

// A fixed-size text field of the file as JSON: up to its first NUL, Windows-1252 as UTF-8.
Json JsonField(const char* text, size_t size) {
  // Cut at the first NUL as in Field, but control characters are kept: JsonLine and the library
  // escape them when the object is written out.
  size_t length = 0;
  while (length < size && text[length]) ++length;
  return platform::Windows1252ToUtf8(std::string_view(text, length));
}

// The track's first instrument (`index`, -1 for none) as JSON.
Json TrackInstrument(const song::SongPlayerData& player, int index) {
  // A null pointer becomes JSON null, so the "instrument" key is present even for a track without
  // one.
  if (index < 0) return nullptr;
  Json out = {{"index", index}};
  // A track can refer to an index beyond the song's instrument table. The bound is checked before
  // the record is touched, and such an index is reported alone, without names.
  if (index < player.song.instrumentCount &&
      song::InstrumentHasNames(player.song.instruments[index].type)) {
    const song::InstrumentRecord& r = player.song.instruments[index];
    out["short"] = JsonField(r.shortName, sizeof r.shortName);
    out["name"] = JsonField(r.longName, sizeof r.longName);
  }
  return out;
}

// The library's text with DEL and the C1 controls escaped as well, as \u007f..\u009f (the
// same characters, still valid JSON), so that the line is safe on a terminal too. A file name
// that is not UTF-8 has each bad byte as U+FFFD.
std::string JsonLine(const Json& object) {
  // Indent -1 keeps the object on one line, and false leaves non-ASCII text as UTF-8, which the
  // loop below relies on. The replace handler matters for the path: the default one throws on
  // invalid UTF-8.
  const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0x100 is outside the range of a byte and means that nothing needs escaping.
    unsigned code = c == 0x7F ? c : 0x100;
    if (c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // After C2 the second byte equals the code point, so it serves as the code directly.
      // Advancing i consumes it; otherwise the next round would append it again as a stray byte.
      code = static_cast<unsigned char>(text[++i]);
    }
    if (code < 0x100) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\n";
}

void DescribeJson(const std::string& path, const engine::Playback& playback) {
  const engine::SongInfo& info = playback.Info();
  Json tracks = Json::array();
  for (size_t t = 0; t < info.tracks.size(); ++t) {
    const engine::TrackInfo& track = info.tracks[t];
    tracks.push_back({{"index", t},
                      {"kind", track.kind == 0 ? "off" : track.role},
                      {"instrument", TrackInstrument(playback.Song(), track.firstInstrument)}});
  }
  // ordered_json keeps the keys in the order written here. The length is rounded to whole
  // milliseconds in integers before the division: 61234567 us gives 61235 ms and so 61.235.
  const Json object = {{"file", path},
                       {"title", info.title},
                       {"mode", info.rhythm ? "rhythm" : "melodic"},
                       {"tempo", info.tempo},
                       {"ticksPerBeat", info.ticksPerBeat},
                       {"seconds", static_cast<double>((info.lengthUs + 500) / 1000) / 1000.0},
                       {"tracks", tracks}};
  std::fputs(JsonLine(object).c_str(), stdout);
}

// Writes one line per readable song, in the order given. A song that fails to open is reported and
// passed over, so the others still come out, but the exit code is then 1.
int InfoJson(const std::vector<std::string>& songs) {
  int failed = 0;
  for (const std::string& path : songs) {
    engine::Playback playback;
    if (const Status opened = playback.Open(path); !opened) {
      Report(path, opened.error());
      ++failed;
      continue;
    }
    DescribeJson(path, playback);
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace

int Info(int argc, char** argv) {
  options::Arguments args;
  if (const std::optional<int> done = ParseArguments(options::kInfo, argc, argv, args))
    return *done;
  if (args.operands.empty()) return UsageError(options::kInfo, "needs a SONG.vaq");
  // Must come before the check for a single operand, since JSON output accepts several songs.
  if (args.Has("json")) return InfoJson(args.operands);
  if (args.operands.size() > 1)
    return UsageError(options::kInfo, "describes one song at a time (--json takes many)");
  const std::string& path = args.operands[0];
  engine::Playback playback;
  if (const Status opened = playback.Open(path); !opened) {
    Report(path, opened.error());
    return 1;
  }
  Describe(path, playback.Song(), playback.Info().lengthUs);
  return 0;
}

}  // namespace vaq::cli

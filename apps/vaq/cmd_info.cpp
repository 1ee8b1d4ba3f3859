// vaq info: describes a song file for a person (header, tracks and instruments), or songs
// for scripts as JSON.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/playback.h"
#include "commands.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "platform/text.h"
#include "song/song.h"
#include "song/track_events.h"
#include "song_choice.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq info SONG.vaq\n"
    "       vaq info --json SONG.vaq ...\n\n"
    "Describes a VAQ song: title, rhythm or melodic mode, ticks per beat, initial\n"
    "tempo, each track (index, kind, event count, length in ticks) and each\n"
    "instrument (index, type, short and long name). Title and names are shown as\n"
    "Windows-1252 text.\n"
    "With --json, one JSON object per song and line, for scripts: file, title, mode,\n"
    "tempo, ticksPerBeat, seconds (the length of one playback) and tracks, each with\n"
    "its index, kind (off, melodic, 4-op, percussion) and first instrument (null when\n"
    "it sets none).\n"
    "A file that is not a song or is damaged gives one line on stderr and exit code 1\n"
    "(with --json, after the other songs).\n\n"
    "Options:\n  --json       JSON instead of text (default: text)\n"
    "  -h, --help   show this help\n  --version    show the version\n";

// A fixed-size text field of the file: up to its first NUL, decoded as Windows-1252 and made
// safe for a terminal.
std::string Field(const char* text, size_t size) {
  size_t length = 0;
  while (length < size && text[length]) ++length;
  return platform::PrintableWindows1252(std::string_view(text, length));
}

const char* KindName(uint8_t kind, bool control) {
  if (control) return "control";
  if (kind == 0) return "off";
  if (kind == 1) return "four-operator";
  return "channel";
}

const char* InstrumentShape(uint8_t type) {
  switch (song::InstrumentPayloadSize(type)) {
    case 49: return "4-op";
    case 38: return "2-op";
    case 27: return "names";
    default: return "none";
  }
}

void Describe(const char* path, const song::SongPlayerData& player) {
  const song::SongData& s = player.song;
  const song::SongHeader& h = *s.header;
  const uint16_t percussion = h.percussion.get();
  std::printf("File:            %s\n", platform::Printable(path).c_str());
  std::printf("Title:           %s\n", Field(h.title, song::kTitleSize).c_str());
  std::printf("Mode:            %s\n", percussion == 1 ? "rhythm" : "melodic");
  std::printf("Ticks per beat:  %u\n", static_cast<unsigned>(h.ticksPerBeat.get()));
  std::printf("Initial tempo:   %u bpm\n", static_cast<unsigned>(h.initialTempo.get()));
  std::printf("Tracks:          %d channel track%s and the control track\n", s.trackCount,
              s.trackCount == 1 ? "" : "s");
  std::printf("  %-7s %-18s %7s %8s\n", "track", "kind", "events", "ticks");
  for (int32_t t = 0; t <= s.trackCount; ++t) {
    const song::TrackState& track = s.tracks[t];
    const bool control = t == s.trackCount;
    const song::TrackSummary summary = song::SummarizeTrack(track);
    const std::string index = control ? "control" : std::to_string(t);
    const std::string kind = std::to_string(track.kind) + " " + KindName(track.kind, control);
    std::printf("  %-7s %-18s %7u %8u", index.c_str(), kind.c_str(),
                static_cast<unsigned>(track.eventCount), summary.lengthTicks);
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
    if (song::InstrumentHasNames(r.type)) {
      std::printf("  %-5u %-10s %-8s %s\n", static_cast<unsigned>(i), type.c_str(),
                  Field(r.shortName, sizeof r.shortName).c_str(),
                  Field(r.longName, sizeof r.longName).c_str());
    } else {
      std::printf("  %-5u %s\n", static_cast<unsigned>(i), type.c_str());
    }
  }
}

// UTF-8 text as a JSON string: quotes, backslashes and control characters (C0, DEL and C1)
// escaped, so that the line is safe on a terminal too.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned escaped = c < 0x20 || c == 0x7F ? c : 0x100;
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      escaped = static_cast<unsigned char>(text[++i]);
    }
    if (escaped < 0x100) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", escaped);
      out += code;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonField(const char* text, size_t size) {
  size_t length = 0;
  while (length < size && text[length]) ++length;
  return Json(platform::Windows1252ToUtf8(std::string_view(text, length)));
}

std::string TrackInstrument(const song::SongPlayerData& player, int index) {
  if (index < 0) return "null";
  std::string out = "{\"index\": " + std::to_string(index);
  if (index < player.song.instrumentCount && song::InstrumentHasNames(player.song.instruments[index].type)) {
    const song::InstrumentRecord& r = player.song.instruments[index];
    out += ", \"short\": " + JsonField(r.shortName, sizeof r.shortName) + ", \"name\": " +
           JsonField(r.longName, sizeof r.longName);
  }
  return out + "}";
}

void DescribeJson(const std::string& path, const engine::Playback& playback) {
  const engine::SongInfo& info = playback.Info();
  std::string out = "{\"file\": " + Json(path) + ", \"title\": " + Json(info.title);
  out += std::string(", \"mode\": \"") + (info.rhythm ? "rhythm" : "melodic") + "\"";
  out += ", \"tempo\": " + std::to_string(info.tempo);
  out += ", \"ticksPerBeat\": " + std::to_string(info.ticksPerBeat);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(info.lengthUs) / 1e6);
  out += std::string(", \"seconds\": ") + seconds + ", \"tracks\": [";
  for (size_t t = 0; t < info.tracks.size(); ++t) {
    const engine::TrackInfo& track = info.tracks[t];
    const char* kind = track.kind == 0 ? "off" : track.role;
    out += std::string(t ? ", " : "") + "{\"index\": " + std::to_string(t) + ", \"kind\": \"" + kind +
           "\", \"instrument\": " + TrackInstrument(playback.Song(), track.firstInstrument) + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

int InfoJson(int argc, char** argv) {
  int failed = 0;
  for (int i = 0; i < argc; ++i) {
    engine::Playback playback;
    if (const Status opened = playback.Open(argv[i]); !opened) {
      Report(argv[i], opened.error());
      ++failed;
      continue;
    }
    DescribeJson(argv[i], playback);
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace

int Info(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  if (argc >= 2 && !std::strcmp(argv[0], "--json")) return InfoJson(argc - 1, argv + 1);
  if (argc != 1 || (argv[0][0] == '-' && argv[0][1] != '\0')) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* path = argv[0];
  engine::Playback playback;
  if (const Status opened = playback.Open(path); !opened) {
    Report(path, opened.error());
    return 1;
  }
  Describe(path, playback.Song());
  return 0;
}

}  // namespace vaq::cli

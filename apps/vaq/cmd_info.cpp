// vaq info: describes a song file for a person: header, tracks and instruments.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "song/song.h"
#include "song/track_events.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq info SONG.vaq\n\n"
    "Describes a VAQ song: title, rhythm or melodic mode, ticks per beat, initial\n"
    "tempo, each track (index, kind, event count, length in ticks) and each\n"
    "instrument (index, type, short and long name). Title and names are shown as\n"
    "Windows-1252 text.\n"
    "A file that is not a song or is damaged gives one line on stderr and exit code 1.\n\n"
    "Options:\n  -h, --help   show this help\n  --version    show the version\n";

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

}  // namespace

int Info(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  if (argc != 1 || (argv[0][0] == '-' && argv[0][1] != '\0')) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* path = argv[0];
  std::string error;
  platform::FilePtr file = platform::OpenForRead(path, &error);
  if (!file) {
    Report(path, error);
    return 1;
  }
  song::StdioSongFile reader(file.get());
  song::SongPlayerData player;
  if (!player.ReadSong(reader)) {
    Report(path, player.LoadError());
    return 1;
  }
  Describe(path, player);
  return 0;
}

}  // namespace vaq::cli

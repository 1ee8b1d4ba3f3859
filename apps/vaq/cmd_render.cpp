// vaq render: one playback of a song, rendered offline to a WAV or FLAC file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/playback.h"
#include "audio/sound_file.h"
#include "commands.h"
#include "opl3/chip.h"
#include "sound_output.h"

namespace vaq::cli {
namespace {

constexpr const char* kUsage =
    "Usage: vaq render [OPTIONS] SONG.vaq OUT\n"
    "Renders one playback of SONG (from Play to its end, then the release tail) to OUT,\n"
    "as fast as the processor allows. OUT '-' writes to standard output as it renders\n"
    "(not to a terminal); an existing OUT is replaced only once the whole rendering is in.\n"
    "\n"
    "Options:\n"
    "  --rate RATE      output rate in Hz, or 'native' for the chip's own 49716 Hz\n"
    "                   (default 48000)\n"
    "  --format FORMAT  wav or flac (default: flac when OUT ends in .flac, else wav)\n"
    "  --dc-filter on|off\n"
    "                   the sound card's output stage, a high-pass of 5 Hz that takes away\n"
    "                   the chip's DC offset (default on; off gives the chip's own output)\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n";

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

// "--name value" or "--name=value"; advances i past what it used.
bool OptionValue(int argc, char** argv, int& i, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(argv[i], name, n) != 0) return false;
  if (argv[i][n] == '=') {
    value = argv[i] + n + 1;
    return true;
  }
  if (argv[i][n] != '\0') return false;
  if (i + 1 >= argc) {
    value.clear();
    return true;
  }
  value = argv[++i];
  return true;
}

void DrawProgress(uint64_t doneUs, uint64_t totalUs) {
  constexpr int kWidth = 30;
  const double fraction = totalUs ? std::min(1.0, static_cast<double>(doneUs) / static_cast<double>(totalUs)) : 1.0;
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  const auto seconds = static_cast<unsigned>(totalUs / 1000000);
  const auto done = static_cast<unsigned>(fraction * seconds);
  std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %u:%02u / %u:%02u", filled,
               "##############################", kWidth - filled,
               "..............................", static_cast<int>(fraction * 100 + 0.5),
               done / 60, done % 60, seconds / 60, seconds % 60);
  std::fflush(stderr);
}

}  // namespace

int Render(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, kUsage)) return 0;
  std::string song, out, rate = "48000", format, dcFilter = "on";
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (OptionValue(argc, argv, i, "--rate", value)) {
      rate = value;
    } else if (OptionValue(argc, argv, i, "--format", value)) {
      format = value;
      if (format != "wav" && format != "flac") {
        std::fprintf(stderr, "vaq render: --format must be wav or flac, not '%s'\n", value.c_str());
        return 1;
      }
    } else if (OptionValue(argc, argv, i, "--dc-filter", value)) {
      dcFilter = value;
      if (dcFilter != "on" && dcFilter != "off") {
        std::fprintf(stderr, "vaq render: --dc-filter must be on or off, not '%s'\n", value.c_str());
        return 1;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "vaq render: unknown option '%s' (try 'vaq render --help')\n", arg.c_str());
      return 1;
    } else if (song.empty()) {
      song = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      std::fprintf(stderr, "vaq render: too many arguments (try 'vaq render --help')\n");
      return 1;
    }
  }
  if (song.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }

  audio::RenderSettings settings;
  settings.dcFilter = dcFilter == "on";
  if (rate == "native") {
    settings.rate = opl3::kNativeRate;
  } else {
    char* end = nullptr;
    const long r = std::strtol(rate.c_str(), &end, 10);
    if (rate.empty() || *end != '\0' || r < 8000 || r > 384000) {
      std::fprintf(stderr, "vaq render: --rate must be 8000..384000 or 'native', not '%s'\n",
                   rate.c_str());
      return 1;
    }
    settings.rate = static_cast<double>(r);
  }
  const audio::SoundFormat fileFormat =
      format == "flac" || (format.empty() && EndsWith(out, ".flac")) ? audio::SoundFormat::Flac
                                                                     : audio::SoundFormat::Wav;

  // The file is created with the first block, so a song that cannot be read leaves none; an
  // existing one is replaced only once the whole rendering is in.
  SoundOutput output;
  audio::SoundFileWriter writer;
  bool opened = false, writeFailed = false;
  std::string outError;
  const audio::FrameSink sink = [&](const int16_t* frames, size_t count) {
    if (!opened) {
      opened = true;
      if (!output.Open(out, &outError)) {
        outError = "cannot create: " + outError;
        writeFailed = true;
        return false;
      }
      if (!writer.Open(output.WritePath(), fileFormat, static_cast<int>(std::lround(settings.rate)))) {
        outError = writer.Error();
        writeFailed = true;
        return false;
      }
    }
    if (!writer.Write(frames, count)) {
      outError = writer.Error();
      writeFailed = true;
      return false;
    }
    return true;
  };

  const bool showProgress = isatty(STDERR_FILENO) == 1;
  audio::Progress progress;
  if (showProgress) progress = &DrawProgress;

  const audio::RenderResult result = audio::RenderSong(song, settings, sink, progress);
  if (showProgress && result.ok) std::fputc('\n', stderr);
  if (!result.ok && !writeFailed) {
    Report(song, result.error);
    return 1;
  }
  if (!writeFailed && !writer.Close()) {
    outError = writer.Error();
    writeFailed = true;
  }
  if (!writeFailed && !output.Finish(&outError)) {
    outError = "write failed: " + outError;
    writeFailed = true;
  }
  if (writeFailed) {
    Report(output.Name(), outError);
    return 1;
  }
  return 0;
}

}  // namespace vaq::cli

// Writes the binary fuzz seeds: songs with window operations for fuzz_song_player, and
// argument lists for fuzz_command_line. Usage: fuzz_corpus_generator tests/fuzz
#include <cstdio>
#include <string>
#include <vector>

#include "song/song_writer.h"

namespace {

using vaq::song::SongWriter;
using Bytes = std::vector<uint8_t>;

// Operation bytes as the song player's exercise reads them: kind << 5 | argument.
enum : uint8_t {
  // The kinds must keep the order of Op in exercise_song_player.cpp, which takes byte >> 5 as the
  // kind. kRun | 3 runs (3 + 1) * 8 = 32 timer periods.
  kRun = 0 << 5,
  kPause = 1 << 5,
  kResume = 2 << 5,
  kStop = 3 << 5,
  kPlay = 4 << 5,
  kLoadOther = 5 << 5,
  kLoadAgain = 6 << 5,
  kPercent = 7 << 5
};

const vaq::song::InstrumentRecord kVoice = vaq::song::TwoOpInstrument(
    1, "A", "A", {0x21, 0x10, 0xF2, 0x24, 0}, 6, {0x01, 0, 0xF3, 0x25, 0});

// The reader masks the count byte with 63, so a longer operation list would be split in the wrong
// place.
Bytes WithOps(const Bytes& ops, const Bytes& song) {
  Bytes out{static_cast<uint8_t>(ops.size())};
  out.insert(out.end(), ops.begin(), ops.end());
  out.insert(out.end(), song.begin(), song.end());
  return out;
}

// Only the first track takes the given kind; the other two use 2.
Bytes Melody(bool rhythm, uint8_t kind) {
  SongWriter w;
  w.Title("Seed").TicksPerBeat(60).InitialTempo(1000).Rhythm(rhythm);
  w.AddInstrument(kVoice);
  for (uint8_t t = 0; t < 3; ++t) {
    auto& track = w.AddTrack(t == 0 ? kind : 2).Instrument(0, 0).Volume(0, 100).Pan(0, t);
    // Steps of 4, 5 and 6 ticks make the tracks drift apart, with last notes at 56, 55 and 54. The
    // cast is needed because the sum is an int.
    for (uint16_t time = 0; time < 60; time = static_cast<uint16_t>(time + 4 + t))
      track.Note(time, static_cast<uint8_t>(50 + time % 20), 3)
          .Pitch(time, static_cast<uint8_t>(90 + t));
  }
  // The tempo value of 0 comes at 40, while the tracks still have notes to play.
  w.Control().Tempo(20, 250).MasterVolume(30, 90).Tempo(40, 0);
  return w.Bytes();
}

// Events at the top of the 16-bit time range: 0xFFF0 + 0x0F is exactly 0xFFFF, the time of the
// last volume event.
Bytes LastTimes() {
  SongWriter w;
  w.TicksPerBeat(60).InitialTempo(1000).Rhythm(false);
  w.AddTrack().Volume(0, 127);
  w.AddTrack().Note(0, 60, 1).Volume(0xFFFE, 100).Volume(0xFFFF, 90);
  w.AddTrack().Note(0xFFF0, 60, 0x0F);
  return w.Bytes();
}

int Write(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is checked as well because buffered bytes may fail to reach the disk only then. An
  // empty list passes, as 0 bytes written equals its size.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz_corpus_generator: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

Bytes Args(std::initializer_list<std::string> args) {
  Bytes out;
  for (const std::string& a : args) {
    // The address test recognises the first argument even when it is empty, so a NUL goes between
    // arguments and none after the last; SplitAtNul then gives back the same list.
    if (!out.empty() || &a != args.begin()) out.push_back(0);
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: fuzz_corpus_generator DIR\n");
    return 1;
  }
  const std::string player = std::string(argv[1]) + "/fuzz_song_player/corpus/";
  const std::string line = std::string(argv[1]) + "/fuzz_command_line/corpus/";
  const Bytes melody = Melody(false, 2);
  // Collected with |= so that one failure does not keep the later seeds from being written. The
  // corpus directories must already exist, as fopen does not create them.
  int failed = 0;
  failed |= Write(player + "plays_to_the_end", WithOps({}, melody));
  failed |= Write(player + "pause_resume",
                  WithOps({kRun | 3, kPause, kRun | 5, kResume, kRun | 2}, melody));
  failed |= Write(player + "stop_play_stop",
                  WithOps({kRun | 1, kStop, kPlay, kRun | 4, kStop, kStop}, melody));
  // An odd argument to a load also starts the song if loading succeeds; the last kLoadOther, with
  // argument 0, only loads.
  failed |= Write(
      player + "load_while_playing",
      WithOps({kRun | 2, kLoadOther | 1, kRun | 1, kLoadAgain | 1, kPause, kLoadOther}, melody));
  // The two ends of the percent range: argument 0 sets tempo 50 and volume 205, argument 31 sets
  // tempo 205 and volume 50.
  failed |= Write(
      player + "percent_and_pause_when_stopped",
      WithOps({kPercent | 0, kRun | 8, kPercent | 31, kStop, kPause, kResume, kPlay}, melody));
  failed |=
      Write(player + "rhythm_four_op", WithOps({kRun | 31, kPause, kResume}, Melody(true, 1)));
  failed |= Write(player + "last_song_times", WithOps({}, LastTimes()));
  failed |= Write(player + "not_a_song",
                  WithOps({kPlay, kLoadOther | 1, kRun, kLoadAgain}, {'V', 'A', 'X'}));
  // An empty file, which the exercise reads as one empty argument.
  failed |= Write(line + "nothing", {});
  failed |= Write(line + "one_song", Args({"song.vaq"}));
  failed |= Write(line + "options",
                  Args({"--help", "--version", "--hardware", "-p", "list.vlq", "--emulated"}));
  failed |= Write(line + "end_of_options", Args({"-pt", "--", "--help", "/abs/path.vaq"}));
  failed |= Write(line + "unknown_and_dde", Args({"--what", "-dde", "-x", "", "second"}));
  failed |= Write(line + "absolute_path_first", Args({"/songs/a.vaq", "-", "--"}));
  return failed;
}

// Small songs for the audio tests, built with the song writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_writer.h"

namespace vaq::audio::testing {

// A pure sine voice: instant attack, full sustain, release `releaseRate` (15 = at once).
inline song::InstrumentRecord SineVoice(uint8_t releaseRate = 15) {
  return song::TwoOpInstrument(1, "SINE", "Sine", {0x20, 0x3F, 0xF0, 0x00, 0x00}, 0x00,
                               {0x21, 0x00, 0xF0, static_cast<uint8_t>(releaseRate & 0x0F), 0x00});
}

// Short notes on a fixed grid: `count` notes, one every `every` ticks from tick `every`,
// each `length` ticks, at 25 ticks per beat and tempo 120 (a 20 ms tick).
inline std::vector<uint8_t> GridSong(int count, uint16_t every, uint16_t length,
                                     uint8_t releaseRate = 15) {
  song::SongWriter w;
  w.Title("Grid").TicksPerBeat(25).InitialTempo(120);
  const uint8_t sine = w.AddInstrument(SineVoice(releaseRate));
  song::TrackWriter& t = w.AddTrack(2);
  t.Instrument(0, sine).Volume(0, 127);
  for (int i = 1; i <= count; ++i) t.Note(static_cast<uint16_t>(i * every), 69, length);
  return w.Bytes();
}

inline std::string WriteSong(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = std::string(VAQ_TEST_BINARY_DIR) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Frames where the sound starts again after at least `gap` frames below `threshold`.
inline std::vector<size_t> Onsets(const std::vector<int16_t>& lr, int threshold, size_t gap) {
  std::vector<size_t> onsets;
  size_t quiet = gap;
  for (size_t i = 0; i < lr.size() / 2; ++i) {
    const int a = std::abs(lr[2 * i]) + std::abs(lr[2 * i + 1]);
    if (a > threshold) {
      if (quiet >= gap) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

}  // namespace vaq::audio::testing

// Loudness as EBU R128 measures it (through libebur128): a song's integrated loudness and
// true peak, the gain that brings a rendering to a target loudness with its peaks below a
// ceiling, and the ReplayGain values players read from a file's tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/playback.h"

namespace vaq::audio {

inline constexpr double kDefaultLoudnessTarget = -18.0;  // LUFS, ReplayGain 2's reference
inline constexpr double kTruePeakCeiling = -1.0;         // dBTP
inline constexpr double kOpusReferenceLoudness = -23.0;  // LUFS, what R128_TRACK_GAIN is to

class LoudnessMeter {
 public:
  explicit LoudnessMeter(int rate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // False when libebur128 could not set up the measure at this rate.
  bool Ok() const { return state_ != nullptr; }
  void Add(const int16_t* frames, size_t count);  // interleaved stereo
  // Integrated loudness in LUFS; -infinity for silence (or nothing added).
  double IntegratedLufs() const;
  // The highest true peak of either channel, in dBTP (dB above full scale); -infinity for
  // silence.
  double TruePeakDb() const;

 private:
  void* state_ = nullptr;  // ebur128_state*
};

// The gain in dB that takes a rendering of `lufs` and `truePeakDb` to `target`, lowered
// where needed so that its true peak stays at kTruePeakCeiling at most; 0 for silence.
double NormalizingGainDb(double lufs, double truePeakDb, double target);

struct Loudness {
  double lufs = 0;
  double truePeakDb = 0;
};
// (engine::MeasureLoudness renders a song to measure it.)

// What a file's ReplayGain tags say of its track.
struct TrackGain {
  double gainDb = 0;  // to the reference of kDefaultLoudnessTarget
  double peak = 0;    // the true peak as a factor of full scale
};
TrackGain TrackGainOf(double lufs, double truePeakDb);

}  // namespace vaq::audio

/*
 * Feeds stereo samples to a libebur128 state, reads loudness and true peak back, and turns such
 * figures into gains by plain arithmetic. A state that could not be made stays null: Add then
 * ignores its samples and both readings give -infinity, as for silence, which the gain functions
 * answer with 0 dB.
 */
#include "audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vaq::audio {
namespace {

ebur128_state* State(void* p) { return static_cast<ebur128_state*>(p); }

}  // namespace

LoudnessMeter::LoudnessMeter(int rate)
    : state_(ebur128_init(2, static_cast<unsigned long>(rate),
                          EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {}

LoudnessMeter::~LoudnessMeter() {
  if (state_) {
    ebur128_state* s = State(state_);
    ebur128_destroy(&s);
  }
}

void LoudnessMeter::Add(const int16_t* frames, size_t count) {
  if (state_ && count > 0) ebur128_add_frames_short(State(state_), frames, count);
}

double LoudnessMeter::IntegratedLufs() const {
  double lufs = -std::numeric_limits<double>::infinity();
  if (state_ && ebur128_loudness_global(State(state_), &lufs) != EBUR128_SUCCESS) {
    // Set again, so that nothing a failed call left in `lufs` is returned.
    lufs = -std::numeric_limits<double>::infinity();
  }
  return lufs;
}

double LoudnessMeter::TruePeakDb() const {
  double peak = 0;
  for (unsigned c = 0; state_ && c < 2; ++c) {
    double p = 0;
    if (ebur128_true_peak(State(state_), c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

double NormalizingGainDb(double lufs, double truePeakDb, double target) {
  if (!std::isfinite(lufs)) return 0.0;
  double gain = target - lufs;
  // At -20 LUFS and -3 dBTP with a target of -14, the 6 dB wanted is cut to -1 + 3 = 2 dB.
  if (std::isfinite(truePeakDb)) gain = std::min(gain, kTruePeakCeiling - truePeakDb);
  return gain;
}

TrackGain TrackGainOf(double lufs, double truePeakDb) {
  TrackGain g;
  // Unlike NormalizingGainDb, the peak does not hold this gain down; it is handed on beside it.
  g.gainDb = std::isfinite(lufs) ? kDefaultLoudnessTarget - lufs : 0.0;
  g.peak = std::isfinite(truePeakDb) ? std::pow(10.0, truePeakDb / 20.0) : 0.0;
  return g;
}

}  // namespace vaq::audio

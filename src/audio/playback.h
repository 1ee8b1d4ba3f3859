// What a playback of a song is asked for (the render settings, the voices a track sounds on)
// and the live set-up of card, sound output and timer clock.
//
// The live set-up takes over process-wide state (the port bus, the timer service's clock and
// the FM driver): one at a time, while nothing else drives the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_output.h"
#include "opl3/card.h"

namespace vaq::sequencer {
class CSongPlayer;
}

namespace vaq::audio {

// The chip's voices a song's tracks sound on: chip channels 0-17 as bits, and in rhythm
// mode the drum voices in the bits of register BD (see opl3::Chip::SetMuted).
struct Voices {
  uint32_t channels = 0;
  uint8_t drums = 0;
  Voices& operator|=(const Voices& o) {
    channels |= o.channels;
    drums |= o.drums;
    return *this;
  }
  bool operator==(const Voices&) const = default;
};
// Track t plays on logical channel t: channels 0-8 of the first array and 11-19 of the
// second are chip channels, 9 and 10 sound only in rhythm mode, where 6-10 are the drums
// (bass drum, snare, tom, cymbal, hi-hat). A 4-op voice is heard through its first channel.
Voices TrackVoices(int track, bool rhythm);

inline constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

class LimiterPlan;

struct RenderSettings {
  double rate = 48000.0;            // output rate; opl3::kNativeRate for the chip's own
  bool dcFilter = true;             // the card's output stage (DcFilter) after resampling
  double tailSilenceSeconds = 0.5;  // the tail ends after this much near-silence...
  double maxTailSeconds = 5.0;      // ...or after this long
  // The part of the song heard, in song time: before startUs the sequencer and the chip run
  // without output, so what follows is exactly what a whole playback gives there; at endUs,
  // when that comes before the song's end, the output stops, without a tail.
  uint64_t startUs = 0;
  uint64_t endUs = kNoEnd;
  Voices muted;  // left out of the chip's output sums
  // The song this many more times: each time it ends it plays again at once, with the
  // release tail only after the last; song time runs on over the repeats.
  int repeat = 0;
  // The listener's gain in decibels, after the output stage, before the rounding to 16 bits.
  double gainDb = 0.0;
  // When given (normalising): the true-peak limiter's factors, frame by frame from the first
  // heard, on top of the gain; the same for the mix and every group of voices beside it.
  std::shared_ptr<const LimiterPlan> limiter;
  // When not 0: a fade over this many seconds (FadeFactor) before an end that cuts inside the
  // song, or before the end of the last repeat, where the output then stops. A song that
  // ends by itself keeps its release tail, unfaded.
  double fadeSeconds = 0.0;
  // When not 0: exactly this many output frames, the tail cut or run on to make them (so
  // that renders of parts of one mix all have the mix's length).
  uint64_t frames = 0;
};

// Near-silence at the chip's own output (native rate, before resampling and the output
// stage): both channels within this many steps peak to peak, which is below -60 dBFS. An
// idle chip never gives exact silence once many slots have played: each silent slot adds 0
// or -1, so together they wander over some tens of steps.
inline constexpr int kQuietSpanSteps = 40;

// Takes each rendered block (interleaved stereo); false stops the rendering.
using FrameSink = std::function<bool(const int16_t* frames, size_t count)>;
// Told now and then how far the rendering is: song time done and the song's length, in
// microseconds (the length is measured first, only when there is someone to tell).
using Progress = std::function<void(uint64_t doneUs, uint64_t totalUs)>;

struct RenderResult {
  bool ok = false;
  std::string error;     // why not, in one line (e.g. "not a VAQ song: bad magic")
  uint64_t songUs = 0;   // from the first Play to the last end-of-song Stop
  uint64_t frames = 0;   // output frames delivered, tail included
  uint64_t clipped = 0;  // samples the gain took past full scale, clipped there
};

// The emulated card on the port bus, heard through the sound output; without a device it
// still answers the driver, silently, with the timer on the system clock.
class LiveSound {
 public:
  explicit LiveSound(const OutputOptions& options = {});
  // Port bus back to empty, timer back to the monotonic clock, device closed.
  ~LiveSound();
  LiveSound(const LiveSound&) = delete;
  LiveSound& operator=(const LiveSound&) = delete;

  bool HasSound() const { return output_.IsOpen(); }
  // SDL's reason when there is no sound.
  const std::string& Reason() const { return output_.Error(); }
  AudioOutput& Output() { return output_; }
  opl3::Card& Card() { return card_; }
  // The driver started on the card (FmInit, rhythm mode on): false when no chip answered. And
  // the chip shut down (FmShutdown), as a player does on closing.
  bool StartDriver();
  void StopDriver();
  // Waits until everything written so far has been rendered, at most `maxMs`; at once
  // without sound.
  void WaitRendered(uint32_t maxMs);

 private:
  opl3::Card card_;
  AudioOutput output_;
};

}  // namespace vaq::audio

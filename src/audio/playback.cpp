#include "audio/playback.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/resampler.h"
#include "fm/fm.h"
#include "opl3/chip.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "session/offline_session.h"

namespace vaq::audio {
namespace {

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }
// With sound: the stream frame of the timer's time, as the audio clock counts them.
uint64_t StreamFrameNow(void* clock) {
  return static_cast<const AudioClock*>(clock)->FrameOfUs(platform::TimerNowUs());
}

// The listener's commands reach the sound output as well as the chip (see AudioOutput::Freeze).
void OnTransport(song::PlayState state, void* self) {
  AudioOutput& out = static_cast<LiveSound*>(self)->Output();
  switch (state) {
    case song::PlayState::Paused:
      out.Freeze();
      break;
    case song::PlayState::Playing:
      out.Thaw();
      break;
    case song::PlayState::Stopped:
      out.Cut();
      break;
  }
}

}  // namespace

Voices TrackVoices(int track, bool rhythm) {
  if (rhythm && track >= 6 && track <= 10) {
    // The chip mutes a percussion voice by its key bit in register 0xBD, the bit the driver
    // plays it with.
    return {0, fm::fmRhythmBit[track - 6]};
  }
  if (track >= 0 && track <= 8) return {1u << track, 0};
  if (track >= 11 && track <= 19) return {1u << (track - 2), 0};
  return {};
}

LiveSound::LiveSound(const OutputOptions& options) {
  card_.SetTimeSource(&NativeFrameNow, nullptr);
  if (output_.Open(options)) {
    card_.SetTimeSource(&StreamFrameNow, &output_.Clock());
    card_.SetSink(&output_.Sink());
    platform::UseExternalClock(&output_.Clock());
    sequencer::SetTransportHook(&OnTransport, this);
  }
  platform::SetPortBus(&card_);
}

LiveSound::~LiveSound() {
  if (output_.IsOpen()) sequencer::SetTransportHook(nullptr, nullptr);
  platform::SetPortBus(nullptr);
  platform::UseMonotonicClock();
  card_.SetSink(nullptr);
  output_.Close();
}

bool LiveSound::StartDriver() { return fm::FmInit(fm::kFmBasePort, 1) == 1; }

void LiveSound::StopDriver() { fm::FmShutdown(); }

void LiveSound::WaitRendered(uint32_t maxMs) {
  if (!output_.IsOpen()) return;
  const uint64_t target = output_.Stream().Queue().LastStamp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (output_.Stream().Position() <= target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vaq::audio

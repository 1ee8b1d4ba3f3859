#include "audio/playback.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/dc_filter.h"
#include "audio/resampler.h"
#include "opl3/chip.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "session/offline_session.h"

namespace vaq::audio {
namespace {

uint64_t NativeFrameNow(void*) { return NativeFrameOfUs(platform::TimerNowUs()); }

}  // namespace

Voices TrackVoices(int track, bool rhythm) {
  if (rhythm && track >= 6 && track <= 10) {
    static constexpr uint8_t kDrumBits[] = {0x10, 0x08, 0x04, 0x02, 0x01};
    return {0, kDrumBits[track - 6]};
  }
  if (track >= 0 && track <= 8) return {1u << track, 0};
  if (track >= 11 && track <= 19) return {1u << (track - 2), 0};
  return {};
}

LiveSound::LiveSound(const OutputOptions& options) {
  card_.SetTimeSource(&NativeFrameNow, nullptr);
  if (output_.Open(options)) {
    card_.SetSink(&output_.Sink());
    platform::UseExternalClock(&output_.Clock());
  }
  platform::SetPortBus(&card_);
}

LiveSound::~LiveSound() {
  platform::SetPortBus(nullptr);
  platform::UseMonotonicClock();
  card_.SetSink(nullptr);
  output_.Close();
}

bool LiveSound::Seek(sequencer::CSongPlayer& player, uint64_t songUs) {
  if (!HasSound()) return false;
  player.Stop();
  AudioClock& clock = output_.Clock();
  ChipStream& stream = output_.Stream();
  // The timer runs the lead ahead of the chip's position, as when playing.
  const auto renderTo = [&](uint64_t us) {
    const uint64_t frame = NativeFrameOfUs(us);
    if (frame > clock.LeadFrames()) stream.SkipSilently(frame - clock.LeadFrames());
  };
  output_.Lock();
  const uint64_t start = clock.NowUs();
  platform::UseManualClock(start);
  const bool playing = player.Play() == 1;
  while (playing && player.state.load() != song::PlayState::Stopped) {
    const uint64_t due = platform::NextTimerDueUs();
    if (due == session::kUntilTheEnd || due > start + songUs) break;
    renderTo(due);
    platform::AdvanceManualClock(due);
  }
  renderTo(start + songUs);
  platform::AdvanceManualClock(start + songUs);
  // The clock at the new position first: the timer service keeps each period's time to come
  // across the change of clock.
  stream.PublishPosition();
  platform::UseExternalClock(&clock);
  output_.Unlock();
  return playing;
}

void LiveSound::WaitRendered(uint32_t maxMs) {
  if (!output_.IsOpen()) return;
  const uint64_t target = output_.Stream().Queue().LastStamp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (output_.Stream().Position() <= target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vaq::audio

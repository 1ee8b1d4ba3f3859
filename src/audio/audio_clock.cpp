#include "audio/audio_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "opl3/chip.h"

namespace vaq::audio {

uint64_t NativeFrameOfUs(uint64_t us) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(us) * opl3::kNativeRate / 1e6));
}

uint64_t UsOfNativeFrame(uint64_t frame) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(frame) * 1e6 / opl3::kNativeRate));
}

AudioClock::AudioClock(uint64_t leadFrames, bool strict, uint32_t maxWaitMs, uint32_t catchUpUs)
    : lead_(leadFrames),
      strict_(strict),
      max_wait_ms_(maxWaitMs),
      catch_up_us_(catchUpUs),
      published_(leadFrames),
      catch_up_left_us_(catchUpUs) {}

// Sequentially consistent with the store in BeforeRender: the service reads the position
// after it has published its next due time, and the audio thread the due time after it has
// stored the position, so one of them always sees the other's (see NotifyClockAdvanced).
uint64_t AudioClock::NowUs() const { return UsOfFrame(published_.load(std::memory_order_seq_cst)); }

void AudioClock::SetOrigin(int64_t origin) {
  origin_.store(origin, std::memory_order_relaxed);
  caught_up_ = 0;
  notified_due_ = UINT64_MAX;
  given_up_due_ = UINT64_MAX;
}

void AudioClock::BeforeRender(uint64_t end) {
  const uint64_t target = end + lead_;
  if (target > published_.load(std::memory_order_relaxed)) {
    published_.store(target, std::memory_order_seq_cst);
  }
  const uint64_t targetUs = UsOfFrame(target);
  if (!strict_) {
    // The service is woken once for each due time the position reaches that has work in it:
    // between them it sleeps, and the periods that only count run with the next that has
    // (their writes, none, need not be queued before their frames).
    const uint64_t due = platform::NextTimerWorkUs();
    if (due <= targetUs && due != notified_due_) {
      notified_due_ = due;
      platform::NotifyClockAdvanced();
    }
    // The resampler takes the chip's frames in blocks of some 800, so one callback can reach a
    // frame whose period was asked for moments before, in this same callback. The timer, woken,
    // is given a moment to queue it rather than the note being heard late: at most
    // catch_up_us_ in one pull, however many periods it renders, and a period it gave up on is
    // not waited for again (a timer held up on the player's lock, or starved, must not eat the
    // callback's time: after a server's stall a pull renders many periods, and a wait for each
    // would make it late in turn).
    auto needed = [this, end](uint64_t dueUs) {
      return dueUs != UINT64_MAX && FrameOfUs(dueUs) < end;
    };
    if (needed(due) && due != given_up_due_ && catch_up_left_us_ > 0) {
      const auto start = std::chrono::steady_clock::now();
      const auto deadline = start + std::chrono::microseconds(catch_up_left_us_);
      for (uint64_t d = due; needed(d); d = platform::NextTimerWorkUs()) {
        if (std::chrono::steady_clock::now() > deadline) {
          given_up_due_ = d;
          break;
        }
        std::this_thread::yield();
      }
      const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      const auto spentUs = static_cast<uint64_t>(spent.count());
      catch_up_left_us_ =
          spentUs >= catch_up_left_us_ ? 0 : catch_up_left_us_ - static_cast<uint32_t>(spentUs);
    }
    return;
  }
  if (caught_up_ >= end) return;
  platform::NotifyClockAdvanced();
  // Not real time: wait for the timer, but never for ever (a stuck player must not hang the
  // stream). A period in progress counts as due until its callback has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms_);
  while (platform::NextTimerDueUs() <= targetUs) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
  caught_up_ = target;
}

}  // namespace vaq::audio

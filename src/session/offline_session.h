// One offline run of the player: the emulated card on the port bus, the timer service on the
// manual clock, the driver from its power-on state, a song loaded and played, the timer
// periods run one after another as fast as the processor allows. Rendering, measuring, the
// VGM recording and the tests all run a song this way.
//
// A session takes over process-wide state (the port bus, the timer's clock, the FM driver):
// one at a time, while nothing else drives the chip.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "opl3/card.h"
#include "platform/status.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"

namespace vaq::session {

// The stamp a write gets: the function is called with `user` at each write.
struct StampSource {
  uint64_t (*now)(void* user) = nullptr;
  void* user = nullptr;
};

// The timer's time in microseconds, the stamp a session gives by default.
StampSource TimerMicroseconds();

inline constexpr uint64_t kUntilTheEnd = std::numeric_limits<uint64_t>::max();

class OfflineSession {
 public:
  // `hook` sees each register write the card receives, stamped by `stamp`; it may be null.
  explicit OfflineSession(opl3::WriteSink* hook = nullptr, StampSource stamp = TimerMicroseconds());
  // Port bus back to the empty one, timer back to the monotonic clock.
  ~OfflineSession();
  OfflineSession(const OfflineSession&) = delete;
  OfflineSession& operator=(const OfflineSession&) = delete;

  // The driver's variables to their power-on values, then FmInit on the card.
  Status StartDriver();
  // StartDriver, then the player's Load of the song at `path`.
  Status Start(sequencer::CSongPlayer& player, const std::string& path);

  // Runs the timer periods one by one until the player has stopped, no period is due, the
  // next one is due after `limitUs`, or `step` (told each period's due time before it runs)
  // returns false. Returns the timer's time then.
  template <typename Step>
  uint64_t RunTo(sequencer::CSongPlayer& player, uint64_t limitUs, Step step);
  uint64_t RunTo(sequencer::CSongPlayer& player, uint64_t limitUs) {
    return RunTo(player, limitUs, [](uint64_t) { return true; });
  }
  // Play, then RunTo the end.
  template <typename Step>
  uint64_t PlayToEnd(sequencer::CSongPlayer& player, Step step) {
    player.Play();
    return RunTo(player, kUntilTheEnd, step);
  }
  uint64_t PlayToEnd(sequencer::CSongPlayer& player) {
    return PlayToEnd(player, [](uint64_t) { return true; });
  }

  opl3::Card& Card() { return card_; }

 private:
  opl3::Card card_;
};

template <typename Step>
uint64_t OfflineSession::RunTo(sequencer::CSongPlayer& player, uint64_t limitUs, Step step) {
  while (player.state.load() != song::PlayState::Stopped) {
    const uint64_t due = platform::NextTimerDueUs();
    if (due == kUntilTheEnd || due > limitUs || !step(due)) break;
    platform::AdvanceManualClock(due);
  }
  return platform::TimerNowUs();
}

}  // namespace vaq::session

// The emulated card at the chip's ports with its time from the timer's manual clock: the
// player runs as in real time while the test moves the clock. Undone when it goes: the ports
// answer nothing and the clock is the monotonic one again.
#pragma once

#include <cstdint>

#include "opl3/card.h"
#include "platform/ports.h"
#include "platform/timer.h"

namespace vaq::testing {

class CardOnManualClock {
 public:
  CardOnManualClock() {
    platform::UseManualClock(0);
    card.SetTimeSource(&TimerTime, nullptr);
    platform::SetPortBus(&card);
  }
  ~CardOnManualClock() {
    platform::SetPortBus(nullptr);
    platform::UseMonotonicClock();
  }
  CardOnManualClock(const CardOnManualClock&) = delete;
  CardOnManualClock& operator=(const CardOnManualClock&) = delete;

  opl3::Card card;

 private:
  static uint64_t TimerTime(void*) { return platform::TimerNowUs(); }
};

}  // namespace vaq::testing

// The periodic timer service that paces the sequencer: a stand-in for the winmm multimedia
// timer (timeSetEvent / timeKillEvent) over a clock that can be swapped.
//
// Semantics:
//  - A timer fires once per period (whole milliseconds), for ever, until it is killed. Due
//    times are exact multiples of the period from the timer's start; a late clock is caught up
//    by running the missed callbacks back to back, so no period is ever skipped.
//  - Callbacks of all timers run one at a time, in due-time order (ties: lower id first), on
//    the service's own thread -- or, with the manual clock, on the thread that advances it.
//  - TimeKillEvent from any other thread waits until a callback of that timer in progress has
//    returned; from inside that timer's callback it does not wait, and no further callback of
//    it runs. Never call it from another thread while holding a lock the callback needs.
//  - Times are microseconds since the current clock's epoch.
//
// Clocks (process-wide, monotonic by default):
//  - monotonic: the system's steady clock; the service sleeps until the next due time.
//  - manual (tests, offline rendering): time moves only in AdvanceManualClock, which runs the
//    callbacks due on the way on the calling thread, as fast as the processor allows.
//  - external (the audio stream): an ExternalClock reports the stream position; its owner calls
//    NotifyClockAdvanced() whenever the position has moved, and the service thread then runs
//    what has come due.
// Choose the clock while no timer exists; timers that do exist keep their remaining waits,
// measured from then on on the new clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace vaq::platform {

// Called once per period with the timer's id and the user value given to TimeSetEvent.
using TimerProc = void (*)(uint32_t id, void* user);

// Starts a periodic timer; its first callback is one period from now (from inside a callback:
// one period from that callback's due time). Returns its id, or 0 when refused (period 0 or
// no callback).
uint32_t TimeSetEvent(uint32_t periodMs, TimerProc proc, void* user);

// Cancels a timer by id; an id that is not running is ignored. See above for waiting.
void TimeKillEvent(uint32_t id);

// Inside a callback: the exact due time of the period it is running for. Elsewhere: the
// clock's current time. Time stamps of register writes are derived from this.
uint64_t TimerNowUs();

// A clock that someone else advances, e.g. the audio engine's stream position.
class ExternalClock {
 public:
  virtual ~ExternalClock() = default;
  // Current time in microseconds; called from any thread; must never go backwards and must
  // not block.
  virtual uint64_t NowUs() const = 0;
};

// The ready-made external clock: a position set by its owner. SetUs stores the position and
// wakes the service (without taking any lock).
class StreamClock final : public ExternalClock {
 public:
  explicit StreamClock(uint64_t startUs = 0);
  uint64_t NowUs() const override;
  void SetUs(uint64_t us);  // ignored if it would go backwards

 private:
  std::atomic<uint64_t> us_;
};

// Clock selection. The clock object of UseExternalClock must outlive its use (select another
// clock before destroying it); nullptr selects the monotonic clock.
void UseMonotonicClock();
void UseManualClock(uint64_t startUs = 0);
void UseExternalClock(ExternalClock* clock);

// External clock: the position has moved; run what has come due (on the service's thread).
// Takes no lock and never waits, so an audio thread may call it. A clock that notifies only
// when NextTimerDueUs() (or NextTimerWorkUs()) has been reached must store its position before
// that look, and load it in NowUs, with sequentially consistent operations (or a wake could
// be lost).
void NotifyClockAdvanced();

// Manual clock: moves time forward to `untilUs`, running every callback due at or before it
// on this thread, in order. Does nothing for a time in the past, with another clock, or
// from inside a callback.
void AdvanceManualClock(uint64_t untilUs);

// The earliest due time of any live timer, or UINT64_MAX when there is none. Takes no lock.
// While a callback runs, its period still counts as due until it has returned.
uint64_t NextTimerDueUs();

// Inside a callback: the timer's next `periods` periods have nothing to do but count (the
// sequencer between two ticks), so the service need not be woken for each of them as it comes
// due. They still run, each callback with its own due time and in order, but may run late:
// back to back with the first period after them, once that is due. Anyone who reads what they
// count must allow for that (TimerOverduePeriods). Holds until the next callback of the timer,
// which says it anew.
void TimerIdlePeriods(uint32_t periods);

// The earliest due time of a period that has more to do than count: NextTimerDueUs, past the
// idle periods each timer's last callback declared; UINT64_MAX when there is none. Takes no
// lock. A clock that notifies only when this time has been reached wakes the service once for
// a run of idle periods and the period after them (see NotifyClockAdvanced).
uint64_t NextTimerWorkUs();

// The periods of timer `id` whose due time the clock has passed and whose callback has not
// yet run (idle periods left for later, or a service behind the clock); 0 for an unknown id.
uint32_t TimerOverduePeriods(uint32_t id);

// The system's id of the service's thread (started here if it is not yet running), so that
// the sound layer can raise its priority as the winmm timer runs its callbacks at
// time-critical priority: its periods must be queued before the audio thread reaches them.
int TimerThreadId();

}  // namespace vaq::platform

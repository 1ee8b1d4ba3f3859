// The periodic timer service on its three clocks.
#include "platform/timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vaq::platform {
namespace {

using namespace std::chrono_literals;

// Records (timer id, TimerNowUs) of every callback.
struct Log {
  // On the monotonic and external clocks the callbacks run while the test goes on in its own
  // thread, so both sides take this lock. The manual-clock tests read calls directly, because
  // there the callbacks have finished by the time AdvanceManualClock returns.
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint64_t>> calls;

  static void Proc(uint32_t id, void* user) {
    auto* log = static_cast<Log*>(user);
    std::lock_guard lock(log->mutex);
    // Inside a callback TimerNowUs gives the due time and not the moment the thread woke, which is
    // why tests can compare these values exactly.
    log->calls.emplace_back(id, TimerNowUs());
  }

  size_t Size() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class ManualTimer : public testing::Test {
 protected:
  void SetUp() override { UseManualClock(0); }
  void TearDown() override {
    for (uint32_t id : ids) TimeKillEvent(id);
    UseMonotonicClock();
  }
  uint32_t Start(uint32_t periodMs, TimerProc proc, void* user) {
    const uint32_t id = TimeSetEvent(periodMs, proc, user);
    ids.push_back(id);
    return id;
  }
  std::vector<uint32_t> ids;
};

TEST_F(ManualTimer, RefusesPeriodZeroAndMissingCallback) {
  Log log;
  EXPECT_EQ(TimeSetEvent(0, &Log::Proc, &log), 0u);
  EXPECT_EQ(TimeSetEvent(5, nullptr, &log), 0u);
  // UINT64_MAX stands for no timer waiting, so this also shows that neither refused call left one
  // behind.
  EXPECT_EQ(NextTimerDueUs(), UINT64_MAX);
}

TEST_F(ManualTimer, RunsOncePerPeriodAtExactDueTimes) {
  Log log;
  const uint32_t id = Start(10, &Log::Proc, &log);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(NextTimerDueUs(), 10000u);
  AdvanceManualClock(9999);
  EXPECT_TRUE(log.calls.empty());
  // The argument is an absolute time, not a step. Going from 9999 to 35000 passes the due times
  // 10000, 20000 and 30000, and leaves 40000 as the next.
  AdvanceManualClock(35000);
  const std::vector<std::pair<uint32_t, uint64_t>> expected{{id, 10000}, {id, 20000}, {id, 30000}};
  EXPECT_EQ(log.calls, expected);
  EXPECT_EQ(TimerNowUs(), 35000u);
  EXPECT_EQ(NextTimerDueUs(), 40000u);
  AdvanceManualClock(1000);  // the past: nothing happens
  EXPECT_EQ(TimerNowUs(), 35000u);
}

TEST_F(ManualTimer, InterleavesTimersByDueTimeThenId) {
  Log log;
  const uint32_t a = Start(3, &Log::Proc, &log);
  const uint32_t b = Start(2, &Log::Proc, &log);
  // b is due at 2000, 4000 and 6000, a at 3000 and 6000. Both fall due at 6000, where a, started
  // first, runs first.
  AdvanceManualClock(6000);
  const std::vector<std::pair<uint32_t, uint64_t>> expected{
      {b, 2000}, {a, 3000}, {b, 4000}, {a, 6000}, {b, 6000}};
  EXPECT_EQ(log.calls, expected);
}

TEST_F(ManualTimer, StartsTimerStartedInCallbackFromThatCallbacksDueTime) {
  // The sequencer's tempo change: a callback kills its own timer and starts a new one.
  struct Tempo {
    Log log;
    uint32_t current = 0;
    int calls = 0;
    static void Proc(uint32_t id, void* user) {
      auto* self = static_cast<Tempo*>(user);
      Log::Proc(id, &self->log);
      // The second call comes at 10000, so the 7 ms timer is due at 17000 and 24000. Its next due
      // time, 31000, lies beyond the step to 30000.
      if (++self->calls == 2) {
        TimeKillEvent(self->current);
        self->current = TimeSetEvent(7, &Tempo::Proc, self);
      }
    }
  } tempo;
  tempo.current = TimeSetEvent(5, &Tempo::Proc, &tempo);
  const uint32_t first = tempo.current;
  AdvanceManualClock(4000);
  AdvanceManualClock(30000);  // one big step: the new period still counts from 10 ms
  // This timer was not started through Start, so TearDown does not know it, and tempo lives on
  // this stack. The variable still holds the id for the comparison below.
  TimeKillEvent(tempo.current);
  const std::vector<std::pair<uint32_t, uint64_t>> expected{
      {first, 5000}, {first, 10000}, {tempo.current, 17000}, {tempo.current, 24000}};
  EXPECT_EQ(tempo.log.calls, expected);
}

TEST_F(ManualTimer, KillFromInsideCallbackStopsFurtherCallbacks) {
  struct Once {
    int calls = 0;
    static void Proc(uint32_t id, void* user) {
      ++static_cast<Once*>(user)->calls;
      TimeKillEvent(id);
    }
  } once;
  ASSERT_NE(TimeSetEvent(1, &Once::Proc, &once), 0u);
  // A hundred periods pass in one step, so a kill that took effect only after the step would show
  // as many more calls.
  AdvanceManualClock(100000);
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(NextTimerDueUs(), UINT64_MAX);
}

TEST_F(ManualTimer, KillOfUnknownIdIsIgnoredAndIdsAreDistinct) {
  Log log;
  TimeKillEvent(0);
  TimeKillEvent(123456);
  const uint32_t a = Start(1, &Log::Proc, &log);
  TimeKillEvent(a);
  const uint32_t b = Start(1, &Log::Proc, &log);
  EXPECT_NE(a, b);
  AdvanceManualClock(2000);
  // The first timer was killed before the clock moved, so both calls are the second one's, at 1000
  // and 2000.
  EXPECT_EQ(log.Size(), 2u);
}

TEST_F(ManualTimer, SwitchingClocksKeepsTheRemainingWait) {
  Log log;
  const uint32_t id = Start(10, &Log::Proc, &log);
  AdvanceManualClock(4000);
  // What carries over is the wait, not the due time: 10000 would already lie in the past of a
  // clock that starts at 100000.
  UseManualClock(100000);  // 6 ms were left
  EXPECT_EQ(NextTimerDueUs(), 106000u);
  AdvanceManualClock(106000);
  const std::vector<std::pair<uint32_t, uint64_t>> expected{{id, 106000}};
  EXPECT_EQ(log.calls, expected);
}

// The sequencer between two ticks: each callback says how many of the periods after it only
// count, here from a script of (calls so far, idle periods declared).
struct Idler {
  Log log;
  std::vector<std::pair<size_t, uint32_t>> script;
  static void Proc(uint32_t id, void* user) {
    auto* self = static_cast<Idler*>(user);
    Log::Proc(id, &self->log);
    for (const auto& [calls, idle] : self->script) {
      if (calls == self->log.Size()) TimerIdlePeriods(idle);
    }
  }
};

TEST_F(ManualTimer, IdlePeriodsAreLeftOutOfTheNextWorkButStillRunInTheirTimes) {
  Idler idler;
  idler.script = {{1, 3}, {2, 2}, {3, 1}, {5, 1}};
  const uint32_t id = Start(10, &Idler::Proc, &idler);
  EXPECT_EQ(NextTimerWorkUs(), 10000u);
  TimerIdlePeriods(5);  // outside a callback: nothing
  EXPECT_EQ(NextTimerWorkUs(), 10000u);
  struct Step {
    uint64_t until, due, work;
  } steps[] = {
      {10000, 20000, 50000},  // 20, 30 and 40 ms only count
      {35000, 40000, 50000},  // their callbacks say so again, one fewer each time
      {40000, 50000, 50000},  // the fourth said nothing: work again
      {50000, 60000, 70000},
  };
  for (const Step& step : steps) {
    AdvanceManualClock(step.until);
    EXPECT_EQ(NextTimerDueUs(), step.due) << step.until;
    EXPECT_EQ(NextTimerWorkUs(), step.work) << step.until;
    EXPECT_EQ(TimerOverduePeriods(id), 0u) << step.until;
  }
  EXPECT_EQ(idler.log.Size(), 5u);
  for (size_t i = 0; i < idler.log.calls.size(); ++i)
    EXPECT_EQ(idler.log.calls[i].second, 10000 * (i + 1));
  UseManualClock(100000);  // another clock: the idle periods declared are forgotten
  EXPECT_EQ(NextTimerWorkUs(), NextTimerDueUs());
}

// Waits up to two seconds for `done`.
template <typename F>
bool Eventually(F done) {
  // The condition is polled from the test's thread while callbacks run on another, so it has to
  // read atomics or take a lock, as Log::Size does.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MonotonicTimer, RunsCallbacksOnItsOwnThreadOneAtATime) {
  UseMonotonicClock();
  struct Probe {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
    std::atomic<int> systemId{0};
    std::thread::id caller = std::this_thread::get_id();
    static void Proc(uint32_t, void* user) {
      auto* p = static_cast<Probe*>(user);
      // This is the kernel's thread id, a different thing from std::thread::id, and the kind
      // TimerThreadId is compared with below.
      p->systemId = static_cast<int>(gettid());
      // fetch_add returns the value before the addition, so anything but 0 means another callback
      // had entered and not yet left. The sleep below widens that window for the two timers.
      if (p->inside.fetch_add(1) != 0) p->overlaps.fetch_add(1);
      if (std::this_thread::get_id() == p->caller) p->onCaller = true;
      std::this_thread::sleep_for(200us);
      p->inside.fetch_sub(1);
      p->calls.fetch_add(1);
    }
  } probe;
  const uint32_t a = TimeSetEvent(1, &Probe::Proc, &probe);
  const uint32_t b = TimeSetEvent(1, &Probe::Proc, &probe);
  EXPECT_TRUE(Eventually([&] { return probe.calls >= 40; }));
  TimeKillEvent(a);
  TimeKillEvent(b);
  EXPECT_EQ(probe.overlaps, 0);
  EXPECT_FALSE(probe.onCaller);
  // The id the sound layer raises is that thread's.
  EXPECT_EQ(probe.systemId, TimerThreadId());
}

TEST(MonotonicTimer, KillFromAnotherThreadWaitsForTheCallbackInProgress) {
  UseMonotonicClock();
  struct Slow {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> callsAfterKill{0};
    std::atomic<bool> killed{false};
    static void Proc(uint32_t, void* user) {
      auto* s = static_cast<Slow*>(user);
      if (s->killed) s->callsAfterKill.fetch_add(1);
      s->started = true;
      std::this_thread::sleep_for(30ms);
      s->finished = true;
    }
  } slow;
  const uint32_t id = TimeSetEvent(1, &Slow::Proc, &slow);
  ASSERT_TRUE(Eventually([&] { return slow.started.load(); }));
  TimeKillEvent(id);
  // The flag is set at the end of a 30 ms callback. Finding it set straight after the kill shows
  // that the kill waited, which callers need before they destroy the user data.
  EXPECT_TRUE(slow.finished);
  // Set after the kill has returned, so that a callback still finishing during the kill is not
  // counted as a late one.
  slow.killed = true;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slow.callsAfterKill, 0);
}

TEST(MonotonicTimer, TimerNowInsideCallbackIsTheDueTime) {
  UseMonotonicClock();
  Log log;
  const uint64_t before = TimerNowUs();
  const uint32_t id = TimeSetEvent(2, &Log::Proc, &log);
  ASSERT_TRUE(Eventually([&] { return log.Size() >= 3; }));
  TimeKillEvent(id);
  std::lock_guard lock(log.mutex);
  const uint64_t first = log.calls[0].second;
  EXPECT_GE(first, before + 2000);
  EXPECT_LE(first, before + 2000 + 100000);  // the start was taken at most this long after
  // Due times advance by exactly one period, however late the thread wakes, so these differences
  // need no tolerance.
  EXPECT_EQ(log.calls[1].second - first, 2000u);
  EXPECT_EQ(log.calls[2].second - first, 4000u);
}

TEST(ExternalTimer, RunsWhatTheStreamPositionHasReached) {
  StreamClock clock(0);
  UseExternalClock(&clock);
  Log log;
  const uint32_t id = TimeSetEvent(1, &Log::Proc, &log);
  // Twenty periods of real time pass here, so a timer driven by the wall clock would have logged
  // calls.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Size(), 0u);  // the stream has not moved
  // Position 5500 has passed the due times 1000 to 5000, which makes five calls. The sixth waits
  // for 6000.
  clock.SetUs(5500);
  EXPECT_TRUE(Eventually([&] { return log.Size() == 5; }));
  clock.SetUs(3000);  // never backwards
  EXPECT_EQ(clock.NowUs(), 5500u);
  clock.SetUs(6000);
  EXPECT_TRUE(Eventually([&] { return log.Size() == 6; }));
  TimeKillEvent(id);
  // The stream clock is a local of this test, so the service must be moved off it before the test
  // returns.
  UseMonotonicClock();
  std::lock_guard lock(log.mutex);
  for (size_t i = 0; i < log.calls.size(); ++i) EXPECT_EQ(log.calls[i].second, 1000 * (i + 1));
}

// A stream position that moves without waking the service.
class QuietClock final : public ExternalClock {
 public:
  uint64_t NowUs() const override { return us_.load(std::memory_order_seq_cst); }
  void SetUs(uint64_t us) { us_.store(us, std::memory_order_seq_cst); }

 private:
  std::atomic<uint64_t> us_{0};
};

TEST(ExternalTimer, IdlePeriodsRunLateBackToBackWithThePeriodAfterThem) {
  QuietClock clock;
  UseExternalClock(&clock);
  Idler idler;
  idler.script = {{1, 4}};
  const uint32_t id = TimeSetEvent(1, &Idler::Proc, &idler);
  clock.SetUs(1000);
  NotifyClockAdvanced();
  ASSERT_TRUE(Eventually([&] { return idler.log.Size() == 1; }));
  // The callback has logged its call; its period counts as due until it has returned.
  EXPECT_TRUE(Eventually([] { return NextTimerDueUs() == 2000u; })) << NextTimerDueUs();
  EXPECT_EQ(NextTimerWorkUs(), 6000u);
  // The position passes three idle periods; a clock that wakes the service only for work
  // leaves them waiting, and they are counted as overdue.
  clock.SetUs(4500);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(idler.log.Size(), 1u);
  EXPECT_EQ(TimerOverduePeriods(id), 3u);
  EXPECT_EQ(TimerOverduePeriods(id + 1), 0u);  // no such timer
  clock.SetUs(6000);
  NotifyClockAdvanced();
  EXPECT_TRUE(Eventually([&] { return idler.log.Size() == 6; }));
  EXPECT_TRUE(Eventually([&] { return TimerOverduePeriods(id) == 0u; }))
      << TimerOverduePeriods(id);  // once the last callback has returned
  TimeKillEvent(id);
  UseMonotonicClock();
  std::lock_guard lock(idler.log.mutex);
  for (size_t i = 0; i < idler.log.calls.size(); ++i)
    EXPECT_EQ(idler.log.calls[i].second, 1000 * (i + 1));
}

}  // namespace
}  // namespace vaq::platform

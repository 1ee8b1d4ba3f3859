// The periodic timer service: a small table of timers, one thread that runs them on the
// monotonic or an external clock, and a manual clock that runs them on the caller's thread.
#include "platform/timer.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace vaq::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

enum class ClockKind { Monotonic, Manual, External };

struct Timer {
  uint32_t id;
  uint64_t periodUs;
  uint64_t dueUs;
  TimerProc proc;
  void* user;
  uint64_t workUs = 0;  // the first period with more to do than count (TimerIdlePeriods)
};

// What the current thread is doing for the service: the timer whose callback it runs (0 for
// none) and that period's due time.
thread_local uint32_t tlsRunningId = 0;
thread_local uint64_t tlsDueUs = 0;
thread_local uint32_t tlsIdlePeriods = 0;  // what the running callback has declared

// The wake word of the service thread on an external clock: it sleeps on the word's value,
// and a waker changes the value and wakes it, without any lock.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
          0);
}

void FutexWake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

class Service {
 public:
  Service() : epoch_(SteadyClock::now()) { timers_.reserve(16); }

  ~Service() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    WakeAll();
    if (thread_.joinable()) thread_.join();
  }

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int ThreadId() {
    {
      std::lock_guard lock(mutex_);
      EnsureThreadLocked();
    }
    tid_.wait(0, std::memory_order_acquire);
    return tid_.load(std::memory_order_acquire);
  }

  uint32_t Set(uint32_t periodMs, TimerProc proc, void* user) {
    if (periodMs == 0 || proc == nullptr) return 0;
    std::unique_lock lock(mutex_);
    const uint64_t start = tlsRunningId != 0 ? tlsDueUs : NowLocked();
    const uint64_t period = uint64_t{periodMs} * 1000;
    const uint32_t id = FreeIdLocked();
    timers_.push_back(Timer{id, period, start + period, proc, user});
    PublishLocked();
    EnsureThreadLocked();
    lock.unlock();
    WakeAll();
    return id;
  }

  void Kill(uint32_t id) {
    std::unique_lock lock(mutex_);
    const auto it = FindLocked(id);
    if (it == timers_.end()) return;
    timers_.erase(it);
    PublishLocked();
    if (running_id_ == id && running_thread_ != std::this_thread::get_id()) {
      finished_.wait(lock, [&] { return running_id_ != id; });
    }
    lock.unlock();
    WakeAll();
  }

  uint64_t Now() {
    if (tlsRunningId != 0) return tlsDueUs;
    std::lock_guard lock(mutex_);
    return NowLocked();
  }

  void Use(ClockKind kind, uint64_t manualStartUs, ExternalClock* external) {
    {
      std::lock_guard lock(mutex_);
      const uint64_t before = NowLocked();
      kind_ = kind;
      external_ = external;
      if (kind == ClockKind::Manual) manual_now_us_ = manualStartUs;
      const uint64_t after = NowLocked();
      for (Timer& t : timers_) {
        t.dueUs = after + (t.dueUs > before ? t.dueUs - before : 0);
        t.workUs = 0;  // idle periods declared on the other clock run in their time here
      }
      PublishLocked();
      if (!timers_.empty()) EnsureThreadLocked();
    }
    WakeAll();
  }

  // Lock-free: the audio thread calls it.
  void Notify() {
    kick_.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(kick_);
  }

  void Advance(uint64_t untilUs) {
    if (tlsRunningId != 0) return;  // a callback cannot advance the clock that runs it
    std::lock_guard advancing(advance_mutex_);
    std::unique_lock lock(mutex_);
    if (kind_ != ClockKind::Manual || untilUs < manual_now_us_) return;
    for (;;) {
      finished_.wait(lock, [&] { return running_id_ == 0; });
      if (kind_ != ClockKind::Manual) return;
      const auto it = EarliestLocked();
      if (it == timers_.end() || it->dueUs > untilUs) break;
      if (it->dueUs > manual_now_us_) manual_now_us_ = it->dueUs;
      RunLocked(lock, it);
    }
    manual_now_us_ = untilUs;
  }

  uint64_t NextDue() const { return next_due_.load(std::memory_order_seq_cst); }
  uint64_t NextWork() const { return next_work_.load(std::memory_order_seq_cst); }

  uint32_t Overdue(uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto it = FindLocked(id);
    if (it == timers_.end()) return 0;
    const uint64_t now = tlsRunningId != 0 ? tlsDueUs : NowLocked();
    return it->dueUs > now ? 0 : static_cast<uint32_t>((now - it->dueUs) / it->periodUs + 1);
  }

 private:
  using Iter = std::vector<Timer>::iterator;

  uint64_t NowLocked() const {
    switch (kind_) {
      case ClockKind::Manual:
        return manual_now_us_;
      case ClockKind::External:
        return external_->NowUs();
      case ClockKind::Monotonic:
        break;
    }
    const auto since = SteadyClock::now() - epoch_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  }

  Iter FindLocked(uint32_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->id == id) return it;
    }
    return timers_.end();
  }

  // Earliest due time first; among equal times the lower id.
  Iter EarliestLocked() {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (best == timers_.end() || it->dueUs < best->dueUs ||
          (it->dueUs == best->dueUs && it->id < best->id)) {
        best = it;
      }
    }
    return best;
  }

  uint32_t FreeIdLocked() {
    for (;;) {
      const uint32_t id = next_id_++;
      if (id != 0 && FindLocked(id) == timers_.end()) return id;
    }
  }

  // After every change of the timers or their due times, under the lock.
  void PublishLocked() {
    const auto it = EarliestLocked();
    next_due_.store(it == timers_.end() ? std::numeric_limits<uint64_t>::max() : it->dueUs,
                    std::memory_order_seq_cst);
    uint64_t work = std::numeric_limits<uint64_t>::max();
    for (const Timer& t : timers_) work = std::min(work, std::max(t.dueUs, t.workUs));
    next_work_.store(work, std::memory_order_seq_cst);
  }

  // The service thread, whichever way it sleeps.
  void WakeAll() {
    wake_.notify_all();
    Notify();
  }

  void EnsureThreadLocked() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }

  // Runs one period of timer `it` without holding the lock, then moves it to its next period
  // unless it was killed meanwhile.
  void RunLocked(std::unique_lock<std::mutex>& lock, Iter it) {
    const Timer t = *it;
    running_id_ = t.id;
    running_thread_ = std::this_thread::get_id();
    lock.unlock();
    tlsRunningId = t.id;
    tlsDueUs = t.dueUs;
    tlsIdlePeriods = 0;
    t.proc(t.id, t.user);
    tlsRunningId = 0;
    lock.lock();
    running_id_ = 0;
    running_thread_ = {};
    const auto live = FindLocked(t.id);
    if (live != timers_.end()) {
      live->dueUs = t.dueUs + t.periodUs;
      live->workUs = live->dueUs + uint64_t{tlsIdlePeriods} * t.periodUs;
    }
    PublishLocked();
    finished_.notify_all();
    wake_.notify_all();
  }

  void Loop() {
    tid_.store(static_cast<int>(gettid()), std::memory_order_release);
    tid_.notify_all();
    std::unique_lock lock(mutex_);
    while (!quit_) {
      // Read before the clock: a notification after this point makes the sleep below
      // return at once, so none is lost between the look at the clock and the sleep.
      const uint32_t seen = kick_.load(std::memory_order_seq_cst);
      const auto it = EarliestLocked();
      if (kind_ == ClockKind::External && running_id_ == 0) {
        if (it != timers_.end() && it->dueUs <= NowLocked()) {
          RunLocked(lock, it);
        } else {
          // The stream's notifications come without the lock, on the wake word.
          lock.unlock();
          FutexWait(kick_, seen);
          lock.lock();
        }
      } else if (kind_ == ClockKind::Manual || it == timers_.end() || running_id_ != 0) {
        wake_.wait(lock);
      } else if (it->dueUs <= NowLocked()) {
        RunLocked(lock, it);
      } else {
        wake_.wait_until(lock, epoch_ + std::chrono::microseconds(it->dueUs));
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // the service thread: time moved, timers changed
  std::condition_variable finished_;  // killers waiting for a callback to return
  std::vector<Timer> timers_;
  uint32_t next_id_ = 1;
  uint32_t running_id_ = 0;
  std::thread::id running_thread_;
  ClockKind kind_ = ClockKind::Monotonic;
  const SteadyClock::time_point epoch_;
  uint64_t manual_now_us_ = 0;
  ExternalClock* external_ = nullptr;
  bool quit_ = false;
  std::atomic<uint64_t> next_due_{std::numeric_limits<uint64_t>::max()};
  std::atomic<uint64_t> next_work_{std::numeric_limits<uint64_t>::max()};
  std::atomic<uint32_t> kick_{0};  // the wake word (see FutexWait)
  std::atomic<int> tid_{0};        // the service thread's system id, once it runs
  std::mutex advance_mutex_;       // one thread at a time advances the manual clock
  std::thread thread_;
};

Service& TheService() {
  static Service service;
  return service;
}

}  // namespace

uint32_t TimeSetEvent(uint32_t periodMs, TimerProc proc, void* user) {
  return TheService().Set(periodMs, proc, user);
}

void TimeKillEvent(uint32_t id) { TheService().Kill(id); }

uint64_t TimerNowUs() { return TheService().Now(); }

StreamClock::StreamClock(uint64_t startUs) : us_(startUs) {}

uint64_t StreamClock::NowUs() const { return us_.load(std::memory_order_seq_cst); }

void StreamClock::SetUs(uint64_t us) {
  uint64_t old = us_.load(std::memory_order_relaxed);
  while (us > old && !us_.compare_exchange_weak(old, us, std::memory_order_seq_cst)) {
  }
  NotifyClockAdvanced();
}

void UseMonotonicClock() { TheService().Use(ClockKind::Monotonic, 0, nullptr); }

void UseManualClock(uint64_t startUs) { TheService().Use(ClockKind::Manual, startUs, nullptr); }

void UseExternalClock(ExternalClock* clock) {
  if (clock == nullptr) {
    UseMonotonicClock();
  } else {
    TheService().Use(ClockKind::External, 0, clock);
  }
}

void NotifyClockAdvanced() { TheService().Notify(); }

void AdvanceManualClock(uint64_t untilUs) { TheService().Advance(untilUs); }

uint64_t NextTimerDueUs() { return TheService().NextDue(); }

void TimerIdlePeriods(uint32_t periods) {
  if (tlsRunningId != 0) tlsIdlePeriods = periods;
}

uint64_t NextTimerWorkUs() { return TheService().NextWork(); }

uint32_t TimerOverduePeriods(uint32_t id) { return TheService().Overdue(id); }

int TimerThreadId() { return TheService().ThreadId(); }

}  // namespace vaq::platform

// PipeWire's data thread pulls the chip stream in a real-time section: no lock, no allocation,
// no wait for another thread while a song plays and the other threads do all that the front
// ends do meanwhile (pause, resume, mutes, seeks, renaming, latency). Meant for the thread
// sanitizer too, which checks the same run for races. It plays through the PipeWire server of
// tools/sound_servers.sh, in real time but without any check of timing.
//
// The binary watches its own process: it defines operator new and the lock and wait functions
// of the C library, counts the calls made inside a real-time section and passes every call on
// to the next definition (the sanitizer's, or the C library's).
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "audio/playback.h"
#include "audio/realtime.h"
#include "engine/playback.h"
#include "fm/fm.h"
#include "opl3/chip.h"
#include "sequencer/song_player.h"

namespace {

std::atomic<int> gLocks{0};
std::atomic<int> gWaits{0};
std::atomic<int> gAllocations{0};

// The next definition of a C library function, looked up once.
template <typename F>
F Next(std::atomic<F>& slot, const char* name) {
  F f = slot.load(std::memory_order_relaxed);
  if (!f) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    slot.store(f, std::memory_order_relaxed);
  }
  return f;
}

void Count(std::atomic<int>& counter) {
  if (vaq::audio::InRealTimeSection()) counter.fetch_add(1, std::memory_order_relaxed);
}

// The address sanitizer keeps its own operator new, to match each delete with its new: there
// allocations go unwatched.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWatchesAllocations = false;
#else
constexpr bool kWatchesAllocations = true;

void* Allocate(std::size_t n) {
  Count(gAllocations);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  Count(gAllocations);
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif

// Each: counted inside a real-time section, then passed on. The parameter lists go into
// the macro whole, so they cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VAQ_WATCH(counter, ret, name, params, args)  \
  extern "C" ret name params {                       \
    static std::atomic<ret(*) params> next{nullptr}; \
    Count(counter);                                  \
    return Next(next, #name) args;                   \
  }
// NOLINTEND(bugprone-macro-parentheses)

VAQ_WATCH(gLocks, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VAQ_WATCH(gLocks, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))
VAQ_WATCH(gLocks, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VAQ_WATCH(gLocks, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VAQ_WATCH(gLocks, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
VAQ_WATCH(gWaits, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VAQ_WATCH(gWaits, int, pthread_cond_timedwait,
          (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
VAQ_WATCH(gWaits, int, pthread_join, (pthread_t t, void** r), (t, r))
VAQ_WATCH(gWaits, int, sem_wait, (sem_t * s), (s))
VAQ_WATCH(gWaits, int, sem_timedwait, (sem_t * s, const timespec* t), (s, t))
VAQ_WATCH(gWaits, int, nanosleep, (const timespec* t, timespec* r), (t, r))
VAQ_WATCH(gWaits, int, clock_nanosleep, (clockid_t c, int f, const timespec* t, timespec* r),
          (c, f, t, r))
VAQ_WATCH(gWaits, int, usleep, (useconds_t us), (us))

namespace vaq::audio {
namespace {

struct Counts {
  int locks, waits, allocations;
};
Counts Now() { return {gLocks.load(), gWaits.load(), gAllocations.load()}; }

// The watch itself: what a real-time section must not do is seen when it is done.
TEST(RealTime, TheWatchSeesALockAWaitAndAnAllocationInsideASection) {
  const Counts before = Now();
  std::mutex mutex;
  {
    const RealTimeSection section;
    std::lock_guard hold(mutex);
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    delete new int(1);
  }
  std::lock_guard outside(mutex);
  delete new int(2);
  const Counts after = Now();
  EXPECT_EQ(after.locks - before.locks, 1);
  EXPECT_EQ(after.waits - before.waits, 1);
  EXPECT_EQ(after.allocations - before.allocations, kWatchesAllocations ? 1 : 0);
}

TEST(RealTime, PipeWireDataThreadTakesNoLockAllocatesNothingWaitsForNothing) {
  const char* runtime = std::getenv("VAQ_PIPEWIRE_RUNTIME_DIR");
  if (!runtime)
    GTEST_SKIP() << "no PipeWire server: tools/test.sh starts one (tools/sound_servers.sh)";
  setenv("PIPEWIRE_RUNTIME_DIR", runtime, 1);
  const Counts before = Now();
  OutputOptions options;
  options.output = OutputKind::PipeWire;
  options.streamName = "Real time";
  LiveSound sound(options);
  ASSERT_TRUE(sound.HasSound()) << sound.Reason();
  ASSERT_EQ(fm::FmInit(fm::kFmBasePort, 1), 1);
  sequencer::CSongPlayer player;
  ASSERT_EQ(player.Load(std::string(VAQ_DEMO_DIR) + "/harbour_lights.vaq"), 1)
      << player.LoadError();
  ASSERT_EQ(player.Play(), 1);
  engine::Playback playback;
  playback.Attach(player, &sound);
  const uint64_t start = sound.Output().Stream().Position();

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
    switch (step % 6) {
      case 0:
        player.SetPlayState(song::PlayState::Paused);
        break;
      case 1:
        player.SetPlayState(song::PlayState::Playing);
        break;
      case 2:
        sound.Output().Stream().SetMuted(step & 0x3FFFF, 0);
        break;
      case 3:
        sound.Output().SetStreamName("Real time " + std::to_string(step));
        break;
      case 4:
        EXPECT_GE(sound.Output().LatencyMs(), 0.0);
        break;
      case 5:
        playback.Seek(static_cast<uint64_t>(step % 5) * 1'000'000);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  player.Stop();
  fm::FmShutdown();
  sound.WaitRendered(1000);

  EXPECT_GT(sound.Output().Stream().Position() - start, static_cast<uint64_t>(opl3::kNativeRate))
      << "the data thread pulled less than a second in four";
  const Counts after = Now();
  EXPECT_EQ(after.locks - before.locks, 0) << "locks taken on the data thread";
  EXPECT_EQ(after.waits - before.waits, 0) << "waits on the data thread";
  EXPECT_EQ(after.allocations - before.allocations, 0) << "allocations on the data thread";
}

}  // namespace
}  // namespace vaq::audio

// The live stream's pieces without a device: the write queue, the chip stream's timing of
// stamped writes, the resampler's frame counts and the audio clock's hand-off to the timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/chip_stream.h"
#include "audio/dc_filter.h"
#include "audio/resampler.h"
#include "audio/write_queue.h"
#include "opl3/card.h"
#include "platform/timer.h"

namespace vaq::audio {
namespace {

using opl3::RegisterWrite;

TEST(WriteQueue, RoundsCapacityUpAndRefusesWhenFull) {
  struct Case {
    size_t asked, capacity;
  } cases[] = {{0, 2}, {3, 4}, {4, 4}, {1000, 1024}};
  for (const Case& c : cases) {
    WriteQueue q(c.asked);
    EXPECT_EQ(q.Capacity(), c.capacity) << c.asked;
    for (size_t i = 0; i < c.capacity; ++i) EXPECT_TRUE(q.TryPush({i, 0, 0}));
    EXPECT_FALSE(q.TryPush({99, 0, 0}));
    RegisterWrite w;
    ASSERT_TRUE(q.Peek(w));
    EXPECT_EQ(w.time, 0u);
    q.Pop();
    EXPECT_TRUE(q.TryPush({99, 0, 0}));  // a freed slot is usable again
  }
}

TEST(WriteQueue, KeepsOrderAcrossThreadsAndWrapAround) {
  WriteQueue q(64);
  constexpr uint64_t kCount = 200000;
  std::thread producer([&] {
    for (uint64_t i = 0; i < kCount; ++i) {
      const RegisterWrite w{i, static_cast<uint16_t>(i & 0x1FF), static_cast<uint8_t>(i)};
      while (!q.TryPush(w)) std::this_thread::yield();
    }
  });
  uint64_t expected = 0;
  while (expected < kCount) {
    RegisterWrite w;
    if (!q.Peek(w)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(w.time, expected);
    ASSERT_EQ(w.reg, expected & 0x1FF);
    ASSERT_EQ(w.value, static_cast<uint8_t>(expected));
    q.Pop();
    ++expected;
  }
  producer.join();
  EXPECT_EQ(q.Size(), 0u);
}

// A two-operator tone on channel 0, keyed on at `keyOn` and off at `keyOff`, with a pitch
// change between.
std::vector<RegisterWrite> ToneWrites(uint64_t keyOn, uint64_t keyOff) {
  std::vector<RegisterWrite> w = {
      {0, 0x105, 0x01},           {0, 0x020, 0x01},      {0, 0x040, 0x10}, {0, 0x060, 0xF4},
      {0, 0x080, 0x44},           {0, 0x023, 0x01},      {0, 0x043, 0x00}, {0, 0x063, 0xF4},
      {0, 0x083, 0x44},           {0, 0x0C0, 0x3E},      {0, 0x0A0, 0x57}, {keyOn, 0x0B0, 0x31},
      {keyOn + 301, 0x0A0, 0x80}, {keyOff, 0x0B0, 0x11},
  };
  return w;
}

std::vector<int16_t> RenderTimed(const std::vector<RegisterWrite>& writes, size_t frames) {
  opl3::TimedChip timed;
  for (const RegisterWrite& w : writes) timed.OnWrite(w);
  std::vector<int16_t> out(frames * 2);
  timed.Render(out.data(), frames);
  return out;
}

TEST(ChipStream, AppliesEachWriteAtItsStampWhateverThePieceSizes) {
  const std::vector<RegisterWrite> writes = ToneWrites(1000, 3000);
  constexpr size_t kFrames = 6000;
  const std::vector<int16_t> expected = RenderTimed(writes, kFrames);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](int16_t s) { return s != 0; }))
      << "the chip must sound for this test to mean anything";

  for (size_t piece : {size_t{1}, size_t{37}, size_t{128}, size_t{500}, size_t{4096}}) {
    ChipStream stream(opl3::kNativeRate);  // native rate: samples pass through unchanged
    ASSERT_TRUE(stream.resampler().PassThrough());
    for (const RegisterWrite& w : writes) stream.Sink().OnWrite(w);
    std::vector<int16_t> got(kFrames * 2);
    for (size_t done = 0; done < kFrames;) {
      const size_t n = std::min(piece, kFrames - done);
      stream.Render(got.data() + done * 2, n);
      done += n;
    }
    EXPECT_EQ(got, expected) << "pieces of " << piece;
    EXPECT_EQ(stream.Position(), kFrames);
    EXPECT_EQ(stream.LateWrites(), 0u) << "pieces of " << piece;
  }
}

// A mute asked from another thread takes effect at the next piece; a skip runs the chip
// through its frames unheard, so what follows is what a stream that played them gives (the
// first frame's right sum aside, where a mute or unmute arrives a frame late).
TEST(ChipStream, MutesAtTheNextPieceAndSkipsSilentlyButExactly) {
  const std::vector<RegisterWrite> writes = ToneWrites(1000, 3000);
  constexpr size_t kFrames = 6000;
  const std::vector<int16_t> expected = RenderTimed(writes, kFrames);
  ChipStream stream(opl3::kNativeRate);
  for (const RegisterWrite& w : writes) stream.Sink().OnWrite(w);
  std::vector<int16_t> got(kFrames * 2);
  // The chip runs in pieces ahead of the output: the frames rendered so far are Position().
  stream.Render(got.data(), 1500);
  const size_t mutedFrom = stream.Position();
  stream.SetMuted(1u << 0, 0);
  stream.Render(got.data() + 3000, 1000);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * mutedFrom, expected.begin()));
  // (The idle channels' silent slots still add their 0 or -1 each; the right sum follows a
  // frame late.)
  EXPECT_TRUE(std::all_of(got.begin() + 2 * mutedFrom + 2, got.begin() + 5000,
                          [](int16_t v) { return std::abs(v) <= 40; }));
  stream.SetMuted(0, 0);
  const size_t ahead = stream.Position() - 2500;  // rendered, not yet handed out
  stream.SkipSilently(4000);
  EXPECT_EQ(stream.Position(), 4000u);
  stream.Render(got.data() + 8000, kFrames - 4000);
  // Output bits reach the right sum a frame late, muting's as any: from the second frame on.
  EXPECT_TRUE(std::equal(got.begin() + 8002 + 2 * ahead, got.end(), expected.begin() + 8002));
}

TEST(ChipStream, TheOutputStageFiltersWhatTheResamplerGives) {
  const std::vector<RegisterWrite> writes = ToneWrites(1000, 3000);
  constexpr size_t kFrames = 6000;
  std::vector<int16_t> expected = RenderTimed(writes, kFrames);
  DcFilter(opl3::kNativeRate).Process(expected.data(), kFrames);
  ChipStream stream(opl3::kNativeRate);
  stream.SetDcFilter(true);
  for (const RegisterWrite& w : writes) stream.Sink().OnWrite(w);
  std::vector<int16_t> got(kFrames * 2);
  stream.Render(got.data(), 2500);
  stream.Render(got.data() + 5000, kFrames - 2500);
  EXPECT_EQ(got, expected);
}

TEST(ChipStream, LateWriteSoundsAtTheNextFrameRendered) {
  // The key-on is queued only after frame 2000 has been rendered, stamped 1000.
  std::vector<RegisterWrite> writes = ToneWrites(1000, 5000);
  ChipStream stream(opl3::kNativeRate);
  std::vector<int16_t> got(6000 * 2);
  for (const RegisterWrite& w : writes) {
    if (w.time == 0) stream.Sink().OnWrite(w);
  }
  stream.Render(got.data(), 2000);
  for (const RegisterWrite& w : writes) {
    if (w.time != 0) stream.Sink().OnWrite(w);
  }
  stream.Render(got.data() + 4000, 4000);

  std::vector<RegisterWrite> shifted = writes;
  for (RegisterWrite& w : shifted) {
    if (w.time == 1000) w.time = 2000;
  }
  const std::vector<int16_t> expected = RenderTimed(shifted, 6000);
  EXPECT_EQ(got, expected);
  // The key-on and the pitch change (stamped 1301) came after their frames: counted once each,
  // as `vaq play --verbose` reports them; the key-off at 5000 was in time.
  EXPECT_EQ(stream.LateWrites(), 2u);
}

TEST(Resampler, PullGivesExactFrameCountsAndUsesInputAtTheRateRatio) {
  for (double rate : {48000.0, 44100.0, 96000.0}) {
    Resampler r(opl3::kNativeRate, rate);
    ASSERT_TRUE(r.Error().empty()) << r.Error();
    struct Feed {
      uint64_t consumed = 0;
      int16_t buf[256 * 2] = {};
    } feed;
    r.SetSource(
        [](void* user, const int16_t** data, size_t requested) -> size_t {
          auto* f = static_cast<Feed*>(user);
          const size_t n = std::min<size_t>(requested, 256);
          for (size_t i = 0; i < n * 2; ++i) {
            f->buf[i] = static_cast<int16_t>(
                8000 * std::sin(0.01 * static_cast<double>(f->consumed * 2 + i)));
          }
          f->consumed += n;
          *data = f->buf;
          return n;
        },
        &feed, 256);
    std::vector<int16_t> out(1024 * 2);
    uint64_t produced = 0;
    for (int call = 0; call < 500; ++call) {
      const size_t want = call % 2 ? 1024 : 333;
      ASSERT_EQ(r.Pull(out.data(), want), want) << rate;
      produced += want;
    }
    const double expectedInput = static_cast<double>(produced) * opl3::kNativeRate / rate;
    EXPECT_NEAR(static_cast<double>(feed.consumed), expectedInput, 2048) << rate;
  }
}

// The timer's periods on the audio clock, with the stream waiting for the timer (the mode of
// sinks that are not real time): every period due before a rendered piece has run by then.
std::atomic<int> gPeriods{0};
void CountPeriod(uint32_t, void*) { gPeriods.fetch_add(1); }

TEST(AudioClock, StrictStreamNeverRendersAheadOfTheTimer) {
  constexpr uint64_t kLead = 64;
  AudioClock clock(kLead, /*strict=*/true);
  EXPECT_EQ(clock.NowUs(), UsOfNativeFrame(kLead));
  platform::UseExternalClock(&clock);
  const uint32_t id = platform::TimeSetEvent(1, &CountPeriod, nullptr);
  ASSERT_NE(id, 0u);
  // The timer started at the clock's time; period k is due at start + k ms.
  const uint64_t startUs = UsOfNativeFrame(kLead);
  for (uint64_t end = 100; end <= 20000; end += 100) {
    clock.BeforeRender(end);
    EXPECT_GE(clock.NowUs(), UsOfNativeFrame(end + kLead));
    int due = 0;
    while (NativeFrameOfUs(startUs + 1000 * static_cast<uint64_t>(due + 1)) < end) ++due;
    ASSERT_GE(gPeriods.load(), due) << "render end " << end;
  }
  platform::TimeKillEvent(id);
  platform::UseMonotonicClock();
}

// A real device renders in the resampler's blocks, so it can reach a period's frame in the
// same callback that woke the timer for it: it gives the timer a moment (here a generous one)
// so that nothing it renders comes before its writes.
TEST(AudioClock, ARealDeviceWaitsForAPeriodDueWithinWhatItRenders) {
  constexpr uint64_t kLead = 64;
  AudioClock clock(kLead, /*strict=*/false, 2000, /*catchUpUs=*/5'000'000);
  platform::UseExternalClock(&clock);
  gPeriods = 0;
  const uint32_t id = platform::TimeSetEvent(1, &CountPeriod, nullptr);
  ASSERT_NE(id, 0u);
  const uint64_t startUs = UsOfNativeFrame(kLead);
  for (uint64_t end = 500; end <= 20000; end += 500) {  // 10 ms at a time, woken for none before
    clock.BeforeRender(end);
    int due = 0;
    while (NativeFrameOfUs(startUs + 1000 * static_cast<uint64_t>(due + 1)) < end) ++due;
    ASSERT_GE(gPeriods.load(), due) << "render end " << end;
  }
  platform::TimeKillEvent(id);
  platform::UseMonotonicClock();
}

// Between the sequencer's ticks the periods only count: a real device wakes the timer for the
// ticks alone, and the periods before a tick run once it is woken, each at its own time; every
// tick has run before a frame at or after its time is rendered.
struct TickEvery10 {
  static constexpr uint32_t kEvery = 10;
  std::vector<uint64_t> dueUs;  // each period's time; read once the timer is gone
  std::atomic<size_t> runs{0};
  static void Proc(uint32_t, void* user) {
    auto* self = static_cast<TickEvery10*>(user);
    self->dueUs.push_back(platform::TimerNowUs());
    const auto k = static_cast<uint32_t>(self->runs.fetch_add(1, std::memory_order_release));
    platform::TimerIdlePeriods(kEvery - 1 - k % kEvery);
  }
};

// The times a thread of ours has gone to sleep.
long Sleeps(int thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

TEST(AudioClock, ARealDeviceWakesTheTimerOnlyForPeriodsWithWork) {
  constexpr uint64_t kLead = 64;
  AudioClock clock(kLead, /*strict=*/false, 2000, /*catchUpUs=*/5'000'000);
  platform::UseExternalClock(&clock);
  TickEvery10 ticks;
  ticks.dueUs.reserve(1000);
  const uint32_t id = platform::TimeSetEvent(1, &TickEvery10::Proc, &ticks);
  ASSERT_NE(id, 0u);
  const long sleepsBefore = Sleeps(platform::TimerThreadId());
  const uint64_t startUs = UsOfNativeFrame(kLead);
  auto dueOf = [&](uint64_t k) { return startUs + 1000 * (k + 1); };  // period k, from 0
  for (uint64_t end = 10; end <= 20000; end += 10) {  // 0.2 ms at a time, 400 periods
    clock.BeforeRender(end);
    for (uint64_t k = 0; NativeFrameOfUs(dueOf(k)) < end; k += TickEvery10::kEvery) {
      ASSERT_GT(ticks.runs.load(std::memory_order_acquire), k)
          << "tick " << k << " not run before frame " << end;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));  // the timer's thread runs
  }
  const long sleeps = Sleeps(platform::TimerThreadId()) - sleepsBefore;
  platform::TimeKillEvent(id);
  platform::UseMonotonicClock();
  ASSERT_GT(ticks.dueUs.size(), 390u);
  for (size_t k = 0; k < ticks.dueUs.size(); ++k) EXPECT_EQ(ticks.dueUs[k], dueOf(k)) << k;
  // About one sleep for each of the 40 ticks (woken once a period: 400).
  EXPECT_LT(sleeps, 100) << "the timer was woken for periods that only count";
}

// A timer held up (here on a lock the test holds) is waited for once, briefly; the callbacks
// after it go on at once, so the device's callback keeps its time.
std::mutex gHeld;
void BlockedPeriod(uint32_t, void*) {
  gPeriods.fetch_add(1);
  std::lock_guard lock(gHeld);
}

TEST(AudioClock, ARealDeviceGivesUpOnATimerThatIsHeldUp) {
  constexpr uint64_t kLead = 64;
  // A long catch-up, so that one more wait would show whatever the machine's load.
  constexpr auto kCatchUp = std::chrono::milliseconds(200);
  AudioClock clock(kLead, /*strict=*/false, 2000, static_cast<uint32_t>(kCatchUp.count() * 1000));
  platform::UseExternalClock(&clock);
  std::unique_lock held(gHeld);
  gPeriods = 0;
  const uint32_t id = platform::TimeSetEvent(1, &BlockedPeriod, nullptr);
  ASSERT_NE(id, 0u);
  const auto t0 = std::chrono::steady_clock::now();
  clock.BeforeRender(200);  // the first period's frame is below 200
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, kCatchUp);
  EXPECT_LT(waited, std::chrono::seconds(5));
  const auto t1 = std::chrono::steady_clock::now();
  for (uint64_t end = 210; end < 400; end += 10) clock.BeforeRender(end);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, kCatchUp) << "waited again for the same period";
  EXPECT_EQ(gPeriods.load(), 1);
  held.unlock();
  platform::TimeKillEvent(id);
  platform::UseMonotonicClock();
}

// After a stall the server asks for a long piece, over many periods: with a timer that runs
// each of them slowly, the pull waits for it at most the catch-up time in all (a wait for each
// period would make this pull late, and the next longer still), and the next pull waits anew.
// A pull for more sound than twenty times the catch-up may wait a twentieth of it.
void SlowPeriod(uint32_t, void*) {
  gPeriods.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(AudioClock, ARealDeviceWaitsAtMostTheCatchUpInOnePull) {
  constexpr uint64_t kLead = 64;
  constexpr auto kCatchUp = std::chrono::milliseconds(100);
  AudioClock clock(kLead, /*strict=*/false, 2000, static_cast<uint32_t>(kCatchUp.count() * 1000));
  platform::UseExternalClock(&clock);
  gPeriods = 0;
  const uint32_t id = platform::TimeSetEvent(1, &SlowPeriod, nullptr);
  ASSERT_NE(id, 0u);
  const auto pull = [&](uint64_t from, uint64_t to, uint64_t pullUs = 0) {
    const auto t0 = std::chrono::steady_clock::now();
    clock.BeginPull(pullUs);
    for (uint64_t end = from; end <= to; end += 50) clock.BeforeRender(end);
    return std::chrono::steady_clock::now() - t0;
  };
  // 20 periods of 1 ms, 20 ms each to run: some 400 ms if each were waited for.
  const auto first = pull(50, 1000);
  EXPECT_GE(first, std::chrono::milliseconds(20)) << "it did not wait for the timer";
  EXPECT_LT(first, kCatchUp + std::chrono::milliseconds(120));
  // Once the period given up on has run, the timer is still behind: the next pull waits for
  // it again, its own catch-up time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto second = pull(1050, 1100);
  EXPECT_GE(second, kCatchUp / 2) << "the next pull did not wait";
  EXPECT_LT(second, kCatchUp + std::chrono::milliseconds(120));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto third = pull(1150, 1200, 4'000'000);  // 4 s of sound: 200 ms
  EXPECT_GE(third, kCatchUp + std::chrono::milliseconds(50)) << "a long pull waited no longer";
  EXPECT_LT(third, 2 * kCatchUp + std::chrono::milliseconds(120));
  platform::TimeKillEvent(id);
  platform::UseMonotonicClock();
}

TEST(AudioClock, ConvertsBetweenMicrosecondsAndNativeFrames) {
  struct Case {
    uint64_t us, frame;
  } cases[] = {{0, 0}, {10000, 497}, {20000, 994}, {1000000, 49716}, {60000000, 2982954}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativeFrameOfUs(c.us), c.frame) << c.us;
    EXPECT_LE(NativeFrameOfUs(UsOfNativeFrame(c.frame)), c.frame) << c.frame;
  }
}

}  // namespace
}  // namespace vaq::audio

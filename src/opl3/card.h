// The emulated OPL3 card behind its four ports (default 0x388-0x38B), and a chip fed by a
// queue of time-stamped register writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opl3/chip.h"
#include "platform/ports.h"

namespace vaq::opl3 {

// One completed data write: register (0x000-0x1FF) and value, stamped with the sample
// position at which it takes effect.
struct RegisterWrite {
  uint64_t time;
  uint16_t reg;
  uint8_t value;
};

class WriteSink {
 public:
  virtual ~WriteSink();
  virtual void OnWrite(const RegisterWrite& write) = 0;
};

// The card as the driver sees it: address latches of both arrays, the data ports, the status
// port with its IRQ/timer flags, and timers 1 and 2. It keeps its own time, advanced by one
// bus cycle at every port access (and by AdvanceTime). It does not synthesise: every data
// write goes to the sink.
class Card : public platform::PortBus {
 public:
  static constexpr uint16_t kDefaultBase = platform::kOplBasePort;
  static constexpr uint64_t kBusCycleNs = 1000;  // one ISA I/O cycle, about 1 us

  explicit Card(uint16_t base = kDefaultBase);

  void Out(uint16_t port, uint8_t value) override;
  uint8_t In(uint16_t port) override;

  void SetSink(WriteSink* sink);
  // Stamps for the writes handed to the sink; without a source every stamp is 0.
  void SetTimeSource(uint64_t (*fn)(void* user), void* user);

  // Lets the card's own clock run on, e.g. with rendered audio.
  void AdvanceTime(uint64_t nanoseconds);
  uint64_t TimeNs() const { return now_ns_; }
  // Power-on state of the card's own registers (latches, timers, flags).
  void Reset();

 private:
  struct Timer {
    uint8_t preset = 0;
    uint8_t counter = 0;
    bool running = false;
    uint64_t nextTickNs = 0;
  };
  // Brings the timers up to the card's time: at once when a timer register changes, on a port
  // access only once a flag is due to rise (the counters cannot be read, the flags can).
  void RunTimers();
  void PlanNextFlag();
  void WriteTimerControl(uint8_t value);

  uint16_t base_;
  uint16_t address_[2] = {0, 0};
  uint64_t now_ns_ = 0;
  uint64_t next_flag_ns_ = UINT64_MAX;  // earliest time a timer flag can rise
  Timer timer_[2];
  uint8_t masks_ = 0;  // bits 6 and 5 of register 0x04
  uint8_t flags_ = 0;  // status bits 7..5
  WriteSink* sink_ = nullptr;
  uint64_t (*time_fn_)(void*) = nullptr;
  void* time_user_ = nullptr;
};

// A chip plus a bounded queue of stamped writes; stamps are native sample positions.
class TimedChip : public WriteSink {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 16;

  explicit TimedChip(size_t capacity = kDefaultCapacity);
  ~TimedChip() override;

  // Queues a write. Stamps never go backwards: one earlier than the last queued stamp or the
  // current position is applied at the current position. When the queue is full the write is
  // applied at once.
  void OnWrite(const RegisterWrite& write) override;
  // Renders the next `frames` frames, applying before each frame the writes due at or before it.
  void Render(int16_t* interleavedLR, size_t frames);
  // The same with the chip's groups (Chip::RenderGroups) at groups[g].
  void RenderGroups(int16_t* interleavedLR, int16_t* const* groups, size_t groupCount,
                    size_t frames);
  uint64_t Position() const { return position_; }
  size_t Pending() const { return count_; }
  Chip& chip() { return chip_; }
  // Clears the queue, resets the chip and the position.
  void Reset();

  // Everything that decides what it renders from here on: the chip, the writes still queued,
  // the position. Taken and put back as a value (muting and wide output are the chip's
  // settings, not its state: they stay as they are set).
  struct State {
    Chip chip;
    std::vector<RegisterWrite> pending;
    uint64_t position = 0;
    uint64_t lastStamp = 0;
  };
  void Save(State& state) const;
  void Load(const State& state);

 private:
  struct QueueReader;  // the queue as RenderStamped reads it

  Chip chip_;
  std::unique_ptr<RegisterWrite[]> queue_;
  size_t capacity_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t position_ = 0;
  uint64_t last_stamp_ = 0;
};

}  // namespace vaq::opl3

// The emulated card: port decoding, timers 1 and 2, the status byte.
#include "opl3/card.h"

#include "opl3/stamped_writes.h"

#include <algorithm>

namespace vaq::opl3 {
namespace {

// Timer steps: 80 us for timer 1, 320 us for timer 2 (the chip's clock divided down).
constexpr uint64_t kTimerStepNs[2] = {80'000, 320'000};

// Register 0x04 of array 0:  bit 7 RST (clear flags, other bits ignored) | 6 MASK T1 |
// 5 MASK T2 | 1 ST2 | 0 ST1.  Status byte: bit 7 IRQ | 6 FT1 | 5 FT2 | 4..0 read as 0.
constexpr uint8_t kFlagIrq = 0x80;
constexpr uint8_t kFlagTimer[2] = {0x40, 0x20};

}  // namespace

WriteSink::~WriteSink() = default;

Card::Card(uint16_t base) : base_(base) {}

void Card::Reset() {
  address_[0] = address_[1] = 0;
  timer_[0] = timer_[1] = Timer{};
  masks_ = 0;
  flags_ = 0;
  next_flag_ns_ = UINT64_MAX;
}

void Card::SetSink(WriteSink* sink) { sink_ = sink; }

void Card::SetTimeSource(uint64_t (*fn)(void* user), void* user) {
  time_fn_ = fn;
  time_user_ = user;
}

void Card::AdvanceTime(uint64_t nanoseconds) {
  now_ns_ += nanoseconds;
  if (now_ns_ >= next_flag_ns_) RunTimers();
}

// Brings both timers up to the card's current time; counts whole steps arithmetically so a
// long gap costs no more than a short one.
void Card::RunTimers() {
  for (int t = 0; t < 2; ++t) {
    Timer& timer = timer_[t];
    if (!timer.running || now_ns_ < timer.nextTickNs) continue;
    const uint64_t steps = (now_ns_ - timer.nextTickNs) / kTimerStepNs[t] + 1;
    timer.nextTickNs += steps * kTimerStepNs[t];
    const uint64_t toOverflow = 256u - timer.counter;
    if (steps < toOverflow) {
      timer.counter = static_cast<uint8_t>(timer.counter + steps);
      continue;
    }
    // Overflow: the counter reloads its preset and counts on; the flag rises unless masked.
    const uint64_t period = 256u - timer.preset;
    timer.counter = static_cast<uint8_t>(timer.preset + (steps - toOverflow) % period);
    if (!(masks_ & kFlagTimer[t])) flags_ |= kFlagTimer[t] | kFlagIrq;
  }
  PlanNextFlag();
}

// The time of the next overflow that raises a flag not yet up: a timer that is stopped,
// masked or already flagged changes nothing a read can see until its registers are written.
void Card::PlanNextFlag() {
  next_flag_ns_ = UINT64_MAX;
  for (int t = 0; t < 2; ++t) {
    const Timer& timer = timer_[t];
    if (!timer.running || (masks_ & kFlagTimer[t]) || (flags_ & kFlagTimer[t])) continue;
    const uint64_t overflow = timer.nextTickNs + (255u - timer.counter) * kTimerStepNs[t];
    if (overflow < next_flag_ns_) next_flag_ns_ = overflow;
  }
}

void Card::WriteTimerControl(uint8_t value) {
  if (value & 0x80) {  // IRQ reset: clears the flags; the other bits are not taken
    flags_ = 0;
    PlanNextFlag();
    return;
  }
  masks_ = value & 0x60;
  for (int t = 0; t < 2; ++t) {
    Timer& timer = timer_[t];
    const bool start = value & (1 << t);
    if (start && !timer.running) {  // starting loads the preset
      timer.counter = timer.preset;
      timer.nextTickNs = now_ns_ + kTimerStepNs[t];
    }
    timer.running = start;
  }
  PlanNextFlag();
}

void Card::Out(uint16_t port, uint8_t value) {
  now_ns_ += kBusCycleNs;
  if (now_ns_ >= next_flag_ns_) RunTimers();
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset > 3) return;
  const int array = offset >> 1;
  if (!(offset & 1)) {
    address_[array] = value;
    return;
  }
  const uint16_t reg = static_cast<uint16_t>(array << 8 | address_[array]);
  if (reg >= 0x02 && reg <= 0x04) {
    RunTimers();  // the counters and flags as they stand before the write
    switch (reg) {
      case 0x02:
        timer_[0].preset = value;
        break;
      case 0x03:
        timer_[1].preset = value;
        break;
      default:
        WriteTimerControl(value);
        break;
    }
  }
  if (sink_) sink_->OnWrite(RegisterWrite{time_fn_ ? time_fn_(time_user_) : 0, reg, value});
}

// The status byte answers at base and base + 2 (the chip decodes only A0 on reads); the data
// ports have nothing to read behind them and float high, as does any other port.
uint8_t Card::In(uint16_t port) {
  now_ns_ += kBusCycleNs;
  if (now_ns_ >= next_flag_ns_) RunTimers();
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset > 3 || (offset & 1)) return 0xFF;
  return flags_;
}

TimedChip::TimedChip(size_t capacity)
    : queue_(new RegisterWrite[capacity ? capacity : 1]), capacity_(capacity ? capacity : 1) {}

TimedChip::~TimedChip() = default;

void TimedChip::Reset() {
  chip_.Reset();
  head_ = count_ = 0;
  position_ = last_stamp_ = 0;
}

void TimedChip::Save(State& state) const {
  state.chip = chip_;
  state.pending.clear();
  for (size_t i = 0; i < count_; ++i) state.pending.push_back(queue_[(head_ + i) % capacity_]);
  state.position = position_;
  state.lastStamp = last_stamp_;
}

void TimedChip::Load(const State& state) {
  chip_.Restore(state.chip);
  head_ = 0;
  count_ = std::min(state.pending.size(), capacity_);
  std::copy(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(count_),
            queue_.get());
  position_ = state.position;
  last_stamp_ = state.lastStamp;
}

struct TimedChip::QueueReader {
  TimedChip& timed;
  const uint64_t* FirstStamp() const {
    return timed.count_ ? &timed.queue_[timed.head_].time : nullptr;
  }
  void ApplyFirst(Chip& chip) {
    const RegisterWrite& first = timed.queue_[timed.head_];
    chip.Write(first.reg, first.value);
    timed.head_ = (timed.head_ + 1) % timed.capacity_;
    --timed.count_;
  }
};

void TimedChip::OnWrite(const RegisterWrite& write) {
  uint64_t stamp = write.time;
  if (stamp < last_stamp_) stamp = last_stamp_;
  if (stamp < position_) stamp = position_;
  last_stamp_ = stamp;
  if (count_ == capacity_) QueueReader{*this}.ApplyFirst(chip_);  // full: nothing may be lost
  queue_[(head_ + count_) % capacity_] = RegisterWrite{stamp, write.reg, write.value};
  ++count_;
}

void TimedChip::RenderGroups(int16_t* interleavedLR, int16_t* const* groups, size_t groupCount,
                             size_t frames) {
  QueueReader due{*this};
  int16_t* at[Chip::kMaxGroups];
  RenderStampedWith(chip_, due, position_, frames, [&](size_t offset, size_t count) {
    for (size_t g = 0; g < groupCount && g < Chip::kMaxGroups; ++g) at[g] = groups[g] + 2 * offset;
    chip_.RenderGroups(interleavedLR + 2 * offset, at, count);
  });
}

void TimedChip::Render(int16_t* interleavedLR, size_t frames) {
  QueueReader due{*this};
  RenderStamped(chip_, due, position_, interleavedLR, frames);
}

}  // namespace vaq::opl3

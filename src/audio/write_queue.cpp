/*
 * Passes register writes through a ring whose two counters only grow; the mask turns them into
 * slots, and their difference is the fill.
 */
#include "audio/write_queue.h"

#include <bit>

namespace vaq::audio {

WriteQueue::WriteQueue(size_t capacity)
    : mask_(std::bit_ceil(capacity < 2 ? size_t{2} : capacity) - 1) {
  // Allocated here, not in the initializer list: slots_ is declared before mask_ and would be
  // initialized first. A capacity of 5 gives 8 slots.
  slots_ = std::make_unique<opl3::RegisterWrite[]>(mask_ + 1);
}

bool WriteQueue::TryPush(const opl3::RegisterWrite& write) {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
  slots_[tail & mask_] = write;
  // Published after the slot is filled, so Peek's acquire sees the whole write.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool WriteQueue::Peek(opl3::RegisterWrite& write) const {
  const size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  write = slots_[head & mask_];
  return true;
}

// Call only after Peek succeeded; there is no check for empty.
void WriteQueue::Pop() {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

size_t WriteQueue::Size() const {
  return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

}  // namespace vaq::audio

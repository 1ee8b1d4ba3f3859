// The road of register writes from the player's threads to the audio thread: a bounded,
// lock-free single-producer single-consumer ring of stamped writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "opl3/card.h"

namespace vaq::audio {

// One producer and one consumer at a time. Producer calls may come from different threads
// as long as they are serialized among themselves (the player lock does that), and the same
// holds for the consumer. Neither side ever blocks or allocates.
class WriteQueue {
 public:
  // `capacity` is rounded up to a power of two.
  explicit WriteQueue(size_t capacity);

  bool TryPush(const opl3::RegisterWrite& write);
  // The oldest write, without removing it; false when the queue is empty.
  bool Peek(opl3::RegisterWrite& write) const;
  void Pop();
  size_t Size() const;
  size_t Capacity() const { return mask_ + 1; }

 private:
  std::unique_ptr<opl3::RegisterWrite[]> slots_;
  size_t mask_;
  alignas(64) std::atomic<size_t> head_{0};  // next slot to read; written by the consumer
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to write; written by the producer
};

}  // namespace vaq::audio

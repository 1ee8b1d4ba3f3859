/*
 * Stamped writes enter the queue through QueueSink and leave it on the audio thread, inside the
 * resampler's callback. Render pulls device frames from the resampler, which calls Source and so
 * RenderNative for chip frames as it needs them; the output stage then applies filter and gain.
 * SkipSilently and Transplant work on the same chip and queue, so they must not overlap a Render.
 */
#include "audio/chip_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio/audio_clock.h"
#include "opl3/stamped_writes.h"

namespace vaq::audio {

void QueueSink::OnWrite(const opl3::RegisterWrite& write) {
  // Stored before the push, so LastStamp also covers a write that is dropped.
  last_stamp_.store(write.time, std::memory_order_relaxed);
  if (queue_.TryPush(write)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms_);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (queue_.TryPush(write)) return;
  }
}

ChipStream::ChipStream(double outputRate, size_t queueCapacity, uint32_t maxPushWaitMs)
    : queue_(queueCapacity),
      sink_(queue_, maxPushWaitMs),
      resampler_(opl3::kNativeRate, outputRate),
      output_rate_(outputRate),
      stage_(outputRate, false) {
  resampler_.SetSource(&ChipStream::Source, this, kChunkFrames);
}

void ChipStream::SetDcFilter(bool on) { stage_ = OutputStage(output_rate_, on); }

void ChipStream::Render(int16_t* out, size_t frames) {
  // 1024 frames at 48000 Hz are 21333 us; a twentieth of that is below the clock's default 2000
  // us, which then stands.
  if (clock_)
    clock_->BeginPull(static_cast<uint64_t>(static_cast<double>(frames) * 1e6 / output_rate_));
  const size_t done = resampler_.Pull(out, frames);
  std::fill(out + done * 2, out + frames * 2, int16_t{0});
  // Read once, so the next piece starts at exactly the gain this one ends at.
  const double gain = gain_.load(std::memory_order_relaxed);
  stage_.Process(out, frames, heard_gain_, gain);
  heard_gain_ = gain;
  clipped_.store(stage_.Clipped(), std::memory_order_relaxed);
}

size_t ChipStream::Source(void* self, const int16_t** data, size_t requested) {
  auto* stream = static_cast<ChipStream*>(self);
  *data = stream->chunk_;
  // A request for 800 frames gives 128, what chunk_ holds; the resampler goes by the count
  // returned.
  return stream->RenderNative(std::clamp<size_t>(requested, 1, kChunkFrames));
}

namespace {

// The queue as RenderStamped reads it, counting the writes stamped before `start`, the first
// frame of the piece: their frame has been rendered already.
class WriteQueueReader {
 public:
  explicit WriteQueueReader(WriteQueue& queue, uint64_t start = 0) : queue_(queue), start_(start) {}
  // Copies the head into first_, which ApplyFirst relies on: call it only after a non-null result
  // here.
  const uint64_t* FirstStamp() { return queue_.Peek(first_) ? &first_.time : nullptr; }
  void ApplyFirst(opl3::Chip& chip) {
    if (first_.time < start_) ++late_;
    chip.Write(first_.reg, first_.value);
    queue_.Pop();
  }
  uint64_t Late() const { return late_; }

 private:
  WriteQueue& queue_;
  const uint64_t start_;
  uint64_t late_ = 0;
  opl3::RegisterWrite first_;
};

}  // namespace

void ChipStream::SkipSilently(uint64_t end) {
  uint64_t pos = position_.load(std::memory_order_relaxed);
  if (end > pos) skipped_.fetch_add(end - pos, std::memory_order_release);
  while (pos < end) {
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(kChunkFrames, end - pos));
    // With start left at 0 no write counts as late while skipping.
    WriteQueueReader due(queue_);
    opl3::RenderStamped(chip_, due, pos, chunk_, frames);
  }
  position_.store(pos, std::memory_order_release);
}

void ChipStream::Transplant(const opl3::TimedChip::State& state, int64_t origin) {
  for (opl3::RegisterWrite w; queue_.Peek(w);) queue_.Pop();
  chip_.Restore(state.chip);
  for (const opl3::RegisterWrite& w : state.pending) {
    // A negative origin works by unsigned wrap: time 500 with origin -200 gives 300.
    queue_.TryPush({w.time + static_cast<uint64_t>(origin), w.reg, w.value});
  }
}

void ChipStream::PublishPosition() {
  if (clock_) clock_->BeforeRender(position_.load(std::memory_order_relaxed));
}

// Renders the next `frames` native frames into chunk_.
size_t ChipStream::RenderNative(size_t frames) {
  uint64_t pos = position_.load(std::memory_order_relaxed);
  // Must come before the queue is read, as the timer may still queue writes for this piece.
  if (clock_) clock_->BeforeRender(pos + frames);
  if (const uint32_t muted = muted_.load(std::memory_order_relaxed); muted != chip_muted_) {
    chip_muted_ = muted;
    // Channels are the low 18 bits, drums those above: 0x400003 is channels 0x3, drums 0x10.
    chip_.SetMuted(muted & 0x3FFFF, static_cast<uint8_t>(muted >> 18));
  }
  WriteQueueReader due(queue_, pos);
  opl3::RenderStamped(chip_, due, pos, chunk_, frames);
  if (due.Late() != 0) late_.fetch_add(due.Late(), std::memory_order_relaxed);
  position_.store(pos, std::memory_order_release);
  return frames;
}

}  // namespace vaq::audio

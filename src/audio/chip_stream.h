// The audio thread's side of live playback: the chip, fed from the write queue at each
// write's sample position, rendered at the native rate and resampled to the device's rate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/output_stage.h"
#include "audio/resampler.h"
#include "audio/write_queue.h"
#include "opl3/card.h"
#include "opl3/chip.h"

namespace vaq::audio {

class AudioClock;

// The producer's end of the queue: what the card's sink is set to. When the queue is full
// it waits for the audio thread (up to `maxWaitMs`), then drops the write.
class QueueSink final : public opl3::WriteSink {
 public:
  QueueSink(WriteQueue& queue, uint32_t maxWaitMs) : queue_(queue), max_wait_ms_(maxWaitMs) {}
  void OnWrite(const opl3::RegisterWrite& write) override;
  uint64_t LastStamp() const { return last_stamp_.load(std::memory_order_relaxed); }

 private:
  WriteQueue& queue_;
  uint32_t max_wait_ms_;
  std::atomic<uint64_t> last_stamp_{0};
};

class ChipStream {
 public:
  static constexpr size_t kChunkFrames = 128;  // native frames per chip render

  ChipStream(double outputRate, size_t queueCapacity = size_t{1} << 16,
             uint32_t maxPushWaitMs = 100);

  opl3::WriteSink& Sink() { return sink_; }
  const QueueSink& Queue() const { return sink_; }
  const Resampler& resampler() const { return resampler_; }
  // Told before each piece is rendered; may be null.
  void SetClock(AudioClock* clock) { clock_ = clock; }
  // The card's output stage after resampling, on or off; set before the stream runs.
  void SetDcFilter(bool on);
  // Any thread: the listener's gain after the output stage, as a factor; the audio thread
  // moves to it over its next piece, so a change never clicks.
  void SetGain(double factor) { gain_.store(factor, std::memory_order_relaxed); }
  double Gain() const { return gain_.load(std::memory_order_relaxed); }
  // Samples the gain has clipped at full scale; readable from any thread.
  uint64_t Clipped() const { return clipped_.load(std::memory_order_relaxed); }

  // Audio thread: exactly `frames` output frames, interleaved left/right.
  void Render(int16_t* out, size_t frames);
  // Any thread: the chip's channels and drum voices to leave out of its sums (see
  // opl3::Chip::SetMuted), taken up by the audio thread at its next piece.
  void SetMuted(uint32_t channels, uint8_t drums) {
    muted_.store(channels | uint32_t{drums} << 18, std::memory_order_relaxed);
  }
  // With the audio thread held off (AudioOutput::Lock): the chip runs on through the queue up
  // to native frame `end`, unheard; then the clock is told of the new position.
  void SkipSilently(uint64_t end);
  // With the audio thread held off: the chip takes over a chip's state with the writes it had
  // queued (in frames of its own count), the writes queued here are dropped, and those are
  // queued instead, each at its frame + `origin` (the stream frame of that count's 0).
  void Transplant(const opl3::TimedChip::State& state, int64_t origin);
  void PublishPosition();
  // Native frames rendered so far, and those of them rendered unheard (SkipSilently); readable
  // from any thread.
  uint64_t Position() const { return position_.load(std::memory_order_acquire); }
  uint64_t Skipped() const { return skipped_.load(std::memory_order_acquire); }
  // Writes that reached the chip after the frame they were stamped with had been rendered
  // (the timer ran late): each was heard late, at the first frame rendered after it.
  uint64_t LateWrites() const { return late_.load(std::memory_order_relaxed); }

 private:
  static size_t Source(void* self, const int16_t** data, size_t requested);
  size_t RenderNative(size_t frames);

  WriteQueue queue_;
  QueueSink sink_;
  opl3::Chip chip_;
  Resampler resampler_;
  double output_rate_;
  OutputStage stage_;
  std::atomic<double> gain_{1.0};
  double heard_gain_ = 1.0;  // audio thread: the gain the last piece ended at
  std::atomic<uint64_t> clipped_{0};
  AudioClock* clock_ = nullptr;
  std::atomic<uint64_t> position_{0};
  std::atomic<uint64_t> skipped_{0};
  std::atomic<uint32_t> muted_{0};
  std::atomic<uint64_t> late_{0};
  uint32_t chip_muted_ = 0;  // audio thread: what the chip was last told
  int16_t chunk_[kChunkFrames * 2];
};

}  // namespace vaq::audio

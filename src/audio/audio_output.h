// Live sound: the chip stream played through SDL2's audio device (whatever SDL finds, or the
// driver SDL_AUDIODRIVER names), with the audio clock that the timer service runs on, the
// stream's name and role on the sound server, and the underruns the callback has seen.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_clock.h"
#include "audio/chip_stream.h"
#include "audio/underrun_counter.h"

namespace vaq::audio {

// 1024 frames: PulseAudio and PipeWire play 256 and 512 with gaps, most of all under load;
// at 48 kHz it keeps a Pause heard within 80 ms.
inline constexpr int kDefaultBufferFrames = 1024;
inline constexpr int kMinBufferFrames = 64;
inline constexpr int kMaxBufferFrames = 8192;
inline constexpr const char* kAppName = "VAQ Player";

struct OutputOptions {
  int rate = 48000;                          // asked for; the device may choose another
  int bufferFrames = kDefaultBufferFrames;   // device buffer, rounded up to a power of two
  std::string streamName;                    // what mixers show; empty: the application's name
  bool dcFilter = true;                      // the card's output stage (DcFilter) after resampling
};

class AudioOutput {
 public:
  AudioOutput();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the device and starts the stream. false when there is no device: Error() then
  // holds SDL's reason and nothing is open.
  bool Open(const OutputOptions& options);
  void Close();
  bool IsOpen() const { return device_ != 0; }
  const std::string& Error() const { return error_; }

  // Valid while open.
  opl3::WriteSink& Sink() { return stream_->Sink(); }
  AudioClock& Clock() { return *clock_; }
  const ChipStream& Stream() const { return *stream_; }
  ChipStream& Stream() { return *stream_; }
  // Holds the audio thread off (SDL's device lock) until Unlock; only while open.
  void Lock();
  void Unlock();
  int Rate() const { return rate_; }
  int BufferFrames() const { return buffer_frames_; }
  const std::string& Driver() const { return driver_; }
  // Output latency from a write's stamp being reached by the clock to its sound leaving
  // the device, estimated from the lead, the device buffer and the resampler.
  double LatencyMs() const;
  // Times the server asked for data later than what it had could cover: it played silence.
  uint64_t Underruns() const { return underruns_ ? underruns_->Count() : 0; }
  // Writes the timer queued too late for their sample (ChipStream::LateWrites).
  uint64_t LateWrites() const { return stream_ ? stream_->LateWrites() : 0; }

 private:
  static void Callback(void* self, uint8_t* stream, int bytes);
  void RaiseSoundThreads();

  uint32_t device_ = 0;
  bool sdl_audio_ = false;
  int rate_ = 0;
  int buffer_frames_ = 0;
  std::string driver_;
  std::string error_;
  std::unique_ptr<ChipStream> stream_;
  std::unique_ptr<AudioClock> clock_;
  std::unique_ptr<UnderrunCounter> underruns_;
  std::atomic<pid_t> callback_thread_{0};  // the thread of the first callback, 0 before it
};

}  // namespace vaq::audio

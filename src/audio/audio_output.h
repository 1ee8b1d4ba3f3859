// Live sound: the chip stream played through one of the sound outputs (PipeWire where its
// daemon answers, else PulseAudio, else SDL2; or the one asked for), with the audio clock
// that the timer service runs on, the stream's name and role on the sound server, and the
// underruns the pulls have seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_clock.h"
#include "audio/chip_stream.h"
#include "audio/sound_output.h"
#include "audio/underrun_counter.h"

namespace vaq::audio {

// Through SDL, 1024 frames: SDL, PulseAudio and PipeWire play 256 and 512 with gaps, most of
// all under load; at 48 kHz it keeps a Pause heard within 80 ms (through SDL a pause is heard
// once the device has played what SDL gave it).
inline constexpr int kDefaultBufferFrames = 1024;
inline constexpr int kMinBufferFrames = 64;
inline constexpr int kMaxBufferFrames = 8192;
inline constexpr const char* kAppName = "VAQ Player";

// The device buffer where none is asked for. Our own outputs take back what the server has not
// played on a pause or a stop (AudioOutput::Freeze, Cut), so their buffer sets only how often
// player and server wake, which is most of what playing costs the machine: PipeWire 2048 (its
// largest quantum as it comes), PulseAudio 4096 (at 2048 the server woke 96 times a second
// and the two cost 1.1 % of a core, at 4096 49 times and 0.65 %); SDL kDefaultBufferFrames.
int DefaultBufferFrames(OutputKind kind);

struct OutputOptions {
  int rate = 48000;        // asked for; the device may choose another
  int bufferFrames = 0;    // device buffer, rounded up to a power of two; 0: DefaultBufferFrames
  std::string streamName;  // what mixers show; empty: the application's name
  bool dcFilter = true;    // the card's output stage (DcFilter) after resampling
  // Auto: SDL_AUDIODRIVER's choice (OutputKindFromEnvironment), else PipeWire where its
  // daemon answers, else PulseAudio where its server does, else SDL2.
  OutputKind output = OutputKind::Auto;
};

class AudioOutput final : private FrameSource {
 public:
  AudioOutput();
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the output and starts the stream. false when there is none: Error() then holds
  // the reasons and nothing is open.
  bool Open(const OutputOptions& options);
  void Close();
  bool IsOpen() const { return backend_ != nullptr; }
  const std::string& Error() const { return error_; }

  // Valid while open.
  opl3::WriteSink& Sink() { return stream_->Sink(); }
  AudioClock& Clock() { return *clock_; }
  const ChipStream& Stream() const { return *stream_; }
  ChipStream& Stream() { return *stream_; }
  // Holds the audio thread off until Unlock (its pulls meanwhile give silence); only while
  // open. Unlock also ends a Cut: the holder has set the stream where it is to be heard.
  void Lock();
  void Unlock();
  // The listener's pause and resume, on the window thread while open: the stream stands
  // still (and the timer on its clock with it) and the server stops playing it, keeping what
  // it holds of ours for the resume. So a pause is heard at once rather than once the server
  // has played out its buffer and the lead, and the resume goes on from the very frame.
  // Freeze returns once no pull renders and the timer has run what was due on the clock: the
  // writes made next are stamped where the stream stopped, after every write before them.
  void Freeze();
  void Thaw();
  // The listener's stop (the stop's writes made): what the server holds of ours is dropped,
  // and what the stream has yet to render before the stop's writes (the lead) is not heard.
  // Thaws a frozen stream.
  void Cut();
  // The frames of silence the pulls gave while held or frozen: heard, but not the stream's.
  uint64_t HeldFrames() const { return held_frames_.load(std::memory_order_acquire); }
  int Rate() const { return rate_; }
  int BufferFrames() const { return buffer_frames_; }
  OutputKind Kind() const { return backend_ ? backend_->Kind() : OutputKind::Auto; }
  // "pipewire" and "pulse" for our own outputs, SDL's driver ("alsa", "disk", ...) through SDL.
  const std::string& Driver() const { return driver_; }
  // The mixers' name of the stream (the song's title; empty: the application's name).
  void SetStreamName(const std::string& name);
  // Lets what has been rendered be heard, at most `maxMs`.
  void Drain(uint32_t maxMs);
  // Output latency from a write's stamp being reached by the clock to its sound being heard:
  // the lead, and the server's latency where it reports one, else an estimate from the
  // device buffer.
  double LatencyMs() const;
  // What the server reports alone; nothing where it does not (SDL) or has not yet.
  std::optional<double> ServerLatencyMs() const;
  // Times the server asked for data later than what it had could cover: it played silence.
  uint64_t Underruns() const { return underruns_ ? underruns_->Count() : 0; }
  // Writes the timer queued too late for their sample (ChipStream::LateWrites).
  uint64_t LateWrites() const { return stream_ ? stream_->LateWrites() : 0; }

 private:
  // The server's thread: the chip stream's next frames.
  void Pull(int16_t* out, size_t frames) override;
  bool OpenBackend(OutputKind kind, const OutputOptions& options);
  void RaiseSoundThreads();

  std::unique_ptr<SoundBackend> backend_;
  int rate_ = 0;
  int buffer_frames_ = 0;
  std::string driver_;
  std::string error_;
  std::unique_ptr<ChipStream> stream_;
  std::unique_ptr<AudioClock> clock_;
  std::unique_ptr<UnderrunCounter> underruns_;
  // Lock's hold on the pulls, and whether one is in progress (Dekker's handshake).
  std::atomic<bool> held_{false};
  std::atomic<bool> pulling_{false};
  std::atomic<uint64_t> held_frames_{0};
  std::atomic<bool> frozen_{false};
  // Cut: the stream's native frames before this one give silence.
  std::atomic<uint64_t> gate_{0};
};

}  // namespace vaq::audio

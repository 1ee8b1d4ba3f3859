// The one interface between the chip stream and a sound server: a back end opens a stream
// with the player's identity, pulls frames from a FrameSource on the server's own thread,
// pauses and resumes, drains, closes and says what latency the server reports. Back ends:
// PipeWire (pw_stream), PulseAudio (libpulse's asynchronous API) and SDL2 (whatever driver
// SDL finds: ALSA, the dummy and disk drivers, its own PulseAudio and PipeWire drivers).
// They hold no playback logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vaq::audio {

enum class OutputKind { Auto, PipeWire, Pulse, Sdl };

// "pipewire", "pulse", "sdl" (as --output takes them); nothing for any other text.
std::optional<OutputKind> ParseOutputKind(std::string_view text);
const char* OutputKindName(OutputKind kind);
// SDL_AUDIODRIVER as every SDL program reads it: "pipewire" and "pulseaudio" name our own
// outputs, any other driver SDL; unset or empty: Auto.
OutputKind OutputKindFromEnvironment();

// What mixers show of the stream.
struct StreamIdentity {
  std::string application;  // "VAQ Player"
  std::string mediaName;    // the song's title
  std::string role;         // "music" (PulseAudio's and PipeWire's media.role)
};

// Called on the server's thread for every piece of sound, `frames` interleaved stereo
// frames of signed 16-bit samples. It must not block: a real-time thread may call it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual void Pull(int16_t* out, size_t frames) = 0;
};

struct BackendRequest {
  int rate = 48000;         // asked for; a back end may choose another (Rate())
  int bufferFrames = 1024;  // the stream's buffer at that rate, a power of two
  StreamIdentity identity;
  FrameSource* source = nullptr;
};

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;

  // Connects and creates the stream, paused: nothing is pulled before Resume. false with
  // *error when the server does not answer or refuses the stream; then nothing is open.
  virtual bool Open(const BackendRequest& request, std::string* error) = 0;
  virtual void Resume() = 0;
  // Stops pulling; what the server holds of ours is kept for the Resume, and is not heard
  // meanwhile where the server can take it back from its device's buffer (PulseAudio).
  virtual void Pause() = 0;
  // Drops what the server holds of ours and not yet played, where it can (PulseAudio): what
  // is pulled next is heard next. Nothing where the server holds no more than it plays.
  virtual void Flush() {}
  // Waits (at most `maxMs`) until what has been pulled so far has been heard.
  virtual void Drain(uint32_t maxMs) = 0;
  virtual void Close() = 0;
  virtual void SetMediaName(const std::string& name) = 0;

  virtual OutputKind Kind() const = 0;
  // The driver as users name it: "pipewire", "pulse", or SDL's driver ("alsa", "disk", ...).
  virtual std::string Driver() const = 0;
  virtual int Rate() const = 0;
  // The most frames one pull asks for.
  virtual int PeriodFrames() const = 0;
  // How far the timer runs ahead of what has been rendered, in frames (beyond two chip
  // chunks): a period due within it has run before a pull reaches it; one due beyond it is
  // run while the pull renders, which waits for it (the clock's catch-up). Writes made
  // outside the timer (a new song's first) are stamped that much ahead and heard that much
  // later; a pause and a stop are not (AudioOutput::Freeze, Cut).
  virtual int LeadFrames() const { return PeriodFrames(); }
  // The stream's buffer as asked for, in frames.
  virtual int BufferFrames() const = 0;
  // How late a pull may come before the server runs dry, less a margin for its own jitter:
  // what it still holds, halved, when it asks.
  virtual int SlackFrames() const { return PeriodFrames() / 2; }
  // A file sink rather than a device: the stream may wait for the timer.
  virtual bool RealTime() const { return true; }
  // From a frame leaving the source to its being heard, as the server reports it; nothing
  // before the server has said.
  virtual std::optional<double> ServerLatencyMs() = 0;
  // The process id of the thread that pulls, 0 before the first pull.
  virtual int PullThread() const = 0;
};

std::unique_ptr<SoundBackend> MakePipeWireBackend();
std::unique_ptr<SoundBackend> MakePulseBackend();
std::unique_ptr<SoundBackend> MakeSdlBackend();

}  // namespace vaq::audio

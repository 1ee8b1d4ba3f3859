// The SDL2 back end: SDL's audio device with whatever driver SDL finds or SDL_AUDIODRIVER
// names (ALSA, the dummy and disk drivers; its own PulseAudio and PipeWire drivers too).
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "audio/alsa_messages.h"
#include "audio/sound_output.h"

namespace vaq::audio {
namespace {

// The server learns the application's name when SDL connects and the stream's when the
// device opens: both are set before either. SDL gives the role to PipeWire only; PulseAudio
// clients take it from the environment (PipeWire shows its "Music" as PulseAudio's "music").
// SDL 2.26 names a stream once, at opening: a later title does not reach the server.
void NameStream(const StreamIdentity& identity) {
  SDL_SetHint(SDL_HINT_APP_NAME, identity.application.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, identity.application.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, identity.mediaName.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "Music");
  setenv("PULSE_PROP_media.role", identity.role.c_str(), 0);
}

class SdlBackend final : public SoundBackend {
 public:
  ~SdlBackend() override { Close(); }

  bool Open(const BackendRequest& request, std::string* error) override {
    Close();
    // The disk driver announces itself with two critical lines on every open.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_CRITICAL);
    SilenceAlsaMessages();
    NameStream(request.identity);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = SDL_GetError();
      return false;
    }
    initialised_ = true;
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver ? driver : "";
    source_ = request.source;
    SDL_AudioSpec want{};
    want.freq = request.rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(request.bufferFrames);
    want.callback = &SdlBackend::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // Any rate the device prefers (we resample ourselves); our format and buffer size exactly.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
      *error = SDL_GetError();
      Close();
      return false;
    }
    rate_ = have.freq;
    buffer_frames_ = have.samples;
    return true;
  }

  void Resume() override { SDL_PauseAudioDevice(device_, 0); }
  void Pause() override { SDL_PauseAudioDevice(device_, 1); }

  // SDL keeps the buffer being played and the one given last.
  void Drain(uint32_t maxMs) override {
    SDL_Delay(
        std::min<uint32_t>(maxMs, static_cast<uint32_t>(2 * buffer_frames_ * 1000 / rate_) + 1));
  }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
    if (initialised_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      initialised_ = false;
    }
    thread_.store(0, std::memory_order_relaxed);
  }

  void SetMediaName(const std::string&) override {}
  OutputKind Kind() const override { return OutputKind::Sdl; }
  std::string Driver() const override { return driver_; }
  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return buffer_frames_; }
  int BufferFrames() const override { return buffer_frames_; }
  bool RealTime() const override { return driver_ != "disk"; }
  // SDL says nothing of the server's latency.
  std::optional<double> ServerLatencyMs() override { return std::nullopt; }
  int PullThread() const override { return thread_.load(std::memory_order_acquire); }

 private:
  static void Callback(void* self, uint8_t* stream, int bytes) {
    auto* out = static_cast<SdlBackend*>(self);
    if (out->thread_.load(std::memory_order_relaxed) == 0) {
      out->thread_.store(gettid(), std::memory_order_release);
    }
    out->source_->Pull(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
  }

  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  std::string driver_;
  int rate_ = 0;
  int buffer_frames_ = 0;
  FrameSource* source_ = nullptr;
  std::atomic<int> thread_{0};
};

}  // namespace

std::unique_ptr<SoundBackend> MakeSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace vaq::audio

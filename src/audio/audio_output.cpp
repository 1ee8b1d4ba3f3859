#include "audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "audio/alsa_messages.h"
#include "opl3/chip.h"
#include "platform/timer.h"

namespace vaq::audio {

namespace {

// The server learns the application's name when SDL connects and the stream's when the
// device opens: both are set before either. SDL gives the role to PipeWire only; PulseAudio
// clients take it from the environment (PipeWire shows its "Music" as PulseAudio's "music").
void NameStream(const std::string& streamName) {
  SDL_SetHint(SDL_HINT_APP_NAME, kAppName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kAppName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, streamName.empty() ? kAppName : streamName.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "Music");
  setenv("PULSE_PROP_media.role", "music", 0);
}

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

AudioOutput::AudioOutput() = default;

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open(const OutputOptions& options) {
  Close();
  error_.clear();
  // The disk driver announces itself with two critical lines on every open.
  SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_CRITICAL);
  SilenceAlsaMessages();
  NameStream(options.streamName);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = SDL_GetError();
    return false;
  }
  sdl_audio_ = true;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_ = driver ? driver : "";

  SDL_AudioSpec want{};
  want.freq = options.rate > 0 ? options.rate : 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(std::bit_ceil(
      static_cast<unsigned>(std::clamp(options.bufferFrames, kMinBufferFrames, kMaxBufferFrames))));
  want.callback = &AudioOutput::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // Any rate the device prefers (we resample ourselves); our format and buffer size exactly.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    error_ = SDL_GetError();
    Close();
    return false;
  }
  rate_ = have.freq;
  buffer_frames_ = have.samples;
  // The server keeps about half a buffer of its own beyond what it asks for, which hides a
  // callback that late; it starts to play once it holds two buffers.
  underruns_ = std::make_unique<UnderrunCounter>(rate_, std::max(buffer_frames_ / 2, rate_ / 500), 2 * buffer_frames_);

  stream_ = std::make_unique<ChipStream>(static_cast<double>(rate_));
  if (!stream_->resampler().Error().empty()) {
    error_ = "resampler: " + stream_->resampler().Error();
    Close();
    return false;
  }
  // The timer may run one device buffer and two chip chunks ahead of what is rendered, so a
  // period's writes are queued at least one device callback before their sample is needed.
  // A file sink is not real time: there the stream waits for the timer instead.
  const auto native = static_cast<uint64_t>(
      std::ceil(buffer_frames_ * opl3::kNativeRate / rate_));
  const bool strict = driver_ == "disk";
  clock_ = std::make_unique<AudioClock>(native + 2 * ChipStream::kChunkFrames, strict);
  stream_->SetClock(clock_.get());
  stream_->SetDcFilter(options.dcFilter);
  SDL_PauseAudioDevice(device_, 0);
  RaiseSoundThreads();
  return true;
}

// SDL raises the threads it starts for sound (a nice of -20, or what RealtimeKit allows), but
// its PipeWire driver calls us on a thread of PipeWire's own, left at the normal priority: it
// is raised here the same way. So is the timer service's thread, as winmm runs its callbacks
// at time-critical priority: with every core busy, a period at the normal priority could be
// queued after its frame had been rendered. Done from this thread, as asking RealtimeKit may
// take a while.
void AudioOutput::RaiseSoundThreads() {
  SDL_LinuxSetThreadPriority(platform::TimerThreadId(), -20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  pid_t thread = 0;
  while ((thread = callback_thread_.load(std::memory_order_acquire)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (thread != 0) SDL_LinuxSetThreadPriority(thread, -20);
}

void AudioOutput::Close() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  callback_thread_.store(0, std::memory_order_relaxed);
  clock_.reset();
  stream_.reset();
  underruns_.reset();
  if (sdl_audio_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_ = false;
  }
}

double AudioOutput::LatencyMs() const {
  if (!clock_) return 0;
  const double lead = static_cast<double>(clock_->LeadFrames()) * 1000.0 / opl3::kNativeRate;
  const double device = 2.0 * buffer_frames_ * 1000.0 / rate_;  // the buffer being played and ours
  return lead + device;
}

void AudioOutput::Callback(void* self, uint8_t* stream, int bytes) {
  auto* out = static_cast<AudioOutput*>(self);
  // Which thread calls us, for RaiseSoundThreads.
  if (out->callback_thread_.load(std::memory_order_relaxed) == 0) {
    out->callback_thread_.store(gettid(), std::memory_order_release);
  }
  out->underruns_->OnCallback(MonotonicNs(), bytes / 4);
  out->stream_->Render(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
}

void AudioOutput::Lock() { SDL_LockAudioDevice(device_); }
void AudioOutput::Unlock() { SDL_UnlockAudioDevice(device_); }

}  // namespace vaq::audio

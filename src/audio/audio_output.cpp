#include "audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "opl3/chip.h"
#include "platform/timer.h"

namespace vaq::audio {

namespace {

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<SoundBackend> MakeBackend(OutputKind kind) {
  switch (kind) {
    case OutputKind::PipeWire:
      return MakePipeWireBackend();
    case OutputKind::Pulse:
      return MakePulseBackend();
    default:
      return MakeSdlBackend();
  }
}

}  // namespace

AudioOutput::AudioOutput() = default;

AudioOutput::~AudioOutput() { Close(); }

int DefaultBufferFrames(OutputKind kind) {
  switch (kind) {
    case OutputKind::PipeWire:
      return 2048;
    case OutputKind::Pulse:
      return 4096;
    default:
      return kDefaultBufferFrames;
  }
}

bool AudioOutput::Open(const OutputOptions& options) {
  Close();
  error_.clear();
  const OutputKind asked =
      options.output != OutputKind::Auto ? options.output : OutputKindFromEnvironment();
  for (const OutputKind kind : {OutputKind::PipeWire, OutputKind::Pulse, OutputKind::Sdl}) {
    if (asked != OutputKind::Auto && kind != asked) continue;
    if (OpenBackend(kind, options)) return true;
  }
  return false;
}

// One output tried: false with its reason added to Error().
bool AudioOutput::OpenBackend(OutputKind kind, const OutputOptions& options) {
  const int asked = options.bufferFrames > 0 ? options.bufferFrames : DefaultBufferFrames(kind);
  const int bufferFrames = static_cast<int>(
      std::bit_ceil(static_cast<unsigned>(std::clamp(asked, kMinBufferFrames, kMaxBufferFrames))));
  auto failed = [&](const std::string& why) {
    if (!error_.empty()) error_ += "; ";
    error_ += std::string(OutputKindName(kind)) + ": " + why;
    Close();
    return false;
  };
  backend_ = MakeBackend(kind);
  BackendRequest request;
  request.rate = options.rate > 0 ? options.rate : 48000;
  request.bufferFrames = bufferFrames;
  request.identity = {kAppName, options.streamName.empty() ? kAppName : options.streamName,
                      "music"};
  request.source = this;
  std::string why;
  if (!backend_->Open(request, &why)) return failed(why);
  rate_ = backend_->Rate();
  buffer_frames_ = backend_->BufferFrames();
  driver_ = backend_->Driver();
  const int lead = backend_->LeadFrames();
  // The server keeps some frames of its own beyond what it asks for, which hide a pull that
  // late; it starts to play once it holds two buffers.
  underruns_ = std::make_unique<UnderrunCounter>(
      rate_, std::max(backend_->SlackFrames(), rate_ / 500), 2 * buffer_frames_);

  stream_ = std::make_unique<ChipStream>(static_cast<double>(rate_));
  if (!stream_->resampler().Error().empty())
    return failed("resampler: " + stream_->resampler().Error());
  // The timer may run the back end's lead and two chip chunks ahead of what is rendered, so a
  // period's writes are queued before their sample is needed. A file sink is not real time:
  // there the stream waits for the timer instead.
  const auto native = static_cast<uint64_t>(std::ceil(lead * opl3::kNativeRate / rate_));
  clock_ =
      std::make_unique<AudioClock>(native + 2 * ChipStream::kChunkFrames, !backend_->RealTime());
  stream_->SetClock(clock_.get());
  stream_->SetDcFilter(options.dcFilter);
  backend_->Resume();
  RaiseSoundThreads();
  return true;
}

// SDL raises the threads it starts for sound (a nice of -20, or what RealtimeKit allows), but
// its PipeWire driver calls us on a thread of PipeWire's own, left at the normal priority, and
// so does libpulse's main loop: such a thread is raised here the same way (PipeWire's own
// data thread is real-time already). So is the timer service's thread, as winmm runs its
// callbacks at time-critical priority: with every core busy, a period at the normal priority
// could be queued after its frame had been rendered. Done from this thread, as asking
// RealtimeKit may take a while.
void AudioOutput::RaiseSoundThreads() {
  SDL_LinuxSetThreadPriority(platform::TimerThreadId(), -20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int thread = 0;
  while ((thread = backend_->PullThread()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (thread != 0 && sched_getscheduler(thread) == SCHED_OTHER)
    SDL_LinuxSetThreadPriority(thread, -20);
}

void AudioOutput::Close() {
  if (backend_) {
    backend_->Pause();  // no pull while the stream is taken down
    backend_->Close();
    backend_.reset();
  }
  clock_.reset();
  stream_.reset();
  underruns_.reset();
  driver_.clear();
  held_.store(false, std::memory_order_relaxed);
  frozen_.store(false, std::memory_order_relaxed);
  gate_.store(0, std::memory_order_relaxed);
}

void AudioOutput::SetStreamName(const std::string& name) {
  if (backend_) backend_->SetMediaName(name.empty() ? kAppName : name);
}

void AudioOutput::Drain(uint32_t maxMs) {
  if (backend_) backend_->Drain(maxMs);
}

std::optional<double> AudioOutput::ServerLatencyMs() const {
  return backend_ ? backend_->ServerLatencyMs() : std::nullopt;
}

double AudioOutput::LatencyMs() const {
  if (!clock_) return 0;
  const double lead = static_cast<double>(clock_->LeadFrames()) * 1000.0 / opl3::kNativeRate;
  // Without the server's word: the buffer being played and ours.
  const double server = ServerLatencyMs().value_or(2.0 * buffer_frames_ * 1000.0 / rate_);
  return lead + server;
}

// Real time: no lock, no allocation, no wait on another thread (see the PipeWire output).
void AudioOutput::Pull(int16_t* out, size_t frames) {
  pulling_.store(true, std::memory_order_seq_cst);
  underruns_->OnCallback(MonotonicNs(), static_cast<int>(frames));
  if (held_.load(std::memory_order_seq_cst) || frozen_.load(std::memory_order_seq_cst)) {
    std::fill(out, out + 2 * frames, int16_t{0});
    held_frames_.fetch_add(frames, std::memory_order_release);
  } else {
    const uint64_t gate = gate_.load(std::memory_order_acquire);
    const uint64_t before = stream_->Position();
    stream_->Render(out, frames);
    if (before < gate) {
      // The frames up to the gate in proportion (the resampler's few frames of delay are in
      // its margin).
      const uint64_t after = stream_->Position();
      const size_t silent =
          after <= gate ? frames : static_cast<size_t>(frames * (gate - before) / (after - before));
      std::fill(out, out + 2 * silent, int16_t{0});
    }
  }
  pulling_.store(false, std::memory_order_release);
}

void AudioOutput::Freeze() {
  if (!backend_ || frozen_.load(std::memory_order_relaxed)) return;
  frozen_.store(true, std::memory_order_seq_cst);
  // A pull that found the stream running renders on, and the clock with it: the pause's
  // writes, made next, are to be stamped where the stream stops.
  while (pulling_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  // The timer may be behind the clock it is allowed to run to (it was woken for a stretch and
  // has not yet run it all, on a busy machine). Those periods are of frames the resume is to
  // play, and their writes belong before the pause's mute: it is given a moment to run them.
  const uint64_t now = clock_->NowUs();
  if (platform::NextTimerWorkUs() <= now) {
    platform::NotifyClockAdvanced();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (platform::NextTimerWorkUs() <= now && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  backend_->Pause();
}

void AudioOutput::Thaw() {
  if (!backend_ || !frozen_.load(std::memory_order_relaxed)) return;
  frozen_.store(false, std::memory_order_release);
  underruns_->Restart();
  backend_->Resume();
}

// The stop's writes are stamped with the clock's time now: the frames before it, and a margin
// for the resampler's delay, are the song's last that are still to be rendered.
void AudioOutput::Cut() {
  if (!backend_) return;
  constexpr uint64_t kResamplerMarginFrames = 64;
  gate_.store(clock_->FrameOfUs(clock_->NowUs()) + kResamplerMarginFrames,
              std::memory_order_release);
  backend_->Flush();
  underruns_->Restart();
  Thaw();
}

void AudioOutput::Lock() {
  held_.store(true, std::memory_order_seq_cst);
  while (pulling_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void AudioOutput::Unlock() {
  gate_.store(0, std::memory_order_release);
  held_.store(false, std::memory_order_seq_cst);
}

}  // namespace vaq::audio

// The PulseAudio back end: libpulse's asynchronous API on a threaded main loop, pulled in
// the stream's write callback. A stream the server moves to another sink plays on there with
// its buffer attributes set again; a server that goes away (or a stream it ends) is connected
// to again every second, and the song, whose clock is the stream, waits meanwhile.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "audio/sound_output.h"

namespace vaq::audio {
namespace {

constexpr int kFrameBytes = 4;  // stereo, signed 16 bits
constexpr pa_usec_t kRetryUs = 1'000'000;
constexpr pa_usec_t kOpenTimeoutUs = 5'000'000;

class PulseBackend final : public SoundBackend {
 public:
  ~PulseBackend() override { Close(); }

  bool Open(const BackendRequest& request, std::string* error) override {
    Close();
    request_ = request;
    rate_ = request.rate;
    // tlength is the whole latency (ADJUST_LATENCY: the sink takes (tlength - 2 minreq) / 2 of
    // it): two and a half buffers. A pause corks the stream and a stop flushes it, and the
    // server takes back what the sink has not yet played, so neither waits for the latency.
    // The server asks for a quarter buffer at least (it asks for a whole one at a time here):
    // tlength at most twice minreq makes it wake thousands of times a second, and a minreq that
    // is not a power of two makes PipeWire's PulseAudio side run quanta smaller than the
    // requests (measured: 0.8 % of a core more). Both keep the sink's own share at a buffer,
    // which sets how often the server wakes (bench_servers Cost/); three buffers and half a
    // buffer cost the same. An eighth of a buffer makes the sink's share 1.125 buffers and the
    // server wake 168 times a second, not 189 (1024 frames), but the longer pulls left more
    // periods beyond the timer's lead: late writes with every core busy.
    attr_.maxlength = static_cast<uint32_t>(-1);
    attr_.tlength = static_cast<uint32_t>(5 * request.bufferFrames / 2 * kFrameBytes);
    attr_.minreq = static_cast<uint32_t>(request.bufferFrames / 4 * kFrameBytes);
    attr_.prebuf = static_cast<uint32_t>(-1);
    attr_.fragsize = static_cast<uint32_t>(-1);
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return Fail("no PulseAudio main loop", error);
    pa_threaded_mainloop_lock(loop_);
    bool ok = pa_threaded_mainloop_start(loop_) == 0;
    // A server that answers but never gives the stream fails the open after a while.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), kOpenTimeoutUs);
    pa_time_event* timeout = api->time_new(api, &when, &PulseBackend::OnOpenTimeout, this);
    if (ok) ok = StartContext();
    while (ok && !ready_ && !failed_) pa_threaded_mainloop_wait(loop_);
    api->time_free(timeout);
    ok = ok && ready_;
    if (!ok) *error = error_.empty() ? "PulseAudio did not start" : error_;
    opened_ = ok;
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) Close();
    return ok;
  }

  void Resume() override { Cork(false); }
  void Pause() override { Cork(true); }

  // The queue dropped and the sink's buffer rewritten without it (the server rewinds it);
  // the server asks for the whole buffer again and starts once it holds its start-up share.
  void Flush() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  void Drain(uint32_t maxMs) override {
    const double ms =
        ServerLatencyMs().value_or(2.0 * 1000.0 * attr_.tlength / kFrameBytes / rate_);
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(std::min<double>(maxMs, ms) * 1000)));
  }

  void Close() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    DropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    closing_ = opened_ = ready_ = failed_ = false;
    error_.clear();
    thread_.store(0, std::memory_order_relaxed);
  }

  void SetMediaName(const std::string& name) override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    request_.identity.mediaName = name;
    if (stream_) {
      pa_proplist* props = pa_proplist_new();
      pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
      if (pa_operation* op =
              pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, props, nullptr, nullptr)) {
        pa_operation_unref(op);
      }
      pa_proplist_free(props);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  OutputKind Kind() const override { return OutputKind::Pulse; }
  std::string Driver() const override { return "pulse"; }
  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return request_.bufferFrames; }
  // The server asks for a whole buffer at a time: the lead covers it and what the resampler
  // reads ahead, as on PipeWire, so that the timer has run every period of a pull before it
  // starts. With half a buffer the timer ran the rest while the pull rendered, which was
  // enough at 1024 frames; at 4096, with every core busy, a write now and then came too late.
  // A pause or a stop is not heard later for it (AudioOutput::Freeze, Cut).
  int LeadFrames() const override { return request_.bufferFrames + 512; }
  // The buffer asked for; the server holds two and a half times that (tlength).
  int BufferFrames() const override { return request_.bufferFrames; }
  // The server asks while it still holds tlength - minreq.
  int SlackFrames() const override {
    return static_cast<int>((attr_.tlength - attr_.minreq) / kFrameBytes / 2);
  }

  std::optional<double> ServerLatencyMs() override {
    if (!loop_) return std::nullopt;
    pa_threaded_mainloop_lock(loop_);
    pa_usec_t us = 0;
    int negative = 0;
    const bool known = stream_ && pa_stream_get_latency(stream_, &us, &negative) == 0;
    pa_threaded_mainloop_unlock(loop_);
    if (!known) return std::nullopt;
    return negative ? 0.0 : static_cast<double>(us) / 1000.0;
  }
  int PullThread() const override { return thread_.load(std::memory_order_acquire); }

 private:
  static bool Fail(const char* why, std::string* error) {
    *error = why;
    return false;
  }

  // The rest runs on the main loop's thread, or with the loop locked.

  bool StartContext() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, request_.identity.application.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                            request_.identity.application.c_str(), props);
    pa_proplist_free(props);
    if (!context_) {
      error_ = "no PulseAudio context";
      failed_ = true;
      return false;
    }
    pa_context_set_state_callback(context_, &PulseBackend::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      Lost(pa_context_errno(context_));
      return opened_;
    }
    return true;
  }

  void StartStream() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate_), 2};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, request_.identity.mediaName.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, request_.identity.role.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, request_.identity.application.c_str());
    stream_ = pa_stream_new_with_proplist(context_, request_.identity.mediaName.c_str(), &spec,
                                          nullptr, props);
    pa_proplist_free(props);
    if (!stream_) {
      Lost(pa_context_errno(context_));
      return;
    }
    pa_stream_set_state_callback(stream_, &PulseBackend::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseBackend::OnWrite, this);
    pa_stream_set_moved_callback(stream_, &PulseBackend::OnMoved, this);
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (corked_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, nullptr, &attr_, flags, nullptr, nullptr) < 0) {
      Lost(pa_context_errno(context_));
    }
  }

  void DropContext() {
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (retry_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
      retry_ = nullptr;
    }
  }

  // The server or the stream has gone: before the first connection Open fails; after it
  // the whole connection is made again a second later.
  void Lost(int code) {
    if (closing_) return;
    error_ = std::string("PulseAudio: ") + pa_strerror(code);
    if (!opened_) {
      failed_ = true;
      pa_threaded_mainloop_signal(loop_, 0);
      return;
    }
    if (retry_) return;
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_),
                                                           nullptr, &PulseBackend::OnRetry, this);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), kRetryUs);
    pa_threaded_mainloop_get_api(loop_)->time_restart(retry_, &when);
  }

  static void OnOpenTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    if (out->ready_) return;
    out->error_ = "PulseAudio did not open the stream in 5 s";
    out->failed_ = true;
    pa_threaded_mainloop_signal(out->loop_, 0);
  }

  static void OnRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    out->DropContext();
    out->StartContext();
  }

  static void OnContextState(pa_context* c, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    // The main loop's thread, which pulls (but for the first fill, which Resume writes). The
    // first states come from pa_context_connect, on the caller's thread.
    if (out->thread_.load(std::memory_order_relaxed) == 0 &&
        pa_threaded_mainloop_in_thread(out->loop_)) {
      out->thread_.store(gettid(), std::memory_order_release);
    }
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        out->StartStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        out->Lost(pa_context_errno(c));
        break;
      default:
        break;
    }
  }

  static void OnStreamState(pa_stream* s, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        out->ready_ = true;
        pa_threaded_mainloop_signal(out->loop_, 0);
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        out->Lost(pa_context_errno(out->context_));
        break;
      default:
        break;
    }
  }

  static void OnMoved(pa_stream* s, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    if (pa_operation* op = pa_stream_set_buffer_attr(s, &out->attr_, nullptr, nullptr))
      pa_operation_unref(op);
  }

  // Nothing is pulled while corked (the server asks to fill the buffer before it plays):
  // Resume gives what was asked for then.
  static void OnWrite(pa_stream* s, size_t bytes, void* self) {
    auto* out = static_cast<PulseBackend*>(self);
    if (out->corked_) return;
    while (bytes >= kFrameBytes) {
      void* data = nullptr;
      size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
      n = std::min(n, bytes) / kFrameBytes * kFrameBytes;
      if (n == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      out->request_.source->Pull(static_cast<int16_t*>(data), n / kFrameBytes);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= n;
    }
  }

  void Cork(bool cork) {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    corked_ = cork;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
      if (!cork) OnWrite(stream_, pa_stream_writable_size(stream_), this);
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
  BackendRequest request_;
  pa_buffer_attr attr_{};
  int rate_ = 0;
  bool corked_ = true;   // streams start corked until Resume
  bool opened_ = false;  // Open has succeeded: a lost server is connected to again
  bool ready_ = false;   // the first stream has been ready
  bool failed_ = false;  // the first connection failed
  bool closing_ = false;
  std::string error_;
  std::atomic<int> thread_{0};
};

}  // namespace

std::unique_ptr<SoundBackend> MakePulseBackend() { return std::make_unique<PulseBackend>(); }

}  // namespace vaq::audio

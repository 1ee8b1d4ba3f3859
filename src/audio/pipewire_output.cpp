// The PipeWire back end: a pw_stream on a thread loop, pulled on PipeWire's real-time data
// thread (PW_STREAM_FLAG_RT_PROCESS), with the node's latency from the buffer asked for. A
// daemon that goes away (or a stream it drops) is connected to again every second.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/dict.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "audio/realtime.h"
#include "audio/sound_output.h"

namespace vaq::audio {
namespace {

constexpr int kFrameBytes = 4;  // stereo, signed 16 bits

void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

class PipeWireBackend final : public SoundBackend {
 public:
  ~PipeWireBackend() override { Close(); }

  bool Open(const BackendRequest& request, std::string* error) override {
    Close();
    InitPipeWire();
    request_ = request;
    rate_ = request.rate;
    buffer_frames_ = request.bufferFrames;
    loop_ = pw_thread_loop_new("vaq-pipewire", nullptr);
    if (!loop_) return Fail("no PipeWire thread loop", error);
    pw_thread_loop_lock(loop_);
    const bool ok = Start(error);
    opened_ = ok;
    pw_thread_loop_unlock(loop_);
    if (!ok) Close();
    return ok;
  }

  void Resume() override { SetActive(true); }
  void Pause() override { SetActive(false); }

  void Drain(uint32_t maxMs) override {
    const double ms = ServerLatencyMs().value_or(2.0 * buffer_frames_ * 1000.0 / rate_);
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(std::min<double>(maxMs, ms) * 1000)));
  }

  void Close() override {
    if (loop_) pw_thread_loop_stop(loop_);
    Disconnect();
    if (retry_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
    retry_ = nullptr;
    if (context_) pw_context_destroy(context_);
    context_ = nullptr;
    if (loop_) pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    opened_ = active_ = false;
    state_ = PW_STREAM_STATE_UNCONNECTED;
    thread_.store(0, std::memory_order_relaxed);
  }

  void SetMediaName(const std::string& name) override {
    if (!loop_) return;
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_NAME, name.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_thread_loop_lock(loop_);
    request_.identity.mediaName = name;
    if (pw_stream* stream = stream_.load(std::memory_order_relaxed))
      pw_stream_update_properties(stream, &dict);
    pw_thread_loop_unlock(loop_);
  }

  OutputKind Kind() const override { return OutputKind::PipeWire; }
  std::string Driver() const override { return "pipewire"; }
  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return buffer_frames_; }
  // A pull renders the chip for its own frames and for what the resampler reads ahead, in
  // blocks of up to some 900 native frames (pulls of 1024 frames rendered 768 to 1664): the
  // lead covers both, so that the data thread does not wait for the timer, which would stay
  // held off a processor shared with it (with 256 frames beyond the pull it still waited now
  // and then, with 512 never). The graph's short buffer leaves room for it in the latency.
  int LeadFrames() const override { return buffer_frames_ + 512; }
  int BufferFrames() const override { return buffer_frames_; }

  // The graph's delay to the device, what the stream's own resampler holds, and the buffer
  // filled last, which the graph plays in its next cycle.
  std::optional<double> ServerLatencyMs() override {
    if (!loop_) return std::nullopt;
    pw_time time{};
    pw_thread_loop_lock(loop_);
    pw_stream* stream = stream_.load(std::memory_order_relaxed);
    const bool known = stream && pw_stream_get_time_n(stream, &time, sizeof time) == 0;
    pw_thread_loop_unlock(loop_);
    // Before the graph's first cycle over a buffer of ours the stream reports a delay of 0:
    // not a latency yet.
    if (!known || time.rate.denom == 0 || time.now == 0 ||
        last_frames_.load(std::memory_order_relaxed) == 0) {
      return std::nullopt;
    }
    const double delay = static_cast<double>(time.delay) * 1000.0 * time.rate.num / time.rate.denom;
    const double queued =
        static_cast<double>(time.buffered + last_frames_.load(std::memory_order_relaxed));
    return delay + queued * 1000.0 / rate_;
  }
  int PullThread() const override { return thread_.load(std::memory_order_acquire); }

 private:
  static bool Fail(const char* why, std::string* error) {
    *error = why;
    return false;
  }

  // The rest runs on the loop's thread, or with the loop locked.

  bool Start(std::string* error) {
    if (pw_thread_loop_start(loop_) != 0)
      return Fail("the PipeWire thread loop did not start", error);
    // client-rt.conf, as pw-play has it: the context loads the RT module, which makes the data
    // thread real-time (directly where allowed, else through RealtimeKit).
    context_ =
        pw_context_new(pw_thread_loop_get_loop(loop_),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME,
                                         request_.identity.application.c_str(), nullptr),
                       0);
    if (!context_) return Fail("no PipeWire context", error);
    retry_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireBackend::OnRetry, this);
    if (!retry_) return Fail("no PipeWire timer", error);
    if (!Connect(error)) return false;
    // Connected once the stream has its format and is paused, waiting for Resume.
    while (state_ != PW_STREAM_STATE_PAUSED && state_ != PW_STREAM_STATE_STREAMING) {
      if (state_ == PW_STREAM_STATE_ERROR) return Fail(error_text_.c_str(), error);
      if (pw_thread_loop_timed_wait(loop_, 5) != 0)
        return Fail("PipeWire did not connect the stream in 5 s", error);
    }
    return true;
  }

  // The daemon's connection and the stream on it, inactive unless resumed.
  bool Connect(std::string* error) {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return Fail("no PipeWire daemon answers", error);
    static const pw_core_events kCoreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &PipeWireBackend::OnCoreError;
      return e;
    }();
    pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
    char latency[32];
    std::snprintf(latency, sizeof latency, "%d/%d", buffer_frames_, rate_);
    const StreamIdentity& id = request_.identity;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, id.application.c_str(), PW_KEY_MEDIA_NAME, id.mediaName.c_str(),
        PW_KEY_NODE_LATENCY, latency, nullptr);
    pw_stream* stream = pw_stream_new(core_, id.application.c_str(), props);
    if (!stream) return Fail("PipeWire refused the stream", error);
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireBackend::OnState;
      e.process = &PipeWireBackend::OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream, &listener_, &kEvents, this);
    stream_.store(stream, std::memory_order_release);

    uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16;
    info.rate = static_cast<uint32_t>(rate_);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (!active_) flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_INACTIVE);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0) {
      return Fail("PipeWire refused to connect the stream", error);
    }
    return true;
  }

  void Disconnect() {
    if (pw_stream* stream = stream_.exchange(nullptr, std::memory_order_acq_rel)) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream);
    }
    if (core_) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
  }

  // The daemon has gone or dropped the stream: connected to again a second later, and every
  // second after that until it answers. Meanwhile nothing is pulled, so the song, whose clock
  // is the stream, waits.
  void Lost() {
    if (!opened_ || retry_pending_) return;
    retry_pending_ = true;
    timespec value{1, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &value, nullptr, false);
  }

  static void OnRetry(void* self, uint64_t) {
    auto* out = static_cast<PipeWireBackend*>(self);
    out->retry_pending_ = false;
    out->Disconnect();
    std::string why;
    if (!out->Connect(&why)) out->Lost();
  }

  static void OnCoreError(void* self, uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) static_cast<PipeWireBackend*>(self)->Lost();
  }

  void SetActive(bool active) {
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    active_ = active;
    if (pw_stream* stream = stream_.load(std::memory_order_relaxed))
      pw_stream_set_active(stream, active);
    pw_thread_loop_unlock(loop_);
  }

  static void OnState(void* self, pw_stream_state, pw_stream_state state, const char* error) {
    auto* out = static_cast<PipeWireBackend*>(self);
    out->state_ = state;
    if (error) out->error_text_ = std::string("PipeWire: ") + error;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) out->Lost();
    pw_thread_loop_signal(out->loop_, false);
  }

  // On PipeWire's real-time data thread, once a graph cycle. It takes no lock, allocates
  // nothing and waits for nothing of another thread: it dequeues a buffer, has the source
  // fill it (the chip stream, which holds to the same rules: a lock-free queue of writes,
  // memory it owns, a futex wake for the timer and at most the clock's bounded catch-up of
  // 2 ms (a twentieth of a pull beyond 40 ms), spent yielding, for a period due within these
  // frames) and queues it back. The
  // realtime test checks this under the thread sanitizer.
  static void OnProcess(void* self) {
    const RealTimeSection realTime;
    auto* out = static_cast<PipeWireBackend*>(self);
    if (out->thread_.load(std::memory_order_relaxed) == 0) {
      out->thread_.store(gettid(), std::memory_order_release);
    }
    pw_stream* stream = out->stream_.load(std::memory_order_acquire);
    pw_buffer* b = stream ? pw_stream_dequeue_buffer(stream) : nullptr;
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
      pw_stream_queue_buffer(stream, b);
      return;
    }
    size_t frames = d.maxsize / kFrameBytes;
    if (b->requested != 0) frames = std::min<size_t>(frames, b->requested);
    out->request_.source->Pull(static_cast<int16_t*>(d.data), frames);
    out->last_frames_.store(frames, std::memory_order_relaxed);
    d.chunk->offset = 0;
    d.chunk->stride = kFrameBytes;
    d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream, b);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  std::atomic<pw_stream*> stream_{nullptr};  // replaced on the loop's thread, read by the data
                                             // thread
  spa_hook listener_{};
  spa_hook core_listener_{};
  spa_source* retry_ = nullptr;
  BackendRequest request_;
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string error_text_;
  int rate_ = 0;
  int buffer_frames_ = 0;
  bool opened_ = false;  // Open has succeeded: a lost daemon is connected to again
  bool active_ = false;  // resumed: a new stream starts playing at once
  bool retry_pending_ = false;
  std::atomic<int> thread_{0};
  std::atomic<uint64_t> last_frames_{0};  // the frames of the last buffer filled
};

}  // namespace

std::unique_ptr<SoundBackend> MakePipeWireBackend() { return std::make_unique<PipeWireBackend>(); }

}  // namespace vaq::audio

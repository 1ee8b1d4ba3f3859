/*
 * Runs a song through the engine without sound while a tap stamps each register write with the
 * timer's current time, as a VGM sample number, and appends it to the caller's list.
 */
#include "engine/vgm_recording.h"

#include <limits>

#include "engine/playback.h"
#include "opl3/card.h"
#include "platform/timer.h"

namespace vaq::engine {
namespace {

class Recorder final : public opl3::WriteSink {
 public:
  explicit Recorder(std::vector<session::VgmWrite>& writes) : writes_(writes) {}
  void OnWrite(const opl3::RegisterWrite& w) override {
    writes_.push_back({session::VgmSampleOfUs(platform::TimerNowUs()), w.reg, w.value});
  }

 private:
  std::vector<session::VgmWrite>& writes_;
};

}  // namespace

Status RecordPlayback(const std::string& songPath, std::vector<session::VgmWrite>& writes,
                      std::string& title) {
  writes.clear();
  // Declared before the playback, which holds a pointer to it, so that it is destroyed after it.
  Recorder recorder(writes);
  Playback playback;
  if (const Status opened = playback.Open(songPath); !opened) return opened;
  title = playback.Info().titleBytes;
  if (const Status started = playback.Start({}, &recorder, false); !started) return started;
  // The total sample count is 32 bits: about 27 hours. The last time a sample can count:
  constexpr uint64_t kLastSample = std::numeric_limits<uint32_t>::max();
  // The 4999 keeps the product just under the next half sample: were the last sample 1, 14999 /
  // 441 gives 34 us (1.4994, sample 1), while 35 us would round to 2.
  constexpr uint64_t kLastUs = (kLastSample * 10000 + 4999) / 441;
  playback.RunSilently(kLastUs);
  if (playback.Ended()) return {};
  playback.Stop();
  return Status::Failure("song is longer than a VGM file can hold");
}

}  // namespace vaq::engine

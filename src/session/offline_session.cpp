/*
 * Puts an emulated card on the port bus and the timer on a manual clock that starts at 0, then
 * initialises the driver and has the player load a song; playback begins with the player's Play.
 */
#include "session/offline_session.h"

#include "fm/fm.h"
#include "platform/ports.h"

namespace vaq::session {
namespace {

uint64_t TimerUs(void*) { return platform::TimerNowUs(); }

}  // namespace

StampSource TimerMicroseconds() { return {&TimerUs, nullptr}; }

OfflineSession::OfflineSession(opl3::WriteSink* hook, StampSource stamp) {
  card_.SetSink(hook);
  // Sink and time source are set before the bus reaches the card, so the first port write is
  // already stamped.
  card_.SetTimeSource(stamp.now, stamp.user);
  platform::SetPortBus(&card_);
  platform::UseManualClock(0);
}

OfflineSession::~OfflineSession() {
  platform::UseMonotonicClock();
  platform::SetPortBus(nullptr);
}

Status OfflineSession::StartDriver() {
  fm::FmRestorePowerOnState();
  if (!fm::FmInit(fm::kFmBasePort, 1)) return Status::Failure("the emulated chip did not answer");
  return {};
}

Status OfflineSession::Start(sequencer::CSongPlayer& player, const std::string& path) {
  Status started = StartDriver();
  if (!started) return started;
  if (!player.Load(path)) {
    return Status::Failure(player.LoadError().empty() ? std::string("cannot be read")
                                                      : player.LoadError());
  }
  return {};
}

}  // namespace vaq::session

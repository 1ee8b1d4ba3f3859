// The sequencer tick and its timer, and the playback operations.
#include "sequencer/song_player.h"

#include "fm/fm.h"
#include "platform/files.h"
#include "platform/timer.h"

namespace vaq::sequencer {
namespace {

using song::EventType;
using song::TrackState;

// Bounds the silence and volume loops, which cover every chip channel and not just those the song
// uses.
constexpr uint8_t kChannels = fm::kFmChannels;
constexpr uint16_t kReleased = 0xFFFE;  // noteOffTime after a release
constexpr uint16_t kNever = 0xFFFF;     // noteOffTime / nextTime with nothing due

// ((masterVolume * v) >> 7) * volumePercent / 100 in 32-bit signed arithmetic; the driver
// takes the low 7 bits.
uint8_t ScaledVolume(uint8_t master, uint8_t volume, uint16_t percent) {
  // Dividing last keeps precision, yet full scale falls just short: 127 * 127 = 16129, >> 7 gives
  // 126, and 100 percent leaves 126.
  const int32_t scaled = ((int32_t{master} * volume) >> 7) * int32_t{percent} / 100;
  return static_cast<uint8_t>(scaled);
}

uint8_t Load8(const std::unique_ptr<std::atomic<uint8_t>[]>& array, int index) {
  return array[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

// Relaxed order keeps each byte whole but promises no order between arrays: a reader may see
// volumeChanged set before the trackVolume stored ahead of it.
void Store8(const std::unique_ptr<std::atomic<uint8_t>[]>& array, int index, uint8_t value) {
  array[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
}

}  // namespace

// Atomic because the timer callback reads it before it holds any lock: the lock it needs lies
// inside the player.
std::atomic<CSongPlayer*> seqPlayer{nullptr};
int32_t seqCountdown = 0;

namespace {

// Set while no command runs (before playback starts, after it has ended).
TransportHook transportHook = nullptr;
void* transportUser = nullptr;

void TellTransport(PlayState state) {
  if (transportHook != nullptr) transportHook(state, transportUser);
}

}  // namespace

void SetTransportHook(TransportHook hook, void* user) {
  transportHook = hook;
  transportUser = user;
}

void SequencerTimerProc(uint32_t, void*) {
  CSongPlayer* player = seqPlayer.load();
  if (player == nullptr) return;
  std::lock_guard lock(player->lock_);
  --seqCountdown;
  while (seqCountdown <= 0) seqCountdown += player->Tick();
  // The periods before the next tick only count down: the timer need not wake for each.
  platform::TimerIdlePeriods(static_cast<uint32_t>(seqCountdown - 1));
}

CSongPlayer::CSongPlayer() = default;

CSongPlayer::~CSongPlayer() {
  EndSong(false);
  CSongPlayer* self = this;
  seqPlayer.compare_exchange_strong(self, nullptr);
}

// --- Sequencer ---------------------------------------------------------------------------

int CSongPlayer::Rewind() {
  songTime = 0;
  // The bound is inclusive: index trackCount is the control track, which has timed events but no
  // channel.
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    TrackState& track = song.tracks[t];
    track.Reset();
    uint16_t first = 0;
    // A track whose data cannot hold its first time has nothing to play.
    if (track.kind == 0 || track.eventCount == 0 || !track.ReadU16(first)) {
      track.active = 0;
    } else {
      // Song time starts at 0, so the first delta is already an absolute time.
      track.nextTime = first;
    }
  }
  for (int32_t i = 0; i < song.trackCount; ++i) {
    Store8(trackVolume, i, 0);
    Store8(trackNote, i, 0);
    Store8(trackInstrument, i, 0);
    Store8(volumeChanged, i, 0);
    Store8(noteStarted, i, 0);
    Store8(pitchChanged, i, 0);
    Store8(instrumentChanged, i, 0);
    Store8(panChanged, i, 0);
    Store8(trackPitch, i, 100);
    Store8(trackPan, i, 64);
  }
  // The control track has a trackNote entry too, because EndTrack reads it and ReleaseNote clears
  // it without asking which kind of track it is.
  Store8(trackNote, song.trackCount, 0);
  masterVolume = 127;
  // This call also sets state, which the next line tests: with no active track the player is
  // Stopped and currentTrack means nothing.
  currentTrack = PickNextTrack();
  if (state == PlayState::Stopped) return 0;
  ticksToNext = song.tracks[currentTrack].nextTime;
  return 1;
}

uint8_t CSongPlayer::PickNextTrack() {
  // The state is decided after the scan and written once, so that a reader of `state` never
  // sees a passing Stopped.
  // The search starts above every song time, so that an item at 0xFFFF is chosen too, and
  // the first of several active tracks due at one time wins.
  bool anyActive = false;
  uint8_t result = 0;
  uint32_t best = uint32_t{kNever} + 1;
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    const TrackState& track = song.tracks[t];
    if (!track.active) continue;
    anyActive = true;
    if (track.nextTime < best) {
      best = track.nextTime;
      result = static_cast<uint8_t>(t);
    }
  }
  // This would turn Paused into Playing. Tick gets here only past its own Playing check, and
  // Rewind only when starting afresh.
  state = anyActive ? PlayState::Playing : PlayState::Stopped;
  return result;
}

int32_t CSongPlayer::Tick() {
  if (state != PlayState::Playing) return 1;
  songTime = static_cast<uint16_t>(songTime + ticksToNext);
  stopped_in_tick_ = false;
  for (;;) {
    const uint8_t t = currentTrack;
    TrackState& track = song.tracks[t];
    if (track.noteOffTime == track.nextTime) {
      ReleaseNote(t);
    } else {
      RunEvent(t);
    }
    if (stopped_in_tick_) return 1;
    currentTrack = PickNextTrack();
    if (state == PlayState::Stopped) {
      StopFromTimer();
      return 1;
    }
    const int32_t d = int32_t{song.tracks[currentTrack].nextTime} - int32_t{songTime};
    if (d != 0) {
      ticksToNext = d;
      return d;
    }
  }
}

void CSongPlayer::ReleaseNote(uint8_t t) {
  TrackState& track = song.tracks[t];
  if (!IsControlTrack(t)) {  // the control track has no channel (nor a noteStarted entry)
    fm::FmNoteOff(t);
    Store8(noteStarted, t, 0);
  }
  Store8(trackNote, t, 0);
  // With events left, the one that the release was put ahead of takes its turn at resumeTime.
  // Without any, this release was the track's last item.
  if (track.eventsDone < track.eventCount) {
    // An event at song time 0xFFFE would meet the released marker and be taken for a release
    // again, for ever; there the marker is 0xFFFF instead, so the event runs.
    track.noteOffTime = track.resumeTime == kReleased ? kNever : kReleased;
    track.nextTime = track.resumeTime;
  } else {
    track.active = 0;
    track.nextTime = kNever;
  }
}

void CSongPlayer::RunEvent(uint8_t t) {
  TrackState& track = song.tracks[t];
  uint8_t type = 0;
  if (!track.ReadByte(type) || !ExecuteEvent(t, type)) {
    track.eventsDone = track.eventCount;  // the data ends here: so does the track
    EndTrack(t);
    return;
  }
  if (stopped_in_tick_) return;
  ++track.eventsDone;
  if (track.eventsDone >= track.eventCount) {
    EndTrack(t);
    return;
  }
  uint16_t delta = 0;
  if (!track.ReadU16(delta)) {
    track.eventsDone = track.eventCount;
    EndTrack(t);
    return;
  }
  track.nextTime = static_cast<uint16_t>(track.nextTime + delta);
  if (track.noteOffTime <= track.nextTime) {
    track.resumeTime = track.nextTime;
    track.nextTime = track.noteOffTime;
  }
}

void CSongPlayer::EndTrack(uint8_t t) {
  TrackState& track = song.tracks[t];
  // A note still sounds: keep the track active until its release, where ReleaseNote finds no
  // events left and ends it.
  if (Load8(trackNote, t) != 0) {
    track.nextTime = track.noteOffTime;
    return;
  }
  track.active = 0;
  track.nextTime = kNever;
  if (!IsControlTrack(t)) fm::FmSetVolume(t, 0);
}

bool CSongPlayer::ExecuteEvent(uint8_t t, uint8_t type) {
  TrackState& track = song.tracks[t];
  const bool channel = !IsControlTrack(t);
  // These types carry no operand here. Returning true counts the event and lets RunEvent read the
  // delta that follows.
  if (type == 0 || type > static_cast<uint8_t>(EventType::MasterVolumeEvent)) return true;
  uint8_t v = 0;
  if (!track.ReadByte(v)) return false;
  switch (static_cast<EventType>(type)) {
    case EventType::SkipEvent:
      break;
    case EventType::NoteEvent: {
      uint16_t duration = 0;
      // Operands are read before the channel check, so that an ignored event still leaves the read
      // position at its delta.
      if (!track.ReadU16(duration)) return false;
      if (!channel) break;
      fm::FmNoteOn(t, v);
      track.noteOffTime = static_cast<uint16_t>(songTime + duration);
      Store8(trackNote, t, v);
      Store8(noteStarted, t, 1);
      break;
    }
    case EventType::TempoEvent:
      if (channel) break;
      // The new period applies from here on; seqCountdown counts periods, not milliseconds, and
      // needs no conversion. A percentage of 50 turns tempo 120 into 60.
      if (SetTempo(static_cast<uint16_t>(uint32_t{v} * tempoPercent / 100)) == 0) StopFromTimer();
      break;
    case EventType::VolumeEvent:
      if (!channel) break;
      fm::FmSetVolume(t, ScaledVolume(masterVolume, v, volumePercent));
      // Stores the unscaled value, from which SetMasterVolume works out the channel's level again.
      Store8(trackVolume, t, v);
      Store8(volumeChanged, t, 1);
      break;
    case EventType::PitchEvent:
      if (!channel) break;
      fm::FmSetPitch(t, v);
      Store8(trackPitch, t, v);
      Store8(pitchChanged, t, 1);
      break;
    case EventType::InstrumentEvent:
      // An index outside the song's instruments leaves the channel's current one in place.
      if (!channel || v >= song.instrumentCount) break;
      fm::FmSetInstrument(t, song.instruments[v]);
      Store8(trackInstrument, t, v);
      Store8(instrumentChanged, t, 1);
      break;
    case EventType::PanEvent:
      if (!channel) break;
      SetTrackPan(t, v);
      Store8(trackPan, t, v);
      Store8(panChanged, t, 1);
      break;
    case EventType::MasterVolumeEvent:
      // Accepted from any track, not just the control track, and applied to all channels of the
      // song.
      SetMasterVolume(v);
      break;
  }
  return true;
}

void CSongPlayer::SetMasterVolume(uint8_t volume) {
  for (int32_t i = 0; i < song.trackCount; ++i) {
    fm::FmSetVolume(static_cast<uint8_t>(i),
                    ScaledVolume(Load8(trackVolume, i), volume, volumePercent));
  }
  masterVolume = volume;
}

void CSongPlayer::SetTrackPan(uint8_t channel, uint8_t pan) {
  // Only three settings exist: 0, 1, and everything from 2 up, so 64 and 127 sound alike.
  fm::FmSetPan(channel, pan == 0 ? 0x20 : pan == 1 ? 0x30 : 0x10);
}

uint32_t CSongPlayer::SetTempo(uint16_t tempo) {
  // The lock is held here, so only the timer thread may arrive with a live timer, from a tempo
  // event. Play has cleared timerId beforehand.
  if (timerId != 0) platform::TimeKillEvent(timerId);
  // A product of 0 has no period, and one above 60000 a period of 0 ms: the timer refuses
  // both, and the caller stops the player.
  const uint32_t product = uint32_t{song.header->ticksPerBeat.get()} * tempo;
  // Whole milliseconds, rounded down: 24 ticks per beat at tempo 120 make 2880, and 60000 / 2880
  // gives 20 ms.
  const uint32_t period = product == 0 ? 0 : 60000 / product;
  timerId = platform::TimeSetEvent(period, &SequencerTimerProc, nullptr);
  return timerId;
}

uint32_t CSongPlayer::StopLocked() {
  // Set under the lock before the timer is killed: a callback that slips in between finds Stopped
  // and plays nothing.
  state = PlayState::Stopped;
  SilenceAll();
  const uint32_t cancel = timerId;
  timerId = 0;
  return cancel;
}

void CSongPlayer::StopFromTimer() {
  const uint32_t cancel = StopLocked();
  if (cancel != 0) platform::TimeKillEvent(cancel);
  stopped_in_tick_ = true;
}

void CSongPlayer::Stop() { EndSong(true); }

void CSongPlayer::EndSong(bool always) {
  uint32_t cancel = 0;
  bool ended = false;
  {
    std::lock_guard lock(lock_);
    ended = state != PlayState::Stopped;
    if (always || ended || timerId != 0) cancel = StopLocked();
  }
  if (cancel != 0) platform::TimeKillEvent(cancel);
  if (ended) TellTransport(PlayState::Stopped);
}

void CSongPlayer::SilenceAll() {
  for (uint8_t ch = 0; ch < kChannels; ++ch) fm::FmNoteOff(ch);
  MuteAll();
}

void CSongPlayer::MuteAll() {
  for (uint8_t ch = 0; ch < kChannels; ++ch) fm::FmSetVolume(ch, 0);
}

void CSongPlayer::FullVolumeAll() {
  for (uint8_t ch = 0; ch < kChannels; ++ch) fm::FmSetVolume(ch, 127);
}

void CSongPlayer::RestoreVolumes() {
  for (int32_t i = 0; i < song.trackCount; ++i) {
    const int32_t volume = int32_t{Load8(trackVolume, i)} * volumePercent / 100;
    fm::FmSetVolume(static_cast<uint8_t>(i), static_cast<uint8_t>(volume));
  }
}

// --- Saved playbacks ------------------------------------------------------------------------

namespace {

// The per-track arrays in one order for saving and loading.
template <typename Player, typename Visit>
void ForEachStatusArray(Player& p, Visit visit) {
  for (auto* a : {&p.trackVolume, &p.trackPitch, &p.trackInstrument, &p.trackPan, &p.volumeChanged,
                  &p.noteStarted, &p.pitchChanged, &p.instrumentChanged, &p.panChanged}) {
    visit(*a, p.song.trackCount);
  }
  visit(p.trackNote, p.song.trackCount + 1);
}

}  // namespace

PlayerState CSongPlayer::SaveState() {
  std::lock_guard lock(lock_);
  PlayerState s;
  s.state = state.load();
  s.masterVolume = masterVolume;
  s.songTime = songTime;
  s.ticksToNext = ticksToNext;
  s.currentTrack = currentTrack;
  s.countdown = seqCountdown;
  if (timerId != 0) {
    const uint64_t due = platform::NextTimerDueUs(), now = platform::TimerNowUs();
    s.periodMs = due > now && due != UINT64_MAX ? static_cast<uint32_t>((due - now) / 1000) : 0;
  }
  if (!song.loaded) return s;
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    const TrackState& k = song.tracks[t];
    s.tracks.push_back(
        {k.eventsDone, k.readPos, k.active, k.nextTime, k.noteOffTime, k.resumeTime});
  }
  ForEachStatusArray(*this, [&](const auto& array, int32_t n) {
    for (int32_t i = 0; i < n; ++i) s.status.push_back(Load8(array, i));
  });
  return s;
}

void CSongPlayer::LoadState(const PlayerState& s) {
  uint32_t cancel = 0;
  {
    std::lock_guard lock(lock_);
    cancel = timerId;
    timerId = 0;
  }
  if (cancel != 0) platform::TimeKillEvent(cancel);
  std::lock_guard lock(lock_);
  if (!song.loaded || s.tracks.size() != static_cast<size_t>(song.trackCount) + 1) return;
  masterVolume = s.masterVolume;
  songTime = s.songTime;
  ticksToNext = s.ticksToNext;
  currentTrack = s.currentTrack;
  for (int32_t t = 0; t <= song.trackCount; ++t) {
    TrackState& k = song.tracks[t];
    const PlayerState::Track& from = s.tracks[static_cast<size_t>(t)];
    k.eventsDone = from.eventsDone;
    k.readPos = from.readPos;
    k.active = from.active;
    k.nextTime = from.nextTime;
    k.noteOffTime = from.noteOffTime;
    k.resumeTime = from.resumeTime;
  }
  size_t at = 0;
  ForEachStatusArray(*this, [&](auto& array, int32_t n) {
    for (int32_t i = 0; i < n && at < s.status.size(); ++i) Store8(array, i, s.status[at++]);
  });
  seqCountdown = s.countdown;
  state = s.state;
  if (s.periodMs != 0) {
    seqPlayer = this;
    timerId = platform::TimeSetEvent(s.periodMs, &SequencerTimerProc, nullptr);
  }
}

// --- Playback control ----------------------------------------------------------------------

int CSongPlayer::Load(const std::string& path) {
  std::string reason;
  platform::FilePtr file = platform::OpenForRead(path, &reason);
  if (!file) {
    loadError = reason;
    return 0;
  }
  song::StdioSongFile songFile(file.get());
  return LoadFromFile(songFile);
}

int CSongPlayer::LoadFromFile(song::SongFile& file) {
  EndSong(false);
  std::lock_guard lock(lock_);
  if (song.loaded == 1) FreeSong();
  state = PlayState::Stopped;
  song.loaded = 0;
  SilenceAll();
  return ReadSong(file);
}

int CSongPlayer::Play() {
  {
    std::lock_guard lock(lock_);
    if (song.loaded == 0) return 0;
  }
  EndSong(false);
  std::lock_guard lock(lock_);
  if (song.loaded == 0 || !Rewind()) return 0;
  fm::FmResetState(static_cast<int>(song.header->percussion.get()));
  FullVolumeAll();
  MuteAll();
  for (int32_t i = 0; i < song.trackCount; ++i) {
    if (song.tracks[i].kind == 1) fm::FmEnable4Op(static_cast<uint8_t>(i));
  }
  seqCountdown = ticksToNext;
  seqPlayer = this;
  if (SetTempo(song.header->initialTempo.get()) == 0) {
    StopLocked();  // no timer to cancel
    return 0;
  }
  return 1;
}

void CSongPlayer::SetPlayState(PlayState requested) {
  switch (requested) {
    case PlayState::Stopped:
      Stop();
      return;
    case PlayState::Playing: {
      {
        std::lock_guard lock(lock_);
        if (state != PlayState::Paused) return;
        RestoreVolumes();
        state = PlayState::Playing;
      }
      TellTransport(PlayState::Playing);
      return;
    }
    case PlayState::Paused: {
      {
        // A stopped player has no timer: pausing it would leave a Paused, and after a resume
        // a Playing, player that never moves on. A paused one is muted again.
        std::lock_guard lock(lock_);
        if (state == PlayState::Stopped) return;
        if (state == PlayState::Paused) {
          MuteAll();
          return;
        }
      }
      // The output stands still before the mute is written, so that the mute is stamped with
      // the frame its stream stopped at: stamped while a pull was still rendering, it would
      // land frames later than the resume's volumes, and the resume would be heard muted
      // until the frame the pull had got to.
      TellTransport(PlayState::Paused);
      bool paused = false;
      {
        std::lock_guard lock(lock_);
        // Only the timer changes the state meanwhile: the song may have ended by itself.
        if (state == PlayState::Playing) {
          MuteAll();
          state = PlayState::Paused;
          paused = true;
        }
      }
      if (!paused) TellTransport(PlayState::Playing);
      return;
    }
  }
}

}  // namespace vaq::sequencer

// The song player: the sequencer that turns a song's tracks into FM driver calls on the
// periodic timer, and the playback operations the main window uses.
//
// Threads. The window thread calls Load, LoadFromFile, Play, SetPlayState and Stop, and
// destroys the player; the timer thread runs SequencerTimerProc, and through it Tick. One
// player lock serializes them: the callback holds it for its whole run, each window-thread
// operation while it touches the player or the driver. A window-thread operation that cancels
// the timer does so outside the lock and waits for a callback in progress, so it must not be
// called with the lock held (nor from inside the timer callback).
//
// What the window reads without calling in: `state` (an atomic; the sequencer writes only
// final values to it, never a passing Stopped while it scans the tracks), `song.loaded` and
// Title() between its own calls, and the meter's trackVolume / volumeChanged / noteStarted
// (single-byte atomics; they exist while a song is loaded and are replaced only by
// Load/LoadFromFile, on the window thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "song/song.h"
#include "song/song_file.h"

namespace vaq::sequencer {

using song::PlayState;

class CSongPlayer;

// The player the timer drives (set by Play before it starts the timer), and the count of timer
// periods until its next Tick. seqCountdown is guarded by the player lock of seqPlayer.
extern std::atomic<CSongPlayer*> seqPlayer;
extern int32_t seqCountdown;

// The periodic timer's callback; its arguments are ignored.
void SequencerTimerProc(uint32_t id, void* user);

// Who is told of the listener's commands, beside the chip: the sound output, which can hold
// what it has not yet played instead of letting a pause or a stop be heard only once the
// server's buffer has run out. Told on the window thread, outside the player lock: Paused
// when a pause of a playing song begins, before its mute is written (the output stands its
// stream still first, so the mute lands on the frame the stream stopped at, the frame the
// resume's volumes land on too); Playing after a resume's writes, and also when the song
// ended by itself while its pause was being told; Stopped after the writes of a Stop, Play,
// load or the player's end that ends a song that was playing or paused (not when a song ends
// by itself, whose last notes are heard as written). One hook for the process; nullptr for
// none.
using TransportHook = void (*)(PlayState state, void* user);
void SetTransportHook(TransportHook hook, void* user);

// A playback of the loaded song between two timer periods, as a value: the song position, the
// per-track status, each track's place in its data, the periods left to the next tick and the
// timer's period (0: no timer runs).
struct PlayerState {
  struct Track {
    uint16_t eventsDone;
    uint32_t readPos;
    uint8_t active;
    uint16_t nextTime, noteOffTime, resumeTime;
  };
  PlayState state = PlayState::Stopped;
  uint8_t masterVolume = 127;
  uint16_t songTime = 0;
  int32_t ticksToNext = 0;
  uint8_t currentTrack = 0;
  int32_t countdown = 0;
  uint32_t periodMs = 0;
  std::vector<Track> tracks;    // trackCount + 1
  std::vector<uint8_t> status;  // the per-track arrays, one after the other
};

class CSongPlayer : public song::SongPlayerData {
 public:
  CSongPlayer();
  // Stops playback (the timer is cancelled, no callback in progress) and releases the song.
  ~CSongPlayer() override;

  // Opens the file at `path` and runs LoadFromFile on it: 1 on success, 0 on failure with
  // LoadError() saying why in one line. A file that cannot be opened leaves the player
  // untouched (a song that plays goes on playing).
  int Load(const std::string& path);
  // Stops and releases the current song, silences all 20 channels, then reads the new one.
  int LoadFromFile(song::SongFile& file);
  // Starts the loaded song from time 0: 1 when it plays, 0 when no song is loaded, it has
  // nothing to play, or the timer could not be started (then the player is Stopped).
  int Play();
  // Stopped stops; Paused mutes a playing song and freezes its time; Playing resumes a paused
  // song. Other requests do nothing.
  void SetPlayState(PlayState requested);
  // Stops playback: all notes released, all volumes 0, timer cancelled.
  void Stop();

  // Between timer periods: the playback as it stands, and that playback put back in place of
  // the one in progress, its timer started again with the period it had, from the clock's
  // time now (the caller has set the clock to the time it was saved at). The song must be the
  // one loaded when it was saved. Neither touches the driver.
  PlayerState SaveState();
  void LoadState(const PlayerState& saved);

  // The player lock, for a caller that wants to read several fields as one snapshot (timerId,
  // songTime, ...). Not recursive: release it before calling any operation above.
  std::mutex& Lock() { return lock_; }

 protected:
  // The sequencer. Each runs with the player lock held.
  int Rewind();
  uint8_t PickNextTrack();
  int32_t Tick();
  void SetMasterVolume(uint8_t volume);
  void SetTrackPan(uint8_t channel, uint8_t pan);
  uint32_t SetTempo(uint16_t tempo);
  void SilenceAll();
  void MuteAll();
  void FullVolumeAll();
  void RestoreVolumes();

 private:
  friend void SequencerTimerProc(uint32_t id, void* user);

  // Stop's work under the lock: state, SilenceAll, timerId cleared. Returns the timer to cancel.
  uint32_t StopLocked();
  // From the window thread, the lock not held: StopLocked where the player plays, is paused or
  // has a timer (`always`: in any case), the timer cancelled outside the lock, and the
  // transport hook told where a song that played or was paused has ended.
  void EndSong(bool always);
  // The end-of-song Stop and a failed tempo change, on the timer thread: cancels without
  // waiting for the callback that runs it.
  void StopFromTimer();
  // One item of track t: its note's release, or its next event.
  void ReleaseNote(uint8_t t);
  void RunEvent(uint8_t t);
  // The event of type `type` on track t, its operands read; false when they run past the data.
  bool ExecuteEvent(uint8_t t, uint8_t type);
  // Track t has done its last event (or its data ended): it ends with its note's release, or
  // at once.
  void EndTrack(uint8_t t);
  bool IsControlTrack(uint8_t t) const { return t == song.trackCount; }

  std::mutex lock_;
  bool stopped_in_tick_ = false;  // a Stop ran during the current Tick
};

}  // namespace vaq::sequencer

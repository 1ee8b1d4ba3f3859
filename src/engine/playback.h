// The playback engine: one song, read and parsed once, played by the sequencer on the emulated
// card and pulled for its sound a block at a time; asked for the song's title, tracks and
// length, told to seek, to mute tracks. Rendering, information, the VGM export and the tests
// stand on it.
//
// One playback at a time per process: a started playback takes over the port bus, the timer
// service's clock and the FM driver, whose state is process-wide, until it is destroyed or
// started again. Opening a song alone (for its information) takes over nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/loudness.h"
#include "audio/playback.h"
#include "platform/status.h"
#include "sequencer/song_player.h"
#include "session/offline_session.h"

namespace vaq::opl3 {
class WriteSink;
}

namespace vaq::engine {

struct TrackInfo {
  uint8_t kind = 0;          // the kind byte (& 0x7F): 0 off, 1 4-op, else a channel track
  bool plays = false;        // a kind and events: the track sounds (or may)
  const char* role = "";     // "melodic", "4-op" or "percussion", as the chip plays it
  int firstInstrument = -1;  // the first instrument event's index, -1 when it sets none
};

struct SongInfo {
  std::string title;       // as UTF-8 (the file's bytes are Windows-1252)
  std::string titleBytes;  // as the file holds it
  bool rhythm = false;     // percussion 1: channels 6-10 are the drums
  uint16_t tempo = 0;      // initial, beats per minute
  uint16_t ticksPerBeat = 0;
  uint64_t lengthUs = 0;          // from Play to the end-of-song Stop, by the tempo map
  std::vector<TrackInfo> tracks;  // the channel tracks
};

// The song time after which the engine keeps the whole state of a playback as a value, to seek
// from: a seek runs on unheard from the latest one before its target.
inline constexpr uint64_t kCaptureEveryUs = 1'000'000;

class Playback {
 public:
  Playback();
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Reads (through the bounded file layer) and parses the song; false with the reason in one
  // line (e.g. "not a VAQ song: bad magic").
  Status Open(const std::string& path);
  Status Open(std::vector<uint8_t> bytes);
  bool IsOpen() const { return player_->song.loaded != 0; }
  const SongInfo& Info() const { return info_; }
  // The parsed song, for listings of its events and instruments, and for the level meter's
  // per-track status while it plays.
  const song::SongPlayerData& Song() const { return *player_; }
  song::SongPlayerData& Song() { return *player_; }

  // The chip's voices of a set of tracks (a bit per track), and the tracks whose voices all
  // lie in a set: the one mapping from tracks to voices.
  audio::Voices VoicesOf(uint32_t tracks) const;
  uint32_t TracksOf(const audio::Voices& voices) const;

  // Starts an offline playback from Play at song time 0: the driver from its power-on state on
  // a card of its own, the timer on the manual clock. `tap`, when given, sees every register
  // write from Play to the end-of-song Stop, stamped in native frames. `sound` false runs the
  // sequencer alone (Read gives nothing; RunSilently moves it on).
  Status Start(const audio::RenderSettings& settings, opl3::WriteSink* tap = nullptr,
               bool sound = true);

  // Live playback: the song `player` holds, played by it on the card of `live`, whose stream
  // it is heard from (the window's player, which loads and plays its songs itself). Seek and
  // Position then act on that playback; a seek plays the part before its target unheard on a
  // card of the engine's own (from the state kept last before it, or from the start: the first
  // pass), then puts the whole state in the stream's place. Opening a song beforehand is not
  // needed: the engine follows whatever song the player holds.
  // Without `live` (a card of real hardware) only Position follows the player.
  void Attach(sequencer::CSongPlayer& player, audio::LiveSound* live);
  // Attach to the engine's own player, then Play: the song opened, heard live.
  Status PlayLive(audio::LiveSound& live);
  // The live player's transport, for a front end that has no player of its own.
  void Pause();
  void Resume();
  void Stop();
  song::PlayState State() const;
  // The length of the song the player holds now (Info() is the song opened).
  uint64_t LengthUs() const;

  // Up to `frames` output frames (interleaved stereo) at the settings' rate, through the
  // resampler and the output stage; fewer only at the end of the playback (0 after it).
  size_t Read(int16_t* out, size_t frames);

  // Stems: Start, with each of `stems` (sets of tracks, a bit per track; at most 20) heard on
  // its own beside the mix, as the chip gives it with every other voice muted; ReadStems gives
  // the mix's frames and each stem's as many beside them (stems[i], interleaved). At the
  // native rate each stem is the playback with only its tracks heard, frame for frame.
  Status StartStems(const audio::RenderSettings& settings, const std::vector<uint32_t>& stems);
  size_t ReadStems(int16_t* mix, int16_t* const* stems, size_t frames);
  bool Ended() const;
  // Song time in microseconds. Offline: of the next frame Read gives (repeats count on).
  // Live: of the timer periods the sequencer has run (each period counts, paused or not, as
  // the sequencer counts them; 0 when stopped).
  uint64_t Position() const;
  // From Play to the last end-of-song Stop, once the playback has come to it.
  uint64_t SongUs() const { return song_us_; }
  // Output frames given since the start (or the last seek).
  uint64_t Delivered() const;
  // Samples the settings' gain took past full scale, clipped there, since the start (or the
  // last seek): in the mix, in a stem.
  uint64_t Clipped() const;
  uint64_t StemClipped(size_t stem) const;

  // The tracks (a bit per track) left out of the chip's sums from the next frame on.
  void SetMuted(uint32_t tracks);
  // What follows is what a whole playback gives from song time `us` on: at the native rate
  // with the output stage off, the same frames; otherwise as a render that starts hearing
  // there (the resampler and the output stage start afresh). Seeking past the end ends the
  // playback. False when no playback is started.
  bool Seek(uint64_t us);

  // Without sound: runs the sequencer's periods up to song time `untilUs` (or the song's end);
  // returns the song time reached.
  uint64_t RunSilently(uint64_t untilUs);

 private:
  class Renderer;
  class Tee;
  struct Capture;
  enum class Phase { Playing, Tail, Flush, Done };

  void Describe();
  Status Begin(const audio::RenderSettings& settings, opl3::WriteSink* tap, bool sound,
               const std::vector<uint32_t>& stems);
  bool LiveSeek(uint64_t us);
  void FirstCapture();
  void Step();
  void StepPlaying();
  void StepTail();
  void EndPlaying(uint64_t songUs);
  void MaybeCapture();
  void Restore(const Capture& capture);
  opl3::Card& OfflineCard() { return session_ ? session_->Card() : *seek_card_; }

  std::vector<uint8_t> bytes_;
  SongInfo info_;
  audio::RenderSettings settings_;
  bool sound_ = true;
  // Declared in the order they are needed: the player goes first, while its card is there.
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Tee> tee_;
  std::unique_ptr<session::OfflineSession> session_;
  sequencer::CSongPlayer own_;
  sequencer::CSongPlayer* player_ = &own_;
  audio::LiveSound* live_ = nullptr;
  bool attached_ = false;
  std::unique_ptr<opl3::Card> seek_card_;  // live: the card a seek plays on unheard
  const void* captured_song_ = nullptr;    // live: the song the captures are of
  std::vector<Capture> captures_;
  Phase phase_ = Phase::Done;
  opl3::WriteSink* tap_ = nullptr;
  int passes_left_ = 0;
  uint64_t song_us_ = 0;
  uint64_t start_us_ = 0;     // song time of the first frame heard
  uint64_t fade_end_us_ = 0;  // song time where the fade ends, 0 without one
  uint64_t tail_start_ = 0;
  uint32_t muted_tracks_ = 0;
};

// One playback of the song at `path`, from Play to the end-of-song Stop, then the release
// tail, into `sink` a block at a time. The same song always gives the same samples.
audio::RenderResult RenderSong(const std::string& path, const audio::RenderSettings& settings,
                               const audio::FrameSink& sink, const audio::Progress& progress = {});
// The same for the song `playback` has open (started afresh).
audio::RenderResult RenderSong(Playback& playback, const audio::RenderSettings& settings,
                               const audio::FrameSink& sink, const audio::Progress& progress = {});

// The loudness of the song's rendering with these settings, rendered once for it; nothing
// when the song does not render (*error says why).
std::optional<audio::Loudness> MeasureLoudness(const std::string& path,
                                               const audio::RenderSettings& settings,
                                               std::string* error = nullptr);

// How far from the target a limited rendering may measure before another pass, in LU.
inline constexpr double kNormalizeTolerance = 0.05;

// What brings a song's rendering to a loudness target.
struct Normalization {
  double gainDb = 0;
  // The true-peak limiter, when the gain alone would take the true peak past the ceiling
  // (kTruePeakCeiling); none where the gain keeps under it.
  std::shared_ptr<const audio::LimiterPlan> limiter;
  audio::Loudness before;  // at a gain of 0
  audio::Loudness after;   // at the gain, limited (as measured when limited, else reckoned)
  int passes = 0;          // renderings with the limiter, besides the first measure
};
// The gain, and where needed the limiter, that take the song's rendering with these settings
// (their gain and limiter aside) to `target` LUFS with its true peak under the ceiling: the
// song is measured once, then, when limited, rendered with the limiter in the loop and the
// gain raised by what the limiter took, a few passes at most. Nothing when the song does not
// render (*error says why).
std::optional<Normalization> NormalizeLoudness(const std::string& path,
                                               const audio::RenderSettings& settings, double target,
                                               std::string* error = nullptr);

// The time from Play to the end-of-song Stop found by playing the song silently (the tempo
// map's figure, Info().lengthUs, must agree); nothing when the song cannot be read.
std::optional<uint64_t> MeasureSong(const std::string& path, std::string* error = nullptr);

}  // namespace vaq::engine

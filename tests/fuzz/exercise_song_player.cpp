// The player over arbitrary songs and window operations. Input: byte 0 is the number of
// operation bytes that follow it (at most 63); the rest is the song. Each operation byte is
// a kind (top three bits) and an argument (low five bits).
#include <algorithm>
#include <limits>
#include <vector>

#include "fm/fm.h"
#include "fuzz/exercise.h"
#include "platform/timer.h"
#include "sequencer/song_player.h"
#include "song/song_file.h"
#include "song/song_writer.h"
#include "support/player_rig.h"

namespace vaq::fuzz {
namespace {

using sequencer::CSongPlayer;
using song::PlayState;

constexpr int kMaxPeriods = 0x11000;  // timer periods one input may run: past song time 0xFFFF

enum class Op { Run, Pause, Resume, Stop, Play, LoadOther, LoadAgain, Percent };

// The song a "load another song" operation loads: short, valid, with a note sounding.
const std::vector<uint8_t>& OtherSong() {
  static const std::vector<uint8_t> kBytes = [] {
    song::SongWriter w;
    w.Title("Other").TicksPerBeat(60).InitialTempo(1000).Rhythm(false);
    w.AddInstrument(song::TwoOpInstrument(1, "A", "A", {0x21, 0x10, 0xF2, 0x24, 0}, 6,
                                          {0x01, 0, 0xF3, 0x25, 0}));
    w.AddTrack().Instrument(0, 0).Volume(0, 100).Note(1, 60, 5).Note(8, 62, 30);
    return w.Bytes();
  }();
  return kBytes;
}

class Session {
 public:
  Session(const uint8_t* song, size_t size) : song_(song), size_(size) {}

  std::string Run(const uint8_t* ops, size_t count) {
    if (!rig_.initOk) return "the emulated chip did not answer";
    LoadAgain();
    player_.Play();
    for (size_t i = 0; i < count; ++i) {
      Apply(static_cast<Op>(ops[i] >> 5), ops[i] & 31u);
      if (std::string broken = Check(); !broken.empty()) return broken;
    }
    Periods(kMaxPeriods);
    return Check();
  }

 private:
  void Apply(Op op, unsigned arg) {
    switch (op) {
      case Op::Run:
        Periods(static_cast<int>(arg + 1) * 8);
        break;
      case Op::Pause:
        player_.SetPlayState(PlayState::Paused);
        break;
      case Op::Resume:
        player_.SetPlayState(PlayState::Playing);
        break;
      case Op::Stop:
        player_.Stop();
        break;
      case Op::Play:
        player_.Play();
        break;
      case Op::LoadOther: {
        song::MemorySongFile file(OtherSong());
        if (player_.LoadFromFile(file) && (arg & 1)) player_.Play();
        break;
      }
      case Op::LoadAgain:
        if (LoadAgain() && (arg & 1)) player_.Play();
        break;
      case Op::Percent:  // the window's tempo and volume settings, 50 % to 205 %
        player_.tempoPercent = static_cast<uint16_t>(50 + 5 * arg);
        player_.volumePercent = static_cast<uint16_t>(205 - 5 * arg);
        break;
    }
  }

  int LoadAgain() {
    song::MemorySongFile file(song_, size_);
    return player_.LoadFromFile(file);
  }

  // Runs the timer from callback to callback, at most n of them and the input's budget.
  void Periods(int n) {
    for (; n > 0 && periods_left_ > 0; --n, --periods_left_) {
      const uint64_t due = platform::NextTimerDueUs();
      if (due == std::numeric_limits<uint64_t>::max()) return;
      platform::AdvanceManualClock(due);
    }
  }

  // What holds between the window's operations.
  std::string Check() {
    const PlayState state = player_.state.load();
    const bool timer = platform::NextTimerDueUs() != std::numeric_limits<uint64_t>::max();
    if (state == PlayState::Stopped) {
      if (player_.timerId != 0 || timer) return "stopped with a timer running";
      for (int ch = 0; ch < fm::kFmChannels; ++ch) {
        if (fm::fmKeyOn[ch] != 0) return "stopped with a note sounding";
      }
    } else if (player_.timerId == 0 || !timer) {
      return "playing or paused without a timer";
    }
    if (state != PlayState::Stopped && player_.song.loaded != 1) return "playing without a song";
    return {};
  }

  sequencer::testing::PlayerRig rig_;
  CSongPlayer player_;
  const uint8_t* song_;
  size_t size_;
  int periods_left_ = kMaxPeriods;
};

}  // namespace

std::string ExerciseSongPlayer(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const size_t ops = std::min<size_t>(data[0] & 63u, size - 1);
  return Session(data + 1 + ops, size - 1 - ops).Run(data + 1, ops);
}

}  // namespace vaq::fuzz

// The chip keeps decoded state between samples (attenuations, envelope schedules, channel
// kinds, the mix's pending sums) and updates it on writes. Writing a register with the value
// it already holds changes nothing on the chip, so it must change nothing here either: a
// cache that a write rebuilds differently from how the sample loop keeps it shows up as a
// changed frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"

namespace vaq::opl3 {
namespace {

const std::string kVectorDir = std::string(VAQ_SOURCE_DIR) + "/tests/opl3/vectors/";

// Renders the first `frames` frames of `log`; with `rewrite`, after the log's writes of every
// third frame a window of 64 registers (moving on each time, so every register of both arrays
// comes round every 24 frames) is written again with its current value.
std::vector<int16_t> Render(const RegisterLog& log, uint64_t frames, bool rewrite) {
  Chip chip;
  std::vector<int16_t> out(2 * frames);
  size_t next = 0;
  uint16_t window = 0;
  for (uint64_t n = 0; n < frames; ++n) {
    while (next < log.writes.size() && log.writes[next].sample == n) {
      chip.Write(log.writes[next].reg, log.writes[next].value);
      ++next;
    }
    if (rewrite && n % 3 == 0) {
      for (int i = 0; i < 64; ++i, window = static_cast<uint16_t>((window + 1) & 0x1FF)) {
        chip.Write(window, chip.Register(window));
      }
    }
    chip.Generate(&out[2 * n]);
  }
  return out;
}

TEST(ChipDecodeCache, RewritingRegistersWithTheirOwnValuesChangesNothing) {
  // 2-op voices with vibrato, tremolo and all waveforms; 4-op connections; rhythm; OPL2 mode
  // with its waveform limit; feedback; key retriggers.
  for (const char* name : {"busy_18ch", "fourop_array0", "rhythm_together", "mode_opl2_melodic",
                           "wave_all_opl3", "feedback_levels", "keyon_retrigger", "stereo_bits"}) {
    RegisterLog log;
    const Status loaded = LoadRegisterLog(kVectorDir + name + ".log", log);
    ASSERT_TRUE(loaded) << name << ": " << loaded.error();
    const uint64_t frames = std::min<uint64_t>(log.frames, 30000);
    const std::vector<int16_t> plain = Render(log, frames, false);
    const std::vector<int16_t> rewritten = Render(log, frames, true);
    for (uint64_t i = 0; i < 2 * frames; ++i) {
      if (plain[i] != rewritten[i]) {
        ADD_FAILURE() << name << ": frame " << i / 2 << (i % 2 ? " right" : " left") << " is "
                      << rewritten[i] << " after the rewrites, " << plain[i] << " without";
        break;
      }
    }
  }
}

// An envelope that no rate can move is left alone by the sample loop until something changes
// it; a register write is such a change and takes effect on the next sample as on the chip.
TEST(ChipDecodeCache, AWriteRestartsAnEnvelopeThatWasHeld) {
  struct Case {
    const char* what;
    uint16_t reg;
    uint8_t value;
    uint8_t stateNext;  // the carrier's state one frame after the write: 1 decay, 2 sustain
  };
  const Case cases[] = {
      {"sustain level lowered to the envelope", 0x83, 0x08, 2},
      {"decay rate raised from 0", 0x63, 0xF4, 1},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.Write(0x105, 0x01);
    chip.Write(0x23, 0x01);  // carrier of channel 0: no sustain hold
    chip.Write(0x43, 0x00);
    chip.Write(0x63, 0xF0);  // instant attack, no decay
    chip.Write(0x83, 0xF8);  // sustain level at the bottom, release rate 8
    chip.Write(0x40, 0x3F);
    chip.Write(0xA0, 0x44);
    chip.Write(0xC0, 0x30);
    chip.Write(0xB0, 0x32);
    std::vector<int16_t> out(2 * 4000);
    chip.Render(out.data(), 4000);
    ASSERT_EQ(chip.Probe(3).state, 1) << c.what;
    ASSERT_EQ(chip.Probe(3).env, 0) << c.what << ": held at the top of the decay";
    chip.Write(c.reg, c.value);
    chip.Render(out.data(), 1);
    EXPECT_EQ(chip.Probe(3).state, c.stateNext) << c.what;
    chip.Render(out.data(), 4000);
    EXPECT_GT(chip.Probe(3).env, 0) << c.what << ": the envelope moves again";
  }
}

}  // namespace
}  // namespace vaq::opl3

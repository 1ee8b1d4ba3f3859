// Render works the silent voices (every slot at the bottom of its envelope) out a block of
// frames at a time from their phases; Generate runs every voice in full, frame by frame.
// Whatever the registers say, both must give the same frames and leave the chip in the same
// state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "opl3/chip.h"

namespace vaq::opl3 {
namespace {

// A register write of the kinds music makes, weighted towards notes; now and then a mode change
// (OPL3, 4-op pairs, rhythm, note select) that moves every channel's routing.
uint16_t RandomRegister(std::mt19937& rng) {
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  static constexpr uint8_t kSlotOffsets[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                             0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  static constexpr uint8_t kSlotGroups[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
  static constexpr uint8_t kChannelGroups[] = {0xA0, 0xB0, 0xB0, 0xB0, 0xC0};
  const uint16_t array = pick(2) ? 0x100 : 0;
  const uint32_t kind = pick(100);
  if (kind < 2) return 0x105;
  if (kind < 5) return 0x104;
  if (kind < 12) return 0xBD;
  if (kind < 13) return 0x08;
  if (kind < 55) return static_cast<uint16_t>(array | kChannelGroups[pick(5)] | pick(9));
  return static_cast<uint16_t>(array | kSlotGroups[pick(5)] | kSlotOffsets[pick(18)]);
}

struct Script {
  uint32_t seed;
  int writes;
  int longestRun;            // frames between writes: 1 up to this
  bool lowAndShort = false;  // low notes (the phase dwells where a -1 changes its sign), quick
                             // releases, 4-op pairs
};

TEST(ChipBlockRender, GivesTheFramesAndStateOfFrameByFrame) {
  const Script scripts[] = {
      {1, 600, 40},    // dense writes: blocks cut short, frames with key edges between them
      {2, 300, 700},   // notes that ring and fade: silent slots through whole blocks
      {3, 200, 3000},  // long runs across vibrato steps and tremolo changes
      {4, 400, 150},  {5, 800, 400, true}, {6, 800, 90, true},
  };
  for (const Script& script : scripts) {
    std::mt19937 rng(script.seed);
    Chip blocks, frames;
    for (Chip* chip : {&blocks, &frames}) chip->Write(0x105, 0x01);
    std::vector<int16_t> a, b;
    uint64_t at = 0;
    for (int w = 0; w < script.writes; ++w) {
      const uint16_t reg = RandomRegister(rng);
      // Mostly audible levels and quick envelopes, so that the slots sound and fall silent.
      uint8_t value = static_cast<uint8_t>(rng());
      if ((reg & 0xE0) == 0x40 && (rng() & 1)) value &= 0xC7;
      if (reg == 0x105) value &= 1;
      if (script.lowAndShort) {
        if ((reg & 0xF0) == 0xB0 && reg != 0xBD) value &= 0xE3;  // block 0
        if ((reg & 0xE0) == 0x80) value |= 0x0C;                 // release rate 12 and up
        if (reg == 0x104 && (rng() & 1)) value = 0x3F;
      }
      blocks.Write(reg, value);
      frames.Write(reg, value);
      const int run = 1 + static_cast<int>(rng() % static_cast<uint32_t>(script.longestRun));
      a.resize(2 * static_cast<size_t>(run));
      b.resize(a.size());
      blocks.Render(a.data(), static_cast<size_t>(run));
      for (int i = 0; i < run; ++i) frames.Generate(&b[2 * static_cast<size_t>(i)]);
      const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
      ASSERT_TRUE(differ == a.end())
          << "seed " << script.seed << ": frame "
          << at + static_cast<uint64_t>((differ - a.begin()) / 2) << " after writing " << std::hex
          << int{value} << " to " << reg;
      for (int slot = 0; slot < 36; ++slot) {
        const Chip::SlotProbe x = blocks.Probe(slot), y = frames.Probe(slot);
        ASSERT_EQ(x.phase, y.phase) << "seed " << script.seed << ", slot " << slot;
        ASSERT_EQ(x.env, y.env) << "seed " << script.seed << ", slot " << slot;
        ASSERT_EQ(x.state, y.state) << "seed " << script.seed << ", slot " << slot;
        ASSERT_EQ(x.out, y.out) << "seed " << script.seed << ", slot " << slot;
        ASSERT_EQ(x.prevOut, y.prevOut) << "seed " << script.seed << ", slot " << slot;
      }
      at += static_cast<uint64_t>(run);
    }
  }
}

// A released voice keeps giving 0 or -1 by the sign of each slot's wave, and a -1 from the slot
// before moves the next one's phase across a sign change where it sits on one. With fnum 512,
// block 1 the phase moves one step a sample (MULT 1) or two (MULT 2), so the slots land on
// their sign changes together, every 256 frames.
TEST(ChipBlockRender, ReleasedVoicesOnTheirSignChanges) {
  struct Case {
    const char* what;
    int ch;               // 0-17
    bool fourOp;          // with channel ch + 3
    uint8_t cnt[2];       // CNT of ch (and ch + 3)
    uint8_t b0 = 0x06;    // key off: fnum 512, block 1 (0x00: frequency 0, the phase stands still)
    bool parted = false;  // the pair's first channel latched again as 2-op in OPL2 mode
  };
  const Case cases[] = {
      {"2-op FM, channel 0", 0, false, {0, 0}},
      {"2-op AM, channel 1", 1, false, {1, 0}},
      {"2-op FM, channel 7", 7, false, {0, 0}},
      {"2-op AM, channel 8", 8, false, {1, 0}},
      {"2-op FM, channel 12", 12, false, {0, 0}},
      {"2-op FM, channel 16", 16, false, {0, 0}},
      {"2-op AM, channel 17", 17, false, {1, 0}},
      {"4-op FM-FM", 0, true, {0, 0}},
      {"4-op AM-FM", 1, true, {1, 0}},
      {"4-op FM-AM", 2, true, {0, 1}},
      {"4-op AM-AM", 9, true, {1, 1}},
      {"2-op FM at frequency 0", 3, false, {0, 0}, 0x00},
      {"2-op AM at frequency 0", 13, false, {1, 0}, 0x00},
      {"4-op FM-FM at frequency 0", 10, true, {0, 0}, 0x00},
      {"4-op FM-FM parted: 2-op and the back half", 0, true, {0, 0}, 0x06, true},
      {"4-op AM-AM parted", 11, true, {1, 1}, 0x06, true},
  };
  constexpr uint8_t kMult[4] = {1, 1, 2, 2};
  for (const Case& c : cases) {
    Chip blocks, frames;
    const auto write = [&](uint16_t reg, uint8_t value) {
      blocks.Write(reg, value);
      frames.Write(reg, value);
    };
    const uint16_t array = static_cast<uint16_t>(c.ch / 9 * 0x100);
    const int local = c.ch % 9;
    write(0x105, 0x01);
    if (c.fourOp) write(0x104, static_cast<uint8_t>(1 << (c.ch / 9 * 3 + local)));
    for (int i = 0; i < (c.fourOp ? 4 : 2); ++i) {
      const int part = local + (i / 2) * 3;  // the channel of this slot
      const int offset = (part / 3) * 8 + part % 3 + (i % 2) * 3;
      write(static_cast<uint16_t>(array + 0x20 + offset), kMult[i]);
      write(static_cast<uint16_t>(array + 0x40 + offset), 0x00);
      write(static_cast<uint16_t>(array + 0x60 + offset), 0xF0);
      write(static_cast<uint16_t>(array + 0x80 + offset), 0x0F);
    }
    write(static_cast<uint16_t>(array + 0xC0 + local),
          static_cast<uint8_t>(0x3E | c.cnt[0]));  // both sides, feedback 7
    if (c.fourOp)
      write(static_cast<uint16_t>(array + 0xC3 + local), static_cast<uint8_t>(0x30 | c.cnt[1]));
    if (c.parted) {
      write(0x105, 0x00);
      write(static_cast<uint16_t>(array + 0xC0 + local), static_cast<uint8_t>(0x3E | c.cnt[0]));
    }
    write(static_cast<uint16_t>(array + 0xA0 + local), 0x00);
    write(static_cast<uint16_t>(array + 0xB0 + local),
          static_cast<uint8_t>(0x20 | c.b0));  // key on
    std::vector<int16_t> a(2 * 4096), b(a.size());
    blocks.Render(a.data(), 100);
    for (int i = 0; i < 100; ++i) frames.Generate(&b[0]);
    write(static_cast<uint16_t>(array + 0xB0 + local), c.b0);  // key off
    blocks.Render(a.data(), 4096);
    for (size_t i = 0; i < 4096; ++i) frames.Generate(&b[2 * i]);
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
    EXPECT_TRUE(differ == a.end())
        << c.what << ": frame " << (differ - a.begin()) / 2 << " after the key-off";
    // Released, it still gives its pattern of 0 and small negative values, not silence.
    if (c.b0) {
      EXPECT_TRUE(std::any_of(a.begin() + 4096, a.end(), [](int16_t v) { return v < 0; }))
          << c.what;
    }
    EXPECT_TRUE(std::all_of(a.begin() + 4096, a.end(), [](int16_t v) { return v <= 0 && v > -8; }))
        << c.what;
  }
}

// Released drums: the bass drum a 2-op voice, the tom on its own, the hi-hat, snare and cymbal
// from bits of the hi-hat's and cymbal's phases (the hi-hat with the cymbal's of the frame
// before). Channels 7 and 8 at a few frequencies, so the phase bits run through their patterns.
// Two chips given the same writes: one rendered a block at a time, one frame by frame.
struct Twins {
  Chip blocks, frames;
  std::vector<int16_t> a, b;  // what each has rendered so far

  void Write(uint16_t reg, uint8_t value) {
    blocks.Write(reg, value);
    frames.Write(reg, value);
  }
  void Run(size_t n) {
    const size_t at = a.size();
    a.resize(at + 2 * n);
    b.resize(a.size());
    blocks.Render(a.data() + at, n);
    for (size_t i = 0; i < n; ++i) frames.Generate(&b[at + 2 * i]);
  }
  // The first frame in which the two differ, or -1.
  std::ptrdiff_t FirstDifference() const {
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
    return differ == a.end() ? -1 : (differ - a.begin()) / 2;
  }
};

// The rhythm section in OPL3 mode with every drum keyed for 100 frames, then released: `c6`
// the bass drum's feedback and connection, `b7`/`b8` the block and fnum bits 9..8 of channels
// 7 (hi-hat, snare) and 8 (tom, cymbal), `wave` every rhythm slot's, `release` the release
// rates of the bass drum's two slots, the hi-hat, snare, tom and cymbal.
void KeyAndReleaseDrums(Twins& t, uint8_t c6, uint8_t b7, uint8_t b8, uint8_t wave,
                        const uint8_t (&release)[6]) {
  t.Write(0x105, 0x01);
  const int offsets[6] = {0x10, 0x13, 0x11, 0x14, 0x12, 0x15};
  for (int i = 0; i < 6; ++i) {
    t.Write(static_cast<uint16_t>(0x20 + offsets[i]), 0x01);
    t.Write(static_cast<uint16_t>(0x40 + offsets[i]), 0x00);
    t.Write(static_cast<uint16_t>(0x60 + offsets[i]), 0xF0);
    t.Write(static_cast<uint16_t>(0x80 + offsets[i]), release[i]);
    t.Write(static_cast<uint16_t>(0xE0 + offsets[i]), wave);
  }
  t.Write(0xC6, static_cast<uint8_t>(0x30 | c6));
  t.Write(0xC7, 0x30);  // the hi-hat and snare to both sides
  t.Write(0xC8, 0x30);  // the tom and cymbal
  t.Write(0xA6, 0x40);
  t.Write(0xB6, 0x09);
  t.Write(0xA7, 0x5B);
  t.Write(0xB7, b7);
  t.Write(0xA8, 0xC7);
  t.Write(0xB8, b8);
  t.Write(0xBD, 0x3F);  // rhythm mode, every drum keyed
  t.Run(100);
  t.Write(0xBD, 0x20);  // every drum released
}

TEST(ChipBlockRender, ReleasedDrums) {
  struct Case {
    uint8_t c6;      // bass drum: feedback and connection
    uint8_t b7, b8;  // block and fnum bits 9..8 of channels 7 (hi-hat, snare) and 8 (tom, cymbal)
    uint8_t wave;    // of every rhythm slot
  };
  const Case cases[] = {{0x0E, 0x06, 0x0A, 0},
                        {0x0F, 0x0D, 0x05, 0},
                        {0x00, 0x12, 0x16, 6},
                        {0x0E, 0x1B, 0x0E, 7},
                        {0x0E, 0x06, 0x0A, 1}};
  for (const Case& c : cases) {
    Twins t;
    KeyAndReleaseDrums(t, c.c6, c.b7, c.b8, c.wave, {15, 15, 15, 15, 15, 15});
    t.Run(2048);
    // New cymbal frequencies: the first hi-hat frame after each still sees the cymbal phase of
    // the frame before, moved by the old frequency.
    for (int k = 0; k < 16; ++k) {
      t.Write(0xA8, static_cast<uint8_t>(0x17 + 0x35 * k));
      t.Run(173);
    }
    EXPECT_EQ(t.FirstDifference(), -1) << "case " << &c - cases;
    for (int slot = 12; slot < 18; ++slot) {
      EXPECT_EQ(t.blocks.Probe(slot).phase, t.frames.Probe(slot).phase)
          << "case " << &c - cases << ", slot " << slot;
      EXPECT_EQ(t.blocks.Probe(slot).prevOut, t.frames.Probe(slot).prevOut)
          << "case " << &c - cases << ", slot " << slot;
    }
  }
}

// The drums released at their own rates, so that for long stretches some of the rhythm
// section sits at the bottom of the envelope while the rest still sounds: each part (bass
// drum; tom; hi-hat, snare and cymbal) and each drum of the last on its own.
TEST(ChipBlockRender, DrumsFallSilentOneByOne) {
  // Release rates of the bass drum's two slots, the hi-hat, snare, tom and cymbal.
  const uint8_t cases[][6] = {{15, 7, 6, 12, 9, 15}, {7, 14, 15, 6, 15, 8}, {9, 9, 7, 15, 6, 6}};
  for (const auto& rates : cases) {
    Twins t;
    KeyAndReleaseDrums(t, 0x0E, 0x0D, 0x0E, 0, rates);
    for (int k = 0; k < 400; ++k) t.Run(173 + 29 * (k % 5));
    EXPECT_EQ(t.FirstDifference(), -1) << "case " << &rates - cases;
    for (int slot = 12; slot < 18; ++slot) {
      EXPECT_EQ(t.blocks.Probe(slot).env, t.frames.Probe(slot).env) << "slot " << slot;
      EXPECT_EQ(t.blocks.Probe(slot).phase, t.frames.Probe(slot).phase) << "slot " << slot;
    }
  }
}

TEST(ChipBlockRender, NoFramesRendersNothing) {
  Chip chip;
  chip.Write(0x105, 0x01);
  int16_t guard[2] = {0x1234, 0x1234};
  chip.Render(guard, 0);
  EXPECT_EQ(guard[0], 0x1234);
  EXPECT_EQ(guard[1], 0x1234);
}

}  // namespace
}  // namespace vaq::opl3

// Groups of voices (Chip::SetGroups, RenderGroups): each group's frames are what the chip
// gives with every voice outside the group muted, and the mix beside them is the plain one,
// on register logs that move the routing (4-op pairs made and parted, pairs whose two
// channels' latches part in OPL2 mode, rhythm mode, output bits, releases to silence).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"

namespace vaq::opl3 {
namespace {

const std::string kVectorDir = std::string(VAQ_SOURCE_DIR) + "/tests/opl3/vectors/";

// Which group each chip channel and each drum voice (by its bit of register BD) is in.
struct Partition {
  const char* name;
  int groups;
  uint8_t channel[18];
  uint8_t drum[5];
};

constexpr Partition kPartitions[] = {
    // Channels round the groups, so that a pair's two channels fall into different ones.
    {"round", 5, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2}, {1, 2, 3, 4, 0}},
    // Runs of channels, a pair's two mostly together; the drums apart from channels 6-8.
    {"runs", 5, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4}, {4, 3, 2, 1, 0}},
};

// The log rendered from power-on with RenderGroups: the mix and each group's frames.
void RenderWithGroups(const RegisterLog& log, const Partition& p, std::vector<int16_t>& mix,
                      std::vector<std::vector<int16_t>>& groups) {
  Chip chip;
  chip.SetGroups(p.channel, p.drum, p.groups);
  mix.assign(2 * log.frames, 0);
  groups.assign(static_cast<size_t>(p.groups), std::vector<int16_t>(2 * log.frames, 0));
  int16_t* out[Chip::kMaxGroups];
  uint64_t at = 0;
  size_t next = 0;
  while (at < log.frames) {
    while (next < log.writes.size() && log.writes[next].sample <= at) {
      chip.Write(log.writes[next].reg, log.writes[next].value);
      ++next;
    }
    const uint64_t until =
        next < log.writes.size() ? std::min(log.writes[next].sample, log.frames) : log.frames;
    for (int g = 0; g < p.groups; ++g) out[g] = groups[static_cast<size_t>(g)].data() + 2 * at;
    chip.RenderGroups(mix.data() + 2 * at, out, static_cast<size_t>(until - at));
    at = until;
  }
}

std::vector<int16_t> RenderMuted(const RegisterLog& log, uint32_t channels, uint8_t drums) {
  Chip chip;
  chip.SetMuted(channels, drums);
  std::vector<int16_t> out(2 * log.frames);
  RenderRegisterLog(log, chip, out.data());
  return out;
}

// The first frame where two renderings differ, -1 where none does.
long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return ia == a.end() && ib == b.end() ? -1 : static_cast<long>((ia - a.begin()) / 2);
}

class ChipGroups : public ::testing::TestWithParam<const char*> {};

TEST_P(ChipGroups, EachGroupIsThePlaybackWithEveryOtherVoiceMuted) {
  RegisterLog log;
  ASSERT_TRUE(LoadRegisterLog(kVectorDir + GetParam() + ".log", log).ok());
  const std::vector<int16_t> plain = RenderMuted(log, 0, 0);
  for (const Partition& p : kPartitions) {
    std::vector<int16_t> mix;
    std::vector<std::vector<int16_t>> groups;
    RenderWithGroups(log, p, mix, groups);
    EXPECT_EQ(FirstDifference(mix, plain), -1) << p.name << ": the mix";
    for (int g = 0; g < p.groups; ++g) {
      uint32_t channels = 0;
      uint8_t drums = 0;
      for (int c = 0; c < 18; ++c) channels |= p.channel[c] == g ? 0u : 1u << c;
      for (int b = 0; b < 5; ++b) drums |= static_cast<uint8_t>(p.drum[b] == g ? 0 : 1 << b);
      EXPECT_EQ(FirstDifference(groups[static_cast<size_t>(g)], RenderMuted(log, channels, drums)),
                -1)
          << p.name << ": group " << g;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ChipGroups,
                         ::testing::Values("probe_opl2_pair_104", "probe_opl2_pair_c0",
                                           "probe_pair_reforms", "fourop_routing_changes",
                                           "fourop_array0", "random_opl3_4op_1", "rhythm_together",
                                           "rhythm_drums_connections", "random_rhythm_1",
                                           "random_mixed_1", "stereo_bits", "mode_opl2_melodic"));

}  // namespace
}  // namespace vaq::opl3

// Renders every register log in vectors/ and compares with the expected output, frame by
// frame. Until every vector is exact the figures only ratchet up: accuracy_floor.tsv holds
// the best the emulator has reached, and falling below it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/register_log.h"

namespace vaq::opl3 {
namespace {

// Each register log becomes one test: its name picks the log, the `.expected.raw` samples and the
// line of the floor file. The test renders the log slot by slot, then again with a chip left at
// its defaults, and once more in short runs where the processor has the lane-wise loop. The
// slot-by-slot frames are the reference for the other renders and the only ones scored against the
// expected samples. Compare reduces that scoring to Figures, which must reach the Floor kept for
// the name.
const std::string kVectorDir = std::string(VAQ_SOURCE_DIR) + "/tests/opl3/vectors/";
const std::string kFloorFile = std::string(VAQ_SOURCE_DIR) + "/tests/opl3/accuracy_floor.tsv";

struct Figures {
  double identical = 0;                       // fraction of frames equal on both sides
  // `snr` pools the energies of both sides; it is not the mean of the other two.
  double snr = 0, snrLeft = 0, snrRight = 0;  // dB; capped at kExactSnr when equal
  long firstDiff = -1;
  int maxDiff = 0;
};

constexpr double kExactSnr = 999;

// Takes sums of squares, hence the factor 10: signal 1,000,000 and error 100 give 40 dB. Error is
// tested first, so silence rendered as silence counts as exact; silence with any error gives -999
// instead of the logarithm of 0.
double Snr(double signal, double error) {
  if (error == 0) return kExactSnr;
  return signal == 0 ? -kExactSnr : 10 * std::log10(signal / error);
}

// Samples alternate left and right. The length comes from `expected` alone, so `actual` must be at
// least as long.
Figures Compare(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual) {
  Figures f;
  double sig[2] = {}, err[2] = {};
  size_t same = 0;
  const size_t frames = expected.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    bool equal = true;
    for (int side = 0; side < 2; ++side) {
      // Doubles, because a difference can reach 65535 and its square would overflow a 32-bit int.
      const double e = expected[2 * i + side], a = actual[2 * i + side];
      sig[side] += e * e;
      err[side] += (e - a) * (e - a);
      const int diff = static_cast<int>(std::abs(e - a));
      if (diff) equal = false;
      if (diff > f.maxDiff) f.maxDiff = diff;
    }
    if (equal)
      ++same;
    else if (f.firstDiff < 0)
      f.firstDiff = static_cast<long>(i);
  }
  f.identical = frames ? static_cast<double>(same) / static_cast<double>(frames) : 1;
  f.snr = Snr(sig[0] + sig[1], err[0] + err[1]);
  f.snrLeft = Snr(sig[0], err[0]);
  f.snrRight = Snr(sig[1], err[1]);
  return f;
}

// A file that cannot be opened yields no samples, which the caller's length check catches unless
// the log has no frames. An odd last byte is dropped.
std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Low byte first, whatever the host's order. The unsigned casts stop sign extension from
    // flooding the high bits: bytes F0 FF give 0xFFF0, which is -16.
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

struct Floor {
  double identical;
  double snr;
};

// Fields are split at whitespace. A line whose three fields don't parse is skipped, and the last
// line for a name wins.
std::map<std::string, Floor> ReadFloors() {
  std::map<std::string, Floor> floors;
  std::ifstream in(kFloorFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    Floor f{};
    if (fields >> name >> f.identical >> f.snr) floors[name] = f;
  }
  return floors;
}

std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kVectorDir)) {
    if (entry.path().extension() == ".log") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

class Accuracy : public ::testing::TestWithParam<std::string> {};

TEST_P(Accuracy, MatchesExpectedOutput) {
  const std::string name = GetParam();
  RegisterLog log;
  const Status loaded = LoadRegisterLog(kVectorDir + name + ".log", log);
  ASSERT_TRUE(loaded) << loaded.line() << ": " << loaded.error();
  const std::vector<int16_t> expected = ReadRaw(kVectorDir + name + ".expected.raw");
  // Stops the test here on a mismatch, as Compare and the printing below index both buffers by the
  // expected length.
  ASSERT_EQ(expected.size(), 2 * log.frames) << "expected file length";

  // The slot-by-slot loop is the definition; the lane-wise one (where the processor has it)
  // must give the same frames.
  std::vector<int16_t> bySlot(2 * log.frames);
  {
    Chip chip;
    chip.SetLaneWise(false);
    RenderRegisterLog(log, chip, bySlot.data());
  }
  Chip chip;
  std::vector<int16_t> actual(2 * log.frames);
  RenderRegisterLog(log, chip, actual.data());
  if (chip.LaneWise()) {
    const auto differ = std::mismatch(bySlot.begin(), bySlot.end(), actual.begin()).first;
    EXPECT_TRUE(differ == bySlot.end())
        << "Render (lane-wise blocks where they pay) differs from the slot-by-slot "
        << "loop at frame " << (differ - bySlot.begin()) / 2;
    // Runs this short never look for silent voices, so every frame goes lane-wise: 4-op voices
    // and drums too, which Render otherwise leaves to the slot-by-slot loop.
    Chip everyFrame;
    std::vector<int16_t> lanes(2 * log.frames);
    RegisterLogCursor cursor(log);
    // `at` counts frames, so the buffer offset is twice that: after two full runs of 15 it is 30,
    // and writing resumes at sample 60.
    for (size_t at = 0, n; (n = cursor.Render(everyFrame, lanes.data() + 2 * at, 15)) > 0;) at += n;
    const auto laneDiffer = std::mismatch(bySlot.begin(), bySlot.end(), lanes.begin()).first;
    EXPECT_TRUE(laneDiffer == bySlot.end())
        << "the lane-wise loop on every frame differs from the slot-by-slot one "
        << "at frame " << (laneDiffer - bySlot.begin()) / 2;
  } else {
    std::printf("(no lane-wise loop on this processor)\n");
  }
  // Scoring the slot-by-slot frames keeps the figures independent of whether the processor has the
  // lane-wise loop.
  const Figures f = Compare(expected, bySlot);
  std::printf(
      "%-20s identical %.6f  snr %7.2f dB (L %7.2f, R %7.2f)  max diff %5d  first diff %ld\n",
      name.c_str(), f.identical, f.snr, f.snrLeft, f.snrRight, f.maxDiff, f.firstDiff);
  if (f.firstDiff >= 0) {
    const size_t i = static_cast<size_t>(f.firstDiff);
    std::printf("  frame %zu: expected %d %d, got %d %d\n", i, expected[2 * i], expected[2 * i + 1],
                bySlot[2 * i], bySlot[2 * i + 1]);
  }

  const auto floors = ReadFloors();
  const auto it = floors.find(name);
  ASSERT_NE(it, floors.end()) << name << " has no line in accuracy_floor.tsv";
  // The slack covers rounding to the printed six decimals: 0.9999996 prints as 1.000000 and still
  // passes a floor of 1.
  EXPECT_GE(f.identical + 1e-6, it->second.identical)
      << "fewer identical frames than the project has reached";
  EXPECT_GE(f.snr + 0.01, it->second.snr) << "lower SNR than the project has reached";
}

// The log's stem becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, Accuracy, ::testing::ValuesIn(VectorNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

}  // namespace
}  // namespace vaq::opl3

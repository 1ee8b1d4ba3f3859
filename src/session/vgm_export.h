// VGM export: the register stream of one playback of a song (recorded by the engine, see
// engine/vgm_recording.h), as a VGM 1.51 file for the YMF262 (44100 Hz sample clock, no loop,
// a GD3 tag with the title).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vaq::session {

inline constexpr uint32_t kVgmRate = 44100;

// One register write (0x000-0x1FF) at a VGM sample.
struct VgmWrite {
  uint64_t sample;
  uint16_t reg;
  uint8_t value;
  bool operator==(const VgmWrite&) const = default;
};

// round(us * 44100 / 1e6), halves rounded up.
constexpr uint64_t VgmSampleOfUs(uint64_t us) { return (us * 441 + 5000) / 10000; }

// A whole VGM file: header, the writes (in order, samples never decreasing) with the waits
// between them, the end mark, the GD3 tag. The total sample count is the last write's sample.
// The title's bytes are taken as Latin-1.
std::vector<uint8_t> BuildVgm(const std::vector<VgmWrite>& writes, const std::string& title);

}  // namespace vaq::session

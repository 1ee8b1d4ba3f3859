// VGM export: recording one playback on the manual clock and writing it as VGM 1.51.
#include "session/vgm_export.h"

#include <string_view>

#include "opl3/chip.h"

namespace vaq::session {
namespace {

// VGM 1.51 header: 0x80 bytes; the offsets below are those of the format.
constexpr size_t kHeaderSize = 0x80;
constexpr size_t kOffsetEof = 0x04;
constexpr size_t kOffsetVersion = 0x08;
constexpr size_t kOffsetGd3 = 0x14;
constexpr size_t kOffsetTotalSamples = 0x18;
constexpr size_t kOffsetDataStart = 0x34;
constexpr size_t kOffsetYmf262Clock = 0x5C;
constexpr uint32_t kVersion = 0x151;

constexpr uint8_t kCmdYmf262Array0 = 0x5E;
constexpr uint8_t kCmdYmf262Array1 = 0x5F;
constexpr uint8_t kCmdWait = 0x61;     // 16-bit sample count
constexpr uint8_t kCmdWait735 = 0x62;  // one NTSC frame
constexpr uint8_t kCmdWait882 = 0x63;  // one PAL frame
constexpr uint8_t kCmdEnd = 0x66;
constexpr uint8_t kCmdShortWait = 0x70;  // 0x7n: n + 1 samples
constexpr int kGd3Strings = 11;          // the title is the first (track name, English)

// Overwrites four bytes that must already exist in out; BuildVgm uses it to fill header fields
// whose values are known later.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Splits a wait into commands, checking the short forms again for each remainder: 70000 samples
// become a 0x61 wait of 65535 and one of 4465, while 66270 become 65535 and the one-byte 0x62. A
// wait of 16 is 0x7F. Zero writes nothing.
void AppendWait(std::vector<uint8_t>& out, uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      out.push_back(static_cast<uint8_t>(kCmdShortWait + samples - 1));
      return;
    }
    if (samples == 735 || samples == 882) {
      out.push_back(samples == 735 ? kCmdWait735 : kCmdWait882);
      return;
    }
    const uint64_t chunk = samples < 0xFFFF ? samples : 0xFFFF;
    out.push_back(kCmdWait);
    out.push_back(static_cast<uint8_t>(chunk));
    out.push_back(static_cast<uint8_t>(chunk >> 8));
    samples -= chunk;
  }
}

std::vector<uint8_t> Gd3(std::string_view title) {
  std::vector<uint8_t> text;
  for (const char c : title) {
    text.push_back(static_cast<uint8_t>(c));  // Latin-1: the byte is the code point
    text.push_back(0);
  }
  // The first pair of zeros ends the title and the other ten are empty strings, so "AB" gives 4 +
  // 22 = 26 bytes of text.
  for (int i = 0; i < kGd3Strings; ++i) {
    text.push_back(0);
    text.push_back(0);
  }
  std::vector<uint8_t> out{'G', 'd', '3', ' '};
  Append32(out, 0x100);
  Append32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

std::vector<uint8_t> BuildVgm(const std::vector<VgmWrite>& writes, const std::string& title) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 'V';
  out[1] = 'g';
  out[2] = 'm';
  out[3] = ' ';
  Put32(out, kOffsetVersion, kVersion);
  // Header offsets count from their own field, not from the start of the file: 0x80 - 0x34 = 0x4C.
  Put32(out, kOffsetDataStart, static_cast<uint32_t>(kHeaderSize - kOffsetDataStart));
  Put32(out, kOffsetYmf262Clock, opl3::kChipClock);
  uint64_t now = 0;
  for (const VgmWrite& w : writes) {
    // Writes on the same sample follow each other without a wait, and the unsigned difference is
    // taken only when it is positive.
    if (w.sample > now) {
      AppendWait(out, w.sample - now);
      now = w.sample;
    }
    // The command picks the register array and the next byte holds the low eight bits: 0x105
    // becomes 0x5F, 0x05.
    out.push_back(w.reg < 0x100 ? kCmdYmf262Array0 : kCmdYmf262Array1);
    out.push_back(static_cast<uint8_t>(w.reg));
    out.push_back(w.value);
  }
  out.push_back(kCmdEnd);
  Put32(out, kOffsetTotalSamples, static_cast<uint32_t>(now));
  // Must run before the tag is appended, while the size of out is still the position where the tag
  // will start.
  Put32(out, kOffsetGd3, static_cast<uint32_t>(out.size() - kOffsetGd3));
  const std::vector<uint8_t> gd3 = Gd3(title);
  out.insert(out.end(), gd3.begin(), gd3.end());
  // Filled in last because the end-of-file offset covers the tag too.
  Put32(out, kOffsetEof, static_cast<uint32_t>(out.size() - kOffsetEof));
  return out;
}

}  // namespace vaq::session

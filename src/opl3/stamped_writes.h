// The one rule for register writes stamped with sample positions: a write takes effect
// before the frame it is stamped with (a late one before the first frame rendered after it),
// and the chip renders in one piece up to the next stamp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "opl3/chip.h"

namespace vaq::opl3 {

// `Writes` holds the pending writes in stamp order:
//   bool Peek(uint64_t& stamp)  the first pending write's stamp; false when none is pending
//   void ApplyFirst(Chip& chip) writes the first pending write to the chip and drops it
// Renders `frames` frames into `out` (left/right pairs) from `position`, which it advances.
template <typename Writes>
void RenderStamped(Chip& chip, Writes& writes, uint64_t& position, int16_t* out, size_t frames) {
  const uint64_t end = position + frames;
  while (position < end) {
    uint64_t until = end;
    uint64_t stamp = 0;
    while (writes.Peek(stamp)) {
      if (stamp > position) {
        until = std::min(stamp, end);
        break;
      }
      writes.ApplyFirst(chip);
    }
    const auto count = static_cast<size_t>(until - position);
    chip.Render(out, count);
    out += 2 * count;
    position = until;
  }
}

}  // namespace vaq::opl3

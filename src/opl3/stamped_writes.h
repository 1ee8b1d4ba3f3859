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
//   const uint64_t* FirstStamp()  the first pending write's stamp; null when none is pending
//   void ApplyFirst(Chip& chip)   writes the first pending write to the chip and drops it
// Renders `frames` frames into `out` (left/right pairs) from `position`, which it advances.
// `render(offset, count)` renders `count` frames, the piece `offset` frames into the call's.
template <typename Writes, typename Render>
void RenderStampedWith(Chip& chip, Writes& writes, uint64_t& position, size_t frames,
                       Render render) {
  uint64_t pos = position;
  const uint64_t start = pos;
  const uint64_t end = pos + frames;
  while (pos < end) {
    uint64_t until = end;
    while (const uint64_t* stamp = writes.FirstStamp()) {
      if (*stamp > pos) {
        until = std::min(*stamp, end);
        break;
      }
      writes.ApplyFirst(chip);
    }
    render(static_cast<size_t>(pos - start), static_cast<size_t>(until - pos));
    pos = until;
  }
  position = pos;
}

template <typename Writes>
void RenderStamped(Chip& chip, Writes& writes, uint64_t& position, int16_t* out, size_t frames) {
  RenderStampedWith(chip, writes, position, frames,
                    [&](size_t offset, size_t count) { chip.Render(out + 2 * offset, count); });
}

}  // namespace vaq::opl3

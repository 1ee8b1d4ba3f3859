// The order songs play in: as listed, or shuffled, each song once in every pass over the
// list; with a seed, the same order every time and on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vaq::playlist {

// The indices 0..count-1 in the order of pass `pass` (0 first): as they are without
// `shuffle`; shuffled by `seed`, a new order for each pass, with it.
std::vector<size_t> PassOrder(size_t count, bool shuffle, uint64_t seed, uint64_t pass);

}  // namespace vaq::playlist

#include "playlist/play_order.h"

#include <numeric>
#include <random>

namespace vaq::playlist {

// Fisher-Yates over std::mt19937_64, whose output the standard fixes (std::shuffle and the
// distributions are each library's own), so that a seed gives one order everywhere.
std::vector<size_t> PassOrder(size_t count, bool shuffle, uint64_t seed, uint64_t pass) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  if (!shuffle || count < 2) return order;
  std::seed_seq mix{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                    static_cast<uint32_t>(pass), static_cast<uint32_t>(pass >> 32)};
  std::mt19937_64 random(mix);
  for (size_t i = count - 1; i > 0; --i) {
    // Rejection keeps every place equally likely.
    const uint64_t span = static_cast<uint64_t>(i) + 1;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    uint64_t r;
    do r = random();
    while (r >= limit);
    std::swap(order[i], order[static_cast<size_t>(r % span)]);
  }
  return order;
}

}  // namespace vaq::playlist

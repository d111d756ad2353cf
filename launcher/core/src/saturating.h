#pragma once
// Sums of byte counts. Sizes come from the server and the disk; a sum of
// absurd ones stays at the maximum instead of wrapping round.
#include <cstdint>

namespace mv {

inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace mv

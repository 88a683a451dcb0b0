#pragma once

// Saturating 64-bit arithmetic for positions computed from numbers read out of patch text, so that no header
// can make the row and line bookkeeping overflow.

#include <cstdint>
#include <limits>

namespace TolverDiffs {

inline std::int64_t satAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

inline std::int64_t satSub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

}  // namespace TolverDiffs

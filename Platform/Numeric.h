#pragma once

// Small numeric helpers shared by every module: integer sums that stop at the type's limits instead of wrapping,
// the conversion of an outside double to a 64-bit integer, and hash combining.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform {

// a + b, held at the type's minimum or maximum instead of overflowing.
template <std::integral T>
constexpr T saturatingAdd(T a, T b) noexcept {
  T out;
  if (__builtin_add_overflow(a, b, &out)) {
    if constexpr (std::is_signed_v<T>) {
      return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
      return std::numeric_limits<T>::max();
    }
  }
  return out;
}

// a - b, held at the type's minimum or maximum instead of overflowing.
template <std::integral T>
constexpr T saturatingSub(T a, T b) noexcept {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) {
    if constexpr (std::is_signed_v<T>) {
      return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
      return T{0};
    }
  }
  return out;
}

// A double as an int64: NaN gives 0, values beyond the int64 range saturate, anything else is truncated toward zero.
// Round first (floor, trunc) where a different rounding is wanted.
inline std::int64_t saturatingInt64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Mixes the hash h into seed; the same sequence of hashes always gives the same seed within one run.
inline void hashCombine(std::size_t& seed, std::size_t h) noexcept {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace platform

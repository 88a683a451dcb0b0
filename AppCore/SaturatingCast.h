#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvek {

// A whole-numbered double as an int64: NaN gives 0, values beyond the int64 range saturate, anything else is
// truncated toward zero. Round first (floor, trunc) where a different rounding is wanted.
inline std::int64_t saturatingInt64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace orvek

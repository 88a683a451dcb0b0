/*
 * Reduces the gap between two instants to one count and unit; limits are tested in rising order,
 * so the first match wins.
 */
#include "AppCore/RelativeTime.h"

#include <cstdint>

#include "Platform/Numeric.h"

namespace orvek::RelativeTime {

std::string shortText(platform::Instant date, platform::Instant reference) {
  // Truncated toward zero; a non-finite or out-of-range interval saturates instead of trapping.
  const std::int64_t s = platform::saturatingInt64(reference.timeIntervalSince(date));
  // A date after the reference gives a negative s and also reads "now".
  if (s < 45) return "now";
  if (s <= 3'599) return std::to_string(s / 60) + "m";
  if (s <= 86'399) return std::to_string(s / 3'600) + "h";
  if (s <= 604'799) return std::to_string(s / 86'400) + "d";
  // Ten days are 864,000 s, which gives "1w".
  if (s <= 2'591'999) return std::to_string(s / 604'800) + "w";
  if (s <= 31'535'999) return std::to_string(s / 2'592'000) + "mo";
  return std::to_string(s / 31'536'000) + "y";
}

}  // namespace orvek::RelativeTime

#pragma once

// Reading of wire timestamps: a byte-level parser of the common internet date-time form, and a general
// RFC 3339 reader used when the fast form does not match.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Instant.h"

namespace DrevanWire {

// Parses "YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|+HH:MM|-HH:MM)" in one forward pass, without allocating.
struct FastISO8601 {
  FastISO8601() = delete;

  static std::optional<platform::Instant> parse(std::string_view text) noexcept {
    return parseUTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  static std::optional<platform::Instant> parseUTF8(const unsigned char* bytes, std::size_t length) noexcept;

  // Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
  static constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
  }
};

// A thread-safe, stateless RFC 3339 reader standing in for a shared ISO 8601 formatter. The fractional form
// requires a fraction of one or more digits; the plain form refuses one. Both take 'T' or 't' between date and
// time, 'Z', 'z' or a +HH:MM / -HH:MM zone, and any four-digit year. Fractions are kept to the millisecond
// (further digits are dropped).
class RFC3339Formatter {
 public:
  explicit constexpr RFC3339Formatter(bool withFractionalSeconds) : fractional_(withFractionalSeconds) {}

  std::optional<platform::Instant> date(std::string_view text) const noexcept;
  bool withFractionalSeconds() const noexcept { return fractional_; }

 private:
  bool fractional_;
};

}  // namespace DrevanWire

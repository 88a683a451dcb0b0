#pragma once

// The number texts of every context-usage view: token counts, dollars, prices per million tokens and durations.
// Decimal points are always "."; only whole-dollar amounts of 100 and more are grouped by the user's locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::UsageFormat {

// 999 → "999", 1234 → "1.2k", 12999 → "12k", 1500000 → "1.5M"; negative counts read 0.
std::string tokens(std::int64_t count);
// 0 → "$0", 0.004 → "$0.0040", 0.5 → "$0.500", 12.5 → "$12.50", 1234.5 → "$1,235" (grouping of the locale).
std::string usd(double dollars);
// For axes and chips: 12.5 → "$13", 2.5 → "$2.5", 0.25 → "$0.25"; below a cent as usd().
std::string usdShort(double dollars);
// 3 → "$3/M", 0.125 → "$0.125/M".
std::string rate(double dollarsPerMillion);
// 59.4 → "59s", 90 → "2m", 3900 → "1h 05m". The value must be finite.
std::string duration(double seconds);
// "2.50" → "2.5", "1.00" → "1"; text without "." is unchanged.
std::string trimmingZeros(std::string_view text);
// A count with the locale's digit grouping ("1,204").
std::string grouped(std::int64_t count);

}  // namespace orvek::UsageFormat

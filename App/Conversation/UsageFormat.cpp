/*
 * Turns counts, prices and times into short texts by choosing a precision from the size of the
 * value. The decimal forms go through fixedPoint, which rounds and splits the number with integers
 * so that the process locale cannot change the point. trimmingZeros then shortens the result where
 * a compact text is wanted, and the large dollar amounts and grouped counts go through the system
 * locale instead.
 */
#include "App/Conversation/UsageFormat.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/Numeric.h"

namespace orvek::UsageFormat {

namespace {

// printf-style formatting with "." as the decimal point whatever the process locale: the number is split by hand.
std::string fixedPoint(double value, int digits) {
  // std::to_chars would do, but GCC 12's floating to_chars is fine too; keep it explicit and locale-free.
  char buffer[64];
  const double scale = std::pow(10.0, digits);
  // Rounds the magnitude, halves away from zero: 1.25 with one digit becomes 12.5, then 13, and
  // prints "1.3".
  const double rounded = std::round(std::fabs(value) * scale);
  // Converting a non-finite or too large double to an integer is undefined, so such values are
  // printed directly and never reach the casts below.
  if (!std::isfinite(rounded) || rounded >= 9.0e18) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  const auto units = static_cast<std::uint64_t>(rounded);
  const auto scaleInt = static_cast<std::uint64_t>(scale);
  const std::uint64_t whole = units / scaleInt;
  const std::uint64_t fraction = units % scaleInt;
  // The sign is dropped when the value rounds to zero, so -0.004 with two digits reads "0.00".
  const bool negative = value < 0 && units > 0;
  if (digits == 0) {
    std::snprintf(buffer, sizeof buffer, "%s%llu", negative ? "-" : "", static_cast<unsigned long long>(whole));
  } else {
    // The fraction is padded to the full digit count: 1.05 gives 105 units, whole 1 and fraction
    // 5, which must print as "05".
    std::snprintf(buffer, sizeof buffer, "%s%llu.%0*llu", negative ? "-" : "", static_cast<unsigned long long>(whole),
                  digits, static_cast<unsigned long long>(fraction));
  }
  return buffer;
}

std::int64_t roundedAway(double value) { return platform::saturatingInt64(std::round(value)); }

}  // namespace

std::string tokens(std::int64_t count) {
  const std::int64_t a = std::max<std::int64_t>(count, 0);
  if (a >= 1'000'000) return fixedPoint(static_cast<double>(a) / 1'000'000.0, 1) + "M";
  // Integer division cuts instead of rounding, so 999999 stays "999k" and never reads "1000k".
  if (a >= 10'000) return std::to_string(a / 1000) + "k";
  if (a >= 1'000) return fixedPoint(static_cast<double>(a) / 1'000.0, 1) + "k";
  return std::to_string(a);
}

std::string usd(double x) {
  if (x == 0) return "$0";
  if (x < 0.01) return "$" + fixedPoint(x, 4);
  if (x < 1) return "$" + fixedPoint(x, 3);
  if (x < 100) return "$" + fixedPoint(x, 2);
  const std::int64_t whole = roundedAway(x);
  const QString text = QLocale::system().toString(static_cast<qlonglong>(whole));
  if (text.isEmpty()) return "$" + std::to_string(whole);
  return "$" + text.toStdString();
}

std::string usdShort(double x) {
  if (x >= 10) return "$" + std::to_string(roundedAway(x));
  if (x >= 1) return "$" + trimmingZeros(fixedPoint(x, 1));
  if (x >= 0.01) return "$" + trimmingZeros(fixedPoint(x, 2));
  return usd(x);
}

std::string rate(double p) { return "$" + trimmingZeros(fixedPoint(p, p >= 1 ? 2 : 3)) + "/M"; }

std::string duration(double x) {
  const std::int64_t s = roundedAway(x);
  if (s <= 59) return std::to_string(s) + "s";
  // Minutes come from the rounded seconds and are rounded again before the unit is chosen: 3599
  // seconds become 60 minutes and read "1h 00m", not "60m".
  const std::int64_t m = roundedAway(static_cast<double>(s) / 60.0);
  if (m <= 59) return std::to_string(m) + "m";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lldh %02lldm", static_cast<long long>(m / 60), static_cast<long long>(m % 60));
  return buffer;
}

std::string trimmingZeros(std::string_view text) {
  std::string out(text);
  // Without this check the zeros of a whole number would be stripped, turning "100" into "1".
  if (out.find('.') == std::string::npos) return out;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string grouped(std::int64_t count) { return QLocale::system().toString(static_cast<qlonglong>(count)).toStdString(); }

}  // namespace orvek::UsageFormat

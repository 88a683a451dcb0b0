/*
 * Turns timestamp text into a platform::Instant by reading bytes at fixed positions. Both entry
 * points check the length, let readCivil take the first 19 bytes, then walk a pointer over the
 * optional fraction and the zone before makeInstant combines the parts. They differ in strictness:
 * FastISO8601 takes upper-case letters, years from 1900 and at most nine fraction digits, while
 * RFC3339Formatter takes either case, years from 0 and a fraction exactly when its flag asks for
 * one. A mismatch gives nullopt, and nothing is kept between calls.
 */
#include "DrevanWire/FastISO8601.h"

namespace DrevanWire {

namespace {

constexpr bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Meaningful only once isDigit has accepted c.
constexpr int digit(unsigned char c) noexcept { return c - '0'; }

// Two digits at p, or -1.
inline int twoDigits(const unsigned char* p) noexcept {
  if (!isDigit(p[0]) || !isDigit(p[1])) return -1;
  return digit(p[0]) * 10 + digit(p[1]);
}

constexpr bool isLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to be 1 to 12, because the default branch answers 31 for any
// other number too.
constexpr int daysInMonth(int year, int month) noexcept {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    default: return 31;
  }
}

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Reads "YYYY-MM-DD?HH:MM:SS" at the start of bytes (19 bytes, length already checked); sep accepts the byte
// between date and time. Checks the ranges, with minYear as the smallest year.
template <class SeparatorOK>
bool readCivil(const unsigned char* b, CivilTime& t, int minYear, SeparatorOK separatorOK) noexcept {
  if (!isDigit(b[0]) || !isDigit(b[1]) || !isDigit(b[2]) || !isDigit(b[3])) return false;
  t.year = digit(b[0]) * 1000 + digit(b[1]) * 100 + digit(b[2]) * 10 + digit(b[3]);
  if (b[4] != '-' || b[7] != '-' || !separatorOK(b[10]) || b[13] != ':' || b[16] != ':') return false;
  // A non-digit comes back as -1, so the five fields can be read first and refused together.
  t.month = twoDigits(b + 5);
  t.day = twoDigits(b + 8);
  t.hour = twoDigits(b + 11);
  t.minute = twoDigits(b + 14);
  t.second = twoDigits(b + 17);
  if (t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0) return false;
  if (t.year < minYear || t.month < 1 || t.month > 12) return false;
  // Relies on the month check above. 1900-02-29 is refused, as 1900 divides by 100 but not by 400;
  // 2000-02-29 passes.
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
  // A leap second written as :60 is refused here.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  return true;
}

// Reads "+HH:MM" / "-HH:MM" that must end exactly at end.
bool readOffset(const unsigned char* p, const unsigned char* end, std::int64_t& offset) noexcept {
  // The exact length keeps the reads of p[0] to p[5] in bounds and also refuses text after the
  // zone.
  if (end - p != 6) return false;
  if (p[0] != '+' && p[0] != '-') return false;
  if (p[3] != ':') return false;
  int hours = twoDigits(p + 1);
  int minutes = twoDigits(p + 4);
  if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return false;
  // For example, -05:30 gives -(5 * 3600 + 30 * 60) = -19800 seconds.
  offset = (p[0] == '-' ? -1 : 1) * (static_cast<std::int64_t>(hours) * 3600 + minutes * 60);
  return true;
}

// Reads the digits of a fraction of a second at p, leaving p after them: the first three give milliseconds, the
// rest are read and dropped. Returns how many digits there were.
std::size_t readFraction(const unsigned char*& p, const unsigned char* end, std::int64_t& milliseconds) noexcept {
  std::size_t count = 0;
  milliseconds = 0;
  for (; p < end && isDigit(*p); ++p, ++count) {
    // Later digits are cut, not rounded, so .1239 gives 123; skipping them also keeps a long
    // fraction from overflowing the number.
    if (count < 3) milliseconds = milliseconds * 10 + digit(*p);
  }
  // Scales short fractions up to milliseconds: .5 reads as 5 and becomes 500, .25 reads as 25 and
  // becomes 250.
  if (count == 1) milliseconds *= 100;
  if (count == 2) milliseconds *= 10;
  return count;
}

platform::Instant makeInstant(const CivilTime& t, std::int64_t milliseconds, std::int64_t offset) noexcept {
  // Local time is UTC plus the offset, so the offset is subtracted: 12:00:00+02:00 becomes
  // 10:00:00 UTC.
  const std::int64_t seconds = FastISO8601::daysFromCivil(t.year, t.month, t.day) * 86400 +
                               static_cast<std::int64_t>(t.hour) * 3600 + t.minute * 60 + t.second - offset;
  // Stays in integers until the final division. 1969-12-31T23:59:59.5Z has seconds -1, so the
  // total is -1000 + 500 = -500, or -0.5 seconds.
  const std::int64_t total = seconds * 1000 + milliseconds;
  return platform::Instant::fromUnix(static_cast<double>(total) / 1000.0);
}

}  // namespace

std::optional<platform::Instant> FastISO8601::parseUTF8(const unsigned char* bytes, std::size_t length) noexcept {
  // The shortest form is 19 bytes of date and time plus a Z, so the byte at index 19 can be read
  // below without another check.
  if (bytes == nullptr || length < 20) return std::nullopt;
  CivilTime t{};
  if (!readCivil(bytes, t, 1900, [](unsigned char c) { return c == 'T'; })) return std::nullopt;

  const unsigned char* p = bytes + 19;
  const unsigned char* end = bytes + length;
  std::int64_t milliseconds = 0;
  if (*p == '.') {
    ++p;
    const std::size_t count = readFraction(p, end, milliseconds);
    // The p == end test must stay ahead of the zone check, which reads *p.
    if (count == 0 || count > 9 || p == end) return std::nullopt;
  }

  std::int64_t offset = 0;
  if (*p == 'Z') {
    if (p + 1 != end) return std::nullopt;
  } else if (!readOffset(p, end, offset)) {
    return std::nullopt;
  }
  return makeInstant(t, milliseconds, offset);
}

std::optional<platform::Instant> RFC3339Formatter::date(std::string_view text) const noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  if (length < 20) return std::nullopt;
  CivilTime t{};
  if (!readCivil(bytes, t, 0, [](unsigned char c) { return c == 'T' || c == 't'; })) return std::nullopt;

  const unsigned char* p = bytes + 19;
  const unsigned char* end = bytes + length;
  std::int64_t milliseconds = 0;
  if (*p == '.') {
    if (!fractional_) return std::nullopt;
    ++p;
    // Unlike parseUTF8, this sets no upper limit on the number of digits.
    if (readFraction(p, end, milliseconds) == 0 || p == end) return std::nullopt;
  } else if (fractional_) {
    return std::nullopt;
  }

  std::int64_t offset = 0;
  if (*p == 'Z' || *p == 'z') {
    if (p + 1 != end) return std::nullopt;
  } else if (!readOffset(p, end, offset)) {
    return std::nullopt;
  }
  return makeInstant(t, milliseconds, offset);
}

}  // namespace DrevanWire

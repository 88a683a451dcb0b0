/*
 * Turns recording times, snippets and dates into the text that sidecars and summaries carry, and
 * reads such dates back. The functions share no state. internetDateText and parseInternetDate form
 * a pair in UTC: for four-digit years, text from the first is read by the second as the same whole
 * second.
 */
#include "AppCore/RecordingSidecarFormat.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Platform/Text.h"

namespace orvek {

std::string clockTimeText(double seconds) {
  // The comparison is false for NaN as well, so NaN reads 00:00.0 like a negative time.
  double clamped = (seconds > 0) ? seconds : 0;
  // Tenths are cut, not rounded: 75.68 gives 756, which prints as 01:15.6.
  double scaled = std::floor(clamped * 10);
  // The cap keeps the cast defined for huge or infinite times.
  long long tenths = (scaled < 9.0e15) ? static_cast<long long>(scaled) : 9'000'000'000'000'000LL;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
  return buffer;
}

std::string quotedSnippet(const std::optional<std::string>& text, std::size_t limit) {
  std::string source = text ? platform::repairedUtf8(*text) : std::string();
  // Split at line breaks; "\r\n" is one break, so empty pieces between "\r" and "\n" are dropped like any other.
  std::string joined;
  std::string piece;
  // The separator goes in only once joined holds text, so "a", a blank line and "b" give a single
  // separator.
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += " \u23CE ";
    joined += piece;
    piece.clear();
  };
  for (std::size_t pos = 0; pos < source.size();) {
    platform::DecodedScalar d = platform::decodeUtf8(source, pos);
    if (platform::isNewline(d.scalar)) {
      flush();
    } else {
      piece.append(source, pos, d.length);
    }
    pos += d.length;
  }
  flush();
  if (platform::graphemeCount(joined) > limit) {
    std::size_t end = 0;
    // The cut is counted in graphemes, not bytes, so it never falls inside a multi-byte character.
    for (std::size_t i = 0; i < limit; ++i) end = platform::nextGraphemeBoundary(joined, end);
    joined.resize(end);
    joined += "\u2026";
  }
  return "\"" + joined + "\"";
}

double roundedToMillisecond(double seconds) noexcept { return std::round(seconds * 1000) / 1000; }

double roundedToHundredth(double seconds) noexcept { return std::round(seconds * 100) / 100; }

bool clockCorrectionApplies(double difference) noexcept { return difference > 0.005 && difference < 3; }

std::string internetDateText(platform::Instant date) {
  double unix = std::floor(date.unixSeconds());
  // NaN and infinity have no defined cast to time_t, so they are written as 1970-01-01T00:00:00Z.
  if (!std::isfinite(unix)) unix = 0;
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

namespace {

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<platform::Instant> parseInternetDate(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The size test has to come before the direct indexing; 20 is the 19 characters of date and time
  // plus at least a zone letter.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  double fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    double scale = 0.1;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset says how far local time is ahead of UTC, so it is subtracted at the end:
    // 12:00:00+02:00 gives 7200 and becomes 10:00 UTC.
    offsetSeconds = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t t = timegm(&tm);
  return platform::Instant::fromUnix(static_cast<double>(t) - offsetSeconds + fraction);
}

}  // namespace orvek

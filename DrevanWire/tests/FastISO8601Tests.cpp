/*
 * Checks how wire dates are read in two stages: a strict fast parser for a narrow ISO 8601 shape,
 * then formatters that parseDate() falls back on when it refuses. Expected instants are built as
 * whole milliseconds from daysFromCivil(), which is pinned against fixed day counts first because
 * the later tables rest on it. The date rule is then followed through the JSON decoder, where a
 * failure must carry its kind and path. The last test runs the shared readers from several threads
 * at once.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/FastISO8601.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace DrevanWire;

using DrevanWire::APIWireDecoding;
using DrevanWire::FastISO8601;

namespace {

// Milliseconds since 1970 of an instant (exact for the values below).
std::int64_t unixMillis(platform::Instant i) { return static_cast<std::int64_t>(std::llround(i.unixSeconds() * 1000.0)); }

// Does no range checking, so callers must pass a real date and time. For 2001-01-01 the day count
// 11323 gives 978307200 seconds, or 978307200000 milliseconds.
std::int64_t utcMillis(int y, int mo, int d, int h, int mi, int s, int ms) {
  return (FastISO8601::daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms;
}

}  // namespace

TEST(FastISO8601, DaysFromCivil) {
  EXPECT_EQ(FastISO8601::daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(FastISO8601::daysFromCivil(1969, 12, 31), -1);
  // 2000 counts as a leap year: 10957 days to 1 January plus 31 and 29 make 11017.
  EXPECT_EQ(FastISO8601::daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(FastISO8601::daysFromCivil(2001, 1, 1), 11323);  // the reference date
  // 1900 does not: 70 years of 365 days plus the 17 leap days from 1904 to 1968 make 25567.
  EXPECT_EQ(FastISO8601::daysFromCivil(1900, 1, 1), -25567);
}

TEST(FastISO8601, AcceptedForms) {
  struct Case {
    const char* text;
    std::int64_t millis;
  };
  // An offset is subtracted to reach UTC, so 03:04:05+05:30 lands at 21:34:05 on the day before.
  // unixMillis() rounds to the nearest millisecond, so the .999999999 row gives 999 only if the
  // parser itself cuts the fraction to milliseconds; with all nine digits kept it would round up
  // to the next second.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", utcMillis(2024, 1, 2, 3, 4, 5, 0)},
      {"2024-01-02T03:04:05.1Z", utcMillis(2024, 1, 2, 3, 4, 5, 100)},
      {"2024-01-02T03:04:05.12Z", utcMillis(2024, 1, 2, 3, 4, 5, 120)},
      {"2024-01-02T03:04:05.123Z", utcMillis(2024, 1, 2, 3, 4, 5, 123)},
      {"2024-01-02T03:04:05.123456789Z", utcMillis(2024, 1, 2, 3, 4, 5, 123)},
      {"2024-01-02T03:04:05.999999999Z", utcMillis(2024, 1, 2, 3, 4, 5, 999)},
      {"2024-01-02T03:04:05+05:30", utcMillis(2024, 1, 1, 21, 34, 5, 0)},
      {"2024-01-02T03:04:05-08:00", utcMillis(2024, 1, 2, 11, 4, 5, 0)},
      {"2024-01-02T03:04:05.5+23:59", utcMillis(2024, 1, 1, 3, 5, 5, 500)},
      {"2024-02-29T00:00:00Z", utcMillis(2024, 2, 29, 0, 0, 0, 0)},
      {"2000-02-29T00:00:00Z", utcMillis(2000, 2, 29, 0, 0, 0, 0)},
      {"1900-01-01T00:00:00Z", utcMillis(1900, 1, 1, 0, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", utcMillis(9999, 12, 31, 23, 59, 59, 0)},
      {"2001-01-01T00:00:00Z", utcMillis(2001, 1, 1, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto instant = FastISO8601::parse(c.text);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(unixMillis(*instant), c.millis);
  }
  // The stored value counts from the start of 2001 and not from 1970, so this date must give
  // exactly zero.
  EXPECT_EQ(FastISO8601::parse("2001-01-01T00:00:00Z")->secondsSinceReference, 0.0);
}

TEST(FastISO8601, RefusedForms) {
  // Nothing is carried into the next unit: hour 24, second 60 and 31 April are refused, not rolled
  // forward.
  const char* cases[] = {
      "2024-01-02T03:04:05.1234567890Z",  // ten fraction digits
      "2024-01-02T03:04:05.Z",            // '.' directly before the zone
      "2024-01-02T03:04:05.123",          // ends inside the fraction
      "2024-01-02T03:04:05+0530",         // offset without colon
      "2024-01-02T03:04:05+05",           // hours-only offset
      "2024-01-02T03:04:05z",             // lower-case z
      "2024-01-02 03:04:05Z",             // space instead of T
      "2024-01-02t03:04:05Z",             // lower-case t
      "2024-01-02T03:04:05Zx",            // byte after the zone
      "2024-01-02T03:04:05+05:30x",       // byte after the offset
      "2024-01-02T03:04:05",              // no zone (and too short)
      "2024-01-02T03:04:05 ",             // no zone
      "2023-02-29T00:00:00Z",             // not a leap year
      "2100-02-29T00:00:00Z",             // century, not a leap year
      "2024-04-31T00:00:00Z",             // April has 30 days
      "2024-00-10T00:00:00Z",             // month 0
      "2024-13-10T00:00:00Z",             // month 13
      "2024-01-00T00:00:00Z",             // day 0
      "1899-12-31T23:59:59Z",             // before 1900
      "2024-01-02T24:00:00Z",             // hour 24
      "2024-01-02T03:60:00Z",             // minute 60
      "2024-01-02T03:04:60Z",             // second 60
      "2024-01-02T03:04:05+24:00",        // offset of 24 hours
      "2024-01-02T03:04:05+05:60",        // offset minutes 60
      "2024-1-02T03:04:05Z",              // short month
      "202a-01-02T03:04:05Z",             // non-digit year
      "",                                 // empty
      "2024-01-02T03:04:5Z",              // shorter than 20 bytes
  };
  for (const char* c : cases) {
    EXPECT_FALSE(FastISO8601::parse(c).has_value()) << c;
  }
  // Works on an exact byte range, not a terminated string.
  const char* longer = "2024-01-02T03:04:05Z trailing";
  // Twenty bytes end right after the Z. Twenty-one take in the space, which is refused as a byte
  // after the zone.
  EXPECT_TRUE(FastISO8601::parseUTF8(reinterpret_cast<const unsigned char*>(longer), 20).has_value());
  EXPECT_FALSE(FastISO8601::parseUTF8(reinterpret_cast<const unsigned char*>(longer), 21).has_value());
}

TEST(APIWireDecoding, ParseDateFallsBackToTheFormatters) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", utcMillis(2024, 1, 2, 3, 4, 5, 0)},
      // Refused by the fast parser, read by a formatter.
      {"1899-12-31T23:59:59Z", utcMillis(1899, 12, 31, 23, 59, 59, 0)},
      {"2024-01-02T03:04:05.1234567890Z", utcMillis(2024, 1, 2, 3, 4, 5, 123)},
      {"2024-01-02t03:04:05z", utcMillis(2024, 1, 2, 3, 4, 5, 0)},
      {"2024-01-02T03:04:05.25+01:00", utcMillis(2024, 1, 2, 2, 4, 5, 250)},
      // Read by none.
      {"yesterday", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto instant = APIWireDecoding::parseDate(c.text);
    // Comparing presence first, and stopping on a difference, is what makes it valid to read
    // c.millis once instant is known to hold a value.
    ASSERT_EQ(instant.has_value(), c.millis.has_value());
    if (instant) {
      EXPECT_EQ(unixMillis(*instant), *c.millis);
    }
  }
  // The fractional formatter needs a fraction, the plain one refuses it.
  EXPECT_FALSE(APIWireDecoding::fractionalFormatter().date("2024-01-02T03:04:05Z").has_value());
  EXPECT_TRUE(APIWireDecoding::fractionalFormatter().date("2024-01-02T03:04:05.5Z").has_value());
  EXPECT_TRUE(APIWireDecoding::plainFormatter().date("2024-01-02T03:04:05+05:30").has_value());
  EXPECT_FALSE(APIWireDecoding::plainFormatter().date("2024-01-02T03:04:05.5Z").has_value());
}

namespace datetest {
struct Stamped {
  platform::Instant at;
  std::optional<platform::Instant> maybe;
};
// Sits in Stamped's own namespace, where argument-dependent lookup can find it. A missing or
// unreadable "at" fails the decode. A null "maybe" reads as absent, but text there that is not a
// date fails the decode too.
void fromJson(const platform::JsonValue& json, Stamped& out) {
  auto o = json.object();
  out.at = o.required<platform::Instant>("at");
  out.maybe = o.optional<platform::Instant>("maybe");
}
}  // namespace datetest

TEST(APIWireDecoding, DateRuleThroughTheDecoder) {
  auto s = APIWireDecoding::decode<datetest::Stamped>(R"({"at":"2001-01-01T00:00:01.5Z","maybe":null})");
  EXPECT_EQ(s.at.secondsSinceReference, 1.5);
  EXPECT_FALSE(s.maybe.has_value());

  // Written as try and catch because the kind and path of the error are checked as well. FAIL()
  // covers the case where nothing is thrown.
  try {
    APIWireDecoding::decode<datetest::Stamped>(R"({"at":12})");
    FAIL() << "a number must not read as an instant";
  } catch (const platform::JsonError& e) {
    EXPECT_EQ(e.kind(), platform::JsonError::Kind::typeMismatch);
    EXPECT_EQ(e.codingPath(), "at");
  }
  try {
    APIWireDecoding::makeDecoder().decode<std::vector<datetest::Stamped>>(
        R"([{"at":"2024-01-02T03:04:05Z"},{"at":"2024-01-02T03:04:05Z","maybe":"soon"}])");
    FAIL() << "an unreadable date must fail the decode";
  } catch (const platform::JsonError& e) {
    // A string is the right JSON type, so an unreadable date is corrupted data, where the number
    // above was a type mismatch.
    EXPECT_EQ(e.kind(), platform::JsonError::Kind::dataCorrupted);
    EXPECT_EQ(e.description(), "Cannot decode date: soon");
    // List indexes in the path start at zero, so [1] is the second element.
    EXPECT_EQ(e.codingPath(), "[1].maybe");
  }
}

TEST(APIWireDecoding, DecodesOnManyThreadsAtOnce) {
  // Every VM stream and REST call decodes concurrently; the shared readers hold no mutable state.
  const char* texts[] = {"2024-01-02T03:04:05Z", "1899-12-31T23:59:59Z", "2024-01-02T03:04:05.1234567890Z", "nope"};
  // Worked out on one thread before the others start; from then on the vector is only read, so it
  // needs no lock.
  std::vector<std::optional<platform::Instant>> expected;
  for (const char* t : texts) expected.push_back(APIWireDecoding::parseDate(t));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The lambda captures locals by reference, so the threads have to be joined before this
    // function returns. Mismatches go into an atomic counter that is checked once, after the
    // joins.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // i % 4 cycles through the texts, so each thread parses each one 500 times and mixes fast
        // parses, formatter fallbacks and failures.
        if (APIWireDecoding::parseDate(texts[i % 4]) != expected[i % 4]) ++mismatches;
        auto s = APIWireDecoding::decode<datetest::Stamped>(R"({"at":"1899-12-31T23:59:59Z"})");
        // expected[1] belongs to the 1899 text. The fast parser refuses that date, so this decode
        // also goes through the shared formatter.
        if (std::optional<platform::Instant>(s.at) != expected[1]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The shared texts of the diagnostics screens: byte counts, status and stall badges, durations and the build label.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Networking/ClientIdentity.h"

using namespace orvek;

namespace {

using Badge = Diagnostics::Badge;
using BadgeColor = Diagnostics::BadgeColor;

using orvek::NetInspector;
using orvek::StallInspector;

// The unit is chosen before rounding: counts below 1024, negative ones included, stay plain bytes,
// those below 1048576 become KB with one decimal, and the rest MB with two. So 1048575 is still KB
// and its 1023.999 rounds up to "1024.0KB", while 5 * 1048576 + 524288 is 5.5 times 1048576 and
// gives "5.50MB".
TEST(DiagnosticsFormat, ByteCounts) {
  const std::pair<std::int64_t, const char*> cases[] = {{-5, "-5B"},          {0, "0B"},
                                                        {512, "512B"},        {1023, "1023B"},
                                                        {1024, "1.0KB"},      {1536, "1.5KB"},
                                                        {1048575, "1024.0KB"}, {1048576, "1.00MB"},
                                                        {5 * 1048576 + 524288, "5.50MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Diagnostics::formatNetBytes(bytes), text) << bytes;
}

TEST(DiagnosticsFormat, BuildLabel) {
  // The commit is cut out of the raw text first: leading blanks and the trailing word "dirty" must
  // not reach the label.
  EXPECT_EQ(Diagnostics::buildLabel(orvek::ClientIdentity::commitOf(std::string("  a1b2c3d dirty")), "412"), "a1b2c3d");
  EXPECT_EQ(Diagnostics::buildLabel(orvek::ClientIdentity::commitOf(std::string("")), "412"), "no sha (b412)");
  // Without a commit the build number stands in, copied as it is, so an unknown number "?" gives
  // "b?".
  EXPECT_EQ(Diagnostics::buildLabel(std::nullopt, "412"), "no sha (b412)");
  EXPECT_EQ(Diagnostics::buildLabel(std::nullopt, "?"), "no sha (b?)");
}

NetInspector::Entry entry(std::optional<int> status, std::optional<std::string> error = std::nullopt) {
  NetInspector::Entry e;
  e.status = status;
  e.error = std::move(error);
  return e;
}

// A moment of today reads as its time; one of another day (in the local time zone) with its date first.
TEST(DiagnosticsFormat, MomentsOfEarlierDaysCarryTheirDate) {
  // Built in local time because the texts compare local dates; addDays keeps the wall clock, so 15
  // days earlier still reads 12:00:00 across a daylight saving change.
  const QDateTime noon(QDate(2026, 3, 19), QTime(12, 0, 0), Qt::LocalTime);
  // fromUnix takes seconds, so the milliseconds are divided by 1000.0; an integer division would
  // lose the fraction.
  const auto instant = [](const QDateTime& t) { return platform::Instant::fromUnix(t.toMSecsSinceEpoch() / 1000.0); };
  const platform::Instant now = instant(noon);
  EXPECT_EQ(Diagnostics::localMomentText(instant(noon.addSecs(-3600)), now), "11:00:00");
  EXPECT_EQ(Diagnostics::localMomentText(instant(QDateTime(noon.date(), QTime(0, 0, 1), Qt::LocalTime)), now),
            "00:00:01");
  EXPECT_EQ(Diagnostics::localMomentText(instant(noon.addDays(-15)), now), "2026-03-04 12:00:00");
  // This moment is just 12 hours and one second before noon and still carries its date: the
  // calendar day decides, not the age.
  EXPECT_EQ(Diagnostics::localMomentText(instant(QDateTime(QDate(2026, 3, 18), QTime(23, 59, 59), Qt::LocalTime)), now),
            "2026-03-18 23:59:59");
  // The network sheet's age of an old request, too.
  NetInspector::Entry e;
  e.startedAt = instant(noon.addDays(-2));
  EXPECT_EQ(Diagnostics::requestAgeText(e, now), "2026-03-17 12:00:00");
}

TEST(DiagnosticsFormat, StatusBadges) {
  struct Case {
    std::optional<int> status;
    std::optional<std::string> error;
    Badge badge;
  };
  // An error wins over a status, so 200 with "cancelled" is a red "ERR". With neither, the request
  // is still in flight and shows an orange ellipsis. Green covers 200 to 299 and blue 300 to 399;
  // the other codes here are red, those below 200 included.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"\u2026", BadgeColor::orange}},
      {std::nullopt, "URLError(-1001) timed out", {"ERR", BadgeColor::red}},
      {200, "cancelled", {"ERR", BadgeColor::red}},
      {101, std::nullopt, {"101", BadgeColor::red}},
      {199, std::nullopt, {"199", BadgeColor::red}},
      {200, std::nullopt, {"200", BadgeColor::green}},
      {299, std::nullopt, {"299", BadgeColor::green}},
      {300, std::nullopt, {"300", BadgeColor::blue}},
      {399, std::nullopt, {"399", BadgeColor::blue}},
      {400, std::nullopt, {"400", BadgeColor::red}},
      {500, std::nullopt, {"500", BadgeColor::red}},
  };
  for (const auto& c : cases) EXPECT_EQ(Diagnostics::statusBadge(entry(c.status, c.error)), c.badge) << c.badge.text;
}

TEST(DiagnosticsFormat, RequestTexts) {
  NetInspector::Entry e;
  e.startedAt = platform::Instant::fromUnix(1000);
  const auto at = [](double s) { return platform::Instant::fromUnix(1000 + s); };
  // Below one second the milliseconds are cut, not rounded: 0.9996 s is 999.6 ms and reads
  // "999ms", never "1000ms". From one second on, two decimals are rounded, so 12.3456 becomes
  // "12.35s".
  const std::pair<double, const char*> rows[] = {
      {0.0004, "0ms"}, {0.2504, "250ms"}, {0.9996, "999ms"}, {1.0, "1.00s"}, {12.3456, "12.35s"}};
  for (const auto& [seconds, text] : rows) {
    e.endedAt = at(seconds);
    // The passed "now" lies 100 s after the start, yet the texts show the rows' own durations:
    // once a request has ended, "now" no longer counts.
    EXPECT_EQ(Diagnostics::requestDurationText(e, at(100)), text) << seconds;
  }
  // The detail text has three decimals from one second on, and below that the same cut
  // milliseconds: 999.9 ms reads "999ms".
  e.endedAt = at(1.0);
  EXPECT_EQ(Diagnostics::requestDetailDurationText(e), "1.000s");
  e.endedAt = at(0.9999);
  EXPECT_EQ(Diagnostics::requestDetailDurationText(e), "999ms");
  // The detail text takes no "now", so a request without an end has nothing to measure and gives
  // no text.
  e.endedAt.reset();
  EXPECT_EQ(Diagnostics::requestDetailDurationText(e), std::nullopt);
  // In flight: measured to now.
  EXPECT_EQ(Diagnostics::requestDurationText(e, at(2.5)), "2.50s");
  // Ages below a minute are cut to whole seconds, 59.9 to "59s ago"; exactly 60 s already switches
  // to the clock time of the start.
  EXPECT_EQ(Diagnostics::requestAgeText(e, at(12.7)), "12s ago");
  EXPECT_EQ(Diagnostics::requestAgeText(e, at(59.9)), "59s ago");
  EXPECT_EQ(Diagnostics::requestAgeText(e, at(60)), Diagnostics::localClockText(e.startedAt));

  e.path = "";
  e.query = "a=1";
  EXPECT_EQ(Diagnostics::requestPathText(e), "/?a=1");
  e.query = "";
  EXPECT_EQ(Diagnostics::requestPathText(e), "/");
  e.path = "/v1/vms";
  e.query.reset();
  EXPECT_EQ(Diagnostics::requestPathText(e), "/v1/vms");

  // The first number is the rows shown, the second the total; "of" appears when they differ.
  EXPECT_EQ(Diagnostics::recentHeader(0, 0), "Recent (0)");
  EXPECT_EQ(Diagnostics::recentHeader(200, 250), "Recent (200 of 250)");
  EXPECT_EQ(Diagnostics::recentHeader(3, 3), "Recent (3)");
  EXPECT_EQ(Diagnostics::standardDescription(platform::Instant::fromUnix(0)), "1970-01-01 00:00:00 +0000");
}

TEST(DiagnosticsFormat, StallBadgesAndTexts) {
  // Each threshold belongs to the more severe colour: 0.2 s is yellow, 0.5 s orange, 1.0 s red.
  // Cutting the milliseconds keeps text and colour in step, as 0.1999 s reads "199ms" and not a
  // "200ms" in the milder colour.
  const std::pair<double, Badge> badges[] = {
      {0.1999, {"199ms", BadgeColor::secondary}}, {0.2, {"200ms", BadgeColor::yellow}},
      {0.4999, {"499ms", BadgeColor::yellow}},    {0.5, {"500ms", BadgeColor::orange}},
      {0.9999, {"999ms", BadgeColor::orange}},    {1.0, {"1.00s", BadgeColor::red}},
      {1.5, {"1.50s", BadgeColor::red}}};
  for (const auto& [seconds, badge] : badges) EXPECT_EQ(Diagnostics::stallBadge(seconds), badge) << seconds;
  EXPECT_EQ(Diagnostics::stallDurationText(1.0), "1.000s (1000ms)");
  EXPECT_EQ(Diagnostics::stallDurationText(1.234), "1.234s (1234ms)");
  EXPECT_EQ(Diagnostics::stallDurationText(0.25), "250ms");
  // A damaged file's duration gives no number rather than an undefined conversion.
  EXPECT_EQ(Diagnostics::stallMilliseconds(std::numeric_limits<double>::infinity()), std::nullopt);
  // Finite, but far beyond any integer type once turned into milliseconds, so a check for infinity
  // alone would not catch it.
  EXPECT_EQ(Diagnostics::stallMilliseconds(1e300), std::nullopt);
  // NaN compares false with every bound, so a range check has to be written to reject it.
  EXPECT_EQ(Diagnostics::stallDurationText(std::nan("")), "?");

  auto stall = [](double seconds, std::vector<std::string> frames = {}) {
    StallInspector::Entry e;
    e.durationSeconds = seconds;
    e.frames = std::move(frames);
    return e;
  };
  EXPECT_EQ(Diagnostics::stallMaxText({}), "0ms");
  // The longest stall is taken and written as in the badge, with two decimals from one second on.
  EXPECT_EQ(Diagnostics::stallMaxText({stall(0.15), stall(1.5)}), "1.50s");
  EXPECT_EQ(Diagnostics::stallMaxText({stall(0.15), stall(0.999)}), "999ms");

  EXPECT_EQ(Diagnostics::stallTopFrame({}), std::nullopt);
  // Frames of system libraries are passed over for the first one that says more about the cause.
  EXPECT_EQ(Diagnostics::stallTopFrame({"0 libdispatch.so x", "1 libsystem_c y", "2 orvek main"}), "2 orvek main");
  // When every frame would be passed over, the first stands in, so a stack with frames still gets
  // a top frame.
  EXPECT_EQ(Diagnostics::stallTopFrame({"0 libdispatch.so x", "1 CoreFoundation y"}), "0 libdispatch.so x");
  EXPECT_EQ(Diagnostics::stallTopFrame({"0 UIKitCore _x", "1 b"}), "0 UIKitCore _x");
  // Two underscores make a UIKitCore frame one to pass over; the single one above does not.
  EXPECT_EQ(Diagnostics::stallTopFrame({"0 UIKitCore __x", "1 b"}), "1 b");

  StallInspector::Entry tagged = stall(0.3);
  tagged.buildLabel = "no sha (b412)";
  // The tag marks stalls of another build, so the running build's own label gives none.
  EXPECT_EQ(Diagnostics::stallBuildTag(tagged, "no sha (b412)"), std::nullopt);
  tagged.buildLabel = "";
  EXPECT_EQ(Diagnostics::stallBuildTag(tagged, "no sha (b412)"), std::nullopt);
  tagged.buildLabel = "a1b2c3d";
  EXPECT_EQ(Diagnostics::stallBuildTag(tagged, "no sha (b412)"), "a1b2c3d");

  // Without frames the text still ends in the line break after the summary; with frames, as below,
  // none follows the last.
  EXPECT_EQ(Diagnostics::stallStackText(stall(1.0), "Orvek 1.0 (412)\nlinux 12.0"), "stall 1.000s (1000ms)\nOrvek 1.0 (412)\nlinux 12.0\n");
  EXPECT_EQ(Diagnostics::stallStackText(stall(0.25, {"a", "b"}), "S"), "stall 250ms\nS\na\nb");
  // Numbers are padded to two characters; longer ones such as 123 are kept whole.
  EXPECT_EQ(Diagnostics::frameNumberText(0), " 0");
  EXPECT_EQ(Diagnostics::frameNumberText(9), " 9");
  EXPECT_EQ(Diagnostics::frameNumberText(10), "10");
  EXPECT_EQ(Diagnostics::frameNumberText(123), "123");
}

}  // namespace

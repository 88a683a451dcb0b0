// The day and time rows' texts: the day without the year in the current year and with it otherwise, in the
// locale's order; the time in the locale's hour format.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include "App/Transcript/MessageTimeRows.h"

using namespace orvek;

namespace {

platform::Instant localInstant(int year, int month, int day, int hour = 12, int minute = 0) {
  const QDateTime when(QDate(year, month, day), QTime(hour, minute));
  return platform::Instant::fromUnix(static_cast<double>(when.toSecsSinceEpoch()));
}

TEST(MessageTimeRowsTest, TheDayLabelHasTheYearOnlyOutsideTheCurrentYear) {
  const platform::Instant now = localInstant(2027, 1, 3);
  const struct {
    const char* locale;
    platform::Instant date;
    const char* label;
  } cases[] = {
      {"en_US", localInstant(2027, 1, 15), "Fri, Jan 15"},
      {"en_US", localInstant(2027, 12, 31, 23, 59), "Fri, Dec 31"},
      {"en_US", localInstant(2026, 12, 31), "Thu, Dec 31, 2026"},
      {"en_US", localInstant(2028, 1, 1), "Sat, Jan 1, 2028"},
      {"en_GB", localInstant(2027, 1, 15), "Fri 15 Jan"},
      {"en_GB", localInstant(2026, 3, 2), "Mon 2 Mar 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.label);
    EXPECT_EQ(MessageDaySeparator::dayLabel(c.date, now, QLocale(QString::fromLatin1(c.locale))).toStdString(), c.label);
  }
}

TEST(MessageTimeRowsTest, TheTimeFollowsTheLocalesHourFormat) {
  const platform::Instant date = localInstant(2027, 1, 15, 15, 7);
  EXPECT_EQ(MessageTimestampRow::timeText(date, QLocale(QStringLiteral("en_US"))).toStdString(), "3:07 PM");
  EXPECT_EQ(MessageTimestampRow::timeText(date, QLocale(QStringLiteral("de_DE"))).toStdString(), "15:07");
  // A short format with seconds (the C locale's) keeps the hour and minute.
  EXPECT_EQ(MessageTimestampRow::timeText(localInstant(2027, 1, 15, 8, 0), QLocale::c()).toStdString(), "08:00");
}

}  // namespace

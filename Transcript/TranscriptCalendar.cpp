#include "Transcript/TranscriptCalendar.h"

#include <QDateTime>

#include <cmath>

namespace orvek {

TranscriptCalendar TranscriptCalendar::current() { return TranscriptCalendar{QCalendar(), QTimeZone::systemTimeZone()}; }

DayComponents TranscriptCalendar::dayComponents(platform::Instant date) const {
  const double ms = std::floor(date.unixSeconds() * 1000.0);
  // QDateTime covers far more than any message date; outside that (or not a number) there is no day.
  if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15) return {};
  const QDateTime local =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), timeZone.isValid() ? timeZone : QTimeZone::utc());
  const QDate day = local.date();
  if (!day.isValid()) return {};
  const auto parts = calendar.partsFromDate(day);
  if (!parts.isValid()) return {};
  return DayComponents{parts.year, parts.month, parts.day};
}

}  // namespace orvek

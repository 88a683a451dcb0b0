#pragma once

// The calendar in which transcript rows find day and minute boundaries: a calendar system in a time zone.

#include <QCalendar>
#include <QTimeZone>

#include <optional>

#include "Platform/Instant.h"

namespace orvek {

// Year, month and day of a date in a calendar; a component the calendar cannot give is absent.
struct DayComponents {
  std::optional<int> year;
  std::optional<int> month;
  std::optional<int> day;

  friend bool operator==(const DayComponents&, const DayComponents&) = default;
};

struct TranscriptCalendar {
  QCalendar calendar;  // Gregorian by default
  QTimeZone timeZone;

  // The user's calendar: Gregorian in the system's time zone.
  static TranscriptCalendar current();

  DayComponents dayComponents(platform::Instant date) const;

  friend bool operator==(const TranscriptCalendar& a, const TranscriptCalendar& b) {
    return a.calendar.name() == b.calendar.name() && a.timeZone == b.timeZone;
  }
};

}  // namespace orvek

#pragma once

// The transcript's day and time rows: the day between two faint hairlines ("Sun, Jan 3", with the year when it is
// not this year's), and a message group's time, centred and faint, in the locale's hour format.
//
//   auto* day = new MessageDaySeparator(date, scheduler.nowWall());
//   auto* time = new MessageTimestampRow(date);

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "Platform/Instant.h"

namespace orvek {

class MessageTimestampRow : public QWidget {
  Q_OBJECT
 public:
  explicit MessageTimestampRow(platform::Instant date, QWidget* parent = nullptr);

  // The hour and minute of `date` in the locale's short time format ("3:07 PM", "15:07").
  static QString timeText(platform::Instant date, const QLocale& locale = QLocale());
};

class MessageDaySeparator : public QWidget {
  Q_OBJECT
 public:
  MessageDaySeparator(platform::Instant date, platform::Instant now, QWidget* parent = nullptr);

  // The abbreviated weekday, month and day in the locale's order; with the year when `date` is not in the year of
  // `now` (local calendar).
  static QString dayLabel(platform::Instant date, platform::Instant now, const QLocale& locale = QLocale());
};

}  // namespace orvek

#include "App/Transcript/MessageTimeRows.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

namespace orvek {

namespace {

QDateTime localTime(platform::Instant date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000));
}

// One line of text in a colour role at an opacity, kept at its natural size; it resolves the colour each time it
// paints, so it follows a change of the colour scheme.
class FadedText : public QWidget {
 public:
  FadedText(QString text, ColorRole role, double opacity, double tracking, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), role_(role), opacity_(opacity), tracking_(tracking) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(color(role_, this, opacity_));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
  }
  // The app's font binding sets the font afresh as the text size changes; the tracking goes back on each time.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange) {
      // Qt keeps the spacing in 64ths of a pixel.
      if (font().letterSpacingType() != QFont::AbsoluteSpacing || std::abs(font().letterSpacing() - tracking_) > 0.02) {
        QFont tracked = font();
        tracked.setLetterSpacing(QFont::AbsoluteSpacing, tracking_);
        setFont(tracked);
      }
      updateGeometry();
    }
    QWidget::changeEvent(event);
  }

 private:
  QString text_;
  ColorRole role_;
  double opacity_;
  double tracking_;
};

// A half-point hairline across the room the layout gives it, in the separator colour at half opacity.
class DayRule : public QWidget {
 public:
  explicit DayRule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a point, or one device pixel where a point is a pixel: the thinnest line the screen draws.
    const double thickness = std::max(0.5, 1.0 / devicePixelRatioF());
    painter.fillRect(QRectF(0, (height() - thickness) / 2, width(), thickness), color(ColorRole::separator, this, 0.5));
  }
};

}  // namespace

QString MessageTimestampRow::timeText(platform::Instant date, const QLocale& locale) {
  // Hours and minutes only: some locales' short format carries the seconds too.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(QRegularExpression(QStringLiteral("[:.,]?s+")));
  return locale.toString(localTime(date).time(), format.trimmed());
}

MessageTimestampRow::MessageTimestampRow(platform::Instant date, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("message-timestamp-row"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 6, 0, 2);
  row->setSpacing(0);
  auto* text = new FadedText(timeText(date), ColorRole::secondaryText, 0.55, 0.2, this);
  text->setObjectName(QStringLiteral("message-timestamp-text"));
  setAppFont(text, AppFont::points(11));
  row->addStretch(1);
  row->addWidget(text, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleName(timeText(date));
}

QString MessageDaySeparator::dayLabel(platform::Instant date, platform::Instant now, const QLocale& locale) {
  const QDate day = localTime(date).date();
  const bool thisYear = day.year() == localTime(now).date().year();
  // The locale's short date says whether the day comes before the month.
  const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
  const qsizetype dayAt = shortFormat.indexOf(QLatin1Char('d'));
  const qsizetype monthAt = shortFormat.indexOf(QLatin1Char('M'));
  const bool dayFirst = dayAt >= 0 && monthAt >= 0 && dayAt < monthAt;
  QString format;
  if (dayFirst) {
    format = thisYear ? QStringLiteral("ddd d MMM") : QStringLiteral("ddd d MMM yyyy");
  } else {
    format = thisYear ? QStringLiteral("ddd, MMM d") : QStringLiteral("ddd, MMM d, yyyy");
  }
  return locale.toString(day, format);
}

MessageDaySeparator::MessageDaySeparator(platform::Instant date, platform::Instant now, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("message-day-separator"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  const QString label = dayLabel(date, now);
  auto* text = new FadedText(label, ColorRole::secondaryText, 0.7, 0, this);
  text->setObjectName(QStringLiteral("message-day-separator-text"));
  setAppFont(text, AppFont::points(12));
  row->addWidget(new DayRule(this), 1, Qt::AlignVCenter);
  row->addWidget(text, 0, Qt::AlignVCenter);
  row->addWidget(new DayRule(this), 1, Qt::AlignVCenter);
  setAccessibleName(label);
}

}  // namespace orvek

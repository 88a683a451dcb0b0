// The transcript's day and time rows in the conversation screen, in fixture mode: the day between two hairlines,
// without the year for a day of this year, and the faint centred time in the locale's hour format, at the window's
// two sizes, pictured in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include <string>
#include <utility>

#include "App/Services/AppServices.h"
#include "App/Transcript/MessageTimeRows.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptTimeRowsUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto& defaults = orvek::uitest::appServices().defaults();
    for (const char* key : {"UITest.RichTranscript", "app.colorScheme"}) defaults.removeObject(key);
  }
  orvek::uitest::FixtureLaunch launch_;
};

using homefeedui::shownIn;

// The window, and the row named `row`, in the light and the dark palette.
void pictures(UITestDriver& app, const std::string& name, const QString& row) {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const std::string scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", scheme);
    app.settle();
    app.savePicture(name + "-" + scheme);
    app.savePicture(name + "-row-" + scheme, row);
  }
  defaults.removeObject("app.colorScheme");
  app.settle();
}

TEST_F(TranscriptTimeRowsUITest, TheDayAndTimeRowsAtBothWindowSizesInBothPalettes) {
  for (const auto& [width, height] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    UITestDriver app;
    app.window().resize(width, height);
    auto& defaults = orvek::uitest::appServices().defaults();
    defaults.set("UITest.RichTranscript", true);
    auto* day = qobject_cast<orvek::MessageDaySeparator*>(homefeedui::openAndFindInRows(
        app, "conv-alpha-1", [](QWidget* row) -> QWidget* { return shownIn<orvek::MessageDaySeparator>(row); }));
    ASSERT_NE(day, nullptr);
    auto* messages = homefeedui::shownMessages(app, "conv-alpha-1");
    ASSERT_NE(messages, nullptr);
    auto* list = messages->list();

    // The day: weekday, month and day, with the year only outside the clock's year; two hairlines beside it; 8 points above the row.
    const QString label = day->accessibleName();
    const int year = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(
                                                        orvek::uitest::appServices().platform.scheduler().nowWall().unixSeconds() * 1000))
                         .date()
                         .year();
    // The fixture's transcript is of January 2027: the year shows unless the clock is in that year.
    EXPECT_EQ(label.contains(QStringLiteral("2027")), year != 2027) << label.toStdString() << " now " << year;
    bool weekday = false;
    for (int d = 1; d <= 7; ++d) weekday = weekday || label.startsWith(QLocale().dayName(d, QLocale::ShortFormat));
    EXPECT_TRUE(weekday) << label.toStdString();
    auto* dayText = day->findChild<QWidget*>(QStringLiteral("message-day-separator-text"));
    ASSERT_NE(dayText, nullptr);
    const double dayPixels = dayText->font().pixelSize();
    int rules = 0;
    for (auto* child : day->findChildren<QWidget*>()) {
      if (child != dayText && child->height() == 1 && child->width() > 40) ++rules;
    }
    EXPECT_EQ(rules, 2);
    EXPECT_EQ(day->geometry().top(), 8);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    pictures(app, "transcript-day-separator-" + size, QStringLiteral("message-day-separator"));

    // A time row: the time in the locale's short format, centred in the row, a point smaller than the day.
    orvek::MessageTimestampRow* time = nullptr;
    for (const auto& item : list->items()) {
      list->scrollToRow(item.id);
      app.settle();
      time = shownIn<orvek::MessageTimestampRow>(list->rowWidget(item.id));
      if (time) break;
    }
    ASSERT_NE(time, nullptr);
    // Hours and minutes, "08:00" or "8:00 AM" as the locale has it; no seconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2}[:.]\\d{2}(\\s?\\S+)?$")).match(time->accessibleName()).hasMatch())
        << time->accessibleName().toStdString();
    auto* timeText = time->findChild<QWidget*>(QStringLiteral("message-timestamp-text"));
    ASSERT_NE(timeText, nullptr);
    EXPECT_NEAR(timeText->geometry().center().x(), time->width() / 2, 2);
    EXPECT_NEAR(timeText->font().pixelSize() / dayPixels, 11.0 / 12.0, 0.05);
    EXPECT_NEAR(timeText->font().letterSpacing(), 0.2, 0.02);  // kept in 64ths of a pixel
    pictures(app, "transcript-timestamp-" + size, QStringLiteral("message-timestamp-row"));
  }
}

}  // namespace

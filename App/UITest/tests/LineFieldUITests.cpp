// A long right-to-left text in a line field of the window: 10,000 characters of Hebrew and Arabic words pasted into
// the sidebar's search field and more typed after them land whole, the field shows the end of the text around its
// cursor (laying out only that stretch), and Home brings the start into view. Pictures at 900 x 700 and 1920 x 1080
// in both palettes.

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <string>

#include "App/Look/LineField.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class LineFieldUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

QString longMixedText() {
  const QString words[] = {QStringLiteral("שלום "), QStringLiteral("مرحبا "), QStringLiteral("עולם "),
                           QStringLiteral("بالعالم ")};
  QString text;
  for (int i = 0; text.size() < 10'000; ++i) text += words[i % 4];
  text.truncate(10'000);
  return text;
}

orvek::LineField* shownSearchField(UITestDriver& app) {
  auto* field = app.find<orvek::LineField>(QStringLiteral("home-search-field"));
  if (!field || !field->isVisible()) app.click(QStringLiteral("home-search-button"));
  app.waitUntil([&] {
    field = app.find<orvek::LineField>(QStringLiteral("home-search-field"));
    return field && field->isVisible();
  });
  return field && field->isVisible() ? field : nullptr;
}

// How many pixels of the field's text area differ clearly from its backdrop: glyphs drawn.
int inkedPixels(orvek::LineField* field) {
  QWidget* window = field->window();
  const QImage image = window->grab(QRect(field->mapTo(window, QPoint(0, 0)), field->size())).toImage();
  const QRect area = field->rect().adjusted(8, 4, -30, -4);
  const QColor back = image.pixelColor(area.left(), area.top());
  int inked = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x * image.width() / field->width(), y * image.height() / field->height());
      if (std::abs(c.lightness() - back.lightness()) > 60) ++inked;
    }
  }
  return inked;
}

TEST_F(LineFieldUITest, PastedAndTypedLongRightToLeftTextLandsWholeAndShows) {
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::LineField* field = shownSearchField(app);
  ASSERT_NE(field, nullptr);
  field->clear();
  field->setFocus(Qt::OtherFocusReason);
  app.settle();

  const QString pasted = longMixedText();
  QGuiApplication::clipboard()->setText(pasted);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  app.settle();
  // Typed key by key, as a keyboard layout delivers letters without key codes of their own.
  for (const QChar letter : QStringLiteral(" סוף")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(letter));
    QApplication::sendEvent(field, &release);
    app.settle();
  }

  const QString expected = pasted + QStringLiteral(" סוף");
  EXPECT_EQ(field->text().size(), expected.size());
  EXPECT_TRUE(field->text() == expected);
  EXPECT_EQ(field->cursorPosition(), expected.size());

  // Only a stretch around the cursor is laid out, and it is drawn.
  const auto [from, to] = field->laidOutRange();
  EXPECT_EQ(to, expected.size());
  EXPECT_LT(to - from, 3'000);
  EXPECT_GT(inkedPixels(field), 40);
  EXPECT_TRUE(field->rect().contains(field->cursorRect().center()));

  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    const std::string name = "line-field-long-rtl-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&app.window(), name, [&] {
      app.settle();
      // The text shows in both palettes.
      EXPECT_GT(inkedPixels(field), 40) << name;
    })) << name;
  }

  // Home shows the text's start; the text stays whole.
  QTest::keyClick(field, Qt::Key_Home);
  app.settle();
  EXPECT_EQ(field->cursorPosition(), 0);
  EXPECT_EQ(field->laidOutRange().first, 0);
  EXPECT_GT(inkedPixels(field), 40);
  EXPECT_TRUE(field->text() == expected);

  field->clear();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

}  // namespace

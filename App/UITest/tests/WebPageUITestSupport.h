#pragma once

// Waiting for a web view in a UI test: WebEngine loads and draws in real time, outside the app's virtual clock.
//
//   ASSERT_TRUE(webpageui::waitForPage(app, [&] { return controller->title.peek() == "Docs"; }));
//   ASSERT_TRUE(webpageui::waitForPage(app, [&] { return webpageui::drawn(*view); }));

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <functional>

#include "App/UITest/UITestDriver.h"

namespace webpageui {

// Settles the app's queue while real time passes, until the condition holds (at most 60 s).
inline bool waitForPage(orvek::uitest::UITestDriver& app, const std::function<bool()>& condition) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < 60000) {
    app.settle();
    if (condition()) return true;
    QTest::qWait(20);
  }
  return false;
}

// Whether a picture of the widget shows anything but one colour (a web view shows its page a few frames after it
// loaded).
inline bool drawn(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace webpageui

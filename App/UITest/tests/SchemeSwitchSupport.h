#pragma once

// Checks that a shown widget's fill follows a change of the colour scheme made while it is on screen: the scheme is
// switched on the application palette (as the app's style does), the window is grabbed as it shows, and the fill's
// pixel must be the role's colour of the new scheme over what lies behind it.
//
//   schemeswitch::expectFillFollows(app, box, {8, 4}, orvek::ColorRole::error, 0.08, {-4, 4});

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/UITest/UITestDriver.h"

namespace schemeswitch {

// `top` at `alpha` (times its own alpha) laid over the opaque `behind`.
inline QColor over(const QColor& top, double alpha, const QColor& behind) {
  const double a = top.alphaF() * alpha;
  auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1.0 - a))); };
  return QColor(mix(top.red(), behind.red()), mix(top.green(), behind.green()), mix(top.blue(), behind.blue()));
}

inline int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

inline std::string describe(const QColor& c) { return c.name().toStdString(); }

// The pixel of `widget`'s window at `at` (in the widget's coordinates), as the window shows it now.
inline QColor shownPixel(QWidget* widget, QPoint at) {
  QWidget* window = widget->window();
  const QImage shot = window->grab().toImage();
  const QPoint p = widget->mapTo(window, at) * shot.devicePixelRatio();
  return shot.pixelColor(p);
}

// Switches to dark, then back to light, while `widget` is shown; in each the pixel at `fillAt` must be `role` (at
// `alpha`) over the pixel at `behindAt` (both in the widget's coordinates; `behindAt` lies outside the fill). The
// two schemes' colours must differ enough that a fill left in the old one is seen.
inline void expectFillFollows(orvek::uitest::UITestDriver& app, QWidget* widget, QPoint fillAt, orvek::ColorRole role,
                              double alpha, QPoint behindAt, const std::string& what) {
  ASSERT_NE(widget, nullptr) << what;
  ASSERT_TRUE(widget->isVisible()) << what;
  const QPalette before = QApplication::palette();
  constexpr int kTolerance = 2;
  for (const auto scheme : {orvek::ColorScheme::dark, orvek::ColorScheme::light}) {
    const bool dark = scheme == orvek::ColorScheme::dark;
    SCOPED_TRACE(what + (dark ? " (dark)" : " (light)"));
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    app.settle();
    const QColor behind = shownPixel(widget, behindAt);
    const QColor shown = shownPixel(widget, fillAt);
    const QColor wanted = over(orvek::color(role, orvek::paletteFor(scheme)), alpha, behind);
    const QColor stale =
        over(orvek::color(role, orvek::paletteFor(dark ? orvek::ColorScheme::light : orvek::ColorScheme::dark)), alpha,
             behind);
    ASSERT_GT(distance(wanted, stale), kTolerance) << "the schemes' fills cannot be told apart here";
    EXPECT_LE(distance(shown, wanted), kTolerance)
        << "fill " << describe(shown) << ", wanted " << describe(wanted) << " over " << describe(behind)
        << " (the other scheme's would be " << describe(stale) << ")";
  }
  QApplication::setPalette(before);
  app.settle();
}

}  // namespace schemeswitch

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "App/Look/AppStyle.h"
#include "App/Look/PlatformShim.h"

namespace {

using orvek::ShimColor;

TEST(PlatformShim, GreysFollowTheScheme) {
  struct Case {
    ShimColor which;
    double light, lightAlpha, dark, darkAlpha;
  };
  const Case cases[] = {
      {ShimColor::secondarySystemBackground, 0.949, 1, 0.11, 1},
      {ShimColor::tertiarySystemGroupedBackground, 0.949, 1, 0.173, 1},
      {ShimColor::systemGray3, 0.78, 1, 0.282, 1},
      {ShimColor::systemGray5, 0.898, 1, 0.176, 1},
      {ShimColor::systemGray6, 0.949, 1, 0.11, 1},
      {ShimColor::tertiarySystemBackground, 1.0, 1, 0.22, 1},
      {ShimColor::primaryFill, 0.47, 0.2, 0.91, 0.2},
      {ShimColor::tertiaryFill, 0.46, 0.12, 0.91, 0.12},
      {ShimColor::secondarySystemGroupedBackground, 1.0, 1, 0.11, 1},
  };
  for (const auto& c : cases) {
    const QColor light = orvek::shimColor(c.which, orvek::lightPalette());
    const QColor dark = orvek::shimColor(c.which, orvek::darkPalette());
    EXPECT_NEAR(light.redF(), c.light, 0.005) << static_cast<int>(c.which);
    EXPECT_NEAR(light.alphaF(), c.lightAlpha, 0.005);
    EXPECT_NEAR(dark.redF(), c.dark, 0.005) << static_cast<int>(c.which);
    EXPECT_NEAR(dark.alphaF(), c.darkAlpha, 0.005);
    EXPECT_EQ(light.redF(), light.blueF());  // greys
  }
  // The dark scheme's tertiary background is lighter than its grouped one; its fills lighten rather than darken.
  EXPECT_GT(orvek::shimColor(ShimColor::tertiarySystemBackground, orvek::darkPalette()).lightness(),
            orvek::shimColor(ShimColor::secondarySystemGroupedBackground, orvek::darkPalette()).lightness());
  EXPECT_GT(orvek::shimColor(ShimColor::primaryFill, orvek::darkPalette()).lightness(),
            orvek::shimColor(ShimColor::primaryFill, orvek::lightPalette()).lightness());
}

TEST(PlatformShim, LayerHostViewLetsClicksThroughAndHearsItsLifeCycle) {
  struct Counting : orvek::LayerHostView {
    using orvek::LayerHostView::LayerHostView;
    int layouts = 0;
    int moves = 0;
    void layoutSubviews() override { ++layouts; }
    void didMoveToWindow() override { ++moves; }
  };
  QWidget window;
  window.resize(200, 100);
  auto* behind = new QPushButton(QStringLiteral("Behind"), &window);
  behind->setGeometry(0, 0, 200, 100);
  auto* layer = new Counting(&window);
  layer->setGeometry(0, 0, 200, 100);
  layer->raise();
  window.show();
  EXPECT_GE(layer->moves, 1);
  layer->resize(150, 80);
  EXPECT_GE(layer->layouts, 1);
  int clicks = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++clicks; });
  EXPECT_EQ(window.childAt(QPoint(50, 50)), behind);
  QTest::mouseClick(window.childAt(QPoint(50, 50)), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  orvek::Haptics::impactOccurred();  // plays nothing, returns at once
}

}  // namespace

namespace {

TEST(PlatformShim, PNGBytesAndTheEndOfEditing) {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::green);
  const auto png = orvek::pngData(image);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->startsWith("\x89PNG"));
  EXPECT_EQ(QImage::fromData(*png, "PNG").size(), QSize(3, 2));
  EXPECT_EQ(orvek::pngData(QImage()), std::nullopt);

  // Without an active window nothing happens; with one, its focused field loses the focus.
  orvek::clearKeyWindowFocus();
  QWidget window;
  auto* field = new QPushButton("field", &window);
  field->setFocusPolicy(Qt::StrongFocus);
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "the platform gives no active window";
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  orvek::clearKeyWindowFocus();
  EXPECT_FALSE(field->hasFocus());
}

}  // namespace

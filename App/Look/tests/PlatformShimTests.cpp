/*
 * Exercises the widget and image helpers of PlatformShim against live Qt widgets. One test stacks
 * a layer view over a button and checks its callbacks and click-through; the other checks PNG
 * encoding and focus clearing.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "App/Look/PlatformShim.h"

namespace {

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
  // The smaller layer still covers (50, 50), so the click below is aimed at a point where both
  // widgets overlap.
  layer->resize(150, 80);
  EXPECT_GE(layer->layouts, 1);
  int clicks = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++clicks; });
  EXPECT_EQ(window.childAt(QPoint(50, 50)), behind);
  // mouseClick delivers to the widget it is given without hit testing, so childAt has to pick the
  // target.
  QTest::mouseClick(window.childAt(QPoint(50, 50)), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

}  // namespace

namespace {

TEST(PlatformShim, PNGBytesAndTheEndOfEditing) {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::green);
  const auto png = orvek::pngData(image);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->startsWith("\x89PNG"));
  // Decoding the bytes again proves a whole image was written, not just a signature.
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
  // Without this check, the final expectation could pass on a field that never had focus.
  ASSERT_TRUE(field->hasFocus());
  orvek::clearKeyWindowFocus();
  EXPECT_FALSE(field->hasFocus());
}

}  // namespace

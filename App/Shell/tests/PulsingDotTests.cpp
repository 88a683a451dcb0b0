#include "App/Shell/PulsingDot.h"

#include "BarsTestSupport.h"

#include <QtCore/QAbstractAnimation>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace orvek {
namespace {

class PulsingDotTest : public ::testing::Test {
 protected:
  ~PulsingDotTest() override { setReduceMotionOverride({}); }
  void reduceMotion(bool on) {
    setReduceMotionOverride([on] { return on; });
  }
};

TEST_F(PulsingDotTest, AsksForItsDiameterAndDrawsACapsuleOfItsBounds) {
  PulsingDot dot(Qt::red, 8);
  EXPECT_EQ(dot.sizeHint(), QSize(8, 8));
  dot.resize(8, 8);
  EXPECT_DOUBLE_EQ(dot.cornerRadius(), 4);
  dot.resize(10, 6);
  EXPECT_DOUBLE_EQ(dot.cornerRadius(), 3);
  dot.setDiameter(9);
  EXPECT_EQ(dot.sizeHint(), QSize(9, 9));

  // The same colour again asks for no repaint; another one does.
  dot.setColor(Qt::red);
  EXPECT_EQ(dot.colorRepaints(), 0);
  dot.setColor(Qt::blue);
  EXPECT_EQ(dot.colorRepaints(), 1);
  EXPECT_EQ(dot.color(), QColor(Qt::blue));
}

TEST_F(PulsingDotTest, PulsesOnceForItsLifeUnlessMotionIsReducedWhenShown) {
  reduceMotion(false);
  QWidget first;
  auto* dot = new PulsingDot(QColor(0xff, 0x3b, 0x30), 9, &first);
  EXPECT_EQ(dot->pulse(), nullptr);
  first.show();
  ASSERT_NE(dot->pulse(), nullptr);
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
  EXPECT_EQ(dot->pulse()->loopCount(), -1);
  EXPECT_EQ(dot->pulse()->duration(), 1000);  // out and back
  QAbstractAnimation* pulse = dot->pulse();

  // Moving to another window keeps the one running pulse.
  QWidget second;
  second.show();
  dot->setParent(&second);
  dot->show();
  EXPECT_EQ(dot->pulse(), pulse);
  EXPECT_EQ(dot->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

  // Reduced motion at the moment it is shown: still, fully opaque.
  reduceMotion(true);
  QWidget still;
  auto* stillDot = new PulsingDot(Qt::red, 8, &still);
  still.show();
  EXPECT_EQ(stillDot->pulse(), nullptr);
  EXPECT_DOUBLE_EQ(stillDot->dotOpacity(), 1.0);
  // A later change of the setting does nothing while it is shown; the next showing with motion allowed pulses.
  reduceMotion(false);
  EXPECT_EQ(stillDot->pulse(), nullptr);
  stillDot->hide();
  stillDot->show();
  EXPECT_NE(stillDot->pulse(), nullptr);
}

TEST_F(PulsingDotTest, ClicksReachTheViewBeneath) {
  reduceMotion(true);
  QWidget window;
  auto* button = new QPushButton("Under", &window);
  button->setGeometry(0, 0, 60, 30);
  auto* dot = new PulsingDot(Qt::red, 20, &window);
  dot->setGeometry(20, 5, 20, 20);
  dot->raise();
  window.resize(80, 40);
  window.show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  barstest::clickAt(&window, QPoint(30, 15));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(barstest::saveWidget(window, "pulsing-dot").isEmpty());
}

}  // namespace
}  // namespace orvek

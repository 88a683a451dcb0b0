#include "App/Look/PulsingDot.h"

#include <QtCore/QAbstractAnimation>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Pump.h"

namespace orvek {
namespace {

// Saves <build>/screens/<name>.png of the widget; answers the path ("" when not saved).
QString saveDotPicture(QWidget& widget, const QString& name) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget.grab().toImage().save(path) ? path : QString();
}

// A press and release at a point of the window, delivered to the widget under it.
void clickInWindowAt(QWidget* window, QPoint pos) {
  QWidget* target = window->childAt(pos);
  if (target == nullptr) target = window;
  const QPointF local = target->mapFrom(window, QPointF(pos));
  const QPointF global = window->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// The rectangles painted in a widget, in the coordinates of `into`.
class PaintLog : public QObject {
 public:
  PaintLog(QWidget* watched, QWidget* into) : watched_(watched), into_(into) { watched->installEventFilter(this); }
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == watched_ && event->type() == QEvent::Paint) {
      const QRect r = static_cast<QPaintEvent*>(event)->rect();
      rects.emplace_back(watched_->mapTo(into_, r.topLeft()), r.size());
    }
    return false;
  }

 private:
  QWidget* watched_;
  QWidget* into_;
};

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
  clickInWindowAt(&window, QPoint(30, 15));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(saveDotPicture(window, "pulsing-dot").isEmpty());
}

TEST_F(PulsingDotTest, PausesOutOfSightAndRepaintsOnlyItsOwnRectAtMostThirtyTimesASecond) {
  reduceMotion(false);
  QWidget window;
  window.resize(200, 120);
  auto* dot = new PulsingDot(Qt::red, 9, &window);
  dot->move(100, 50);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_NE(dot->pulse(), nullptr);
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);

  // Running: the window repaints only under the dot, and the dot at most once per frame interval.
  QCoreApplication::processEvents();
  PaintLog windowPaints(&window, &window);
  PaintLog dotPaints(dot, &window);
  // However slowly the machine turns, the paints never outrun one per frame interval of the time they took.
  QElapsedTimer painting;
  painting.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return dotPaints.rects.size() >= 15; }, 30000));
  EXPECT_LE(dotPaints.rects.size(), static_cast<std::size_t>(painting.elapsed() / PulsingDot::kFrameIntervalMs + 3));
  for (const QRect& r : windowPaints.rects) EXPECT_TRUE(dot->geometry().contains(r)) << r.x() << "," << r.y();
  for (const QRect& r : dotPaints.rects) EXPECT_TRUE(dot->geometry().contains(r)) << r.x() << "," << r.y();

  // Hidden: paused, nothing painted; shown again: running on from where it was.
  dot->hide();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Paused);
  const int at = dot->pulse()->currentTime();
  dotPaints.rects.clear();
  // A running animation beside it shows that the animation timer went on ticking meanwhile.
  QVariantAnimation beside;
  beside.setDuration(60000);
  beside.setStartValue(0.0);
  beside.setEndValue(1.0);
  beside.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return beside.currentTime() >= 150; }, 30000));
  beside.stop();
  EXPECT_EQ(dot->pulse()->currentTime(), at);
  EXPECT_TRUE(dotPaints.rects.empty());
  dot->show();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);

  // Hidden with its parent, and while the window is minimised.
  auto* holder = new QWidget(&window);
  dot->setParent(holder);
  holder->show();
  dot->show();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
  holder->hide();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Paused);
  holder->show();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
  window.setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Paused);
  window.setWindowState(Qt::WindowNoState);
  QCoreApplication::processEvents();
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
}

}  // namespace
}  // namespace orvek

/*
 * Counts the paints a busy QProgressBar gets while StyleAnimationPacing filters its style
 * animation updates, and checks that the bar keeps moving without repainting faster than about
 * thirty times a second. The first test runs the real event loop with the pacing installed on the
 * application, so its bounds are loose. The second sends hand-made events to a filter of its own
 * and steps the clock itself, so the counts can be pinned closely.
 */
#include "Platform/Widgets/StyleAnimationPacing.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include "TestSupport/Pump.h"

using namespace platform;

namespace {

class BarPaints : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the paint go on to the bar, so counting does not change what is measured.
    return false;
  }
};

// Paints of a shown busy bar over `ms` milliseconds of the real event loop.
int paintsOfABusyBar(int ms, QProgressBar& bar) {
  BarPaints counter;
  bar.installEventFilter(&counter);
  QElapsedTimer real;
  real.start();
  testsupport::pumpUntil([&] { return real.elapsed() >= ms; }, ms + 2000);
  bar.removeEventFilter(&counter);
  return counter.paints;
}

TEST(StyleAnimationPacing, ABusyBarRepaintsAtMostThirtyTimesASecond) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QWidget window;
  auto* bar = new QProgressBar(&window);
  // An empty range of 0 to 0 makes the bar busy: the style animates it with no change of value.
  bar->setRange(0, 0);
  bar->setGeometry(10, 10, 120, 8);
  window.resize(200, 40);
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return window.windowHandle()->isExposed(); }));
  auto* pacing = StyleAnimationPacing::install(*qApp);
  EXPECT_EQ(StyleAnimationPacing::install(*qApp), pacing);
  // Updates may have passed since the install, so only the difference over the measured second is
  // compared.
  const int passedBefore = pacing->passed();
  const int paints = paintsOfABusyBar(1000, *bar);
  EXPECT_GT(paints, 5);   // it still moves
  EXPECT_LE(paints, 34);  // the style alone asks for 60
  EXPECT_GT(pacing->held(), 0);
  EXPECT_LE(pacing->passed() - passedBefore, 34);
  // A bar that is gone leaves nothing behind, and another one is paced on its own.
  delete bar;
  auto* second = new QProgressBar(&window);
  second->setRange(0, 0);
  second->setGeometry(10, 10, 120, 8);
  second->show();
  EXPECT_GT(paintsOfABusyBar(500, *second), 2);
  delete pacing;
}

TEST(StyleAnimationPacing, UpdatesCloserThanTheIntervalAreHeldOnTheClockItReads) {
  QWidget window;
  auto* bar = new QProgressBar(&window);
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return window.windowHandle()->isExposed(); }));
  StyleAnimationPacing pacing(30);
  auto now = ContinuousInstant::fromNanoseconds(1'000'000'000);
  pacing.setNow([&] { return now; });
  bar->installEventFilter(&pacing);
  // A thousand steps of 1 ms cover one second. Thirty a second means a gap of about 33 ms, so some
  // 30 updates pass and some 970 are held.
  for (int ms = 0; ms < 1000; ++ms) {
    now = now + std::chrono::milliseconds(1);
    QEvent update(QEvent::StyleAnimationUpdate);
    // A QEvent starts out accepted. Without this the check after sending would hold even if
    // nothing had handled the event.
    update.setAccepted(false);
    QCoreApplication::sendEvent(bar, &update);
    EXPECT_TRUE(update.isAccepted());  // held or repainted, the animation goes on
  }
  EXPECT_GE(pacing.passed(), 29);
  EXPECT_LE(pacing.passed(), 31);
  EXPECT_EQ(pacing.passed() + pacing.held(), 1000);
}

}  // namespace

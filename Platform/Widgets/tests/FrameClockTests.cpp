/*
 * Checks when a FrameClock delivers frames: at what rate, while its widget can or cannot be seen,
 * and after the widget is gone. Most checks wake the clock by hand against a time the fixture
 * moves, so frame counts do not depend on the machine's speed. The shared timer is tested apart,
 * with the scheduler's time and a running event loop.
 */
#include "Platform/Widgets/FrameClock.h"

#include <QtGui/QWindow>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Scheduler.h"
#include "TestSupport/Pump.h"

using namespace platform;

namespace {

// A shown window with one animated child, its clock reading a clock the test moves.
struct Animated {
  QWidget window;
  QStackedWidget* stack = new QStackedWidget(&window);
  QWidget* page = new QWidget;
  QWidget* other = new QWidget;
  QWidget* child = new QWidget(page);
  ContinuousInstant now = ContinuousInstant::fromNanoseconds(1'000'000'000);
  std::vector<Duration> frames;
  FrameClock* clock = nullptr;

  explicit Animated(double framesPerSecond) {
    window.resize(200, 100);
    stack->setGeometry(0, 0, 200, 100);
    stack->addWidget(page);
    stack->addWidget(other);
    child->setGeometry(10, 10, 20, 20);
    // The clock is a child of the animated widget and is deleted with it, so the fixture keeps a
    // plain pointer. Both callbacks hold `this`, so an Animated must stay where it was built.
    clock = new FrameClock(child, framesPerSecond, [this](Duration elapsed) { frames.push_back(elapsed); });
    clock->setNow([this] { return now; });
    window.show();
    EXPECT_TRUE(testsupport::pumpUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  }

  // Wakes the clock once a millisecond for `ms` milliseconds; the number of frames delivered.
  int run(int ms) {
    // No events are processed in this loop, so the frames counted come from these direct ticks and
    // not from the shared timer.
    int delivered = 0;
    for (int i = 0; i < ms; ++i) {
      now = now + std::chrono::milliseconds(1);
      if (clock->tick()) ++delivered;
    }
    return delivered;
  }
};

TEST(FrameClock, DeliversAtMostItsRateHoweverOftenItIsWoken) {
  for (const double fps : {10.0, 30.0, 60.0}) {
    Animated a(fps);
    a.clock->start();
    EXPECT_TRUE(a.clock->isTicking());
    const int frames = a.run(2000);
    // At 30 frames a second, two seconds may give 59 to 61 frames: one frame of slack either way,
    // as a frame's 33.3 ms do not fall on whole milliseconds.
    EXPECT_LE(frames, static_cast<int>(2 * fps) + 1) << fps;
    EXPECT_GE(frames, static_cast<int>(2 * fps) - 1) << fps;
    // Frames carry the time since the start, in order.
    ASSERT_FALSE(a.frames.empty());
    EXPECT_LE(a.frames.back(), std::chrono::milliseconds(2000));
    EXPECT_TRUE(std::is_sorted(a.frames.begin(), a.frames.end()));
    EXPECT_EQ(a.clock->frameCount(), frames);
  }
  // A rate above the cap of the clock itself is held to it.
  Animated fast(1000);
  fast.clock->start();
  // Woken 1000 times in the second, the clock may deliver 121 frames at most, far below the rate
  // asked for.
  EXPECT_LE(fast.run(1000), 121);
}

TEST(FrameClock, PausesWhileTheWidgetCannotBeSeenAndResumes) {
  struct Case {
    std::string name;
    std::function<void(Animated&)> hide;
    std::function<void(Animated&)> show;
  };
  const std::vector<Case> cases = {
      {"the widget hidden", [](Animated& a) { a.child->hide(); }, [](Animated& a) { a.child->show(); }},
      {"an ancestor hidden", [](Animated& a) { a.stack->hide(); }, [](Animated& a) { a.stack->show(); }},
      {"another page shown", [](Animated& a) { a.stack->setCurrentWidget(a.other); },
       [](Animated& a) { a.stack->setCurrentWidget(a.page); }},
      {"the window minimised", [](Animated& a) { a.window.setWindowState(Qt::WindowMinimized); },
       [](Animated& a) { a.window.setWindowState(Qt::WindowNoState); }},
      {"the window hidden", [](Animated& a) { a.window.hide(); }, [](Animated& a) { a.window.show(); }},
  };
  for (const auto& c : cases) {
    Animated a(30);
    a.clock->start();
    EXPECT_GT(a.run(200), 0) << c.name;
    c.hide(a);
    // Some of these changes reach the clock only through queued events, so they are processed
    // before its state is read.
    testsupport::pumpPending();
    EXPECT_FALSE(a.clock->widgetCanBeSeen()) << c.name;
    EXPECT_FALSE(a.clock->isTicking()) << c.name;  // no timer wakes it
    EXPECT_EQ(a.run(500), 0) << c.name;
    // Running and ticking are separate states: a hidden widget's clock stays started, which is why
    // showing the widget resumes it without another start().
    EXPECT_TRUE(a.clock->isRunning()) << c.name;
    c.show(a);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return a.clock->isTicking(); })) << c.name;
    const auto before = a.frames.size();
    EXPECT_GT(a.run(200), 0) << c.name;
    // The loop kept its time while paused.
    EXPECT_GE(a.frames[before], std::chrono::milliseconds(700)) << c.name;
  }
}

TEST(FrameClock, SkipsFramesWhileTheWidgetLiesOutsideItsParentsAndStopsForGood) {
  Animated a(30);
  a.clock->start();
  a.child->move(500, 10);  // wholly outside the page
  EXPECT_EQ(a.run(300), 0);
  // Unlike a hidden widget, one moved out of sight keeps its clock ticking; only the frames are
  // held back.
  EXPECT_TRUE(a.clock->isTicking());
  a.child->move(10, 10);
  EXPECT_GT(a.run(300), 0);
  a.clock->stop();
  EXPECT_FALSE(a.clock->isTicking());
  EXPECT_EQ(a.run(300), 0);
  // Not started: nothing, even when shown.
  Animated idle(30);
  EXPECT_FALSE(idle.clock->isTicking());
  EXPECT_EQ(idle.run(300), 0);
}

TEST(FrameClock, TheSharedTimerWakesRunningClocksAndAGoneWidgetTakesItsClock) {
  auto a = std::make_unique<Animated>(60);
  // Pumping events does not move the fixture's own time, so a clock driven by the real timer needs
  // the scheduler's time to get past its first frames.
  a->clock->setNow([] { return Scheduler::shared().now(); });
  a->clock->start();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return a->frames.size() >= 3; }));
  // The widget goes while its clock ticks; the timer carries on for the others.
  Animated b(60);
  b.clock->setNow([] { return Scheduler::shared().now(); });
  b.clock->start();
  // This deletes the clock too, so a->clock must not be used from here on. The child leaves its
  // parent's list as it goes, so the reset below does not delete it twice.
  delete a->child;
  a.reset();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return b.frames.size() >= 3; }));
}

TEST(FrameClock, StepsOfALoop) {
  using std::chrono::milliseconds;
  EXPECT_EQ(FrameClock::stepAt(milliseconds(0), milliseconds(100), 8), 0);
  EXPECT_EQ(FrameClock::stepAt(milliseconds(99), milliseconds(100), 8), 0);
  EXPECT_EQ(FrameClock::stepAt(milliseconds(100), milliseconds(100), 8), 1);
  // 850 ms is step 8 of a loop with steps 0 to 7, so it wraps to 0. Negative time and a step
  // length of zero give 0 as well.
  EXPECT_EQ(FrameClock::stepAt(milliseconds(850), milliseconds(100), 8), 0);
  EXPECT_EQ(FrameClock::stepAt(milliseconds(-5), milliseconds(100), 8), 0);
  EXPECT_EQ(FrameClock::stepAt(milliseconds(500), milliseconds(0), 8), 0);
}

}  // namespace

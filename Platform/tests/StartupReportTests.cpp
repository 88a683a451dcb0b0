#include "Platform/StartupReport.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport/ChildTest.h"
#include "TestSupport/Pump.h"

using namespace platform;


// The process has one first paint, so the whole course is one test, run in a child process of its own (this process
// may have had its paint in an earlier run of the test): work handed over before it waits for it, runs after the
// paint's own turn in the order given, and work handed over later (or by that work) runs on a later turn.
TEST(StartupReport, WorkHandedOverBeforeTheFirstPaintRunsAfterItInOrder) {
  if (!std::getenv("ORVEK_STARTUP_REPORT_PAINT_CHILD")) {
    const auto run = testsupport::runTestInChild(
        "ORVEK_STARTUP_REPORT_PAINT_CHILD", QStringLiteral("StartupReport.WorkHandedOverBeforeTheFirstPaintRunsAfterItInOrder"));
    ASSERT_TRUE(run.finished) << "the program did not end";
    EXPECT_TRUE(run.passed()) << run.output;
    return;
  }
  std::vector<int> ran;
  afterFirstWindowPainted([&] { ran.push_back(1); });
  afterFirstWindowPainted([&] {
    ran.push_back(2);
    afterFirstWindowPainted([&] { ran.push_back(4); });
  });
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran.empty()) << "ran before any window painted";

  noteFirstWindowPainted();
  EXPECT_TRUE(ran.empty()) << "ran inside the paint";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return ran.size() == 3; }, 30000));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));

  // A second paint starts nothing again; work handed over now runs on a later turn, not inside the call.
  noteFirstWindowPainted();
  afterFirstWindowPainted([&] { ran.push_back(5); });
  EXPECT_EQ(ran.size(), 3u);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return ran.size() == 4; }, 30000));
  EXPECT_EQ(ran.back(), 5);
}

// A launch that paints no main window (a sign-in callback handed on to the running app) still gets the work, once the
// wait for a window has passed; the child process has had no paint.
TEST(StartupReport, WorkRunsWithoutAPaintOnceTheWaitForAWindowHasPassed) {
  if (std::getenv("ORVEK_STARTUP_REPORT_CHILD")) {
    QElapsedTimer handedOver;
    handedOver.start();
    bool ran = false;
    qint64 ranAfterMs = -1;
    afterFirstWindowPainted([&] {
      ran = true;
      ranAfterMs = handedOver.elapsed();
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran) << "ran at once";
    ASSERT_TRUE(testsupport::pumpUntil([&] { return ran; }, 30000));
    // Not before the wait (a coarse timer may fire up to a twentieth early).
    EXPECT_GE(ranAfterMs, kFirstWindowWaitMs * 9 / 10);
    return;
  }
  const auto run = testsupport::runTestInChild(
      "ORVEK_STARTUP_REPORT_CHILD", QStringLiteral("StartupReport.WorkRunsWithoutAPaintOnceTheWaitForAWindowHasPassed"));
  ASSERT_TRUE(run.finished) << "the program did not end";
  EXPECT_TRUE(run.passed()) << run.output;
}

// A first window that paints a stand-in while its content loads: the work waits past the window's first paint for
// the content's, and a content that never paints lets it go once the wait for a window has passed.
TEST(StartupReport, WorkHeldForTheContentRunsAfterTheContentsFirstPaint) {
  if (std::getenv("ORVEK_STARTUP_REPORT_HELD_CHILD")) {
    const char* course = std::getenv("ORVEK_STARTUP_REPORT_HELD_COURSE");
    const bool contentPaints = course && std::string(course) == "content";
    holdUntilFirstContentPainted();
    QElapsedTimer held;
    held.start();
    bool ran = false;
    qint64 ranAfterMs = -1;
    afterFirstWindowPainted([&] {
      ran = true;
      ranAfterMs = held.elapsed();
    });
    noteFirstWindowPainted();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran) << "ran after the stand-in's paint";
    if (contentPaints) {
      noteFirstContentPainted();
      EXPECT_FALSE(ran) << "ran inside the content's paint";
      ASSERT_TRUE(testsupport::pumpUntil([&] { return ran; }, 30000));
      EXPECT_LT(ranAfterMs, kFirstWindowWaitMs);
    } else {
      ASSERT_TRUE(testsupport::pumpUntil([&] { return ran; }, 30000));
      EXPECT_GE(ranAfterMs, kFirstWindowWaitMs * 9 / 10);
    }
    // Once started, a later hold holds nothing.
    holdUntilFirstContentPainted();
    bool later = false;
    afterFirstWindowPainted([&] { later = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return later; }, 30000));
    return;
  }
  for (const char* course : {"content", "no content"}) {
    SCOPED_TRACE(course);
    const auto run = testsupport::runTestInChild(
        "ORVEK_STARTUP_REPORT_HELD_CHILD",
        QStringLiteral("StartupReport.WorkHeldForTheContentRunsAfterTheContentsFirstPaint"),
        {{QStringLiteral("ORVEK_STARTUP_REPORT_HELD_COURSE"), QString::fromLatin1(course)}});
    ASSERT_TRUE(run.finished) << "the program did not end";
    EXPECT_TRUE(run.passed()) << run.output;
  }
}

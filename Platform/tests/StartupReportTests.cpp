#include "Platform/StartupReport.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include <functional>
#include <vector>

using namespace platform;

namespace {

// Turns the main queue until `done` holds or a generous deadline passes.
bool waitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(30'000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

}  // namespace

// The process has one first paint, so the whole course is one test: work handed over before it waits for it, runs
// after the paint's own turn in the order given, and work handed over later (or by that work) runs on a later turn.
TEST(StartupReport, WorkHandedOverBeforeTheFirstPaintRunsAfterItInOrder) {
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
  ASSERT_TRUE(waitFor([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));

  // A second paint starts nothing again; work handed over now runs on a later turn, not inside the call.
  noteFirstWindowPainted();
  afterFirstWindowPainted([&] { ran.push_back(5); });
  EXPECT_EQ(ran.size(), 3u);
  ASSERT_TRUE(waitFor([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran.back(), 5);
}

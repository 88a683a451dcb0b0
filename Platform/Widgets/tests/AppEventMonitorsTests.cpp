#include "Platform/Widgets/AppEventMonitors.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

using platform::AppEventMonitorRegistration;
using platform::AppEventMonitors;

namespace {

// A widget that records the key presses that reach it.
class KeyTarget : public QWidget {
 public:
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++presses;
    event->accept();
  }
};

void pressKey(QObject* target, int key = Qt::Key_A) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(target, &press);
}

}  // namespace

TEST(AppEventMonitorsRegistry, MonitorsSeeEveryEventAndTheFirstFilterThatAnswersTrueConsumesIt) {
  AppEventMonitors monitors;
  const auto before = monitors.count();
  KeyTarget target;
  std::vector<std::string> calls;
  bool consume = true;
  AppEventMonitorRegistration first(monitors, monitors.addFilter({QEvent::KeyPress}, [&](QObject* watched, QEvent*) {
    if (watched != &target) return false;
    calls.push_back("filter 1");
    return consume;
  }));
  AppEventMonitorRegistration second(monitors, monitors.addFilter({QEvent::KeyPress}, [&](QObject* watched, QEvent*) {
    if (watched == &target) calls.push_back("filter 2");
    return false;
  }));
  // Registered after the filters, yet it runs before them and sees the consumed event too.
  AppEventMonitorRegistration watcher(monitors, monitors.add({QEvent::KeyPress, QEvent::KeyRelease}, [&](QObject* w, QEvent*) {
    if (w == &target) calls.push_back("monitor");
  }));
  AppEventMonitorRegistration other(monitors, monitors.add({QEvent::MouseButtonPress}, [&](QObject* w, QEvent*) {
    if (w == &target) calls.push_back("mouse monitor");
  }));
  EXPECT_EQ(monitors.count(), before + 4);

  pressKey(&target);
  EXPECT_EQ(calls, (std::vector<std::string>{"monitor", "filter 1"}));
  EXPECT_EQ(target.presses, 0);  // consumed before it reached the widget

  calls.clear();
  consume = false;
  pressKey(&target);
  EXPECT_EQ(calls, (std::vector<std::string>{"monitor", "filter 1", "filter 2"}));
  EXPECT_EQ(target.presses, 1);

  // Destroying a registration removes it; the rest keep working.
  first.reset();
  watcher = AppEventMonitorRegistration();
  EXPECT_EQ(monitors.count(), before + 2);
  calls.clear();
  pressKey(&target);
  EXPECT_EQ(calls, (std::vector<std::string>{"filter 2"}));
  EXPECT_EQ(target.presses, 2);
}

TEST(AppEventMonitorsRegistry, ARegistrationRemovedDuringADispatchIsNotCalledAfterwards) {
  AppEventMonitors monitors;
  const auto before = monitors.count();
  KeyTarget target;
  int laterCalls = 0;
  int addedCalls = 0;
  std::uint64_t later = 0;
  std::uint64_t added = 0;
  const auto first = monitors.add({QEvent::KeyPress}, [&](QObject* w, QEvent*) {
    if (w != &target) return;
    monitors.remove(later);  // removes a monitor that was due for this event
    if (added == 0) {
      added = monitors.add({QEvent::KeyPress}, [&](QObject* w2, QEvent*) { addedCalls += w2 == &target ? 1 : 0; });
    }
  });
  later = monitors.add({QEvent::KeyPress}, [&](QObject* w, QEvent*) { laterCalls += w == &target ? 1 : 0; });
  pressKey(&target);
  EXPECT_EQ(laterCalls, 0);
  EXPECT_EQ(addedCalls, 0);  // added during the dispatch: from the next event on
  pressKey(&target);
  EXPECT_EQ(addedCalls, 1);
  monitors.remove(first);
  monitors.remove(added);
  monitors.remove(0);       // never a token
  monitors.remove(later);   // already gone
  EXPECT_EQ(monitors.count(), before);
}

// Registries are ordinary objects now: one that goes first leaves its registrations inert, so an owner that removes
// its registration late (from its own destructor) touches nothing.
TEST(AppEventMonitorsRegistry, ARegistrationOutlivingItsRegistryDoesNothing) {
  AppEventMonitorRegistration kept;
  {
    AppEventMonitors monitors;
    kept = AppEventMonitorRegistration(monitors, monitors.add({QEvent::KeyPress}, [](QObject*, QEvent*) {}));
    EXPECT_TRUE(kept.isActive());
    EXPECT_EQ(monitors.count(), 1u);
  }
  EXPECT_FALSE(kept.isActive());
  kept.reset();
  KeyTarget target;
  pressKey(&target);  // the application's filter list no longer names the registry
  EXPECT_EQ(target.presses, 1);
}

// Status notifications, summary lines, the status glyph, the viewed tracker and the close rules of terminal sessions.
#include <gtest/gtest.h>

#include <mutex>

#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "App/Terminal/TerminalCloseRules.h"
#include "App/Terminal/TerminalStatusIndicator.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/Terminal/TerminalViewedTracker.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/FrameClock.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// A notification centre that records requests, with a chosen authorization.
class RecordingCentre : public UserNotificationCenter {
 public:
  NotificationAuthorizationStatus status = NotificationAuthorizationStatus::authorized;
  bool grant = true;

  void add(const NotificationRequest& request, std::function<void(std::optional<NotificationError>)> done) override {
    {
      std::lock_guard lock(mutex_);
      added_.push_back(request);
    }
    done(std::nullopt);
  }
  void getNotificationSettings(std::function<void(NotificationSettings)> done) override {
    done(NotificationSettings{status});
  }
  void requestAuthorization(NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<NotificationError>)> done) override {
    {
      std::lock_guard lock(mutex_);
      ++authorizationRequests_;
    }
    done(grant, std::nullopt);
  }
  void removeDeliveredNotifications(const std::vector<std::string>&) override {}
  void setResponseHandler(NotificationResponseHandler) override {}

  std::vector<NotificationRequest> added() const {
    std::lock_guard lock(mutex_);
    return added_;
  }
  int authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NotificationRequest> added_;
  int authorizationRequests_ = 0;
};

ProgramStatusRecord record(ProgramStatusState state, std::optional<std::string> app = std::nullopt,
                           std::optional<std::string> message = std::nullopt,
                           std::optional<ProgramStatusKind> kind = std::nullopt, std::optional<int> progress = {}) {
  ProgramStatusRecord r;
  r.state = state;
  r.app = std::move(app);
  r.message = std::move(message);
  r.kind = kind;
  r.progress = progress;
  return r;
}

TEST(TerminalStatusText, NotificationTextAndSummaryLines) {
  using S = ProgramStatusState;
  using K = ProgramStatusKind;
  struct Case {
    ProgramStatusRecord r;
    std::string title;
    std::string body;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {record(S::done, "make"), "make on dev is done", "Finished", "make: Done"},
      {record(S::error), "Terminal on dev failed", "Stopped with an error", "Failed"},
      {record(S::blocked, "claude", std::nullopt, K::auth), "claude on dev needs you", "Waiting for sign-in",
       "claude: Needs you"},
      {record(S::blocked, std::nullopt, std::nullopt, K::question), "Terminal on dev needs you",
       "Waiting for an answer", "Needs you"},
      {record(S::blocked, std::nullopt, std::nullopt, K::permission), "Terminal on dev needs you",
       "Waiting for approval", "Needs you"},
      {record(S::blocked), "Terminal on dev needs you", "Waiting for you", "Needs you"},
      {record(S::error, "cargo", "3 tests failed"), "cargo on dev failed", "3 tests failed",
       "cargo: Failed \u2014 3 tests failed"},
      {record(S::working, "build", "linking", std::nullopt, 40), "build on dev is done", "linking",
       "build: Working 40% \u2014 linking"},
      {record(S::working), "Terminal on dev is done", "Finished", "Working"},
      {record(S::idle), "Terminal on dev is done", "Finished", "Idle"},
  };
  for (const auto& c : cases) {
    const auto [title, body] = TerminalStatusNotifier::notificationText(c.r, "dev");
    EXPECT_EQ(title, c.title) << c.summary;
    EXPECT_EQ(body, c.body) << c.summary;
    EXPECT_EQ(programStatusSummaryLine(c.r), c.summary);
  }
  EXPECT_EQ(TerminalStatusNotifier::target({{"terminalStatusVM", "dev"}, {"terminalStatusSession", "mac-1"}}),
            (std::make_optional(std::make_pair(std::string("dev"), std::string("mac-1")))));
  EXPECT_EQ(TerminalStatusNotifier::target({{"terminalStatusVM", "dev"}}), std::nullopt);
}

class TerminalNotifierTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::NotificationCenter center;
  platform::AppContext app{[this] {
    platform::AppContext::Services s;
    s.scheduler = &vs;
    s.notificationCenter = &center;
    return s;
  }()};
  std::shared_ptr<RecordingCentre> centre = std::make_shared<RecordingCentre>();
  BlockingIPC::ScopedNotificationCenter scoped{centre};
  TerminalSessionDirectory directory{true, app};
  TerminalStatusNotifier notifier{app, directory};

  // Lets the posting tasks reach the queue and come back.
  void drain() {
    for (int i = 0; i < 20; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
};

TEST_F(TerminalNotifierTest, PostsOncePerSessionEveryFiveSecondsAndNeverForTheViewedSession) {
  notifier.notify(record(ProgramStatusState::done, "make"), "dev", "mac-1", std::string("vim\x07 notes"));
  drain();
  ASSERT_EQ(centre->added().size(), 1u);
  const auto first = centre->added().front();
  EXPECT_EQ(first.identifier, "terminal-dev-mac-1");
  EXPECT_EQ(first.title, "make on dev is done");
  EXPECT_EQ(first.subtitle, "vim notes");
  EXPECT_EQ(first.userInfo, (std::map<std::string, std::string>{{"terminalStatusVM", "dev"},
                                                                 {"terminalStatusSession", "mac-1"}}));
  // Three seconds later the same session is dropped, another session is not; after five seconds it posts again.
  vs.advance(3.0);
  notifier.notify(record(ProgramStatusState::error), "dev", "mac-1", std::nullopt);
  notifier.notify(record(ProgramStatusState::error), "dev", "mac-2", std::nullopt);
  drain();
  EXPECT_EQ(centre->added().size(), 2u);
  vs.advance(2.0);
  notifier.notify(record(ProgramStatusState::error), "dev", "mac-1", std::nullopt);
  drain();
  EXPECT_EQ(centre->added().size(), 3u);

  // The viewed session of the active app posts nothing; once the app is inactive it posts.
  directory.setViewed(TerminalSessionDirectory::Key{"dev", "mac-3"});
  notifier.notify(record(ProgramStatusState::done), "dev", "mac-3", std::nullopt);
  drain();
  EXPECT_EQ(centre->added().size(), 3u);
  center.post(std::string(kApplicationDidResignActive));
  drain();
  notifier.notify(record(ProgramStatusState::done), "dev", "mac-3", std::nullopt);
  drain();
  EXPECT_EQ(centre->added().size(), 4u);
}

TEST_F(TerminalNotifierTest, AsksForPermissionOnceAndStaysSilentWhenRefused) {
  centre->status = NotificationAuthorizationStatus::notDetermined;
  centre->grant = false;
  notifier.notify(record(ProgramStatusState::done), "dev", "a", std::nullopt);
  drain();
  EXPECT_TRUE(notifier.askedForPermission());
  notifier.notify(record(ProgramStatusState::done), "dev", "b", std::nullopt);
  drain();
  EXPECT_EQ(centre->authorizationRequests(), 1);
  EXPECT_TRUE(centre->added().empty());
  centre->status = NotificationAuthorizationStatus::denied;
  notifier.notify(record(ProgramStatusState::done), "dev", "c", std::nullopt);
  drain();
  EXPECT_TRUE(centre->added().empty());
}

TEST(TerminalStatusIndicatorGlyph, OneGlyphPerState) {
  using G = TerminalStatusIndicator::Glyph;
  using S = ProgramStatusState;
  struct Case {
    std::optional<ProgramStatusRecord> r;
    G glyph;
  };
  const std::vector<Case> cases = {
      {std::nullopt, G::none},
      {record(S::idle), G::none},
      {record(S::working), G::spinner},
      {record(S::working, {}, {}, {}, 0), G::ring},
      {record(S::done), G::doneDot},
      {record(S::blocked), G::blockedMark},
      {record(S::error), G::errorDot},
  };
  for (const auto& c : cases) {
    TerminalStatusIndicator indicator(10);
    indicator.setRecord(c.r);
    EXPECT_EQ(indicator.glyph(), c.glyph);
    // No record takes no space; a record carries its summary line as tooltip.
    EXPECT_EQ(indicator.isHidden(), !c.r.has_value());
    if (c.r) {
      EXPECT_EQ(indicator.toolTip().toStdString(), programStatusSummaryLine(*c.r));
    }
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    indicator.render(&image);  // paints without a window
  }
}

TEST(TerminalStatusIndicatorGlyph, TheSpinnerStepsOnlyWhileItCanBeSeen) {
  QWidget window;
  auto* chip = new QWidget(&window);
  auto* indicator = new TerminalStatusIndicator(10, chip);
  indicator->setRecord(record(ProgramStatusState::working));
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return indicator->spinnerClock()->isTicking(); }));
  EXPECT_EQ(indicator->spinnerClock()->frameInterval(), std::chrono::milliseconds(100));
  chip->hide();  // the tab chip goes out of sight
  EXPECT_FALSE(indicator->spinnerClock()->isTicking());
  chip->show();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return indicator->spinnerClock()->isTicking(); }));
  window.setWindowState(Qt::WindowMinimized);
  testsupport::pumpPending();
  EXPECT_FALSE(indicator->spinnerClock()->isTicking());
  window.setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return indicator->spinnerClock()->isTicking(); }));
  indicator->setRecord(record(ProgramStatusState::done));  // no spinner, no clock
  EXPECT_FALSE(indicator->spinnerClock()->isRunning());
}

TEST(TerminalViewedTracking, FollowsTheActiveSessionAndLetsAnotherScreenTakeOver) {
  platform::NotificationCenter center;
  platform::AppContext::Services s;
  s.notificationCenter = &center;
  TerminalSessionDirectory directory{true, platform::AppContext(s)};
  VMTerminalSessions devSessions;
  VMTerminalSessions prodSessions;
  auto first = devSessions.addSession();
  prodSessions.addSession();
  using Key = TerminalSessionDirectory::Key;
  {
    TerminalViewedTracker dev(directory, "dev", devSessions);
    dev.update(true);
    EXPECT_EQ(directory.viewed(), (Key{"dev", first->name.peek()}));
    auto second = devSessions.addSession();
    dev.update(true);
    EXPECT_EQ(directory.viewed(), (Key{"dev", second->name.peek()}));
    dev.update(false);  // switched away from terminal mode
    EXPECT_EQ(directory.viewed(), std::nullopt);
    dev.update(true);
    // Another VM's screen takes over: leaving the first screen does not clear the new key.
    TerminalViewedTracker prod(directory, "prod", prodSessions);
    prod.update(true);
    dev.update(false);
    EXPECT_EQ(directory.viewed()->vmName, "prod");
  }
  EXPECT_EQ(directory.viewed()->vmName, "prod");
}

TEST(TerminalCloseRules, TargetsTitlesAndReplacements) {
  using R = std::vector<std::string>;
  const R four{"mac-1", "mac-2", "mac-3", "mac-4"};
  struct TargetCase {
    TerminalCloseScope scope;
    std::string name;
    R names;
    R expected;
  };
  const std::vector<TargetCase> targets = {
      {TerminalCloseScope::thisSession, "mac-2", four, {"mac-2"}},
      {TerminalCloseScope::thisSession, "gone", four, {}},
      {TerminalCloseScope::others, "mac-2", four, {"mac-1", "mac-3", "mac-4"}},
      {TerminalCloseScope::others, "a", {"a", "a"}, {}},
      {TerminalCloseScope::toTheRight, "mac-2", four, {"mac-3", "mac-4"}},
      {TerminalCloseScope::toTheRight, "mac-4", four, {}},
      {TerminalCloseScope::toTheRight, "gone", four, {}},
  };
  for (const auto& c : targets) {
    EXPECT_EQ(TerminalCloseRules::closeTargets(c.scope, c.name, c.names), c.expected) << c.name;
  }
  EXPECT_EQ(TerminalCloseRules::alertTitle({"mac-2"}), "Close \u201cmac-2\u201d?");
  EXPECT_EQ(TerminalCloseRules::alertTitle({"a", "b", "c"}), "Close 3 Sessions?");
  EXPECT_EQ(TerminalCloseRules::alertTitle({}), "Close 0 Sessions?");
  EXPECT_EQ(TerminalCloseRules::confirmTitle({"a"}), "Close Session");
  EXPECT_EQ(TerminalCloseRules::confirmTitle({"a", "b"}), "Close Sessions");
  EXPECT_EQ(TerminalCloseRules::alertMessage({"a"}),
            "Its shell and whatever is running in it end, on every device attached to it.");
  EXPECT_EQ(TerminalCloseRules::alertMessage({"a", "b"}),
            "Their shells and whatever is running in them end, on every device attached to them.");

  struct ReplacementCase {
    const char* name;
    std::set<std::string> avoiding;
    std::optional<std::string> expected;
  };
  const R three{"mac-1", "mac-2", "mac-3"};
  const std::vector<ReplacementCase> replacements = {
      {"right neighbour first at equal distance", {}, "mac-3"},
      {"the right one is shown elsewhere", {"mac-3"}, "mac-1"},
      {"both are shown elsewhere", {"mac-1", "mac-3"}, "mac-3"},
  };
  for (const auto& c : replacements) {
    EXPECT_EQ(TerminalCloseRules::replacementSession("mac-2", three, c.avoiding), c.expected) << c.name;
  }
  EXPECT_EQ(TerminalCloseRules::replacementSession("mac-1", {"mac-1"}, {}), std::nullopt);
  EXPECT_EQ(TerminalCloseRules::replacementSession("gone", three, {}), std::nullopt);
  EXPECT_EQ(TerminalCloseRules::replacementSession("a", {"x", "y", "a", "b", "c", "d"}, {"b", "y"}), "c");
}

TEST(TerminalViewedTracking, TheSharedDirectoryFollowsTheApplicationsActivation) {
  auto& directory = sharedTerminalSessionDirectory();
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
  testsupport::pumpPending();
  directory.setViewed(TerminalSessionDirectory::Key{"dev", "mac-1"});
  EXPECT_TRUE(directory.isViewed("dev", "mac-1"));
  // In the background the viewed session is not in front of anyone: it notifies again.
  Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
  testsupport::pumpPending();
  EXPECT_FALSE(directory.isViewed("dev", "mac-1"));
  Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
  testsupport::pumpPending();
  EXPECT_TRUE(directory.isViewed("dev", "mac-1"));
  directory.setViewed(std::nullopt);
}

}  // namespace

// Quitting by recording phase, reopening, opened addresses and tapped notifications of the app delegate.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "App/Root/AppDelegate.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"

namespace {

using orvek::AppDelegate;
using orvek::RecorderPhase;

// ---- Quit ----

struct QuitWorld {
  RecorderPhase phase = RecorderPhase::idle;
  bool activeVisible = true;
  std::vector<std::pair<orvek::QuitPrompt, bool>> alerts;  // prompt, as sheet
  // The callback of the latest alert, kept so that a test can play the user's choice: true
  // confirms the quit, false cancels it. It is empty until an alert has been presented, so call it
  // only after a request that prompts.
  std::function<void(bool)> answer;
  int terminated = 0;
  bool recorderFinishes = true;
  double recorderSeconds = 2;
  bool finishStarted = false;
};

// Every hook holds the shared world, so a test can change the phase or visibility after the
// delegate is built and the next call sees it.
AppDelegate::Environment quitEnvironment(const std::shared_ptr<QuitWorld>& w) {
  AppDelegate::Environment env;
  env.recorderPhase = [w] { return w->phase; };
  env.finishRecording = [w]() -> QCoro::Task<void> {
    w->finishStarted = true;
    if (!w->recorderFinishes) {
      // Nothing cancels this token, so the hour of virtual time passes in full. That is far beyond
      // what a test advances, which makes the recorder look hung.
      platform::CancellationToken never;
      co_await platform::sleep(platform::seconds(3600), never);
    }
    co_await platform::sleep(platform::seconds(w->recorderSeconds));
    // The phase changes only after the wait, so until then the recording still counts as
    // unfinished.
    w->phase = RecorderPhase::stopped;
  };
  env.presentQuitAlert = [w](const orvek::QuitPrompt& prompt, bool asSheet, std::function<void(bool)> answer) {
    w->alerts.emplace_back(prompt, asSheet);
    w->answer = std::move(answer);
  };
  env.activeWindowVisible = [w] { return w->activeVisible; };
  env.terminate = [w] { ++w->terminated; };
  return env;
}

class QuitByRecordingPhase : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Declared after the scheduler it refers to, so it is destroyed first. With it in place the
  // sleeps run on virtual time and move only when a test advances the clock.
  platform::ScopedScheduler installed{vs};
};

TEST_F(QuitByRecordingPhase, PromptTable) {
  struct Case {
    RecorderPhase phase;
    std::optional<orvek::QuitPrompt> prompt;
  };
  const orvek::QuitPrompt stop{"Stop recording and quit?", "Stop and Quit"};
  const orvek::QuitPrompt sending{"Quit while a recording is being sent?", "Quit"};
  const std::vector<Case> cases = {
      {RecorderPhase::idle, std::nullopt},    {RecorderPhase::stopped, std::nullopt},
      {RecorderPhase::starting, stop},        {RecorderPhase::recording, stop},
      {RecorderPhase::stopping, stop},        {RecorderPhase::sending, sending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    EXPECT_EQ(orvek::quitPromptFor(c.phase), c.prompt);
    // A fresh world for each phase, so the alert and termination counts start from zero.
    auto w = std::make_shared<QuitWorld>();
    w->phase = c.phase;
    AppDelegate delegate(quitEnvironment(w));
    const auto answer = delegate.requestQuit();
    if (!c.prompt) {
      EXPECT_EQ(answer, AppDelegate::QuitAnswer::now);
      // Without a prompt the termination happens inside the request itself; the clock has not been
      // advanced.
      EXPECT_EQ(w->terminated, 1);
      EXPECT_TRUE(w->alerts.empty());
    } else {
      EXPECT_EQ(answer, AppDelegate::QuitAnswer::later);
      ASSERT_EQ(w->alerts.size(), 1u);
      EXPECT_EQ(w->alerts[0].first, *c.prompt);
      EXPECT_TRUE(w->alerts[0].second) << "a sheet on the visible active window";
      EXPECT_EQ(w->terminated, 0);
    }
  }
}

TEST_F(QuitByRecordingPhase, ConfirmWaitsForTheRecorderThenQuits) {
  auto w = std::make_shared<QuitWorld>();
  w->phase = RecorderPhase::recording;
  w->recorderSeconds = 2;
  AppDelegate delegate(quitEnvironment(w));
  delegate.requestQuit();
  // A second request while the first waits asks nothing more.
  EXPECT_EQ(delegate.requestQuit(), AppDelegate::QuitAnswer::later);
  EXPECT_EQ(w->alerts.size(), 1u);
  w->answer(true);
  // The recorder needs 2 seconds from the confirmation: at 1.9 it has started but not finished,
  // and the further 0.1 completes it and lets the quit through.
  vs.advance(1.9);
  EXPECT_TRUE(w->finishStarted);
  EXPECT_EQ(w->terminated, 0);
  vs.advance(0.1);
  EXPECT_EQ(w->terminated, 1);
  // Runs past the ten-second limit as well, so a limit still pending after the recorder finished
  // would show up as a second termination.
  vs.advance(20);
  EXPECT_EQ(w->terminated, 1);
}

TEST_F(QuitByRecordingPhase, ARecorderThatNeverFinishesQuitsAfterTenSeconds) {
  auto w = std::make_shared<QuitWorld>();
  w->phase = RecorderPhase::stopping;
  w->recorderFinishes = false;
  AppDelegate delegate(quitEnvironment(w));
  delegate.requestQuit();
  w->answer(true);
  // The limit counts from the confirmation, as no time passes between request and answer: 9.9
  // seconds is still waiting, 10.0 quits although the recorder has not finished.
  vs.advance(9.9);
  EXPECT_EQ(w->terminated, 0);
  vs.advance(0.1);
  EXPECT_EQ(w->terminated, 1);
}

TEST_F(QuitByRecordingPhase, CancelKeepsRunningAndModalWithoutAVisibleWindow) {
  auto w = std::make_shared<QuitWorld>();
  w->phase = RecorderPhase::sending;
  w->activeVisible = false;
  AppDelegate delegate(quitEnvironment(w));
  delegate.requestQuit();
  ASSERT_EQ(w->alerts.size(), 1u);
  EXPECT_FALSE(w->alerts[0].second);
  w->answer(false);
  // Longer than the ten-second limit, which shows that a cancelled quit leaves no timer behind
  // that could still end the app.
  vs.advance(30);
  EXPECT_EQ(w->terminated, 0);
  EXPECT_FALSE(delegate.isQuitPending());
  // The next request asks again.
  delegate.requestQuit();
  EXPECT_EQ(w->alerts.size(), 2u);
}

TEST_F(QuitByRecordingPhase, ReopenOpenedURLsAndTappedNotifications) {
  int shown = 0;
  std::vector<QUrl> handled;
  bool anyVisible = true;
  // Only the hooks that these paths use are set; the quit hooks stay empty, so this delegate must
  // not be asked to quit.
  AppDelegate::Environment env;
  env.anyMainWindowVisible = [&] { return anyVisible; };
  env.showOrCreateWindow = [&] { ++shown; };
  env.handleAuthCallback = [&](const QUrl& url) { handled.push_back(url); };
  platform::NotificationCenter center;
  env.notifications = &center;
  AppDelegate delegate(env);
  EXPECT_FALSE(delegate.handleReopen(true));
  EXPECT_EQ(shown, 0);
  anyVisible = false;
  // The argument claims visible windows, yet a window is shown: the environment's own answer
  // decides. Both calls show one, hence the count of 2.
  EXPECT_FALSE(delegate.handleReopen(true));
  EXPECT_FALSE(delegate.handleReopen(false));
  EXPECT_EQ(shown, 2);

  const std::vector<QUrl> urls = {QUrl("orvek-app://auth?token=a&state=b"), QUrl("https://orvek.example/x")};
  delegate.openURLs(urls);
  // Two addresses opened together bring up one window, taking the count from 2 to 3, and both
  // reach the handler in their order, whatever their scheme.
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(handled, urls);

  std::vector<std::pair<std::string, std::string>> opened;
  platform::ScopedObserver observer(
      center, center.addObserver(AppDelegate::openTerminalSessionNotification(), nullptr,
                                 platform::DeliveryQueue::main, [&](const platform::Notification& n) {
                                   opened.emplace_back(*n.value<std::string>("vmName"), *n.value<std::string>("session"));
                                 }));
  int completed = 0;
  // This response names no session, so it completes but routes nothing; only the second one, with
  // both keys, yields a pair.
  delegate.didReceiveNotificationResponse({{"terminalStatusVM", std::string("vm")}}, [&] { ++completed; });
  delegate.didReceiveNotificationResponse(
      {{"terminalStatusVM", std::string("vm")}, {"terminalStatusSession", std::string("s1")}}, [&] { ++completed; });
  EXPECT_EQ(completed, 2);
  EXPECT_TRUE(opened.empty()) << "the completion runs before the routing";
  // Routing waits on the scheduler, so the observer is called only once the queued work is run
  // here.
  vs.runUntilIdle();
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"vm", "s1"}}));
  EXPECT_EQ(AppDelegate::willPresentNotification(), (orvek::NotificationPresentation{true, true, true}));
}

}  // namespace

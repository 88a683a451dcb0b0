// The app launched in fixture mode opens on the signed-in root of the fixture account.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "App/Composition/AppComposition.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/Shell/Windows.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "Platform/FreedMemory.h"
#include "TestSupport/Pump.h"

namespace {

TEST(StartupUITest, FixtureLaunchOpensTheSignedInRoot) {
  orvek::uitest::FixtureLaunch launch;
  orvek::uitest::UITestDriver app;
  auto rootShown = [&] {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    // The home feed installs the window shell, which then stands in front of the root box.
    return root && root->hasSession() && root->homeFeed() != nullptr;
  };
  const bool shown = app.waitUntil(rootShown, platform::seconds(20));
  if (!shown) {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    app.savePicture("startup-signed-in-root-missing");
    ADD_FAILURE() << "sign-in " << (app.find(QStringLiteral("auth-view")) != nullptr) << " root " << (root != nullptr)
                  << " session " << (root && root->hasSession()) << " visible " << (root && root->isVisible());
  }
  ASSERT_TRUE(shown);
  auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
  EXPECT_EQ(root->accountID(), "uitest-fixture-account");
  EXPECT_EQ(app.find(QStringLiteral("auth-view")), nullptr);
  // The signed-in content is the account's home feed, which put the window shell in front.
  auto* feed = (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr);
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->model().accountID(), "uitest-fixture-account");
  EXPECT_NE(feed->shell(), nullptr);
  app.settle();
  const auto picture = app.savePicture("startup-signed-in-root");
  EXPECT_TRUE(std::filesystem::exists(picture));
}

// Quitting while the signed-in account's e-mail is still being refreshed: the refresh ends after its window went, and
// what would follow it (the pending shares' delivery, which goes with the app) is not reached.
TEST(StartupUITest, ARefreshThatEndsAfterTheAppWentReachesNothingOfIt) {
  auto ended = std::make_shared<bool>(false);
  auto reachedAfterEnd = std::make_shared<int>(0);
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  // The keychain is let go in any case, so a failed step leaves it to the tests after this one.
  struct LetGo {
    std::shared_ptr<std::promise<void>> gate;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) gate->set_value();
    }
    ~LetGo() { now(); }
  } letGo{gate};
  {
    orvek::uitest::FixtureLaunch launch;
    orvek::AppServices& services = orvek::uitest::appServices();
    // As the signed-in root shows, the keychain is held busy, so the refresh it starts cannot end before the app is
    // taken down; and the pending shares' delivery it goes on to is told apart once the window has gone.
    auto feed = services.shell.homeFeed;
    ASSERT_TRUE(feed);
    services.shell.homeFeed = [&services, feed, opened, ended, reachedAfterEnd](const orvek::HomeFeedInputs& inputs,
                                                                              QWidget* parent) {
      if (auto deliver = services.sharing.afterAccountRefresh) {
        services.sharing.afterAccountRefresh = [deliver, ended, reachedAfterEnd]() -> QCoro::Task<void> {
          if (*ended) {
            ++*reachedAfterEnd;
            co_return;
          }
          co_await deliver();
        };
      }
      orvek::AuthManager::keychainExecutor().post([opened] { opened.wait(); });
      return feed(inputs, parent);
    };
    orvek::uitest::UITestDriver app;
    orvek::AuthenticatedRoot* root = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
      return root && root->homeFeed() != nullptr;
    }, platform::seconds(60)));
    // The keychain is let go as the app takes its windows down, so the refresh ends while the rest of the app goes.
    // (Meanwhile each step of the test's clock waits up to 10 s for the held keychain.)
    QObject::connect(root, &QObject::destroyed, [ended, &letGo] {
      *ended = true;
      letGo.now();
    });
  }
  orvek::uitest::endTestApp();
  // The root's task holds the last copy of the delivery (the app's went with it) until the task is done.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return reachedAfterEnd.use_count() == 1; }, 30000))
      << "the refresh never ended";
  EXPECT_EQ(*reachedAfterEnd, 0) << "the refresh went on to the shares' delivery after its window had gone";
}

// The app left alone after its launch hands the allocator's freed memory back, 10 s after the launch and again as that
// spell doubles; a click through the window starts the spell again, so the next release comes 10 s after the click
// (not at 40 s after the launch, where the spell of the launch would have put it).
TEST(StartupUITest, AtRestTheAppHandsBackFreedMemoryAQuietSpellAfterItsLaunchAndAfterEachClick) {
  orvek::uitest::FixtureLaunch launch;
  orvek::uitest::UITestDriver app;
  const int before = platform::FreedMemoryAtRest::releasesInProcess();
  auto released = [before] { return platform::FreedMemoryAtRest::releasesInProcess() - before; };
  ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("empty-detail-title")) != nullptr; },
                            platform::seconds(20)));
  // The launch's spell: releases at 10 and 20 s.
  ASSERT_TRUE(app.waitUntil([&] { return released() >= 2; }, platform::seconds(60)));
  EXPECT_EQ(released(), 2);
  platform::Scheduler& clock = orvek::uitest::appServices().scheduler();
  ASSERT_TRUE(app.click(QStringLiteral("empty-detail-title")));
  const auto clicked = clock.now();
  ASSERT_TRUE(app.waitUntil([&] { return released() >= 3; }, platform::seconds(60)));
  const double after = double((clock.now() - clicked).count()) / 1e9;
  EXPECT_GE(after, 9.9) << "released before a quiet spell after the click";
  EXPECT_LE(after, 12.0) << "the click did not start the spell again";
}

// On a machine with many cores Qt's shared pool would run as many workers at once, each keeping the allocator's pages
// of what it made; the composed app runs at most four, so a burst of jobs waits its turn rather than waking more.
TEST(StartupUITest, TheSharedThreadPoolRunsAtMostFourJobsAtOnceOnAManyCoreMachine) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int saved = pool->maxThreadCount();
  pool->setMaxThreadCount(64);  // as Qt sizes it on a machine of 64 cores
  {
    orvek::uitest::FixtureLaunch launch;
    orvek::uitest::UITestDriver app;
    ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("empty-detail-title")) != nullptr; },
                              platform::seconds(20)));
    pool->waitForDone();
    std::atomic<int> running{0}, most{0}, done{0};
    std::mutex gate;
    std::unique_lock hold(gate);
    constexpr int kJobs = 16;
    for (int i = 0; i < kJobs; ++i) {
      pool->start([&] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        { const std::lock_guard wait(gate); }
        --running;
        ++done;
      });
    }
    // Every worker the pool may run has taken a job and waits at the gate.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return running.load() == std::min(kJobs, orvek::kSharedPoolWorkers); },
                                       10000))
        << running.load() << " jobs ran at once";
    hold.unlock();
    pool->waitForDone();
    EXPECT_EQ(done.load(), kJobs);
    EXPECT_LE(most.load(), orvek::kSharedPoolWorkers);
    EXPECT_LE(pool->maxThreadCount(), orvek::kSharedPoolWorkers);
  }
  orvek::uitest::endTestApp();
  pool->setMaxThreadCount(saved);
}

}  // namespace

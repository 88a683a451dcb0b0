#include <gtest/gtest.h>

#include <QCoroTask>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/SerialExecutor.h"
#include "Platform/TimeSlice.h"
#include "StoreTestFixtures.h"
#include "TestSupport/ChildTest.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

QCoro::Task<void> scenario(Store& store, std::vector<std::string>& log) {
  auto channel = store.changeChannel();
  // Writes run on the store's executor; the caller resumes on the main thread.
  co_await store.executor().run([&] {
    EXPECT_TRUE(store.executor().isCurrent());
    store.upsertConversation("vm", conversation("c"), true);
  });
  EXPECT_TRUE(platform::Executor::current() && platform::Executor::current()->isMain());
  auto change = co_await channel.next();
  EXPECT_TRUE(change.has_value());
  if (change) log.push_back(std::string(StoreChange::rawValue(change->kind)));

  // Reads run on a worker thread, not on the store's executor.
  auto recent = co_await Store::offload([&] {
    EXPECT_FALSE(store.executor().isCurrent());
    return store.recentConversations(10);
  });
  log.push_back(recent.size() == 1 ? recent[0].conversationID : "none");

  // The asynchronous read: off the executor, on a reader connection; a failing body gives absent.
  auto slug = co_await store.readAsync([&](SqliteConnection& db) {
    EXPECT_FALSE(store.executor().isCurrent());
    return db.fetchText("SELECT slug FROM conversation WHERE conversationID = ?", sqlArgs(std::string("c")));
  });
  log.push_back(slug && *slug ? **slug : "none");
  auto failed = co_await store.readAsync([](SqliteConnection& db) { return db.fetchInt64("SELECT * FROM nowhere"); });
  log.push_back(failed ? "read" : "absent");

  // Errors come back to the awaiting caller.
  try {
    co_await Store::offload([]() -> int { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error& e) {
    log.push_back(e.what());
  }
  co_return;
}

}  // namespace

TEST(StoreAsync, WritesOnExecutorReadsOffItAndFeedAsChannel) {
  Store store;
  std::vector<std::string> log;
  QCoro::waitFor(scenario(store, log));
  EXPECT_EQ(log, (std::vector<std::string>{"vms", "c", "slug-c", "absent", "boom"}));
}

TEST(StoreAsync, EndedChannelIsRemovedByATaskOnTheExecutor) {
  Store store;
  {
    auto channel = store.changeChannel();
    EXPECT_EQ(store.changeSubscriberCount(), 1u);
  }
  store.publish(StoreChange::vms());  // into the ended channel: no effect
  // The removal was posted to the store's executor; a later task there runs after it.
  QCoro::waitFor([&]() -> QCoro::Task<void> { co_await store.executor().run([] {}); }());
  EXPECT_EQ(store.changeSubscriberCount(), 0u);
  auto next = store.changeChannel();
  (void)next;
}

// A subscription is not held up by a write in progress on another thread (the cache opening holds the store through
// a long one at start), and it gets every change published after it.
TEST(StoreAsync, AChannelOpensWhileAnotherThreadWritesAndGetsWhatItPublishesNext) {
  Store store;
  std::promise<void> holding, release;
  std::thread writer([&] {
    store.serialized([&] {
      holding.set_value();
      release.get_future().wait();
      store.publish(StoreChange::vms());
    });
  });
  holding.get_future().wait();
  auto opened = std::async(std::launch::async, [&] { return store.changeChannel(); });
  const bool openedMeanwhile = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(openedMeanwhile) << "the subscription waited for the write";
  auto channel = opened.get();
  std::optional<StoreChange> change;
  QCoro::waitFor([&]() -> QCoro::Task<void> { change = co_await channel.next(); }());
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->kind, StoreChange::vms().kind);
}

// The jobs a stream's writer hands off after each group run as background work, also when the thread that hands
// them off (and so may start the threads that run them) asked for a short slice: their wake-ups must not take the
// writer's processor from it.
TEST(StoreAsync, JobsStartedInTheBackgroundRunAsBackgroundWork) {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<bool> background;
  constexpr int kJobs = 8;
  std::thread([&] {
    ASSERT_TRUE(platform::askForShortTimeSlice());
    for (int i = 0; i < kJobs; ++i) {
      storedetail::startInBackground([&] {
        const bool mine = platform::isBackgroundWork();
        std::lock_guard lock(mutex);
        background.push_back(mine);
        done.notify_all();
      });
    }
  }).join();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return background.size() == kJobs; }));
  EXPECT_EQ(std::count(background.begin(), background.end(), true), kJobs);
}

// A job still running in the background as the application object goes (the stream coordinator's, holding the last
// reference to its executor) finishes while events still reach the executors: the write it queues on its executor
// as it lets it go is not lost.
TEST(StoreAsync, BackgroundJobsFinishBeforeTheApplicationObjectGoes) {
  if (std::getenv("ORVEK_BACKGROUND_AT_EXIT_CHILD")) {
    // Opened as the application object begins to go (a post routine added after the job, so it runs before those
    // added earlier); never freed, as the job may still wait on it while the process ends.
    static auto* appGoing = new std::latch(1);
    storedetail::startInBackground([executor = std::make_shared<platform::SerialExecutor>("at-exit")]() mutable {
      appGoing->wait();
      executor->dispatch([] {
        std::fputs("the pending write ran\n", stdout);
        std::fflush(stdout);
      });
      executor.reset();
    });
    qAddPostRoutine([] { appGoing->count_down(); });
    return;
  }
  const auto child = testsupport::runTestInChild("ORVEK_BACKGROUND_AT_EXIT_CHILD",
                                                 "StoreAsync.BackgroundJobsFinishBeforeTheApplicationObjectGoes");
  EXPECT_TRUE(child.passed()) << child.output;
  EXPECT_NE(child.output.find("the pending write ran"), std::string::npos) << child.output;
}

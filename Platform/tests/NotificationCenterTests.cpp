/*
 * Covers how a posted notification finds its observers and on which thread they run. Observers for
 * the posting thread are called inside post, while those for the main queue run inline when the
 * post is made on the main thread and are queued otherwise. The background tests therefore join
 * the posting thread first, confirm that nothing has arrived, and then let the main queue turn.
 * Registration is ended through a token, either by hand or by a scoped owner, and this also holds
 * back deliveries that are already queued.
 */
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

using namespace platform;

TEST(NotificationCenter, DeliversByNameAndSenderIdentity) {
  NotificationCenter center;
  // The senders' values are irrelevant; their addresses alone serve as identities.
  int senderA = 0, senderB = 0;
  std::vector<std::string> seen;
  center.addObserver("A", nullptr, DeliveryQueue::postingThread, [&](const Notification& n) { seen.push_back("any:" + n.name); });
  center.addObserver("A", &senderA, DeliveryQueue::postingThread, [&](const Notification&) { seen.push_back("fromA"); });
  center.addObserver(std::nullopt, nullptr, DeliveryQueue::postingThread, [&](const Notification& n) { seen.push_back("all:" + n.name); });

  // A null sender in a registration matches any sender, and a nullopt name matches any name. The
  // first post reaches all three observers in the order they were added, the second skips the one
  // bound to senderA, and "B" reaches just the nameless one: 3 + 2 + 1 entries.
  center.post("A", &senderA);
  center.post("A", &senderB);
  center.post("B");
  EXPECT_EQ(seen, (std::vector<std::string>{"any:A", "fromA", "all:A", "any:A", "all:A", "all:B"}));
}

TEST(NotificationCenter, TypedUserInfo) {
  NotificationCenter center;
  Notification received;
  center.addObserver("SyncEngineDidSave", nullptr, DeliveryQueue::postingThread,
                     [&](const Notification& n) { received = n; });
  center.post("SyncEngineDidSave", nullptr,
              {{"kind", std::string("conversation")},
               {"messageIDs", std::vector<std::string>{}},
               {"working", false},
               {"progressBytes", std::int64_t{1} << 40},
               {"streamAttempt", 3}});

  // ASSERT guards the dereference on the next line, since value returns a null pointer when it
  // finds nothing of that type.
  ASSERT_NE(received.value<std::string>("kind"), nullptr);
  EXPECT_EQ(*received.value<std::string>("kind"), "conversation");
  ASSERT_NE(received.value<bool>("working"), nullptr);
  EXPECT_FALSE(*received.value<bool>("working"));
  ASSERT_NE(received.value<std::vector<std::string>>("messageIDs"), nullptr);
  EXPECT_TRUE(received.value<std::vector<std::string>>("messageIDs")->empty());
  EXPECT_EQ(*received.value<std::int64_t>("progressBytes"), std::int64_t{1} << 40);
  EXPECT_EQ(*received.value<int>("streamAttempt"), 3);
  // A wrong type or a missing key reads as absent, never as a crash.
  EXPECT_EQ(received.value<int>("kind"), nullptr);
  // Lookup needs the exact stored type and does not convert: 3 was stored as an int, so asking for
  // a 64-bit integer finds nothing.
  EXPECT_EQ(received.value<std::int64_t>("streamAttempt"), nullptr);
  EXPECT_FALSE(received.has("coalesced"));
  EXPECT_EQ(received.value<bool>("coalesced"), nullptr);
  EXPECT_EQ(received.object, nullptr);
}

TEST(NotificationCenter, RemovedObserversAreNotCalled) {
  NotificationCenter center;
  int calls = 0;
  auto token = center.addObserver("N", nullptr, DeliveryQueue::postingThread, [&](const Notification&) { ++calls; });
  center.post("N");
  center.removeObserver(token);
  center.removeObserver(token);            // twice is harmless
  center.removeObserver(ObserverToken{});  // so is an empty token
  center.post("N");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ObserversMayPostAddAndRemoveWhileBeingCalled) {
  NotificationCenter center;
  std::vector<std::string> seen;
  // Declared ahead of the registration so that the lambda can refer to it; the token is assigned
  // before the first post, and so before the lambda can run.
  ObserverToken self;
  self = center.addObserver("first", nullptr, DeliveryQueue::postingThread, [&](const Notification&) {
    seen.push_back("first");
    center.removeObserver(self);
    center.addObserver("second", nullptr, DeliveryQueue::postingThread,
                       [&](const Notification&) { seen.push_back("second"); });
    // The nested post reaches the observer added one step earlier, inside the outer delivery. The
    // center must therefore cope with its list changing, and with being entered again, while it
    // calls observers. The second outer post finds "first" already removed, so each name appears
    // once.
    center.post("second");
  });
  center.post("first");
  center.post("first");
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(NotificationCenter, MainQueueObserverRunsInlineForPostsOnTheMainThread) {
  NotificationCenter center;
  int calls = 0;
  center.addObserver("N", nullptr, DeliveryQueue::main, [&](const Notification&) { ++calls; });
  center.post("N");
  // The count is checked with no pumping in between, so a delivery that was queued instead of run
  // inline would fail here.
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, MainQueueObserverGetsBackgroundPostsOnTheMainThreadInOrder) {
  NotificationCenter center;
  std::vector<int> order;
  bool allOnMain = true;
  std::thread::id postingThreadID;
  std::vector<std::thread::id> syncThreads;
  center.addObserver("N", nullptr, DeliveryQueue::main, [&](const Notification& n) {
    allOnMain = allOnMain && isMainThread();
    order.push_back(*n.value<int>("i"));
  });
  // This observer runs inside post on the background thread, so its 20 entries are complete once
  // that thread is joined, while the main-queue observer has received none yet.
  center.addObserver("N", nullptr, DeliveryQueue::postingThread,
                     [&](const Notification&) { syncThreads.push_back(std::this_thread::get_id()); });

  std::thread poster([&] {
    postingThreadID = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) center.post("N", nullptr, {{"i", i}});
  });
  poster.join();
  EXPECT_TRUE(order.empty());  // nothing runs before the main queue turns
  // ASSERT stops the test if the deliveries do not arrive, because the loop below indexes order up
  // to 19.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return order.size() == 20; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  ASSERT_EQ(syncThreads.size(), 20u);
  EXPECT_EQ(syncThreads.front(), postingThreadID);
}

TEST(NotificationCenter, ObserverRemovedBeforeQueuedDeliveryNeverSeesIt) {
  NotificationCenter center;
  int calls = 0;
  auto token = center.addObserver("N", nullptr, DeliveryQueue::main, [&](const Notification&) { ++calls; });
  std::thread poster([&] { center.post("N"); });
  poster.join();
  // By now the delivery is queued but has not run. Removal has to be honoured when the queued work
  // executes, not just when the notification is posted.
  center.removeObserver(token);
  int marker = 0;
  // The marker is queued behind the delivery, so once it has run the delivery's turn has passed as
  // well. A count of 0 then means that it was dropped, not that it is still waiting.
  postToMain([&] { marker = 1; });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return marker == 1; }));
  EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, ScopedObserverRemovesOnDestructionAndMove) {
  NotificationCenter center;
  int calls = 0;
  {
    ScopedObserver outer;
    {
      ScopedObserver scoped(center, center.addObserver("N", nullptr, DeliveryQueue::postingThread,
                                                       [&](const Notification&) { ++calls; }));
      // The move hands the registration to outer. When scoped is destroyed at the end of the inner
      // block it must leave the observer in place, which the post after that block proves; outer's
      // own destruction then removes it.
      outer = std::move(scoped);
    }
    center.post("N");
    EXPECT_EQ(calls, 1);
  }
  center.post("N");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserver("N", nullptr, DeliveryQueue::postingThread,
                                        [&](const Notification&) { calls.fetch_add(1); });
        center.post("N");
        center.removeObserver(token);
      }
    });
  }
  for (auto& th : threads) th.join();
  // A lower bound, as 4 threads times 200 posts gives 800 calls to the posters' own observers, and
  // a post may also reach one that another thread has registered at that moment.
  EXPECT_GE(calls.load(), 800);  // each post reaches at least its own observer
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(NotificationCenter, BackgroundPostsWaitForTheVirtualMainQueue) {
  VirtualScheduler scheduler;
  ScopedScheduler installed(scheduler);
  NotificationCenter center;
  std::vector<std::string> kinds;
  center.addObserver("SyncEngineDidSave", nullptr, DeliveryQueue::main,
                     [&](const Notification& n) { kinds.push_back(*n.value<std::string>("kind")); });
  std::thread poster([&] {
    center.post("SyncEngineDidSave", nullptr, {{"kind", std::string("vms")}});
    center.post("SyncEngineDidSave", nullptr, {{"kind", std::string("conversation")}});
  });
  poster.join();
  EXPECT_TRUE(kinds.empty());
  // pump runs the waiting main-queue work and returns how many items it ran, here one for each
  // background post.
  EXPECT_EQ(scheduler.pump(), 2u);
  EXPECT_EQ(kinds, (std::vector<std::string>{"vms", "conversation"}));
}

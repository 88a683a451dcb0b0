/*
 * Checks the store's change feed and the values it carries. A changes() call opens a separate
 * stream that buffers what is published from then on, and drain() hands out that buffer and
 * empties it, so the delivery tests subscribe first, publish next and drain last. Further tests
 * cover when a stream stops counting as a subscriber, the callback that runs inside publish(), and
 * delivery while several threads write. Equality and the raw names of kinds are checked without a
 * store.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DrevanKit/Store.h"

using namespace DrevanKit;

TEST(StoreChangeFeed, SubscribersSeeEveryChangePublishedAfterSubscribing) {
  Store store;
  store.publish(StoreChange::vms());  // before anyone listens: not replayed
  auto first = store.changes();
  store.publish(StoreChange::conversation("c1", "vm"));
  // Opened one publish later than first, so it misses the conversation change: first ends up with
  // three changes and second with two.
  auto second = store.changes();
  store.publish(StoreChange::streamDelta("c1", "vm", "hi"));
  store.publish(StoreChange::vms());

  EXPECT_EQ(first.drain(), (std::vector<StoreChange>{StoreChange::conversation("c1", "vm"),
                                                     StoreChange::streamDelta("c1", "vm", "hi"), StoreChange::vms()}));
  EXPECT_EQ(second.drain(), (std::vector<StoreChange>{StoreChange::streamDelta("c1", "vm", "hi"), StoreChange::vms()}));
  EXPECT_FALSE(first.tryNext());
}

TEST(StoreChangeFeed, EndedStreamsAreRemovedAndTokensNeverReused) {
  Store store;
  std::int64_t firstToken = 0;
  {
    auto stream = store.changes();
    firstToken = stream.token();
    EXPECT_EQ(store.changeSubscriberCount(), 1u);
    stream.finish();
    store.publish(StoreChange::vms());  // publishing after the end is harmless
    EXPECT_EQ(stream.pendingCount(), 0u);
  }
  EXPECT_EQ(store.changeSubscriberCount(), 0u);
  auto next = store.changes();
  // Tokens are a running number. The ended stream's token is not handed out again even though no
  // subscriber is left, so this one is exactly one higher.
  EXPECT_EQ(next.token(), firstToken + 1);
  {
    // Dropped without finish(): destruction alone has to unregister it, which leaves next as the
    // single subscriber.
    auto dropped = store.changes();
  }
  EXPECT_EQ(store.changeSubscriberCount(), 1u);
}

TEST(StoreChangeFeed, NotifiesOnThePublishingThread) {
  Store store;
  auto stream = store.changes();
  int calls = 0;
  // The counter is a plain int read right after publish() returns, so the test depends on the
  // callback running synchronously on this thread. Being notified does not consume a change: both
  // stay pending.
  stream.setOnChange([&] { ++calls; });
  store.publish(StoreChange::vms());
  store.publish(StoreChange::vms());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(stream.pendingCount(), 2u);
}

TEST(StoreChangeValues, EqualityAndRawValues) {
  EXPECT_EQ(StoreChange::vms(), StoreChange::vms());
  EXPECT_NE(StoreChange::conversation("c", "vm", {"a", "b"}), StoreChange::conversation("c", "vm", {"b", "a"}));
  EXPECT_NE(StoreChange::conversation("c", "vm", {}, true), StoreChange::conversation("c", "vm", {}, false));
  auto conn = StoreChange::streamConnection("c", "vm", false, 3, std::string("timeout"));
  EXPECT_EQ(conn.kind, StoreChange::Kind::streamConnection);
  EXPECT_EQ(conn.streamAttempt, 3);
  EXPECT_TRUE(conn.messageIDs.empty());
  EXPECT_EQ(StoreChange::conversationListChanged(std::string("n")).newerConversationID, "n");

  EXPECT_EQ(StoreChange::kindFromRawValue("conversation"), StoreChange::Kind::conversation);
  EXPECT_EQ(StoreChange::kindFromRawValue("Conversation"), std::nullopt);
  // Round trip from kind to text and back. The list is written by hand, so a new kind is covered
  // only once it is added here.
  for (auto k : {StoreChange::Kind::vms, StoreChange::Kind::conversation, StoreChange::Kind::conversationListChanged,
                 StoreChange::Kind::streamConnection, StoreChange::Kind::streamDelta}) {
    EXPECT_EQ(StoreChange::kindFromRawValue(StoreChange::rawValue(k)), k);
  }

  EXPECT_NE(MessageChanges::none(), MessageChanges::unknown());
  EXPECT_NE(MessageChanges::from(5), MessageChanges::from(6));
  EXPECT_EQ(MessageChanges::from(5), MessageChanges::from(5));
}

TEST(StoreChangeFeed, EveryPublishAfterSubscribingArrivesUnderConcurrentWriters) {
  Store store;
  auto early = store.changes();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::optional<StoreChangeStream> late;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&store, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The change encodes its origin: the id is the writer's running index and the VM name ends
        // in the thread number, so sequences() can sort the mixed feed back per writer.
        store.publish(StoreChange::conversation(std::to_string(i), "vm" + std::to_string(t)));
      }
    });
  }
  late.emplace(store.changes());  // registers while the writers publish
  for (auto& w : writers) w.join();

  // Per writer: the early subscriber sees all of its changes in order; the late one a gap-free tail
  // that runs to the writer's last change.
  auto sequences = [](const std::vector<StoreChange>& changes) {
    std::vector<std::vector<int>> perWriter(kThreads);
    for (const auto& c : changes) perWriter[std::stoi(c.vmName->substr(2))].push_back(std::stoi(*c.conversationID));
    return perWriter;
  };
  const auto all = sequences(early.drain());
  const auto tail = sequences(late->drain());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(all[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(all[t][i], i);
    // If the late stream's first change from this writer is 120, the 180 changes 120 to 299 must
    // follow. An empty tail means it registered after the writer's last publish; first is then 300
    // and the expected size 0.
    const int first = tail[t].empty() ? kPerThread : tail[t].front();
    ASSERT_EQ(tail[t].size(), static_cast<std::size_t>(kPerThread - first));
    for (std::size_t k = 0; k < tail[t].size(); ++k) EXPECT_EQ(tail[t][k], first + static_cast<int>(k));
  }
}

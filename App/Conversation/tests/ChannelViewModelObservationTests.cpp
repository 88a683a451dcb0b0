// Observing the open conversation: save notifications and their plans, the stream mirror, push hydration and the
// refresh with its throttle and retries, on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <tuple>

#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "ConversationAgentServer.h"

using namespace orvek;

using orvek::ChannelViewModel;
using Snapshot = orvek::ChannelViewModel::SyncEngineSaveSnapshot;

namespace {

// Most tests hand a save snapshot straight to handleSaveNotification and look at what the model
// did: changed its stream mirror, merged messages by id, scheduled a fetch or ignored the save.
// The fetch generation tells a merge from a reload, since only a reload raises it. The refresh
// tests answer the conversation list themselves and step the virtual clock through retries and
// throttle. The push test goes through the notification center and therefore needs startObserving
// first.
class ChannelObservationTest : public convtest::ChannelModelFixture {
 protected:
  // The load is checked with EXPECT because gtest's ASSERT macros return without a value and
  // cannot be used in a function that returns a model.
  std::shared_ptr<ChannelViewModel> shownModel(const std::string& id, std::int64_t count) {
    storeMessages(id, numberedMessages(id, 1, count));
    auto model = makeModel(id);
    EXPECT_TRUE(run(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                         std::nullopt, 3)));
    return model;
  }
  // All other fields keep their defaults, so a test sets just the ones its case depends on.
  static Snapshot snapshot(std::string kind, std::optional<std::string> conversation) {
    Snapshot s;
    s.kindRaw = std::move(kind);
    s.conversationID = std::move(conversation);
    return s;
  }
  static std::vector<std::string> details(const ChannelViewModel& model, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : model.diag.events.peek()) {
      if (e.kind == kind) out.push_back(e.detail);
    }
    return out;
  }
};

TEST_F(ChannelObservationTest, SnapshotReadsOnlyValuesOfTheirOwnType) {
  platform::Notification n;
  // vmName holds a number and working holds a string, so both are read as missing and not
  // converted. The other values have the type their field expects.
  n.userInfo = {{"kind", std::string("streamConnection")},
                {"conversationID", std::string("c1")},
                {"vmName", 42},
                {"streamAttempt", 3},
                {"progressBytes", std::int64_t{900}},
                {"working", std::string("yes")},
                {"coalesced", true}};
  auto s = Snapshot::from(n);
  EXPECT_EQ(s.kindRaw, "streamConnection");
  EXPECT_EQ(s.conversationID, "c1");
  EXPECT_EQ(s.vmName, std::nullopt);
  EXPECT_EQ(s.streamAttempt, 3);
  EXPECT_EQ(s.progressBytes, 900);
  EXPECT_EQ(s.working, std::nullopt);
  EXPECT_TRUE(s.coalesced);
  // A notification without any user info counts as not coalesced.
  EXPECT_FALSE(Snapshot::from(platform::Notification{}).coalesced);
}

TEST_F(ChannelObservationTest, StreamConnectionSavesDriveTheMirror) {
  auto model = makeModel("c1");
  auto connect = snapshot("streamConnection", "c1");
  connect.streamConnected = true;
  model->handleSaveNotification(connect);
  EXPECT_TRUE(model->stream().isStreamConnected.peek());
  // The snapshot names no attempt, and the mirror shows 1.
  EXPECT_EQ(model->stream().streamAttempt.peek(), 1);

  auto drop = snapshot("streamConnection", "c1");
  drop.streamConnected = false;
  drop.streamAttempt = 4;
  model->handleSaveNotification(drop);
  const auto firstDrop = model->stream().streamDisconnectedSince.peek();
  ASSERT_TRUE(firstDrop.has_value());
  // Time passes between the two drops, so a start time taken anew by the second would differ from
  // the first.
  vs.advance(3.0);
  drop.streamAttempt = 5;
  drop.streamErrorKind = "timeout";
  model->handleSaveNotification(drop);  // repeats the state: no event, but attempt and kind follow
  EXPECT_EQ(model->stream().streamDisconnectedSince.peek(), firstDrop);
  EXPECT_EQ(model->stream().streamAttempt.peek(), 5);
  EXPECT_EQ(model->stream().streamErrorKind.peek(), "timeout");
  // Events are recorded when the state changes, so the second drop adds none. The first had no
  // error kind, which is written as a dash.
  EXPECT_EQ(details(*model, "stream"), (std::vector<std::string>{"connected", "disconnected attempt=4 kind=-"}));

  // Another VM, or no open conversation: nothing changes.
  auto other = connect;
  // This copy says connected while the mirror is disconnected, so applying it by mistake would
  // show.
  other.vmName = "vm2";
  model->handleSaveNotification(other);
  EXPECT_FALSE(model->stream().isStreamConnected.peek());
}

TEST_F(ChannelObservationTest, StreamDeltasAppendAndProgressIsMirrored) {
  auto model = makeModel("c1");
  auto delta = snapshot("streamDelta", "c1");
  delta.streamDeltaText = "Hel";
  model->handleSaveNotification(delta);
  delta.streamDeltaText = "lo";
  model->handleSaveNotification(delta);
  // Each delta carries only the new piece, and the pieces are joined in the order they arrive:
  // "Hel" and "lo" give "Hello".
  EXPECT_EQ(model->stream().streamingText().peek(), "Hello");
  auto progress = snapshot("streamProgress", "c1");
  progress.progressBytes = 2048;
  progress.progressMessages = 7;
  model->handleSaveNotification(progress);
  EXPECT_EQ(model->stream().streamLoadingBytes.peek(), 2048);
  EXPECT_EQ(model->stream().streamLoadingMessages.peek(), 7);
}

TEST_F(ChannelObservationTest, DeltaSavesMergeByIDOrFallBackToAFullFetch) {
  auto model = shownModel("c1", 5);
  storeMessages("c1", {convtest::messageJSON("c1-m6", "c1", 6, "new"), convtest::messageJSON("c1-m2", "c1", 2, "v2")});
  auto save = snapshot("conversation", "c1");
  // Four ids, but only two distinct ones: c1-m6 is new and c1-m2 is already shown. Five rows
  // therefore become six, and the second row gets its new text.
  save.messageIDs = std::vector<std::string>{"c1-m6", "c1-m6", "c1-m2", "c1-m6"};
  save.working = true;
  // Taken before the save, so that an unchanged value afterwards proves the merge went without a
  // fetch.
  const auto fetches = model->loading().fetchGeneration.peek();
  model->handleSaveNotification(save);
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 6; }));
  EXPECT_EQ(model->transcript().derivation().transcriptMessages().messages[1].displayText(), "v2");
  EXPECT_EQ(model->loading().fetchGeneration.peek(), fetches);  // merged, not re-fetched
  EXPECT_TRUE(model->stream().isWorking().peek());
  EXPECT_EQ(details(*model, "working").back(), "true \u2190 delta");

  // 25 distinct ids, or an id not cached yet, schedule a full fetch instead.
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("id" + std::to_string(i));
  // Only the cache can supply a merge by id, and c1-m404 was not stored there, so the model has to
  // fetch.
  for (auto ids : {many, std::vector<std::string>{"c1-m404"}}) {
    const auto before = model->loading().fetchGeneration.peek();
    auto big = snapshot("conversation", "c1");
    big.messageIDs = ids;
    model->handleSaveNotification(big);
    ASSERT_TRUE(settle([&] { return model->loading().fetchGeneration.peek() > before; }));
  }
}

// What the views make ahead of showing a text, recorded: the texts and keys asked for, each with whether its parse
// was in the caches by then.
struct RecordedShowAhead : orvek::MarkdownShowAhead {
  // Guards the list, since prepare may be called from a thread other than the test's.
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, bool>> asked;
  void prepare(const orvek::MarkdownCaches& caches, std::string_view text,
               std::optional<std::string_view> key) override {
    const std::string top = orvek::MarkdownCaches::topKey(text, key);
    // The lookup comes before the entry is recorded, so the flag tells whether the parse was there
    // when prepare was called. The cast is needed because the caches arrive as const, while this
    // test reads the segment store through a non-const reference.
    const bool parsed = const_cast<orvek::MarkdownCaches&>(caches).blocks.segmentStore.value(top).has_value();
    std::lock_guard lock(mutex);
    asked.emplace_back(std::string(text), std::string(key.value_or("")), parsed);
  }
};

TEST_F(ChannelObservationTest, MessagesThatArriveAreMadeReadyToShowBeforeTheyAreShown) {
  auto recorded = std::make_shared<RecordedShowAhead>();
  // The recorder is installed before the model loads, so a call made for the history would be seen
  // and fail the check for an empty list.
  markdownCaches.setShowAhead(recorded);
  auto model = shownModel("c1", 5);
  // The conversation's history is only parsed ahead.
  EXPECT_TRUE(recorded->asked.empty());
  storeMessages("c1", {convtest::messageJSON("c1-m6", "c1", 6, "new")});
  auto save = snapshot("conversation", "c1");
  save.messageIDs = std::vector<std::string>{"c1-m6"};
  model->handleSaveNotification(save);
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 6; }));
  {
    std::lock_guard lock(recorded->mutex);
    EXPECT_EQ(recorded->asked, (std::vector<std::tuple<std::string, std::string, bool>>{{"new", "c1:6:3", true}}));
    // Cleared so that the count further down covers the second batch alone.
    recorded->asked.clear();
  }
  // Of many that arrive together, only the newest are made ready; the others are parsed.
  std::vector<std::string> ids;
  std::vector<std::string> arrived;
  // Twenty messages, 7 to 26, arrive in one save.
  for (int i = 7; i < 27; ++i) {
    ids.push_back("c1-m" + std::to_string(i));
    arrived.push_back(convtest::messageJSON(ids.back(), "c1", i, "text " + std::to_string(i)));
  }
  storeMessages("c1", arrived);
  save.messageIDs = ids;
  model->handleSaveNotification(save);
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 26; }));
  std::lock_guard lock(recorded->mutex);
  // The recorded texts run from 11 to 26, oldest first, which is 16 messages. Messages 7 to 10 are
  // left out, so a change of kShownAhead also changes the first text expected here.
  ASSERT_EQ(recorded->asked.size(), ChannelViewModel::kShownAhead);
  EXPECT_EQ(std::get<0>(recorded->asked.front()), "text 11");
  EXPECT_EQ(std::get<0>(recorded->asked.back()), "text 26");
}

TEST_F(ChannelObservationTest, CoalescedAndUnknownSavesReloadTheOpenConversation) {
  auto model = shownModel("c1", 3);
  struct Case {
    Snapshot save;
    bool reloads;
  };
  auto coalesced = snapshot("conversation", "c1");
  coalesced.messageIDs = std::vector<std::string>{"c1-m1"};
  coalesced.coalesced = true;
  auto deltaWithoutText = snapshot("streamDelta", "c1");
  auto otherProgress = snapshot("streamProgress", "c2");
  auto otherConversation = snapshot("conversation", "c2");
  otherConversation.messageIDs = std::vector<std::string>{"c2-m1"};
  // A coalesced save reloads even though it lists an id. A delta without text, progress for
  // another conversation and a save without a kind also end in a reload. A save that names another
  // conversation's messages, or one of kind vms, does not concern the transcript and leaves the
  // generation alone.
  const Case cases[] = {{coalesced, true},
                        {deltaWithoutText, true},
                        {otherProgress, true},
                        {Snapshot{}, true},
                        {otherConversation, false},
                        {snapshot("vms", std::nullopt), false}};
  for (const auto& c : cases) {
    // Read anew for each case, because the reloading cases before it have already raised the
    // generation.
    const auto before = model->loading().fetchGeneration.peek();
    model->handleSaveNotification(c.save);
    vs.runUntilIdle();
    EXPECT_EQ(model->loading().fetchGeneration.peek() > before, c.reloads) << c.save.kindRaw.value_or("nil");
  }
}

TEST_F(ChannelObservationTest, ArchivedStateIsReadOnceAfterABurstOfSaves) {
  auto model = makeModel("c1");
  // Ten saves 0.02 s apart span 0.2 s. The further 0.25 s lets the delayed read run, and the burst
  // as a whole costs one.
  for (int i = 0; i < 10; ++i) {
    model->handleSaveNotification(snapshot("vms", std::nullopt));
    vs.advance(0.02);
  }
  vs.advance(0.25);
  ASSERT_TRUE(settle([&] { return model->sideData().pendingArchivedRefresh.isFinished(); }));
  EXPECT_EQ(model->sideData().archivedStateReadCountForTesting, 1);
}

TEST_F(ChannelObservationTest, AutomaticRefreshRetriesAfterTwoThreeAndFiveSecondsThenReports) {
  // The count is atomic because the agent's request handler raises it while the test is polling
  // it.
  std::atomic<int> listRequests{0};
  agent.onRequest("GET", "/api/conversations", [&](const testsupport::RecordedRequest&) {
    ++listRequests;
    return testsupport::HttpReply::json(503, R"({"error":"busy"})");
  });
  auto model = makeModel(std::nullopt);
  // The refresh is started but not yet awaited, which leaves the test free to move the clock
  // between the retries.
  auto refresh = model->refreshConversation(orvek::ConversationRefreshReason::appBecameActive, false);
  ASSERT_TRUE(settle([&] { return listRequests == 1; }));
  for (double delay : {2.0, 3.0, 5.0}) {
    const int before = listRequests;
    // The retry waits `delay` on the virtual clock from the failure, which the clock has not moved past.
    const auto due = vs.now() + platform::seconds(delay);
    // The retry's timer must exist before the clock moves. Advancing earlier would let the time
    // pass first, and the retry would then be due later than the test expects.
    ASSERT_TRUE(settle([&] { return vs.nextDeadline() == due; })) << delay;
    // The clock stops just short of the deadline. For the 2 s delay nothing may be sent at 1.99 s,
    // and one request must follow at 2.00 s.
    vs.advance(delay - 0.01);
    EXPECT_EQ(listRequests, before);
    vs.advance(0.01);
    ASSERT_TRUE(settle([&] { return listRequests == before + 1; })) << delay;
  }
  // After the first request and three failed retries the refresh ends, and only then are the error
  // and the failure time checked.
  run(std::move(refresh));
  EXPECT_TRUE(model->selection().error().peek().has_value());
  EXPECT_TRUE(model->selection().errorIsConnectivity.peek());
  EXPECT_TRUE(model->loading().lastRefreshFailureAt.peek().has_value());
  EXPECT_FALSE(model->loading().isRefreshingConversation.peek());
  EXPECT_FALSE(model->selection().isLoading().peek());

  // The stream connecting again clears the connectivity error.
  model->streamDidConnect(vmName);
  EXPECT_FALSE(model->selection().error().peek().has_value());
}

TEST_F(ChannelObservationTest, AutomaticRefreshFollowsTheNewestConversationAndIsThrottled) {
  agent.onRequest("GET", "/api/conversations", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, "[" + convtest::conversationJSON("c-b") + "," + convtest::conversationJSON("c-a") + "]");
  });
  agent.addMessages("c-b", numberedMessages("c-b", 1, 2));
  auto model = makeModel(std::nullopt);
  run(model->refreshConversation(orvek::ConversationRefreshReason::chatBecameVisible, false));
  EXPECT_EQ(model->selection().conversationID().peek(), "c-b");  // equal update times: the greater id wins
  EXPECT_TRUE(model->loading().lastRefreshSuccessAt.peek().has_value());
  // The attempt time serves as the probe: a throttled call leaves it as it is.
  const auto attempt = model->loading().lastRefreshAttemptAt.peek();

  // At 1.9 s the refresh is still held back. Another 0.1 s makes exactly 2 s, and at that point it
  // is let through, so the limit itself no longer counts as too early.
  vs.advance(1.9);
  run(model->refreshConversation(orvek::ConversationRefreshReason::chatBecameVisible, false));
  EXPECT_EQ(model->loading().lastRefreshAttemptAt.peek(), attempt);
  vs.advance(0.1);
  run(model->refreshConversation(orvek::ConversationRefreshReason::chatBecameVisible, false));
  EXPECT_NE(model->loading().lastRefreshAttemptAt.peek(), attempt);
}

TEST_F(ChannelObservationTest, PushHydrationLoadsTheConversationAndReportsTheOutcome) {
  auto model = shownModel("c1", 2);
  // The agent has four messages and the cache two, so four shown rows prove that the push loaded
  // from the agent.
  agent.addMessages("c1", numberedMessages("c1", 1, 4));
  agent.onRequest("GET", "/api/conversations", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "[" + convtest::conversationJSON("c1") + "]");
  });
  // Observation must begin before the post, since a push that arrives without it starts nothing,
  // as the end of this test shows.
  model->startObserving();
  orvek::PushRequest request{vmName, std::string("c1"), std::nullopt, std::nullopt};
  platform::NotificationCenter::defaultCenter().post(ChannelViewModel::pushConversationUpdatedName(), nullptr,
                                                     {{"request", request}});
  // The task is checked right after the post without running the queue, so the push has to be
  // handled during the post itself.
  ASSERT_TRUE(model->loading().pushRefreshTask.peek().isValid());
  ASSERT_TRUE(settle([&] { return model->loading().pushRefreshTask.peek().isFinished(); }));
  EXPECT_EQ(shownIDs(*model).size(), 4u);
  EXPECT_EQ(details(*model, "push"), (std::vector<std::string>{"hydrate conv=c1", "hydrate complete"}));
  EXPECT_EQ(model->selection().conversationLoadState.peek(), ChannelViewModel::ConversationLoadState::loaded);

  // A push for another conversation, or after observing stopped, starts nothing.
  model->stopObserving();
  platform::NotificationCenter::defaultCenter().post(ChannelViewModel::pushConversationUpdatedName(), nullptr,
                                                     {{"request", request}});
  // The handle was valid after the first push and is invalid now, so the finished task is no
  // longer held and the second push did not start another.
  EXPECT_FALSE(model->loading().pushRefreshTask.peek().isValid());
}

}  // namespace

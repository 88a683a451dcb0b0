// Loading the open conversation: cache windows, the change-journal catch-up, stale reads, the debounce, the REST
// load and the older history, against a real cache file and the loopback agent.

#include <gtest/gtest.h>

#include "ConversationAgentServer.h"
#include "Platform/MainQueue.h"
#include "Platform/Observation.h"

using namespace orvek;

using orvek::ChannelViewModel;
using FetchMode = orvek::ChannelViewModel::FetchMode;

namespace {

// The tests fill the cache file or the loopback agent, load through fetchMessages or
// loadConversationViaREST, and compare the transcript and the loading state with what was stored.
// A fetch may show its first window and add older messages later, so a test either watches the
// first change or settles until the full count is there. Timed work runs on a virtual clock that
// the test moves itself. The hook after each read lets a test count reads or make one stale.
class ChannelLoadTest : public convtest::ChannelModelFixture {
 protected:
  bool fetch(ChannelViewModel& model, FetchMode mode = FetchMode::initial) {
    return run(model.fetchMessages(mode, std::nullopt, std::nullopt, std::nullopt, 3));
  }
  // Details keep the order of the events, so back() in the tests is the latest one of that kind.
  static std::vector<std::string> diagDetails(const ChannelViewModel& model, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : model.diag.events.peek()) {
      if (e.kind == kind) out.push_back(e.detail);
    }
    return out;
  }
  // The transcript must not be empty: front() of an empty vector is undefined. The watcher below
  // checks this first.
  static std::int64_t firstShownSequence(const ChannelViewModel& model) {
    return model.transcript().derivation().transcriptMessages().messages.front().sequenceID();
  }
  // The first message and count the transcript showed at its next change (the older history comes later).
  struct FirstChange {
    // If no change with messages arrives, -1 and 0 remain, which match none of the expected
    // windows.
    std::int64_t firstSequence = -1;
    std::size_t count = 0;
  };
  // The watch must be set before the fetch starts, or the first window is missed. The callback
  // shares ownership of the result, so its write stays valid, but holds the model weakly and does
  // not keep it alive. A change that leaves the transcript empty records nothing.
  static std::shared_ptr<FirstChange> watchFirstChange(const std::shared_ptr<ChannelViewModel>& model) {
    auto seen = std::make_shared<FirstChange>();
    std::weak_ptr<ChannelViewModel> weak = model;
    platform::withObservationTracking([&] { return &model->transcript().observedDerivation(); }, [seen, weak] {
      auto m = weak.lock();
      if (!m || m->transcript().derivation().transcriptMessages().messages.empty()) return;
      seen->firstSequence = firstShownSequence(*m);
      seen->count = m->transcript().derivation().transcriptMessages().messages.size();
    });
    return seen;
  }
};

TEST_F(ChannelLoadTest, FreshOpenShowsTheNewestPageThenPrependsOlderHistory) {
  storeMessages("c1", numberedMessages("c1", 1, 300));
  auto model = makeModel("c1");
  auto first = watchFirstChange(model);
  ASSERT_TRUE(fetch(*model));
  // Of 300 messages the first window holds the newest 120, which start at 300 - 120 + 1 = 181. The
  // other 180 are prepended afterwards.
  EXPECT_EQ(first->count, 120u);
  EXPECT_EQ(first->firstSequence, 181);
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 300; }));
  EXPECT_EQ(shownIDs(*model).front(), "c1-m1");
  EXPECT_EQ(shownIDs(*model).back(), "c1-m300");
  EXPECT_TRUE(settle([&] { return !model->loading().olderMessagesTask.isValid(); }));

  // A conversation shorter than a page loads no older history.
  storeMessages("c2", numberedMessages("c2", 1, 40));
  auto small = makeModel("c2");
  ASSERT_TRUE(fetch(*small));
  EXPECT_EQ(shownIDs(*small).size(), 40u);
  EXPECT_FALSE(small->loading().olderMessagesTask.isValid());
}

TEST_F(ChannelLoadTest, SavedScrollPlaceChoosesTheReadWindow) {
  storeMessages("c1", numberedMessages("c1", 1, 1000));
  struct Case {
    const char* name;
    std::optional<ChannelViewModel::ScrollAnchor> anchor;
    std::int64_t firstShown;
  };
  // Without an anchor, or with a pinned one, the newest 120 of 1000 are read, from 881 on. An
  // anchor at 500 starts the window 120 earlier, at 380, and reads through to the end, which is
  // 621 messages. For 50 that start would lie below the first message, so the window begins at 1.
  // An anchor without a sequence gives no place to count from, and everything is read.
  const Case cases[] = {
      {"none", std::nullopt, 881},
      {"pinned", ChannelViewModel::ScrollAnchor{std::string("g-c1-m5"), true, std::nullopt}, 881},
      {"at 50", ChannelViewModel::ScrollAnchor{std::string("g-c1-m50"), false, 50}, 1},
      {"at 500", ChannelViewModel::ScrollAnchor{std::string("g-c1-m500"), false, 500}, 380},
      {"no sequence", ChannelViewModel::ScrollAnchor{std::string("g-x"), false, std::nullopt}, 1},
  };
  for (const auto& c : cases) {
    auto model = makeModel("c1");
    // The anchor has to be in place before the fetch, which picks its window from it.
    if (c.anchor) model->selection().setScrollAnchor("c1", *c.anchor);
    auto first = watchFirstChange(model);
    ASSERT_TRUE(fetch(*model)) << c.name;
    EXPECT_EQ(first->firstSequence, c.firstShown) << c.name;
    EXPECT_EQ(first->count, static_cast<std::size_t>(1001 - c.firstShown)) << c.name;
  }
}

TEST_F(ChannelLoadTest, ShownConversationCatchesUpFromTheChangeJournal) {
  storeMessages("c1", numberedMessages("c1", 1, 60));
  auto model = makeModel("c1");
  ASSERT_TRUE(fetch(*model));
  ASSERT_TRUE(model->loading().heldChangeMark.has_value());
  // Kept to show that the next fetch does not touch the transcript: a write would raise the
  // revision.
  const auto revision = model->loading().liveRevision.peek();

  // Nothing changed since the held mark: nothing is read and nothing is written.
  ASSERT_TRUE(fetch(*model));
  EXPECT_EQ(model->loading().lastCatchUp.peek(), ChannelViewModel::CatchUp::nothing());
  EXPECT_EQ(model->loading().liveRevision.peek(), revision);
  EXPECT_EQ(diagDetails(*model, "fetch").back(), "caught up: nothing");

  // Message 42 changes and 61-62 arrive: the shown messages below 42 stay, the rest is read again.
  auto changed = numberedMessages("c1", 61, 62);
  changed.push_back(convtest::messageJSON("c1-m42", "c1", 42, "edited"));
  storeMessages("c1", changed);
  ASSERT_TRUE(fetch(*model));
  // The catch-up starts at the lowest changed sequence, 42, although 61 and 62 were listed before
  // it in the stored batch.
  EXPECT_EQ(model->loading().lastCatchUp.peek(), ChannelViewModel::CatchUp::from(42));
  EXPECT_EQ(shownIDs(*model).size(), 62u);
  // Sequences start at 1 without gaps, so index 41 is message 42.
  EXPECT_EQ(model->transcript().derivation().transcriptMessages().messages[41].displayText(), "edited");
}

TEST_F(ChannelLoadTest, StaleReadsAreRepeatedThreeTimesThenAnAppendFollows) {
  storeMessages("c1", numberedMessages("c1", 1, 10));
  auto model = makeModel("c1");
  int reads = 0;
  std::weak_ptr<ChannelViewModel> weak = model;
  // Each read sees a live update land while it waits a moment (identical diagnostics within 50 ms are merged).
  model->loading().afterFetchReadForTesting.set([&reads, weak]() -> QCoro::Task<void> {
    ++reads;
    // Raising the revision after the read makes that read look older than the live state, so the
    // fetch has to repeat it.
    if (auto m = weak.lock()) m->loading().liveRevision.increment();
    co_await platform::sleep(platform::seconds(0.1));
  });
  // The fetch runs as a task of its own so that the loop below can move the clock past each wait
  // in the hook.
  auto fetchTask = ChannelViewModel::Task::startOn(
      platform::mainExecutor(), [model](platform::CancellationToken token) -> QCoro::Task<void> {
        co_await model->fetchMessages(FetchMode::initial, std::nullopt, std::nullopt, std::nullopt, 3, token);
      });
  // The limit of 20 turns makes a fetch that never ends fail the assertion below and not hang the
  // test.
  for (int i = 0; i < 20 && !fetchTask.isFinished(); ++i) {
    ASSERT_TRUE(settle([&] { return fetchTask.isFinished() || vs.pendingTimerCount() > 0; }));
    if (!fetchTask.isFinished()) vs.advanceToNextTimer();
  }
  ASSERT_TRUE(fetchTask.isFinished());
  // One first read and three repeats. The fourth is stale as well, but with no repeats left its
  // ten messages are shown and an append is scheduled.
  EXPECT_EQ(reads, 4);
  const auto stale = diagDetails(*model, "fetch");
  EXPECT_EQ(std::count(stale.begin(), stale.end(), "stale read, again (initial)"), 3);
  EXPECT_EQ(shownIDs(*model).size(), 10u);
  EXPECT_TRUE(model->loading().pendingFetchTask.peek().isValid());  // the append fetch that picks up the live update
}

TEST_F(ChannelLoadTest, SchedulesWithinTheDebounceCollapseIntoOneRead) {
  storeMessages("c1", numberedMessages("c1", 1, 10));
  auto model = makeModel("c1");
  ASSERT_TRUE(fetch(*model));
  int reads = 0;
  // The hook is set after the initial fetch, so only reads from the scheduled fetches are counted.
  model->loading().afterFetchReadForTesting.set([&reads]() -> QCoro::Task<void> {
    ++reads;
    co_return;
  });
  // The requests come at 0, 0.01 and 0.02 s, each before the previous one has waited long enough
  // to read. Moving on to 0.08 s then lets the single remaining one run.
  for (int i = 0; i < 3; ++i) {
    model->scheduleFetchMessages(FetchMode::appendSinceLatest);
    vs.advance(0.01);
  }
  vs.advance(0.05);
  ASSERT_TRUE(settle([&] { return model->loading().pendingFetchTask.peek().isFinished(); }));
  EXPECT_EQ(reads, 1);
}

TEST_F(ChannelLoadTest, AppendReadsFromTheNewestShownMessageWithoutDuplicates) {
  storeMessages("c1", numberedMessages("c1", 1, 5));
  auto model = makeModel("c1");
  ASSERT_TRUE(fetch(*model));
  auto more = numberedMessages("c1", 6, 7);
  // Message 5 is already shown and is stored again with new text. The append includes the newest
  // shown message in its read, so the text is replaced in place and no second row appears.
  more.push_back(convtest::messageJSON("c1-m5", "c1", 5, "rewritten"));
  storeMessages("c1", more);
  ASSERT_TRUE(fetch(*model, FetchMode::appendSinceLatest));
  EXPECT_EQ(shownIDs(*model), (std::vector<std::string>{"c1-m1", "c1-m2", "c1-m3", "c1-m4", "c1-m5", "c1-m6", "c1-m7"}));
  EXPECT_EQ(model->transcript().derivation().transcriptMessages().messages[4].displayText(), "rewritten");
  const auto received = diagDetails(*model, "recv");
  ASSERT_FALSE(received.empty());
  // The rewritten message 5 is not counted as received, only the new 6 and 7.
  EXPECT_EQ(received.back(), "2msg seq 6-7 conv=c1 via=fetch.append");
}

TEST_F(ChannelLoadTest, WithoutAConversationTheTranscriptIsCleared) {
  storeMessages("c1", numberedMessages("c1", 1, 3));
  auto model = makeModel("c1");
  ASSERT_TRUE(fetch(*model));
  model->selection().setConversationID(std::nullopt);
  // A fetch without a conversation returns false, yet it still empties the transcript, so messages
  // of the conversation just left do not linger.
  EXPECT_FALSE(fetch(*model));
  EXPECT_TRUE(shownIDs(*model).empty());
}

TEST_F(ChannelLoadTest, RestLoadFillsTheCacheFromTheAgentAndReportsTheOutcome) {
  agent.addMessages("c1", numberedMessages("c1", 1, 5));
  auto model = makeModel("c1");
  run(model->loadConversationViaREST("c1", std::nullopt, false));
  EXPECT_EQ(shownIDs(*model).size(), 5u);
  EXPECT_EQ(model->selection().conversationLoadState.peek(), ChannelViewModel::ConversationLoadState::loaded);
  ASSERT_TRUE(model->loading().lastHydrateSummary.peek().has_value());
  // rfind at position 0 can match only at the start, so this checks the prefix and leaves the rest
  // of the summary open. The cache was empty, hence since=none.
  EXPECT_EQ(model->loading().lastHydrateSummary.peek()->rfind("stream2-REST since=none +5msg ", 0), 0u)
      << *model->loading().lastHydrateSummary.peek();
  EXPECT_TRUE(model->stream().isStreamConnected.peek());
  EXPECT_EQ(model->loading().cacheMessageCount.peek(), 5);
  EXPECT_EQ(model->loading().cacheMaxSequenceID.peek(), 5);
}

TEST_F(ChannelLoadTest, FailedRestLoadStillShowsTheCacheAndEndsFailed) {
  storeMessages("c2", numberedMessages("c2", 1, 3));
  agent.failNextFetch("c2", 500);
  auto model = makeModel("c2");
  run(model->loadConversationViaREST("c2", std::nullopt, false));
  EXPECT_EQ(shownIDs(*model).size(), 3u);
  EXPECT_EQ(model->selection().conversationLoadState.peek(), ChannelViewModel::ConversationLoadState::failed);
  ASSERT_TRUE(model->loading().lastHydrateSummary.peek().has_value());
  EXPECT_NE(model->loading().lastHydrateSummary.peek()->find(" FAILED "), std::string::npos);
  // The failure is reported through the load state and the summary, while the selection's error
  // stays unset.
  EXPECT_FALSE(model->selection().error().peek().has_value());
}

TEST_F(ChannelLoadTest, OutdatedRestLoadDoesNothing) {
  agent.addMessages("c1", numberedMessages("c1", 1, 5));
  auto model = makeModel("c1");
  const auto hydration = model->selection().conversationHydrationGeneration.peek();
  // The first call carries a selection generation one ahead of the current one, the second names a
  // conversation that is not selected. Both must return before they raise the hydration
  // generation.
  run(model->loadConversationViaREST("c1", model->selection().conversationSelectionGeneration.peek() + 1, false));
  run(model->loadConversationViaREST("other", std::nullopt, false));
  EXPECT_EQ(model->selection().conversationHydrationGeneration.peek(), hydration);
  EXPECT_TRUE(agent.requestsFor("GET", "/api/conversation/c1").empty());
}

}  // namespace

// Switching conversations, the composer session, the draft behind a new conversation and the streaming preview.

#include <gtest/gtest.h>

#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/Conversation/SharedConversationTarget.h"
#include "ConversationAgentServer.h"

using namespace orvek;

using orvek::ChannelViewModel;

namespace {

// Adds to the shared conversation fixture only a canned answer for draft creation, for the tests
// that make a draft through the agent.
class ChannelSelectionTest : public convtest::ChannelModelFixture {
 protected:
  // The id is captured by value because the handler runs after this call has returned. Every
  // creation is answered with the same id, so a test that wants to know how many drafts were made
  // has to count the requests.
  void serveDraftCreation(const std::string& id) {
    agent.onRequest("POST", "/api/conversations/draft", [id](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(200, convtest::conversationJSON(id, R"(,"is_draft":true,"draft":"")"));
    });
  }
};

TEST_F(ChannelSelectionTest, ReturningToAConversationRestoresItsTranscriptAtOnce) {
  storeMessages("x", numberedMessages("x", 1, 4));
  storeMessages("y", numberedMessages("y", 1, 2));
  agent.addMessages("x", numberedMessages("x", 1, 4));
  agent.addMessages("y", numberedMessages("y", 1, 2));
  auto model = makeModel(std::nullopt, true);
  model->selectConversation("x", false);
  // Waits for the change mark as well as the rows: the mark is dereferenced just below, and the
  // rows alone do not prove that it is there.
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 4 && model->loading().heldChangeMark.has_value(); }));
  // Planted by hand, so finding 1234 again after the visit to y shows that the count came back
  // with x's transcript. No read has had time to finish at that point.
  model->sideData().contextTokensUsed.set(1234);
  const auto heldForX = model->loading().heldChangeMark->mark;

  model->selectConversation("y", false);
  EXPECT_TRUE(shownIDs(*model).empty());  // y was never shown: an empty transcript until its fetch applies
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 2; }));

  model->selectConversation("x", false);
  EXPECT_EQ(shownIDs(*model).size(), 4u);  // restored synchronously, before any read
  EXPECT_EQ(model->sideData().contextTokensUsed.peek(), 1234u);
  ASSERT_TRUE(model->loading().heldChangeMark.has_value());
  EXPECT_EQ(model->loading().heldChangeMark->conversationID, "x");
  EXPECT_EQ(model->loading().heldChangeMark->mark, heldForX);
  EXPECT_FALSE(model->transcript().recentTranscripts.take("x").has_value());  // taken out when restored
}

// A conversation open in a window's tab keeps its transcript however many others were visited since; the others keep
// only the most recent few.
TEST_F(ChannelSelectionTest, TheTranscriptOfAConversationInATabIsNeverEvicted) {
  const std::vector<std::string> ids{"x", "y1", "y2", "y3", "y4", "y5", "y6"};
  for (const auto& id : ids) {
    storeMessages(id, numberedMessages(id, 1, 2));
    agent.addMessages(id, numberedMessages(id, 1, 2));
  }
  // Protects x alone. It is set before the model is made, so the answer is the same for every
  // switch in the loop.
  services.shell.conversationIDsInTabs = [] { return std::set<std::string>{"x"}; };
  auto model = makeModel(std::nullopt, true);
  for (const auto& id : ids) {
    model->selectConversation(id, false);
    // Both messages must show before the next selection, so that each switch has a filled
    // transcript to put away.
    ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 2; })) << id;
  }
  std::vector<std::string> kept;
  for (const auto& entry : model->transcript().recentTranscripts.entries) kept.push_back(entry.id);
  // Worked through: the last selection, y6, is on screen and so not in the list. Of the five put
  // away besides x, namely y1 to y5, only four fit and the oldest, y1, goes. Without its tab x
  // would have gone first, being older still.
  EXPECT_EQ(kept, (std::vector<std::string>{"x", "y2", "y3", "y4", "y5"}));
}

TEST_F(ChannelSelectionTest, SelectingTheOpenConversationOrWithoutAnAgentChangesLittle) {
  auto model = makeModel("c1");
  // Lowered by hand so that the true expected below can only come from selecting c1 again.
  model->selection().hasManualSelection.set(false);
  const auto generation = model->selection().conversationSelectionGeneration.peek();
  const auto fetches = model->loading().fetchGeneration.peek();
  model->selectConversation("c1", false);
  EXPECT_TRUE(model->selection().hasManualSelection.peek());
  // Both counters stay put: selecting the open conversation marks the choice as manual but neither
  // counts as a new selection nor starts another fetch.
  EXPECT_EQ(model->selection().conversationSelectionGeneration.peek(), generation);
  EXPECT_EQ(model->loading().fetchGeneration.peek(), fetches);

  auto offline = orvek::ChannelViewModel::make(vmName, std::nullopt, api, engine, std::nullopt, false, services);
  // Without an agent the selection is dropped whole. The id stays nil and even the manual flag is
  // not raised, unlike in the case above.
  offline->selectConversation("c2", false);
  EXPECT_FALSE(offline->selection().hasManualSelection.peek());
  EXPECT_EQ(offline->selection().conversationID().peek(), std::nullopt);
}

// One selection has two effects checked here: the composer gets a new session id and loses its
// prefilled text, and the choice is written to the stored targets under the VM's name, where
// loadAll() finds it.
TEST_F(ChannelSelectionTest, SelectionPublishesTheShareTargetAndResetsTheSession) {
  auto model = makeModel(std::nullopt, true);
  const auto session = model->composer().composerSessionID.peek();
  model->prefillComposer("hello");
  model->selectConversation("c9", false);
  EXPECT_NE(model->composer().composerSessionID.peek(), session);
  EXPECT_EQ(model->composer().composerPrefillText.peek(), std::nullopt);
  auto targets = orvek::SharedConversationTarget::loadAll();
  // Asserted before the lookups because operator[] would quietly add an empty entry for a missing
  // name.
  ASSERT_TRUE(targets.contains(vmName));
  EXPECT_EQ(targets[vmName].conversationID, "c9");
  EXPECT_FALSE(targets[vmName].prefersNewConversation);
}

// The second call passes the value already held, so it adds no event. A recorded detail is the new
// value, a left arrow and the reason given by the caller.
TEST_F(ChannelSelectionTest, WorkingChangesAreRecordedOnceWithTheirReason) {
  auto model = makeModel("c1");
  model->setWorking(true, "sendOptimistic");
  model->setWorking(true, "sendOptimistic");
  std::vector<std::string> working;
  // Picks events by kind, so that others the model may have recorded do not disturb the count.
  for (const auto& e : model->diag.events.peek()) {
    if (e.kind == "working") working.push_back(e.detail);
  }
  ASSERT_EQ(working.size(), 1u);
  EXPECT_EQ(working[0], "true \u2190 sendOptimistic");
}

TEST_F(ChannelSelectionTest, FinishedPreviewStaysTwoSecondsUnlessANewTurnStarts) {
  auto model = makeModel("c1");
  model->setIsWorking(true);
  model->setStreamingText("partial reply");
  model->setIsWorking(false);
  // When work ends with text on screen, the text stays and this flag marks it as finished but not
  // yet replaced.
  EXPECT_TRUE(model->stream().previewAwaitsCommit.peek());
  EXPECT_EQ(model->stream().streamingText().peek(), "partial reply");
  // The clock is moved by hand to either side of the two-second limit: at 1.9 s the text is still
  // there, at 2.1 s both the text and the flag are gone.
  vs.advance(1.9);
  EXPECT_EQ(model->stream().streamingText().peek(), "partial reply");
  vs.advance(0.2);
  EXPECT_EQ(model->stream().streamingText().peek(), "");
  EXPECT_FALSE(model->stream().previewAwaitsCommit.peek());

  model->setIsWorking(true);
  model->setStreamingText("second");
  model->setIsWorking(false);
  model->setIsWorking(true);  // a new turn clears the finished preview at once
  EXPECT_EQ(model->stream().streamingText().peek(), "");

  // Ends the turn begun above while no text is shown. The next false is therefore a repeat and not
  // the end of a turn, which is why "stray" gets no two seconds.
  model->setIsWorking(false);
  model->setStreamingText("stray");
  model->setIsWorking(false);  // not working before either: the text goes at once
  EXPECT_EQ(model->stream().streamingText().peek(), "");
}

// Three texts arrive before the first formatting pass has been seen to end. The later ones only
// leave a pending mark, and the follow-up pass takes the newest text, so the rendered result ends
// at "abc" whatever came between.
TEST_F(ChannelSelectionTest, StreamingFormatRunsOnceMoreForTheNewestText) {
  auto model = makeModel("c1");
  model->setStreamingText("a");
  model->setStreamingText("ab");
  model->setStreamingText("abc");
  EXPECT_TRUE(model->stream().streamingFormatPending.peek());
  // Formatting finishes asynchronously; the rendered text and its key are final only once nothing
  // is in flight.
  ASSERT_TRUE(settle([&] { return !model->stream().streamingFormatInFlight.peek(); }));
  EXPECT_EQ(model->stream().streamingRenderText.peek(), "abc");
  EXPECT_EQ(model->stream().streamingRenderKey.peek(), "sp:c1:0:3");
}

TEST_F(ChannelSelectionTest, DraftMadeForAnEndedComposerSessionIsNeitherSelectedNorReturned) {
  serveDraftCreation("d1");
  auto model = makeModel(std::nullopt, true);
  // The task is kept without waiting for it, so that the session can be ended before its result is
  // used.
  auto ensure = model->ensureDraftConversation();
  model->resetComposerSession();  // the user moved on while the draft was being made
  auto id = run(std::move(ensure));
  // The agent did answer with d1, but the result belongs to a session that is over: the caller
  // gets nil and the selection is left alone.
  EXPECT_EQ(id, std::nullopt);
  EXPECT_EQ(model->selection().conversationID().peek(), std::nullopt);

  // In the same session the draft is made once and selected.
  auto first = run(model->ensureDraftConversation());
  EXPECT_EQ(first, "d1");
  EXPECT_EQ(model->selection().conversationID().peek(), "d1");
  EXPECT_TRUE(model->composer().isViewingDraft.peek());
  EXPECT_EQ(run(model->ensureDraftConversation()), "d1");
  // Two requests for three calls: one for the abandoned session, one for the draft that was
  // selected, and none for the last call, which returned the open draft.
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversations/draft").size(), 2u);
}

TEST_F(ChannelSelectionTest, DraftCreationIsCancelledWhenTheSelectionChanges) {
  serveDraftCreation("d2");
  auto model = makeModel(std::nullopt, true);
  model->autosaveDraftText("first words");
  vs.advance(0.6);  // the autosave's debounce: the creation starts
  ASSERT_TRUE(settle([&] { return model->composer().draftCreateTask.peek().isValid(); }));
  // Copies the handle first, because the selection clears the model's own field and the cancelled
  // task could not be examined afterwards.
  auto creation = model->composer().draftCreateTask.peek();
  model->selectConversation("c5", false);
  EXPECT_TRUE(creation.isCancelled());
  EXPECT_FALSE(model->composer().draftCreateTask.peek().isValid());
  // Cancelling does not mean the task has ended. Waiting for its end gives a late result the
  // chance to show up before the draft id is checked.
  ASSERT_TRUE(settle([&] { return creation.isFinished(); }));
  EXPECT_EQ(model->composer().lazyDraftID.peek(), std::nullopt);
}

// Two separate gates: an open saved conversation, and a new one whose first message is already
// pending. In both cases the text never reaches the autosave's waiting value, so there is nothing
// to write later.
TEST_F(ChannelSelectionTest, AutosaveIsGatedBySavedConversationsAndFirstSends) {
  auto model = makeModel("c1");
  model->autosaveDraftText("text");
  EXPECT_FALSE(model->draftAutosave().pendingValue().has_value());
  auto fresh = makeModel(std::nullopt, true);
  // An empty presentation is enough; that one is present is what closes the gate.
  fresh->composer().pendingFirstMessage.set(orvek::FirstSendPresentation{});
  fresh->autosaveDraftText("text");
  EXPECT_FALSE(fresh->draftAutosave().pendingValue().has_value());
}

TEST_F(ChannelSelectionTest, TheSessionCacheKeepsOneModelPerVMAndSlot) {
  orvek::ChannelViewModelCache cache(engine, services);
  auto first = orvek::channelViewModel(cache, vmName, std::nullopt, agent.agentURL(), api, std::string("c1"), false);
  // Same VM and same nil slot, so the existing model comes back. It takes over the new agent
  // address but keeps c1, although this call names no conversation.
  auto again = orvek::channelViewModel(cache, vmName, std::nullopt, std::string("http://127.0.0.1:1"), api,
                                       std::nullopt, false);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->drevanURL.peek(), "http://127.0.0.1:1");
  EXPECT_EQ(first->selection().conversationID().peek(), "c1");
  // Only the VM name is shared here; the different slot is enough to get a model of its own.
  auto other = orvek::channelViewModel(cache, vmName, std::string("second"), std::nullopt, api, std::nullopt, true);
  EXPECT_NE(first, other);
  cache.removeAll();
  EXPECT_TRUE(cache.byVMName().empty());
}

TEST(ChannelShareTargets, UpdatesKeepOtherVMsAndRejectUnreadableFiles) {
  testsupport::TempDir dir;
  // Declared after the directory so that it is destroyed first, while the directory it points to
  // still exists.
  platform::ScopedUserDefaultsRoot root{dir.path()};
  ASSERT_TRUE(orvek::SharedConversationTarget::update([](auto& map) {
    map["vm-a"] = {std::string("c1"), false, platform::Instant::fromReference(10)};
  }));
  // The callback is handed the stored map, not an empty one: vm-a is still there afterwards
  // although only vm-b is written here.
  ASSERT_TRUE(orvek::SharedConversationTarget::update([](auto& map) {
    map["vm-b"] = {std::nullopt, true, platform::Instant::fromReference(20)};
  }));
  auto map = orvek::SharedConversationTarget::loadAll();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["vm-a"].conversationID, "c1");
  EXPECT_TRUE(map["vm-b"].prefersNewConversation);
  // Valid JSON with a number where the id should be a string is rejected like text that is not
  // JSON: the result is an empty map.
  EXPECT_TRUE(orvek::SharedConversationTarget::decode("{\"vm\":{\"conversationID\":3}}").empty());
  EXPECT_TRUE(orvek::SharedConversationTarget::decode("not json").empty());
}

}  // namespace

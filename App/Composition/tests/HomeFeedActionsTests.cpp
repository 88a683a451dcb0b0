// Actions of the home feed against the loopback service and agents: new chats and the VM they pick, the New
// Terminal command's name check, archiving (success, refusal, hang), draft deletion, the neighbour a tab moves to
// and the refusal of destructive actions whose account cannot be told.

#include <gtest/gtest.h>

#include "App/TerminalCore/TerminalConnection.h"
#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "App/Markdown/MarkdownCaches.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "HomeFeedServerSupport.h"
#include "Platform/UserDefaults.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

// Builds the smallest VM entry the feed accepts here: a name and a share kind, own unless told
// otherwise, since the choice of a new chat's VM depends on the kind.
VMListItem actionsVM(const std::string& name, VMShareKind share = VMShareKind::own) {
  VMListItem vm;
  vm.vmName = name;
  vm.shareKind = share;
  return vm;
}

// Wraps a VM name as a recent-feed row, the second list that applyFeed takes beside the VM list.
RecentFeedItem actionsVMRow(const std::string& name) {
  RecentVM vm;
  vm.vmName = name;
  return RecentFeedItem::vm(vm);
}

// Marks a conversation archived in the window account's cache, as a sync from elsewhere would.
QCoro::Task<void> actionsArchiveInCache(HomeFeedModel& model, std::string id) {
  // The id is a by-value parameter, and the write captures the store and the id by value and stays
  // in a named local. All of them thus live in the coroutine's frame while it is suspended on the
  // executor. The model is only a reference and must outlive the task.
  auto store = model.syncEngine()->client()->store();
  auto write = [store, id] { store->setArchived(true, id, std::string("dev")); };
  co_await store->executor().run(write);
}

// Tests that need a filled feed start from loadedModel; the others sign in and build their model
// themselves. Most actions change the window at once and talk to the agent afterwards, so a check
// before finishActions sees the immediate effect and a check after it sees the outcome.
class HomeFeedActionsTest : public feedtest::HomeFeedFixture {
 protected:
  // The server is filled before the model loads, so the first feed already holds the chats. Their
  // dates rise from c1 to c3, which makes the newest-first order c3, c2, c1; the neighbour tests
  // rely on it.
  std::unique_ptr<HomeFeedModel> loadedModel() {
    server.addVM("dev", tokenOf("a"));
    server.addConversation("dev", {"c1", "2026-01-02T03:04:05Z", std::string("One")});
    server.addConversation("dev", {"c2", "2026-01-03T03:04:05Z", std::string("Two")});
    server.addConversation("dev", {"c3", "2026-01-04T03:04:05Z", std::string("Three")});
    auto model = reloadedModel();
    return model;
  }
  // Searches the feed as it stands now. Items that are not conversations give a null pointer and
  // are passed over.
  static bool listed(const HomeFeedModel& model, const std::string& id) {
    for (const auto& item : model.loading().feed.peek()) {
      if (const auto* c = item.asConversation(); c && c->conversationID == id) return true;
    }
    return false;
  }
  // Returns a copy, which stays usable after the action removes the row. A missing id throws, so
  // the test stops here and not at a later, less clear check.
  static RecentConversation conversationOf(const HomeFeedModel& model, const std::string& id) {
    if (auto c = feedtest::feedConversation(model, id)) return *c;
    throw std::runtime_error("not in the feed: " + id);
  }
  // Waits for the tracked tasks, which draft deletions use as well as archives. With no task the
  // condition holds at once, so call it after starting the action. The last idle run lets work
  // queued by the finished tasks run too.
  void finishActions(HomeFeedModel& model) {
    settle([&] {
      const auto& tasks = model.archiveTasks();
      return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isFinished(); });
    });
    vs.runUntilIdle();
  }
};

}  // namespace

TEST_F(HomeFeedActionsTest, NewChatsGetFreshSaltsAndForgetTheVMsFirstConversation) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& cache = *model->channelViewModelCache();
  // Two records belong to dev, one without a page and one with, and must both be forgotten. The
  // one for web is the control that must survive.
  cache.recordInitialConversation({"dev", std::nullopt}, "c1");
  cache.recordInitialConversation({"dev", "page-1"}, "c1");
  cache.recordInitialConversation({"web", std::nullopt}, "c9");
  model->startNewChat("dev", false);
  ASSERT_TRUE(model->routing().openedVMBox.value.get());
  // Taken as a copy, because the second new chat overwrites the box.
  const auto first = *model->routing().openedVMBox.value.get();
  EXPECT_EQ(model->actions().newConvSalt.get(), 1);
  EXPECT_TRUE(first.forceNewConversation);
  // Both chats are new ones on the same VM, so the salt, now 2 instead of 1, is what can tell
  // their target ids apart. Without that the second would count as the target already open.
  model->startNewChat("dev", true);
  EXPECT_EQ(model->actions().newConvSalt.get(), 2);
  EXPECT_NE(openedTargetID(*model->routing().openedVMBox.value.get()), openedTargetID(first));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 2u);
  EXPECT_FALSE(cache.recordsInitialConversation({"dev", std::nullopt}, "c1"));
  EXPECT_FALSE(cache.recordsInitialConversation({"dev", "page-1"}, "c1"));
  EXPECT_TRUE(cache.recordsInitialConversation({"web", std::nullopt}, "c9"));
  // The second chat asked for a new tab. That wish holds for one opening, and afterwards the
  // disposition is back at push.
  EXPECT_EQ(model->routing().nextOpen.get(), OpenDisposition::push);
}

TEST_F(HomeFeedActionsTest, DefaultNewChatVMPreferences) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  EXPECT_EQ(model->defaultNewChatVM(), std::nullopt);
  // The shared VM comes first in the list and is the only recent one, yet the user's own VM wins.
  model->applyFeed({actionsVM("shared", VMShareKind::team), actionsVM("mine")}, {actionsVMRow("shared")}, {});
  EXPECT_EQ(model->defaultNewChatVM(), std::string("mine"));
  // The VM used last beats ownership, as long as it is still in the list.
  platform::UserDefaults::standard().set("newChat.lastUsedVM", std::string("shared"));
  EXPECT_EQ(model->defaultNewChatVM(), std::string("shared"));
  // A remembered name that is no longer listed is ignored, and the choice falls back to the own
  // VM.
  platform::UserDefaults::standard().set("newChat.lastUsedVM", std::string("gone"));
  EXPECT_EQ(model->defaultNewChatVM(), std::string("mine"));
  // Neither VM is the user's own and nothing is recent, so the first in the list is taken. The
  // remembered "gone" still matches nothing.
  model->applyFeed({actionsVM("s1", VMShareKind::direct), actionsVM("s2", VMShareKind::team)}, {}, {});
  EXPECT_EQ(model->defaultNewChatVM(), std::string("s1"));

  // No tab and no VM: New Chat starts the create-VM flow.
  model->applyFeed({}, {}, {});
  model->newChatCommand();
  EXPECT_TRUE(model->actions().newVMSheet.get().has_value());
  EXPECT_TRUE(model->workspace().tabs().tabs().empty());
}

TEST_F(HomeFeedActionsTest, NewTerminalChecksTheVMNameFirst) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A valid name has 1 to 63 characters and neither starts nor ends with a hyphen; spaces, shell
  // characters and non-ASCII letters are refused. The last two cases sit on either side of the
  // limit: 64 fails, 63 passes.
  const std::vector<Case> cases = {{"dev-1", true},           {"a", true},        {"", false},
                                   {"-dev", false},           {"dev-", false},    {"dev;rm -rf ~", false},
                                   {"dev box", false},        {"d\u00e9v", false}, {std::string(64, 'a'), false},
                                   {std::string(63, 'a'), true}};
  for (const auto& c : cases) EXPECT_EQ(TerminalConnection::isValidHostLabel(c.name), c.valid) << c.name;

  signIn({"a"}, "a");
  auto model = makeModel("a");
  // Without a tab there is no VM to take the name from, so the command does nothing.
  model->newTerminalCommand();
  EXPECT_TRUE(model->workspace().tabs().tabs().empty());
  // The bad name can be opened as a chat target; only the terminal command refuses it. The count
  // of 1 is that chat's tab, with no terminal beside it.
  model->openTarget(OpenedVMTarget{"bad name"});
  model->newTerminalCommand();
  EXPECT_TRUE(model->actions().actionError.get().has_value());
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  // Cleared by hand so that the check after the valid name cannot meet the old error.
  model->actions().actionError.set(std::nullopt);
  model->openTarget(OpenedVMTarget{"dev"});
  model->newTerminalCommand();
  EXPECT_EQ(model->actions().actionError.get(), std::nullopt);
  ASSERT_TRUE(model->workspace().tabs().selectedTab());
  EXPECT_EQ(model->workspace().tabs().selectedTab()->kind, TabKind::terminal);
  EXPECT_EQ(model->workspace().tabs().selectedTab()->vmName, "dev");
}

TEST_F(HomeFeedActionsTest, ArchivingMovesTheTabToItsNeighbourAndArchivesAtTheAgent) {
  auto model = loadedModel();
  // The neighbour is sought among the chats the sidebar lists. With the VM collapsed there would
  // be none, and the tab would stay on c2.
  defaults->setVMChatsExpandedByDefault(true);
  model->openTarget(OpenedVMTarget{"dev", std::string("c2")});
  model->archiveConversation("dev", "c2");
  // The sidebar lists c3, c2, c1 under dev: the tab moves on to c1 in place.
  ASSERT_TRUE(model->workspace().tabs().selectedTab());
  // Checked before finishActions: the tab moves as part of the call and does not wait for the
  // agent's answer.
  EXPECT_EQ(model->workspace().tabs().selectedTab()->conversationID, std::string("c1"));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  finishActions(*model);
  EXPECT_TRUE(server.isArchived("dev", "c2"));
  EXPECT_FALSE(listed(*model, "c2"));
  // The sweep after the reload took the archive into account; no tab showed c2 any more.
  EXPECT_FALSE(model->loading().archivedHere.get().contains("c2"));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  EXPECT_EQ(model->actions().actionError.get(), std::nullopt);
}

TEST_F(HomeFeedActionsTest, ArchiveRefusedByTheAgentIsUndoneAndReported) {
  auto model = loadedModel();
  // The refusal must be in place before the call, since the archive request goes out as part of
  // the action.
  server.failArchive("c1", 500);
  model->archiveConversation("dev", "c1");
  finishActions(*model);
  // The archive is first assumed to succeed and then taken back: the row returns and the mark in
  // archivedHere goes. Only a part of the message is compared, so the rest of its wording may
  // change.
  EXPECT_FALSE(server.isArchived("dev", "c1"));
  EXPECT_TRUE(listed(*model, "c1"));
  EXPECT_FALSE(model->loading().archivedHere.get().contains("c1"));
  ASSERT_TRUE(model->actions().actionError.get().has_value());
  EXPECT_NE(model->actions().actionError.get()->find("could not be archived"), std::string::npos);
}

TEST_F(HomeFeedActionsTest, ArchiveWhileTheAgentHangsStaysHiddenWithoutAnError) {
  auto model = loadedModel();
  // A streamed route accepts the request and leaves it open until the test writes an answer, which
  // is how the agent is made to hang.
  server.http().routeStream("POST", "/vm/dev/api/conversation/c3/archive");
  model->archiveConversation("dev", "c3");
  // Waits for the request to arrive and not for the action to finish, as the point is the state in
  // between.
  ASSERT_TRUE(settle([&] { return server.http().streamCount() == 1; }));
  vs.runUntilIdle();
  EXPECT_FALSE(listed(*model, "c3"));
  EXPECT_EQ(model->actions().actionError.get(), std::nullopt);
  // The mark is what keeps the row hidden while the outcome is open; a refusal would remove it,
  // silence does not.
  EXPECT_TRUE(model->loading().archivedHere.get().contains("c3"));

  // The agent answers at last, and the archive ends before the agent goes.
  const auto hung = server.http().stream(0);
  hung->sendHead(200, {{"Content-Type", "application/json"}});
  hung->send("{}");
  hung->end();
  ASSERT_TRUE(settle([&] { return server.http().clientRequestsInFlight().empty(); }));
  vs.runUntilIdle();
  EXPECT_FALSE(listed(*model, "c3"));
  EXPECT_EQ(model->actions().actionError.get(), std::nullopt);
}

TEST_F(HomeFeedActionsTest, DestructiveActionsNeedTheConversationsAccount) {
  // The same VM name exists under two accounts, which is what makes the name alone ambiguous.
  server.addVM("dev", tokenOf("a"));
  server.addVM("dev", tokenOf("b"));
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  auto model = makeModel("a");
  model->environment().followStreams = false;
  // Both accounts list dev, but the map by VM name has room for one owner and says "a". The draft
  // names no account, so following that map could delete or archive in the wrong one; both actions
  // must refuse instead.
  model->loading().accountVMs.set({{"a", {actionsVM("dev")}}, {"b", {actionsVM("dev")}}});
  model->loading().vmAccountIDs.set({{"dev", "a"}});
  RecentConversation draft;
  draft.vmName = "dev";
  draft.conversationID = "d1";
  draft.drevanURL = server.agentURL("dev");
  model->deleteDraft(draft);
  EXPECT_TRUE(model->actions().actionError.get().has_value());
  EXPECT_TRUE(model->loading().locallyArchivedConvIDs.get().empty());
  // Reset so that the archive has to report its own error.
  model->actions().actionError.set(std::nullopt);
  model->archiveFeedConversation(draft);
  EXPECT_TRUE(model->actions().actionError.get().has_value());
  EXPECT_TRUE(model->loading().archivedHere.get().empty());
  // The refusal comes before anything is sent, so the agent has seen no archive request.
  EXPECT_TRUE(server.requestsFor("POST", "/vm/dev/api/conversation/d1/archive").empty());
}

TEST_F(HomeFeedActionsTest, FailedDraftDeletionBringsBackItsTabs) {
  auto model = loadedModel();
  const auto draft = conversationOf(*model, "c2");
  model->openTarget(OpenedVMTarget{"dev", std::string("c2")});
  // With the usual push, c3 would replace c2 in the same tab. The test needs c2's tab apart, so
  // that closing it and bringing it back shows in the count.
  model->routing().nextOpen.set(OpenDisposition::newTab);
  model->openTarget(OpenedVMTarget{"dev", std::string("c3")});
  ASSERT_EQ(model->workspace().tabs().tabs().size(), 2u);
  server.onRequest("POST", "/vm/dev/api/conversation/c2/delete", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, R"({"error":"refused"})");
  });
  model->deleteDraft(draft);
  // Before the agent answers, the draft is already hidden and its tab closed: 2 tabs become 1. The
  // 500 then has to undo both steps, which the checks after finishActions confirm.
  EXPECT_TRUE(model->loading().locallyArchivedConvIDs.get().contains("c2"));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  finishActions(*model);
  EXPECT_FALSE(model->loading().locallyArchivedConvIDs.get().contains("c2"));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 2u);
  EXPECT_TRUE(model->actions().actionError.get().has_value());
}

TEST_F(HomeFeedActionsTest, ArchivedTabSweep) {
  auto model = loadedModel();
  // Tabs on c1 (archived elsewhere later), c2 (archived here), c3 (already archived when opened).
  run(actionsArchiveInCache(*model, "c3"));
  for (const char* id : {"c1", "c2", "c3"}) {
    // Set again for each tab, because opening a target uses the disposition up and returns it to
    // push.
    model->routing().nextOpen.set(OpenDisposition::newTab);
    model->openTarget(OpenedVMTarget{"dev", std::string(id)});
  }
  // The first sweep closes nothing but notes which tabs show a live conversation. c3 was archived
  // before its tab opened, so it is not noted; a tab opened on purpose to read an archived chat is
  // thereby kept.
  run(model->closeArchivedTabs());
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 3u) << "a tab opened on an archived conversation stays";
  EXPECT_EQ(model->loading().tabConvsSeenLive.get(), (std::set<std::string>{"c1", "c2"}));

  // The two reasons for closing are tried together: c2 is only marked as archived by this window,
  // c1 only in the cache. c1 closes because it was seen live and is now archived, c2 because of
  // its mark, and c3 stays.
  model->loading().archivedHere.set({"c2"});
  run(actionsArchiveInCache(*model, "c1"));
  run(model->closeArchivedTabs());
  std::vector<std::string> left;
  for (const auto& tab : model->workspace().tabs().tabs()) left.push_back(tab.conversationID.value_or("-"));
  EXPECT_EQ(left, (std::vector<std::string>{"c3"}));
  // Both sets are cut down to what open tabs still need, so handled ids do not pile up.
  EXPECT_TRUE(model->loading().archivedHere.get().empty());
  EXPECT_TRUE(model->loading().tabConvsSeenLive.get().empty());

  // No chat tab with a conversation: nothing is seen live.
  model->workspace().tabs().closeTab(model->workspace().tabs().tabs().front().id, false);
  // A stale id is planted to show that the sweep clears the set even when there is no chat tab to
  // look at.
  model->loading().tabConvsSeenLive.set({"x"});
  run(model->closeArchivedTabs());
  EXPECT_TRUE(model->loading().tabConvsSeenLive.get().empty());
}

TEST_F(HomeFeedActionsTest, NeighbourFollowsTheSidebarOrderOfListedChats) {
  // Added before the model loads so that c0 is in the feed. Being the oldest of four, it falls
  // outside the three chats the row lists.
  server.addConversation("dev", {"c0", "2026-01-01T03:04:05Z", std::string("Zero")});
  auto model = loadedModel();
  // Expanded at step 0 the VM row lists its three newest chats: c3, c2, c1 (c0 is not listed).
  struct Case {
    const char* name;
    bool expanded;
    const char* archived;
    const char* expected;  // the chat the selected tab shows afterwards
  };
  // The order is c3, c2, c1. c2 has c1 after it; c1 is last, so the search turns back to c2; c3
  // moves on to c2. A chat that is not listed has no place in that order and so no neighbour.
  const std::vector<Case> cases = {
      {"middle: the one after it", true, "c2", "c1"},
      {"last listed: the one before it", true, "c1", "c2"},
      {"first: the one after it", true, "c3", "c2"},
      {"not listed: stays", true, "c0", "c0"},
      {"collapsed VM lists nothing: stays", false, "c2", "c2"},
  };
  for (const auto& c : cases) {
    defaults->setVMChatsExpandedByDefault(c.expanded);
    // Push keeps the cases in one tab, which is why the count must be 1 every time.
    model->routing().nextOpen.set(OpenDisposition::push);
    model->openTarget(OpenedVMTarget{"dev", std::string(c.archived)});
    // Called directly, this only moves the tab and archives nothing, so the feed stays the same
    // for the cases that follow.
    model->selectNeighbour(conversationOf(*model, c.archived));
    ASSERT_TRUE(model->workspace().tabs().selectedTab()) << c.name;
    EXPECT_EQ(model->workspace().tabs().selectedTab()->conversationID, std::string(c.expected)) << c.name;
    EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u) << c.name << ": the neighbour replaces it in the same tab";
  }
  // A selected tab on another conversation is left alone.
  defaults->setVMChatsExpandedByDefault(true);
  // c2 has a neighbour, c1, but the selected tab shows c3. Only a tab that shows the leaving chat
  // may move.
  model->openTarget(OpenedVMTarget{"dev", std::string("c3")});
  model->selectNeighbour(conversationOf(*model, "c2"));
  EXPECT_EQ(model->workspace().tabs().selectedTab()->conversationID, std::string("c3"));
}

TEST_F(HomeFeedActionsTest, DeletingADraftReleasesItAndClosesTheNewChatTabWritingIt) {
  auto model = loadedModel();
  const auto draft = conversationOf(*model, "c2");
  server.onRequest("POST", "/vm/dev/api/conversation/c2/delete", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "{}");
  });
  // The window's only tab is a new chat whose model is writing the draft.
  model->startNewChat("dev", true);
  ASSERT_EQ(model->workspace().tabs().tabs().size(), 1u);
  const Tab writing = model->workspace().tabs().tabs().front();
  // The tab's id is part of the cache key, so this gives the model that belongs to this tab. Under
  // another key the draft would be set on a different model, and the deletion would not find it.
  auto cached = channelViewModel(*model->channelViewModelCache(), "dev", tabIDString(writing.id), draft.drevanURL,
                                 model->api(), std::nullopt, true);
  // The id ties the new chat to the draft, and the scheduled text is a save still to come. If
  // either outlived the deletion, the autosave could write to the draft just deleted.
  cached->composer().lazyDraftID.set(std::string("c2"));
  cached->draftAutosave().schedule("half a thought");

  model->deleteDraft(draft);
  // Checked straight after the call: the release may not wait for the agent, as a save could fire
  // meanwhile.
  EXPECT_EQ(cached->composer().lazyDraftID.peek(), std::nullopt);
  EXPECT_EQ(cached->draftAutosave().pendingValue(), std::nullopt);
  EXPECT_TRUE(model->loading().locallyArchivedConvIDs.get().contains("c2"));
  // Its tab closed; as it was the last one, a new chat opened on the draft's VM in a new tab.
  ASSERT_EQ(model->workspace().tabs().tabs().size(), 1u);
  const Tab replacement = model->workspace().tabs().tabs().front();
  // The VM is the same and one tab is open as before, so only the new id shows that the old tab
  // was closed and not reused.
  EXPECT_NE(replacement.id, writing.id);
  EXPECT_EQ(replacement.vmName, "dev");
  EXPECT_EQ(replacement.conversationID, std::nullopt);

  finishActions(*model);
  // One request, not two, although the draft was both listed in the feed and open in a tab.
  EXPECT_EQ(server.requestsFor("POST", "/vm/dev/api/conversation/c2/delete").size(), 1u);
  // The local mark only bridges the time until the feed itself leaves the draft out; after that it
  // is dropped and the row still stays away.
  EXPECT_FALSE(model->loading().locallyArchivedConvIDs.get().contains("c2"));
  EXPECT_FALSE(listed(*model, "c2"));
  EXPECT_EQ(model->actions().actionError.get(), std::nullopt);
}

TEST_F(HomeFeedActionsTest, ASwitchThatNeedNotBeImmediateGoesThroughTheTwoStepReplacement) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->openTarget(OpenedVMTarget{"dev", std::string("c1")});
  ASSERT_TRUE(model->routing().openedVMBox.value.peek());
  const OpenedVMTarget next{"dev", std::string("c2")};
  // With false the box is emptied first and the target waits in pendingPush; the next turn of the
  // scheduler moves it into the box.
  model->reopenOpenedTarget(next, false);
  EXPECT_EQ(model->routing().openedVMBox.value.peek(), std::nullopt) << "the pane shows nothing for one turn";
  EXPECT_EQ(model->routing().openedVMBox.pendingPush, next);
  vs.runUntilIdle();
  EXPECT_EQ(model->routing().openedVMBox.value.peek(), next);

  const OpenedVMTarget third{"dev", std::string("c3")};
  // With true the box goes from c2 to c3 within the call, with no empty turn between.
  model->reopenOpenedTarget(third, true);
  EXPECT_EQ(model->routing().openedVMBox.value.peek(), third);
  // An equal target, or none, is applied at once.
  model->reopenOpenedTarget(third, false);
  EXPECT_EQ(model->routing().openedVMBox.value.peek(), third);
  model->reopenOpenedTarget(std::nullopt, false);
  EXPECT_EQ(model->routing().openedVMBox.value.peek(), std::nullopt);
}

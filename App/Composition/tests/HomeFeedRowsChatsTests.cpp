// Chats under VM rows and the rows' follow-up tasks: archived chats read from the cache, the archived-chats toggle
// with its pruning and expansion, rows hidden while their archive runs, the sequential refresh of conversation lists
// against loopback agents, and the follow-ups of a failed VM creation on the virtual clock.

#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedSidebarChats.h"
#include "App/Networking/API/ConversationValues.h"
#include "HomeFeedServerSupport.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Text.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Checks how chats below a VM row are built, hidden, refreshed and reported on when something
// fails. Most tests prepare the loopback server or the model's state, drive one of the model's
// tasks to its end with run(), and then read the model's observable values. Saved defaults hold
// which VMs are expanded or show archived chats, the cache holds the conversations, and the model
// holds the passing marks, such as chats being archived or VMs being refreshed. Several tests set
// such a mark by hand before starting a task directly, to see that the task removes it.
class HomeFeedRowsChatsTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> chatsModel() { return signedInQuietModel(); }

  // Reads the saved default and the overrides at each call, so it sees a toggle as soon as the
  // model has stored it.
  bool chatsExpanded(const std::string& vm) const {
    return isVMChatsExpanded(vm, defaults->vmChatsExpandedByDefault(), defaults->vmChatsOverrideSet());
  }
};

}  // namespace

// Covers the conversion alone, without a model or a server: the tag text and the presence of the
// VM vary, and the rest of the summary stays fixed.
TEST(HomeFeedRowsArchivedChat, SummaryBecomesAnArchivedChat) {
  VMListItem stopped = feedtest::listedVM("dev");
  stopped.status = "stopped";
  stopped.drevanURL = "https://agent.example/dev";
  stopped.emoji = "\U0001F427";
  // The VM is held by pointer, since null is a case of its own: the VM is no longer listed.
  struct Case {
    const char* name;
    std::string tagsJSON;
    const VMListItem* vm;
    std::vector<std::string> tags;
    bool pinned;
    bool running;
  };
  // Tag text that is not an array of strings gives no tags at all. One wrong element spoils the
  // whole array: ["pin",3] yields neither a tag nor a pin. The byte 0xFF cannot occur in UTF-8,
  // hence "not text". A missing VM counts as running, whereas the listed one is stopped.
  const std::vector<Case> cases = {
      {"pin and a second tag", R"(["pin","Work"])", &stopped, {"pin", "Work"}, true, false},
      {"no tags", "", &stopped, {}, false, false},
      {"invalid JSON", "[\"pin\"", &stopped, {}, false, false},
      {"an object", R"({"tags":["pin"]})", &stopped, {}, false, false},
      {"not text", "[\"p\xff\"]", &stopped, {}, false, false},
      {"a number in the array", R"(["pin",3])", &stopped, {}, false, false},
      {"VM no longer listed", R"(["x"])", nullptr, {"x"}, false, true},
  };
  for (const auto& c : cases) {
    ConversationSummary s;
    s.conversationID = "c1";
    s.slug = "Fix Login";
    s.snippet = "Redirect LOOP";
    s.model = "m1";
    // The summary claims to be working and a draft, so that the false values expected below must
    // come from the conversion and not from defaults.
    s.working = true;
    s.isDraft = true;
    s.draftText = "half-written";
    s.tagsJSON = c.tagsJSON;
    // The VM name is passed with a capital, while the search texts below expect it in lower case.
    const RecentConversation chat = HomeFeedModel::archivedChat(s, "Dev", c.vm);
    EXPECT_EQ(chat.parsedTags, c.tags) << c.name;
    EXPECT_EQ(chat.isPinned, c.pinned) << c.name;
    EXPECT_EQ(chat.vmIsRunning, c.running) << c.name;
    EXPECT_TRUE(chat.isArchived) << c.name;
    // Archived chats are never working, drafts or unread.
    EXPECT_FALSE(chat.working || chat.isDraft || chat.unread) << c.name;
    EXPECT_TRUE(chat.draftText.empty()) << c.name;
    EXPECT_EQ(chat.title, std::string("Fix Login")) << c.name;
    // Address and emoji come from the listed VM and are absent without one.
    EXPECT_EQ(chat.drevanURL, c.vm ? c.vm->drevanURL : std::nullopt) << c.name;
    EXPECT_EQ(chat.vmEmoji, c.vm ? c.vm->emoji : std::nullopt) << c.name;
    // Rebuilds the expected search text: VM name, title, snippet and then the tags, in lower case
    // and one to a line. The first case gives "dev", "fix login", "redirect loop", "pin", "work".
    // The name text stops after the title.
    std::string key = "dev\nfix login\nredirect loop";
    for (const auto& tag : c.tags) key += "\n" + platform::lowercased(tag);
    EXPECT_EQ(chat.searchName, "dev\nfix login") << c.name;
    EXPECT_EQ(chat.searchKey, key) << c.name;
  }
  // No title and no snippet: the search texts hold the VM name alone.
  ConversationSummary bare;
  bare.conversationID = "c2";
  // An empty title must count as none; otherwise the search text would be "dev" followed by an
  // empty line.
  bare.slug = "";
  const RecentConversation chat = HomeFeedModel::archivedChat(bare, "dev", nullptr);
  EXPECT_EQ(chat.searchName, "dev");
  EXPECT_EQ(chat.searchKey, "dev");
  EXPECT_EQ(chat.snippet, std::nullopt);
}

TEST_F(HomeFeedRowsChatsTest, ArchivedChatsToggleExpandsPrunesAndKeepsOtherAccounts) {
  auto model = chatsModel();
  model->loading().allVMs.set({feedtest::listedVM("dev"), feedtest::listedVM("ops")});
  // Collapsed by default, so an expanded "dev" later on can be put down to the toggle.
  defaults->setVMChatsExpandedByDefault(false);
  // The setting is one string with a name on each line. "gone" is not in the VM list set above,
  // "ops" is.
  defaults->setVMsShowingArchived("gone\nops");
  ASSERT_FALSE(chatsExpanded("dev"));

  // On for a collapsed VM: it expands; names of VMs no longer listed are dropped.
  model->loading().vmChatsStep.set({{"dev", 2}});
  // Takes "gone" and "ops", adds "dev" and drops the unlisted "gone", which leaves "dev" and
  // "ops". The step stored for "dev" is removed as well.
  model->toggleArchivedChats("dev");
  EXPECT_EQ(defaults->vmsShowingArchivedSet(), (std::set<std::string>{"dev", "ops"}));
  EXPECT_EQ(defaults->vmsShowingArchived(), "dev\nops");
  EXPECT_TRUE(chatsExpanded("dev"));
  EXPECT_FALSE(model->loading().vmChatsStep.peek().contains("dev"));
  // Off: the expansion stays.
  model->toggleArchivedChats("dev");
  EXPECT_EQ(defaults->vmsShowingArchivedSet(), std::set<std::string>{"ops"});
  EXPECT_TRUE(chatsExpanded("dev"));
  // On for an expanded VM leaves it expanded.
  model->toggleArchivedChats("dev");
  EXPECT_TRUE(chatsExpanded("dev"));

  // "Expand all" after single toggles: every VM follows the new default.
  defaults->setVMChatsOverrides("dev\nops");
  // Sets the default and also empties the overrides, so no VM keeps a choice of its own from the
  // earlier toggles.
  model->setAllVMChatsExpanded(true);
  EXPECT_TRUE(chatsExpanded("dev") && chatsExpanded("ops"));
  EXPECT_TRUE(defaults->vmChatsOverrideSet().empty());
}

// With account a alone in view, the VM list says nothing about account b. A name missing from it
// may belong to the other account, so it is kept here, whereas the test above drops it.
TEST_F(HomeFeedRowsChatsTest, ArchivedChatsToggleWithOneOfSeveralAccountsChosenKeepsTheOthers) {
  signIn({"a", "b"}, "a", /*viewAll=*/false);
  auto model = makeModel("a");
  model->environment().followStreams = false;
  model->loading().allVMs.set({feedtest::listedVM("dev")});
  defaults->setVMsShowingArchived("b-vm");
  model->toggleArchivedChats("dev");
  EXPECT_EQ(defaults->vmsShowingArchivedSet(), (std::set<std::string>{"b-vm", "dev"}));
}

TEST_F(HomeFeedRowsChatsTest, HiddenRowsStayOutAcrossReloadsUntilShownAgain) {
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("One")});
  auto model = chatsModel();
  model->sidebar().sceneModeRaw.set("conversations");
  run(model->reload());
  ASSERT_TRUE(feedtest::feedConversation(model->visibleFeed(), "c1"));
  model->hideConversationLocally("c1");
  // Hiding twice is deliberate: the single call that shows the chat again below must be enough, so
  // the hidden ids must not be counted.
  model->hideConversationLocally("c1");
  EXPECT_FALSE(feedtest::feedConversation(model->visibleFeed(), "c1"));
  // The cache still holds the chat as not archived, so a load brings it back into the feed; the
  // hidden id has to keep it out of the visible rows.
  run(model->loadFeed());
  EXPECT_FALSE(feedtest::feedConversation(model->visibleFeed(), "c1"));
  model->unhideConversationLocally("c1");
  EXPECT_TRUE(feedtest::feedConversation(model->visibleFeed(), "c1"));
  // Removing an id that is not hidden changes nothing.
  model->unhideConversationLocally("nope");
  EXPECT_TRUE(model->loading().locallyArchivedConvIDs.peek().empty());
}

TEST_F(HomeFeedRowsChatsTest, ArchiveWithAnEmptyAgentURLFailsAndAnUnarchiveOvertakesTheProgressMark) {
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("One")});
  auto model = chatsModel();
  run(model->reload());
  auto conv = feedtest::feedConversation(model->loading().feed.peek(), "c1");
  ASSERT_TRUE(conv);

  // An empty agent URL is a request that cannot be sent: nothing is archived, not even in the cache.
  RecentConversation noURL = *conv;
  // The address is present but empty, which is not the same as having no address.
  noURL.drevanURL = std::string();
  run(model->archiveConversationTask(noURL, model->accountContext("dev")));
  EXPECT_TRUE(feedtest::feedConversation(model->loading().feed.peek(), "c1"));
  // The failed archive must also take its progress mark away, or the row would go on looking busy.
  EXPECT_TRUE(model->actions().archivingConversationIDs.peek().empty());

  // An archive still running is overtaken by an unarchive: its progress mark goes and its late answer changes
  // nothing.
  model->actions().archivingConversationIDs.set({"c1"});
  // Together with the mark this imitates an archive in flight; no such task is running. The
  // unarchive has to clear a mark that it did not set itself.
  model->actions().archiveTaskGeneration["c1"] = 5;
  run(model->unarchiveConversationTask(*conv, model->accountContext("dev")));
  EXPECT_TRUE(model->actions().archivingConversationIDs.peek().empty());
  EXPECT_TRUE(feedtest::feedConversation(model->loading().feed.peek(), "c1"));
}

// The order "ghost", "down", "dev" matters: the VM that works comes last, so its refresh shows
// that neither the unknown nor the failing one ends the run.
TEST_F(HomeFeedRowsChatsTest, SequentialRefreshSkipsUnknownAndFailingVMsAndFillsTheCache) {
  server.addVM("down", tokenOf("a"));
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("Live")});
  feedtest::AgentConversation archived{"a1", "2026-01-03T03:04:05Z", std::string("Old"), false, R"(["pin","x"])"};
  server.addConversation("dev", archived);
  auto model = chatsModel();
  run(model->reload());
  // Both chats are still live at this point, so there is nothing archived to list.
  EXPECT_TRUE(run(model->loadVMConversationSummaries("dev")).empty());
  // After the first load the conversation is archived elsewhere; "down" stops answering.
  archived.archived = true;
  // The same id again, now archived. The cache knows nothing of it until the refresh.
  server.addConversation("dev", archived);
  // Both list paths fail for "down", so the refresh cannot succeed through either of them.
  auto broken = [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(500, "{}"); };
  server.onRequest("GET", "/vm/down/api/conversations", broken);
  server.onRequest("GET", "/vm/down/api/conversations/archived", broken);
  // The reload has already asked "dev", so the check needs a baseline. The two paths are added up
  // because it does not matter which of them the refresh uses.
  const auto devBefore = server.requestsFor("GET", "/vm/dev/api/conversations").size() +
                         server.requestsFor("GET", "/vm/dev/api/conversations/archived").size();

  run(model->refreshConversationLists({"ghost", "down", "dev"}));
  // True if at least one of the two paths was asked: the failing VM was tried and not passed over.
  EXPECT_FALSE(server.requestsFor("GET", "/vm/down/api/conversations").empty() &&
               server.requestsFor("GET", "/vm/down/api/conversations/archived").empty());
  EXPECT_GT(server.requestsFor("GET", "/vm/dev/api/conversations").size() +
                server.requestsFor("GET", "/vm/dev/api/conversations/archived").size(),
            devBefore);
  // A name that is not a listed VM leads to no request.
  EXPECT_TRUE(server.requestsFor("GET", "/vm/ghost/api/conversations").empty());

  const auto chats = run(model->loadVMConversationSummaries("dev"));
  // "c1" is live and stays out; "a1" is the chat archived since the first load.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].conversationID, "a1");
  // The pin comes from the "pin" tag in the chat's tag text, and the address from the listed VM.
  EXPECT_TRUE(chats[0].isPinned);
  EXPECT_EQ(chats[0].drevanURL, std::optional<std::string>(server.agentURL("dev")));
  EXPECT_TRUE(chats[0].vmIsRunning);
  // The sidebar's cache read goes through the same load.
  EXPECT_EQ(run(model->archivedSummariesFromCache("dev")), chats);
}

TEST_F(HomeFeedRowsChatsTest, SingleVMRefreshRecordsItsFailureAndClearsProgress) {
  server.addVM("down", tokenOf("a"));
  auto model = chatsModel();
  run(model->reload());
  auto broken = [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(500, "{}"); };
  server.onRequest("GET", "/vm/down/api/conversations", broken);
  server.onRequest("GET", "/vm/down/api/conversations/archived", broken);
  // The test starts the task directly, so it sets the mark that the task is expected to clear,
  // even when the refresh fails.
  model->actions().refreshingVMNames.set({"down"});
  run(model->refreshVMConversationsTask(server.agentURL("down"), "down", model->accountContext("down")));
  EXPECT_TRUE(model->actions().refreshingVMNames.peek().empty());
  ASSERT_TRUE(model->actions().vmRefreshError.peek().contains("down"));
  // The error is kept under the VM's name. Its wording is left open; it just must not be empty.
  EXPECT_FALSE(model->actions().vmRefreshError.peek().at("down").empty());
}

TEST_F(HomeFeedRowsChatsTest, CreateFailureClosesTheOpenVMAndShowsTheErrorAfterItsDelay) {
  struct Case {
    const char* name;
    bool open;
  };
  // Each case gets a model of its own, so no error or task carries over from the first to the
  // second.
  for (const Case c : {Case{"not open: at once", false}, Case{"open: 0.7 s later", true}}) {
    auto model = chatsModel();
    // Two creations are under way, so the check can tell removing the failed name from clearing
    // the whole set.
    model->actions().creatingVMNames.set({"newvm", "other"});
    if (c.open) model->openTarget(OpenedVMTarget{"newvm"});
    model->showCreateVMFailure("newvm", "Quota reached");
    EXPECT_EQ(model->actions().creatingVMNames.peek(), std::set<std::string>{"other"}) << c.name;
    // The open VM is closed at once; the message alone waits.
    EXPECT_FALSE(model->routing().openedVMBox.value.peek().has_value()) << c.name;
    // Runs what is due without moving the clock, so with an open VM there is still no message
    // afterwards.
    vs.pump();
    if (c.open) {
      EXPECT_EQ(model->actions().createVMError.peek(), std::nullopt) << c.name;
      // The two steps close in on the delay: 0.69 s is just short of 0.7 s, and 0.02 s more makes
      // 0.71 s.
      vs.advance(0.69);
      EXPECT_EQ(model->actions().createVMError.peek(), std::nullopt) << c.name;
      vs.advance(0.02);
    }
    // The message is read once the follow-up tasks have finished, whichever case is running.
    ASSERT_TRUE(settle([&] {
      return std::all_of(model->actions().createFailureTasks.begin(), model->actions().createFailureTasks.end(),
                         [](const auto& t) { return t.isFinished(); });
    })) << c.name;
    EXPECT_EQ(model->actions().createVMError.peek(), std::string("Quota reached")) << c.name;
  }

  // A notification missing its host name or message: HomeFeedCommandsTest.FailedVMCreationTable.
}

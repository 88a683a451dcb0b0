// The rows' requests to the agents against the loopback service and agents: archive in progress and refused,
// unarchive undone, tag requests whose late failure must not undo a newer change, rename and mark-unread failure
// texts, and the VM menu's actions.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "App/Conversation/ConversationPin.h"
#include "App/HomeFeed/FeedMenusForRows.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// The requests travel over a real loopback connection, so their results arrive later. The tests
// therefore start an action, wait with settle() for a condition such as an arrived request or a
// finished task, and only then check the model. Conditions read the state with peek().
class HomeFeedRowsTaskTest : public feedtest::HomeFeedFixture {
 protected:
  // One account "a" with the VM "dev" and its conversation "c1", loaded into a feed.
  std::unique_ptr<HomeFeedModel> loadedModel() { return loadedDevModel(); }

  // Starts a model task and keeps its handle, so the test can wait for it.
  template <typename F>
  platform::TaskHandle<> startTask(F body) {
    // The bodies passed in capture locals of the test by reference, so a test waits for
    // isFinished() before those locals go away.
    return platform::TaskHandle<>::start(std::move(body));
  }

  // Counts the recorded POSTs for one exact path. It serves both as the signal that a request has
  // reached the server and as proof that no further one was sent.
  std::size_t requestCount(const std::string& path) { return server.requestsFor("POST", path).size(); }
};

// A reply the test releases: the handler waits on the server thread until the test lets it answer (the server
// answers nothing else meanwhile). `Release` lets it go when the test ends early.
struct HeldReply {
  std::promise<void> release;
  // Initialised from the promise above, so it must stay declared after it. A shared future can be
  // waited on by several handler calls, and once released, later waits return at once.
  std::shared_future<void> released = release.get_future().share();
  // A promise can be fulfilled only once; a second set_value() throws. Both the test and Release
  // call let(), so this flag turns the second call into a no-op.
  bool let_ = false;
  void let() {
    if (!let_) release.set_value();
    let_ = true;
  }
  struct Release {
    std::shared_ptr<HeldReply> held;
    // Also runs when a failed ASSERT returns from the test early. Without it the handler would
    // keep the server thread waiting forever.
    ~Release() { held->let(); }
  };
};

TEST_F(HomeFeedRowsTaskTest, ArchiveShowsProgressUntilTheAgentAnswersAndARefusalChangesNothing) {
  auto model = loadedModel();
  const auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  const std::string path = "/vm/dev/api/conversation/c1/archive";
  auto held = std::make_shared<HeldReply>();
  HeldReply::Release releaseAtEnd{held};
  // The handler keeps its own shared pointer, so the promise lives as long as the handler may
  // still wait on it.
  server.onRequest("POST", path, [held](const testsupport::RecordedRequest&) {
    held->released.wait();
    return testsupport::HttpReply::json(500, R"({"error":"refused"})");
  });
  auto task = startTask([&]() -> QCoro::Task<> {
    const auto context = model->accountContext("dev");
    co_await model->archiveConversationTask(*conv, context);
  });
  // Once the request is recorded and its handler is blocked, the archive is certainly under way
  // and cannot finish yet. The checks up to let() depend on that window.
  ASSERT_TRUE(settle([&] { return requestCount(path) == 1; }));
  // While the request runs the row is shown in progress, not as archived.
  EXPECT_TRUE(model->actions().archivingConversationIDs.peek().count("c1"));
  EXPECT_TRUE(feedtest::feedConversation(*model, "c1").has_value());
  // The inputs are gathered while c1 is in archivingConversationIDs, and the row builder has to
  // turn that entry into isArchiving on the row.
  FeedRowListInputs inputs = model->rowListInputs(model->loading().feed.peek());
  EXPECT_TRUE(buildFeedListRow(RecentFeedItem::conversation(*conv), inputs).row.isArchiving);

  held->let();
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  // The refusal must clear the progress mark as well as keep the row; a leftover entry would show
  // c1 as archiving for good.
  EXPECT_TRUE(model->actions().archivingConversationIDs.peek().empty());
  EXPECT_TRUE(feedtest::feedConversation(*model, "c1").has_value());
  EXPECT_FALSE(server.isArchived("dev", "c1"));
}

TEST_F(HomeFeedRowsTaskTest, AcceptedArchiveLeavesTheFeed) {
  auto model = loadedModel();
  const auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  // No handler is installed for the path here, so the test service answers by itself and records
  // the archive, which isArchived() then reports.
  auto task = startTask([&]() -> QCoro::Task<> {
    const auto context = model->accountContext("dev");
    co_await model->archiveConversationTask(*conv, context);
  });
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  EXPECT_TRUE(server.isArchived("dev", "c1"));
  EXPECT_FALSE(feedtest::feedConversation(*model, "c1").has_value());
  EXPECT_TRUE(model->actions().archivingConversationIDs.peek().empty());
}

// Two tag changes overlap: the older one goes from no tags to "older", the newer from "older" to
// "newer". The newer succeeds first, then the older is refused. A plain rollback would restore the
// older request's previous tags, which are none, and wipe out "newer".
TEST_F(HomeFeedRowsTaskTest, ALateFailureOfAnOlderTagRequestDoesNotUndoANewerOne) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  const std::string path = "/vm/dev/api/conversation/c1/tags";
  // The older request's answer stays open until the test refuses it; the newer one is answered at once.
  std::shared_ptr<testsupport::ResponseStream> olderReply;
  // The route handler and the test code both use olderReply, and they run on different threads.
  std::mutex olderMutex;
  server.http().routeStream("POST", path, [&](const testsupport::RecordedRequest& r,
                                              const std::shared_ptr<testsupport::ResponseStream>& stream) {
    // Both requests go to the same path, so the body tells them apart. Keeping the stream and
    // returning leaves the older request unanswered without blocking the server, which HeldReply
    // would do; the newer request has to get through meanwhile.
    if (r.body.find("\"older\"") != std::string::npos) {
      std::lock_guard lock(olderMutex);
      olderReply = stream;
      return;
    }
    stream->sendHead(200, {{"Content-Type", "application/json"}});
    // The agent sends tags as a string that itself contains a JSON array, hence the escaped quotes
    // inside the value.
    stream->send(R"({"conversation_id":"c1","user_initiated":true,"created_at":"2026-01-02T03:04:05Z",)"
                 R"("updated_at":"2026-01-02T03:04:05Z","archived":false,"tags":"[\"newer\"]"})");
    stream->end();
  });
  // Returns false when no reply is held. The stream is dropped after the refusal, so a second call
  // sends nothing.
  auto refuseOlder = [&] {
    std::lock_guard lock(olderMutex);
    if (!olderReply) return false;
    olderReply->sendHead(500, {{"Content-Type", "application/json"}});
    olderReply->send(R"({"error":"refused"})");
    olderReply->end();
    olderReply.reset();
    return true;
  };
  // Refuses the held request if the test ends early. It is declared after olderReply and
  // olderMutex and so destroyed before them, while the lambda's references are still valid.
  struct RefuseAtEnd {
    std::function<bool()> refuse;
    ~RefuseAtEnd() { refuse(); }
  } refuseAtEnd{refuseOlder};
  const auto context = model->accountContext("dev");
  auto older = startTask([&]() -> QCoro::Task<> {
    // The previous tags are empty, since c1 starts without any.
    std::vector<std::string> tags = {"older"}, previous;
    co_await model->applyConversationTags(tags, previous, *conv, context);
  });
  // The newer change may start only after the older request has reached the server; otherwise the
  // order of the two would be left to chance.
  ASSERT_TRUE(settle([&] {
    std::lock_guard lock(olderMutex);
    return olderReply != nullptr;
  }));
  // The feed shows the new tag although the request is still unanswered: the change is applied
  // first and confirmed later.
  EXPECT_EQ(feedtest::feedConversation(*model, "c1")->parsedTags, std::vector<std::string>{"older"});

  auto newer = startTask([&]() -> QCoro::Task<> {
    std::vector<std::string> tags = {"newer"}, previous = {"older"};
    co_await model->applyConversationTags(tags, previous, *conv, context);
  });
  ASSERT_TRUE(settle([&] { return newer.isFinished(); }));
  EXPECT_EQ(feedtest::feedConversation(*model, "c1")->parsedTags, std::vector<std::string>{"newer"});

  // True here also proves that the older request was still open when the newer one finished.
  ASSERT_TRUE(refuseOlder());
  ASSERT_TRUE(settle([&] { return older.isFinished(); }));
  // The older task has now seen its 500, and "newer" must survive it.
  EXPECT_EQ(feedtest::feedConversation(*model, "c1")->parsedTags, std::vector<std::string>{"newer"});
}

TEST_F(HomeFeedRowsTaskTest, RefusedPinIsUndone) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  const std::string path = "/vm/dev/api/conversation/c1/tags";
  auto held = std::make_shared<HeldReply>();
  HeldReply::Release releaseAtEnd{held};
  server.onRequest("POST", path, [held](const testsupport::RecordedRequest&) {
    held->released.wait();
    return testsupport::HttpReply::json(500, R"({"error":"refused"})");
  });
  // setPinned starts its request on its own and gives the test no handle, so the end is recognised
  // by the state of the feed and not by a finished task.
  model->setPinned(*conv, true);
  ASSERT_TRUE(settle([&] { return requestCount(path) == 1; }));
  // Shown pinned at once, before the agent answers...
  EXPECT_TRUE(feedtest::feedConversation(*model, "c1")->isPinned);
  // ...and with its previous tags once the agent refused.
  held->let();
  // c1 had no tags before, so an empty list means the added "pin" was taken back. The check of now
  // comes first because the lookup may find no conversation.
  ASSERT_TRUE(settle([&] {
    const auto now = feedtest::feedConversation(*model, "c1");
    return now && now->parsedTags.empty();
  }));
  EXPECT_FALSE(feedtest::feedConversation(*model, "c1")->isPinned);
  // Pinning a conversation whose tags already end in "pin" sends nothing.
  auto pinned = *conv;
  // Only this local copy gets the tags; the feed's own c1 stays unpinned. The decision not to send
  // is thus made from the conversation passed in.
  pinned.parsedTags = {"x", "pin"};
  model->setPinned(pinned, true);
  // A complete feed load gives a wrongly sent request time to reach the server before the count is
  // compared with the single earlier one.
  run(model->loadFeed());
  EXPECT_EQ(requestCount(path), 1u);
  // Every "pin" is removed first and one is put at the end, with the other tags in their order:
  // pin, a, pin, b becomes a, b, pin. Unpinning only removes, so pin, a, pin becomes a.
  EXPECT_EQ(ConversationPin::tags({"pin", "a", "pin", "b"}, true), (std::vector<std::string>{"a", "b", "pin"}));
  EXPECT_EQ(ConversationPin::tags({"pin", "a", "pin"}, false), (std::vector<std::string>{"a"}));
}

// An agent that lacks the endpoint answers 404 or 405, and only those two statuses may produce the
// advice to upgrade. A 500 must still set an error, but with a different text.
TEST_F(HomeFeedRowsTaskTest, AgentTooOldTexts) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  struct Case {
    int status;
    bool tooOld;
  };
  for (const auto& c : std::vector<Case>{{404, true}, {405, true}, {500, false}}) {
    SCOPED_TRACE(c.status);
    // The handlers are replaced on each pass and copy c, because they run later than the line that
    // registers them.
    server.onRequest("POST", "/vm/dev/api/conversation/c1/unread", [c](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(c.status, R"({"error":"nope"})");
    });
    server.onRequest("POST", "/vm/dev/api/conversation/c1/rename", [c](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(c.status, R"({"error":"nope"})");
    });
    // Both errors are cleared first. Otherwise the waits below would be satisfied at once by the
    // text of the previous pass.
    model->actions().markUnreadError.set(std::nullopt);
    model->actions().renameError.set(std::nullopt);
    model->markUnread(*conv);
    ASSERT_TRUE(settle([&] { return model->actions().markUnreadError.peek().has_value(); }));
    const std::string unreadText = "Drevan on dev is too old to mark conversations unread. Upgrade it and try again.";
    // Comparing the match with tooOld covers both directions: for 404 and 405 the text must be
    // equal, for 500 it must differ.
    EXPECT_EQ(*model->actions().markUnreadError.peek() == unreadText, c.tooOld)
        << *model->actions().markUnreadError.peek();

    model->beginRename(*conv);
    EXPECT_EQ(model->actions().renameText.peek(), "First");
    // The spaces check that the title is trimmed before sending: the body must contain "Second"
    // but not the two spaces in front of it.
    model->actions().renameText.set("  Second  ");
    model->commitRename(*conv);
    model->commitRename(*conv);  // the focus loss after Return: nothing more is sent
    ASSERT_TRUE(settle([&] { return model->actions().renameError.peek().has_value(); }));
    const std::string renameText = "Drevan on dev is too old to rename conversations. Upgrade it and try again.";
    EXPECT_EQ(*model->actions().renameError.peek() == renameText, c.tooOld) << *model->actions().renameError.peek();
    // Requests of earlier passes are still in this list, so the last one is the one that belongs
    // to this pass.
    const auto renames = server.requestsFor("POST", "/vm/dev/api/conversation/c1/rename");
    ASSERT_FALSE(renames.empty());
    EXPECT_NE(renames.back().body.find("Second"), std::string::npos);
    EXPECT_EQ(renames.back().body.find("  Second"), std::string::npos);
  }
  // Unchanged, blank or untitled-and-unchanged titles send nothing.
  const auto before = server.requestsFor("POST", "/vm/dev/api/conversation/c1/rename").size();
  // beginRename fills the text with the current title, so committing right away is the unchanged
  // case.
  model->beginRename(*conv);
  model->commitRename(*conv);
  model->beginRename(*conv);
  // Only whitespace and a line break: nothing is left after trimming, so this counts as blank.
  model->actions().renameText.set(" \n ");
  model->commitRename(*conv);
  // Rename mode must end even though nothing was sent; otherwise the row would stay in editing.
  EXPECT_FALSE(model->actions().renamingConversation.peek().has_value());
  run(model->loadFeed());
  EXPECT_EQ(server.requestsFor("POST", "/vm/dev/api/conversation/c1/rename").size(), before);
}

TEST_F(HomeFeedRowsTaskTest, VMMenuActionsAndChatsToggles) {
  auto model = loadedModel();
  std::vector<std::string> copied;
  // Replaces the copy action with a recorder, so the test sees the exact text and leaves the
  // clipboard alone.
  model->actions().copyText = [&](std::string text) { copied.push_back(std::move(text)); };
  // Only the name is set. The missing agent URL is what the refresh at the end of the test relies
  // on.
  RecentVM vm;
  vm.vmName = "dev";
  const auto menu = model->vmContextMenu(vm);
  // Looks items up by identifier, so their order in the menu does not matter. A missing identifier
  // is reported as a failure and an empty item is returned, which lets the remaining checks run.
  auto item = [&](const std::string& id) {
    for (const auto& i : menu) {
      if (i.identifier == id) return i;
    }
    ADD_FAILURE() << "no item " << id;
    return FeedMenuItem{};
  };
  model->runVMMenuItem(vm, item("home-vm-menu-copy-name-dev"));
  EXPECT_EQ(copied, std::vector<std::string>{"dev"});
  // Choosing delete only notes the VM in vmPendingDelete; the test expects no more than that from
  // the menu item itself.
  model->runVMMenuItem(vm, item("home-vm-menu-delete-dev"));
  ASSERT_TRUE(model->actions().vmPendingDelete.peek().has_value());
  EXPECT_EQ(model->actions().vmPendingDelete.peek()->vmName, "dev");
  // One choice changes two things, the scene and the VM filter. With only one of them, the list
  // would show either the wrong scene or the conversations of other VMs.
  model->runVMMenuItem(vm, item("home-vm-menu-show-convos-dev"));
  EXPECT_EQ(model->sidebar().sceneModeRaw.peek(), "conversations");
  EXPECT_EQ(model->sidebar().filterVMNames.peek(), std::set<std::string>{"dev"});

  // The starting value is read, not assumed. Choosing the item twice for the same VM must raise it
  // twice, so that the second choice still counts as a change.
  const auto salt = model->actions().newConvSalt.peek();
  model->runVMMenuItem(vm, item("home-vm-menu-new-convo-dev"));
  model->runVMMenuItem(vm, item("home-vm-menu-new-convo-dev"));
  EXPECT_EQ(model->actions().newConvSalt.peek(), salt + 2);

  // The menu item and toggleArchivedChats work on the same stored set: the first adds dev, the
  // second takes it out again.
  model->runVMMenuItem(vm, item("home-vm-menu-show-archived-dev"));
  EXPECT_EQ(defaults->vmsShowingArchivedSet(), std::set<std::string>{"dev"});
  model->toggleArchivedChats("dev");
  EXPECT_TRUE(defaults->vmsShowingArchivedSet().empty());

  // With one account, a toggle drops the overrides of VMs no longer listed.
  defaults->setVMChatsOverrides("gone\nold");
  // The stored string holds one name per line, so "gone" and "old" are two overrides. Neither is a
  // listed VM, so toggling dev leaves just dev, and toggling it again leaves nothing.
  model->toggleVMChats("dev");
  EXPECT_EQ(defaults->vmChatsOverrideSet(), std::set<std::string>{"dev"});
  model->toggleVMChats("dev");
  EXPECT_TRUE(defaults->vmChatsOverrideSet().empty());

  // A VM without an agent URL cannot refresh; a second long press during a refresh starts nothing.
  model->refreshVMConversations(vm);
  // The error is set during the call itself, so no wait is needed. Errors are kept per VM name,
  // and at() would throw if dev had none.
  EXPECT_EQ(model->actions().vmRefreshError.peek().at("dev"), "This VM has no Drevan URL.");
}

TEST_F(HomeFeedRowsTaskTest, ConversationContextMenuRunsOnTheModel) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  std::vector<std::string> copied;
  model->actions().copyText = [&](std::string text) { copied.push_back(std::move(text)); };
  QMenu menu;
  fillRowContextMenu(menu, *model, RecentFeedItem::conversation(*conv));
  // The actions are found by object name. findChild returns null for an unknown name, hence the
  // check before trigger().
  auto* rename = menu.findChild<QAction*>("home-conv-menu-rename-c1");
  ASSERT_NE(rename, nullptr);
  // trigger() runs the connected handler directly, so its effect on the model can be checked on
  // the next line.
  rename->trigger();
  EXPECT_TRUE(model->isRenaming(*conv));
  EXPECT_EQ(model->actions().renameText.peek(), "First");
  auto* link = menu.findChild<QAction*>("home-conv-menu-copy-link-c1");
  ASSERT_NE(link, nullptr);
  link->trigger();
  ASSERT_EQ(copied.size(), 1u);
  // The link is the agent's URL followed by /c/ and the conversation ID.
  EXPECT_EQ(copied[0], server.agentURL("dev") + "/c/c1");
  menu.findChild<QAction*>("home-conv-menu-tags-c1")->trigger();
  ASSERT_TRUE(model->actions().convEditingTags.peek().has_value());
  // The conversation handed to the tag editor must still carry its agent URL.
  EXPECT_EQ(model->actions().convEditingTags.peek()->drevanURL, server.agentURL("dev"));
}

TEST_F(HomeFeedRowsTaskTest, TheRowsArchiveButtonArchivesThroughTheVMsAccount) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  model->runRowHit(RecentFeedItem::conversation(*conv), FeedRowHit::archive);
  // archivedHere is marked within the call, before the agent has answered. The wait that follows
  // covers the rest: the agent has archived c1 and the row has left the feed.
  EXPECT_TRUE(model->loading().archivedHere.peek().count("c1"));
  ASSERT_TRUE(settle([&] { return server.isArchived("dev", "c1") && !feedtest::feedConversation(*model, "c1"); }));
  EXPECT_EQ(model->actions().actionError.peek(), std::nullopt);
}

TEST_F(HomeFeedRowsTaskTest, RefusedUnarchiveBringsTheRowBack) {
  auto model = loadedModel();
  auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv.has_value());
  // The conversation is marked archived locally and placed in all three spots where an archived
  // one can be shown: the archived section, the VM's archived chats and the search hits. The undo
  // has to restore each of them.
  conv->isArchived = true;
  model->loading().archivedSectionConvs.set({*conv});
  model->loading().vmArchivedChats.set({{"dev", {*conv}}});
  model->sidebar().serverSearchHits.set({*conv});
  const std::string path = "/vm/dev/api/conversation/c1/unarchive";
  auto held = std::make_shared<HeldReply>();
  HeldReply::Release releaseAtEnd{held};
  server.onRequest("POST", path, [held](const testsupport::RecordedRequest&) {
    held->released.wait();
    return testsupport::HttpReply::json(500, R"({"error":"refused"})");
  });
  model->unarchive(*conv);
  // Gone from the archived lists at once, the search hit shown unarchived...
  EXPECT_TRUE(model->loading().archivedSectionConvs.peek().empty());
  // The list of dev becomes empty but its key stays, as at() would throw otherwise.
  EXPECT_TRUE(model->loading().vmArchivedChats.peek().at("dev").empty());
  EXPECT_FALSE(model->sidebar().serverSearchHits.peek().at(0).isArchived);
  ASSERT_TRUE(settle([&] { return requestCount(path) == 1; }));
  // ...and back once the agent refused.
  held->let();
  // The search hit turning archived again signals that the refusal was handled; both lists must be
  // restored by then as well, since they are checked without another wait.
  ASSERT_TRUE(settle([&] { return model->sidebar().serverSearchHits.peek().at(0).isArchived; }));
  ASSERT_EQ(model->loading().archivedSectionConvs.peek().size(), 1u);
  EXPECT_EQ(model->loading().archivedSectionConvs.peek()[0].conversationID, "c1");
  EXPECT_EQ(model->loading().vmArchivedChats.peek().at("dev").size(), 1u);

  // Without an agent URL nothing changes, not even the local lists.
  auto noURL = *conv;
  // Only the copy loses its URL. Since a normal unarchive empties the lists at once, the size
  // still being 1 right after the call shows that it stopped before touching them.
  noURL.drevanURL.reset();
  model->unarchive(noURL);
  EXPECT_EQ(model->loading().archivedSectionConvs.peek().size(), 1u);
}

}  // namespace

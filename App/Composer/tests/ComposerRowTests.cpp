// The composer row's model on the virtual clock: local drafts, prefill, diff requests, view drafts, menus, local
// slash commands and sends against a loopback agent.

#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <future>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/ComposerDrafts.h"
#include "ConversationAgentServer.h"
#include "Platform/Json.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Text.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::ComposerRow;
using orvek::LocalDraftStore;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

class ComposerRowTest : public convtest::ChannelModelFixture {
 protected:
  ~ComposerRowTest() override { rows.clear(); }

  ComposerRow& rowFor(const std::shared_ptr<orvek::ChannelViewModel>& model, bool appear = true,
                      ComposerRow::Inputs extra = {}) {
    extra.model = model;
    if (!extra.drafts) extra.drafts = drafts;
    extra.bucket = &bucket;
    extra.menu = &bridge;
    extra.expansion = &expansion;
    extra.placeholder = "Message vm1";
    extra.notifications = &center;
    extra.viewDrafts = &viewDrafts;
    if (!extra.diffDraftSends) extra.diffDraftSends = sends.get();
    rows.push_back(std::make_unique<ComposerRow>(std::move(extra)));
    if (appear) {
      rows.back()->appear();
      vs.runUntilIdle();
    }
    return *rows.back();
  }

  void chatReplies(const std::string& conversation, std::function<HttpReply()> reply) {
    agent.onRequest("POST", "/api/conversation/" + conversation + "/chat",
                    [reply = std::move(reply)](const RecordedRequest&) { return reply(); });
  }
  std::vector<std::string> sentMessages(const std::string& conversation) {
    std::vector<std::string> out;
    for (const auto& r : agent.requestsFor("POST", "/api/conversation/" + conversation + "/chat")) {
      out.push_back(std::string(platform::parseJson(r.body).as_object().at("message").as_string()));
    }
    return out;
  }
  std::optional<std::string> stored(const std::string& key) const { return drafts->suite().stringForKey(key); }
  // Runs main-queue work until the row's send ends.
  void finishSend(ComposerRow& row) { ASSERT_TRUE(settle([&] { return !row.isSending.peek(); })); }

  // Puts an attachment in the bucket in the given state (no upload runs).
  orvek::ChatAttachmentRef attach(const std::string& name,
                                  orvek::ChatAttachment::Status status = orvek::ChatAttachment::Status::uploading()) {
    auto attachment = std::make_shared<orvek::ChatAttachment>(name, "image/png");
    attachment->status.set(std::move(status));
    bucket.items.mutate([&](std::vector<orvek::ChatAttachmentRef>& items) { items.push_back(attachment); });
    return attachment;
  }

  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge bridge;
  orvek::ComposerExpansion expansion;
  platform::NotificationCenter center;
  orvek::McpViewDrafts viewDrafts;
  // The app's drafts store, over the process's drafts suite in the test's folder, and its diff send requests.
  std::shared_ptr<LocalDraftStore> drafts =
      std::make_shared<LocalDraftStore>(platform::UserDefaults::suite(orvek::composerDraftsSuiteName()));
  std::shared_ptr<orvek::DiffDraftSendRequests> sends = std::make_shared<orvek::DiffDraftSendRequests>();
  std::vector<std::unique_ptr<ComposerRow>> rows;
};

TEST_F(ComposerRowTest, KeystrokesWithinThePauseSaveTheDraftOnceAfterTheLast) {
  auto model = makeModel("c1");
  auto& row = rowFor(model);
  const std::string key = "drevan.draft.vm1.conv.c1";
  row.editText("h");
  vs.advance(0.1);
  row.editText("he");
  vs.advance(0.1);
  row.editText("hey");
  vs.advance(0.29);
  EXPECT_EQ(stored(key), std::nullopt);
  vs.advance(0.02);
  EXPECT_EQ(stored(key), "hey");
  const auto revision = stored(LocalDraftStore::revisionKey(key));
  ASSERT_TRUE(revision);

  // Opening the conversation again shows the draft and saves nothing for that load.
  rows.clear();
  auto& again = rowFor(model);
  EXPECT_EQ(again.text.peek(), "hey");
  vs.advance(1.0);
  EXPECT_EQ(stored(LocalDraftStore::revisionKey(key)), revision);
}

TEST_F(ComposerRowTest, LegacyDraftsMoveOnlyIntoAnEmptyKey) {
  drafts->save("old per-VM", "drevan.draft.vm1");
  auto model = makeModel("c1");
  auto& row = rowFor(model);
  EXPECT_EQ(row.text.peek(), "old per-VM");
  EXPECT_EQ(stored("drevan.draft.vm1"), std::nullopt);

  drafts->save("legacy", "drevan.draft.vm1");
  drafts->save("kept", "drevan.draft.vm1.conv.c2");
  rowFor(makeModel("c2"));
  EXPECT_EQ(stored("drevan.draft.vm1"), "legacy");
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c2"), "kept");

  drafts->save("new chat", "drevan.draft.vm1.new.0");
  auto fresh = makeModel(std::nullopt, true);
  fresh->composer().newChatDraftScope.set("s9");
  drafts->clear("drevan.draft.vm1");
  auto& scoped = rowFor(fresh);
  EXPECT_EQ(scoped.text.peek(), "new chat");
  EXPECT_EQ(stored("drevan.draft.vm1.new.s9"), "new chat");
}

TEST_F(ComposerRowTest, PrefillAppliesOncePerTickAndOnlyToItsSession) {
  auto model = makeModel("c1");
  auto& row = rowFor(model);
  row.editText("mine");
  model->prefillComposer("offered");
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "mine");
  row.editText("");
  row.applyPrefillIfNeeded();
  EXPECT_EQ(row.text.peek(), "");

  model->prefillComposer("second");
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "second");
  EXPECT_TRUE(row.isFieldFocused.peek());

  // A prefill of an earlier session is ignored by the next one.
  model->prefillComposer("stale");
  model->resetComposerSession();
  auto& next = rowFor(model);
  EXPECT_EQ(next.text.peek(), "");
}

TEST_F(ComposerRowTest, InsertedTextJoinsTheFieldByItsLastCharacter) {
  auto& row = rowFor(makeModel("c1"));
  struct Case {
    std::string field, inserted, expected;
  };
  for (const auto& c : std::vector<Case>{{"", "x", "x"}, {"ab", "x", "ab x"}, {"ab ", "x", "ab x"},
                                         {"ab\n", "x", "ab\nx"}}) {
    row.editText(c.field);
    row.insertPastedText(c.inserted);
    EXPECT_EQ(row.text.peek(), c.expected);
  }
}

TEST_F(ComposerRowTest, DiffCommentsAndRequestedSends) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  // A send asked for before the composer showed is made when it shows.
  sends->insert("vm1|c1");
  drafts->save("please review", "drevan.draft.vm1.conv.c1");
  auto& row = rowFor(model);
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"please review"});
  EXPECT_FALSE(sends->contains("vm1|c1"));

  // A review block goes to one composer of the key only.
  auto& twin = rowFor(model);
  row.editText("draft  ");
  orvek::DiffCommentDelivery delivery{"drevan.draft.vm1.conv.c1", "> line 3\nfix", false};
  center.post(orvek::kDiffCommentDeliveryNotification, &delivery);
  EXPECT_TRUE(delivery.delivered);
  EXPECT_EQ(row.text.peek(), "draft\n\n> line 3\nfix");
  EXPECT_EQ(twin.text.peek(), "");
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c1"), "draft\n\n> line 3\nfix");

  // A second send notification without a new request sends nothing.
  center.post(orvek::kDiffDraftSendNotification, nullptr);
  vs.runUntilIdle();
  EXPECT_EQ(sentMessages("c1").size(), 1u);
}

TEST_F(ComposerRowTest, SendGuardsStopQuietly) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto& row = rowFor(makeModelWithCatalog("c1"));
  row.editText("  \n ");
  row.submit(false, false);
  EXPECT_EQ(row.text.peek(), "  \n ");
  EXPECT_FALSE(row.isSending.peek());

  row.editText("with a file");
  attach("a.png");
  EXPECT_FALSE(row.canSend());
  row.submit(false, false);
  EXPECT_EQ(row.text.peek(), "with a file");
  vs.runUntilIdle();
  EXPECT_TRUE(sentMessages("c1").empty());
  EXPECT_FALSE(row.sendError.peek());
}

TEST_F(ComposerRowTest, ASendCarriesUploadedPathsAndEmptiesWhatItSent) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto& row = rowFor(makeModelWithCatalog("c1"));
  attach("a.png", orvek::ChatAttachment::Status::uploaded("/up/a.png"));
  bucket.addFailed("b.png", "image/png", "too big");
  row.editText("  look /diff  ");
  row.submit(false, false);
  // The field is owned by the send: typing changes nothing.
  EXPECT_EQ(row.text.peek(), "");
  row.editText("typed meanwhile");
  EXPECT_EQ(row.text.peek(), "");
  EXPECT_FALSE(row.draftIsEditable());
  EXPECT_TRUE(row.showsStopButton() == false);  // the bucket still holds the attachments
  attach("late.png");
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"look /diff\n\n[/up/a.png]"});
  ASSERT_EQ(bucket.items.peek().size(), 1u);
  EXPECT_EQ(bucket.items.peek()[0]->filename, "late.png");
  EXPECT_TRUE(row.draftIsEditable());
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c1"), std::nullopt);
}

TEST_F(ComposerRowTest, AFailedSendPutsTheTextBackWithTheError) {
  chatReplies("c1", [] {
    auto reply = HttpReply::json(500, R"({"error":"agent exploded"})");
    reply.headers.push_back({"X-Trace-ID", "trace-42"});
    return reply;
  });
  auto& row = rowFor(makeModelWithCatalog("c1"));
  row.editText("  keep me ");
  row.submit(false, false);
  finishSend(row);
  EXPECT_EQ(row.text.peek(), "  keep me ");
  ASSERT_TRUE(row.sendError.peek());
  EXPECT_NE(row.sendError.peek()->find("HTTP 500"), std::string::npos) << *row.sendError.peek();
  ASSERT_TRUE(row.sendErrorDetails.peek());
  EXPECT_EQ(row.sendErrorDetails.peek()->traceID, "trace-42");
  EXPECT_TRUE(row.isFieldFocused.peek());
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c1"), "  keep me ");
  EXPECT_TRUE(row.draftIsEditable());
  // The restore kept the error; the next keystroke clears it.
  row.editText("  keep me!");
  EXPECT_FALSE(row.sendError.peek());
  EXPECT_FALSE(row.sendErrorDetails.peek());
}

TEST_F(ComposerRowTest, AFailureAfterTheSessionChangedTouchesNothing) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  chatReplies("c1", [released] {
    released.wait();
    return HttpReply::json(500, R"({"error":"late"})");
  });
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model);
  row.editText("bye");
  row.submit(false, false);
  vs.runUntilIdle();
  model->resetComposerSession();
  release->set_value();
  ASSERT_TRUE(settle([&] { return !drafts->isClaimed("drevan.draft.vm1.conv.c1"); }));
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "");
  EXPECT_FALSE(row.sendError.peek());
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c1"), "bye");
}

// The app ends (killed) while the first message of a new chat is sending: the drafts file keeps its text and the mark
// of its send, the claim goes with the process. The next launch has it back in that chat (its tab keeps the chat's
// scope) as a send that failed, however many of its composers loaded it before, shown or hidden; no other chat gets
// it, and only the user's own send sends it again, once.
TEST_F(ComposerRowTest, AFirstMessageStillSendingWhenTheAppEndedIsBackInItsOwnChatAsNotSent) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  agent.onRequest("POST", "/api/conversations/new", [released](const RecordedRequest&) {
    released.wait();
    return HttpReply::json(503, R"({"error":"gone"})");
  });
  const auto chat = [&](const std::string& scope, std::string vm = "vm1") {
    auto model = vm == "vm1" ? makeModelWithCatalog(std::nullopt) : makeModel(std::nullopt, true, vm);
    model->composer().newChatDraftScope.set(scope);
    return model;
  };
  auto& row = rowFor(chat("111"));
  row.editText("words sent as the app ended");
  row.submit(false, false);
  vs.runUntilIdle();
  ASSERT_TRUE(row.isSending.peek());
  ASSERT_EQ(stored("drevan.draft.vm1.new.111"), "words sent as the app ended");

  // The relaunch: nothing in memory survives, the drafts file is read again.
  drafts->submissionOwners().revisions.set({});
  platform::UserDefaults::reloadAllFromDisk();

  // Composers of the chat that loaded it and went (pages the window passed by) took nothing away.
  for (int i = 0; i < 2; ++i) {
    auto& passing = rowFor(chat("111"));
    EXPECT_TRUE(passing.sendError.peek());
    rows.pop_back();
  }
  auto& restored = rowFor(chat("111"));
  EXPECT_EQ(restored.text.peek(), "words sent as the app ended");
  ASSERT_TRUE(restored.sendError.peek());
  EXPECT_EQ(*restored.sendError.peek(), "The app closed before this message went out.");
  EXPECT_FALSE(restored.sendErrorDetails.peek());
  EXPECT_TRUE(restored.draftIsEditable());
  EXPECT_TRUE(restored.canSend());
  vs.advance(1.0);
  EXPECT_EQ(stored("drevan.draft.vm1.new.111"), "words sent as the app ended");

  // No other chat has it: the VM's next new chat and a new chat of another VM start empty.
  for (auto* other : {&rowFor(chat("222")), &rowFor(chat("333", "vm2"))}) {
    EXPECT_EQ(other->text.peek(), "");
    EXPECT_FALSE(other->sendError.peek());
  }

  // Nothing was sent again on its own: the one request is the one the first launch made.
  release->set_value();
  finishSend(row);
  vs.advance(1.0);
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversations/new").size(), 1u);

  // The user sends it: once, however often the send is asked for while it runs, and then it is gone.
  agent.onRequest("POST", "/api/conversations/new", [](const RecordedRequest&) {
    return HttpReply::json(200, R"({"status":"accepted","conversation_id":"c-new"})");
  });
  restored.submit(false, false);
  restored.submit(false, false);
  finishSend(restored);
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversations/new").size(), 2u);
  EXPECT_FALSE(restored.sendError.peek());
  EXPECT_EQ(stored("drevan.draft.vm1.new.111"), std::nullopt);
  EXPECT_EQ(stored("drevan.draft.vm1.new.111.sending"), std::nullopt);
}

// An unsent message the user changes is a draft again: the first keystroke takes the notice away, and once the change
// is saved no composer says it was not sent.
TEST_F(ComposerRowTest, AnUnsentMessageTheUserChangesIsADraftAgain) {
  const std::string key = "drevan.draft.vm1.conv.c1";
  const auto checkpoint = drafts->claimForSubmission("first try", key);
  ASSERT_TRUE(checkpoint);
  // An earlier run ended while it sent.
  drafts->submissionOwners().revisions.set({});
  platform::UserDefaults::reloadAllFromDisk();
  ASSERT_TRUE(drafts->isUnsent(key));

  auto model = makeModel("c1");
  auto& row = rowFor(model);
  EXPECT_EQ(row.text.peek(), "first try");
  ASSERT_TRUE(row.sendError.peek());
  row.editText("first try, changed");
  EXPECT_FALSE(row.sendError.peek());
  vs.advance(0.5);
  EXPECT_FALSE(drafts->isUnsent(key));
  EXPECT_EQ(stored(LocalDraftStore::sendingKey(key)), std::nullopt);
  rows.clear();
  auto& again = rowFor(model);
  EXPECT_EQ(again.text.peek(), "first try, changed");
  EXPECT_FALSE(again.sendError.peek());
}

// A send that ends in this run leaves no mark behind: its draft comes back as a draft, not as an unsent message, and
// never in another new chat.
TEST_F(ComposerRowTest, ASendThatEndedLeavesNothingForTheNextNewChat) {
  agent.onRequest("POST", "/api/conversations/new",
                  [](const RecordedRequest&) { return HttpReply::json(503, R"({"error":"refused"})"); });
  auto model = makeModelWithCatalog(std::nullopt);
  model->composer().newChatDraftScope.set("111");
  auto& row = rowFor(model);
  row.editText("refused words");
  row.submit(false, false);
  finishSend(row);
  EXPECT_EQ(stored("drevan.draft.vm1.new.111.sending"), std::nullopt);
  platform::UserDefaults::reloadAllFromDisk();
  auto next = makeModel(std::nullopt, true);
  next->composer().newChatDraftScope.set("222");
  EXPECT_EQ(rowFor(next).text.peek(), "");
  EXPECT_EQ(stored("drevan.draft.vm1.new.111"), "refused words");
  rows.clear();
  auto same = makeModel(std::nullopt, true);
  same->composer().newChatDraftScope.set("111");
  auto& reopened = rowFor(same);
  EXPECT_EQ(reopened.text.peek(), "refused words");
  EXPECT_FALSE(reopened.sendError.peek());
}

TEST_F(ComposerRowTest, QueueAndCompactFlags) {
  agent.onRequest("POST", "/api/conversations/distill-new-generation",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"no"})"); });
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model);
  model->setIsWorking(true);
  row.editText("later");
  EXPECT_TRUE(row.canQueueAfterAgent());
  EXPECT_EQ(row.sendHelpText(), "Send — queues until Drevan is done (↩)");
  row.submit(true, false);
  finishSend(row);
  row.editText("compact first");
  row.submit(false, true);
  finishSend(row);
  const auto chats = agent.requestsFor("POST", "/api/conversation/c1/chat");
  ASSERT_EQ(chats.size(), 2u);
  for (const auto& chat : chats) {
    const auto body = platform::parseJson(chat.body).as_object();
    ASSERT_TRUE(body.contains("queue"));
    EXPECT_TRUE(body.at("queue").as_bool());
  }
  model->setIsWorking(false);
  EXPECT_EQ(row.sendHelpText(), "Send (↩)");
}

TEST_F(ComposerRowTest, StopAndSendRules) {
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model);
  EXPECT_FALSE(row.showsStopButton());
  EXPECT_FALSE(row.canSend());
  model->setIsWorking(true);
  EXPECT_TRUE(row.showsStopButton());
  row.editText("   ");
  EXPECT_FALSE(row.showsStopButton());
  EXPECT_FALSE(row.canSend());
  row.editText("x");
  EXPECT_TRUE(row.canSend());
  auto fresh = makeModelWithCatalog(std::nullopt);
  auto& newRow = rowFor(fresh);
  newRow.editText("x");
  EXPECT_FALSE(newRow.canQueueAfterAgent());
  EXPECT_FALSE(newRow.canCompactAndSend());
}

TEST_F(ComposerRowTest, LocalSlashCommandsRunInsteadOfSending) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  std::vector<std::string> shell;
  std::vector<std::string> archived;
  int newConversations = 0;
  ComposerRow::Inputs hooks;
  hooks.runShellCommand = [&](const std::string& c) { shell.push_back(c); };
  hooks.archiveChat = [&](const std::string& vm, const std::string& id) { archived.push_back(vm + "/" + id); };
  hooks.startNewConversation = [&] { ++newConversations; };
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model, true, hooks);
  auto& plain = rowFor(model);

  struct Case {
    std::string text;
    bool local;
  };
  const std::vector<Case> cases{{"/fork x", false}, {"/archive now", false}, {"/diffs", false}, {"/newer", false},
                                {"/compact", false}, {"/model alpha", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<bool>(row.localCommandAction(c.text)), c.local);
  }
  row.editText("/diff");
  row.submit(false, false);
  vs.runUntilIdle();
  EXPECT_EQ(model->sideData().openSheet.peek(), std::string(orvek::channelSheets::diffViewer));
  EXPECT_EQ(row.text.peek(), "");
  row.editText("  !  ls -la \t");
  row.submit(false, false);
  vs.runUntilIdle();
  row.editText("/shell");
  row.submit(false, false);
  vs.runUntilIdle();
  row.editText("/archive");
  row.submit(false, false);
  vs.runUntilIdle();
  row.editText("/new");
  row.submit(false, false);
  vs.runUntilIdle();
  EXPECT_EQ(shell, (std::vector<std::string>{"ls -la", ""}));
  EXPECT_EQ(archived, std::vector<std::string>{"vm1/c1"});
  EXPECT_EQ(newConversations, 1);

  // Without a shell action "!" text is a message.
  plain.editText("!ls");
  plain.submit(false, false);
  finishSend(plain);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"!ls"});
}

TEST_F(ComposerRowTest, ANewConversationWhoseFirstSendFailsGetsItsTextAndError) {
  chatReplies("c1", [] { return HttpReply::json(500, R"({"error":"refused"})"); });
  auto model = makeModelWithCatalog("c1");
  ComposerRow::Inputs hooks;
  // The new conversation here keeps the conversation but starts a new composer session.
  hooks.startNewConversation = [model] { model->resetComposerSession(); };
  auto& row = rowFor(model, true, hooks);
  row.editText("/new   first words  ");
  row.submit(false, false);
  const bool failed = settle([&] { return !model->composer().deferredSendErrors.peek().empty(); });
  ASSERT_TRUE(failed) << sentMessages("c1").size() << " " << model->selection().error().peek().value_or("-");
  rows.clear();
  auto& fresh = rowFor(model, true, hooks);
  EXPECT_EQ(fresh.text.peek(), "first words");
  ASSERT_TRUE(fresh.sendError.peek());
  EXPECT_NE(fresh.sendError.peek()->find("500"), std::string::npos);
  EXPECT_TRUE(model->composer().deferredSendErrors.peek().empty()) << "shown once, then taken off the model";
}

TEST_F(ComposerRowTest, SlashMenuFollowsTheText) {
  auto& row = rowFor(makeModelWithCatalog("c1"));
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> items;
  };
  const std::vector<Case> cases{
      {"/", std::vector<std::string>{"fork", "diff", "shell", "compact", "distill", "model", "new", "archive"}},
      {"/D", std::vector<std::string>{"diff", "distill"}},
      {"/diff", std::nullopt},
      {"/fork ", std::nullopt},
      {" /fork", std::nullopt},
      {"/fo/", std::nullopt},
      {"/x", std::nullopt},
      {"  !x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    row.editText(c.text);
    vs.runUntilIdle();
    const auto& menu = bridge.menu.peek();
    if (!c.items) {
      EXPECT_FALSE(menu);
      continue;
    }
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->kind, "slash-command");
    std::vector<std::string> ids;
    for (const auto& item : menu->items) ids.push_back(item.id);
    EXPECT_EQ(ids, *c.items);
  }

  row.editText("/");
  row.moveMenuSelection(-1);
  EXPECT_EQ(row.slashMenuSelectedIndex.peek(), 7);
  row.moveMenuSelection(+1);
  EXPECT_EQ(row.slashMenuSelectedIndex.peek(), 0);
  row.moveMenuSelection(5);
  row.editText("/m");
  EXPECT_EQ(row.slashMenuSelectedIndex.peek(), 0);
  row.completeMenuSelection();
  EXPECT_EQ(row.text.peek(), "/model ");
  vs.runUntilIdle();
  ASSERT_TRUE(bridge.menu.peek());
  EXPECT_EQ(bridge.menu.peek()->kind, "model-arg");

  row.editText("/a");
  row.completeMenuSelection();
  EXPECT_EQ(row.text.peek(), "/archive");
  EXPECT_FALSE(row.showsSlashMenu());

  row.editText("/d");
  row.dismissMenu();
  row.editText("/di");
  EXPECT_FALSE(row.showsSlashMenu());
  row.slashInserted();
  EXPECT_TRUE(row.showsSlashMenu());

  // A click on "/model" writes it with a space; the argument menu follows.
  row.editText("/mo");
  vs.runUntilIdle();
  bridge.picked.set(std::string("model"));
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "/model ");
  EXPECT_FALSE(bridge.picked.peek());
}

TEST_F(ComposerRowTest, ModelArgumentMenuWritesAndSends) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model);
  row.editText("/model ");
  vs.runUntilIdle();
  ASSERT_TRUE(bridge.menu.peek());
  std::vector<std::string> titles;
  for (const auto& item : bridge.menu.peek()->items) titles.push_back(item.title + "|" + item.subtitle);
  EXPECT_EQ(titles.front(), "alpha|model");
  EXPECT_EQ(titles.back(), "xhigh|reasoning level");
  EXPECT_EQ(titles.size(), 8u);

  row.editText("/model be");
  row.chooseMenuSelection();
  EXPECT_EQ(row.text.peek(), "/model beta ");
  row.editText("/model beta hi");
  row.chooseMenuSelection();
  EXPECT_EQ(row.text.peek(), "/model beta high ");
  EXPECT_FALSE(row.showsModelArgMenu());
  row.editText("/model alpha h");
  row.editText("/model alpha high");
  row.editText("/model alpha hig");
  row.chooseMenuSelection();
  EXPECT_EQ(row.text.peek(), "/model alpha high ");
  row.editText("/model high");
  row.chooseMenuSelection();
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"/model high"});
}

TEST_F(ComposerRowTest, ViewDraftsFillWithdrawAndSettle) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  std::vector<std::string> shell;
  ComposerRow::Inputs hooks;
  hooks.runShellCommand = [&](const std::string& c) { shell.push_back(c); };
  auto& row = rowFor(model, true, hooks);
  const std::string key = agent.agentURL() + "|c1";
  ASSERT_TRUE(viewDrafts.hasComposer(key));

  row.editText("my words ");
  vs.advance(0.5);
  std::vector<bool> answers;
  ASSERT_EQ(viewDrafts.offer(key, "Planner", "/shell rm", [&](bool sent) { answers.push_back(sent); }), std::nullopt);
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "my words\n\n/shell rm");
  EXPECT_TRUE(row.hasViewDraftLabel());
  EXPECT_EQ(row.viewDraftSource(), "Planner");
  EXPECT_TRUE(row.viewDraftHold.peek());
  EXPECT_FALSE(row.canSend());
  vs.advance(0.7);
  EXPECT_FALSE(row.viewDraftHold.peek());
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c1"), "my words ");

  // A text beginning with "/" makes a new offer fail as busy.
  row.editText("/x");
  EXPECT_EQ(viewDrafts.offer(key, "Other", "y", nullptr), std::string("The text box is busy; try again later."));
  row.editText("my words\n\n/shell rm");

  // A replacing offer withdraws the first: the unchanged field gets its before text back, then the new one.
  ASSERT_EQ(viewDrafts.offer(key, "Planner", "!danger", [&](bool sent) { answers.push_back(sent); }), std::nullopt);
  vs.runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(row.text.peek(), "my words\n\n!danger");

  // The unedited offer is sent as a message, never run as a command.
  row.editText("");
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  vs.runUntilIdle();
  EXPECT_FALSE(row.hasViewDraftLabel());
  ASSERT_EQ(viewDrafts.offer(key, "Planner", "!ls", [&](bool sent) { answers.push_back(sent); }), std::nullopt);
  vs.runUntilIdle();
  EXPECT_EQ(row.text.peek(), "!ls");
  vs.advance(0.7);
  row.submit(false, false);
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"!ls"});
  EXPECT_TRUE(shell.empty());
  EXPECT_EQ(answers.back(), true);
}

}  // namespace

// A send while a long paste is still going into the field (the send button, not a key in the field) sends the whole
// paste.
TEST_F(ComposerRowTest, ASendDuringALongPasteSendsAllOfIt) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  auto& row = rowFor(model);
  ComposerRowView card(row);
  card.show();
  std::string text;
  for (int i = 0; text.size() < 4 * static_cast<std::size_t>(ComposerTextEditor::kPastePieceCharacters); ++i) {
    text += "line " + std::to_string(i) + " of the pasted log\n";
  }
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  QApplication::clipboard()->setMimeData(data);
  card.editor()->paste();
  ASSERT_TRUE(card.editor()->pasteInProgress());
  row.submit(false, false);
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{std::string(platform::trimmed(text))});
  EXPECT_TRUE(card.editor()->toPlainText().isEmpty());
  // A turn queued now runs after any piece of the paste that was still queued.
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 10000));
  EXPECT_TRUE(card.editor()->toPlainText().isEmpty());  // the rest of the paste went with the send
}

// A view that closes while its field has focus: the row learns the field lost it (the expanded composer folds back),
// and the field's focus leaving as it is deleted reaches no part of the view, which has gone by then.
TEST_F(ComposerRowTest, AViewClosingWithItsFieldFocusedLeavesTheRowUnfocused) {
  auto model = makeModel("c1");
  auto& row = rowFor(model);
  auto card = std::make_unique<ComposerRowView>(row);
  card->show();
  card->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(card.get()));
  card->editor()->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row.isFieldFocused.peek(); }, 10000));
  expansion.isExpanded.set(true);
  card.reset();
  EXPECT_FALSE(row.isFieldFocused.peek());
  EXPECT_FALSE(expansion.isExpanded.peek());
}

TEST_F(ComposerRowTest, ALongTextIsReadOnlyWhenItsDraftSavesOrItIsSent) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  model->setIsWorking(true);
  model->sideData().composerQuickReplies.set({"yes"});
  auto& row = rowFor(model);
  const std::string key = "drevan.draft.vm1.conv.c1";
  std::string editor = "build log\n";
  int reads = 0;
  const auto read = [&] {
    ++reads;
    return editor;
  };
  // Three keystrokes within the pause: nothing reads the text, everything derived from it follows.
  for (int i = 0; i < 3; ++i) {
    editor += "x";
    row.editLongText(read, {});
    vs.advance(0.1);
  }
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(row.textLags());
  EXPECT_TRUE(row.canSend());
  EXPECT_FALSE(row.showsStopButton());
  EXPECT_TRUE(row.visibleQuickReplies().empty());
  EXPECT_FALSE(row.showsSlashMenu());
  EXPECT_FALSE(row.isViewDraftBusy());
  EXPECT_EQ(stored(key), std::nullopt);
  // 0.3 s after the last keystroke the draft is read once and saved.
  vs.advance(0.21);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(stored(key), editor);
  EXPECT_FALSE(row.textLags());
  EXPECT_EQ(row.text.peek(), editor);

  // What the editor says about the start of the text decides without a read.
  row.editLongText(read, {.hasContent = false, .commandLike = false});
  EXPECT_FALSE(row.canSend());
  row.editLongText(read, {.hasContent = true, .commandLike = true});
  EXPECT_TRUE(row.isViewDraftBusy());

  // A send reads the latest text, and the emptied field is the row's own again.
  editor += " and more";
  row.editLongText(read, {});
  model->setIsWorking(false);
  row.submit(false, false);
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(row.textLags());
  EXPECT_EQ(row.text.peek(), "");
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"build log\nxxx and more"});
  vs.advance(1.0);
  EXPECT_EQ(stored(key), std::nullopt);
}

TEST_F(ComposerRowTest, AWholeTextAfterALongOneIsTakenAndARowGoingSavesItsLaggingDraft) {
  auto model = makeModel("c1");
  auto& row = rowFor(model);
  const std::string key = "drevan.draft.vm1.conv.c1";
  std::string editor = "long text";
  row.editLongText([&] { return editor; }, {});
  // The editor shortened its text and reports it whole: the row takes it (nothing compares it with the lagging one).
  editor = "short";
  row.editText("short");
  EXPECT_FALSE(row.textLags());
  EXPECT_EQ(row.text.peek(), "short");
  vs.advance(0.31);
  EXPECT_EQ(stored(key), "short");

  // A row that goes within the pause saves the lagging text at once.
  editor = "long text, still typing";
  row.editLongText([&] { return editor; }, {});
  rows.clear();
  EXPECT_EQ(stored(key), "long text, still typing");
  vs.advance(1.0);
  EXPECT_EQ(stored(key), "long text, still typing");
}

// Another app in the process asking the same chat to send leaves this app's composer alone; its own app's request
// sends.
TEST_F(ComposerRowTest, ASendRequestOfAnotherAppIsNotTaken) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = makeModelWithCatalog("c1");
  drafts->save("not yet", "drevan.draft.vm1.conv.c1");
  orvek::DiffDraftSendRequests otherApp;
  otherApp.insert("vm1|c1");
  auto& row = rowFor(model);
  vs.runUntilIdle();
  EXPECT_TRUE(sentMessages("c1").empty());
  EXPECT_TRUE(otherApp.contains("vm1|c1"));
  EXPECT_EQ(row.text.peek(), "not yet");

  orvek::DiffDraftTarget::forChannel(model->selection(), center, drafts, sends, {})->send();
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"not yet"});
  EXPECT_TRUE(otherApp.contains("vm1|c1"));
  EXPECT_EQ(sends->size(), 0u);
}

// Another app in the process keeps its own drafts: its composer of the same chat neither shows this app's draft nor
// is kept from sending while this app's send of that chat holds its draft.
TEST_F(ComposerRowTest, AnotherAppsComposerKeepsItsOwnDraftAndSends) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  testsupport::TempDir otherFolder;
  std::shared_ptr<platform::UserDefaults> otherSuite =
      platform::UserDefaults::open(orvek::composerDraftsSuiteName(), otherFolder.path());
  auto otherDrafts = std::make_shared<LocalDraftStore>(*otherSuite);
  const std::string key = "drevan.draft.vm1.conv.c1";
  drafts->save("this app's words", key);
  const auto held = drafts->claimForSubmission("this app's words", key);
  ASSERT_TRUE(held);

  ComposerRow::Inputs otherApp;
  otherApp.drafts = otherDrafts;
  auto& theirs = rowFor(makeModelWithCatalog("c1"), true, otherApp);
  EXPECT_EQ(theirs.text.peek(), "");
  theirs.editText("their words");
  theirs.submit(false, false);
  finishSend(theirs);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"their words"});
  EXPECT_FALSE(otherDrafts->isClaimed(key));
  EXPECT_TRUE(drafts->isClaimed(key));
  EXPECT_EQ(stored(key), "this app's words");
  drafts->releaseSubmission(held->key, held->revision);
}

TEST_F(ComposerRowTest, DraftTargetOfAChannelDeliversThroughTheComposerOrTheStore) {
  const std::string key = "drevan.draft.vm1.conv.c1";
  auto model = makeModel("c1");
  EXPECT_FALSE(orvek::DiffDraftTarget::forChannel(makeModel(std::nullopt)->selection(), center, drafts, sends, {}));
  auto target = orvek::DiffDraftTarget::forChannel(model->selection(), center, drafts, sends, {});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->title, "this chat");
  EXPECT_EQ(target->draftKey, key);
  EXPECT_TRUE(target->send);
  EXPECT_FALSE(target->open);
  model->selection().conversationSlug.set("fix-login");
  EXPECT_EQ(orvek::DiffDraftTarget::forChannel(model->selection(), center, drafts, sends, {})->title, "fix-login");

  // No composer on screen: the stored draft gains each block after a blank line.
  drafts->save("look  \n\n", key);
  EXPECT_TRUE(target->append("> a.c:3\nfirst"));
  EXPECT_TRUE(target->append("> a.c:9\nsecond"));
  EXPECT_EQ(target->read(), "look\n\n> a.c:3\nfirst\n\n> a.c:9\nsecond");

  // The chat's composer takes the block; the store fallback does not add it again.
  auto& row = rowFor(model);
  EXPECT_TRUE(target->append("> a.c:12\nthird"));
  EXPECT_EQ(row.text.peek(), "look\n\n> a.c:3\nfirst\n\n> a.c:9\nsecond\n\n> a.c:12\nthird");
  EXPECT_EQ(target->read(), row.text.peek());

  // A composer of another chat leaves the block to the store of its own key.
  auto other = orvek::DiffDraftTarget::forChannel(makeModel("c2")->selection(), center, drafts, sends, {});
  EXPECT_TRUE(other->append("> b.c:1\nelsewhere"));
  EXPECT_EQ(stored("drevan.draft.vm1.conv.c2"), "> b.c:1\nelsewhere");
  EXPECT_EQ(row.text.peek(), target->read());

  // A draft claimed by a send in flight keeps nothing: append says so, so the editor can keep the comment.
  const auto checkpoint = drafts->claimForSubmission(target->read(), key);
  ASSERT_TRUE(checkpoint);
  const auto during = target->read();
  EXPECT_FALSE(target->append("> a.c:20\nlost?"));
  EXPECT_EQ(target->read(), during);
  EXPECT_EQ(during.find("lost?"), std::string::npos);
  drafts->releaseSubmission(checkpoint->key, checkpoint->revision);
}

TEST_F(ComposerRowTest, SendRequestsActOnlyForTheirOwnChatAndLapse) {
  chatReplies("c1", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  chatReplies("c2", [] { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto first = makeModelWithCatalog("c1");
  auto second = makeModelWithCatalog("c2");
  auto& row = rowFor(first);
  row.editText("draft one");
  int opened = 0;
  auto toSecond = orvek::DiffDraftTarget::forChannel(second->selection(), center, drafts, sends, [&] { ++opened; });
  // A request for the other chat never makes this composer send.
  toSecond->send();
  toSecond->send();
  vs.runUntilIdle();
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(sentMessages("c1").empty());
  EXPECT_EQ(sends->size(), 1u);
  EXPECT_TRUE(sends->contains("vm1|c2"));

  // Its own request sends once.
  orvek::DiffDraftTarget::forChannel(first->selection(), center, drafts, sends, {})->send();
  finishSend(row);
  EXPECT_EQ(sentMessages("c1"), std::vector<std::string>{"draft one"});
  EXPECT_FALSE(sends->contains("vm1|c1"));

  // A request nobody takes lapses instead of waiting for the life of the process.
  auto now = std::chrono::steady_clock::now();
  sends->setClock([&] { return now; });
  sends->insert("vm1|c3");
  now += orvek::DiffDraftSendRequests::lifetime - std::chrono::seconds(1);
  EXPECT_TRUE(sends->contains("vm1|c3"));
  now += std::chrono::seconds(1);
  EXPECT_FALSE(sends->contains("vm1|c3"));
  EXPECT_EQ(sends->erase("vm1|c3"), 0u);
  sends->setClock({});
}

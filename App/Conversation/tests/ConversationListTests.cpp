// The conversation list's model: what each row shows, which actions each row and the sheet offer, and every
// operation against a loopback agent and a real cache, server first (refresh, rename, archive, unarchive, draft
// deletion, tags), including overlapping refreshes and a VM without an agent URL.

#include <gtest/gtest.h>

#include <memory>

#include "App/Conversation/ConversationList.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "ConversationAgentServer.h"
#include "Platform/Scheduler.h"

using namespace orvek;

namespace {

using orvek::ConversationListModel;
using orvek::ConversationSummary;
using RowText = orvek::ConversationRowText::Icon;
using testsupport::HttpReply;
using Kind = ConversationListModel::RowActionKind;
namespace rows = orvek::ConversationRowText;

// Generation 1 has no label of its own, so a case that leaves it alone shows none. The fields not
// set here keep their defaults, and each case fills in only what it is about.
ConversationSummary summary(std::string id) {
  ConversationSummary c;
  c.conversationID = std::move(id);
  c.currentGeneration = 1;
  return c;
}

TEST(ConversationRowTextTest, IconsTitlesPreviewsAndTheUnreadDot) {
  // fill changes a fresh summary, while active is handed to the row functions separately, because
  // being the open conversation is not part of the summary.
  struct Case {
    const char* name;
    std::function<void(ConversationSummary&)> fill;
    bool active;
    RowText icon;
    std::string title;
    rows::Preview preview;
    bool unread;
  };
  // The cases also fix which state wins when several hold. An active draft keeps the draft icon,
  // and a preview prefers the draft text over the snippet. The unread dot gives way to being
  // active, archived, working or interrupted.
  const std::vector<Case> cases = {
      {"plain unread", [](auto& c) { c.slug = "fix-login"; c.unread = true; }, false, RowText::plain, "fix-login",
       rows::Preview::none, true},
      {"empty slug", [](auto& c) { c.slug = ""; }, false, RowText::plain, "Untitled", rows::Preview::none, false},
      {"active draft shows the draft icon",
       [](auto& c) { c.isDraft = true; c.draftText = "half a thought"; }, true, RowText::draft, "Untitled",
       rows::Preview::draft, false},
      {"draft without text shows the snippet", [](auto& c) { c.isDraft = true; c.snippet = "last words"; }, false,
       RowText::draft, "Untitled", rows::Preview::snippet, false},
      {"active", [](auto& c) { c.unread = true; }, true, RowText::active, "Untitled", rows::Preview::none, false},
      {"archived never unread", [](auto& c) { c.archived = true; c.unread = true; }, false, RowText::archived,
       "Untitled", rows::Preview::none, false},
      {"working never unread", [](auto& c) { c.working = true; c.unread = true; }, false, RowText::plain, "Untitled",
       rows::Preview::none, false},
      {"interrupted top-level turn", [](auto& c) { c.turnInterrupted = true; c.unread = true; }, false, RowText::plain,
       "Untitled", rows::Preview::none, false},
      {"interrupted sub-conversation", [](auto& c) {
         // The parent id is the only difference from the case before it, and it alone brings the
         // unread dot back: an interrupted turn hides the dot for top-level conversations only.
         c.turnInterrupted = true; c.unread = true; c.parentConversationID = "p"; }, false, RowText::plain,
       "Untitled", rows::Preview::none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no field set by an earlier fill carries over.
    auto s = summary("c1");
    c.fill(s);
    EXPECT_EQ(rows::icon(s, c.active), c.icon);
    EXPECT_EQ(rows::title(s), c.title);
    EXPECT_EQ(rows::preview(s), c.preview);
    EXPECT_EQ(rows::showsUnread(s, c.active), c.unread);
  }
  auto s = summary("c1");
  // Labels begin at generation 2. Both 0 and 1 give no text at all, not an empty string.
  for (const auto& [generation, text] : std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
           {0, std::nullopt}, {1, std::nullopt}, {2, "gen 2"}, {12, "gen 12"}}) {
    s.currentGeneration = generation;
    EXPECT_EQ(rows::generationText(s), text) << generation;
  }
  // Tags are all or nothing: one element that is not a string, as in ["a",1], discards the list
  // instead of keeping "a". Broken JSON and a JSON object give an empty list as well, without an
  // error.
  for (const auto& [json, tags] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {}}, {"not json", {}}, {R"(["a",1])", {}}, {R"({"a":1})", {}}, {R"(["ui","pin"])", {"ui", "pin"}}}) {
    s.tagsJSON = json;
    EXPECT_EQ(rows::tags(s), tags) << json;
  }
}

TEST(ConversationListActionsTest, RowsOfferTheirActions) {
  // The model gets neither an api nor a sync engine, because the test only asks which actions are
  // offered and runs none of them. For the same reason the real scheduler will do.
  auto make = [](std::optional<std::string> url, std::optional<std::string> active) {
    ConversationListModel::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.vmName = "vm1";
    in.drevanURL = std::move(url);
    in.activeConversationID = std::move(active);
    return std::make_unique<ConversationListModel>(std::move(in));
  };
  // Actions are compared by id and in order, so moving an entry fails the test just as removing
  // one does.
  const auto ids = [](const auto& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.id);
    return out;
  };
  using V = std::vector<std::string>;

  auto draft = summary("d1");
  draft.isDraft = true;
  auto archived = summary("a1");
  archived.archived = true;
  const auto plain = summary("c1");
  const auto active = summary("c2");

  // Active conversation is a draft: compact and archive, no rename.
  auto list = make("http://agent", "d1");
  // The rows are set directly instead of loaded. The active id d1 refers to the draft among them,
  // and that is how the model can tell that renaming does not apply.
  list->conversations.set({draft, plain});
  EXPECT_EQ(ids(list->actionRows()), (V{"conversation-list-new", "distill-new-generation",
                                        "archive-active-conversation"}));
  // A draft's trailing action deletes it where another row's would archive it. Dereferencing the
  // optional relies on the draft having such an action.
  EXPECT_EQ(list->trailingAction(draft)->id, "draft-delete");
  EXPECT_EQ(ids(list->leadingActions(draft)), V{"conversation-list-edit-tags-d1"});
  EXPECT_EQ(ids(list->menuActions(draft)), (V{"conversation-tags-edit", "draft-delete-menu"}));

  list = make("http://agent", "c2");
  list->conversations.set({plain, active, archived});
  EXPECT_EQ(ids(list->actionRows()), (V{"conversation-list-new", "conversation-list-rename-active",
                                        "distill-new-generation", "archive-active-conversation"}));
  // The active row has no trailing action; archiving it is offered among the action rows instead,
  // as archive-active-conversation.
  EXPECT_FALSE(list->trailingAction(active));
  // Row action ids end in the conversation id, so the same action on two rows can be told apart.
  // An archived row gets the reverse action in the same place.
  EXPECT_EQ(list->trailingAction(plain)->id, "conversation-list-archive-c1");
  EXPECT_EQ(list->trailingAction(archived)->id, "conversation-list-unarchive-a1");
  EXPECT_EQ(ids(list->leadingActions(plain)),
            (V{"conversation-list-edit-tags-c1", "conversation-list-swipe-rename-c1"}));
  EXPECT_EQ(ids(list->menuActions(plain)), (V{"conversation-list-rename-c1", "conversation-tags-edit"}));

  // Without an agent URL every rename entry is gone.
  list = make(std::nullopt, "c2");
  list->conversations.set({plain, active});
  EXPECT_EQ(ids(list->actionRows()), (V{"conversation-list-new", "distill-new-generation",
                                        "archive-active-conversation"}));
  EXPECT_EQ(ids(list->leadingActions(plain)), V{"conversation-list-edit-tags-c1"});
  EXPECT_EQ(ids(list->menuActions(plain)), V{"conversation-tags-edit"});

  list = make("http://agent", std::nullopt);
  // With no active conversation, the actions that work on one disappear and only the new
  // conversation entry is left, even though the agent URL is there.
  EXPECT_EQ(ids(list->actionRows()), V{"conversation-list-new"});
}

// Serves the conversation list from fields that a test can change between requests. The handler
// reads listed and listStatus each time it answers, so a new value takes effect at the next
// refresh without registering the route again.
class ConversationListTest : public convtest::ChannelModelFixture {
 protected:
  ConversationListTest() {
    // Tests reach rows by index and rely on this order: 0 is c1, 1 is c2 and 2 is the draft d1.
    listed = {listed1(), listed2(), draftJSON()};
    agent.onRequest("GET", "/api/conversations", [this](const auto&) {
      if (listStatus != 200) return HttpReply::text(listStatus, "no");
      std::string body = "[";
      // The comma goes before each element except the first, so an empty listed gives "[]".
      for (std::size_t i = 0; i < listed.size(); ++i) body += (i ? "," : "") + listed[i];
      return HttpReply::json(200, body + "]");
    });
    // The archived list stays empty, so a row that shows up as archived got that way through an
    // archive call, not through a listing.
    agent.onRequest("GET", "/api/conversations/archived", [](const auto&) { return HttpReply::json(200, "[]"); });
  }

  // Unlike conversationJSON this takes its own update time, so the rows differ in age: c1 is the
  // newest and d1 the oldest. As there, extra must be empty or start with a comma.
  static std::string conv(const std::string& id, const std::string& updated, const std::string& extra) {
    return R"({"conversation_id":")" + id + R"(","user_initiated":true,"created_at":"2026-01-01T00:00:00Z",)" +
           R"("updated_at":")" + updated + R"(","archived":false)" + extra + "}";
  }
  // The tags field is a string that itself contains a JSON array, which is why its quotes are
  // escaped. It decodes to ui and bug.
  static std::string listed1() {
    return conv("c1", "2026-01-03T00:00:00Z", R"(,"slug":"fix-login","tags":"[\"ui\",\"bug\"]")");
  }
  static std::string listed2() { return conv("c2", "2026-01-02T00:00:00Z", R"(,"slug":"docs")"); }
  static std::string draftJSON() {
    return conv("d1", "2026-01-01T00:00:00Z", R"(,"is_draft":true,"draft":"half a thought")");
  }

  // Leaving out the URL still passes an api that points at the loopback agent. A request sent in
  // spite of the missing URL would therefore arrive there and be counted.
  std::unique_ptr<ConversationListModel> makeList(bool withURL = true, std::optional<std::string> active = "c2") {
    ConversationListModel::Inputs in;
    in.clock = &vs;
    in.vmName = vmName;
    if (withURL) in.drevanURL = agent.agentURL();
    in.api = api;
    in.syncEngine = engine;
    in.activeConversationID = std::move(active);
    // The callbacks write into the fixture through this, so a list must not call them after the
    // fixture is gone.
    in.onSelect = [this](const std::string& id, bool isDraft) { selected = {id, isDraft}; };
    in.onNew = [this] { ++news; };
    return std::make_unique<ConversationListModel>(std::move(in));
  }
  static std::vector<std::string> ids(const ConversationListModel& list) {
    std::vector<std::string> out;
    for (const auto& c : list.conversations.peek()) out.push_back(c.conversationID);
    return out;
  }
  std::size_t listRequests() const { return agent.requestsFor("GET", "/api/conversations").size(); }

  std::vector<std::string> listed;
  int listStatus = 200;
  std::optional<std::pair<std::string, bool>> selected;
  int news = 0;
  using V = std::vector<std::string>;
};

TEST_F(ConversationListTest, LoadsTheCacheThenRefreshesFromTheAgent) {
  auto list = makeList();
  // Nothing is loaded and no refresh is running yet, which already counts as the empty state.
  EXPECT_TRUE(list->showsEmptyState());
  run(list->initialLoad());
  EXPECT_EQ(ids(*list), (V{"c1", "c2", "d1"}));
  EXPECT_FALSE(list->isRefreshing.peek());
  EXPECT_FALSE(list->error.peek());
  EXPECT_EQ(list->activeConversation()->conversationID, "c2");

  // A failed refresh keeps the rows and says why; a later success clears the banner.
  listStatus = 500;
  run(list->refresh());
  ASSERT_TRUE(list->error.peek());
  // rfind with position 0 tests for a prefix. Only the fixed start of the message is checked,
  // since the reason behind it depends on the failure.
  EXPECT_EQ(list->error.peek()->rfind("Couldn't load conversations: ", 0), 0u) << *list->error.peek();
  EXPECT_EQ(ids(*list), (V{"c1", "c2", "d1"}));
  listStatus = 200;
  run(list->refresh());
  EXPECT_FALSE(list->error.peek());

  // Picking a row reports it and closes the sheet; so does "New Conversation".
  list->select(list->conversations.peek()[2]);
  // The row at index 2 is the draft, so the callback must receive true along with the id.
  EXPECT_EQ(selected, (std::pair<std::string, bool>{"d1", true}));
  EXPECT_TRUE(list->dismissed.peek());
  list->performAction(ConversationListModel::ActionKind::newConversation);
  // The sheet was already dismissed by the selection above, so the counter is what shows that this
  // action ran.
  EXPECT_EQ(news, 1);
}

TEST_F(ConversationListTest, OverlappingRefreshesKeepTheSpinnerUntilTheLastEnds) {
  auto list = makeList();
  run(list->initialLoad());
  // From here on each list request stays open until the test ends its stream, which lets the test
  // decide the order in which the two refreshes finish.
  agent.http().routeStream("GET", "/api/conversations");
  auto first = platform::TaskHandle<void>::start([&] { return list->refresh(); });
  // Waiting for the first request before starting the second ties stream 0 to first and stream 1
  // to second.
  ASSERT_TRUE(settle([&] { return agent.http().streamCount() == 1; }));
  auto second = platform::TaskHandle<void>::start([&] { return list->refresh(); });
  ASSERT_TRUE(settle([&] { return agent.http().streamCount() == 2; }));
  EXPECT_TRUE(list->isRefreshing.peek());
  agent.http().stream(0)->sendHead(200, {{"Content-Type", "application/json"}}, testsupport::ResponseStream::Framing::Raw);
  agent.http().stream(0)->sendRaw("[]");
  agent.http().stream(0)->end();
  ASSERT_TRUE(settle([&] { return first.isFinished(); }));
  // The first refresh has finished but the second is still open. A plain flag cleared by whichever
  // refresh ends first would already be false here.
  EXPECT_TRUE(list->isRefreshing.peek());
  agent.http().stream(1)->sendHead(500, {}, testsupport::ResponseStream::Framing::Raw);
  agent.http().stream(1)->end();
  ASSERT_TRUE(settle([&] { return second.isFinished(); }));
  EXPECT_FALSE(list->isRefreshing.peek());
  // The refresh that ended last failed, so its error stands although the earlier one succeeded.
  EXPECT_TRUE(list->error.peek());
}

// Covers when a rename is sent at all and what each kind of answer does. A 404 or 405 means the
// agent has no such endpoint and gets its own message; any other failure gets the general one.
TEST_F(ConversationListTest, RenameGoesToTheAgentFirst) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    bool sends;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"unchanged name", "  docs  ", 200, false, std::nullopt},
      {"only spaces", "   ", 200, false, std::nullopt},
      {"renamed", "write-docs", 200, true, std::nullopt},
      {"agent without rename (404)", "x", 404, true,
       "Drevan on vm1 is too old to rename conversations. Upgrade it and try again."},
      {"agent without rename (405)", "x", 405, true,
       "Drevan on vm1 is too old to rename conversations. Upgrade it and try again."},
      {"other failure", "x", 500, true, "Couldn't rename: "},
  };
  auto list = makeList();
  run(list->initialLoad());
  // A copy taken before the loop, so each case begins from the slug docs whatever an earlier
  // rename did to the list.
  const auto docs = list->conversations.peek()[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's message; otherwise the cases that expect no error could fail
    // because of an older one.
    list->error.set(std::nullopt);
    agent.onRequest("POST", "/api/conversation/c2/rename", [&](const auto&) {
      return HttpReply::json(c.status, R"({"slug":"write-docs"})");
    });
    // The agent's request log grows over all cases, so each case compares against the count from
    // its own start.
    const auto before = agent.requestsFor("POST", "/api/conversation/c2/rename").size();
    const auto listsBefore = listRequests();
    // Fills the text field with the current slug, which the next lines check and then replace by
    // the case's text.
    list->beginRename(docs);
    EXPECT_EQ(list->renameText.peek(), "docs");
    list->setRenameText(c.text);
    run(list->rename(docs));
    const auto sent = agent.requestsFor("POST", "/api/conversation/c2/rename");
    EXPECT_EQ(sent.size() - before, c.sends ? 1u : 0u);
    if (c.error) {
      ASSERT_TRUE(list->error.peek());
      // Compares only as many characters as the expected text has. For the 404 and 405 messages
      // that covers the whole sentence; for "Couldn't rename: " it leaves out the reason that
      // follows.
      EXPECT_EQ(list->error.peek()->substr(0, c.error->size()), *c.error);
      EXPECT_EQ(listRequests(), listsBefore);  // no refresh after a failure
    } else {
      EXPECT_FALSE(list->error.peek());
      if (c.sends) {
        EXPECT_NE(sent.back().body.find(R"("slug":"write-docs")"), std::string::npos);
        // A successful rename refreshes the list exactly once.
        EXPECT_EQ(listRequests(), listsBefore + 1);
      }
    }
  }
  // A conversation without a slug starts from "Untitled"; keeping it sends nothing.
  auto untitled = docs;
  untitled.slug.reset();
  list->beginRename(untitled);
  EXPECT_EQ(list->renameText.peek(), "Untitled");
  EXPECT_TRUE(list->renaming.peek());
  list->cancelRename();
  EXPECT_FALSE(list->renaming.peek());
}

TEST_F(ConversationListTest, ArchiveUnarchiveAndDraftDeletionChangeTheCacheOnlyAfterTheAgent) {
  auto list = makeList();
  run(list->initialLoad());
  // A copy from before any change, so its archived flag stays false even after the list's own row
  // has changed.
  const auto c1 = list->conversations.peek()[0];
  // Put there to show what each outcome does to an existing message: a failure replaces it, while
  // a successful archive leaves it alone.
  list->error.set("earlier");

  agent.onRequest("POST", "/api/conversation/c1/archive", [](const auto&) { return HttpReply::text(500, "no"); });
  run(list->archive(c1));
  EXPECT_EQ(list->error.peek()->rfind("Couldn't archive: ", 0), 0u);
  // The agent refused, so the row must look as it did before the call.
  EXPECT_FALSE(list->conversations.peek()[0].archived);

  list->error.set("earlier");
  agent.onRequest("POST", "/api/conversation/c1/archive", [](const auto&) { return HttpReply::text(200, ""); });
  run(list->archive(c1));
  EXPECT_EQ(list->error.peek(), "earlier");  // a success leaves the banner as it was
  // An archived row stays in the list at its old place; only its flag and its trailing action
  // change.
  ASSERT_EQ(ids(*list), (V{"c1", "c2", "d1"}));
  EXPECT_TRUE(list->conversations.peek()[0].archived);
  EXPECT_EQ(list->trailingAction(list->conversations.peek()[0])->kind, Kind::unarchive);

  agent.onRequest("POST", "/api/conversation/c1/unarchive", [](const auto&) { return HttpReply::text(502, ""); });
  // Passes the current row instead of c1, because that older copy still says the conversation is
  // not archived.
  run(list->unarchive(list->conversations.peek()[0]));
  EXPECT_EQ(list->error.peek()->rfind("Couldn't unarchive: ", 0), 0u);
  EXPECT_TRUE(list->conversations.peek()[0].archived);
  agent.onRequest("POST", "/api/conversation/c1/unarchive", [](const auto&) { return HttpReply::text(200, ""); });
  run(list->unarchive(list->conversations.peek()[0]));
  EXPECT_FALSE(list->conversations.peek()[0].archived);

  const auto draft = list->conversations.peek()[2];
  agent.onRequest("POST", "/api/conversation/d1/delete", [](const auto&) { return HttpReply::text(500, ""); });
  run(list->deleteDraft(draft));
  EXPECT_EQ(list->error.peek()->rfind("Couldn't delete draft: ", 0), 0u);
  EXPECT_EQ(ids(*list), (V{"c1", "c2", "d1"}));
  agent.onRequest("POST", "/api/conversation/d1/delete", [](const auto&) { return HttpReply::text(200, "{}"); });
  run(list->deleteDraft(draft));
  // Deleting a draft clears the message of the failed attempt before it, whereas a successful
  // archive keeps an earlier message.
  EXPECT_FALSE(list->error.peek());
  EXPECT_EQ(ids(*list), (V{"c1", "c2"}));
}

TEST_F(ConversationListTest, TagsAreSavedOnTheAgentThenInTheCache) {
  auto list = makeList();
  run(list->initialLoad());
  const auto c1 = list->conversations.peek()[0];

  auto sheet = list->tagsSheet(c1);
  EXPECT_EQ(sheet->title, "fix-login");
  EXPECT_EQ(sheet->initialTags, (V{"ui", "bug"}));
  // The corpus has three entries, as many as there are listed conversations.
  EXPECT_EQ(sheet->corpus.size(), 3u);

  agent.onRequest("POST", "/api/conversation/c1/tags", [](const auto&) { return HttpReply::text(500, "no"); });
  auto failed = run(list->saveTags({"ui"}, c1));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rfind("Couldn't update tags: ", 0), 0u);
  // A failed save is reported through the return value, for the sheet to show, and the list's own
  // error stays empty.
  EXPECT_FALSE(list->error.peek());

  list->error.set("earlier");
  agent.onRequest("POST", "/api/conversation/c1/tags", [](const auto&) {
    // The agent answers with the whole conversation, and there the tags are a string holding JSON.
    // The request checked below sends them as a real array, so the two forms must not be mixed up.
    return HttpReply::json(200, R"({"conversation_id":"c1","user_initiated":true,"created_at":"2026-01-01T00:00:00Z",)"
                                R"("updated_at":"2026-01-03T00:00:00Z","archived":false,"tags":"[\"ui\",\"pin\"]"})");
  });
  EXPECT_EQ(run(list->saveTags({"ui", "pin"}, c1)), std::nullopt);
  EXPECT_NE(agent.requestsFor("POST", "/api/conversation/c1/tags").back().body.find(R"("tags":["ui","pin"])"),
            std::string::npos);
  // A successful save clears even an unrelated earlier message, as deleting a draft does and
  // archiving does not.
  EXPECT_FALSE(list->error.peek());
  EXPECT_EQ(rows::tags(list->conversations.peek()[0]), (V{"ui", "pin"}));

  // The sheet's save goes the same way and closes the sheet.
  sheet->add("docs");
  // save() returns before the agent has answered, so the test has to wait for the sheet to close.
  // The handler registered above still answers 200.
  sheet->save();
  ASSERT_TRUE(settle([&] { return sheet->dismissed.peek(); }));
}

TEST_F(ConversationListTest, WithoutAnAgentURLTheCacheIsShownAndChangesDoNothing) {
  // This temporary list has a URL, so its load stores the agent's rows. The second list can then
  // get them from nowhere but the cache.
  run(makeList()->initialLoad());  // fills the cache
  // Counted after the cache is filled, so any later request to any route would show up as a
  // difference.
  const auto before = agent.http().requestCount();
  auto list = makeList(false);
  run(list->initialLoad());
  EXPECT_EQ(ids(*list), (V{"c1", "c2", "d1"}));
  const auto c1 = list->conversations.peek()[0];
  // The name differs from the slug, so the rename cannot be skipped as unchanged; what stops it is
  // the missing URL.
  list->setRenameText("new-name");
  run(list->rename(c1));
  run(list->archive(c1));
  run(list->deleteDraft(list->conversations.peek()[2]));
  // Saving tags is the one change here that answers with a message, since the sheet needs
  // something to show.
  EXPECT_EQ(run(list->saveTags({"x"}, c1)), "This VM has no Drevan URL.");
  EXPECT_EQ(agent.http().requestCount(), before);
  EXPECT_FALSE(list->conversations.peek()[0].archived);
  EXPECT_FALSE(list->isRefreshing.peek());
}

TEST_F(ConversationListTest, AnEmptyVMShowsTheEmptyStateOnceTheRefreshEnded) {
  // The handler reads listed at request time, so the agent now answers "[]" although the
  // constructor filled the list.
  listed.clear();
  auto list = makeList(true, std::nullopt);
  run(list->initialLoad());
  EXPECT_TRUE(list->conversations.peek().empty());
  EXPECT_TRUE(list->showsEmptyState());
  // Set by hand to show the other half of the condition: no rows while a refresh is running is not
  // yet the empty state.
  list->isRefreshing.set(true);
  EXPECT_FALSE(list->showsEmptyState());
}

}  // namespace

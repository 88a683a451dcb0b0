// The screen's conversation actions against a loopback agent (archive with its undo toast, compaction), the
// upgrade notice's dismissal, the bar's actions in place and in a window's tabs, the drawer's rules and the live
// call's return, on the virtual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "App/Conversation/ConversationCompaction.h"
#include "App/Networking/API/APIClient.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "VMDetailTestSupport.h"

using namespace orvek;
using namespace vmdetailtest;
using orvek::ArchiveUndoState;
using orvek::DrawerConversation;
using orvek::VMMode;
using orvek::VMScope;
using testsupport::HttpReply;

namespace {

// One fixed account, "a", whose token a test can clear. After token.reset() the client finds no
// token, which is how the compaction test gets a request without an Authorization header.
class ActionsAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> token = std::string("tok");
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return token; }
  std::optional<std::string> activeID() const override { return std::string("a"); }
  std::vector<std::string> accountIDs() const override { return {"a"}; }
};

// A reply the test lets go of: the handler waits (on the server's thread) until released.
class Gate {
 public:
  // Opens for good: open_ is not set back, so a later request on the same path passes straight
  // through.
  void release() {
    std::lock_guard guard(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a release that came before the wait and a spurious wakeup.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Serves the agent's archive, unarchive and compaction paths from a loopback server and records
// what the model asks of its environment. A test steers a path by putting an entry under it in
// replies or gates before the request is made; a path without an entry answers 200 with an empty
// JSON object at once.
class VMDetailActionsTest : public VMDetailFixture {
 protected:
  // An action the test did not wait for ends before the agent goes.
  ~VMDetailActionsTest() override { EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); })); }

  void SetUp() override {
    for (const char* path : {"/api/conversation/c1/archive", "/api/conversation/c2/archive",
                             "/api/conversation/c1/unarchive", "/api/conversation/c2/unarchive",
                             "/api/conversations/distill-new-generation"}) {
      const std::string key = path;
      // The handler runs after the loop has moved on, so it captures its own copy of the path.
      server.route("POST", key, [this, key](const testsupport::RecordedRequest&) {
        std::shared_ptr<Gate> gate;
        HttpReply reply = HttpReply::json(200, "{}");
        {
          // The lock covers the lookup alone. The gate is waited on after the lock is gone,
          // through a shared_ptr of the handler's own, so a held request does not keep other
          // handlers from looking up their entries.
          std::lock_guard guard(mutex);
          if (auto found = gates.find(key); found != gates.end()) gate = found->second;
          if (auto found = replies.find(key); found != replies.end()) reply = found->second;
        }
        if (gate) gate->wait();
        return reply;
      });
    }
  }

  // Archive, unarchive and compaction go through a real APIClient to the loopback server, while
  // the cache, the settings, the shown chats and the copied text end in members the tests read.
  // The callbacks capture the fixture, so a model made with them must not outlive it.
  orvek::VMDetailEnvironment actionsEnvironment() {
    auto env = environment();
    env.setArchived = [this](bool archived, std::string id, std::string vm) -> QCoro::Task<void> {
      // Keeps the last state per conversation and also the order of the writes: a rolled back
      // archive ends in the same state as one that never ran, and the list tells the two apart.
      cache[id] = archived;
      cacheWrites.push_back(std::string(archived ? "archive " : "unarchive ") + id + " " + vm);
      co_return;
    };
    env.archiveOnAgent = [this](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await api->archiveConversation(agent, id);
    };
    env.unarchiveOnAgent = [this](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await api->unarchiveConversation(agent, id);
    };
    env.compactOnAgent = [this](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await orvek::compactConversation(*api, agent, id);
    };
    env.writeSetting = [this](const std::string& key, const std::string& value) { settings[key] = value; };
    env.readSetting = [this](const std::string& key) -> std::optional<std::string> {
      auto found = settings.find(key);
      return found == settings.end() ? std::nullopt : std::optional(found->second);
    };
    env.showVMChats = [this](const std::string& vm) { shownChats.push_back(vm); };
    env.copyText = [this](const std::string& text) { copied.push_back(text); };
    env.fetchCwd = [](std::string, std::string) -> QCoro::Task<std::optional<std::string>> {
      co_return std::string("/root/app");
    };
    env.checkAgentVersion = [this](std::string, bool refresh)
        -> QCoro::Task<std::pair<bool, std::optional<std::string>>> {
      // Recorded before the check can throw, so a failed check is counted too.
      versionChecks.push_back(refresh);
      if (versionFails) throw std::runtime_error("down");
      co_return version;
    };
    return env;
  }

  // The VM row and the chat both point at the loopback agent, with c1 open. The chat belongs to
  // the fixture, so a test changes it directly for another case, and two screens of one test share
  // it.
  std::unique_ptr<orvek::VMDetailModel> makeScreen() {
    auto in = inputsFor(vmRow("dev", true, "running", agentURL()));
    auto screen = std::make_unique<orvek::VMDetailModel>(actionsEnvironment(), std::move(in));
    chat->agent = agentURL();
    chat->conversation = "c1";
    return screen;
  }

  std::string agentURL() const { return server.baseUrl(); }

  // The paths in the order the server recorded them. A request held by a gate is listed already,
  // so one entry here means that the request arrived, not that it was answered.
  std::vector<std::string> agentCalls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }

  // ASSERT_TRUE returns from this helper alone: when the condition is not met in time the test is
  // marked as failed, but its next lines still run.
  void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(vs.runUntil(done)); }

  // Declared before api, whose initializer asks the server for its base URL; members are
  // initialized in the order of their declaration. The same holds for auth.
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<ActionsAuth> auth = std::make_shared<ActionsAuth>();
  std::shared_ptr<orvek::APIClient> api = std::make_shared<orvek::APIClient>(server.baseUrl(), auth, std::string("a"));
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Gate>> gates;
  std::map<std::string, HttpReply> replies;
  std::map<std::string, bool> cache;
  std::vector<std::string> cacheWrites;
  std::map<std::string, std::string> settings;
  std::vector<std::string> shownChats, copied;
  std::vector<bool> versionChecks;
  // What the version check answers: whether to notify, then the latest release's tag.
  std::pair<bool, std::optional<std::string>> version{true, std::string("v2")};
  bool versionFails = false;
};

}  // namespace

TEST_F(VMDetailActionsTest, ArchiveShowsTheToastForFiveSecondsAndANewerArchiveReplacesIt) {
  auto screen = makeScreen();
  // Cleared before the archive, because the toast's state takes the slug at that moment.
  chat->slug = std::nullopt;
  screen->archiveCurrentConversation();
  // Checked with no wait in between: the toast is there before the agent has answered.
  ASSERT_TRUE(screen->archiveUndo.peek());
  const ArchiveUndoState first = *screen->archiveUndo.peek();
  EXPECT_EQ(first.conversationID, "c1");
  EXPECT_EQ(first.slug, std::nullopt);  // the toast then names it "Conversation"
  EXPECT_EQ(first.drevanURL, agentURL());
  waitFor([&] { return agentCalls().size() == 1; });
  settle();
  EXPECT_EQ(cache["c1"], true);
  // Archiving the open conversation gives up its manual selection once; the same count after the
  // drawer's archive shows that the second one left it alone.
  EXPECT_EQ(chat->count("clearManualSelection"), 1);

  // A drawer archive 3 s later: its name shows and its own five seconds start; the first timer does nothing.
  vs.advance(3);
  screen->archiveFromDrawer(DrawerConversation{"c2", "dev", std::string("Other chat"), agentURL()});
  EXPECT_EQ(screen->archiveUndo.peek()->slug, "Other chat");
  waitFor([&] { return agentCalls().size() == 2; });
  settle();
  // The drawer row is not the open conversation: the open one keeps its manual selection.
  EXPECT_EQ(chat->count("clearManualSelection"), 1);
  // From the second archive on, the advances add up to 2.5, 4.9 and 5.1 seconds. At 2.5 the first
  // archive is 3 + 2.5 = 5.5 seconds old, so its timer has run out without taking the newer toast
  // away; between 4.9 and 5.1 the toast's own five seconds end.
  vs.advance(2.5);
  EXPECT_TRUE(screen->archiveUndo.peek());
  vs.advance(2.4);
  EXPECT_TRUE(screen->archiveUndo.peek());
  vs.advance(0.2);
  EXPECT_FALSE(screen->archiveUndo.peek());
  EXPECT_EQ(agentCalls(), (std::vector<std::string>{"/api/conversation/c1/archive", "/api/conversation/c2/archive"}));
  // A card of another VM is archived in its own VM's cache.
  screen->archiveFromDrawer(DrawerConversation{"c2", "other", std::string("Theirs"), std::nullopt});
  // The earlier archives have left entries in cacheWrites, so back() has something to read from
  // the first poll on.
  waitFor([&] { return cacheWrites.back() == "archive c2 other"; });
}

TEST_F(VMDetailActionsTest, AFailedArchiveRestoresTheCacheAndSaysSo) {
  // Set before the archive starts, since the handler looks its reply up when the request comes in.
  replies["/api/conversation/c1/archive"] = HttpReply::json(500, R"({"error":"disk full"})");
  auto screen = makeScreen();
  screen->archiveCurrentConversation();
  // The first write marks the conversation as archived ahead of the agent's answer, and the second
  // takes that back after the 500. Waiting for one write would stop before the failure is handled.
  waitFor([&] { return cacheWrites.size() == 2; });
  EXPECT_EQ(cacheWrites, (std::vector<std::string>{"archive c1 dev", "unarchive c1 dev"}));
  EXPECT_EQ(cache["c1"], false);
  EXPECT_TRUE(screen->notice.peek().starts_with("Couldn\u2019t archive: ")) << screen->notice.peek();
  // The notice goes after a few seconds; the toast stays until its own timer.
  vs.advance(orvek::VMDetailModel::kNoticeSeconds + 0.1);
  EXPECT_EQ(screen->notice.peek(), "");
}

TEST_F(VMDetailActionsTest, UndoWaitsForItsArchiveRequestThenUnarchivesAndSelects) {
  // Holds the archive's reply back, so that the undo is asked for while its archive is still under
  // way.
  auto gate = std::make_shared<Gate>();
  gates["/api/conversation/c1/archive"] = gate;
  auto screen = makeScreen();
  // Leaves chat first, so that the undo's switch back to it can be seen; from chat the wait for
  // the mode would be met at once.
  screen->selectMode(VMMode::web, false);
  screen->archiveCurrentConversation();
  waitFor([&] { return agentCalls().size() == 1; });
  // Copied before the undo, which empties archiveUndo.
  const auto state = *screen->archiveUndo.peek();
  screen->undoArchive(state);
  EXPECT_FALSE(screen->archiveUndo.peek());  // the toast goes at once
  settle();
  // The archive is still on its way: the undo has touched nothing yet.
  EXPECT_EQ(cacheWrites, (std::vector<std::string>{"archive c1 dev"}));
  // Until here the archive's reply is held on the server's thread; letting it go ends the request
  // the undo waits for, and the unarchive follows.
  gate->release();
  waitFor([&] { return cacheWrites.size() == 2 && agentCalls().size() == 2; });
  // The unarchive being recorded by the server does not mean that its reply has been handled, so
  // the switch to chat gets a wait of its own.
  waitFor([&] { return screen->mode() == VMMode::chat; });
  EXPECT_EQ(agentCalls(), (std::vector<std::string>{"/api/conversation/c1/archive", "/api/conversation/c1/unarchive"}));
  EXPECT_EQ(cache["c1"], false);
  EXPECT_EQ(chat->count("select c1"), 1);
}

// The mirror of a failed archive: the cache is unarchived first, the agent refuses, and the cache
// is set back to archived. The conversation is not selected, since it is still archived at the
// agent.
TEST_F(VMDetailActionsTest, AFailedUnarchiveLeavesTheCacheWithTheAgentAndSaysSo) {
  replies["/api/conversation/c1/unarchive"] = HttpReply::json(500, "{}");
  auto screen = makeScreen();
  // A state made by hand with a new id: no archive ran on this screen, so the undo has no request
  // to wait for.
  screen->undoArchive(ArchiveUndoState{QUuid::createUuid(), "c1", "dev", std::string("s"), agentURL()});
  waitFor([&] { return cacheWrites.size() == 2; });
  EXPECT_EQ(cacheWrites, (std::vector<std::string>{"unarchive c1 dev", "archive c1 dev"}));
  EXPECT_TRUE(screen->notice.peek().starts_with("Couldn\u2019t unarchive: "));
  EXPECT_EQ(chat->count("select c1"), 0);

  // Without an agent URL the undo is local: unarchived, selected, chat.
  cacheWrites.clear();
  screen->undoArchive(ArchiveUndoState{QUuid::createUuid(), "c2", "dev", std::nullopt, std::nullopt});
  // The selection comes after the cache write, so once it is seen the list of writes can be
  // compared. A single entry shows that nothing was rolled back.
  waitFor([&] { return chat->count("select c2") == 1; });
  EXPECT_EQ(cacheWrites, (std::vector<std::string>{"unarchive c2 dev"}));
}

TEST_F(VMDetailActionsTest, DismissAndTabArchives) {
  auto screen = makeScreen();
  screen->archiveCurrentConversation();
  // Dismissed before the request has been waited for: the toast goes, and the archive still
  // reaches the agent.
  screen->dismissArchiveUndo();
  EXPECT_FALSE(screen->archiveUndo.peek());
  waitFor([&] { return agentCalls().size() == 1; });
  settle();
  EXPECT_EQ(cache["c1"], true);  // dismissing keeps it archived

  // In a window's tabs the tab handler archives; the toast is offered all the same.
  auto in = inputsFor(vmRow("dev", true, "running", agentURL()));
  in.tabActions = std::make_shared<orvek::TabActions::Box>();
  std::vector<std::string> archivedByTabs;
  orvek::TabActions::Handlers handlers;
  handlers.archiveChat = [&](const std::string& vm, const std::string& id) { archivedByTabs.push_back(vm + " " + id); };
  in.tabActions->handlers = handlers;
  // A second screen over the same fixture, so its agent calls would add to the list that already
  // holds the first screen's.
  auto tabbed = std::make_unique<orvek::VMDetailModel>(actionsEnvironment(), std::move(in));
  tabbed->archiveCurrentConversation();
  EXPECT_EQ(archivedByTabs, (std::vector<std::string>{"dev c1"}));
  EXPECT_TRUE(tabbed->archiveUndo.peek());
  settle();
  // Still the one request of the first screen: the tab handler took this archive over, and the
  // model sent none of its own.
  EXPECT_EQ(agentCalls().size(), 1u);

  // Nothing open: nothing happens.
  chat->conversation.reset();
  screen->archiveCurrentConversation();
  // The first screen's toast was dismissed above, so one found here could come from this call
  // alone.
  EXPECT_FALSE(screen->archiveUndo.peek());
}

// One conversation is compacted against a row of replies, with the notice line as the result to
// read. Each round sets the reply first, since the handler looks it up when the request arrives.
TEST_F(VMDetailActionsTest, CompactionOutcomes) {
  auto screen = makeScreen();
  // Success: the body carries exactly the three keys.
  replies["/api/conversations/distill-new-generation"] =
      HttpReply::json(200, R"({"status":"ok","conversation_id":"c9","current_generation":2})");
  screen->compactCurrentConversation();
  waitFor([&] { return !screen->notice.peek().empty(); });
  EXPECT_EQ(screen->notice.peek(), "Compacting the conversation\u2026");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as text, so the order of the keys and the empty instructions count as well.
  EXPECT_EQ(requests[0].body, R"({"source_conversation_id":"c1","method":"compact","instructions":""})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");

  struct Case {
    const char* name;
    HttpReply reply;
  };
  // A success status is not enough: a 200 whose body lacks the new conversation's id and a 204
  // without a body are reported as failures, just like the 500.
  const Case failures[] = {{"500", HttpReply::json(500, "{}")},
                           {"bad body", HttpReply::json(200, R"({"status":"ok"})")},
                           {"204", HttpReply::text(204, "")}};
  for (const auto& c : failures) {
    replies["/api/conversations/distill-new-generation"] = c.reply;
    // Empties the line first; otherwise the wait below would be met at once by the notice of the
    // round before.
    screen->flashNotice("");
    screen->compactCurrentConversation();
    waitFor([&] { return !screen->notice.peek().empty(); });
    EXPECT_TRUE(screen->notice.peek().starts_with("Couldn\u2019t compact: ")) << c.name << ": " << screen->notice.peek();
  }

  // No token: sent without Authorization. A bad agent URL: nothing is sent.
  auth->token.reset();
  // Counted afresh, because the rounds above have sent requests of their own.
  const auto before = server.requests().size();
  replies["/api/conversations/distill-new-generation"] =
      HttpReply::json(200, R"({"status":"ok","conversation_id":"c9","current_generation":2})");
  screen->compactConversation(agentURL(), "c1");
  waitFor([&] { return server.requests().size() == before + 1; });
  EXPECT_FALSE(server.requests().back().header("Authorization"));
  screen->flashNotice("");
  // The ftp address is refused before a request is made: the notice tells of the failure while the
  // server's count stays at before + 1.
  screen->compactConversation("ftp://agent.example", "c1");
  waitFor([&] { return !screen->notice.peek().empty(); });
  EXPECT_TRUE(screen->notice.peek().starts_with("Couldn\u2019t compact: "));
  EXPECT_EQ(server.requests().size(), before + 1);

  // Nothing open, or no agent: nothing is started.
  chat->conversation.reset();
  // With no conversation open there is no notice to wait for, so settle() gives a wrongly started
  // request time to show up in the count.
  screen->compactCurrentConversation();
  settle();
  EXPECT_EQ(server.requests().size(), before + 1);
}

// Closing the upgrade sheet does two things: it stores the tag known now as dismissed for this VM,
// and two seconds later it asks the agent again with refresh set.
TEST_F(VMDetailActionsTest, UpgradeNoticeDismissalPersistsAndRechecksAfterTwoSeconds) {
  auto screen = makeScreen();
  screen->appeared();
  settle();
  EXPECT_TRUE(screen->agentUpgradeWanted());
  // The check made when the screen appears does not ask for a refresh; the one after the dismissal
  // does.
  EXPECT_EQ(versionChecks, (std::vector<bool>{false}));
  screen->upgradeSheetPresentationChanged(true);  // opening touches nothing
  EXPECT_TRUE(settings.empty());
  screen->upgradeSheetPresentationChanged(false);
  EXPECT_EQ(settings["drevanUpgrade.dismissedTag.dev"], "v2");
  EXPECT_FALSE(screen->agentUpgradeWanted());
  // 1.9 seconds are short of the delay and 1.9 + 0.2 = 2.1 are past it, so the second check has to
  // start between the two. settle() then lets it finish.
  vs.advance(1.9);
  EXPECT_EQ(versionChecks.size(), 1u);
  vs.advance(0.2);
  settle();
  EXPECT_EQ(versionChecks, (std::vector<bool>{false, true}));
  // A newer release makes it pending again; shouldNotify false ends it; a failed check changes nothing.
  version = {true, std::string("v3")};
  // At this point the screen still knows v2, so closing dismisses v2 once more. The check 2.1
  // seconds later brings v3, which differs from the stored tag, and the notice is wanted again.
  screen->upgradeSheetPresentationChanged(false);
  settle(2.1);
  EXPECT_TRUE(screen->agentUpgradeWanted());
  versionFails = true;
  // Taken before the failing check, so that the tag and the notify flag can be compared with what
  // an earlier check left.
  const VMScope before = screen->scope();
  screen->upgradeSheetPresentationChanged(false);
  settle(2.1);
  EXPECT_EQ(screen->scope().drevanLatestTag, before.drevanLatestTag);
  EXPECT_EQ(screen->scope().drevanShouldNotify, before.drevanShouldNotify);
}

// One screen is taken through the bar's actions without a tab handler, so each acts on the screen
// itself. The steps build on each other: the address, the conversation and the mode left by one
// are what the next starts from.
TEST_F(VMDetailActionsTest, BarActionsInPlace) {
  auto screen = makeScreen();
  // Web shows the VM's home; home and reload bump their tokens; Open in Browser follows the page shown.
  VMScope s = screen->scope();
  // An override is put in first, so that showing web can be seen to clear it and go to the VM's
  // home.
  s.webOverrideURL = QUrl("https://dev.vm.orvek.example/docs");
  screen->setScope(s);
  screen->showMode(VMMode::web);
  EXPECT_EQ(screen->mode(), VMMode::web);
  EXPECT_FALSE(screen->scope().webOverrideURL);
  EXPECT_EQ(screen->openInBrowserURL(), QUrl("https://dev.vm.orvek.example"));
  s = screen->scope();
  s.webCurrentURL = QUrl("https://dev.vm.orvek.example/page");
  screen->setScope(s);
  EXPECT_EQ(screen->openInBrowserURL(), QUrl("https://dev.vm.orvek.example/page"));
  // Going home also forgets the page reached; otherwise Open in Browser would go on offering
  // /page.
  screen->webGoHome();
  EXPECT_EQ(screen->scope().webHomeToken, 1);
  EXPECT_FALSE(screen->scope().webCurrentURL);
  screen->webReload();
  EXPECT_EQ(screen->scope().webReloadToken, 1);
  s = screen->scope();
  // webGoHome() has cleared the current page, so with the VM's own address empty as well nothing
  // is left to open.
  s.currentVM.httpsURL = "";
  screen->setScope(s);
  EXPECT_FALSE(screen->openInBrowserURL());  // no address, no button

  // The agent's page: with a conversation its /c/ page, without one the agent itself.
  screen->showMode(VMMode::chat);
  EXPECT_EQ(screen->drevanWebURL(), QUrl(QString::fromStdString(agentURL() + "/c/c1")));
  chat->conversation.reset();
  EXPECT_EQ(screen->drevanWebURL(), QUrl(QString::fromStdString(agentURL())));
  EXPECT_EQ(screen->openInBrowserURL(), screen->drevanWebURL());
  screen->showMode(VMMode::terminal);
  EXPECT_FALSE(screen->openInBrowserURL());

  // Git opens the chat's sheets; subagents push the way back; the chats notification names the VM.
  screen->openGit(orvek::TabKind::diff);
  screen->openGit(orvek::TabKind::gitGraph);
  EXPECT_EQ(chat->count("sheet diff"), 1);
  EXPECT_EQ(chat->count("sheet gitGraph"), 1);
  // A parent has to be open for the way back: openSubagent() pushes the conversation it leaves.
  chat->conversation = "parent";
  screen->openSubagent("child");
  EXPECT_EQ(screen->scope().subagentNavStack, (std::vector<std::string>{"parent"}));
  EXPECT_EQ(screen->mode(), VMMode::chat);
  screen->openSubagent("child");  // already shown: nothing pushed
  EXPECT_EQ(screen->scope().subagentNavStack.size(), 1u);
  // Takes the entry off again and reopens it, so the chat is back on the parent.
  EXPECT_TRUE(screen->popSubagent());
  EXPECT_EQ(chat->conversation, "parent");
  screen->showChats();
  EXPECT_EQ(shownChats, (std::vector<std::string>{"dev"}));
  screen->newChat();
  EXPECT_EQ(chat->count("new -"), 1);

  // While the VM is being built only VM Info switches.
  s = screen->scope();
  s.currentVM.status = "creating";
  screen->setScope(s);
  // The screen is in chat from openSubagent(), so a refused switch shows as the mode staying
  // there.
  screen->showMode(VMMode::terminal);
  EXPECT_EQ(screen->mode(), VMMode::chat);
  screen->showMode(VMMode::info);
  EXPECT_EQ(screen->mode(), VMMode::info);
}

TEST_F(VMDetailActionsTest, BarActionsInWindowTabsOpenWhereTheClickSays) {
  auto in = inputsFor(vmRow("dev", true, "running", agentURL()));
  in.tabActions = std::make_shared<orvek::TabActions::Box>();
  std::vector<std::string> log;
  orvek::TabActions::Handlers h;
  // Set just while opening() runs its action. where() reads it from inside the handlers, so one
  // called outside opening() is logged as "current".
  std::optional<orvek::OpenPlace> place;
  h.opening = [&](orvek::OpenPlace p, const std::function<void()>& action) {
    place = p;
    action();
    place.reset();
  };
  const auto where = [&] {
    if (!place) return std::string("current");
    return std::string(*place == orvek::OpenPlace::split ? "split" : "newTab");
  };
  // The answer for a plain click; the two modifier clicks below are logged with other places all
  // the same.
  h.openPlace = [] { return orvek::OpenPlace::current; };
  h.openKind = [&](orvek::TabKind kind, const std::string& vm, const std::optional<std::string>& account,
                   const std::optional<std::string>& conversation) {
    log.push_back("kind " + std::to_string(static_cast<int>(kind)) + " " + vm + " " + account.value_or("-") + " " +
                  conversation.value_or("-") + " " + where());
  };
  h.openChat = [&](const std::string& vm, const std::optional<std::string>&, const std::string& id) {
    log.push_back("chat " + vm + " " + id + " " + where());
  };
  h.newChat = [&](const std::string& vm) { log.push_back("new " + vm + " " + where()); };
  // The handlers refer to log, place and where by reference; these are declared before the screen
  // and so outlive it.
  in.tabActions->handlers = h;
  auto screen = std::make_unique<orvek::VMDetailModel>(actionsEnvironment(), std::move(in));
  chat->conversation = "c1";
  // The first flag leads to a split and the second, set below, to a new tab, as the expected log
  // shows.
  mouse = orvek::TabActions::MouseEvent{true, false};
  screen->showMode(VMMode::terminal);
  mouse = orvek::TabActions::MouseEvent{false, true};
  screen->showMode(VMMode::diff);  // diff opens a chat tab
  mouse.reset();
  screen->showMode(VMMode::web);
  screen->openSubagent("sub");
  screen->newChat();  // a new chat gets a tab of its own even without a modifier
  // The numbers are taken from the enum and not written out, so the expected log still fits when
  // TabKind gets another order.
  const std::string terminal = std::to_string(static_cast<int>(orvek::TabKind::terminal));
  const std::string chatKind = std::to_string(static_cast<int>(orvek::TabKind::chat));
  const std::string web = std::to_string(static_cast<int>(orvek::TabKind::web));
  EXPECT_EQ(log, (std::vector<std::string>{"kind " + terminal + " dev acct c1 split", "kind " + chatKind + " dev acct c1 newTab",
                                          "kind " + web + " dev acct c1 current", "chat dev sub current",
                                          "new dev newTab"}));
  EXPECT_EQ(screen->mode(), VMMode::chat);  // the screen itself stays
}

TEST_F(VMDetailActionsTest, DrawerGeometryAndActions) {
  EXPECT_EQ(orvek::VMDetailModel::recentDrawerWidth(400), 352);
  EXPECT_EQ(orvek::VMDetailModel::recentDrawerWidth(1000), 420);
  // Either of the first two numbers can close the drawer: 100 and 100 do not, 130 and 130 do, and
  // 40 with 201 closes by the second although the first is small.
  EXPECT_FALSE(orvek::VMDetailModel::recentDrawerDragCloses(100, 100, 420));
  EXPECT_TRUE(orvek::VMDetailModel::recentDrawerDragCloses(130, 130, 420));
  EXPECT_TRUE(orvek::VMDetailModel::recentDrawerDragCloses(40, 201, 420));
  // 210 of 420 is half-way and leaves 0.125. A drag past the full width, 500 of 420, stops at 0
  // and does not turn negative.
  EXPECT_DOUBLE_EQ(orvek::VMDetailModel::recentDrawerDimOpacity(210, 420), 0.125);
  EXPECT_DOUBLE_EQ(orvek::VMDetailModel::recentDrawerDimOpacity(500, 420), 0);

  auto screen = makeScreen();
  screen->openRecentDrawer();
  screen->recentDrawerDragChanged(-30);
  EXPECT_EQ(screen->recentDrawerDragOffset.peek(), 0);  // towards the leading edge: no move
  screen->recentDrawerDragChanged(100);
  // Too short to close: the drawer stays open and the offset of 100 goes back to 0, so it does not
  // rest part of the way out.
  screen->recentDrawerDragEnded(100, 120, 420);
  EXPECT_TRUE(screen->showingRecentDrawer.peek());
  EXPECT_EQ(screen->recentDrawerDragOffset.peek(), 0);
  screen->recentDrawerDragEnded(130, 130, 420);
  EXPECT_FALSE(screen->showingRecentDrawer.peek());

  const DrawerConversation here{"c5", "dev", std::string("Five"), agentURL()};
  // Has neither an agent nor a name, so the copy actions must skip it; the list of copied texts
  // holds the two entries of the other card alone.
  const DrawerConversation noAgent{"c6", "dev", std::string(), std::nullopt};
  screen->drawerCopyLink(here);
  screen->drawerCopyLink(noAgent);
  screen->drawerCopyName(here);
  screen->drawerCopyName(noAgent);
  EXPECT_EQ(copied, (std::vector<std::string>{agentURL() + "/c/c5", "Five"}));
  screen->openRecentDrawer();
  screen->drawerOpenGitGraph(here);
  // The sheet needs the conversation's directory, which comes from an asynchronous fetch;
  // /root/app in the presentation is the environment's answer.
  settle();
  EXPECT_FALSE(screen->showingRecentDrawer.peek());
  EXPECT_EQ(screen->sheet.presentation.peek(),
            (Presentation{presentations::recentDrawerGitGraph, {agentURL(), std::string("/root/app")}}));
  // Without an agent no diff is presented.
  screen->drawerOpenDiff(noAgent);
  EXPECT_FALSE(screen->sheet.isPresenting(presentations::recentDrawerDiff));
  // The card's own VM is marked as viewed, not the one this screen shows.
  screen->drawerMarkRead(DrawerConversation{"x", "other", std::nullopt, std::nullopt});
  settle();
  EXPECT_EQ(viewed.back(), "other");

  // Another VM's card without a way to navigate only closes the drawer; one of this VM opens in chat.
  screen->openRecentDrawer();
  screen->drawerSelect(DrawerConversation{"c7", "elsewhere", std::nullopt, std::nullopt});
  EXPECT_FALSE(screen->showingRecentDrawer.peek());
  // Leaves chat first, so that picking the card can be seen to switch back to it.
  screen->selectMode(VMMode::terminal, false);
  screen->drawerSelect(here);
  EXPECT_EQ(chat->conversation, "c5");
  EXPECT_EQ(screen->mode(), VMMode::chat);

  // Returning to a live call: clears the way back, opens its conversation, closes the drawer; an empty id opens none.
  VMScope s = screen->scope();
  // Sets up what the return has to undo: a way back from a sub-agent, another mode and an open
  // drawer.
  s.subagentNavStack = {"p"};
  s.selectedMode = VMMode::web;
  screen->setScope(s);
  screen->openRecentDrawer();
  screen->returnToCall("call");
  EXPECT_EQ(chat->conversation, "call");
  EXPECT_TRUE(screen->scope().subagentNavStack.empty());
  EXPECT_EQ(screen->mode(), VMMode::chat);
  EXPECT_FALSE(screen->showingRecentDrawer.peek());
  // Back to web, so that the empty id can be seen to switch to chat while "call" stays the open
  // conversation.
  screen->selectMode(VMMode::web, false);
  screen->returnToCall("");
  EXPECT_EQ(chat->conversation, "call");
  EXPECT_EQ(screen->mode(), VMMode::chat);
}

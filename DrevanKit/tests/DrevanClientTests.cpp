// The client facade: construction, hydration, the catch-up pass, the assistant lookup, tags and drafts, and the
// small cache operations, against an in-memory (or file) cache and a loopback service and agent.

#include "ClientTestSupport.h"

#include <condition_variable>

#include "TestSupport/TempDir.h"

using namespace clienttest;
using DrevanKit::AssistantRef;
using DrevanKit::StoreChange;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// Keeps an executor busy from construction until release() (or destruction): the calls started meanwhile reach it
// one after another, in the order they were made, before any work they start there gets to run, as calls made at
// the same moment do.
class ExecutorHold {
 public:
  explicit ExecutorHold(platform::Executor& executor) : state_(std::make_shared<State>()) {
    executor.dispatch([s = state_] {
      std::unique_lock lock(s->mutex);
      s->changed.wait(lock, [&] { return s->released; });
    });
  }
  ~ExecutorHold() { release(); }
  ExecutorHold(const ExecutorHold&) = delete;
  ExecutorHold& operator=(const ExecutorHold&) = delete;
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

class DrevanClientTest : public ClientTest {
 protected:
  DrevanKit::StoreChangeStream changes = store().changes();
  std::size_t vmsChanges() {
    std::size_t n = 0;
    for (const auto& c : changes.drain()) n += c.kind == StoreChange::Kind::vms;
    return n;
  }
  void setStatus(const std::string& vmName, const std::string& status) {
    store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) {
      db.execute("UPDATE vm SET status = ? WHERE vmName = ?", DrevanKit::sqlArgs(status, vmName));
    });
  }
  void setAssistant(std::optional<AssistantRef> ref) { store().setAssistant(ref); }
};

TEST_F(DrevanClientTest, ConstructionOnAFileAndCopies) {
  testsupport::TempDir dir;
  const auto path = dir.filePath("account.sqlite");
  {
    DrevanClient onFile(path, 2, server.baseUrl(), DrevanKit::DrevanAuth::anonymous());
    onFile.store()->seed({DrevanKit::TestSeedVM{vm("vm1", agent()), std::nullopt, false, 0}}, {}, {});
    auto copy = onFile.inMemoryCopy();
    EXPECT_EQ(copy->api(), onFile.api());
    EXPECT_EQ(run(copy->vmSnapshots()).size(), 1u);
    onFile.closeStore();
  }
  DrevanClient reopened(path, 2, server.baseUrl(), DrevanKit::DrevanAuth::anonymous());
  EXPECT_EQ(run(reopened.vmSnapshots()).size(), 1u);
  EXPECT_ANY_THROW(DrevanClient(dir.path() + "/missing/dir/x.sqlite", 2, server.baseUrl(),
                                DrevanKit::DrevanAuth::anonymous()));
}

TEST_F(DrevanClientTest, HydrationNeedsACachedAgentURL) {
  auto result = run(client->hydrate("c1", "nowhere"));
  EXPECT_EQ(result, (DrevanKit::StreamCoordinator::HydrateResult{std::nullopt, 0, 0, true, std::nullopt, false}));
  EXPECT_EQ(server.requestCount(), 0u);

  seed("vm1", {conversation("c1")});
  server.route("GET", "/api/conversation/c1",
               HttpReply::json(200, messagesFrame("c1", {messageJSON("m1", "c1", 1), messageJSON("m2", "c1", 2)})));
  result = run(client->hydrate("c1", "vm1"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.msgs, 2);
  EXPECT_EQ(run(client->latestMessages("vm1", "c1", 10)).size(), 2u);
  EXPECT_EQ(run(client->messages({"m2", "zz"}, "vm1", "c1")).size(), 1u);
  EXPECT_TRUE(run(client->messages(std::vector<std::string>{}, "vm1", "c1")).empty());
}

TEST_F(DrevanClientTest, CatchUpPassCountsWhatItFetched) {
  EXPECT_EQ(run(client->catchUp(10)), (DrevanClient::CatchUpSummary{0, 0, 0, false}));
  seed("vm1", {conversation("c1"), conversation("c2"), conversation("c3")});
  setSync("vm1", "c1", 9, 3);
  setSync("vm1", "c2", 9, 9);              // up to date: not a candidate
  setSync("vm1", "c3", 9, std::nullopt);   // never synced: not a candidate
  store().setArchived(false, "c1", std::string("vm1"));
  server.route("GET", "/api/conversation/c1",
               HttpReply::json(200, messagesFrame("c1", {messageJSON("m4", "c1", 4), messageJSON("m9", "c1", 9)})));
  EXPECT_EQ(run(client->catchUp(0)), (DrevanClient::CatchUpSummary{0, 0, 0, false}));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(run(client->catchUp(10)), (DrevanClient::CatchUpSummary{1, 2, 0, false}));
  EXPECT_EQ(server.lastRequest()->query, "last_sequence_id=3");

  // A behind conversation whose VM is gone is one failed chat and no request.
  setSync("vm1", "c1", 12, 9);
  store().dbWriter().withWriter([](DrevanKit::SqliteConnection& db) { db.execute("DELETE FROM vm"); });
  const auto before = server.requestCount();
  EXPECT_EQ(run(client->catchUp(-1)), (DrevanClient::CatchUpSummary{1, 0, 1, false}));
  EXPECT_EQ(server.requestCount(), before);

  platform::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(run(client->catchUp(10, cancelled)), (DrevanClient::CatchUpSummary{0, 0, 0, true}));
}

TEST_F(DrevanClientTest, AssistantLookupKeepsOrClearsTheReference) {
  seed("vm1");
  seed("vm2");
  auto assistantIs = [&](const std::string& name) {
    server.route("POST", "/exec", HttpReply::json(200, R"({"vm_name":")" + name + R"("})"));
  };
  // No assistant VM: the reference goes.
  setAssistant(AssistantRef{"vm1", "a1"});
  assistantIs("");
  run(client->refreshAssistant());
  EXPECT_EQ(run(client->assistantRef()), std::nullopt);

  // The named VM is not running: a reference to it stays, one to another VM goes.
  setStatus("vm1", "stopped");
  assistantIs("vm1");
  setAssistant(AssistantRef{"vm1", "a1"});
  run(client->refreshAssistant());
  EXPECT_EQ(run(client->assistantRef()), (AssistantRef{"vm1", "a1"}));
  setAssistant(AssistantRef{"vm2", "a2"});
  run(client->refreshAssistant());
  EXPECT_EQ(run(client->assistantRef()), std::nullopt);

  // Running: the agent names the conversation; a workspace failure keeps the reference and is thrown.
  setStatus("vm1", "running");
  server.route("GET", "/api/workspace", HttpReply::json(200, R"({"assistant_id":"a9"})"));
  run(client->refreshAssistant());
  EXPECT_EQ(run(client->assistantRef()), (AssistantRef{"vm1", "a9"}));
  server.route("GET", "/api/workspace", HttpReply::json(500, "{}"));
  EXPECT_THROW(run(client->refreshAssistant()), DrevanKit::APIError);
  EXPECT_EQ(run(client->assistantRef()), (AssistantRef{"vm1", "a9"}));

  // A service failure changes nothing.
  server.route("POST", "/exec", HttpReply::json(502, "{}"));
  EXPECT_THROW(run(client->refreshAssistant()), DrevanKit::APIError);
  EXPECT_EQ(run(client->assistantRef()), (AssistantRef{"vm1", "a9"}));
}

TEST_F(DrevanClientTest, TagsAndDraftsFollowTheServersAnswer) {
  seed("vm1", {conversation("c1")});
  server.route("POST", "/api/conversation/c1/tags",
               HttpReply::json(200, conversationJSON("c1", R"(,"tags":"[\"server\"]")")));
  EXPECT_EQ(run(client->setTags(agent(), "c1", "vm1", {"sent"})), std::vector<std::string>{"server"});
  EXPECT_EQ(run(client->conversationSummaries("vm1", std::nullopt)).at(0).decodedTags(),
            std::vector<std::string>{"server"});

  server.route("PUT", "/api/conversation/c1/draft", HttpReply::json(200, conversationJSON("c1")));
  changes.drain();
  run(client->saveDraft(agent(), "c1", std::string("vm1"), "typed"));
  EXPECT_EQ(run(client->draftState("vm1", "c1")), (DrevanKit::DraftState{true, "typed"}));
  EXPECT_EQ(vmsChanges(), 1u);
  server.route("PUT", "/api/conversation/c1/draft",
               HttpReply::json(200, conversationJSON("c1", R"(,"is_draft":false,"draft":"kept")")));
  run(client->saveDraft(agent(), "c1", std::nullopt, "typed"));
  EXPECT_EQ(run(client->draftState("vm1", "c1")), (DrevanKit::DraftState{false, "kept"}));

  server.route("POST", "/api/conversations/draft", HttpReply::json(200, conversationJSON("d1")));
  auto created = run(client->createDraft(agent(), "vm1", "hello", std::nullopt, std::nullopt, std::string("high")));
  EXPECT_EQ(created.conversationID, "d1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'd1'"), 1);

  server.route("POST", "/api/conversation/c1/tags", HttpReply::json(500, "{}"));
  EXPECT_THROW(run(client->setTags(agent(), "c1", "vm1", {"x"})), DrevanKit::APIError);
}

TEST_F(DrevanClientTest, SmallCacheOperations) {
  seed("vm1", {conversation("c1")});
  changes.drain();
  run(client->setDraft("nope", std::string("vm1"), true, "x"));
  EXPECT_EQ(vmsChanges(), 0u);
  run(client->setDraft("c1", std::nullopt, false, ""));
  EXPECT_EQ(vmsChanges(), 1u);
  run(client->markConversationOpened("c1", std::string("vm1")));
  EXPECT_EQ(vmsChanges(), 0u);
  run(client->markVMViewed("nope"));
  EXPECT_EQ(vmsChanges(), 0u);
  run(client->markVMViewed("vm1"));
  EXPECT_EQ(vmsChanges(), 1u);
  run(client->updateUnreadCounts({}));
  EXPECT_EQ(vmsChanges(), 1u);
  run(client->updateUnreadCounts({{"vm1", 4}, {"vm1", -1}}));
  EXPECT_EQ(count("SELECT unreadCount FROM vm WHERE vmName = 'vm1'"), 4);

  EXPECT_TRUE(run(client->recentCwds("vm1", 0)).empty());
  EXPECT_TRUE(run(client->archivedConversationIDs({})).empty());
  EXPECT_EQ(run(client->lastKnownMessageCount("c1", std::string("vm1"))), std::nullopt);
  run(client->setArchived(true, "c1", std::string("vm1")));
  EXPECT_EQ(run(client->archivedConversationIDs({"c1", "zz"})), std::set<std::string>{"c1"});
  EXPECT_EQ(run(client->latestConversationID("vm1")), "c1");

  // A failed server delete leaves the cache alone; a successful one removes the conversation.
  server.route("POST", "/api/conversation/c1/delete", HttpReply::json(500, "{}"));
  EXPECT_THROW(run(client->deleteConversation(agent(), "c1", std::string("vm1"))), DrevanKit::APIError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation"), 1);
  server.route("POST", "/api/conversation/c1/delete", HttpReply::json(200, "{}"));
  run(client->deleteConversation(agent(), "c1", std::string("vm1")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation"), 0);

  run(client->addCreatingVM("new-vm", {"t"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vm WHERE vmName = 'new-vm'"), 1);
  run(client->removeCreatingVM("new-vm"));
  run(client->purgeVM("vm1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vm"), 0);
}

TEST_F(DrevanClientTest, VMListRefreshAndWipe) {
  const std::string list = R"({"vms":[{"vm_name":"vm7","ssh_dest":"d","status":"running","region":"eu",)"
                           R"("https_url":"https://vm7.example","drevan_url":"https://vm7.example/agent"}]})";
  server.route("POST", "/exec", HttpReply::json(200, list));
  run(client->refreshVMs());
  EXPECT_EQ(server.lastRequest()->body, "ls --json");
  EXPECT_EQ(run(client->vmSnapshots()).size(), 1u);

  auto feed = client->storeChanges();
  const auto generation = run(client->wipeGeneration());
  run(client->wipeAll());
  EXPECT_EQ(run(client->wipeGeneration()), generation + 1);
  EXPECT_TRUE(run(client->vmSnapshots()).empty());
  auto next = [&]() -> QCoro::Task<std::optional<StoreChange>> { co_return co_await feed.next(); };
  auto change = run(next());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->kind, StoreChange::Kind::vms);

  server.route("POST", "/exec", HttpReply::json(500, "{}"));
  EXPECT_THROW(run(client->refreshVMs()), DrevanKit::APIError);
}

TEST_F(DrevanClientTest, VMListCallersShareAFetchNotYetSentAndEachGetsAListAskedForAfterItCalled) {
  const std::string list = R"({"vms":[{"vm_name":"vm7","ssh_dest":"d","status":"running","region":"eu",)"
                           R"("https_url":"https://vm7.example","drevan_url":"https://vm7.example/agent"}]})";
  server.routeStream("POST", "/exec");
  struct Outcome {
    bool done = false;
    bool failed = false;
  };
  auto call = [](DrevanClient* c, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    try {
      co_await c->refreshVMs();
    } catch (const DrevanKit::APIError&) {
      out->failed = true;
    }
    out->done = true;
  };
  auto answer = [](const std::shared_ptr<testsupport::ResponseStream>& s, int status, const std::string& body) {
    s->sendHead(status, {{"Content-Type", "application/json"}});
    s->send(body);
    s->end();
  };
  // Three parts asking at once: one request. The coordinator is held while they call, so all three reach it before
  // the fetch the first one starts can send its request.
  std::vector<std::shared_ptr<Outcome>> first;
  std::vector<QCoro::Task<void>> running;
  {
    ExecutorHold held(coordinator()->executor());
    for (int i = 0; i < 3; ++i) {
      first.push_back(std::make_shared<Outcome>());
      running.push_back(call(client.get(), first.back()));
    }
  }
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  // Two more while that request is out: the list it brings may predate them, so they share one fetch after it.
  // Running until idle lets both reach the coordinator before the request is answered.
  std::vector<std::shared_ptr<Outcome>> later{std::make_shared<Outcome>(), std::make_shared<Outcome>()};
  for (const auto& out : later) running.push_back(call(client.get(), out));
  vs.runUntilIdle();
  // A request sent for them now, too early, would show within this bound.
  vs.runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(server.streamCount(), 1u);
  answer(server.stream(0), 200, list);
  ASSERT_TRUE(waitFor([&] { return std::all_of(first.begin(), first.end(), [](const auto& o) { return o->done; }); }));
  for (const auto& out : first) EXPECT_FALSE(out->failed);
  EXPECT_EQ(run(client->vmSnapshots()).size(), 1u);
  for (const auto& out : later) EXPECT_FALSE(out->done);

  // The second fetch fails: both of its callers get the error.
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 2; }));
  answer(server.stream(1), 500, "{}");
  ASSERT_TRUE(waitFor([&] { return later[0]->done && later[1]->done; }));
  EXPECT_TRUE(later[0]->failed);
  EXPECT_TRUE(later[1]->failed);
  EXPECT_EQ(server.requestCount(), 2u);

  // A list that matches the cache is no change; one that changes a row is.
  server.route("POST", "/exec", HttpReply::json(200, list));
  vmsChanges();
  run(client->refreshVMs());
  EXPECT_EQ(vmsChanges(), 0u);
  std::string stopped = list;
  stopped.replace(stopped.find("running"), 7, "stopped");
  server.route("POST", "/exec", HttpReply::json(200, stopped));
  run(client->refreshVMs());
  EXPECT_EQ(vmsChanges(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vm WHERE status = 'stopped'"), 1);
}

}  // namespace

// Loading the home feed against the loopback service and agents: the staleness rule, single-account and
// all-accounts reloads, applying a loaded feed, the debounced cache load and the reload triggers.

#include <QtCore/QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedLoader.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

class HomeFeedLoadingTest : public feedtest::HomeFeedFixture {
 protected:
  std::vector<std::string> vmNames(const HomeFeedModel& model) {
    std::vector<std::string> names;
    for (const auto& vm : model.loading().allVMs.peek()) names.push_back(vm.vmName);
    return names;
  }
  std::vector<std::string> conversationIDs(const HomeFeedModel& model) {
    std::vector<std::string> ids;
    for (const auto& item : model.loading().feed.peek()) {
      if (const auto* c = item.asConversation()) ids.push_back(c->conversationID);
    }
    return ids;
  }
  static platform::Notification saveNote(std::optional<std::string> kind, std::optional<std::string> id = {}) {
    platform::Notification note;
    note.name = "SyncEngineDidSave";
    if (kind) note.userInfo.emplace("kind", *kind);
    if (id) note.userInfo.emplace("conversationID", *id);
    return note;
  }
  // Every non-empty feed a model shows while this lives, as "vm:" and "conv:" rows.
  class ShownFeeds {
   public:
    explicit ShownFeeds(HomeFeedModel& model) : model_(model) { track(); }
    ~ShownFeeds() { watch_.cancel(); }
    ShownFeeds(const ShownFeeds&) = delete;
    ShownFeeds& operator=(const ShownFeeds&) = delete;
    const std::vector<std::vector<std::string>>& feeds() const { return feeds_; }

   private:
    void track() {
      watch_ = platform::trackObservation([this] { (void)model_.loading().feed.get(); },
                                          [this] {
                                            std::vector<std::string> rows;
                                            for (const auto& item : model_.loading().feed.peek()) {
                                              if (const auto* vm = item.asVM()) rows.push_back("vm:" + vm->vmName);
                                              if (const auto* conv = item.asConversation())
                                                rows.push_back("conv:" + conv->conversationID);
                                            }
                                            if (!rows.empty()) feeds_.push_back(std::move(rows));
                                            track();
                                          });
    }
    HomeFeedModel& model_;
    platform::ObservationHandle watch_;
    std::vector<std::vector<std::string>> feeds_;
  };
  // Every non-empty feed the model showed while it reloaded once.
  std::vector<std::vector<std::string>> feedsShownWhileReloading(HomeFeedModel& model) {
    ShownFeeds shown(model);
    run(model.reload());
    return shown.feeds();
  }
  // Account "a" with VM "dev" and one conversation, loaded, its streams not followed.
  std::unique_ptr<HomeFeedModel> loadedDevFeed() {
    auto model = loadedDevModel();
    vs.runUntilIdle();
    return model;
  }
};

RecentFeedItem loadingConversationItem(const std::string& vm, const std::string& id, double at) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  c.updatedAt = platform::Instant::fromReference(at);
  return RecentFeedItem::conversation(c);
}

VMListItem loadingVM(const std::string& name, std::vector<std::string> tags = {}) {
  VMListItem vm;
  vm.vmName = name;
  vm.tags = std::move(tags);
  return vm;
}

}  // namespace

TEST_F(HomeFeedLoadingTest, StaleResultTable) {
  signIn({"a", "b"}, "a");
  auto model = makeModel("a");
  HomeFeedReloadGate gate;
  const auto generation = gate.next();
  model->loading().refreshGate.set(gate);
  model->loading().cacheReloadGate.set(gate);
  const std::string key = model->accountScopeKey();

  struct Case {
    const char* name;
    std::int64_t generation;
    std::string scope;
    std::optional<std::string> switchTo;
    bool cancelled;
    bool current;
  };
  const std::vector<Case> cases = {
      {"newest, same scope, own account", generation, key, std::nullopt, false, true},
      {"older generation", generation - 1, key, std::nullopt, false, false},
      {"scope changed", generation, "all:a,b", std::nullopt, false, false},
      {"cancelled", generation, key, std::nullopt, true, false},
      {"another account active", generation, key, std::string("b"), false, false},
  };
  for (const auto& c : cases) {
    if (c.switchTo) {
      auth->switchAccount(*c.switchTo);
      vs.runUntilIdle();
    }
    platform::CancellationToken token;
    if (c.cancelled) token.cancel();
    EXPECT_EQ(model->isLoadStillCurrent(c.generation, c.scope, token), c.current) << c.name;
    EXPECT_EQ(model->isCacheLoadStillCurrent(c.generation, c.scope, token), c.current) << c.name;
  }
}

TEST_F(HomeFeedLoadingTest, SingleAccountReloadShowsVMsAndConversations) {
  server.addVM("dev", tokenOf("a"), {"alpha"});
  server.addVM("web", tokenOf("a"));
  server.addConversation("dev", {"c1", "2026-01-02T03:04:05Z", std::string("First")});
  server.addConversation("dev", {"c2", "2026-01-03T03:04:05Z", std::string("Second")});
  auto model = reloadedModel();
  EXPECT_EQ(vmNames(*model), (std::vector<std::string>{"dev", "web"}));
  EXPECT_EQ(conversationIDs(*model), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_FALSE(model->loading().isLoading.get());
  EXPECT_EQ(model->loading().error.get(), std::nullopt);
  EXPECT_EQ(model->loading().refreshGate.get().generation, 1);
  EXPECT_EQ(model->loading().stats.get().totalVMs, 2);
}

TEST_F(HomeFeedLoadingTest, AFirstFeedIsShownOnceInTheOrderItKeeps) {
  // "zeta" has the newest conversation, so it stands above "alpha" only once its list is in: the first feed shown
  // is the last one, with the lists in, or the VM list's failure with nothing shown. Each case signs in an account
  // of its own (an empty cache); the service's failures add up from case to case.
  server.addVM("alpha");
  server.addVM("zeta");
  server.addConversation("alpha", {"c-old", "2026-01-01T00:00:00Z", std::string("Old")});
  server.addConversation("zeta", {"c-new", "2026-01-05T00:00:00Z", std::string("New")});
  auto failing = [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, R"({"error":"down"})");
  };
  struct Case {
    const char* account;
    const char* failFrom;  // the request that answers 500 from this case on
    std::vector<std::string> shown;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"a", nullptr, {"vm:zeta", "conv:c-new", "vm:alpha", "conv:c-old"}, false},
      {"b", "GET /vm/zeta/api/conversations", {"vm:alpha", "conv:c-old", "vm:zeta"}, false},
      {"c", "POST /exec", {}, true},
  };
  signIn({"a", "b", "c"}, "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    if (c.failFrom) {
      const std::string request = c.failFrom;
      const auto space = request.find(' ');
      server.onRequest(request.substr(0, space), request.substr(space + 1), failing);
    }
    if (auth->activeID() != c.account) {
      auth->switchAccount(c.account);
      vs.runUntilIdle();
    }
    auto model = makeModel(c.account);
    model->environment().followStreams = false;
    const auto feeds = feedsShownWhileReloading(*model);
    if (c.failed) {
      EXPECT_TRUE(feeds.empty());
    } else {
      ASSERT_EQ(feeds.size(), 1u);
      EXPECT_EQ(feeds.front(), c.shown);
    }
    EXPECT_FALSE(model->loading().isLoading.get());
    EXPECT_EQ(model->loading().error.get().has_value(), c.failed);
  }
}

TEST_F(HomeFeedLoadingTest, AFirstFeedTakesTheRefreshItsSessionStartedWhenTheCacheOpenedEmpty) {
  // The session of an account new here starts the first feed's refresh as its cache opens, before any window's
  // feed exists (the window is still being made). The feed made then shows what that refresh brought, once and in
  // the order it keeps ("zeta" above "alpha" with its newer conversation), without asking the service again.
  server.addVM("alpha");
  server.addVM("zeta");
  server.addConversation("alpha", {"c-old", "2026-01-01T00:00:00Z", std::string("Old")});
  server.addConversation("zeta", {"c-new", "2026-01-05T00:00:00Z", std::string("New")});
  services.accounts.startLaunchWork = HomeFeedLoader::startFirstFeedPrefetch;
  signIn({"a"}, "a");
  const auto vmLists = [&] {
    std::size_t n = 0;
    for (const auto& request : server.requestsFor("POST", "/exec")) n += request.body == "ls --json" ? 1 : 0;
    return n;
  };
  const auto lists = [&](const std::string& vm) {
    return server.requestsFor("GET", "/vm/" + vm + "/api/conversations").size();
  };
  sessions.prepare("a", auth);
  ASSERT_TRUE(settle([&] { return lists("alpha") == 1 && lists("zeta") == 1; }));
  EXPECT_EQ(vmLists(), 1u);

  auto model = makeModel("a");
  model->environment().followStreams = false;
  const auto feeds = feedsShownWhileReloading(*model);
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds.front(), (std::vector<std::string>{"vm:zeta", "conv:c-new", "vm:alpha", "conv:c-old"}));
  EXPECT_FALSE(model->loading().isLoading.get());
  EXPECT_EQ(model->loading().error.get(), std::nullopt);
  EXPECT_EQ(vmLists(), 1u);
  EXPECT_EQ(lists("alpha"), 1u);
  EXPECT_EQ(lists("zeta"), 1u);

  // The next reload refreshes as every later one does: the VM list again.
  run(model->reload());
  EXPECT_EQ(vmLists(), 2u);
}

TEST_F(HomeFeedLoadingTest, AFirstFeedOfEveryAccountTakesTheRefreshASessionStartedWhenItsCacheOpenedEmpty) {
  // Every account in view, the window's account new here: its session's refresh stands for that account's VM list
  // refresh, and the feed shows once, every account's rows in the order it keeps.
  server.addVM("alpha", tokenOf("a"));
  server.addVM("zeta", tokenOf("a"));
  server.addVM("beta", tokenOf("b"));
  server.addConversation("alpha", {"c-old", "2026-01-01T00:00:00Z", std::string("Old")});
  server.addConversation("zeta", {"c-new", "2026-01-05T00:00:00Z", std::string("New")});
  server.addConversation("beta", {"c-mid", "2026-01-03T00:00:00Z", std::string("Mid")});
  services.accounts.startLaunchWork = HomeFeedLoader::startFirstFeedPrefetch;
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  const auto vmListsOf = [&](const std::string& account) {
    std::size_t n = 0;
    for (const auto& request : server.requestsFor("POST", "/exec")) {
      n += request.body == "ls --json" && request.header("Authorization") == "Bearer " + tokenOf(account) ? 1 : 0;
    }
    return n;
  };
  const auto lists = [&](const std::string& vm) {
    return server.requestsFor("GET", "/vm/" + vm + "/api/conversations").size();
  };
  sessions.prepare("a", auth);
  ASSERT_TRUE(settle([&] { return lists("alpha") == 1 && lists("zeta") == 1; }));

  auto model = makeModel("a");
  model->environment().followStreams = false;
  const auto feeds = feedsShownWhileReloading(*model);
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds.front(),
            (std::vector<std::string>{"conv:c-new", "vm:zeta", "conv:c-mid", "vm:beta", "conv:c-old", "vm:alpha"}));
  EXPECT_FALSE(model->loading().isLoading.get());
  EXPECT_EQ(vmListsOf("a"), 1u);
  EXPECT_EQ(vmListsOf("b"), 1u);
}

TEST_F(HomeFeedLoadingTest, AReloadOfManyVMsFetchesABoundedSetOfListsAndShownRowsFetchTheirsLater) {
  // More running VMs than a reload refreshes the lists of: every VM is listed, the tab's VM and the top of the feed
  // have their conversations, and the rest are fetched once their rows are shown.
  const std::size_t many = HomeFeedModel::kReloadListRefreshVMs + 6;
  char name[16];
  for (std::size_t i = 0; i < many; ++i) {
    std::snprintf(name, sizeof name, "vm%03zu", i);
    server.addVM(name, tokenOf("a"));
    server.addConversation(name, {std::string("c-") + name, feedtest::kFeedWireDate, std::string("Chat ") + name});
  }
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  std::snprintf(name, sizeof name, "vm%03zu", many - 1);
  const std::string last = name;
  model->workspace().tabs().setTabs({feedtest::tabOf(TabKind::web, last)});
  run(model->reload());
  EXPECT_EQ(model->loading().allVMs.peek().size(), many);
  EXPECT_FALSE(model->loading().isLoading.get());
  std::set<std::string> listed;
  for (const auto& vm : model->loading().allVMs.peek()) {
    if (!server.requestsFor("GET", "/vm/" + vm.vmName + "/api/conversations").empty()) listed.insert(vm.vmName);
  }
  EXPECT_EQ(listed.size(), HomeFeedModel::kReloadListRefreshVMs);
  EXPECT_TRUE(listed.contains(last)) << "the tab's VM comes first";
  std::vector<std::string> unfetched;
  for (const auto& item : model->loading().feed.peek()) {
    const auto* vm = item.asVM();
    if (!vm) continue;
    EXPECT_EQ(vm->conversationsFetched, listed.contains(vm->vmName)) << vm->vmName;
    if (!vm->conversationsFetched) unfetched.push_back(vm->vmName);
  }
  ASSERT_EQ(unfetched.size(), many - HomeFeedModel::kReloadListRefreshVMs);
  EXPECT_TRUE(conversationIDs(*model).size() == HomeFeedModel::kReloadListRefreshVMs);

  // Rows shown: their lists are fetched once, and the feed loads them.
  const std::vector<std::string> shown(unfetched.begin(), unfetched.begin() + 3);
  model->noteShownVMRows(shown);
  model->noteShownVMRows(shown);
  ASSERT_TRUE(model->shownListTask());
  ASSERT_TRUE(settle([&] { return model->shownListTask()->isFinished(); }));
  run(model->loadFeed());
  const auto ids = conversationIDs(*model);
  for (const auto& vm : shown) EXPECT_NE(std::find(ids.begin(), ids.end(), "c-" + vm), ids.end()) << vm;
  for (const auto& vm : unfetched) {
    const bool asked = std::find(shown.begin(), shown.end(), vm) != shown.end();
    EXPECT_EQ(server.requestsFor("GET", "/vm/" + vm + "/api/conversations").size(), asked ? 1u : 0u) << vm;
  }
}

TEST_F(HomeFeedLoadingTest, FailedRefreshKeepsTheRowsAndReportsTheError) {
  server.addVM("dev", tokenOf("a"));
  auto model = reloadedModel();
  ASSERT_FALSE(model->loading().feed.get().empty());

  server.onRequest("POST", "/exec", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, R"({"error":"down"})");
  });
  bool sawLoading = false;
  platform::ObservationHandle watch;
  std::function<void()> track = [&] {
    watch = platform::trackObservation([&] { (void)model->loading().isLoading.get(); },
                                       [&] {
                                         sawLoading |= model->loading().isLoading.peek();
                                         track();
                                       });
  };
  track();
  run(model->reload());
  EXPECT_FALSE(sawLoading);
  EXPECT_FALSE(model->loading().isLoading.get());
  EXPECT_TRUE(model->loading().error.get().has_value());
  EXPECT_EQ(vmNames(*model), (std::vector<std::string>{"dev"}));
  watch.cancel();
}

TEST_F(HomeFeedLoadingTest, NothingHappensForAWindowOfAnotherAccount) {
  signIn({"a", "b"}, "b");
  auto model = makeModel("a");
  model->loading().error.set(std::string("old"));
  run(model->reload());
  run(model->loadFeed());
  EXPECT_EQ(model->loading().error.get(), std::string("old"));
  EXPECT_EQ(model->loading().refreshGate.get().generation, 0);
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, 0);
}

TEST_F(HomeFeedLoadingTest, LoadStartedBeforeAScopeChangeIsDropped) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a", "b"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  run(session("a").syncEngine->refreshVMs());
  auto load = model->loadFeed();
  auth->viewAllAccounts();
  run(std::move(load));
  EXPECT_TRUE(model->loading().allVMs.get().empty());
  // Back to one account: the next load applies.
  auth->stopViewingAllAccounts();
  run(model->loadFeed());
  EXPECT_EQ(vmNames(*model), (std::vector<std::string>{"dev"}));
}

TEST_F(HomeFeedLoadingTest, AllAccountsReloadMergesAndReportsFailures) {
  server.addVM("alpha", tokenOf("a"));
  server.addVM("beta", tokenOf("b"));
  auto model = reloadedModel({"a", "b"}, /*viewAll=*/true);
  EXPECT_EQ(model->loading().vmAccountIDs.get(), (std::map<std::string, std::string>{{"alpha", "a"}, {"beta", "b"}}));
  EXPECT_EQ(model->loading().allAccountContexts.get().size(), 2u);
  EXPECT_TRUE(model->loading().accountRefreshFailures.get().empty());
  EXPECT_FALSE(model->loading().isLoading.get());

  // One account's service refuses: it is reported, the error stays clear and its cached VMs stay listed.
  server.onRequest("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer " + tokenOf("b")) {
      return testsupport::HttpReply::json(500, R"({"error":"down"})");
    }
    return testsupport::HttpReply::json(200, R"({"vms":[{"vm_name":"alpha","ssh_dest":"d","status":"running",)"
                                             R"("region":"eu","https_url":"https://x","drevan_url":")" +
                                                 server.agentURL("alpha") + R"("}]})");
  });
  run(model->reload());
  EXPECT_EQ(model->loading().accountRefreshFailures.get(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(model->loading().error.get(), std::nullopt);
  EXPECT_EQ(model->loading().vmAccountIDs.get().count("beta"), 1u);

  // Back to one account: the other account's contexts go.
  auth->stopViewingAllAccounts();
  run(model->reload());
  EXPECT_TRUE(model->loading().allAccountContexts.get().empty());
  EXPECT_EQ(vmNames(*model), (std::vector<std::string>{"alpha"}));
}

// A first feed of every account shows once all their VM lists are in. A save while one account's list is still on its
// way (the launch's own refresh of the other account writes its cache) has no scheduled load show the other account's
// rows alone, for the late account's to come in around them.
TEST_F(HomeFeedLoadingTest, AFirstFeedOfEveryAccountShowsOnceAllTheirVMListsAreIn) {
  server.addVM("alpha", tokenOf("a"));
  server.addVM("beta", tokenOf("b"));
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  const std::string heldBearer = "Bearer " + tokenOf("b");
  const auto send = [](const std::shared_ptr<testsupport::ResponseStream>& stream, const testsupport::HttpReply& reply) {
    stream->sendHead(reply.status, reply.headers);
    stream->send(reply.body);
    stream->end();
  };
  // Account b's VM list is held back until the test sends it; everything else is answered as usual.
  server.http().routeStream("POST", "/exec",
                            [this, heldBearer, send](const testsupport::RecordedRequest& r,
                                                     const std::shared_ptr<testsupport::ResponseStream>& stream) {
                              if (r.body == "ls --json" && r.header("Authorization") == heldBearer) return;
                              send(stream, server.usualReply(r));
                            });
  const auto heldList = [&]() -> std::shared_ptr<testsupport::ResponseStream> {
    for (std::size_t i = 0; i < server.http().streamCount(); ++i) {
      const auto stream = server.http().stream(i);
      if (stream->request().body == "ls --json" && stream->request().header("Authorization") == heldBearer) {
        return stream;
      }
    }
    return nullptr;
  };
  auto model = makeModel("a");
  model->environment().followStreams = false;
  ShownFeeds shown(*model);
  auto reload = model->reload();

  // Account a's VM list reaches its cache while b's is held.
  std::shared_ptr<testsupport::ResponseStream> held;
  ASSERT_TRUE(settle([&] { return (held = heldList()) != nullptr; })) << "account b's VM list was never asked for";
  const QDeadlineTimer limit(60'000);
  bool cached = false;
  while (!cached && !limit.hasExpired()) {
    const auto load = run(session("a").syncEngine->feedLoad(50));
    cached = std::any_of(load.vms.begin(), load.vms.end(), [](const VMListItem& vm) { return vm.vmName == "alpha"; });
  }
  ASSERT_TRUE(cached) << "account a's refresh never wrote its cache";
  model->handleStoreSave(saveNote("vms"));
  vs.advance(1.0);
  settle([&] { return !model->loading().pendingFeedReload || model->loading().pendingFeedReload->isFinished(); });
  EXPECT_TRUE(shown.feeds().empty()) << "a feed of account a alone showed before b's list was in";

  send(held, server.usualReply(held->request()));
  run(std::move(reload));
  ASSERT_FALSE(shown.feeds().empty());
  auto first = shown.feeds().front();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"vm:alpha", "vm:beta"}));
  EXPECT_FALSE(model->loading().isLoading.get());
}

TEST_F(HomeFeedLoadingTest, EveryAccountFailingOnAnEmptyFeedIsAnError) {
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  server.onRequest("POST", "/exec", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, R"({"error":"down"})");
  });
  auto model = makeModel("a");
  run(model->reload());
  EXPECT_EQ(model->loading().error.get(), std::string("None of the signed-in accounts could be refreshed."));
  EXPECT_EQ(model->loading().accountRefreshFailures.get().size(), 2u);
  EXPECT_FALSE(model->loading().isLoading.get());
}

TEST_F(HomeFeedLoadingTest, ApplyingAFeedWritesOnlyChanges) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->actions().creatingVMNames.set({"dev", "later"});
  model->sidebar().filterTags.set({"x", "y"});
  const std::vector<RecentFeedItem> items = {loadingConversationItem("dev", "c2", 200),
                                             loadingConversationItem("dev", "c1", 100)};
  model->applyFeed({loadingVM("dev", {"x"})}, items, HomeFeedStats{1, 0, 0});
  EXPECT_EQ(model->actions().creatingVMNames.get(), (std::set<std::string>{"later"}));
  EXPECT_EQ(model->sidebar().filterTags.get(), (std::set<std::string>{"x"}));
  EXPECT_FALSE(model->feedRowsMoved());

  int feedWrites = 0, statsWrites = 0;
  platform::withObservationTracking([&] { (void)model->loading().feed.get(); }, [&] { ++feedWrites; });
  platform::withObservationTracking([&] { (void)model->loading().stats.get(); }, [&] { ++statsWrites; });
  model->applyFeed({loadingVM("dev", {"x"}), loadingVM("web")}, items, HomeFeedStats{1, 0, 0});
  EXPECT_EQ(feedWrites, 0);
  EXPECT_EQ(statsWrites, 0);
  EXPECT_EQ(model->loading().allVMs.get().size(), 2u);

  // c1 moves above c2: an animated move.
  int animations = 0;
  model->environment().animateFeedUpdate = [&] { ++animations; };
  model->applyFeed(model->loading().allVMs.get(),
                   {loadingConversationItem("dev", "c1", 300), loadingConversationItem("dev", "c2", 200)},
                   HomeFeedStats{2, 0, 0});
  EXPECT_EQ(feedWrites, 1);
  EXPECT_EQ(animations, 1);
  EXPECT_TRUE(model->feedRowsMoved());
}

TEST_F(HomeFeedLoadingTest, StoreSavesScheduleOneDebouncedCacheLoad) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  model->applyFeed({}, {loadingConversationItem("dev", "c1", 100)}, {});
  const auto before = model->loading().cacheReloadGate.get().generation;
  model->handleStoreSave(saveNote("vms"));
  vs.advance(0.05);
  model->handleStoreSave(saveNote("vms"));
  vs.advance(0.05);
  model->handleStoreSave(saveNote("vms"));
  vs.advance(0.24);
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, before);
  vs.advance(0.02);
  settle([&] { return model->loading().pendingFeedReload && model->loading().pendingFeedReload->isFinished(); });
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, before + 1);

  // The cache load emptied the feed (the cache holds nothing); the kinds are judged against a feed holding c1.
  model->applyFeed({}, {loadingConversationItem("dev", "c1", 100)}, {});
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    bool schedules;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},           {std::string("conversationListChanged"), std::nullopt, true},
      {std::string("streamDelta"), std::nullopt, false}, {std::string("streamProgress"), std::nullopt, false},
      {std::string("conversation"), std::string("c1"), true},
      {std::string("conversation"), std::string("elsewhere"), false},
      {std::string("conversation"), std::nullopt, true},   {std::string("somethingNew"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    model->loading().pendingFeedReload.reset();
    model->handleStoreSave(saveNote(c.kind, c.id));
    EXPECT_EQ(model->loading().pendingFeedReload.has_value(), c.schedules) << c.kind.value_or("<none>");
    if (model->loading().pendingFeedReload) model->loading().pendingFeedReload->cancel();
  }
}

// A long burst of saves ends in a few loads (the first within half a second, then at growing waits), and once the
// saves stop the feed does no work at all: no load, no timer, however long the clock runs.
TEST_F(HomeFeedLoadingTest, ABurstOfSavesLoadsAFewTimesAndAnIdleFeedDoesNothing) {
  auto model = loadedDevFeed();

  // 40 saves 0.1 s apart: 4 s without a pause as long as the debounce.
  const auto loadsBefore = model->feedReloadCount();
  std::vector<std::int64_t> loadsAt;
  for (int i = 0; i < 40; ++i) {
    model->handleStoreSave(saveNote("vms"));
    vs.advance(0.1);
    loadsAt.push_back(model->feedReloadCount() - loadsBefore);
  }
  EXPECT_EQ(loadsAt[0], 0);
  EXPECT_EQ(loadsAt[5], 1) << "the first load comes about half a second into the burst";
  EXPECT_LE(loadsAt.back(), 3) << "the burst's loads back off";
  vs.advance(0.3);
  settle([&] { return model->loading().pendingFeedReload && model->loading().pendingFeedReload->isFinished(); });
  const auto afterBurst = model->feedReloadCount() - loadsBefore;
  EXPECT_EQ(afterBurst, loadsAt.back() + 1) << "one load once the saves stop";

  // Idle: nothing changes for ten minutes of the clock. Requests still on their way to the loopback server (a busy
  // machine answers late) keep their timeout timers until they are answered: they end first, without moving the clock.
  vs.runUntilIdle();
  settle([&] { return vs.pendingTimerCount() == 0; });
  const auto loads = model->feedReloadCount();
  const auto cacheGeneration = model->loading().cacheReloadGate.get().generation;
  const auto refreshGeneration = model->loading().refreshGate.get().generation;
  int feedWrites = 0, visibleChanges = 0;
  platform::withObservationTracking([&] { (void)model->loading().feed.get(); }, [&] { ++feedWrites; });
  platform::withObservationTracking([&] { (void)model->visibleFeed(); }, [&] { ++visibleChanges; });
  for (int minute = 0; minute < 10; ++minute) {
    EXPECT_EQ(vs.pendingTimerCount(), 0u) << "a timer is armed after minute " << minute;
    vs.advance(60);
    vs.runUntilIdle();
  }
  EXPECT_EQ(model->feedReloadCount(), loads);
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, cacheGeneration);
  EXPECT_EQ(model->loading().refreshGate.get().generation, refreshGeneration);
  EXPECT_EQ(feedWrites, 0);
  EXPECT_EQ(visibleChanges, 0);
}

// A load made directly (after a VM-list refresh, say) reads what the saves before it wrote: the debounced load they
// asked for is dropped, and a save after it still loads once.
TEST_F(HomeFeedLoadingTest, ADirectLoadTakesThePlaceOfTheDebouncedLoadOfEarlierSaves) {
  auto model = loadedDevFeed();

  const auto loadsBefore = model->feedReloadCount();
  model->handleStoreSave(saveNote("vms"));
  model->handleStoreSave(saveNote("vms"));
  ASSERT_TRUE(model->loading().pendingFeedReload.has_value());
  run(model->loadFeed());
  for (int i = 0; i < 30; ++i) vs.advance(0.1);
  vs.runUntilIdle();
  EXPECT_EQ(model->feedReloadCount(), loadsBefore);

  model->handleStoreSave(saveNote("vms"));
  for (int i = 0; i < 30; ++i) vs.advance(0.1);
  settle([&] { return model->loading().pendingFeedReload && model->loading().pendingFeedReload->isFinished(); });
  EXPECT_EQ(model->feedReloadCount(), loadsBefore + 1);
}

// Saves that come just far enough apart for the debounce load a small feed after each of them; a feed of thousands
// of VMs (each load reads and rebuilds all of them) loads at most once per its spacing (a second at 4,000 VMs) and
// still loads once more after the last save.
TEST_F(HomeFeedLoadingTest, ALargeFeedSpacesItsLoadsWhileSavesKeepComing) {
  struct Case {
    int vms;
    std::int64_t fewestLoads;
    std::int64_t mostLoads;
  };
  for (const Case c : {Case{3, 15, 20}, Case{4'000, 3, 7}}) {
    SCOPED_TRACE(c.vms);
    auto model = reloadedModel();
    vs.runUntilIdle();
    std::vector<DrevanKit::TestSeedVM> seeded;
    for (int i = 0; i < c.vms; ++i) {
      DrevanWire::VM vm;
      vm.vmName = "bulk-" + std::to_string(i);
      vm.status = "stopped";
      seeded.push_back(DrevanKit::TestSeedVM{vm, std::nullopt, true, 0});
    }
    model->syncEngine()->client()->store()->seed(seeded, {}, {});
    run(model->loadFeed());
    ASSERT_EQ(model->loading().allVMs.peek().size(), static_cast<std::size_t>(c.vms));
    vs.advance(10);
    vs.runUntilIdle();

    // 20 saves 0.3 s apart: each gap outlasts the 0.25 s debounce.
    // The clock moves on only once a load that began has ended (its reads run on the cache's threads).
    const auto advance = [&](double seconds) {
      vs.advance(seconds);
      settle([&] {
        return !model->loading().pendingFeedReload || model->loading().pendingFeedReload->isFinished() ||
               vs.pendingTimerCount() > 0;
      });
    };
    const auto before = model->feedReloadCount();
    std::int64_t atLastSave = 0;
    for (int i = 0; i < 20; ++i) {
      model->handleStoreSave(saveNote("vms"));
      atLastSave = model->feedReloadCount();
      advance(0.3);
    }
    const auto during = model->feedReloadCount() - before;
    EXPECT_GE(during, c.fewestLoads);
    EXPECT_LE(during, c.mostLoads);
    for (int step = 0; step < 100 && model->feedReloadCount() <= atLastSave; ++step) advance(0.1);
    EXPECT_GT(model->feedReloadCount(), atLastSave) << "the last save is loaded";
    settle([&] { return model->loading().pendingFeedReload && model->loading().pendingFeedReload->isFinished(); });
    EXPECT_EQ(model->loading().allVMs.peek().size(), static_cast<std::size_t>(c.vms));
  }
}

TEST_F(HomeFeedLoadingTest, RejectedTokenLeavingTheSetStartsAReload) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  model->rejectedTokensChanged({"t1"}, {"t1", "t2"});
  vs.runUntilIdle();
  EXPECT_EQ(model->loading().refreshGate.get().generation, 0);
  model->rejectedTokensChanged({"t1", "t2"}, {"t2"});
  settle([&] { return model->loading().refreshGate.get().generation == 1; });
  EXPECT_EQ(model->loading().refreshGate.get().generation, 1);
}

TEST_F(HomeFeedLoadingTest, ScopeChangeResetsTheFeedBeforeReloading) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a", "b"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  run(model->runScopeTask(platform::CancellationToken()));
  EXPECT_EQ(model->loading().loadedScopeID.get(), std::string("one:a"));
  ASSERT_FALSE(model->loading().feed.get().empty());
  model->loading().locallyArchivedConvIDs.set({"c1"});
  const auto refresh = model->loading().refreshGate.get().generation;
  const auto cache = model->loading().cacheReloadGate.get().generation;

  auth->viewAllAccounts();
  model->resetForScopeChange();
  EXPECT_TRUE(model->loading().feed.get().empty());
  EXPECT_TRUE(model->loading().isLoading.get());
  EXPECT_TRUE(model->loading().locallyArchivedConvIDs.get().empty());
  EXPECT_EQ(model->loading().refreshGate.get().generation, refresh + 1);
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, cache + 1);
}

TEST_F(HomeFeedLoadingTest, LeavingAVMForgetsItsFirstConversation) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& cache = *model->channelViewModelCache();
  cache.recordInitialConversation({"dev", std::nullopt}, "c1");
  cache.recordInitialConversation({"web", std::nullopt}, "c9");
  model->openedTargetChanged(OpenedVMTarget{"dev", std::string("c1")}, OpenedVMTarget{"dev", std::string("c2")});
  EXPECT_TRUE(cache.recordsInitialConversation({"dev", std::nullopt}, "c1"));
  model->openedTargetChanged(OpenedVMTarget{"dev", std::string("c2")}, std::nullopt);
  EXPECT_FALSE(cache.recordsInitialConversation({"dev", std::nullopt}, "c1"));
  EXPECT_TRUE(cache.recordsInitialConversation({"web", std::nullopt}, "c9"));
}

// The assistant lookup a reload starts is nobody's to await: a feed that ends while the service has not answered it
// cancels it, so the request (and the task holding the account's client and cache) does not outlive the feed.
TEST_F(HomeFeedLoadingTest, AnAssistantLookupStillOutWhenTheFeedEndsIsCancelled) {
  signIn({"a"}, "a");
  auto lookupArrived = std::make_shared<std::atomic<bool>>(false);
  server.http().routeStream("POST", "/exec",
                            [lookupArrived](const testsupport::RecordedRequest& r,
                                const std::shared_ptr<testsupport::ResponseStream>& reply) {
                              if (r.body == "assistant --json") {
                                *lookupArrived = true;  // never answered
                                return;
                              }
                              reply->sendHead(200, {{"Content-Type", "application/json"}});
                              reply->send(R"({"vms":[],"shared_vms":[]})");
                              reply->end();
                            });
  auto model = makeModel("a");
  run(model->reload());
  ASSERT_TRUE(settle([&] { return lookupArrived->load(); })) << "the reload never looked the assistant up";
  std::shared_ptr<testsupport::ResponseStream> lookup;
  for (std::size_t i = 0; i < server.http().streamCount(); ++i) {
    if (server.http().stream(i)->request().body == "assistant --json") lookup = server.http().stream(i);
  }
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->isClosed());

  model.reset();
  EXPECT_TRUE(settle([&] { return lookup->closedByClient(); })) << "the lookup outlived its feed";
}

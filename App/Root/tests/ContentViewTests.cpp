// The root view's content choice, the launch placeholder's stages and the routing of open requests.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Root/ContentViewModel.h"
#include "App/Root/ContentViewPlaceholder.h"
#include "App/Root/ContentViewRouting.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/Net/Keychain.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"
#include "SignInHost.h"

namespace {

using orvek::AuthAccount;
using orvek::LaunchPlaceholderModel;
using orvek::OpenRequestRouting;
using orvek::PushRouter;
using orvek::RootContentKind;

// ---- Content choice ----

TEST(RootContentChoice, FirstMatchingRowWins) {
  struct Case {
    bool signedIn;
    bool consent;
    std::optional<std::string> activeID;
    RootContentKind kind;
  };
  // The rows are in order of precedence. Being signed out beats granted consent and an active ID,
  // missing consent beats an active ID, and the ID counts only once both conditions hold. Signed
  // in with consent but without an ID gives an empty root, not the sign-in screen.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, RootContentKind::signIn},
      {false, true, std::string("a"), RootContentKind::signIn},
      {true, false, std::string("a"), RootContentKind::consent},
      {true, true, std::string("a"), RootContentKind::signedIn},
      {true, true, std::nullopt, RootContentKind::nothing},
  };
  for (const auto& c : cases) {
    auto content = orvek::chooseRootContent(c.signedIn, c.consent, c.activeID);
    EXPECT_EQ(content.kind, c.kind) << c.signedIn << c.consent << c.activeID.value_or("-");
    // An account ID is handed out only with the signedIn kind, so the second and third rows must
    // return nullopt although "a" went in.
    EXPECT_EQ(content.accountID, c.kind == RootContentKind::signedIn ? c.activeID : std::nullopt);
  }
}

TEST(RootContentChoice, CredentialOnlyToSecureOrLoopbackAddresses) {
  // Plain http passes only for the loopback hosts, with whatever port. Another scheme, text that
  // is no URL and the empty string are all refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://orvek.example", true},   {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
      {"http://orvek.example", false},   {"ftp://orvek.example", false},  {"not a url", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(orvek::mayCarryCredential(url), expected) << url;
}

// ---- Launch placeholder ----

class LaunchPlaceholderStages : public ::testing::Test {
 protected:
  // Declared before installed, so it exists when installed is built from it and is destroyed after
  // it.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
};

TEST_F(LaunchPlaceholderStages, TextChangesAtThreeAndEightSeconds) {
  LaunchPlaceholderModel model(false);
  model.appear();
  vs.runUntilIdle();
  // The numbers are steps, not absolute times. They add up to 0, 2.9, 3.0, 7.9, 8.0 and 68.0
  // seconds, so each change of text is checked just before its threshold and right at it.
  const std::vector<std::pair<double, std::string>> timeline = {
      {0, "Starting up\u2026"},
      {2.9, "Starting up\u2026"},
      {0.1, "Preparing your workspace\u2026"},
      {4.9, "Preparing your workspace\u2026"},
      {0.1, LaunchPlaceholderModel::kUpdatingText},
      {60, LaunchPlaceholderModel::kUpdatingText},
  };
  double at = 0;
  for (const auto& [step, text] : timeline) {
    vs.advance(step);
    at += step;
    EXPECT_EQ(model.statusText(), text) << "at " << at << " s";
  }
  std::string expected = "Loading. ";
  expected += LaunchPlaceholderModel::kUpdatingText;
  EXPECT_EQ(model.accessibilityLabel(), expected);
  // The last stage has nothing left to wait for, so the timer has stopped even though the
  // placeholder is still on screen.
  EXPECT_FALSE(model.isTimerRunning());
}

TEST_F(LaunchPlaceholderStages, DisappearingKeepsTheStageAndAppearingResumesFromIt) {
  LaunchPlaceholderModel model(false);
  model.appear();
  vs.advance(4.0);
  // Four seconds have passed but the value is 3.0: elapsed holds the last threshold reached, not
  // the running time.
  EXPECT_EQ(model.elapsed.get(), 3.0);
  model.disappear();
  // Time spent hidden does not count. If the timer kept running, these 100 seconds would carry the
  // model past the 8 second stage.
  vs.advance(100.0);
  EXPECT_EQ(model.elapsed.get(), 3.0);
  model.appear();
  // Resuming starts the wait for the next stage afresh from the stored 3.0, which takes 8 - 3 = 5
  // seconds. The second spent between 3.0 and 4.0 before disappearing is not credited, so 4.9
  // seconds are too few and 0.1 more completes the wait.
  vs.advance(4.9);
  EXPECT_EQ(model.elapsed.get(), 3.0);
  vs.advance(0.1);
  EXPECT_EQ(model.elapsed.get(), 8.0);
}

TEST_F(LaunchPlaceholderStages, ProfilerStartsOnceWithTheBuildLabel) {
  std::vector<std::string> started;
  // The callback writes to started by reference, so the vector is declared first and outlives the
  // model.
  LaunchPlaceholderModel model(true, [&](const std::string& label) { started.push_back(label); });
  EXPECT_TRUE(model.showsProfilerButton());
  EXPECT_EQ(model.profilerButtonTitle(), "Start Profiler");
  model.startProfiler();
  // The second call must be swallowed by the model, because the callback itself would record every
  // call.
  model.startProfiler();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(model.profilerStarted.get());
  EXPECT_EQ(model.profilerButtonTitle(), "Profiling\u2026");
  EXPECT_FALSE(LaunchPlaceholderModel(false).showsProfilerButton());
  // A commit hash is used as it is; the build number, here "7", appears only when there is no
  // hash.
  EXPECT_EQ(LaunchPlaceholderModel::profilerBuildLabel(std::string("abc123"), "7"), "abc123");
  EXPECT_EQ(LaunchPlaceholderModel::profilerBuildLabel(std::nullopt, "7"), "no sha (b7)");
}

// ---- The root model with a real account manager ----

class RootModelFixture : public ::testing::Test, protected signintest::SignInHost {
 protected:
  // The test's own app services: the virtual clock and the in-memory keychain, the session store below.
  orvek::AppServices services{
      .platform = platform::AppContext(platform::AppContext::Services{.scheduler = &vs, .keychain = keychain})};
  // Built from services and from the temporary directory, so it has to come after services in the
  // declaration order.
  orvek::AccountSessionStore sessions{services, std::filesystem::path(dir.path()) / "stores"};
  PushRouter router{services.notifications()};

  struct Seen {
    // One entry per configuration of the remote log: the service address first, then the token.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> remoteLog;
    int hangUps = 0;
    std::vector<std::string> removedStores;
    std::vector<PushRouter::Request> routed;
  };
  // The environment's callbacks copy this pointer, so what they record stays valid however long a
  // model or its tasks keep them.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  // Tests that need an account call storeAccounts before this. The scheduler is run until idle so
  // that work queued by the manager's creation is done before a model is built on it.
  std::shared_ptr<orvek::AuthManager> makeAuth(std::string baseURL = "https://orvek.example") {
    orvek::AuthManager::Options options;
    options.baseURL = std::move(baseURL);
    options.platform = services.platform;
    // Replaced by a function that does nothing, so no test opens a browser.
    options.openBrowser = [](const orvek::WebSignInRequest&) {};
    options.warn = [](std::string, orvek::RemoteLog::Attributes) {};
    auto auth = orvek::AuthManager::create(std::move(options));
    vs.runUntilIdle();
    return auth;
  }

  // Several fields are plain pointers to fixture members, so a model built from the result must
  // not outlive the test. The front value is copied, which gives each model a fixed answer and
  // lets one test hold a front and a back window side by side.
  orvek::ContentViewModel::Environment environment(std::shared_ptr<orvek::AuthManager> auth, bool front = true) {
    orvek::ContentViewModel::Environment env;
    env.services = &services;
    env.auth = auth;
    env.push = std::make_shared<orvek::PushManager>();
    env.defaults = &platform::UserDefaults::standard();
    env.sessions = &sessions;
    env.pushRouter = &router;
    env.isFrontWindow = [front] { return front; };
    env.hangUpLiveCall = [s = seen] { ++s->hangUps; };
    env.configureRemoteLog = [s = seen](std::optional<std::string> base, std::optional<std::string> token) {
      s->remoteLog.emplace_back(std::move(base), std::move(token));
    };
    env.removeWebDataStores = [s = seen](const std::string& id) { s->removedStores.push_back(id); };
    OpenRequestRouting::Environment routing;
    // The account getters ask the manager at the time of the call, so a route sees sign-outs and
    // switches that happen after the environment was made.
    routing.accounts = [auth] { return auth->accounts(); };
    routing.activeID = [auth] { return auth->activeID(); };
    routing.isViewingAllAccounts = [auth] { return auth->isViewingAllAccounts(); };
    // With no cached VM here and empty lists below, routing finds the VM nowhere and falls back to
    // the active account.
    routing.cachedVM = [](AuthAccount, std::string) -> QCoro::Task<std::optional<orvek::VMListItem>> {
      co_return std::nullopt;
    };
    routing.listVMs = [](AuthAccount) -> QCoro::Task<std::vector<DrevanWire::VM>> { co_return {}; };
    routing.switchAccount = [auth](std::string id) { return auth->switchAccount(id); };
    routing.router = &router;
    // Each environment gets its own routing object, but all of them report to the fixture's one
    // router.
    env.routing = std::make_shared<OpenRequestRouting>(std::move(routing));
    return env;
  }
};

// The root's appearance records that the app's scene-phase observer was started, on the app's save dispatcher.
TEST_F(RootModelFixture, TheRootsAppearanceStartsTheScenePhaseObserver) {
  auto dispatcher = std::make_shared<orvek::SyncEngineSaveNotificationDispatcher>();
  services.accounts.saveNotifications = dispatcher;
  auto auth = makeAuth();
  orvek::ContentViewModel model(environment(auth));
  model.start();
  // Starting the model is not enough; the observer waits for the root to appear.
  EXPECT_FALSE(dispatcher->scenePhaseObserverStarted());
  model.appeared();
  EXPECT_TRUE(dispatcher->scenePhaseObserverStarted());
  services.accounts.saveNotifications = nullptr;
}

TEST_F(RootModelFixture, SignedOutConsentThenSignedInRoot) {
  {
    // The inner scope drops the signed-out root before an account is stored. Its remote log entry
    // survives because seen belongs to the fixture, and it is counted at the end of the test.
    auto auth = makeAuth();
    orvek::ContentViewModel model(environment(auth));
    model.start();
    EXPECT_EQ(model.content().kind, RootContentKind::signIn);
  }
  // The account must be stored before makeAuth, so that the new manager starts out signed in.
  storeAccounts({{"acct-a", std::string(platform::kAppTokenPrefix) + "a", "a@x", std::nullopt}}, "acct-a");
  auto auth = makeAuth();
  orvek::ContentViewModel model(environment(auth));
  model.start();
  EXPECT_EQ(model.content().kind, RootContentKind::consent);
  // A second root made before consent reads the flag at its own install and keeps asking.
  orvek::ContentViewModel other(environment(auth));
  // Changes this model's content at once and also writes the flag to the user defaults, where
  // roots installed later find it.
  model.allowConsent();
  EXPECT_EQ(model.content(), (orvek::RootContent{RootContentKind::signedIn, std::string("acct-a")}));
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(orvek::ContentViewModel::consentKey));
  EXPECT_EQ(other.content().kind, RootContentKind::consent);
  // The signed-out root configured the log without a token; this root with the token, once, for the https service.
  ASSERT_EQ(seen->remoteLog.size(), 2u);
  EXPECT_EQ(seen->remoteLog[0].second, std::nullopt);
  EXPECT_EQ(seen->remoteLog[1].second, std::string(platform::kAppTokenPrefix) + "a");
}

TEST_F(RootModelFixture, RemoteLogGetsNoTokenForAnInsecureServiceAddress) {
  storeAccounts({{"acct-a", std::string(platform::kAppTokenPrefix) + "a", "a@x", std::nullopt}}, "acct-a");
  auto auth = makeAuth("http://orvek.example");
  orvek::ContentViewModel model(environment(auth));
  model.start();
  ASSERT_EQ(seen->remoteLog.size(), 1u);
  // The address is still passed on; only the token is held back, in line with the rule that plain
  // http carries credentials to loopback hosts only.
  EXPECT_EQ(seen->remoteLog[0].first, std::string("http://orvek.example"));
  EXPECT_EQ(seen->remoteLog[0].second, std::nullopt);
}

TEST_F(RootModelFixture, SignOutHangsUpClearsThePushTokenAndTheLogToken) {
  storeAccounts({{"acct-a", std::string(platform::kAppTokenPrefix) + "a", "a@x", std::nullopt}}, "acct-a");
  auto auth = makeAuth();
  // Kept in a variable because the test needs env.push afterwards. The model's copy shares the
  // same push manager through the shared pointer.
  auto env = environment(auth);
  // Both the device token and the record of its upload are filled in first, so that their absence
  // at the end proves they were cleared.
  env.push->deviceToken.set(std::string("device"));
  platform::UserDefaults::standard().set(orvek::ContentViewModel::uploadedPushTokenKey, "device");
  orvek::ContentViewModel model(env);
  model.start();
  auth->signOut("acct-a");
  ASSERT_TRUE(auth->accountSwitchTask());
  // The handle is a parameter and not a capture, so the coroutine frame holds its own copy and
  // does not depend on the temporary lambda.
  testsupport::runTask(vs, [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; }(
                               *auth->accountSwitchTask()));
  vs.runUntilIdle();
  EXPECT_EQ(model.content().kind, RootContentKind::signIn);
  EXPECT_EQ(seen->hangUps, 1);
  EXPECT_EQ(env.push->deviceToken.get(), std::nullopt);
  EXPECT_FALSE(platform::UserDefaults::standard().stringForKey(orvek::ContentViewModel::uploadedPushTokenKey));
  // Only the last configuration matters here. The first came from start with the account still
  // present, and at least one more must follow the sign-out.
  ASSERT_GE(seen->remoteLog.size(), 2u);
  EXPECT_EQ(seen->remoteLog.back().second, std::nullopt);
}

TEST_F(RootModelFixture, NotificationsActOnlyInTheFrontWindowAndIgnoreBadUserInfo) {
  storeAccounts({{"acct-a", std::string(platform::kAppTokenPrefix) + "a", "a@x", std::nullopt}}, "acct-a");
  auto auth = makeAuth();
  orvek::ContentViewModel front(environment(auth, true));
  orvek::ContentViewModel back(environment(auth, false));
  front.start();
  back.start();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The value under "request" is a string instead of a Request, so even the front window must
  // start no route.
  center.post(PushRouter::openRequestNotification(), nullptr, {{"request", std::string("wrong type")}});
  EXPECT_FALSE(front.lastRoute());
  // Both models receive this post, and only the one whose isFrontWindow returns true may act on
  // it. Otherwise each open window would route the same request.
  center.post(PushRouter::openRequestNotification(), nullptr,
              {{"request", PushRouter::Request{"vm-1", std::string("c1"), std::nullopt, std::nullopt}}});
  ASSERT_TRUE(front.lastRoute());
  EXPECT_FALSE(back.lastRoute());
  // The route runs as a task, so it has to be awaited before the router's pending result can be
  // read.
  testsupport::runTask(vs, [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; }(*front.lastRoute()));
  vs.runUntilIdle();
  ASSERT_TRUE(router.pendingRouted);
  // The request names no account. Cache and lists are empty in this environment, so the active
  // account is the answer.
  EXPECT_EQ(router.pendingRouted->accountID, std::string("acct-a"));

  // Without an accountID there is nothing to discard, and both roots leave the stores alone.
  // Unlike open requests, a valid removal is handled in the back window too.
  center.post(orvek::AuthManager::accountWillBeRemovedNotification, nullptr, {});
  EXPECT_TRUE(seen->removedStores.empty());
  center.post(orvek::AuthManager::accountWillBeRemovedNotification, nullptr, {{"accountID", std::string("acct-a")}});
  // Both roots discard (the second discard of the same account is a no-op in the store).
  EXPECT_EQ(seen->removedStores, (std::vector<std::string>{"acct-a", "acct-a"}));
}

// ---- Open-request routing with two accounts and a shared VM name ----

struct RoutingWorld {
  // The environment's functions read this state through a shared pointer at each call, so a test
  // can change it while a route is waiting and the route sees the change.
  std::vector<AuthAccount> accounts;
  std::optional<std::string> activeID;
  bool allAccounts = false;
  // Cached VMs per account: VM name -> shell access.
  std::map<std::string, std::map<std::string, bool>> cache;
  // Service lists per account.
  std::map<std::string, std::vector<DrevanWire::VM>> lists;
  std::map<std::string, double> cacheDelaySeconds;
  // Accounts whose service list was asked for, in order, including those whose request then fails
  // or is cancelled.
  std::vector<std::string> listed;
  // Every switch asked for, in order, recorded before the switch takes effect.
  std::vector<std::string> switches;
  // Accounts whose service list ends as cancelled.
  std::set<std::string> cancelledLists;
  // Declared before router, which is constructed on it.
  platform::NotificationCenter center;
  PushRouter router{center};
};

// Each function keeps the world alive by holding its own copy of the shared pointer, which also
// keeps the raw router pointer valid for as long as the environment exists.
OpenRequestRouting::Environment routingEnvironment(const std::shared_ptr<RoutingWorld>& w) {
  OpenRequestRouting::Environment env;
  env.accounts = [w] { return w->accounts; };
  env.activeID = [w] { return w->activeID; };
  env.isViewingAllAccounts = [w] { return w->allAccounts; };
  // The arguments are taken by value because the coroutine may suspend, and references could
  // dangle by the time it resumes.
  env.cachedVM = [w](AuthAccount account, std::string vmName) -> QCoro::Task<std::optional<orvek::VMListItem>> {
    // The delay is looked up once, at the start of the read. Clearing the map later does not
    // shorten a read that is already sleeping.
    if (auto d = w->cacheDelaySeconds.find(account.id); d != w->cacheDelaySeconds.end()) {
      co_await platform::sleep(platform::seconds(d->second));
    }
    // The cache is read after the sleep. An account without an entry gets an empty one here, which
    // simply counts as a miss.
    auto& vms = w->cache[account.id];
    auto it = vms.find(vmName);
    if (it == vms.end()) co_return std::nullopt;
    orvek::VMListItem item;
    item.vmName = vmName;
    item.hasShellAccess = it->second;
    co_return item;
  };
  env.listVMs = [w](AuthAccount account) -> QCoro::Task<std::vector<DrevanWire::VM>> {
    // Recorded before the two throws below, so the tests can tell an account that failed from one
    // that was not asked.
    w->listed.push_back(account.id);
    if (w->cancelledLists.contains(account.id)) throw platform::CancellationError();
    auto it = w->lists.find(account.id);
    // A missing entry means the request fails, while an entry with an empty list is a successful
    // answer without VMs.
    if (it == w->lists.end()) throw std::runtime_error("offline");
    co_return it->second;
  };
  // The switch is noted at once but the active ID changes only 0.1 seconds later, so code that
  // needs the new account has to await the returned handle.
  env.switchAccount = [w](std::string id) -> std::optional<platform::TaskHandle<void>> {
    w->switches.push_back(id);
    return platform::TaskHandle<void>::start([w, id]() -> QCoro::Task<void> {
      co_await platform::sleep(platform::seconds(0.1));
      w->activeID = id;
    });
  };
  env.router = &w->router;
  return env;
}

DrevanWire::VM serviceVM(std::string name, DrevanWire::VMShareKind kind, bool shell) {
  DrevanWire::VM vm;
  vm.vmName = std::move(name);
  vm.shareKind = kind;
  vm.access.shell = shell;
  return vm;
}

class OpenRequestRoutingTable : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};

  std::shared_ptr<RoutingWorld> world() {
    auto w = std::make_shared<RoutingWorld>();
    // Account "a" is both first and active, so a result of "b" can only come from the routing's
    // own choice.
    w->accounts = {{"a", "ta", std::nullopt, std::nullopt}, {"b", "tb", std::nullopt, std::nullopt}};
    w->activeID = "a";
    return w;
  }
  // Moves the virtual clock until the route ends, then lets its notification go out.
  void finish(const platform::TaskHandle<void>& handle) {
    // The limit is 1000 steps of 0.1 seconds, about 100 virtual seconds, so a route that never
    // ends fails the test instead of hanging it.
    for (int step = 0; step < 1000 && !handle.isFinished(); ++step) vs.advance(0.1);
    // A failed assertion returns only from this helper; the calling test carries on after it.
    ASSERT_TRUE(handle.isFinished());
    vs.advance(1.0);
  }
  static PushRouter::Request request() { return {"shared-vm", std::string("c1"), std::nullopt, std::nullopt}; }
};

TEST_F(OpenRequestRoutingTable, ChoosesTheAccountByShellAccessCacheAndServiceLists) {
  using Kind = DrevanWire::VMShareKind;
  // The last three fields are expectations. An empty listed states that the cache was enough and
  // the service was not asked.
  struct Case {
    const char* name;
    std::map<std::string, std::map<std::string, bool>> cache;
    std::map<std::string, std::vector<DrevanWire::VM>> lists;
    bool allAccounts;
    std::optional<std::string> chosen;
    std::vector<std::string> switches;
    std::vector<std::string> listed;
  };
  // In the fourth row "a" lists the VM without shell access and "b" has no list, so its lookup
  // fails. Both are asked, nobody offers a shell, and "b" wins because its cache knows the VM,
  // ahead of the mere listing in "a".
  const std::vector<Case> cases = {
      {"cached with shell in both: the active account, no switch, no network",
       {{"a", {{"shared-vm", true}}}, {"b", {{"shared-vm", true}}}}, {}, false, "a", {}, {}},
      {"cached without shell in the active account, with shell in the other",
       {{"a", {{"shared-vm", false}}}, {"b", {{"shared-vm", true}}}}, {}, false, "b", {"b"}, {}},
      {"no shell in any cache: the service's lists decide, every account asked",
       {},
       {{"a", {serviceVM("shared-vm", Kind::direct, false)}}, {"b", {serviceVM("shared-vm", Kind::direct, true)}}},
       false, "b", {"b"}, {"a", "b"}},
      {"no shell anywhere: the account caching it without shell",
       {{"b", {{"shared-vm", false}}}},
       {{"a", {serviceVM("shared-vm", Kind::team, false)}}},
       false, "b", {"b"}, {"a", "b"}},
      {"nowhere: the active account", {}, {{"a", {}}, {"b", {}}}, false, "a", {}, {"a", "b"}},
      {"all-accounts mode: routed without a switch",
       {{"b", {{"shared-vm", true}}}}, {}, true, "b", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a fresh world, so recorded switches, lists and the pending route do not leak
    // into the next one.
    auto w = world();
    w->cache = c.cache;
    w->lists = c.lists;
    w->allAccounts = c.allAccounts;
    OpenRequestRouting routing(routingEnvironment(w));
    std::vector<std::pair<PushRouter::Request, std::string>> posted;
    auto& center = w->center;
    // Delivery goes through the main queue, so the callback runs when the scheduler advances, not
    // inside the post. The vector it fills is declared earlier and outlives the observer.
    platform::ScopedObserver observer(
        center, center.addObserver(PushRouter::openRequestRoutedNotification(), nullptr,
                                   platform::DeliveryQueue::main, [&](const platform::Notification& n) {
                                     posted.emplace_back(*n.value<PushRouter::Request>("request"),
                                                         *n.value<std::string>("accountID"));
                                   }));
    finish(routing.route(request()));
    ASSERT_TRUE(w->router.pendingRouted);
    EXPECT_EQ(w->router.pendingRouted->accountID, c.chosen);
    EXPECT_EQ(w->router.pendingRouted->request, request());
    EXPECT_EQ(w->switches, c.switches);
    EXPECT_EQ(w->listed, c.listed);
    // The route must be announced exactly once, in addition to being left in pendingRouted.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].second, *c.chosen);
  }
}

TEST_F(OpenRequestRoutingTable, AnAccountRemovedDuringTheWaitIsSkipped) {
  auto w = world();
  w->cache = {{"b", {{"shared-vm", true}}}};
  w->cacheDelaySeconds = {{"b", 2.0}};
  OpenRequestRouting routing(routingEnvironment(w));
  auto handle = routing.route(request());
  // At 1.0 of the 2.0 seconds the route is still waiting for the cache of "b", so the removal
  // below falls inside the wait.
  vs.advance(1.0);
  w->accounts.pop_back();  // "b" signs out while its cache is read
  finish(handle);
  ASSERT_TRUE(w->router.pendingRouted);
  // The cache read still reports shell access for "b", but the account is gone by then. "a" has
  // neither a cached VM nor a list, so it is chosen only as the active account.
  EXPECT_EQ(w->router.pendingRouted->accountID, std::string("a"));
  // "a" was active all along, so no switch is needed.
  EXPECT_TRUE(w->switches.empty());
}

TEST_F(OpenRequestRoutingTable, TheLastRequestMadeWinsNotTheLastToFinish) {
  auto w = world();
  w->cache = {{"a", {{"slow-vm", true}}}, {"b", {{"fast-vm", true}}}};
  w->cacheDelaySeconds = {{"a", 5.0}};
  OpenRequestRouting routing(routingEnvironment(w));
  auto first = routing.route({"slow-vm", std::string("c-slow"), std::nullopt, std::nullopt});
  vs.advance(0.5);
  // The first route is already asleep for its 5 seconds. Without this line the second would also
  // wait that long when it reads the cache of "a".
  w->cacheDelaySeconds.clear();
  auto second = routing.route({"fast-vm", std::string("c-fast"), std::nullopt, std::nullopt});
  finish(second);
  // Takes the clock past the 5 second mark, so the older route wakes up after the newer one has
  // finished and gets its chance to overwrite the result.
  vs.advance(10.0);
  finish(first);
  ASSERT_TRUE(w->router.pendingRouted);
  EXPECT_EQ(w->router.pendingRouted->request.vmName, "fast-vm");
  EXPECT_EQ(w->router.pendingRouted->accountID, std::string("b"));
  // The older route must not switch back to "a" either.
  EXPECT_EQ(w->activeID, std::string("b"));
}

TEST_F(OpenRequestRoutingTable, LiveCallRoutes) {
  auto w = world();
  OpenRequestRouting routing(routingEnvironment(w));
  // No account has the ID "gone", so the route ends normally and leaves nothing pending.
  finish(routing.routeLiveCall({"gone", "vm", "", "c1", "", ""}));
  EXPECT_FALSE(w->router.pendingRouted);

  // The call names its account, so "b" is chosen although the world holds neither a cached VM nor
  // a list for it.
  finish(routing.routeLiveCall({"b", "vm", "https://x", "c1", "", ""}));
  ASSERT_TRUE(w->router.pendingRouted);
  EXPECT_EQ(w->router.pendingRouted->accountID, std::string("b"));
  EXPECT_EQ(w->router.pendingRouted->request, (PushRouter::Request{"vm", std::string("c1"), std::nullopt, std::nullopt}));
  EXPECT_EQ(w->switches, std::vector<std::string>{"b"});

  // A call whose chat has no conversation yet opens the VM.
  finish(routing.routeLiveCall({"b", "vm", "https://x", "", "", ""}));
  ASSERT_TRUE(w->router.pendingRouted);
  // An empty conversation ID becomes nullopt, not an empty string inside the request.
  EXPECT_EQ(w->router.pendingRouted->request, (PushRouter::Request{"vm", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(OpenRequestOrder, ActiveAccountMovesToTheFront) {
  std::vector<AuthAccount> accounts = {{"a", "", {}, {}}, {"b", "", {}, {}}, {"c", "", {}, {}}};
  auto ids = [](const std::vector<AuthAccount>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.id);
    return out;
  };
  // Only the active account moves; the others keep their relative order, so a, b, c with c active
  // becomes c, a, b.
  EXPECT_EQ(ids(OpenRequestRouting::orderedAccounts(accounts, std::string("c"))),
            (std::vector<std::string>{"c", "a", "b"}));
  // An active ID that matches no account leaves the list as it was, just like having no active ID.
  EXPECT_EQ(ids(OpenRequestRouting::orderedAccounts(accounts, std::string("x"))),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(OpenRequestRouting::orderedAccounts(accounts, std::nullopt)),
            (std::vector<std::string>{"a", "b", "c"}));
}

// A cancelled list ends the route instead of reading as one more account without the VM; a failed list is logged
// and the next account is asked.
TEST_F(OpenRequestRoutingTable, ACancelledListEndsTheRouteAndAFailedOneIsLoggedAndSkipped) {
  auto w = world();
  // "b" would win if it were asked, so a cancellation mistaken for a plain miss would show up as a
  // pending route.
  w->lists = {{"b", {serviceVM("shared-vm", DrevanWire::VMShareKind::direct, true)}}};
  w->cancelledLists = {"a"};
  OpenRequestRouting routing(routingEnvironment(w));
  platform::LogCapture capture;
  auto cancelled = routing.route(request());
  finish(cancelled);
  // The active account is asked first and its cancellation stops the loop, so "b" is never
  // reached.
  EXPECT_EQ(w->listed, std::vector<std::string>{"a"});
  EXPECT_FALSE(w->router.pendingRouted);
  EXPECT_TRUE(w->switches.empty());
  // The handle counts as finished after a cancellation too; awaiting it is what brings the
  // exception back to the caller.
  EXPECT_THROW(testsupport::runTask(vs, [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; }(cancelled)),
               platform::CancellationError);
  EXPECT_TRUE(capture.messages("shell").empty()) << "cancellation is not a failure to log";

  w->cancelledLists.clear();  // "a" has no list now: its lookup fails ("offline")
  w->listed.clear();
  finish(routing.route(request()));
  EXPECT_EQ(w->listed, (std::vector<std::string>{"a", "b"}));
  // Exactly one message, ending in the exception's own text. The capture spans both routes, so
  // this also shows that the cancelled one added nothing.
  EXPECT_EQ(capture.messages("shell"), std::vector<std::string>{"Listing the account's VMs failed: offline"});
  ASSERT_TRUE(w->router.pendingRouted);
  EXPECT_EQ(w->router.pendingRouted->accountID, std::string("b"));
}

}  // namespace

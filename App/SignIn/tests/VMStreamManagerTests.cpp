// The VM stream manager: which VMs reconcile keeps streaming, how the stream loop's reports become connection
// states and notifications, and real streams against a loopback agent. Time runs on the virtual clock.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/NotificationCenter.h"
#include "SignInTestSupport.h"

using namespace orvek;

namespace {

using ConnState = VMStreamManager::ConnectionState;
using Report = DrevanKit::DrevanClient::VMStreamState;
using Snapshot = VMStreamManager::VMSnapshot;

const std::string kHeartbeat = R"({"heartbeat":true})";

std::string streamStateName(const ConnState& s) {
  static const char* names[] = {"disconnected", "connecting", "connectedStream2", "unsupported", "error"};
  std::string out = names[static_cast<int>(s.kind)];
  if (s.kind == ConnState::Kind::error) out += "(" + s.message + ")";
  return out;
}

class VMStreamManagerTest : public signintest::SignInFixture {
 protected:
  std::shared_ptr<DrevanKit::DrevanClient> client{
      DrevanKit::DrevanClient::inMemory(server.baseUrl(), DrevanKit::DrevanAuth::fixed(signintest::appToken("s")))};
  std::shared_ptr<DrevanKitEngine> engine = std::make_shared<DrevanKitEngine>(client);
  std::vector<std::pair<std::string, RemoteLog::Attributes>> streamWarnings;
  std::shared_ptr<VMStreamManager> manager = makeManager();
  // Notifications as posted: name suffix after the bundle identifier, and the "vmName" user info.
  std::vector<std::pair<std::string, std::string>> posted;
  platform::ScopedObserver observer{platform::NotificationCenter::defaultCenter(),
                                    platform::NotificationCenter::defaultCenter().addObserver(
                                        std::nullopt, nullptr, platform::DeliveryQueue::postingThread,
                                        [this](const platform::Notification& n) { record(n); })};

  std::shared_ptr<VMStreamManager> makeManager() {
    return std::make_shared<VMStreamManager>(engine, [this](std::string message, RemoteLog::Attributes attrs) {
      streamWarnings.emplace_back(std::move(message), std::move(attrs));
    });
  }

  void TearDown() override {
    if (manager) manager->disconnectAll();
    client->stopAllVMStreams();
  }

  void record(const platform::Notification& n) {
    std::string name;
    if (n.name == VMStreamManager::didConnectNotificationName()) name = "connect";
    if (n.name == VMStreamManager::didResumeNotificationName()) name = "resume";
    if (name.empty()) return;
    const auto* vm = n.value<std::string>("vmName");
    posted.emplace_back(name, vm ? *vm : "<none>");
  }

  platform::Instant now() const { return platform::Scheduler::shared().nowWall(); }
  Snapshot snapshot(std::string name, std::optional<double> viewedSecondsAgo, std::optional<std::string> url = {},
                    bool shell = true) {
    Snapshot s;
    s.vmName = std::move(name);
    s.drevanURL = url ? url : std::optional<std::string>(server.baseUrl());
    if (viewedSecondsAgo) s.lastViewedAt = now().addingSeconds(-*viewedSecondsAgo);
    s.hasShellAccess = shell;
    return s;
  }
  std::string stateOf(const std::string& vm) const {
    const auto& states = manager->connectionStates.peek();
    auto it = states.find(vm);
    return it == states.end() ? "none" : streamStateName(it->second);
  }
  // A member VM whose agent never answers: past its first "connecting" (applied here), its loop reports nothing
  // more, so the test hands the reports over itself.
  void member(const std::string& vm) {
    server.routeStream("GET", "/held/api/stream2");
    const auto before = requestsTo("/held/api/stream2");
    manager->connect(vm, server.baseUrl() + "/held");
    ASSERT_TRUE(manager->connectedVMs.peek().contains(vm));
    // The loop reports connecting before it sends its request.
    ASSERT_TRUE(vs.runUntil([&] { return requestsTo("/held/api/stream2") > before; }));
    vs.pump();
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

}  // namespace

// Which VMs reconcile wants: recent use (strictly within two hours), shell access and an agent URL.
TEST_F(VMStreamManagerTest, ReconcileWantsRecentlyUsedVMsWithAnAgent) {
  struct Case {
    const char* what;
    std::optional<double> viewedAgo;
    std::optional<double> activityAgo;
    std::optional<std::string> url;  // absent: the loopback agent
    bool shell;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {"viewed exactly two hours ago", 7200, std::nullopt, std::nullopt, true, false},
      {"viewed a second less than two hours ago", 7199, std::nullopt, std::nullopt, true, true},
      {"viewed three hours ago, active ten minutes ago", 3 * 3600, 600, std::nullopt, true, true},
      {"never viewed, active exactly two hours ago", std::nullopt, 7200, std::nullopt, true, false},
      {"never viewed, active a minute ago", std::nullopt, 60, std::nullopt, true, true},
      {"neither viewed nor active", std::nullopt, std::nullopt, std::nullopt, true, false},
      {"no shell access, viewed just now", 1, 1, std::nullopt, false, false},
      {"empty agent URL, viewed just now", 1, 1, std::string(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager = makeManager();
    std::map<std::string, platform::Instant> activity;
    if (c.activityAgo) activity["vm"] = now().addingSeconds(-*c.activityAgo);
    // Activity of another VM never counts for this one.
    activity["other"] = now();
    manager->reconcile({snapshot("vm", c.viewedAgo, c.url, c.shell)}, activity);
    EXPECT_EQ(manager->connectedVMs.peek().contains("vm"), c.wanted);
    EXPECT_EQ(client->hasVMStream("vm"), c.wanted);
    EXPECT_EQ(stateOf("vm"), c.wanted ? "connecting" : "none");
    manager->disconnectAll();
  }
  Snapshot noURL = snapshot("vm", 1);
  noURL.drevanURL.reset();
  manager->reconcile({noURL}, {});
  EXPECT_TRUE(manager->connectedVMs.peek().empty());
}

// Two selected snapshots of one name: the later decides the agent URL; a later one that is not selected does not.
TEST_F(VMStreamManagerTest, ReconcileTakesTheLaterOfTwoSelectedSnapshots) {
  server.route("GET", "/first/api/stream2", testsupport::HttpReply::text(404, "no"));
  server.route("GET", "/second/api/stream2", testsupport::HttpReply::text(404, "no"));
  manager->reconcile({snapshot("dup", 10, server.baseUrl() + "/first"), snapshot("dup", 20, server.baseUrl() + "/second"),
                      snapshot("dup", 3 * 3600, server.baseUrl() + "/old")},
                     {});
  ASSERT_TRUE(vs.runUntil([&] { return stateOf("dup") == "unsupported"; }));
  EXPECT_EQ(requestsTo("/second/api/stream2"), 1u);
  EXPECT_EQ(requestsTo("/first/api/stream2"), 0u);
  EXPECT_EQ(requestsTo("/old/api/stream2"), 0u);
}

// Unwanted members stop (also VMs a screen connected directly); an empty snapshot list stops everything.
TEST_F(VMStreamManagerTest, ReconcileStopsWhatIsNoLongerWanted) {
  manager->connect("direct", server.baseUrl());
  manager->reconcile({snapshot("a", 60), snapshot("b", 60), snapshot("direct", 5 * 3600)}, {});
  EXPECT_EQ(manager->connectedVMs.peek(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(stateOf("direct"), "disconnected");
  EXPECT_FALSE(client->hasVMStream("direct"));

  manager->reconcile({}, {});
  EXPECT_TRUE(manager->connectedVMs.peek().empty());
  for (const char* vm : {"a", "b", "direct"}) {
    EXPECT_EQ(stateOf(vm), "disconnected") << vm;
    EXPECT_FALSE(client->hasVMStream(vm)) << vm;
  }
}

// Each loop report, its side effects (warnings, notifications) and the connection state it leaves.
TEST_F(VMStreamManagerTest, StreamReportsBecomeConnectionStates) {
  struct Case {
    const char* what;
    Report report;
    std::string state;
    std::vector<std::string> warning;  // message, then attribute pairs
    std::vector<std::pair<std::string, std::string>> notifications;
  };
  const std::vector<Case> cases = {
      {"disconnected without reason", Report::disconnected(), "connecting", {}, {}},
      {"disconnected with reason", Report::disconnected("timedOut"), "error(timedOut)", {}, {}},
      {"terminated without reason", Report::terminated(std::nullopt), "error(terminated)",
       {"stream2 terminated", "err", "terminated", "vm", "vm"}, {}},
      {"terminated with reason", Report::terminated("badStatus(403)"), "error(badStatus(403))",
       {"stream2 terminated", "err", "badStatus(403)", "vm", "vm"}, {}},
      {"connecting", Report::connecting(), "connecting", {}, {}},
      {"connected", Report::connected(), "connectedStream2", {}, {{"connect", "vm"}}},
      {"resumed", Report::resumed(), "connectedStream2", {}, {{"resume", "vm"}, {"connect", "vm"}}},
      {"unsupported", Report::unsupported(), "unsupported", {"stream2 unsupported (Drevan too old)", "vm", "vm"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager = makeManager();
    streamWarnings.clear();
    posted.clear();
    member("vm");
    manager->handleStreamState("vm", c.report);
    EXPECT_EQ(stateOf("vm"), c.state);
    EXPECT_EQ(posted, c.notifications);
    if (c.warning.empty()) {
      EXPECT_TRUE(streamWarnings.empty());
    } else {
      ASSERT_EQ(streamWarnings.size(), 1u);
      std::vector<std::string> got{streamWarnings[0].first};
      for (const auto& [k, v] : streamWarnings[0].second) {
        got.push_back(k);
        got.push_back(v);
      }
      EXPECT_EQ(got, c.warning);
    }
    manager->disconnectAll();
  }
}

// An error stays on show while the loop retries; a connection replaces it.
TEST_F(VMStreamManagerTest, AnErrorIsKeptWhileTheLoopReconnects) {
  member("vm");
  manager->handleStreamState("vm", Report::terminated(std::nullopt));
  manager->handleStreamState("vm", Report::connecting());
  manager->handleStreamState("vm", Report::disconnected());
  EXPECT_EQ(stateOf("vm"), "error(terminated)");
  manager->handleStreamState("vm", Report::disconnected("reset"));
  EXPECT_EQ(stateOf("vm"), "error(reset)");
  manager->handleStreamState("vm", Report::connected());
  EXPECT_EQ(stateOf("vm"), "connectedStream2");
  EXPECT_EQ(posted, (std::vector<std::pair<std::string, std::string>>{{"connect", "vm"}}));
  // Neither connect nor reconcile restarts a member at error.
  manager->handleStreamState("vm", Report::terminated("badStatus(401)"));
  manager->connect("vm", server.baseUrl());
  manager->reconcile({snapshot("vm", 1)}, {});
  EXPECT_EQ(stateOf("vm"), "error(badStatus(401))");
}

// Reports of a stopped stream, or for a manager that is gone, change nothing and post nothing; the callback applies
// a report only on a later main-queue turn.
TEST_F(VMStreamManagerTest, LateReportsAreIgnored) {
  member("vm");
  manager->disconnect("vm");
  manager->handleStreamState("vm", Report::connected());
  EXPECT_EQ(stateOf("vm"), "disconnected");
  EXPECT_TRUE(posted.empty());

  member("other");
  auto callback = VMStreamManager::stateCallback(manager, "other");
  callback(Report::connected());
  EXPECT_EQ(stateOf("other"), "connecting");
  vs.pump();
  EXPECT_EQ(stateOf("other"), "connectedStream2");

  std::weak_ptr<VMStreamManager> weak = manager;
  callback(Report::resumed());
  manager->disconnectAll();
  manager.reset();
  posted.clear();
  vs.pump();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(posted.empty());
}

// Against a loopback agent: a live stream connects once however often it is asked for; an agent without the
// stream is asked once, whatever reconcile and the screens ask for, until it is upgraded.
TEST_F(VMStreamManagerTest, RealStreamsConnectAndUnsupportedOnesAreAskedAgainOnlyAfterAnUpgrade) {
  server.routeStream("GET", "/api/stream2",
                     [](const testsupport::RecordedRequest&, const std::shared_ptr<testsupport::ResponseStream>& s) {
                       s->sendSseHead();
                       s->sendEvent(kHeartbeat);
                     });
  server.route("GET", "/old/api/stream2", testsupport::HttpReply::text(404, "no"));

  manager->connect("live", server.baseUrl());
  manager->connect("live", server.baseUrl() + "/elsewhere");
  ASSERT_TRUE(vs.runUntil([&] { return stateOf("live") == "connectedStream2"; }));
  EXPECT_EQ(posted, (std::vector<std::pair<std::string, std::string>>{{"connect", "live"}}));
  EXPECT_EQ(requestsTo("/api/stream2"), 1u);
  EXPECT_EQ(requestsTo("/elsewhere/api/stream2"), 0u);

  manager->connect("old", server.baseUrl() + "/old");
  ASSERT_TRUE(vs.runUntil([&] { return stateOf("old") == "unsupported"; }));
  ASSERT_EQ(streamWarnings.size(), 1u);
  EXPECT_EQ(streamWarnings[0].first, "stream2 unsupported (Drevan too old)");

  // Reconcile still wants both, again and again, and the old VM drops out and comes back: both are left alone.
  for (int round = 0; round < 3; ++round) {
    manager->reconcile({snapshot("live", 60), snapshot("old", 60, server.baseUrl() + "/old")}, {});
    vs.pump();
    manager->reconcile({snapshot("live", 60)}, {});
    manager->connect("old", server.baseUrl() + "/old");
    vs.pump();
  }
  manager->reconcile({snapshot("live", 60), snapshot("old", 60, server.baseUrl() + "/old")}, {});
  EXPECT_EQ(stateOf("old"), "unsupported");
  EXPECT_EQ(stateOf("live"), "connectedStream2");
  EXPECT_EQ(requestsTo("/old/api/stream2"), 1u);
  EXPECT_EQ(requestsTo("/api/stream2"), 1u);
  EXPECT_EQ(streamWarnings.size(), 1u);
  EXPECT_EQ(manager->connectedVMs.peek(), (std::set<std::string>{"live", "old"}));

  // An upgrade asks the agent again.
  manager->agentUpgraded("old", server.baseUrl() + "/old");
  EXPECT_EQ(stateOf("old"), "connecting");
  ASSERT_TRUE(vs.runUntil([&] { return stateOf("old") == "unsupported" && requestsTo("/old/api/stream2") == 2; }));
  EXPECT_EQ(requestsTo("/api/stream2"), 1u);
}

// Tombstones: kept at 59 s, dropped for good at 60 s; an entry dated after now stays.
TEST_F(VMStreamManagerTest, DeletedVMTombstonesLastSixtySeconds) {
  DeletedVMTombstones tombstones;
  const auto t0 = now();
  tombstones.record("gone", t0);
  tombstones.record("later", t0.addingSeconds(120));
  EXPECT_EQ(tombstones.freshNames(t0.addingSeconds(59)), (std::set<std::string>{"gone", "later"}));
  EXPECT_EQ(tombstones.freshNames(t0.addingSeconds(60)), std::set<std::string>{"later"});
  EXPECT_EQ(tombstones.freshNames(t0), std::set<std::string>{"later"});
}

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "App/Networking/Net.h"
#include "App/Services/AppServices.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

using Args = std::vector<std::string>;

bool anyLineContains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

platform::UrlRequest requestTo(const char* url) { return platform::UrlRequest(QUrl(QString::fromUtf8(url))); }

class StatusRecordingClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse response) override { status = response.statusCode; }
  void didLoadData(QByteArray data) override { received.push_back(data.toStdString()); }
  void didFinishLoading() override { finished = true; }
  void didFail(platform::UrlError) override { failed = true; }
  bool isStopped() const override { return false; }
  int status = 0;
  std::vector<std::string> received;
  bool finished = false;
  bool failed = false;
};

// A fake account store that records every call.
struct FakeAccountStore {
  std::vector<AuthAccount> accounts{{"a1", "t1", "one@example.com", {}}, {"a2", "t2", {}, {}}};
  std::vector<std::string> calls;
  UITestHooks::AccountStore ops() {
    UITestHooks::AccountStore store;
    store.loadAccounts = [this] {
      calls.push_back("load");
      return accounts;
    };
    store.removeAccount = [this](const std::string& id) {
      calls.push_back("remove " + id);
      std::erase_if(accounts, [&](const AuthAccount& a) { return a.id == id; });
    };
    store.mergeAccount = [this](const std::string& token, const std::optional<std::string>& email) {
      calls.push_back("merge " + token);
      AuthAccount account{"new-id", token, email, {}};
      accounts.push_back(account);
      return account;
    };
    store.setActiveAccount = [this](const std::string& id) { calls.push_back("active " + id); };
    return store;
  }
};

class FixtureInfraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UITestHooks::resetForTesting();
    UITestFixtureData::resetCreatedVMsForTesting(env);
    fixtureaccount::resetForTesting(env);
  }
  void TearDown() override {
    UITestHooks::resetForTesting();
    UITestFixtureData::resetCreatedVMsForTesting(env);
    fixtureaccount::resetForTesting(env);
  }

  UITestHooks::LaunchEnvironment environment(Args args, bool permitted = true) {
    UITestHooks::LaunchEnvironment env;
    env.arguments = std::move(args);
    env.arguments.insert(env.arguments.begin(), "/usr/bin/orvek");
    env.testModePermitted = permitted;
    env.storesDirectory = std::filesystem::path(dir.path()) / "stores";
    env.accountStore = store.ops();
    env.appToken = [this] { return token; };
    env.services = &services;
    return env;
  }

  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  platform::LogCapture log;
  // The app services the launch switches fill (the terminals' connections).
  AppServices services{.platform = platform::AppContext(platform::AppContext::Services{
                           .scheduler = &clock, .standardDefaults = &platform::UserDefaults::standard()})};
  // The backend the request tests answer from, on the same context.
  std::shared_ptr<FixtureBackend> backend = makeFixtureBackend(services.platform);
  const FixtureEnv& env = backend->env();
  FakeAccountStore store;
  std::optional<std::string> token;
};

}  // namespace

TEST_F(FixtureInfraTest, HostClaimTable) {
  struct Case {
    const char* url;
    bool claimed;
  };
  const Case before[] = {
      {"https://fixture.orvek.invalid/api/vms", true},
      {"https://fixture-alpha.vm.orvek.invalid/drevan/api/conversations", true},
      {"wss://fixture-shared-web.vm.orvek.invalid/x", true},
      {"http://fixture-work.vm.orvek.invalid", true},
      {"https://FIXTURE-ALPHA.vm.orvek.invalid/", true},  // URLs lower-case their host
      {"https://fixture-new.vm.orvek.invalid/", false},   // not created yet
      {"https://fixture-alpha.term.orvek.invalid/ws", true},
      {"https://fixture-new.term.orvek.invalid/ws", false},
      {"https://.term.orvek.invalid/ws", false},
      {"https://example.com/api/vms", false},
      {"https://vm.orvek.invalid/", false},
      {"file:///tmp/x", false},
      {"not a url", false},
  };
  for (const auto& c : before) EXPECT_EQ(UITestFixtureURLProtocol::claims(env, requestTo(c.url)), c.claimed) << c.url;

  UITestFixtureData::recordCreatedVM(env, "fixture-new", {}, FixtureOwner::primary);
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(env, requestTo("https://fixture-new.vm.orvek.invalid/")));
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(env, requestTo("https://fixture-new.term.orvek.invalid/ws")));
  EXPECT_FALSE(UITestFixtureURLProtocol::claims(env, requestTo("https://other.vm.orvek.invalid/")));

  auto configuration = fixtureSessionConfiguration(*backend);
  ASSERT_FALSE(configuration.protocols.empty());
  EXPECT_EQ(configuration.protocols.front(), backend->protocol());
}

TEST_F(FixtureInfraTest, SwitchParsingTable) {
  struct Case {
    Args args;
    bool one;
    std::optional<std::int64_t> count;
  };
  const std::string s = "-UITestX";
  const Case cases[] = {
      {{s, "1"}, true, 1},
      {{s, "true"}, false, std::nullopt},
      {{s, "yes"}, false, std::nullopt},
      {{s, " 1"}, false, std::nullopt},
      {{s, "01"}, false, 1},
      {{s}, false, std::nullopt},  // last argument: no value
      {{"-UITestY", "1"}, false, std::nullopt},
      {{s, "0", s, "1"}, false, std::nullopt},  // only the first occurrence counts
      {{s, "3"}, false, 3},
      {{s, "+2"}, false, 2},
      {{s, "-2"}, false, std::nullopt},
      {{s, "3x"}, false, std::nullopt},
      {{s, "3 "}, false, std::nullopt},
      {{s, ""}, false, std::nullopt},
      {{s, "99999999999999999999"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), "/usr/bin/orvek");
    EXPECT_EQ(UITestHooks::isOne(args, s), c.one) << ::testing::PrintToString(c.args);
    EXPECT_EQ(UITestHooks::count(args, s), c.count) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(UITestHooks::argumentValue({"p", s, "a", s, "b"}, s), "a");
  EXPECT_TRUE(UITestHooks::isPresent({"p", s}, s));
}

TEST_F(FixtureInfraTest, NoSwitchesWritesOnlyFixtureModeFalse) {
  defaults().set("UITest.ErrorMessage", true);
  defaults().set("UITest.FixtureMode", true);
  UITestHooks::applyLaunchArguments(environment({"-Other", "1"}));
  EXPECT_FALSE(defaults().boolForKey("UITest.FixtureMode"));
  EXPECT_TRUE(defaults().object("UITest.FixtureMode").has_value());
  EXPECT_TRUE(defaults().boolForKey("UITest.ErrorMessage"));
  EXPECT_FALSE(defaults().object("UITest.Enabled").has_value());
  EXPECT_FALSE(UITestHooks::isFixtureMode());
  EXPECT_TRUE(store.calls.empty());
  EXPECT_TRUE(anyLineContains(log.messages(), "[UITestHooks] launch args count=3 first=/usr/bin/orvek -Other 1"));
}

TEST_F(FixtureInfraTest, FixturePathWritesEntriesAndSeedsRegistry) {
  defaults().set("TolverDiffViewer.viewedFiles", "x");
  defaults().set("TolverDiffViewer.showViewed", true);
  const auto stores = std::filesystem::path(dir.path()) / "stores";
  std::filesystem::create_directories(stores / "acct");
  UITestHooks::applyLaunchArguments(environment({"-UITestFixtureMode", "1", "-UITestMode", "1", "-UITestErrorMessage",
                                                 "1", "-UITestHugeBodies", "yes", "-UITestBigConversation", "5",
                                                 "-UITestMultiAccount", "1", "-UITestManyVMs", "2", "-UITestNewVM",
                                                 "-UITestFreshStore", "1", "-UITestMessageUserTypingSeconds", "2.5"}));
  EXPECT_TRUE(UITestHooks::isFixtureMode());
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("UITest.MessageUserTypingSeconds"), 2.5);
  EXPECT_TRUE(defaults().boolForKey("UITest.FixtureMode"));
  EXPECT_TRUE(defaults().boolForKey("UITest.ErrorMessage"));
  EXPECT_FALSE(defaults().boolForKey("UITest.HugeBodies"));
  EXPECT_TRUE(defaults().object("UITest.HugeBodies").has_value());  // written false, not removed
  EXPECT_EQ(defaults().integerForKey("UITest.BigConversation"), 5);
  EXPECT_TRUE(defaults().boolForKey("UITest.Enabled"));
  EXPECT_EQ(defaults().stringForKey("UITest.AppToken"), "qrvbnd_mockwalk_kyzp_lhsmvq");
  EXPECT_EQ(defaults().stringForKey("UITest.Email"), std::string(kFixturePrimaryEmail));
  auto accounts = defaults().dataForKey("UITest.Accounts");
  ASSERT_TRUE(accounts.has_value());
  auto blob = AuthAccountsBlob::decode(accounts->toString());
  ASSERT_EQ(blob.accounts.size(), 2u);
  EXPECT_EQ(blob.accounts[0].id, "uitest-fixture-account");
  EXPECT_EQ(blob.accounts[1].token, "qrvbnd_mockwalk_kyzp_lhsmvq-second");
  EXPECT_EQ(blob.activeID, "uitest-fixture-account");
  // Fresh store: the stores folder and the diff viewer's entries are gone.
  EXPECT_FALSE(std::filesystem::exists(stores));
  EXPECT_FALSE(defaults().object("TolverDiffViewer.viewedFiles").has_value());
  EXPECT_FALSE(defaults().object("TolverDiffViewer.showViewed").has_value());
  // The token path did not run.
  EXPECT_TRUE(store.calls.empty());

  // The VMs are recorded in the backend the launch made.
  ASSERT_NE(services.fixture.fixtureBackend, nullptr);
  const FixtureEnv& launched = services.fixture.fixtureBackend->env();
  std::vector<std::string> names;
  for (const auto& vm : UITestFixtureData::createdVMs(launched)) names.push_back(vm.name);
  EXPECT_EQ(names, (std::vector<std::string>{"fixture-bulk-00", "fixture-bulk-01", "fixture-new"}));
  const auto vms = UITestFixtureData::createdVMs(launched);
  EXPECT_EQ(vms[1].tags, (std::vector<std::string>{"bulk", "team-1"}));
  EXPECT_EQ(fixtureDateString(vms[0].createdAt), "2027-01-15T08:00:01.000Z");
  EXPECT_TRUE(anyLineContains(log.messages(), "big-conversation fixture: 5 messages"));
  EXPECT_TRUE(anyLineContains(log.messages(), "[UITestFixtureURLProtocol] registered") ||
              platform::UrlProtocolRegistry::protocolFor(requestTo("https://fixture.orvek.invalid/"), {}));

  // Sessions made for one purpose (VM creation, account sessions) now put the fixture protocol first: the HTTP
  // services main makes carry the fixture's configuration.
  const auto net = Net::makeServices(services.platform, nullptr, {}, services.fixture.fixtureSessions);
  const auto configuration = Net::fixtureSessionConfiguration(*net);
  ASSERT_TRUE(configuration.has_value());
  ASSERT_FALSE(configuration->protocols.empty());
  ASSERT_TRUE(services.fixture.fixtureBackend);
  EXPECT_EQ(configuration->protocols.front(), services.fixture.fixtureBackend->protocol());

  // Terminals of both kinds open on the fake shell.
  ASSERT_TRUE(services.terminals.terminalBackends);
  auto hostBackend = services.terminals.terminalBackends->backend(
      "fixture-alpha", "main", {}, std::nullopt);
  auto hostShell = std::dynamic_pointer_cast<UITestFixtureTerminalBackend>(hostBackend);
  ASSERT_TRUE(hostShell);
  EXPECT_EQ(hostShell->vmName(), "fixture-alpha");
  EXPECT_EQ(hostShell->sessionName(), "main");
  TerminalMachine machine;
  machine.vmName = "fixture-beta";
  auto execShell = std::dynamic_pointer_cast<UITestFixtureTerminalBackend>(
      services.terminals.terminalBackends->machine(machine, std::nullopt,
                                                   nullptr, std::nullopt));
  ASSERT_TRUE(execShell);
  EXPECT_EQ(execShell->vmName(), "fixture-beta");
  EXPECT_EQ(execShell->sessionName(), "machine");
  // A terminal model made on the services opens the fake shell too.
  auto model = TerminalViewModel::create(
      "main", services.terminals.terminalBackends.get());
  EXPECT_TRUE(std::dynamic_pointer_cast<UITestFixtureTerminalBackend>(
      model->makeBackend("fixture-alpha", "main", {}, std::nullopt)));
  // The terminal host's session list and close requests, and the terminal socket, name a host the fixture answers.
  const auto terminalHost = TerminalSessionHost::hostName("fixture-alpha");
  ASSERT_TRUE(terminalHost.has_value());
  const std::string listURL = "https://" + *terminalHost + "/terminal/sessions";
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(launched, requestTo(listURL.c_str()))) << listURL;
  const auto socket =
      TerminalConnection::makeURL("fixture-alpha", "main", std::nullopt, TerminalConnection::hostSuffix());
  ASSERT_TRUE(socket.has_value());
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(launched, platform::UrlRequest(*socket)))
      << socket->toString().toStdString();

  // A later fixture run without the switches resets what it owns.
  UITestHooks::applyLaunchArguments(environment({"-UITestFixtureMode", "1", "-UITestBigConversation", "0"}));
  EXPECT_FALSE(defaults().boolForKey("UITest.ErrorMessage"));
  EXPECT_FALSE(defaults().object("UITest.BigConversation").has_value());
  EXPECT_FALSE(defaults().object("UITest.Accounts").has_value());
  EXPECT_FALSE(defaults().object("UITest.MessageUserTypingSeconds").has_value());
}

TEST_F(FixtureInfraTest, TokenModeAndRefusal) {
  // A build that does not permit test mode refuses, names the app, and touches nothing.
  defaults().set("TolverDiffViewer.showViewed", true);
  token = "tok-123";
  UITestHooks::applyLaunchArguments(
      environment({"-UITestFixtureMode", "1", "-UITestMode", "1", "-UITestFreshStore", "1"}, false));
  EXPECT_TRUE(anyLineContains(log.messages(), "REFUSING test-mode setup"));
  EXPECT_TRUE(anyLineContains(log.messages(), "this build of Orvek"));
  EXPECT_FALSE(anyLineContains(log.messages(), "Simulator"));
  EXPECT_FALSE(defaults().boolForKey("UITest.FixtureMode"));
  EXPECT_FALSE(UITestHooks::isFixtureMode());
  EXPECT_TRUE(store.calls.empty());
  EXPECT_TRUE(defaults().boolForKey("TolverDiffViewer.showViewed"));
  EXPECT_TRUE(UITestFixtureData::createdVMs(env).empty());

  // No token: the skipping line, nothing changes.
  token.reset();
  log.clear();
  UITestHooks::applyLaunchArguments(environment({"-UITestMode", "1", "-UITestAppToken", ""}));
  EXPECT_TRUE(anyLineContains(log.messages(), "-UITestMode=1 but no -UITestAppToken; skipping"));
  EXPECT_FALSE(defaults().object("UITest.Enabled").has_value());
  EXPECT_TRUE(store.calls.empty());

  // A token on the command line is never used nor logged; the one from the environment is.
  token = "tok-123";
  log.clear();
  defaults().set("UITest.Email", "kept@example.com");
  UITestHooks::applyLaunchArguments(environment({"-UITestMode", "1", "-UITestAppToken", "argv-secret"}));
  EXPECT_EQ(store.calls, (std::vector<std::string>{"load", "remove a1", "remove a2", "merge tok-123", "active new-id"}));
  ASSERT_EQ(store.accounts.size(), 1u);
  EXPECT_TRUE(anyLineContains(log.messages(), "[UITestHooks] injected app token; active=new-id email=-"));
  EXPECT_FALSE(anyLineContains(log.messages(), "argv-secret"));
  EXPECT_FALSE(anyLineContains(log.messages(), "tok-123"));
  EXPECT_EQ(defaults().stringForKey("UITest.Email"), "kept@example.com");
  EXPECT_TRUE(defaults().boolForKey("UITest.Enabled"));
  EXPECT_FALSE(defaults().boolForKey("UITest.FixtureMode"));
  EXPECT_FALSE(UITestHooks::isFixtureMode());
}

TEST_F(FixtureInfraTest, RunFolderRefusesUnsafeNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"photo.png", true}, {"a b.txt", true}, {".hidden", true}, {"", false}, {".", false},
                        {"..", false},       {"../x", false},   {"a/b", false},    {"/etc/passwd", false},
                        {"x..y", false}};
  for (const auto& c : cases) {
    auto path = fixtureRunFilePath(c.name);
    EXPECT_EQ(path.has_value(), c.accepted) << c.name;
    if (path) {
      EXPECT_EQ(std::filesystem::path(*path).parent_path().string(), fixtureRunFolder());
      EXPECT_TRUE(std::filesystem::is_directory(fixtureRunFolder()));
    }
  }
  EXPECT_EQ(std::filesystem::path(fixtureRunFolder()).parent_path(), platform::Paths::temporary());
}

TEST_F(FixtureInfraTest, StoppedRequestReceivesNothing) {
  auto client = std::make_shared<StatusRecordingClient>();
  auto proto = std::make_shared<UITestFixtureURLProtocol>(backend);
  proto->startLoading(requestTo("https://fixture.orvek.invalid/unknown"), client);
  // The no-route answer, written with sorted keys.
  EXPECT_EQ(client->status, 404);
  ASSERT_EQ(client->received.size(), 1u);
  EXPECT_EQ(client->received[0],
            R"({"error":"fixture mode: no route","host":"fixture.orvek.invalid","method":"GET","path":"\/unknown"})");
  client->received.clear();

  WeakRef<UITestFixtureURLProtocol> ref(proto);
  bool heartbeat = false;
  proto->setSSETimer(clock.schedule(platform::seconds(1), platform::mainExecutor(), [&] { heartbeat = true; }));
  proto->setSSEConversationID("conv-alpha-1");
  {
    auto& registry = backend->streams();
    std::lock_guard guard(registry.lock);
    registry.byConv["conv-alpha-1"] = {ref, 3};
  }
  UITestFixtureURLProtocol::pushFrames("first", QByteArray("second"), ref);
  UITestFixtureURLProtocol::pushFrame("queued", ref);
  EXPECT_EQ(client->received, (std::vector<std::string>{"first"}));

  proto->stopLoading();
  proto->stopLoading();  // twice is once
  clock.advance(2.0);
  EXPECT_EQ(client->received, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(heartbeat);
  proto->deliverNow("late");
  bool ran = false;
  UITestFixtureURLProtocol::withLiveRequest(ref, [&](UITestFixtureURLProtocol&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(client->received, (std::vector<std::string>{"first"}));
  {
    auto& registry = backend->streams();
    std::lock_guard guard(registry.lock);
    EXPECT_FALSE(registry.byConv.contains("conv-alpha-1"));
  }

  // A live request receives the deferred frames in order, the second after 0.15 s; a request that is gone gets none.
  auto live = std::make_shared<UITestFixtureURLProtocol>(backend);
  auto liveClient = std::make_shared<StatusRecordingClient>();
  live->startLoading(requestTo("https://fixture.orvek.invalid/x"), liveClient);
  liveClient->received.clear();
  UITestFixtureURLProtocol::pushFrames("a", QByteArray("b"), WeakRef<UITestFixtureURLProtocol>(live));
  clock.advance(0.1);
  EXPECT_EQ(liveClient->received, (std::vector<std::string>{"a"}));
  clock.advance(0.05);
  EXPECT_EQ(liveClient->received, (std::vector<std::string>{"a", "b"}));
  UITestFixtureURLProtocol::pushFrame("gone", WeakRef<UITestFixtureURLProtocol>(live));
  live.reset();
  clock.runUntilIdle();
  EXPECT_EQ(liveClient->received, (std::vector<std::string>{"a", "b"}));
}

TEST_F(FixtureInfraTest, EmptyConversationLoadFailsOnce) {
  auto& failure = backend->emptyConversationLoadFailure();
  EXPECT_FALSE(failure.shouldFail("conv-alpha-empty"));  // switch off: no failure, nothing used up
  defaults().set("UITest.EmptyConversationLoadFailsOnce", true);
  EXPECT_FALSE(failure.shouldFail("conv-alpha-1"));
  EXPECT_TRUE(failure.shouldFail("conv-alpha-empty"));
  EXPECT_FALSE(failure.shouldFail("conv-alpha-empty"));
}

// Each backend's env reads the token and the real-agent names from its own settings, so two backends in one
// process answer for their own VMs and accounts, and the token guard strips only its own backend's token.
TEST_F(FixtureInfraTest, EachEnvKeepsItsOwnTokenAndRealAgentNames) {
  auto& own = platform::UserDefaults::suite("fixture-env-own");
  own.set("UITest.FixtureAppToken", std::string("token-of-other-backend"));
  own.set("UITest.Drevans", platform::DefaultsDictionary{{"real-drevan-alpha", std::string("http://127.0.0.1:9")},
                                                         {"real-drevan-work", std::string("http://127.0.0.1:9")}});
  auto other = makeFixtureBackend(
      platform::AppContext(platform::AppContext::Services{.scheduler = &clock, .standardDefaults = &own}));
  const FixtureEnv& otherEnv = other->env();

  EXPECT_EQ(otherEnv.alphaVMName(), "real-drevan-alpha");
  EXPECT_EQ(otherEnv.betaVMName(), "fixture-beta");
  EXPECT_EQ(otherEnv.sharedRootVMName(), "fixture-shared-root");
  EXPECT_EQ(otherEnv.workVMName(), "real-drevan-work");
  EXPECT_EQ(otherEnv.realAgentMap().size(), 2u);
  EXPECT_EQ(otherEnv.appToken(), "token-of-other-backend");
  EXPECT_EQ(otherEnv.secondAppToken(), "token-of-other-backend-second");
  // The test's own backend is untouched by the other one's settings.
  EXPECT_EQ(env.alphaVMName(), "fixture-alpha");
  EXPECT_EQ(env.workVMName(), "fixture-work");
  EXPECT_TRUE(env.realAgentMap().empty());
  EXPECT_EQ(env.appToken(), std::string(kFixtureAppTokenDefault));

  const auto realAlpha = requestTo("https://real-drevan-alpha.vm.orvek.invalid/drevan/api/conversations");
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(otherEnv, realAlpha));
  EXPECT_FALSE(UITestFixtureURLProtocol::claims(env, realAlpha));
  EXPECT_EQ(terminalHostVMName(otherEnv, "real-drevan-work.term.orvek.invalid"), "real-drevan-work");
  EXPECT_EQ(terminalHostVMName(env, "real-drevan-work.term.orvek.invalid"), std::nullopt);
  EXPECT_EQ(commandVMName(otherEnv, {"ls", "real-drevan-alpha"}), "real-drevan-alpha");
  EXPECT_EQ(commandVMName(env, {"ls", "real-drevan-alpha"}), std::nullopt);
  EXPECT_EQ(UITestFixtureData::account(otherEnv, std::string_view("Bearer token-of-other-backend")),
            FixtureOwner::primary);
  EXPECT_EQ(UITestFixtureData::account(env, std::string_view("Bearer token-of-other-backend")), std::nullopt);

  auto elsewhere = requestTo("https://example.com/api");
  elsewhere.setHeader("Authorization", "Bearer token-of-other-backend");
  EXPECT_TRUE(other->tokenGuard()->canHandle(elsewhere));
  EXPECT_FALSE(backend->tokenGuard()->canHandle(elsewhere));
  // A guard whose backend is gone claims nothing.
  const auto guard = other->tokenGuard();
  other.reset();
  EXPECT_FALSE(guard->canHandle(elsewhere));

  // One value that is not a text drops the whole map: the default names stay.
  auto& bad = platform::UserDefaults::suite("fixture-env-bad-map");
  bad.set("UITest.Drevans", platform::DefaultsDictionary{{"real-drevan-alpha", std::string("http://127.0.0.1:9")},
                                                         {"real-drevan-beta", std::int64_t{1}}});
  const auto badBackend = makeFixtureBackend(
      platform::AppContext(platform::AppContext::Services{.scheduler = &clock, .standardDefaults = &bad}));
  EXPECT_TRUE(badBackend->env().realAgentMap().empty());
  EXPECT_EQ(badBackend->env().alphaVMName(), "fixture-alpha");
}

// The fixture's own date formatting writes what QDateTime writes, across month, leap-day, century and range edges.
TEST(FixtureDateStringTest, MatchesQDateTime) {
  const double seconds[] = {0,           0.0004,         0.0005,        59.999,        86'399.999,     951'782'400,
                            951'868'799.5, 978'307'200,   1'709'164'800, 4'107'542'399, 4'107'542'400,
                            -1,           -86'400 * 365.0, 253'402'300'799.999, 253'402'300'800, 1'800'000'000.123};
  for (const double s : seconds) {
    SCOPED_TRACE(s);
    const auto instant = platform::Instant::fromUnix(s);
    const auto ms = static_cast<qint64>(std::llround(instant.unixSeconds() * 1000.0));
    const auto expected = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                              .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
                              .toStdString();
    EXPECT_EQ(fixtureDateString(instant), expected);
  }
}

TEST_F(FixtureInfraTest, NamesAndRequestReaders) {
  EXPECT_EQ(fixtureDateString(kFixtureEpoch), "2027-01-15T08:00:00.000Z");
  EXPECT_EQ(fixtureDateString(kFixtureEpoch.addingSeconds(-86400 * 90.0)), "2026-10-17T08:00:00.000Z");
  EXPECT_EQ(realAgentName("fixture-shared-root"), "real-drevan-shared-root");
  EXPECT_EQ(env.knownHosts().size(), 6u);
  EXPECT_EQ(env.appToken(), "qrvbnd_mockwalk_kyzp_lhsmvq");

  const auto r = requestTo("https://fixture.orvek.invalid/s?q=&archived=TRUE&path=%2Ftmp%2Fa&path=b&flag&n=12x");
  EXPECT_EQ(queryValue("q", r), "");
  EXPECT_EQ(queryValue("archived", r), "TRUE");
  EXPECT_EQ(queryValue("path", r), "/tmp/a");
  EXPECT_EQ(queryValue("flag", r), std::nullopt);
  EXPECT_EQ(queryValue("missing", r), std::nullopt);
  const auto dict = queryDictionary(r);
  ASSERT_EQ(dict.size(), 5u);
  EXPECT_EQ(dict[2], (std::pair<std::string, std::string>{"path", "/tmp/a"}));
  EXPECT_EQ(dict[3], (std::pair<std::string, std::string>{"flag", ""}));

  EXPECT_EQ(commandWords("  cat\t'fixture-beta'\n\"x\"y\" "), (std::vector<std::string>{"cat", "fixture-beta", "x\"y"}));
  EXPECT_EQ(commandVMName(env, commandWords("ssh 'fixture-beta'")), "fixture-beta");
  EXPECT_EQ(commandVMName(env, {"fixture-work", "fixture-alpha"}), "fixture-alpha");
  EXPECT_EQ(commandVMName(env, {"fixture-none"}), std::nullopt);
  EXPECT_EQ(lsArgument("ls -l  fixture-beta"), "fixture-beta");
  EXPECT_EQ(lsArgument("ls"), std::nullopt);
  EXPECT_EQ(lsArgument("ls -a"), std::nullopt);
  EXPECT_EQ(tagList("ios ,  , bug , ios"), (std::vector<std::string>{"ios", "bug", "ios"}));
  EXPECT_EQ(slugFrom("My New Name!"), "my-new-name");
  EXPECT_EQ(slugFrom("!?"), "");
}

}  // namespace orvek

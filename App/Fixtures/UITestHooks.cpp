/*
 * Turns launch switches into settings and service hooks for one of two test modes.
 * applyLaunchArguments logs the arguments, then picks the fixture path, the token path or a plain
 * launch, and outside the fixture path it writes "UITest.FixtureMode" as false. The fixture path
 * makes one backend and hangs web content, terminals, sessions and URL protocols of the given
 * services on it; prepareFixtureServices must run afterwards, because it needs that backend and
 * the "UITest.Accounts" entry. The fixture flag and the wipe marker are process-wide, while the
 * backend belongs to one services object, so leaveTestMode and resetForTesting undo different
 * halves.
 */
#include "App/Fixtures/UITestHooks.h"

#include "App/Fixtures/UITestFixtureWebContent.h"

#include <cmath>
#include <cstdlib>

#include <QCoreApplication>

#include <atomic>
#include <charconv>
#include <mutex>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Services/AppServices.h"
#include "App/WebHost/WebEngineModule.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

namespace orvek::UITestHooks {
namespace {

std::atomic<bool> gFixtureMode{false};
// Lets the store wipe run once per process, however often the launch arguments are applied, until
// resetForTesting clears it.
std::atomic<bool> gFreshStoreDone{false};

const platform::Logger& hooksLog() {
  static const platform::Logger log("fixture");
  return log;
}

constexpr std::string_view kTokenPlaceholder = "<token>";

// Keys written on the fixture path from the switch of the same name without the dot.
constexpr std::string_view kBooleanSwitches[] = {"ErrorMessage", "MarkdownBodies", "RichTranscript",
                                                 "Directories",  "HugeBodies",     "SignedOutSecondAccount",
                                                 "UpgradeCallout"};

// Writes the full count but at most the first eight arguments. The one right after
// "-UITestAppToken" is masked: {"orvek", "-UITestAppToken", "abc"} is logged as count=3
// first=orvek -UITestAppToken <token>.
void logArguments(const std::vector<std::string>& arguments) {
  std::string line = "[UITestHooks] launch args count=" + std::to_string(arguments.size()) + " first=";
  const std::size_t shown = std::min<std::size_t>(arguments.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) line += ' ';
    line += (i > 0 && arguments[i - 1] == "-UITestAppToken") ? std::string(kTokenPlaceholder) : arguments[i];
  }
  hooksLog().info(line);
}

void runFreshStoreWipe(const LaunchEnvironment& environment) {
  if (gFreshStoreDone.exchange(true)) return;
  // The error_code overload does not report a failed removal by throwing, so a folder that cannot
  // be removed does not stop the launch. An empty path means that the environment names no folder,
  // and then only the two settings are dropped.
  std::error_code ignored;
  if (!environment.storesDirectory.empty()) std::filesystem::remove_all(environment.storesDirectory, ignored);
  auto& defaults = environment.services->defaults();
  defaults.removeObject("TolverDiffViewer.viewedFiles");
  defaults.removeObject("TolverDiffViewer.showViewed");
}

// The wipe comes first, so it cannot remove anything written for this run. The backend follows,
// because nearly every hook set below captures it or its terminal sessions. The settings are
// written last, and each switch that is absent has its entry removed or set to false, so that a
// value from an earlier launch does not carry over.
void runFixturePath(const LaunchEnvironment& environment) {
  const auto& args = environment.arguments;
  auto& defaults = environment.services->defaults();
  if (isOne(args, "-UITestFreshStore")) runFreshStoreWipe(environment);
  gFixtureMode.store(true);
  // The backend answers on the app's clock and reads the switches from its settings; the services keep it.
  auto backend = makeFixtureBackend(environment.services->platform);
  environment.services->fixture.fixtureBackend = backend;
  // The scripted streaming reply starts when its conversation first comes on screen, at whatever pace the user
  // gets there.
  environment.services->fixture.conversationOnScreen = [weak = std::weak_ptr<FixtureBackend>(backend)](
                                                           const std::string& vmName, const std::string& conversationID) {
    // The callback holds the backend weakly and does nothing once it is gone.
    if (auto held = weak.lock()) UITestFixtureData::conversationCameOnScreen(*held, vmName, conversationID);
  };
  // Web content that WebEngine loads itself (the VM web panes) is answered by the same backend.
  environment.services->web.configureWebProfile =
      [backend](QWebEngineProfile *profile) {
        // Profiles are made only by the web engine module, so it is loaded by now.
        if (const WebEngineModule* web = loadedWebEngineModule(); web && web->installFixtureContent) {
          // A module that is not loaded, or that offers no installFixtureContent, leaves the
          // profile as it is.
          web->installFixtureContent(profile, backend);
        }
      };
  environment.services->web.webAddressOf = [backend](const QUrl &url) {
    return fixtureweb::httpsURL(backend->env(), url);
  };
  registerFixtureProtocols(*backend);
  // VM creation and the accounts' agent clients make sessions of their own; in fixture mode they use this one (main
  // hands it to the HTTP services).
  environment.services->fixture.fixtureSessions = [backend] { return fixtureSessionConfiguration(*backend); };
  // Terminals talk to the fake shell instead of a terminal host or the agent's exec socket.
  environment.services->terminals.terminalBackends =
      std::make_shared<const TerminalBackendFactories>(TerminalBackendFactories{
          [sessions = backend->terminalSessions()](
              const std::string &vmName, const std::string &sessionName, auto,
              auto) -> std::shared_ptr<TerminalBackend> {
            // Both factories draw on the terminal sessions of the same backend and ignore their
            // last two arguments.
            return std::make_shared<UITestFixtureTerminalBackend>(
                sessions, vmName, sessionName);
          },
          [sessions = backend->terminalSessions()](
              const TerminalMachine &machine,
              const std::optional<std::string> &execTermID, auto,
              auto) -> std::shared_ptr<TerminalBackend> {
            // Without an exec terminal ID the session is called "machine", so such connections to
            // one VM share a session name.
            return std::make_shared<UITestFixtureTerminalBackend>(
                sessions, machine.vmName, execTermID.value_or("machine"));
          }});
  // The terminal hosts' own requests (the session list, closing a session) go to the fixture's terminal hosts,
  // which answer in-process from the fake shell's session list, never to the network. A stored suffix still wins.
  defaults.registerDefaults(
      {{std::string(TerminalConnection::kHostSuffixKey), std::string(kFixtureTerminalHostSuffix)}});
  defaults.set("UITest.FixtureMode", true);
  // The count is capped while it is still 64 bits wide: "5000000000" seeds 100,000 VMs, where
  // narrowing it first would give an unrelated number.
  if (auto n = count(args, "-UITestManyVMs")) UITestFixtureData::seedBulkVMs(backend->env(), static_cast<int>(std::min<std::int64_t>(*n, 100'000)));
  // A VM still being built for its first ten seconds.
  if (isPresent(args, "-UITestNewVM")) {
    UITestFixtureData::recordCreatedVM(backend->env(), "fixture-new", {}, FixtureOwner::primary, 10);
  }
  if (auto n = count(args, "-UITestBigConversation")) {
    defaults.set("UITest.BigConversation", *n);
    hooksLog().info("[UITestHooks] big-conversation fixture: " + std::to_string(*n) + " messages");
  } else {
    defaults.removeObject("UITest.BigConversation");
  }
  // How long a message-to-user text types itself in: a number of seconds above 0, else the app's own pace.
  const auto typing = argumentValue(args, "-UITestMessageUserTypingSeconds");
  // strtod reads a leading number and gives 0 when there is none, so "2.5s" counts as 2.5 and
  // "fast" as absent. The test below also turns away "nan", which is not above 0, and "inf", which
  // is not finite.
  const double typingSeconds = typing ? std::strtod(typing->c_str(), nullptr) : 0;
  if (typingSeconds > 0 && std::isfinite(typingSeconds)) {
    defaults.set("UITest.MessageUserTypingSeconds", typingSeconds);
  } else {
    defaults.removeObject("UITest.MessageUserTypingSeconds");
  }
  for (auto name : kBooleanSwitches) {
    // "-UITestHugeBodies 1" sets "UITest.HugeBodies" to true; any other value, or no switch at
    // all, stores false.
    defaults.set("UITest." + std::string(name), isOne(args, "-UITest" + std::string(name)));
  }
  defaults.set("UITest.Enabled", true);
  defaults.set("UITest.AppToken", backend->env().appToken());
  defaults.set("UITest.Email", kFixturePrimaryEmail);
  if (isOne(args, "-UITestMultiAccount")) {
    try {
      // prepareFixtureServices looks only at whether this entry exists. If encoding throws, the
      // entry is removed and the run goes on with the primary account alone.
      defaults.set("UITest.Accounts", platform::DefaultsData::fromString(fixtureAccountsBlob(backend->env()).encode()));
    } catch (const std::exception&) {
      defaults.removeObject("UITest.Accounts");
    }
  } else {
    defaults.removeObject("UITest.Accounts");
  }
  hooksLog().info("[UITestHooks] fixture mode enabled (accounts in the store)");
}

// Returns before any setting or account is touched unless the mode is switched on and a token is
// there. Only then are the stored accounts replaced.
void runTokenPath(const LaunchEnvironment& environment) {
  const auto& args = environment.arguments;
  if (!isOne(args, "-UITestMode")) return;
  if (argumentValue(args, "-UITestAppToken")) {
    hooksLog().warning(
        "[UITestHooks] ignoring the -UITestAppToken argument: launch arguments are readable by every user; "
        "pass the token in ORVEK_UI_TEST_APP_TOKEN or an owner-only file named by ORVEK_UI_TEST_APP_TOKEN_FILE");
  }
  // An unset function, no value and an empty string all count as no token.
  const auto token = environment.appToken ? environment.appToken() : std::nullopt;
  if (!token || token->empty()) {
    hooksLog().info("[UITestHooks] -UITestMode=1 but no -UITestAppToken; skipping");
    return;
  }
  const auto email = argumentValue(args, "-UITestEmail");
  auto& defaults = environment.services->defaults();
  defaults.set("UITest.Enabled", true);
  // Token mode has a single account, so a list left by a multi-account fixture run must go.
  defaults.removeObject("UITest.Accounts");
  if (email) defaults.set("UITest.Email", *email);
  // injectAppToken calls BlockingIPC::check before its account-store work, so the launch path
  // wraps it in suppressed().
  BlockingIPC::suppressed([&] { injectAppToken(environment.accountStore, *token, email); });
}

}  // namespace

// The next argument is taken whatever it looks like. In {"-UITestEmail", "-UITestMode", "1"} the
// email becomes "-UITestMode", and the mode is still on. With {"-UITestMode", "0", "-UITestMode",
// "1"} the value is "0"; a name at the very end has none.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i + 1 < arguments.size()) return arguments[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

bool isPresent(const std::vector<std::string>& arguments, std::string_view name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

bool isOne(const std::vector<std::string>& arguments, std::string_view name) {
  // A missing value compares unequal to "1", so no separate check is needed.
  return argumentValue(arguments, name) == "1";
}

// Gives a number from 1 up, or nothing: "+12" gives 12, while "-5", "0", "12x", "+" and a number
// too large for 64 bits give nothing.
std::optional<std::int64_t> count(const std::vector<std::string>& arguments, std::string_view name) {
  auto value = argumentValue(arguments, name);
  if (!value || value->empty()) return std::nullopt;
  std::string_view text = *value;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a plus. A second sign does
  // not get through either: "+-5" parses as -5 and fails the lower bound, and "--5" is caught by
  // the negative flag.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both checks are needed: the error covers overflow and text without digits, the end pointer
  // covers trailing characters.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative || n < 1) return std::nullopt;
  return n;
}

bool isFixtureMode() { return gFixtureMode.load(); }

AccountStore AccountStore::keychain() {
  AccountStore store;
  store.loadAccounts = [] {
    std::lock_guard guard(AuthTokenStore::lock());
    return AuthTokenStore::loadAccounts().accounts;
  };
  store.removeAccount = [](const std::string& id) {
    std::lock_guard guard(AuthTokenStore::lock());
    AuthTokenStore::removeAccount(id);
  };
  // The other three operations hold the store's lock for one call each; this one calls
  // mergeAccount without taking it here.
  store.mergeAccount = [](const std::string& token, const std::optional<std::string>& email) {
    return AuthTokenStore::mergeAccount(token, email).account;
  };
  store.setActiveAccount = [](const std::string& id) {
    std::lock_guard guard(AuthTokenStore::lock());
    AuthTokenStore::setActiveAccount(id);
  };
  return store;
}

std::filesystem::path accountSessionStoresDirectory() {
  return platform::Paths::applicationSupport() / "AccountSessionStores";
}

LaunchEnvironment LaunchEnvironment::ofProcess(AppServices& services) {
  LaunchEnvironment environment;
  environment.services = &services;
  // Without an application object the list stays empty, so every switch reads as absent.
  if (QCoreApplication::instance()) {
    for (const auto& argument : QCoreApplication::arguments()) environment.arguments.push_back(argument.toStdString());
  }
  environment.storesDirectory = accountSessionStoresDirectory();
  environment.accountStore = AccountStore::keychain();
  // Only stored here; the secret is read when the token path calls the function.
  environment.appToken = [] { return platform::UserDefaults::launchSecret("UITestAppToken"); };
  return environment;
}

void applyLaunchArguments(AppServices& services) {
  static std::once_flag once;
  // Later calls do nothing, even with other services. Capturing the reference is enough, since the
  // lambda runs before call_once returns.
  std::call_once(once, [&services] {
    applyLaunchArguments(LaunchEnvironment::ofProcess(services));
  });
}

void applyLaunchArguments(const LaunchEnvironment& environment) {
  const auto& args = environment.arguments;
  logArguments(args);
  auto& defaults = environment.services->defaults();
  // A build that may not enter test mode returns here if either mode switch is on. Otherwise it
  // goes on to clear the fixture setting below and skips the token path.
  if (!environment.testModePermitted) {
    if (isOne(args, "-UITestFixtureMode") || isOne(args, "-UITestMode")) {
      hooksLog().warning(
          "[UITestHooks] REFUSING test-mode setup: a -UITest* flag is present but this build of Orvek does not "
          "permit test mode. Test mode wipes the signed-in account and injects a fake token into real persistence; "
          "it only runs in test builds of Orvek. Ignoring the flag and launching normally.");
      defaults.set("UITest.FixtureMode", false);
      return;
    }
  }
  if (environment.testModePermitted && isOne(args, "-UITestFixtureMode")) {
    runFixturePath(environment);
    return;
  }
  defaults.set("UITest.FixtureMode", false);
  if (environment.testModePermitted) runTokenPath(environment);
}

// Works from a list loaded up front and removes those accounts before merging the new one, so the
// new account is not among those removed. The active account is set last because its ID comes out
// of the merge. The log line names the ID and email, not the token.
void injectAppToken(const AccountStore& store, const std::string& token, const std::optional<std::string>& email) {
  BlockingIPC::check("AuthTokenStore.loadAccounts (keychain SecItemCopyMatching)");
  const auto accounts = store.loadAccounts();
  for (const auto& account : accounts) store.removeAccount(account.id);
  const auto account = store.mergeAccount(token, email);
  store.setActiveAccount(account.id);
  hooksLog().info("[UITestHooks] injected app token; active=" + account.id + " email=" + email.value_or("-"));
}

AuthAccountsBlob fixtureAccountsBlob(const FixtureEnv& env) {
  AuthAccountsBlob blob;
  blob.accounts.push_back({"uitest-fixture-account", env.appToken(), std::string(kFixturePrimaryEmail), {}});
  blob.accounts.push_back(
      {"uitest-fixture-account-2", env.secondAppToken(), std::string(kFixtureSecondEmail), {}});
  // The active account has to be the first in the list: prepareFixtureServices may cut the list
  // down to that one.
  blob.activeID = "uitest-fixture-account";
  return blob;
}

std::shared_ptr<platform::InMemoryKeychain> prepareFixtureServices(AppServices& services) {
  // The flag alone is not enough: it holds for the whole process, while these services may have no
  // backend, either because none was made for them or because leaveTestMode took it away.
  if (!isFixtureMode() || !services.fixture.fixtureBackend) return nullptr;
  auto& defaults = services.defaults();
  auto blob = fixtureAccountsBlob(services.fixture.fixtureBackend->env());
  if (!defaults.object("UITest.Accounts")) blob.accounts.resize(1);
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  // Stored under the query that AuthTokenStore itself defines for its account list.
  keychain->add(AuthTokenStore::accountsQuery(), blob.encode());
  services.accounts.serviceBaseURL = "https://" + std::string(kFixtureServiceHost);
  defaults.registerDefaults({{"chat.ai.consentGranted", true}});
  // Quick feedback talks to the fixture's feedback server (the first VM's agent, signed in through its launcher)
  // unless the build names a server of its own.
  if (!platform::BundleInfo::value("TellDrevanURL")) {
    platform::BundleInfo::setValue("TellDrevanURL", "https://" + std::string(kFixtureFeedbackHost) + "/drevan/");
    if (!platform::BundleInfo::value("TellDrevanCwd")) platform::BundleInfo::setValue("TellDrevanCwd", "/home/orvek");
  }
  return keychain;
}

std::shared_ptr<platform::InMemoryKeychain> enterTestMode(const LaunchEnvironment& environment) {
  // This picks the overload that runs on every call, not the once-per-process one, so each
  // composition gets a backend of its own in fixture mode.
  applyLaunchArguments(environment);
  return prepareFixtureServices(*environment.services);
}

// The protocols are unregistered first because they are reached through the backend that is
// dropped next. The fixture flag stays set, but prepareFixtureServices returns null for these
// services from then on.
void leaveTestMode(AppServices& services) {
  if (services.fixture.fixtureBackend) {
    platform::UrlProtocolRegistry::unregisterProtocol(services.fixture.fixtureBackend->protocol());
    platform::UrlProtocolRegistry::unregisterProtocol(services.fixture.fixtureBackend->tokenGuard());
  }
  services.fixture.fixtureBackend.reset();
  services.terminals.terminalBackends.reset();
  services.fixture.fixtureSessions = nullptr;
}

void resetForTesting() {
  gFixtureMode.store(false);
  gFreshStoreDone.store(false);
}

}  // namespace orvek::UITestHooks

// The account menu's entries and identifiers for each account state, and what its entries do.

#include <gtest/gtest.h>

#include "App/SignIn/AccountMenuContent.h"
#include "SignInTestSupport.h"

using namespace orvek;
using signintest::appToken;

namespace {

// Checks the account menu as plain data, without widgets: a content object is filled with an auth
// manager and test bindings, its sections are flattened to text or searched by identifier, and
// entry actions are called directly. The flag bindings write into one map on the fixture, while
// account actions show their effect on the manager. Sections are asked for again after a change of
// accounts or inputs, because a returned list is a snapshot. Token probes and account switches run
// as tasks and are awaited before their outcome is checked.
class AccountMenuContentTest : public signintest::SignInFixture {
 protected:
  std::map<std::string, bool> flags;

  // Both lambdas capture this, so a binding must not outlive the fixture; the name is copied.
  // Reading a name that was never set inserts it as false.
  Binding<bool> flag(const std::string& name) {
    return Binding<bool>{[this, name] { return flags[name]; }, [this, name](bool v) { flags[name] = v; }};
  }

  // Voice, lobby and the debug inputs stay unset, so a test adds the ones it is about. The build
  // has a number but no commit, which decides the title of the build entry.
  AccountMenuContent menu(std::shared_ptr<AuthManager> auth, bool inHouse = false) {
    AccountMenuContent m;
    m.auth = std::move(auth);
    m.profileBinding = flag("profile");
    m.subscribeBinding = flag("subscribe");
    m.helpFeedbackBinding = flag("help");
    m.aboutBinding = flag("about");
    m.appIconPickerBinding = flag("icon");
    m.build.isInHouseBuild = inHouse;
    m.build.buildCommit = std::nullopt;
    m.build.buildNumber = "512";
    m.build.buildSummary = "Orvek 1.0 (512)";
    return m;
  }

  // Every entry as "identifier: [symbol] title / subtitle", section by section.
  static std::vector<std::string> lines(const std::vector<AccountMenuSection>& sections) {
    std::vector<std::string> out;
    for (const auto& section : sections) {
      // The marker keeps section borders visible in the flat list: a section headed Accounts gives
      // "--Accounts", one without a header gives "--".
      out.push_back("--" + section.header.value_or(""));
      for (const auto& e : section.entries) out.push_back(e.describe());
    }
    return out;
  }

  // Searches entries and one level of children; returns null when nothing matches. The pointer
  // leads into the sections passed in, so keep them in a variable to use it later. A temporary is
  // enough within one statement, since it lives until that statement ends.
  static const AccountMenuEntry* find(const std::vector<AccountMenuSection>& sections, const std::string& id) {
    for (const auto& s : sections) {
      for (const auto& e : s.entries) {
        if (e.identifier == id) return &e;
        for (const auto& c : e.children) {
          if (c.identifier == id) return &c;
        }
      }
    }
    return nullptr;
  }

  // Returns once the probe has finished, so a menu built afterwards already reflects the
  // rejection.
  void reject(const std::shared_ptr<AuthManager>& auth, const std::string& token) {
    auth->scheduleTokenProbe(token, false);
    await(*auth->lastProbeTask());
  }
};

}  // namespace

TEST_F(AccountMenuContentTest, EntriesPerAccountState) {
  const std::string a = appToken("menu-a");
  const std::string b = appToken("menu-b");
  service.identify(b, "b@example.com");
  struct Case {
    const char* name;
    std::vector<AuthAccount> accounts;
    std::optional<std::string> active;
    bool viewAll;
    std::vector<std::string> rejected;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one account with an e-mail",
       {account("A", a, "a@example.com")}, "A", false, {},
       {"--", "a@example.com <account-menu-active-account>", "[person.badge.plus] Add Account… <account-menu-add-account>",
        "--", "[person.crop.circle] Profile <account-menu-profile>",
        "[sparkles] Upgrade / Subscribe… <account-menu-subscribe>",
        "[questionmark.circle] Help & Feedback <account-menu-help-feedback>",
        "[info.circle] About <account-menu-about>", "[photo] App Icon… <account-menu-app-icon>", "Sign Out <account-menu-sign-out>"}},
      {"one account without an e-mail, rejected",
       {account("A", a)}, "A", false, {a},
       {"--",
        "[person.crop.circle.badge.exclamationmark] Sign In Again… <account-menu-sign-in-again-A>",
        "[person.badge.plus] Add Account… <account-menu-add-account>", "--",
        "[person.crop.circle] Profile <account-menu-profile>",
        "[sparkles] Upgrade / Subscribe… <account-menu-subscribe>",
        "[questionmark.circle] Help & Feedback <account-menu-help-feedback>",
        "[info.circle] About <account-menu-about>", "[photo] App Icon… <account-menu-app-icon>", "Sign Out <account-menu-sign-out>"}},
      {"two accounts, one rejected",
       {account("A", a, "a@example.com"), account("B", b, "b@example.com")}, "B", false, {a},
       {"--Accounts", "[tray.2] All Accounts <account-menu-all-accounts>",
        "a@example.com / Signed out <account-menu-switch-A>", "[checkmark] b@example.com <account-menu-switch-B>",
        "[person.crop.circle.badge.exclamationmark] Sign In to a@example.com… <account-menu-sign-in-again-A>",
        "[person.badge.plus] Add Account… <account-menu-add-account>", "--",
        "[person.crop.circle] Profile <account-menu-profile>",
        "[sparkles] Upgrade / Subscribe… <account-menu-subscribe>",
        "[questionmark.circle] Help & Feedback <account-menu-help-feedback>",
        "[info.circle] About <account-menu-about>", "[photo] App Icon… <account-menu-app-icon>",
        "[rectangle.portrait.and.arrow.right] Sign Out of b@example.com <account-menu-sign-out-current>"}},
      {"two accounts, all-accounts view",
       {account("A", a, "a@example.com"), account("B", b, "b@example.com")}, "A", true, {},
       {"--Accounts", "[checkmark] All Accounts <account-menu-all-accounts>", "a@example.com <account-menu-switch-A>",
        "b@example.com <account-menu-switch-B>", "[person.badge.plus] Add Account… <account-menu-add-account>", "--",
        "[person.crop.circle] Profile \u2014 a@example.com <account-menu-profile>",
        "[sparkles] Upgrade / Subscribe… \u2014 a@example.com <account-menu-subscribe>",
        "[questionmark.circle] Help & Feedback <account-menu-help-feedback>",
        "[info.circle] About <account-menu-about>", "[photo] App Icon… <account-menu-app-icon>",
        "[rectangle.portrait.and.arrow.right] Sign Out of a@example.com <account-menu-sign-out-current>"}},
      {"two accounts, no active account",
       {account("A", a), account("B", b)}, std::nullopt, false, {},
       {"--Accounts", "[tray.2] All Accounts <account-menu-all-accounts>", "(account) <account-menu-switch-A>",
        "(account) <account-menu-switch-B>", "[person.badge.plus] Add Account… <account-menu-add-account>", "--",
        "[person.crop.circle] Profile <account-menu-profile>",
        "[sparkles] Upgrade / Subscribe… <account-menu-subscribe>",
        "[questionmark.circle] Help & Feedback <account-menu-help-feedback>",
        "[info.circle] About <account-menu-about>", "[photo] App Icon… <account-menu-app-icon>", "Sign Out <account-menu-sign-out>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new keychain per case keeps the accounts of the case before out of this one. It must be in
    // place before accounts are stored and the manager is made.
    keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend kc(keychain);
    // Written for false too: the defaults are not replaced per case, so the true of the
    // all-accounts case would carry over into the next.
    platform::UserDefaults::standard().set(AuthManager::viewingAllAccountsKey, c.viewAll);
    storeAccounts(c.accounts, c.active);
    auto auth = makeManager();
    for (const auto& token : c.rejected) reject(auth, token);
    EXPECT_EQ(lines(menu(auth).sections()), c.expected);
  }
}

TEST_F(AccountMenuContentTest, DebugSubmenuLobbyAndOptionalEntries) {
  storeAccounts({account("A", appToken("d-a"), "a@example.com"), account("B", appToken("d-b"), "b@example.com")},
                "A");
  auto auth = makeManager();

  // A store build never shows "Debug"; an in-house build shows it only with a debug input beyond connectivity.
  auto store = menu(auth, false);
  // A debug input is present here, so it is the build kind that hides the submenu.
  store.netInspectorBinding = flag("net");
  EXPECT_EQ(find(store.sections(), "account-menu-debug"), nullptr);
  auto connectivityOnly = menu(auth, true);
  connectivityOnly.showConnectivityBinding = flag("connectivity");
  EXPECT_EQ(find(connectivityOnly.sections(), "account-menu-debug"), nullptr);

  auto inHouse = menu(auth, true);
  inHouse.netInspectorBinding = flag("net");
  int cleared = 0;
  inHouse.clearCacheAction = [&] { ++cleared; };
  inHouse.showConnectivityBinding = flag("connectivity");
  std::vector<std::string> copied;
  inHouse.copyToClipboard = [&](std::string s) { copied.push_back(std::move(s)); };
  const auto sections = inHouse.sections();
  const auto* debug = find(sections, "account-menu-debug");
  ASSERT_NE(debug, nullptr);
  std::vector<std::string> children;
  for (const auto& c : debug->children) children.push_back(c.describe());
  // The " <>" line is an entry with neither title nor identifier, between the tools and the build
  // id. Without a commit the build title falls back to the number: "512" becomes "no sha (b512)".
  EXPECT_EQ(children, (std::vector<std::string>{
                          "[network] Network Inspector <account-menu-debug-network>",
                          "[trash] Clear Local Cache <account-menu-debug-clear-cache>",
                          "[dot.radiowaves.left.and.right] Show Connectivity <account-menu-debug-connectivity>",
                          " <>", "[doc.on.doc] no sha (b512) <account-menu-copy-build-id>"}));
  find(sections, "account-menu-debug-network")->action();
  find(sections, "account-menu-debug-clear-cache")->action();
  find(sections, "account-menu-debug-connectivity")->action();
  find(sections, "account-menu-copy-build-id")->action();
  EXPECT_TRUE(flags["net"]);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(flags["connectivity"]);
  // The clipboard gets the build summary, not the title that the entry shows.
  EXPECT_EQ(copied, std::vector<std::string>{"Orvek 1.0 (512)"});
  // Sections are built from the fields at the time of the call, so the new commit shows in a fresh
  // list, by itself and without the number.
  inHouse.build.buildCommit = "abc1234";
  EXPECT_EQ(find(inHouse.sections(), "account-menu-copy-build-id")->title, "abc1234");

  // Lobby: none for no ids, a button for one, a submenu of signed-in accounts for several.
  auto withLobby = menu(auth);
  std::vector<std::string> opened;
  withLobby.lobby = AccountMenuContent::Lobby{{}, [&](const std::string& id) { opened.push_back(id); }};
  EXPECT_EQ(find(withLobby.sections(), "account-menu-lobby"), nullptr);
  // No stored account has this id, yet the button appears and passes it on: a single id is not
  // checked against the accounts.
  withLobby.lobby->accountIDs = {"ghost"};
  auto single = withLobby.sections();
  ASSERT_EQ(find(single, "account-menu-lobby")->kind, AccountMenuEntry::Kind::button);
  find(single, "account-menu-lobby")->action();
  EXPECT_EQ(opened, std::vector<std::string>{"ghost"});
  // With several ids the accounts decide: "ghost" has none and is dropped, so three ids give two
  // children, and A comes before B although B was given first.
  withLobby.lobby->accountIDs = {"B", "A", "ghost"};
  auto several = withLobby.sections();
  const auto* lobby = find(several, "account-menu-lobby");
  ASSERT_EQ(lobby->kind, AccountMenuEntry::Kind::submenu);
  ASSERT_EQ(lobby->children.size(), 2u);
  EXPECT_EQ(lobby->children[0].identifier, "account-menu-lobby-A");
  EXPECT_EQ(lobby->children[1].identifier, "account-menu-lobby-B");

  // Absent inputs hide their entries; voice writes the one provider.
  auto bare = menu(auth);
  bare.subscribeBinding.reset();
  EXPECT_EQ(find(bare.sections(), "account-menu-subscribe"), nullptr);
  EXPECT_EQ(find(bare.sections(), "account-menu-voice"), nullptr);
  std::optional<VoiceProviderKind> provider;
  // The entry depends on the binding being present, not on its value: the provider is still empty
  // when the entry is looked up.
  bare.voiceProviderBinding = Binding<std::optional<VoiceProviderKind>>{
      [&] { return provider; }, [&](std::optional<VoiceProviderKind> v) { provider = v; }};
  find(bare.sections(), "account-menu-voice")->action();
  EXPECT_EQ(provider, VoiceProviderKind::openai);
}

TEST_F(AccountMenuContentTest, EntriesCallTheAccountManager) {
  storeAccounts({account("A", appToken("c-a"), "a@example.com"), account("B", appToken("c-b"), "b@example.com")},
                "A");
  auto auth = makeManager();
  auto m = menu(auth);
  find(m.sections(), "account-menu-all-accounts")->action();
  EXPECT_TRUE(auth->isViewingAllAccounts());
  find(m.sections(), "account-menu-switch-B")->action();
  // Switching is a task; before it ends the active id may still be A. Picking an account also
  // leaves the all-accounts view entered above.
  await(*auth->accountSwitchTask());
  EXPECT_EQ(auth->activeID(), "B");
  EXPECT_FALSE(auth->isViewingAllAccounts());
  find(m.sections(), "account-menu-add-account")->action();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ephemeral);
  find(m.sections(), "account-menu-profile")->action();
  EXPECT_TRUE(flags["profile"]);
  // This identifier belongs to a menu with several accounts and an active one. B is active after
  // the switch above, so signing it out leaves A alone and makes it active.
  find(m.sections(), "account-menu-sign-out-current")->action();
  await(*auth->accountSwitchTask());
  EXPECT_EQ(auth->accounts().size(), 1u);
  EXPECT_EQ(auth->activeID(), "A");
  // The signed-out token is revoked in a task of its own; the test ends when the service has it, so the request
  // does not outlive the service.
  EXPECT_TRUE(vs.runUntil([&] { return service.revoked() == std::vector<std::string>{appToken("c-b")}; }));
}

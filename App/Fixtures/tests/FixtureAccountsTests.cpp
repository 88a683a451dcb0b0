/*
 * Checks the account rules and canned VM data that UITestFixtureData serves, mostly through tables
 * of inputs and expected answers. An Authorization header is turned into an Account, and that
 * account then decides which VMs are visible, listed and reported as active. List and activity
 * texts are decoded into the DrevanWire types, so a changed JSON shape fails here as well as
 * changed data. Tests record VMs in a shared registry and override settings in UserDefaults; a
 * test that looks at both a default and its override reads the default first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "DrevanWire/VM.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

using Account = UITestFixtureData::Account;
// Must equal the token that account() accepts while UITest.FixtureAppToken is not overridden. The
// header table builds its valid rows from it, and the setting test expects it to stop working once
// another token is set.
constexpr std::string_view kToken = "qrvbnd_mockwalk_kyzp_lhsmvq";

// env comes from the ScratchFixtureEnv base, so it is already constructed when SetUp runs and
// still exists in TearDown.
class FixtureAccountsTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs on both sides of a test, so a VM recorded by one test cannot show up in the exact lists
  // another test expects. A test that records VMs can therefore count from an empty registry.
  void reset() {
    UITestFixtureData::resetCreatedVMsForTesting(env);
    fixtureaccount::resetForTesting(env);
  }

  // Keeps the order of the list, so comparisons against the result check order as well as
  // membership.
  std::vector<std::string> names(const std::vector<DrevanWire::VM>& vms) {
    std::vector<std::string> out;
    for (const auto& vm : vms) out.push_back(vm.vmName);
    return out;
  }
};

TEST_F(FixtureAccountsTest, AccountIsDecidedOnlyByTheExactAuthorizationHeader) {
  const std::string token(kToken);
  // An empty optional in header means the request had no such header, which is a different input
  // from an empty string. An empty expected means that no account matches.
  struct Case {
    std::optional<std::string> header;
    std::optional<Account> expected;
  };
  // Only the first two rows are accepted. The others differ by one detail each, such as the case
  // of the scheme or token, an extra space at either end or in the middle, or a missing scheme,
  // which shows that nothing is trimmed or case-folded.
  const std::vector<Case> cases = {
      {"Bearer " + token, Account::primary},
      {"Bearer " + token + "-second", Account::second},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"bearer " + token, std::nullopt},
      {"Bearer " + token + " ", std::nullopt},
      {" Bearer " + token, std::nullopt},
      {"Bearer  " + token, std::nullopt},
      {"Bearer QRVBND_MOCKWALK_KYZP_LHSMVQ", std::nullopt},
      {"Bearer " + token + "-SECOND", std::nullopt},
      {token, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> header;
    // The view points into c.header, which stays alive for the whole iteration.
    if (c.header) header = *c.header;
    EXPECT_EQ(UITestFixtureData::account(env, header), c.expected) << c.header.value_or("<none>");
  }
}

TEST_F(FixtureAccountsTest, TheTokenComesFromOneSetting) {
  platform::UserDefaults::standard().set("UITest.FixtureAppToken", std::string("other-token"));
  EXPECT_EQ(UITestFixtureData::account(env, std::string_view("Bearer other-token")), Account::primary);
  // The second account has no setting of its own: its token is the configured one plus "-second",
  // so it follows the override. The built-in token is replaced, not kept as an alternative.
  EXPECT_EQ(UITestFixtureData::account(env, std::string_view("Bearer other-token-second")), Account::second);
  EXPECT_EQ(UITestFixtureData::account(env, "Bearer " + std::string(kToken)), std::nullopt);
}

TEST_F(FixtureAccountsTest, VisibilityTable) {
  // One VM per owner, recorded before the table runs, so the made-by rows can show that a created
  // VM is visible to its owner alone.
  UITestFixtureData::recordCreatedVM(env, "made-by-second", {}, Account::second);
  UITestFixtureData::recordCreatedVM(env, "made-by-primary", {"x"}, Account::primary);
  struct Case {
    std::string vm;
    bool primary;
    bool second;
  };
  // fixture-alpha is the one name here that both accounts see. Unknown names and a different
  // letter case are visible to neither.
  const std::vector<Case> cases = {
      {"fixture-alpha", true, true},        {"fixture-beta", true, false},   {"fixture-shared-root", true, false},
      {"fixture-shared-web", true, false},  {"fixture-work", false, true},   {"real-drevan", false, false},
      {"made-by-second", false, true},      {"made-by-primary", true, false}, {"unknown", false, false},
      {"FIXTURE-ALPHA", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UITestFixtureData::isVMVisible(env, c.vm, Account::primary), c.primary) << c.vm;
    EXPECT_EQ(UITestFixtureData::isVMVisible(env, c.vm, Account::second), c.second) << c.vm;
  }
  // Has to come after the table, whose real-drevan row expects the VM to be hidden from both
  // accounts. Setting the URL reveals it to the primary account only.
  platform::UserDefaults::standard().set("UITest.DrevanURL", std::string("https://agent.example.test/drevan"));
  EXPECT_TRUE(UITestFixtureData::isVMVisible(env, "real-drevan", Account::primary));
  EXPECT_FALSE(UITestFixtureData::isVMVisible(env, "real-drevan", Account::second));
}

TEST_F(FixtureAccountsTest, VMListsDecodeWithTheAppDecoderPerAccount) {
  auto primary = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, {}, Account::primary));
  EXPECT_EQ(names(primary.vms), (std::vector<std::string>{"fixture-alpha", "fixture-beta"}));
  EXPECT_EQ(names(primary.sharedVMs), (std::vector<std::string>{"fixture-shared-root", "fixture-shared-web"}));
  // teamVMs is optional, so it must be present before it is dereferenced. An empty list is
  // expected here, not a missing key.
  ASSERT_TRUE(primary.teamVMs);
  EXPECT_TRUE(primary.teamVMs->empty());
  EXPECT_TRUE(primary.teamSharedVMs.empty());
  EXPECT_EQ(primary.vms[0].emoji, "\U0001F170\uFE0F");
  EXPECT_EQ(primary.vms[0].comment, "Personal website and blog");
  EXPECT_EQ(primary.vms[0].drevanURL, "https://fixture-alpha.vm.orvek.invalid/drevan");
  ASSERT_TRUE(primary.vms[0].createdAt);
  // fixture-alpha is dated 90 days before the fixture epoch: 1800000000 - 7776000 = 1792224000.
  EXPECT_DOUBLE_EQ(primary.vms[0].createdAt->unixSeconds(), 1800000000.0 - 90 * 86400.0);
  EXPECT_FALSE(primary.vms[1].comment);
  EXPECT_EQ(primary.sharedVMs[0].access, (DrevanWire::VMAccess{true, true, false}));
  EXPECT_EQ(primary.sharedVMs[1].access, (DrevanWire::VMAccess{true, false, false}));
  EXPECT_EQ(primary.sharedVMs[0].ownerEmail, "teammate@example.com");

  // The same fixture-alpha that the primary account owns appears here as a shared VM, with the
  // primary account's address as its owner.
  auto second = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, {}, Account::second));
  EXPECT_EQ(names(second.vms), (std::vector<std::string>{"fixture-work"}));
  EXPECT_EQ(names(second.sharedVMs), (std::vector<std::string>{"fixture-alpha"}));
  EXPECT_EQ(second.sharedVMs[0].ownerEmail, "fixture@example.com");
  EXPECT_EQ(second.vms[0].creatorEmail, "fixture-second@example.com");
  EXPECT_FALSE(second.vms[0].createdAt);
}

TEST_F(FixtureAccountsTest, CanonicalTextIsCompactWithSortedKeys) {
  auto text = UITestFixtureData::vmListJSON(env, std::string_view("fixture-beta"), Account::primary);
  // rfind with position 0 matches only at the start, so this is a prefix check. The date is 30
  // days before the epoch 1800000000, which is 2027-01-15 08:00 UTC.
  EXPECT_EQ(text.rfind("{\"shared_vms\":[],\"team_shared_vms\":[],\"team_vms\":[],\"vms\":[{\"created_at\":"
                       "\"2026-12-16T08:00:00.000Z\",\"creator_email\":",
                       0),
            0u)
      << text;
  // The slashes are written as \/ in the JSON itself, so the comparison is on the exact bytes and
  // not on the decoded path.
  EXPECT_EQ(UITestFixtureData::emptyHomeDirectoryJSON(), "{\"entries\":[],\"path\":\"\\/home\\/orvek\"}");
}

TEST_F(FixtureAccountsTest, FilteredListsKeepOnlyTheNamedVM) {
  struct Case {
    Account account;
    std::string name;
    std::vector<std::string> vms;
    std::vector<std::string> shared;
  };
  // The filter narrows what the account can already see and keeps each VM in its own list:
  // fixture-alpha lands in vms for its owner and in shared for the second account. Naming a VM the
  // account cannot see gives two empty lists, not an error.
  const std::vector<Case> cases = {
      {Account::second, "fixture-alpha", {}, {"fixture-alpha"}},
      {Account::primary, "fixture-alpha", {"fixture-alpha"}, {}},
      {Account::primary, "fixture-shared-web", {}, {"fixture-shared-web"}},
      {Account::primary, "fixture-work", {}, {}},
  };
  for (const auto& c : cases) {
    auto list = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, c.name, c.account));
    EXPECT_EQ(names(list.vms), c.vms) << c.name;
    EXPECT_EQ(names(list.sharedVMs), c.shared) << c.name;
    EXPECT_TRUE(list.teamSharedVMs.empty());
  }
}

TEST_F(FixtureAccountsTest, ListCommandNamesAVMByItsFirstNonFlagWord) {
  struct Case {
    std::string command;
    std::optional<std::string> name;
  };
  // The command word must be exactly "ls", repeated spaces are skipped, and words starting with a
  // dash are passed over. In "ls -l fixture-beta x" the flag is skipped, fixture-beta is taken and
  // x is ignored.
  const std::vector<Case> cases = {
      {"ls", std::nullopt},          {"ls fixture-alpha", "fixture-alpha"}, {"ls  -l  --json", std::nullopt},
      {"ls -l fixture-beta x", "fixture-beta"}, {"ls --json", std::nullopt}, {"lsx fixture-alpha", std::nullopt},
      {"new fixture-alpha", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UITestFixtureData::vmNameOfListCommand(c.command), c.name) << c.command;
}

TEST_F(FixtureAccountsTest, CreatedVMsAreListedForTheirOwnerInRegistryOrder) {
  UITestFixtureData::recordCreatedVM(env, "fixture-new", {}, Account::primary);
  UITestFixtureData::recordCreatedVM(env, "fixture-bulk-00", {"bulk", "team-0"}, Account::primary);
  UITestFixtureData::recordCreatedVM(env, "second-made", {"a"}, Account::second);
  // Recording fixture-new again does not add a second entry but moves the name to the end. Four
  // calls leave three entries: fixture-bulk-00, second-made, fixture-new.
  UITestFixtureData::recordCreatedVM(env, "fixture-new", {}, Account::primary);
  ASSERT_EQ(UITestFixtureData::createdVMs(env).size(), 3u);
  EXPECT_EQ(UITestFixtureData::createdVMs(env).back().name, "fixture-new");

  platform::UserDefaults::standard().set("UITest.DrevanURL", std::string("http://127.0.0.1:9/drevan"));
  auto primary = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, {}, Account::primary));
  // The built-in VMs come first, then the account's created ones in registry order, then
  // real-drevan, which is present because the URL was set above. The indexes 2, 3 and 4 used below
  // rely on this order.
  EXPECT_EQ(names(primary.vms), (std::vector<std::string>{"fixture-alpha", "fixture-beta", "fixture-bulk-00",
                                                           "fixture-new", "real-drevan"}));
  EXPECT_EQ(primary.vms[3].emoji, "\U0001F195");
  ASSERT_TRUE(primary.vms[3].createdAt);
  EXPECT_GE(primary.vms[3].createdAt->unixSeconds(), 1800000001.0);  // at least a second after the epoch
  EXPECT_EQ(primary.vms[4].drevanURL, "http://127.0.0.1:9/drevan");
  EXPECT_EQ(primary.vms[2].tags, (std::vector<std::string>{"bulk", "team-0"}));

  auto second = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, {}, Account::second));
  EXPECT_EQ(names(second.vms), (std::vector<std::string>{"fixture-work", "second-made"}));
  EXPECT_EQ(second.vms[1].creatorEmail, "fixture-second@example.com");
}

TEST_F(FixtureAccountsTest, LastActivityDecodesPerAccount) {
  struct Case {
    Account account;
    std::string other;
    double offset;
  };
  // Both accounts see fixture-alpha active exactly at the epoch. The second entry lies slightly
  // earlier: 1799999900 for fixture-beta and 1799999950 for fixture-work.
  for (const auto& c : {Case{Account::primary, "fixture-beta", -100}, Case{Account::second, "fixture-work", -50}}) {
    auto text = UITestFixtureData::lastActivityJSON(env, c.account);
    auto reply = platform::decodeJson<DrevanWire::VMsLastActivityResponse>(text);
    ASSERT_EQ(reply.vms.size(), 2u);
    EXPECT_EQ(reply.vms[0].name, "fixture-alpha");
    ASSERT_TRUE(reply.vms[0].lastActivityAt);
    EXPECT_DOUBLE_EQ(reply.vms[0].lastActivityAt->unixSeconds(), 1800000000.0);
    EXPECT_EQ(reply.vms[1].name, c.other);
    ASSERT_TRUE(reply.vms[1].lastActivityAt);
    EXPECT_DOUBLE_EQ(reply.vms[1].lastActivityAt->unixSeconds(), 1800000000.0 + c.offset);
  }
}

TEST_F(FixtureAccountsTest, WebURLAndItsVMName) {
  EXPECT_EQ(UITestFixtureData::webURL(env), "https://fixture-alpha.vm.orvek.invalid");
  platform::UserDefaults::standard().set("UITest.WebURL", std::string("https://custom.example.test"));
  EXPECT_EQ(UITestFixtureData::webURL(env), "https://custom.example.test");
  // The override reaches the VM list too, where it becomes the HTTPS address of fixture-alpha.
  auto list = platform::decodeJson<DrevanWire::VMListResponse>(UITestFixtureData::vmListJSON(env, {}, Account::primary));
  EXPECT_EQ(list.vms[0].httpsURL, "https://custom.example.test");

  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // The name is the host label in front of the fixture domain. The bare domain has no such label,
  // and the last row has the domain in the middle of the host, where it does not count because it
  // must end the host.
  const std::vector<Case> cases = {
      {"https://fixture-beta.vm.orvek.invalid/drevan/api/conversations", "fixture-beta"},
      {"https://vm.orvek.invalid/", std::nullopt},
      {"https://other.example.test/x", std::nullopt},
      {"not a url", std::nullopt},
      {"https://a.vm.orvek.invalid.evil.test/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UITestFixtureData::vmName(c.url), c.name) << c.url;
}

TEST_F(FixtureAccountsTest, ListFailsOnlyOnceWhenAsked) {
  // Set before the backend is built, so the flag is in place whenever the backend reads it.
  platform::UserDefaults::standard().set("UITest.FailVMListOnce", true);
  auto backend = makeFixtureBackend(platform::AppContext({.standardDefaults = &platform::UserDefaults::standard()}));
  // The first call uses up the failure, so asking has a side effect and the order of these three
  // lines matters.
  EXPECT_TRUE(backend->shouldFailVMListOnce());
  EXPECT_FALSE(backend->shouldFailVMListOnce());
  EXPECT_FALSE(backend->shouldFailVMListOnce());
}

}  // namespace
}  // namespace orvek

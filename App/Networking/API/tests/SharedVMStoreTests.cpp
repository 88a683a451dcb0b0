// The app-group VM store: per-account saves, the merged read with its legacy fallback, background saves and the
// raw-upload list.

#include <gtest/gtest.h>

#include <memory>

#include <set>
#include <string>
#include <vector>

#include "App/Networking/API/SharedVMStore.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

using orvek::SharedVMSummary;
namespace SharedVMStore = orvek::SharedVMStore;
namespace Config = orvek::SharedAppConfiguration;

// Runs the VM store against a preferences root in a temporary directory, so the tests leave the
// user's own settings alone. Saves write one list per account key, and the merged read combines
// those keys or falls back to the older single list, which the tests plant directly in the
// defaults. Background saves have to be waited for before their result is read. The last test
// covers the withdrawal of share suggestions, whose handler is set globally and must be reset
// afterwards.
SharedVMSummary vm(std::string name, std::optional<double> activity = std::nullopt) {
  SharedVMSummary s;
  s.vmName = std::move(name);
  s.status = "running";
  if (activity) s.lastActivityAt = platform::Instant::fromReference(*activity);
  return s;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> names(const std::vector<SharedVMSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.vmName);
  return out;
}

class SharedVMStoreTest : public ::testing::Test {
 protected:
  // Declared before defaultsRoot because members are destroyed in reverse order: the directory
  // must outlive the defaults root that points into it.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};

  platform::UserDefaults& defaults() { return Config::sharedDefaults(); }
  // Writes the single older key directly, because the saves in these tests go to the per-account
  // keys.
  void storeLegacy(const std::vector<SharedVMSummary>& list) {
    defaults().set(Config::cachedVMSummariesKey,
                   platform::DefaultsData::fromString(orvek::encodeSharedVMSummaries(list)));
  }
};

TEST_F(SharedVMStoreTest, SaveKeepsStoredActivityDropsMissingVMsAndSkipsUnchangedWrites) {
  SharedVMStore::save({vm("a", 100), vm("b", 200), vm("gone", 300)}, "acc");
  // The second save meets each merge case: "a" has no date and keeps 100, "b" brings 250 over the
  // stored 200, "gone" is left out and must vanish, and "new" has no stored entry to take a date
  // from.
  SharedVMStore::save({vm("a"), vm("b", 250), vm("new")}, "acc");

  const auto stored = SharedVMStore::load("acc");
  ASSERT_EQ(names(stored), (std::vector<std::string>{"a", "b", "new"}));
  EXPECT_EQ(stored[0].lastActivityAt, platform::Instant::fromReference(100));  // kept from the stored entry
  EXPECT_EQ(stored[1].lastActivityAt, platform::Instant::fromReference(250));  // the fresh date wins
  EXPECT_FALSE(stored[2].lastActivityAt);
  for (const auto& s : stored) EXPECT_EQ(s.accountID, "acc");

  const auto key = Config::cachedVMSummariesKeyForAccount("acc");
  const auto bytes = defaults().dataForKey(key)->toString();
  // Members are expected in alphabetical order, checked on two pairs; a fixed order gives equal
  // lists equal bytes.
  EXPECT_LT(bytes.find("\"accountID\""), bytes.find("\"hasShellAccess\""));
  EXPECT_LT(bytes.find("\"status\""), bytes.find("\"vmName\""));

  int writes = 0;
  // Counts changes of this account's key alone, so a write to another key would not disturb the
  // numbers below.
  auto token = defaults().addChangeObserver([&](const std::string& changed) { writes += changed == key ? 1 : 0; });
  // "a" again comes without a date, but merging restores the stored 100, so the result equals what
  // is stored and nothing is written.
  SharedVMStore::save({vm("a"), vm("b", 250), vm("new")}, "acc");
  EXPECT_EQ(writes, 0);
  // Dropping two VMs is a real change and must give exactly one write.
  SharedVMStore::save({vm("a")}, "acc");
  EXPECT_EQ(writes, 1);
  // The observer refers to the local counter and key, so it has to be removed before they go out
  // of scope.
  defaults().removeChangeObserver(token);
}

TEST_F(SharedVMStoreTest, LoadAllReadsTheLegacyListOnlyWhenNoAccountKeyExists) {
  struct Case {
    const char* name;
    std::vector<std::string> accounts;
    std::optional<std::string> legacyID;
    std::optional<std::string> keyedValue;  // stored under "acc"'s key before the read
    std::vector<std::string> expected;
  };
  const std::string validA = orvek::encodeSharedVMSummaries({vm("mine", 50)});
  // What matters is whether a keyed entry exists, not whether it can be read: "not json" yields an
  // empty result without reaching the older list.
  const std::vector<Case> cases = {
      {"no keyed entry: the legacy list, stamped", {"acc"}, "legacy", std::nullopt, {"old1", "old2"}},
      {"no accounts at all still reads it", {}, "legacy", std::nullopt, {"old1", "old2"}},
      {"without a legacy id it is never read", {"acc"}, std::nullopt, std::nullopt, {}},
      {"an undecodable keyed entry keeps it unread", {"acc"}, "legacy", "not json", {}},
      {"a keyed entry keeps it unread", {"acc"}, "legacy", validA, {"mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one defaults root, so the keyed entry of the row before is cleared first and
    // the older list is written afresh.
    defaults().removeObject(Config::cachedVMSummariesKeyForAccount("acc"));
    storeLegacy({vm("old1", 20), vm("old2", 10)});
    if (c.keyedValue) {
      defaults().set(Config::cachedVMSummariesKeyForAccount("acc"), platform::DefaultsData::fromString(*c.keyedValue));
    }
    const auto merged = SharedVMStore::loadAll(c.accounts, c.legacyID);
    EXPECT_EQ(names(merged), c.expected);
    for (const auto& s : merged) {
      if (s.vmName.starts_with("old")) {
        // The stored entries carry no account; the read fills in the legacy id that was passed to
        // it.
        EXPECT_EQ(s.accountID, c.legacyID);
        EXPECT_TRUE(s.lastActivityAt);  // unchanged by the stamp
      }
    }
  }
  // An absent list and an undecodable one both give nothing, so the caller gets no half-read list.
  defaults().removeObject(Config::cachedVMSummariesKey);
  EXPECT_FALSE(SharedVMStore::loadLegacy());
  defaults().set(Config::cachedVMSummariesKey, platform::DefaultsData::fromString("[{]"));
  EXPECT_FALSE(SharedVMStore::loadLegacy());
}

TEST_F(SharedVMStoreTest, LoadAllGivesOneSummaryPerVMNewestFirst) {
  SharedVMStore::save({vm("shared", 10), vm("a", 5)}, "A");
  SharedVMStore::save({vm("shared", 30), vm("b", 20)}, "B");
  // The preferred account's entry of a VM both list is the one kept.
  const auto merged = SharedVMStore::loadAll({"A", "B"}, "A");
  // The order follows the dates of the entries that were kept: "b" has 20, "shared" has A's 10 and
  // "a" has 5. Had B's entry with 30 been kept, "shared" would come first.
  EXPECT_EQ(names(merged), (std::vector<std::string>{"b", "shared", "a"}));
  EXPECT_EQ(merged[1].accountID, "A");
}

TEST_F(SharedVMStoreTest, BackgroundSavesRunInOrder) {
  // Save number i holds i VMs and replaces the list before it. Only if the twentieth save runs
  // last are 20 entries left; an earlier one finishing late would leave fewer.
  for (int i = 1; i <= 20; ++i) {
    std::vector<SharedVMSummary> list;
    for (int j = 0; j < i; ++j) list.push_back(vm("vm" + std::to_string(j)));
    SharedVMStore::saveInBackground(std::move(list), "acc");
  }
  // The saves are asynchronous, so reading before this wait could see an older list.
  SharedVMStore::waitForBackgroundSaves();
  EXPECT_EQ(SharedVMStore::load("acc").size(), 20u);
}

TEST_F(SharedVMStoreTest, BackgroundSaveOfASharedListWritesItForTheAccount) {
  // The list is shared and const, so the account id checked below has to be put on the stored
  // entries, not on the caller's list.
  const auto list = std::make_shared<const std::vector<SharedVMSummary>>(
      std::vector<SharedVMSummary>{vm("b", 20), vm("a", 10)});
  SharedVMStore::saveInBackground(list, "acc");
  // Queued through the overload that takes the list by value, for a second account, to show that
  // neither save ends up under the other's key.
  SharedVMStore::saveInBackground(std::vector<SharedVMSummary>{vm("c")}, "other");
  SharedVMStore::waitForBackgroundSaves();
  EXPECT_EQ(names(SharedVMStore::load("acc")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(names(SharedVMStore::load("other")), (std::vector<std::string>{"c"}));
  EXPECT_EQ(SharedVMStore::load("acc").front().accountID, "acc");
}

TEST_F(SharedVMStoreTest, RawUploadListHoldsEachURLOnce) {
  // URLs are compared as plain strings: the repeat is dropped, but the one with a trailing slash
  // is an entry of its own.
  SharedVMStore::markRawUploadSupported("https://a.example");
  SharedVMStore::markRawUploadSupported("https://a.example");
  SharedVMStore::markRawUploadSupported("https://a.example/");
  EXPECT_EQ(defaults().stringArrayForKey(Config::rawUploadSupportedDrevanURLsKey),
            (std::vector<std::string>{"https://a.example", "https://a.example/"}));
  EXPECT_TRUE(SharedVMStore::isRawUploadSupported("https://a.example"));
  // The comparison is case-sensitive even in the host part.
  EXPECT_FALSE(SharedVMStore::isRawUploadSupported("https://A.example"));
}

TEST_F(SharedVMStoreTest, PruneWithdrawsOnlyNamesNoListHoldsAnyMore) {
  std::vector<std::set<std::string>> withdrawn;
  orvek::ShareSuggestions::setPruneHandler([&](const std::set<std::string>& names) { withdrawn.push_back(names); });
  platform::LogCapture capture;
  // The first set is the current names and the second the earlier ones. Neither call has an
  // earlier name that is now missing, so the handler and the log both stay silent.
  orvek::ShareSuggestions::prune({"a", "b"}, {"a", "b"});
  orvek::ShareSuggestions::prune({"a"}, {});
  EXPECT_TRUE(withdrawn.empty());
  EXPECT_TRUE(capture.messages("ShareSuggestions").empty());

  // Earlier {a, gone} minus current {a, new} leaves "gone"; a name that has only just appeared is
  // not reported.
  orvek::ShareSuggestions::prune({"a", "new"}, {"a", "gone"});
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0], (std::set<std::string>{"gone"}));
  EXPECT_EQ(capture.messages("ShareSuggestions"), (std::vector<std::string>{"pruned 1 VM donations"}));
  // The handler refers to the local vector and would outlive it if it stayed set.
  orvek::ShareSuggestions::setPruneHandler(nullptr);
}

}  // namespace

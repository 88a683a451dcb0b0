// The merge of several accounts' VM lists into the all-accounts feed.

#include <gtest/gtest.h>

#include "App/SignIn/AccountScopedVMEntry.h"

using namespace orvek;

namespace {

// Feeds small hand-written VM records through the merge that turns several accounts' lists into
// one feed, and compares most results by their "account:vm" ids. Helpers turn the records into
// full entries and keep the nesting of lists. The tests look in turn at which account represents a
// group of equal names, which date the merged entry carries, and how the feed is ordered.
struct E {
  std::string account;
  std::string vm;
  bool shell = true;
  VMShareKind share = VMShareKind::own;
  std::optional<double> activity;  // seconds since the reference date
};

// The name goes into both the VM and its feed summary. Without an activity the entry's date stays
// unset, and the summary's date is not filled here, so a test that needs it sets it itself.
AccountScopedVMEntry entry(const E& e) {
  AccountScopedVMEntry out;
  out.accountID = e.account;
  out.vm.vmName = e.vm;
  out.vm.hasShellAccess = e.shell;
  out.vm.shareKind = e.share;
  out.recent.vmName = e.vm;
  if (e.activity) out.lastActivityAt = platform::Instant::fromReference(*e.activity);
  return out;
}

std::vector<std::vector<AccountScopedVMEntry>> lists(const std::vector<std::vector<E>>& in) {
  std::vector<std::vector<AccountScopedVMEntry>> out;
  for (const auto& list : in) {
    out.emplace_back();
    for (const auto& e : list) out.back().push_back(entry(e));
  }
  return out;
}

// "account:vm" of each merged entry, in order.
std::vector<std::string> ids(const std::vector<AccountScopedVMEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id());
  return out;
}

}  // namespace

TEST(AccountScopedVMEntryMerge, ChoiceTable) {
  struct Case {
    const char* name;
    std::vector<std::vector<E>> input;
    std::optional<std::string> preferred;
    std::vector<std::string> expected;
  };
  // The rows show the rules in order: shell access, own over shared, the preferred account, later
  // activity, smallest account id. The preference counts just among the entries still left: with A
  // preferred but lacking shell access, B at 5 and C at 9 remain, and C wins. Preferring "Z",
  // which is in no list, leaves the tie at 5 to the ids, so A beats B.
  const Case cases[] = {
      {"no lists", {}, std::nullopt, {}},
      {"only empty lists", {{}, {}}, "A", {}},
      {"shell access wins over preference and activity",
       {{{"A", "vm", false, VMShareKind::own, 500}}, {{"B", "vm", true, VMShareKind::direct, 1}}}, "A", {"B:vm"}},
      {"owner wins among those with shell access",
       {{{"A", "vm", true, VMShareKind::team, 500}}, {{"B", "vm", true, VMShareKind::own, 1}}}, std::nullopt,
       {"B:vm"}},
      {"preferred account wins even with older activity",
       {{{"A", "vm", true, VMShareKind::own, 1}}, {{"B", "vm", true, VMShareKind::own, 500}}}, "A", {"A:vm"}},
      {"preference that lost the access rule does not apply",
       {{{"A", "vm", false, VMShareKind::own, 1}}, {{"B", "vm", true, VMShareKind::own, 5}},
        {{"C", "vm", true, VMShareKind::own, 9}}},
       "A", {"C:vm"}},
      {"later activity without a preference",
       {{{"A", "vm", true, VMShareKind::own, 1}}, {{"B", "vm", true, VMShareKind::own, 5}}}, std::nullopt, {"B:vm"}},
      {"equal dates: smallest account id",
       {{{"B", "vm", true, VMShareKind::own, 5}}, {{"A", "vm", true, VMShareKind::own, 5}}}, "Z", {"A:vm"}},
      {"no dates: smallest account id",
       {{{"B", "vm", true, VMShareKind::own, {}}}, {{"A", "vm", true, VMShareKind::own, {}}}}, std::nullopt,
       {"A:vm"}},
      {"names compare case-sensitively when grouping",
       {{{"A", "vm", true, VMShareKind::own, 2}}, {{"B", "VM", true, VMShareKind::own, 1}}}, std::nullopt,
       {"A:vm", "B:VM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(AccountScopedVMEntry::mergedEntries(lists(c.input), c.preferred)), c.expected);
  }
}

TEST(AccountScopedVMEntryMerge, MergedEntryCarriesTheLatestActivityOfItsGroup) {
  // A represents the group because it has shell access, but the date 900 comes from B, which lost:
  // the entry and its date are chosen separately.
  auto merged = AccountScopedVMEntry::mergedEntries(
      lists({{{"A", "vm", true, VMShareKind::own, 1}}, {{"B", "vm", false, VMShareKind::own, 900}}}), "A");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].accountID, "A");
  EXPECT_EQ(merged[0].lastActivityAt, platform::Instant::fromReference(900));

  // Without any date in the group, the chosen entry's feed summary date is used.
  auto lone = entry({"A", "vm", true, VMShareKind::own, {}});
  lone.recent.lastActivityAt = platform::Instant::fromReference(42);
  auto chosen = AccountScopedVMEntry::representative({lone}, std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->lastActivityAt, platform::Instant::fromReference(42));
  // An empty group has no representative, so the answer is an empty optional.
  EXPECT_EQ(AccountScopedVMEntry::representative({}, std::nullopt), std::nullopt);
}

TEST(AccountScopedVMEntryMerge, FeedOrder) {
  // gamma at 20 leads. alpha and Beta tie at 10, where a plain byte comparison would put Beta
  // first, since capitals sort before small letters. Grouping, by contrast, does tell case apart.
  auto merged = AccountScopedVMEntry::mergedEntries(lists({{{"A", "zeta", true, VMShareKind::own, {}},
                                                            {"A", "Beta", true, VMShareKind::own, 10},
                                                            {"A", "alpha", true, VMShareKind::own, 10},
                                                            {"A", "gamma", true, VMShareKind::own, 20},
                                                            {"A", "Delta", true, VMShareKind::own, {}}}}),
                                                    std::nullopt);
  // Later dates first; equal dates and missing dates by name ignoring case; undated entries last.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"A:gamma", "A:alpha", "A:Beta", "A:Delta", "A:zeta"}));
}

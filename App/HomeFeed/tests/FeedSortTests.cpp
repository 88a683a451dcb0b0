/*
 * Pins down the orders FeedSort and ConversationPin give to feed rows, VM lists and tag groups,
 * and the VM picked for a new chat. Most tests build a small input with the helpers of
 * FeedRowsTestSupport.h, run one function and compare the outcome with a literal list. Rows are
 * compared through itemKeys, which turns them into strings such as "conv:a/c1" or "vm:a", so a
 * failure prints the order itself. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Conversation/ConversationPin.h"
#include "App/HomeFeed/FeedSort.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;
using Keys = std::vector<std::string>;

// Only the keys are compared, so a row counts by its identity and position; a sort that altered a
// title or a date would not show here.
struct FeedSortCase {
  const char* name;
  std::vector<RecentFeedItem> input;
  Keys expected;
};

// Rows with equal dates still get a fixed order, settled by kind, VM name or conversation id. A
// date of 0 is a real date, so "dated" comes before the undated "bee". Digits compare by value
// first: "bulk-7" and "bulk-007" are both 7 and fall back to plain order, where '0' is below '7',
// while "bulk-08" is 8 and goes last.
TEST(FeedSortOrderTests, RecentOrder) {
  const std::vector<FeedSortCase> cases = {
      {"conversation before VM at the same date", {vmItem("a", 100), convItem("a", "c1", 100)}, {"conv:a/c1", "vm:a"}},
      {"same instant on VMs b and a: a first", {convItem("b", "x", 50), convItem("a", "y", 50)},
       {"conv:a/y", "conv:b/x"}},
      {"same VM: smaller id first", {convItem("a", "z", 50), convItem("a", "m", 50)}, {"conv:a/m", "conv:a/z"}},
      {"undated VMs last, by name", {vmItem("zed"), vmItem("bee"), convItem("q", "c", 1), vmItem("dated", 0)},
       {"conv:q/c", "vm:dated", "vm:bee", "vm:zed"}},
      {"newest first", {convItem("a", "old", 1), convItem("a", "new", 9), vmItem("v", 5)},
       {"conv:a/new", "vm:v", "conv:a/old"}},
      {"plain order of names: Zeta before alpha", {vmItem("alpha"), vmItem("Zeta")}, {"vm:Zeta", "vm:alpha"}},
      {"numbers in names by value", {vmItem("bulk-10"), vmItem("bulk-100"), vmItem("bulk-2"), vmItem("bulk-1")},
       {"vm:bulk-1", "vm:bulk-2", "vm:bulk-10", "vm:bulk-100"}},
      {"leading zeros: plain order decides", {vmItem("bulk-7"), vmItem("bulk-007"), vmItem("bulk-08")},
       {"vm:bulk-007", "vm:bulk-7", "vm:bulk-08"}},
      {"empty", {}, {}},
      {"one element", {vmItem("only")}, {"vm:only"}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message; EXPECT rather than ASSERT lets the remaining
    // cases run after one fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemKeys(FeedSort::sortedRecent(c.input)), c.expected);
  }
}

// Conversations are placed by title and VMs by name in one sequence, ignoring case. An empty title
// must be compared as the text shown for it: as "Untitled" it lands between "Tomato" and "zulu",
// whereas an empty string would come first.
TEST(FeedSortOrderTests, AlphabeticalOrder) {
  const std::vector<FeedSortCase> cases = {
      {"apple before Banana", {convItem("v", "1", 0, "Banana"), convItem("v", "2", 0, "apple")}, {"conv:v/2", "conv:v/1"}},
      {"empty title sorts as Untitled", {convItem("v", "1", 0, ""), convItem("v", "2", 0, "Tomato"), vmItem("zulu")},
       {"conv:v/2", "conv:v/1", "vm:zulu"}},
      {"titles differing only in case keep input order", {convItem("v", "1", 0, "Same"), convItem("v", "2", 0, "same")},
       {"conv:v/1", "conv:v/2"}},
      {"VMs and conversations interleave", {vmItem("mango"), convItem("v", "1", 0, "kiwi"), vmItem("apple")},
       {"vm:apple", "conv:v/1", "vm:mango"}},
      {"numbers by value, case ignored", {vmItem("Bulk-10"), vmItem("bulk-9"), convItem("v", "1", 0, "bulk-100")},
       {"vm:bulk-9", "vm:Bulk-10", "conv:v/1"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemKeys(FeedSort::sortedAlphabetical(c.input)), c.expected);
    // The same order for the rows given as pointers, which stay the rows they point to.
    std::vector<const RecentFeedItem*> pointers;
    // The pointers lead into c.input, which outlives them. Taking item by value here would leave
    // each pointer dangling after its pass.
    for (const auto& item : c.input) pointers.push_back(&item);
    std::vector<RecentFeedItem> pointed;
    for (const auto* item : FeedSort::sortedAlphabetical(pointers)) pointed.push_back(*item);
    EXPECT_EQ(itemKeys(pointed), c.expected);
  }
}

// Pinning is a separate pass over a sorted list, so it has to run last. The pinned row has the
// oldest date (1) and the last title ("zz"), so neither key would bring it to the front; the other
// two rows keep the order the sort gave them.
TEST(FeedSortOrderTests, PinnedFirstAfterEitherOrder) {
  const std::vector<RecentFeedItem> items = {convItem("v", "new", 100, "new"), convItem("v", "pinned", 1, "zz", true),
                                             convItem("v", "apple", 50, "apple")};
  EXPECT_EQ(itemKeys(ConversationPin::pinnedFirst(FeedSort::sortedRecent(items))),
            (Keys{"conv:v/pinned", "conv:v/new", "conv:v/apple"}));
  EXPECT_EQ(itemKeys(ConversationPin::pinnedFirst(FeedSort::sortedAlphabetical(items))),
            (Keys{"conv:v/pinned", "conv:v/apple", "conv:v/new"}));
  EXPECT_TRUE(ConversationPin::pinnedFirst({}).empty());
}

// The lower rank wins, then the newer date, and nothing else counts: the pinned row of rank 1
// stays behind an older, unpinned row of rank 0.
TEST(FeedSortOrderTests, SearchRankOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<RecentFeedItem, int>> input;
    Keys expected;
  };
  const std::vector<Case> cases = {
      {"rank 0 before a newer rank 1", {{convItem("v", "newer", 100), 1}, {convItem("v", "older", 1), 0}},
       {"conv:v/older", "conv:v/newer"}},
      {"equal ranks newest first", {{convItem("v", "a", 1), 1}, {convItem("v", "b", 5), 1}}, {"conv:v/b", "conv:v/a"}},
      {"pinned gets no precedence", {{convItem("v", "pin", 1, "p", true), 1}, {convItem("v", "x", 0), 0}},
       {"conv:v/x", "conv:v/pin"}},
      {"equal rank and date keep input order", {{convItem("v", "b", 5), 0}, {convItem("v", "a", 5), 0}},
       {"conv:v/b", "conv:v/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ranked = c.input;
    // The sort must be stable, because the comparator does not separate rows of equal rank and
    // date; std::sort could return "b" and "a" of the last case in either order.
    std::stable_sort(ranked.begin(), ranked.end(), FeedSort::searchRankComparator);
    std::vector<RecentFeedItem> items;
    for (const auto& [item, rank] : ranked) items.push_back(item);
    EXPECT_EQ(itemKeys(items), c.expected);
  }
}

// A group's key is the VM's whole tag set in sorted order, so "vac" with {"c", "a"} lands in one
// group {"a", "c"} and not in two. The group without tags comes last, although its first row opens
// the feed.
TEST(FeedSortOrderTests, TagGroupOrder) {
  const std::vector<VMListItem> vms = {listedVM("plain"), listedVM("vb", {"b"}), listedVM("vac", {"c", "a"}),
                                       listedVM("vB", {"B"})};
  const std::vector<RecentFeedItem> items = {vmItem("plain"), vmItem("vb"), vmItem("vac"), vmItem("vB"),
                                             convItem("vb", "c1", 0), vmItem("unlisted")};
  const auto groups = FeedSort::groupFeedByTags(items, vms);
  // Stops the test on a wrong count, since the lines below index up to groups[3].
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].key, (Keys{"a", "c"}));
  EXPECT_EQ(groups[0].title, "#a \u00B7 #c");
  EXPECT_EQ(groups[1].key, (Keys{"b"}));  // "b" and "B" are equal: first appearance wins
  // A conversation has no tags of its own here: it joins the group of its VM, found by name.
  EXPECT_EQ(itemKeys(groups[1].items), (Keys{"vm:vb", "conv:vb/c1"}));
  EXPECT_EQ(groups[2].key, (Keys{"B"}));
  EXPECT_TRUE(groups[3].key.empty());
  EXPECT_EQ(groups[3].title, "Untagged");
  // A VM missing from the list has no known tags, so its row is kept as untagged rather than
  // dropped.
  EXPECT_EQ(itemKeys(groups[3].items), (Keys{"vm:plain", "vm:unlisted"}));

  // The empty key needs its own rule, as a plain vector comparison would put {} before {"b"}. Two
  // empty keys must not be less than each other, or the comparator would break the strict ordering
  // that standard sorts require.
  EXPECT_TRUE(FeedSort::tagGroupKeyComparator({"b"}, {}));
  EXPECT_FALSE(FeedSort::tagGroupKeyComparator({}, {"b"}));
  EXPECT_FALSE(FeedSort::tagGroupKeyComparator({}, {}));
}

TEST(FeedSortOrderTests, TagsAndPlainNames) {
  EXPECT_EQ(FeedSort::allVMTags({listedVM("a", {"web", "Alpha"}), listedVM("b", {"beta", "web"})}),
            (Keys{"Alpha", "beta", "web"}));
  EXPECT_EQ(FeedSort::plainSorted(Keys{"alpha", "Zeta", "beta"}), (Keys{"Zeta", "alpha", "beta"}));
  // Canonically equivalent spellings are one name: composed and decomposed é sort equal (input order kept).
  EXPECT_FALSE(FeedSort::plainLess("caf\xC3\xA9", "cafe\xCC\x81"));
  // By bytes this would be true, since 'e' (0x65) is below 0xC3. Only false in both directions
  // makes the two spellings equal to a sort.
  EXPECT_FALSE(FeedSort::plainLess("cafe\xCC\x81", "caf\xC3\xA9"));
}

// A VM ranks by its newest feed item: "busy" has 50 and 5, so it beats "quiet" with 10 although
// "quiet" appears first. VMs without feed items follow in list order. The flag decides whether the
// team VM takes part.
TEST(FeedSortOrderTests, VMRecencyOrder) {
  const std::vector<VMListItem> vms = {listedVM("idle1"), listedVM("shared", {}, VMShareKind::team),
                                       listedVM("busy"), listedVM("quiet"), listedVM("idle2")};
  const std::vector<RecentFeedItem> feed = {vmItem("quiet", 10), convItem("busy", "c", 50), vmItem("busy", 5),
                                            convItem("shared", "s", 99)};
  EXPECT_EQ(FeedSort::vmOrderByRecency(feed, vms, false), (Keys{"busy", "quiet", "idle1", "idle2"}));
  EXPECT_EQ(FeedSort::vmOrderByRecency(feed, vms, true), (Keys{"shared", "busy", "quiet", "idle1", "idle2"}));
}

TEST(FeedSortOrderTests, ArchivedConversationsAndVMNames) {
  const auto archived =
      FeedSort::sortedArchived({recentConv("a", "1", 5), recentConv("a", "2", 9), recentConv("b", "3", 9)});
  ASSERT_EQ(archived.size(), 3u);
  EXPECT_EQ(archived[0].conversationID, "2");
  EXPECT_EQ(archived[1].conversationID, "3");  // same date: stays after VM a
  EXPECT_EQ(archived[2].conversationID, "1");
  const auto byName = FeedSort::sortedByVMName({listedVM("beta"), listedVM("Alpha"), listedVM("alpha")});
  EXPECT_EQ(byName[0].vmName, "Alpha");
  EXPECT_EQ(byName[1].vmName, "alpha");
  EXPECT_EQ(byName[2].vmName, "beta");
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

using namespace feedrowstest;

// VMs with a row of their own in the feed come first, in feed order and once each; the
// conversation on "other" adds no choice. Listed VMs not yet taken follow in plain name order,
// "Beta" before "alpha", and two listed entries of the same name both stay.
TEST(FeedSortOrderTests, VMChooserCandidates) {
  EXPECT_TRUE(FeedSort::vmChooserCandidates({}, {}).empty());
  auto shown = recentVM("shown", 5, "Running");
  shown.tags = {"a", "b", "c", "d"};
  shown.emoji = "";
  auto listedTwice = listedVM("zeta");
  auto listedTwice2 = listedVM("zeta", {}, VMShareKind::team);
  const std::vector<RecentFeedItem> feed = {RecentFeedItem::vm(shown), convItem("other", "c", 1), vmItem("shown", 9),
                                            vmItem("team")};
  const std::vector<VMListItem> vms = {listedTwice, listedVM("team", {}, VMShareKind::team), listedVM("alpha"),
                                       listedVM("Beta"), listedTwice2};
  const auto choices = FeedSort::vmChooserCandidates(feed, vms);
  std::vector<std::string> names;
  for (const auto& c : choices) names.push_back(c.vmName);
  EXPECT_EQ(names, (std::vector<std::string>{"shown", "team", "Beta", "alpha", "zeta", "zeta"}));
  // Only the first three of the four tags are shown.
  EXPECT_EQ(choices[0].subtitle, "#a #b #c");
  EXPECT_FALSE(choices[0].isRunning);  // "Running" is not "running"
  EXPECT_EQ(choices[0].shareKind, VMShareKind::own);  // not listed
  EXPECT_FALSE(choices[0].emoji.empty());
  // The first row of a repeated VM wins, so the later row's 9 is ignored.
  EXPECT_EQ(choices[0].lastActivity, at(5));
  EXPECT_EQ(choices[1].shareKind, VMShareKind::team);
  EXPECT_EQ(choices[5].shareKind, VMShareKind::team);
  EXPECT_EQ(choices[4].lastActivity, std::nullopt);
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// The choices are tried in turn: the last used VM if still listed, whatever its kind, then an own
// VM from the feed, an own listed VM, and finally the first feed VM of any kind. With "gone" as
// last used, "shared" is passed over for "mine". A last used name alone is not enough: with both
// lists empty the result is nullopt.
TEST(FeedSortOrderTests, NewChatVMChoice) {
  using List = std::vector<std::pair<std::string, VMShareKind>>;
  const List feed = {{"shared", VMShareKind::direct}, {"mine", VMShareKind::own}};
  const List listed = {{"team", VMShareKind::team}, {"listedOwn", VMShareKind::own}, {"mine", VMShareKind::own}};
  struct Case {
    const char* name;
    std::optional<std::string> lastUsed;
    List feed, listed;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"last used and listed", std::string("team"), feed, listed, std::string("team")},
      {"last used no longer listed", std::string("gone"), feed, listed, std::string("mine")},
      {"first own listed VM", std::nullopt, {{"shared", VMShareKind::direct}}, listed, std::string("listedOwn")},
      {"first feed VM of any kind", std::nullopt, {{"shared", VMShareKind::direct}}, {{"t", VMShareKind::team}},
       std::string("shared")},
      {"nothing listed", std::string("mine"), {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedSort::defaultNewChatVMChoice(c.lastUsed, c.feed, c.listed), c.expected);
  }
}

}  // namespace
}  // namespace orvek

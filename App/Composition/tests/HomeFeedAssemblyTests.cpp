// Assembling the sidebar's feed: mode, hidden rows, filters, search ranking, sort orders, pinning, tag groups and
// the VM orders.

#include <gtest/gtest.h>

#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Called without a time, the row keeps `lastActivityAt` unset, which gives the ordering tests a VM
// with no known activity. The name goes into both search fields exactly as written, with no
// lower-casing.
RecentFeedItem assemblyVMItem(const std::string& name, std::optional<double> at = std::nullopt) {
  RecentVM vm;
  vm.vmName = name;
  if (at) vm.lastActivityAt = platform::Instant::fromReference(*at);
  vm.searchName = name;
  vm.searchKey = name;
  return RecentFeedItem::vm(vm);
}

// A conversation without a title gets empty search text. A title is lower-cased for searching, so
// "Fix foo" is stored as "fix foo" while `title` keeps its capitals. Both search fields start out
// equal; a test that needs a match outside the name overwrites `searchKey` afterwards.
RecentConversation assemblyConv(const std::string& vm, const std::string& id, double at,
                                std::optional<std::string> title = std::nullopt) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  c.updatedAt = platform::Instant::fromReference(at);
  c.title = title;
  c.searchName = QString::fromStdString(title.value_or("")).toLower().toStdString();
  c.searchKey = c.searchName;
  return c;
}

// Reduces a feed to comparable strings and keeps its order, so one equality check covers which
// rows are present and where they stand. The "vm:" prefix keeps a VM row apart from a conversation
// whose ID equals the VM's name.
std::vector<std::string> assemblyIDs(const std::vector<RecentFeedItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (const auto* c = item.asConversation()) {
      ids.push_back(c->conversationID);
    } else {
      ids.push_back("vm:" + item.asVM()->vmName);
    }
  }
  return ids;
}

// Gives each test a signed-in account "a" and a fresh model for it. Sign-in comes before
// `makeModel`, since the model is made for that account.
class HomeFeedAssemblyTest : public feedtest::HomeFeedFixture {
 protected:
  void SetUp() override {
    signIn({"a"}, "a");
    model = makeModel("a");
  }
  // Replaces the VM list and the feed rows together. Both are taken by value, so a caller may keep
  // its own vectors, edit them and apply them again, as the kept-order test does.
  void setFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items) {
    model->applyFeed(std::move(vms), std::move(items), {});
  }
  std::unique_ptr<HomeFeedModel> model;
};

}  // namespace

TEST_F(HomeFeedAssemblyTest, ModesFiltersAndHiddenRows) {
  // At 50 this is newer than the other unshared conversations, so it would head the plain
  // conversations list if its parent ID did not hide it.
  auto child = assemblyConv("dev", "child", 50);
  child.parentConversationID = "c1";
  auto running = assemblyConv("dev", "running", 40);
  running.activity.jobs = 1;
  // Both flags are set on purpose: the row is unread, yet the unread filter must drop it because
  // its turn was interrupted.
  auto unreadInterrupted = assemblyConv("dev", "interrupted", 30);
  unreadInterrupted.unread = true;
  unreadInterrupted.turnInterrupted = true;
  auto unread = assemblyConv("web", "unread", 20);
  unread.unread = true;
  auto working = assemblyConv("web", "working", 10);
  working.working = true;
  // Only "dev" carries the tag "x" and only "team" is shared, so the tag filter and the shared
  // setting each select a distinct set of rows.
  setFeed({feedtest::listedVM("dev", {"x"}), feedtest::listedVM("web"), feedtest::listedVM("team", {}, VMShareKind::team)},
          {assemblyVMItem("dev", 100), assemblyVMItem("web", 90), assemblyVMItem("team", 95),
           RecentFeedItem::conversation(child), RecentFeedItem::conversation(running),
           RecentFeedItem::conversation(unreadInterrupted), RecentFeedItem::conversation(unread),
           RecentFeedItem::conversation(working), RecentFeedItem::conversation(assemblyConv("team", "shared", 99))});

  struct Case {
    const char* name;
    std::string mode;
    ConversationActivityFilter activity;
    std::set<std::string> vms;
    std::set<std::string> tags;
    bool showShared;
    std::vector<std::string> expected;
  };
  // Conversation lists are expected newest first: 40, 30, 20, 10, with the shared one at 99 in
  // front when it is shown. In VMs mode "team" at 95 would stand between "dev" at 100 and "web" at
  // 90, so its absence shows that shared VMs are hidden there too.
  const std::vector<Case> cases = {
      {"VMs mode ignores the VM and activity filters", "vms", ConversationActivityFilter::unread, {"web"}, {}, false,
       {"vm:dev", "vm:web"}},
      {"conversations mode hides sub-conversations and shared VMs", "conversations", ConversationActivityFilter::any,
       {}, {}, false, {"running", "interrupted", "unread", "working"}},
      {"shared VMs shown on request", "conversations", ConversationActivityFilter::any, {}, {}, true,
       {"shared", "running", "interrupted", "unread", "working"}},
      {"running counts background jobs", "conversations", ConversationActivityFilter::running, {}, {}, false,
       {"running", "working"}},
      {"idle", "conversations", ConversationActivityFilter::idle, {}, {}, false, {"interrupted", "unread"}},
      {"unread hides interrupted turns and keeps working ones", "conversations", ConversationActivityFilter::unread,
       {}, {}, false, {"unread", "working"}},
      {"VM filter", "conversations", ConversationActivityFilter::any, {"web"}, {}, false, {"unread", "working"}},
      {"tag filter", "conversations", ConversationActivityFilter::any, {}, {"x"}, false, {"running", "interrupted"}},
  };
  for (const auto& c : cases) {
    // All five inputs are set for every case, because the cases share one model and a value left
    // from the previous case would change the result.
    model->sidebar().sceneModeRaw.set(c.mode);
    model->sidebar().filterActivity.set(c.activity);
    model->sidebar().filterVMNames.set(c.vms);
    model->sidebar().filterTags.set(c.tags);
    defaults->setShowSharedVMs(c.showShared);
    EXPECT_EQ(assemblyIDs(model->visibleFeed()), c.expected) << c.name;
  }

  // Rows hidden while an operation runs, and the pinned assistant conversation unless the user is searching.
  model->sidebar().filterTags.set({});
  defaults->setShowSharedVMs(false);
  model->sidebar().filterActivity.set(ConversationActivityFilter::any);
  model->sidebar().filterVMNames.set({});
  model->loading().locallyArchivedConvIDs.set({"running"});
  // With "running" already hidden as archived, pinning "interrupted" as the account's assistant
  // leaves two of the four rows.
  model->loading().assistants.set({AssistantPin{"a", assemblyConv("dev", "interrupted", 30)}});
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"unread", "working"}));
  // A query of blanks does not count as searching, so the pinned assistant conversation stays
  // hidden.
  model->sidebar().searchQuery.set("  ");
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"unread", "working"}));
  // These untitled rows have no search text, yet none is filtered out by "x": `searchQuery` alone
  // only brings the assistant conversation back, while matching follows `debouncedSearchQuery`,
  // still unset here. The archived row stays hidden even during a search.
  model->sidebar().searchQuery.set("x");
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"interrupted", "unread", "working"}));
}

TEST_F(HomeFeedAssemblyTest, SearchRanksAndMergesCurrentServerHits) {
  auto inName = assemblyConv("build-1", "named", 10, std::string("Fix foo"));
  auto inKey = assemblyConv("build-2", "keyed", 50, std::string("Other"));
  // "foo" now occurs in the key but not in the name, which makes this the weaker kind of match.
  inKey.searchKey = "other\nfoo notes";
  auto elsewhere = assemblyConv("web", "web-foo", 60, std::string("foo on web"));
  setFeed({}, {RecentFeedItem::conversation(inName), RecentFeedItem::conversation(inKey),
               RecentFeedItem::conversation(elsewhere)});
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().debouncedSearchQuery.set("foo");
  // A match in the name outranks one only in the key, so "named" at 10 precedes "keyed" at 50.
  // Among name matches the newer leads: 60 before 10.
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"web-foo", "named", "keyed"}));
  // The `vm:` term is read without regard to case and matches part of a VM name: "Build" keeps
  // build-1 and build-2 and drops "web", while "foo" remains the text to find.
  model->sidebar().debouncedSearchQuery.set("VM:Build foo");
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"named", "keyed"}));

  // A hit of the current query joins with rank 1; an existing row is not doubled; an older query's hits stay out.
  model->sidebar().debouncedSearchQuery.set("foo");
  model->sidebar().serverSearchQuery.set("foo");
  // The title "nothing" does not contain the query, so only the server's answer can bring this row
  // in. `inName` is already in the feed and must appear once.
  model->sidebar().serverSearchHits.set({assemblyConv("web", "server-only", 5, std::string("nothing")), inName});
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"web-foo", "named", "keyed", "server-only"}));
  // `serverSearchQuery` still says "foo", so its hits no longer belong to the current query, and
  // no local row contains "bar".
  model->sidebar().debouncedSearchQuery.set("foo bar");
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{}));
}

TEST_F(HomeFeedAssemblyTest, SortOrdersAndPinning) {
  // Oldest by date and last by title, so only the pin can put it first in both sort orders.
  auto pinned = assemblyConv("dev", "pinned", 1, std::string("zzz"));
  pinned.isPinned = true;
  setFeed({}, {RecentFeedItem::conversation(assemblyConv("dev", "b", 30, std::string("beta"))),
               RecentFeedItem::conversation(assemblyConv("dev", "u", 20)),
               RecentFeedItem::conversation(assemblyConv("dev", "a", 10, std::string("Alpha"))),
               RecentFeedItem::conversation(pinned)});
  model->sidebar().sceneModeRaw.set("conversations");
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"pinned", "b", "u", "a"}));
  model->sidebar().sortOrder.set(FeedSortOrder::alphabetical);
  // The untitled "u" sorts after the titled rows; comparing its empty title directly would have
  // put it ahead of them.
  EXPECT_EQ(assemblyIDs(model->visibleFeed()), (std::vector<std::string>{"pinned", "a", "b", "u"}));
}

TEST_F(HomeFeedAssemblyTest, TagGroupsAndVMOrders) {
  setFeed({feedtest::listedVM("one", {"b", "a"}), feedtest::listedVM("two", {"a", "b"}), feedtest::listedVM("plain"),
           feedtest::listedVM("Beta", {"Beta"}), feedtest::listedVM("alpha", {"alpha"})},
          {assemblyVMItem("plain", 50), assemblyVMItem("one", 40), assemblyVMItem("Beta", 30), assemblyVMItem("two", 20),
           assemblyVMItem("alpha", 10)});
  const auto groups = model->groupFeedByTags(model->loading().feed.get());
  // Stops the test on a wrong count, since the lines below index into the groups.
  ASSERT_EQ(groups.size(), 4u);
  // "one" has the tags {b, a} and "two" has {a, b}: the order of tags does not matter, so they
  // share a group whose header lists them sorted.
  EXPECT_EQ(groups[0].header, "#a \u00B7 #b");
  EXPECT_EQ(assemblyIDs(groups[0].items), (std::vector<std::string>{"vm:one", "vm:two"}));
  EXPECT_EQ(groups[1].header, "#alpha");
  // "alpha" before "Beta" shows that headers compare without regard to case; by character code the
  // capital would come first. "Untagged" closes the list although its VM has the newest row.
  EXPECT_EQ(groups[2].header, "#Beta");
  EXPECT_EQ(groups[3].header, "Untagged");

  // Recency: a VM follows its newest conversation; listed VMs without rows come last; shared VMs stay out.
  setFeed({feedtest::listedVM("old"), feedtest::listedVM("new"), feedtest::listedVM("idle"), feedtest::listedVM("quiet"),
           feedtest::listedVM("shared", {}, VMShareKind::direct)},
          {assemblyVMItem("old", 10), RecentFeedItem::conversation(assemblyConv("old", "c", 90)),
           assemblyVMItem("new", 50), assemblyVMItem("idle"), assemblyVMItem("shared", 100)});
  // "old" has a row at 10 but a conversation at 90, which beats "new" at 50. "idle" has a row
  // without a time and "quiet" has no row at all.
  EXPECT_EQ(model->vmOrderByRecency(), (std::vector<std::string>{"old", "new", "idle", "quiet"}));
  defaults->setShowSharedVMs(true);
  EXPECT_EQ(model->vmOrderByRecency(), (std::vector<std::string>{"shared", "old", "new", "idle", "quiet"}));

  std::vector<VMListItem> many;
  std::vector<RecentFeedItem> rows;
  for (int i = 0; i < 20; ++i) many.push_back(feedtest::listedVM("vm" + std::to_string(i)));
  for (int i = 17; i < 20; ++i) rows.push_back(assemblyVMItem("vm" + std::to_string(i), i));
  setFeed(many, rows);
  // The list stops at ten names: three from the feed rows, then seven from the VM list in its own
  // order. The rows keep their feed order, so vm17 leads although vm19 has the latest time.
  EXPECT_EQ(model->recentVMNames(), (std::vector<std::string>{"vm17", "vm18", "vm19", "vm0", "vm1", "vm2", "vm3",
                                                               "vm4", "vm5", "vm6"}));
}

// The kept VM order follows every change of the feed, the VM list and the shared-VMs setting, and a reader of it
// hears of each of them.
TEST_F(HomeFeedAssemblyTest, KeptVMOrderFollowsItsInputs) {
  std::vector<VMListItem> vms{feedtest::listedVM("a"), feedtest::listedVM("b"), feedtest::listedVM("c"),
                              feedtest::listedVM("s", {}, VMShareKind::direct)};
  std::vector<RecentFeedItem> items{assemblyVMItem("a", 30), assemblyVMItem("b", 20), assemblyVMItem("s", 50),
                                    RecentFeedItem::conversation(assemblyConv("c", "c1", 10))};
  setFeed(vms, items);
  struct Step {
    const char* change;
    std::function<void()> apply;
  };
  // Steps build on each other, so their order matters. Starting from a, b, c the expected orders
  // are: c a b; d c a b; d c s a b; s d c a b; d c s b; d c b. Removing "a" applies `items` again,
  // which drops the row at 120 that was pushed straight into the feed, and "s" falls back to 50.
  const std::vector<Step> steps{
      {"a conversation newer on another VM",
       [&] {
         items.push_back(RecentFeedItem::conversation(assemblyConv("c", "c2", 90)));
         setFeed(vms, items);
       }},
      {"a VM added",
       [&] {
         vms.push_back(feedtest::listedVM("d"));
         items.push_back(assemblyVMItem("d", 95));
         setFeed(vms, items);
       }},
      {"the shared VMs shown", [&] { defaults->setShowSharedVMs(true); }},
      {"a feed row changed in place",
       [&] { model->loading().feed.mutate([](auto& feed) { feed.push_back(assemblyVMItem("s", 120)); }); }},
      {"a VM removed",
       [&] {
         vms.erase(vms.begin());
         // Conversation rows give a null `asVM()`, so the pointer is checked before the name is
         // read.
         std::erase_if(items, [](const RecentFeedItem& item) { return item.asVM() && item.asVM()->vmName == "a"; });
         setFeed(vms, items);
       }},
      {"the shared VMs hidden", [&] { defaults->setShowSharedVMs(false); }},
  };
  // Works the order out anew from the current inputs, as the reference against which the model's
  // kept order is compared.
  auto fresh = [&] {
    return FeedSort::vmOrderByRecency(model->loading().feed.peek(), model->loading().allVMs.peek(),
                                      defaults->showSharedVMs());
  };
  ASSERT_EQ(model->vmOrderByRecency(), (std::vector<std::string>{"a", "b", "c"}));
  std::vector<std::string> before = model->vmOrderByRecency();
  for (const auto& step : steps) {
    // Every step needs its own flag and its own tracked read, made before the change is applied;
    // otherwise a notice from an earlier step could pass for this one.
    bool heard = false;
    (void)platform::withObservationTracking([&] { return model->vmOrderByRecency(); }, [&] { heard = true; });
    step.apply();
    EXPECT_TRUE(heard) << step.change;
    const auto after = model->vmOrderByRecency();
    EXPECT_EQ(after, fresh()) << step.change;
    // Without a real change of order, a kept list that was never updated would still equal the
    // fresh one and the step would prove nothing.
    EXPECT_NE(after, before) << step.change << " should reorder the VMs";
    before = after;
  }
}

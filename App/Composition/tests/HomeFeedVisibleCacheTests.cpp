// The kept visible feed: after a load that changes rows in place, the visible feed equals a full rebuild, whatever
// the change and whatever the filters; and the kept rows follow every change of the values they were built from.

#include <gtest/gtest.h>

#include <functional>

#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Feed rows dated relative to the virtual clock's now (seconds ago), so both the settled (recent) and the sorted
// (old) parts of the order take part.
struct KeptFeedRows {
  // Read once in SetUp and left alone after that, so when a test advances the clock these rows
  // grow older instead of keeping their age.
  platform::Instant now;

  RecentConversation conv(const std::string& vm, const std::string& id, double ago, const std::string& title) const {
    RecentConversation c;
    c.vmName = vm;
    c.conversationID = id;
    c.updatedAt = now.addingSeconds(-ago);
    c.title = title;
    // Both search fields start out as the title. A case that later edits only the title leaves
    // them at the old text.
    c.searchName = title;
    c.searchKey = title;
    return c;
  }
  RecentFeedItem vm(const std::string& name, double ago) const {
    RecentVM v;
    v.vmName = name;
    v.lastActivityAt = now.addingSeconds(-ago);
    v.searchName = name;
    v.searchKey = name;
    return RecentFeedItem::vm(v);
  }
};

VMListItem keptListed(const std::string& name, std::vector<std::string> tags, VMShareKind share = VMShareKind::own) {
  VMListItem vm;
  vm.vmName = name;
  vm.tags = std::move(tags);
  vm.shareKind = share;
  return vm;
}

// Title and pin go into the text so that a kept row with the right id but stale content still
// fails the comparison: d1 pinned reads "d1|deploy|pinned". Update times are left out, so a
// changed time shows only through the order.
std::vector<std::string> keptIDs(const std::vector<RecentFeedItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (const auto* c = item.asConversation()) {
      ids.push_back(c->conversationID + "|" + c->title.value_or("") + (c->isPinned ? "|pinned" : ""));
    } else {
      ids.push_back("vm:" + item.asVM()->vmName);
    }
  }
  return ids;
}

class HomeFeedVisibleCacheTest : public feedtest::HomeFeedFixture {
 protected:
  void SetUp() override {
    signIn({"a"}, "a");
    model = makeModel("a");
    rows.now = platform::Scheduler::shared().nowWall();
    vms = {keptListed("dev", {"x"}), keptListed("web", {}), keptListed("team", {}, VMShareKind::team)};
    // The cases address rows by position: 0 to 2 are the VM rows, 3 and 4 are d1 and d2, 5 to 7
    // are w1 to w3, and 8 is t1. A row inserted between them shifts what the cases edit, and
    // KeptRowsFollowTheirInputs counts on t1 being last.
    items = {rows.vm("dev", 5),
             rows.vm("web", 4000),
             rows.vm("team", 30),
             RecentFeedItem::conversation(rows.conv("dev", "d1", 10, "deploy")),
             RecentFeedItem::conversation(rows.conv("dev", "d2", 120, "build")),
             RecentFeedItem::conversation(rows.conv("web", "w1", 300, "styles")),
             RecentFeedItem::conversation(rows.conv("web", "w2", 5000, "old notes")),
             RecentFeedItem::conversation(rows.conv("web", "w3", 9000, "older notes")),
             RecentFeedItem::conversation(rows.conv("team", "t1", 60, "shared work"))};
  }
  // The visible feed rebuilt from scratch (a notified sort order drops the kept rows).
  std::vector<RecentFeedItem> rebuilt() {
    // Writes back the value just read, so the order stays the same and only the notice matters.
    // The rows kept afterwards are the fresh ones, so a patched result has to be read before this
    // runs.
    model->sidebar().sortOrder.setAlways(model->sidebar().sortOrder.peek());
    return model->visibleFeed();
  }
  std::unique_ptr<HomeFeedModel> model;
  KeptFeedRows rows;
  std::vector<VMListItem> vms;
  std::vector<RecentFeedItem> items;
};

// Edits a conversation row inside the vector; the cast is needed because asConversation() gives a
// pointer to const. The index must be that of a conversation, 3 to 8 here, as the pointer is
// dereferenced unchecked.
RecentConversation& keptConvAt(std::vector<RecentFeedItem>& items, std::size_t i) {
  return const_cast<RecentConversation&>(*items[i].asConversation());
}

}  // namespace

TEST_F(HomeFeedVisibleCacheTest, RowsChangedInPlaceMatchAFullRebuild) {
  struct Case {
    const char* name;
    std::string mode;
    std::function<void(HomeFeedModel&)> filters;
    std::function<void(std::vector<RecentFeedItem>&, const KeptFeedRows&)> change;
  };
  auto none = [](HomeFeedModel&) {};
  // Copies the row, edits the copy and puts a new item at the same position, so ids and count stay
  // as they were and the load counts as a change in place.
  auto convAt = [](std::size_t i, std::function<void(RecentConversation&)> edit) {
    return [i, edit](std::vector<RecentFeedItem>& items, const KeptFeedRows&) {
      auto c = *items[i].asConversation();
      edit(c);
      items[i] = RecentFeedItem::conversation(c);
    };
  };
  const std::vector<Case> cases = {
      {"a title changes in place", "conversations", none, convAt(4, [](auto& c) { c.title = "build two"; })},
      {"an old conversation wakes up and jumps to the top", "conversations", none,
       convAt(7, [&](auto& c) { c.updatedAt = c.updatedAt.addingSeconds(9000); })},
      {"a recent conversation moves forward a little and keeps its place", "conversations", none,
       convAt(5, [](auto& c) { c.updatedAt = c.updatedAt.addingSeconds(200); })},
      {"a conversation is pinned", "conversations", none, convAt(6, [](auto& c) { c.isPinned = true; })},
      {"a conversation leaves the running filter", "conversations",
       [](HomeFeedModel& m) { m.sidebar().filterActivity.set(ConversationActivityFilter::idle); },
       convAt(3, [](auto& c) { c.working = true; })},
      {"a conversation enters the running filter", "conversations",
       [](HomeFeedModel& m) { m.sidebar().filterActivity.set(ConversationActivityFilter::running); },
       convAt(4, [](auto& c) { c.activity.jobs = 2; })},
      {"a row of a hidden shared VM changes", "conversations", none, convAt(8, [](auto& c) { c.title = "renamed"; })},
      {"a row outside the tag filter changes", "conversations",
       [](HomeFeedModel& m) { m.sidebar().filterTags.set({"x"}); }, convAt(5, [](auto& c) { c.title = "restyled"; })},
      {"two rows change at once", "conversations", none,
       [](std::vector<RecentFeedItem>& items, const KeptFeedRows&) {
         keptConvAt(items, 3).title = "deploy two";
         // w2 goes from 5000 s to 10 s before rows.now, the same instant as d1, while d1 gets a
         // new title in the same load.
         keptConvAt(items, 6).updatedAt = keptConvAt(items, 6).updatedAt.addingSeconds(4990);
       }},
      {"a VM row becomes active in VMs mode", "vms", none,
       [](std::vector<RecentFeedItem>& items, const KeptFeedRows& r) { items[1] = r.vm("web", 1); }},
      {"while searching", "conversations",
       [](HomeFeedModel& m) {
         // Both values are set by hand, so the case does not wait for a debounce. Only w2 and w3
         // have "notes" in their search text.
         m.sidebar().searchQuery.set("notes");
         m.sidebar().debouncedSearchQuery.set("notes");
       },
       convAt(6, [](auto& c) { c.updatedAt = c.updatedAt.addingSeconds(4990); })},
      {"in alphabetical order", "conversations",
       [](HomeFeedModel& m) { m.sidebar().sortOrder.set(FeedSortOrder::alphabetical); },
       convAt(4, [](auto& c) { c.title = "a build"; })},
  };
  for (const auto& c : cases) {
    // A model per case keeps filters and kept rows from carrying over. After the swap, fresh holds
    // the previous model until this pass of the loop ends.
    auto fresh = makeModel("a");
    model.swap(fresh);
    model->sidebar().sceneModeRaw.set(c.mode);
    c.filters(*model);
    // Mode and filters are already in place here, so the kept rows are built under them and the
    // later load differs in its rows alone.
    model->applyFeed(vms, items, {});
    const auto first = model->visibleFeed();
    EXPECT_EQ(keptIDs(first), keptIDs(rebuilt())) << c.name;

    // The change arrives a minute later, as a stream update would.
    vs.advance(platform::seconds(60));
    // The edit goes to a copy, as the next case starts from the same items.
    auto changed = items;
    c.change(changed, rows);
    model->applyFeed(vms, changed, {});
    // Taken before rebuilt(), which drops the kept rows and would leave two fresh results to
    // compare.
    const auto patched = model->visibleFeed();
    const auto full = rebuilt();
    EXPECT_EQ(keptIDs(patched), keptIDs(full)) << c.name;

    // A second small step of the same row keeps matching too.
    vs.advance(platform::seconds(1));
    // Relative edits move on from the last step: w2 goes from 10 s before rows.now to 4980 s after
    // it. Edits that set a fixed value give equal rows, so those cases load the same content
    // twice.
    auto again = changed;
    c.change(again, rows);
    model->applyFeed(vms, again, {});
    EXPECT_EQ(keptIDs(model->visibleFeed()), keptIDs(rebuilt())) << c.name << " (again)";
  }
}

TEST_F(HomeFeedVisibleCacheTest, KeptRowsFollowTheirInputs) {
  model->sidebar().sceneModeRaw.set("conversations");
  model->applyFeed(vms, items, {});
  const auto before = keptIDs(model->visibleFeed());
  ASSERT_FALSE(before.empty());

  // An observer of the visible feed hears of a change to one of its inputs even when the rows were kept.
  bool heard = false;
  // The read inside the first closure comes after the rows were kept by the call above, so it has
  // to register the inputs without a rebuild. No scheduler run follows, so the notice must arrive
  // within set().
  platform::withObservationTracking([&] { return model->visibleFeed().size(); }, [&] { heard = true; });
  model->loading().locallyArchivedConvIDs.set({"d1"});
  EXPECT_TRUE(heard);
  const auto after = keptIDs(model->visibleFeed());
  // Exactly one row goes, d1. The comparison with rebuilt() below then rules out a wrong row
  // having gone.
  EXPECT_EQ(after.size() + 1, before.size());
  EXPECT_EQ(after, keptIDs(rebuilt()));

  // Rows removed and added by a load (not in place) rebuild.
  auto fewer = items;
  // Drops t1, which belongs to the team-shared VM. The visible count stays the same below because
  // that row was not in the visible feed to begin with.
  fewer.pop_back();
  model->applyFeed(vms, fewer, {});
  EXPECT_EQ(keptIDs(model->visibleFeed()), keptIDs(rebuilt()));
  EXPECT_EQ(keptIDs(model->visibleFeed()).size(), after.size());
}

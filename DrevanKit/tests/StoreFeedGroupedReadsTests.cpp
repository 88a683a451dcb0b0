// The feed read takes every VM's newest conversation time and active conversation count from one grouped query each;
// for VMs of every shape the values must equal what a read of that VM alone gives.

#include <gtest/gtest.h>

#include <map>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

struct GroupedReadConv {
  std::string id;
  double updatedAt;
  bool archived = false;
  bool child = false;
};

struct GroupedReadVM {
  std::string name;
  std::optional<double> lastViewedAt;  // in the cache's vm table
  std::vector<GroupedReadConv> conversations;
};

struct GroupedReadExpectation {
  std::optional<platform::Instant> newest;
  std::int64_t active = 0;
};

// What the cache gives for one VM when asked about that VM alone.
GroupedReadExpectation groupedReadPerVM(Store& store, const std::string& vmName) {
  GroupedReadExpectation out;
  onWriter(store, [&](SqliteConnection& db) {
    if (auto newest = db.fetchReal("SELECT updatedAt FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC LIMIT 1",
                                   sqlArgs(vmName))) {
      out.newest = platform::Instant::fromUnix(*newest);
    }
    out.active = db.fetchInt64(
                       "SELECT COUNT(*) FROM conversation WHERE vmName = ? AND archived = 0 AND parentConversationID IS "
                       "NULL",
                       sqlArgs(vmName))
                     .value_or(0);
  });
  return out;
}

}  // namespace

TEST(StoreFeedGroupedReads, EveryVMMatchesItsOwnRead) {
  const std::vector<GroupedReadVM> shapes = {
      {"empty", std::nullopt, {}},
      {"viewed-only", 3000, {}},
      {"one", std::nullopt, {{"one-1", 700}}},
      {"archived-newest", std::nullopt, {{"an-1", 400}, {"an-2", 900, true}}},
      {"child-newest", std::nullopt, {{"cn-1", 400}, {"cn-2", 1200, false, true}}},
      {"all-archived", std::nullopt, {{"aa-1", 100, true}, {"aa-2", 200, true}}},
      {"viewed-after", 5000, {{"va-1", 800}, {"va-2", 600}}},
      {"many", std::nullopt, {{"m-1", 10}, {"m-2", 20}, {"m-3", 30, true}, {"m-4", 40, false, true}, {"m-5", 15}}},
  };
  ClockedStore cs;
  Store& store = cs.store;
  std::vector<DrevanWire::VM> vms;
  for (const auto& shape : shapes) vms.push_back(vm(shape.name));
  store.replaceVMs(vms, unix(1));
  for (const auto& shape : shapes) {
    if (shape.lastViewedAt) {
      onWriter(store, [&](SqliteConnection& db) {
        db.execute("UPDATE vm SET lastViewedAt = ? WHERE vmName = ?", sqlArgs(*shape.lastViewedAt, shape.name));
      });
    }
    for (const auto& c : shape.conversations) {
      auto conv = conversation(c.id, c.updatedAt);
      conv.archived = c.archived;
      if (c.child) conv.parentConversationID = shape.conversations.front().id;
      store.upsertConversation(shape.name, conv, false);
    }
  }
  // A conversation of a VM the cache does not list changes nothing.
  store.upsertConversation("ghost", conversation("ghost-1", 9000), false);

  std::map<std::string, const RecentVM*> byName;
  const auto items = store.recentFeedItems(100);
  for (const auto& item : items) {
    if (const auto* v = item.asVM()) byName.emplace(v->vmName, v);
  }
  ASSERT_EQ(byName.size(), shapes.size());
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto expected = groupedReadPerVM(store, shape.name);
    const RecentVM& row = *byName.at(shape.name);
    EXPECT_EQ(row.activeConversationCount, expected.active);
    // The row's activity is the later of its viewing and its newest conversation (these VMs carry no creation time).
    std::optional<platform::Instant> last = shape.lastViewedAt ? std::optional(unix(*shape.lastViewedAt)) : std::nullopt;
    if (expected.newest && (!last || *expected.newest > *last)) last = expected.newest;
    EXPECT_EQ(row.lastActivityAt, last);
  }
  EXPECT_EQ(byName.at("archived-newest")->lastActivityAt, unix(900));
  EXPECT_EQ(byName.at("child-newest")->lastActivityAt, unix(1200));
  EXPECT_EQ(byName.at("many")->activeConversationCount, 3);
  EXPECT_EQ(byName.at("all-archived")->activeConversationCount, 0);
}

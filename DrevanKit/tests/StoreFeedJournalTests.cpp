// The feed's change journal and its partial reads, on a cache file: after a write, the rows a partial update reads
// merged into the feed it was read against equal a whole read, whatever the write changed; a write no scope names
// makes the next update whole, and an update with nothing changed reads nothing.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <functional>
#include <set>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

constexpr std::int64_t kJournalLimit = 4;  // small, so a write can push a conversation out of the feed

DrevanWire::VM journalVM(const std::string& name, std::vector<std::string> tags = {}) {
  auto v = vm(name);
  v.tags = std::move(tags);
  return v;
}

std::vector<DrevanWire::VM> journalBaseVMs() {
  return {journalVM("alpha", {"web"}), journalVM("beta"), journalVM("gamma"), journalVM("delta")};
}

// A whole snapshot before the write, with a partial update's rows put in: the update's VMs' rows and list items and
// every conversation row replaced.
FeedSnapshot journalMerged(const FeedSnapshot& before, const FeedUpdate& update) {
  const std::set<std::string> named(update.vmNames.begin(), update.vmNames.end());
  FeedSnapshot out;
  for (const auto& item : before.items) {
    if (const auto* v = item.asVM(); v && !named.contains(v->vmName)) out.items.push_back(item);
  }
  out.items.insert(out.items.end(), update.snapshot.items.begin(), update.snapshot.items.end());
  std::sort(out.items.begin(), out.items.end(), Store::feedOrder);
  for (const auto& v : before.vms) {
    if (!named.contains(v.vmName)) out.vms.push_back(v);
  }
  out.vms.insert(out.vms.end(), update.snapshot.vms.begin(), update.snapshot.vms.end());
  std::sort(out.vms.begin(), out.vms.end(), [](const auto& a, const auto& b) { return a.vmName < b.vmName; });
  return out;
}

// A cache file holding four VMs, three of them with conversations.
struct JournalCache {
  JournalCache() {
    store = std::make_unique<Store>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
    store->setClock([] { return unix(100000); });
    store->replaceVMs(journalBaseVMs(), unix(1));
    store->replaceConversationList("alpha", {listed("a1", 900), listed("a2", 700)}, {});
    store->replaceConversationList("beta", {listed("b1", 800)}, {});
    store->replaceConversationList("gamma", {listed("g1", 600), listed("g2", 300)}, {});
  }

  QTemporaryDir dir;
  std::unique_ptr<Store> store;
};

}  // namespace

TEST(StoreFeedJournal, APartialUpdateMergedIntoTheFeedEqualsAWholeRead) {
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    std::vector<std::string> named;  // the VMs the update reads
  };
  const std::vector<Case> cases = {
      {"VM added",
       [](Store& s) {
         auto vms = journalBaseVMs();
         vms.push_back(journalVM("epsilon"));
         s.replaceVMs(vms, unix(2));
       },
       {"epsilon"}},
      {"VM removed",
       [](Store& s) {
         auto vms = journalBaseVMs();
         vms.erase(vms.begin() + 1);  // beta, whose conversation leaves the feed with it
         s.replaceVMs(vms, unix(2));
       },
       {"beta"}},
      {"VM renamed",
       [](Store& s) {
         auto vms = journalBaseVMs();
         vms[2] = journalVM("gamma-2");
         s.replaceVMs(vms, unix(2));
       },
       {"gamma", "gamma-2"}},
      {"VM retagged",
       [](Store& s) {
         auto vms = journalBaseVMs();
         vms[0].tags = std::vector<std::string>{"web", "prod"};
         s.replaceVMs(vms, unix(2));
       },
       {"alpha"}},
      {"its conversations changed, one pushing another VM's out of the feed",
       [](Store& s) { s.replaceConversationList("delta", {listed("d1", 1000), listed("d2", 950)}, {}); },
       {"delta"}},
      {"a conversation archived, letting another VM's back in",
       [](Store& s) { s.setArchived(true, "a1", std::string("alpha")); },
       {"alpha"}},
      {"viewed",
       [](Store& s) { s.markVMViewed("gamma"); },
       {"gamma"}},
      {"several at once",
       [](Store& s) {
         auto vms = journalBaseVMs();
         vms[1].tags = std::vector<std::string>{"retagged"};
         vms.pop_back();
         s.replaceVMs(vms, unix(2));
         s.replaceConversationList("gamma", {listed("g1", 1200)}, {});
       },
       {"beta", "delta", "gamma"}},
      {"conversations of a VM the feed does not show",
       [](Store& s) { s.replaceConversationList("ghost", {listed("x1", 2000)}, {}); },
       {"ghost"}},
  };
  for (const auto& c : cases) {
    JournalCache cache;
    auto& store = cache.store;
    const auto before = store->feedUpdate(std::nullopt, kJournalLimit);
    ASSERT_TRUE(before.whole) << c.name;
    c.write(*store);
    const auto update = store->feedUpdate(before.generation, kJournalLimit);
    EXPECT_FALSE(update.whole) << c.name;
    EXPECT_EQ(update.vmNames, c.named) << c.name;
    const auto whole = store->feedSnapshot(kJournalLimit);
    const auto merged = journalMerged(before.snapshot, update);
    EXPECT_EQ(merged.items, whole.items) << c.name;
    EXPECT_EQ(merged.vms, whole.vms) << c.name;
    EXPECT_EQ(update.trackedConversations, std::optional(whole.stats.trackedConversations)) << c.name;
  }
}

TEST(StoreFeedJournal, NothingChangedReadsNothingAndAnUnscopedWriteMakesTheNextUpdateWhole) {
  JournalCache cache;
  auto& store = cache.store;
  const auto first = store->feedUpdate(std::nullopt, kJournalLimit);
  ASSERT_TRUE(first.whole);

  // The same list again changes no row: nothing to read.
  store->replaceVMs(journalBaseVMs(), unix(3));
  const auto unchanged = store->feedUpdate(first.generation, kJournalLimit);
  EXPECT_FALSE(unchanged.whole);
  EXPECT_TRUE(unchanged.vmNames.empty());
  EXPECT_TRUE(unchanged.snapshot.items.empty());

  // A write that names no VM (the assistant pin) may have changed any row.
  store->setAssistant(AssistantRef{"alpha", "a1"});
  const auto afterPin = store->feedUpdate(unchanged.generation, kJournalLimit);
  EXPECT_TRUE(afterPin.whole);
  EXPECT_EQ(afterPin.snapshot.items, store->feedSnapshot(kJournalLimit).items);

  // A write of more VMs than the journal names counts for every VM.
  std::vector<DrevanWire::VM> many = journalBaseVMs();
  for (std::size_t i = 0; i <= Store::kFeedJournalVMs; ++i) many.push_back(journalVM("bulk-" + std::to_string(i)));
  store->replaceVMs(many, unix(4));
  const auto afterMany = store->feedUpdate(afterPin.generation, kJournalLimit);
  EXPECT_TRUE(afterMany.whole);
  EXPECT_EQ(afterMany.snapshot.vms.size(), many.size());

  // A generation the journal never gave reads the whole feed.
  EXPECT_TRUE(store->feedUpdate(afterMany.generation + 100, kJournalLimit).whole);
}

TEST(StoreFeedJournal, StreamSnapshotsAreThoseViewedOrNamedInTheOrderOfAllOfThem) {
  JournalCache cache;
  auto& store = cache.store;
  store->markVMViewed("gamma");
  store->markVMViewed("alpha");
  std::vector<std::string> expected;
  for (const auto& s : store->vmSnapshots()) {
    if (s.lastViewedAt || s.vmName == "delta") expected.push_back(s.vmName);
  }
  std::vector<std::string> got;
  for (const auto& s : store->viewedOrNamedVMSnapshots({"delta", "gamma", "nowhere"})) got.push_back(s.vmName);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got, (std::vector<std::string>{"alpha", "gamma", "delta"}));
}

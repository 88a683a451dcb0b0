/*
 * Checks how the store caches VMs and what it reads back from them: the VM list, the feed,
 * conversation listings, single values, the palette, the assistant pointer, list baselines, wiping
 * and seeding. Tests mostly write through the store's own calls and compare its reads with literal
 * results, going straight to the tables for states those calls would not produce. Change feeds are
 * drained before the step under test, so that what they hold next comes from that step alone.
 * Where time matters, it is passed in as an argument or set on a ClockedStore.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "DrevanKit/StoreHashing.h"
#include "Platform/Json.h"
#include "StoreTestFixtures.h"

#include <unordered_set>

using namespace DrevanKit;
using namespace storetest;

namespace {

// Gives nullopt when the VM has no row, so the tests use it both for presence checks and, where a
// row must exist, dereferenced directly.
std::optional<VMRecord> vmRow(Store& store, const std::string& name) {
  std::optional<VMRecord> out;
  onWriter(store, [&](SqliteConnection& db) { out = Store::fetchVMRecord(db, name); });
  return out;
}

// Saves the record whole, local columns included, which lets a test set fetch and view times that
// the store would otherwise choose itself.
void putVM(Store& store, const VMRecord& r) {
  onWriter(store, [&](SqliteConnection& db) { saveRecord(db, r); });
}

std::vector<std::string> names(const std::vector<DrevanWire::VMListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.vmName);
  return out;
}

// The ids carry a "vm:" or "conv:" prefix, so one list shows both the order and the kind of the
// feed's items.
std::vector<std::string> ids(const std::vector<RecentFeedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id());
  return out;
}

}  // namespace

// Covers the record by itself, without a store: what is derived from the wire value, what a later
// merge keeps, and how odd stored text is read.
TEST(VMRecordTest, BuildMergeAndListItem) {
  auto team = vm("t");
  team.shareKind = DrevanWire::VMShareKind::team;
  team.access.shell = false;
  EXPECT_FALSE(VMRecord::fromVM(team, unix(1)).hasShellAccess);
  auto own = team;
  own.shareKind = DrevanWire::VMShareKind::own;
  // Owning the VM outweighs the access flag: shell is still false here, as in the team case above,
  // yet the own VM has shell access.
  EXPECT_TRUE(VMRecord::fromVM(own, unix(1)).hasShellAccess);
  EXPECT_EQ(VMRecord::fromVM(vm("x"), unix(1)).tagsJSON, "[]");
  auto tagged = vm("x");
  tagged.tags = std::vector<std::string>{"a", "b\"c"};
  EXPECT_EQ(VMRecord::fromVM(tagged, unix(1)).tagsJSON, R"(["a","b\"c"])");
  // Unusable text reads as no tags and raises no error; that includes valid JSON of the wrong
  // shape, such as an array of numbers or an object.
  for (const char* bad : {"[]", "", "not json", "[1]", "{\"a\":1}"}) {
    EXPECT_TRUE(VMRecord::tagsFromJSON(bad).empty()) << bad;
  }

  auto withDate = vm("x");
  withDate.createdAt = unix(10);
  withDate.comment = "note";
  auto r = VMRecord::fromVM(withDate, unix(1));
  r.unreadCount = 3;
  r.lastViewedAt = unix(2);
  // Merging splits the columns three ways. The unread count and view time are local and stay; the
  // creation date stays because the new value has none; the comment follows the service, so its
  // absence clears it.
  r.merge(vm("x"), unix(5));
  EXPECT_EQ(r.unreadCount, 3);
  EXPECT_EQ(r.lastViewedAt, unix(2));
  EXPECT_EQ(r.lastFetchedAt, unix(5));
  EXPECT_EQ(r.createdAt, unix(10));
  EXPECT_FALSE(r.comment);

  // Share kinds are matched by exact case, and raw text that matches none reads as own.
  r.shareKindRaw = "Team";
  EXPECT_EQ(r.listItem().shareKind, DrevanWire::VMShareKind::own);
  r.shareKindRaw = "direct";
  EXPECT_EQ(r.listItem().shareKind, DrevanWire::VMShareKind::direct);
}

// A new list replaces the cached VMs, except that a placeholder not yet listed survives for a
// limited time and that columns set on this device outlive the refresh.
TEST(VMWritesTest, ReplaceVMsKeepsFreshPlaceholdersAndLocalColumns) {
  Store store;
  auto feed = store.changes();
  store.replaceVMs({vm("keep"), vm("gone")}, unix(1000));
  store.markVMViewed("keep");
  store.updateUnreadCount({{"keep", 3}, {"gone", -1}});
  EXPECT_EQ(vmRow(store, "keep")->unreadCount, 3);
  feed.drain();

  // A placeholder is a row without an ssh destination in one of the creating states. Passing ssh
  // separately allows a row that has such a status but is already past that stage.
  auto placeholder = [&](const std::string& name, const std::string& status, const std::string& ssh, double at) {
    auto r = VMRecord::fromVM(vm(name, status), unix(at));
    r.sshDest = ssh;
    putVM(store, r);
  };
  // At the refresh time of 2000 this row is 599 seconds old and stays, while the next one is
  // exactly 600 and goes. The third is brand new, but having an ssh destination it is no
  // placeholder and goes too.
  placeholder("fresh", "creating", "", 2000 - 599);
  placeholder("expired", "pending", "", 2000 - 600);
  placeholder("built", "building", "host", 2000);
  store.upsertConversation("gone", conversation("c"), false);
  feed.drain();

  auto keep = vm("keep");
  keep.emoji.reset();
  store.replaceVMs({keep}, unix(2000));
  EXPECT_EQ(names(store.allVMRecords()), (std::vector<std::string>{"fresh", "keep"}));
  EXPECT_EQ(vmRow(store, "keep")->unreadCount, 3);
  EXPECT_TRUE(vmRow(store, "keep")->lastViewedAt);
  EXPECT_TRUE(row(store, "gone", "c"));  // only the vm row goes
  // One refresh reports one change, however many rows it added, updated or removed.
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});

  // An empty list is taken at its word: "keep" goes, while the placeholder still has its time
  // left.
  store.replaceVMs({}, unix(2000));
  EXPECT_EQ(names(store.allVMRecords()), std::vector<std::string>{"fresh"});
}

// The VMs new to the cache go in through one statement bound again for each row: every row after the first reads
// back field for field as built from the list, NULLs and text with any bytes included.
TEST(VMWritesTest, ReplaceVMsWritesEveryNewRowAsBuilt) {
  Store store;
  auto full = vm("full-\u00e9");
  full.image = "img";
  full.tags = std::vector<std::string>{"a", "b\"c", "\u00fc"};
  full.regionDisplay = "Frankfurt";
  full.creatorEmail = "me@example.com";
  // The 14 bytes are 13 characters, one of them a NUL in the middle, plus the literal's own
  // terminator. Text bound or read as a C string would come back with 9.
  full.comment = std::string("line\nnext\0end", 14);
  full.emoji = "\U0001F195";
  full.shareKind = DrevanWire::VMShareKind::team;
  full.ownerEmail = "owner@example.com";
  full.createdAt = unix(123.5);
  auto bare = vm("bare", "stopped");
  // An absent URL and an empty one are different values: the first must be stored as NULL, the
  // second as empty text.
  bare.drevanURL.reset();
  bare.httpsURL.clear();
  bare.emoji.reset();
  // The order matters: the row with most fields set comes before the one with most left out, so a
  // value still bound from the previous row would show up in "bare".
  const std::vector<DrevanWire::VM> list = {vm("first"), full, bare, vm("last")};
  store.replaceVMs(list, unix(1000));
  for (const auto& v : list) {
    const auto stored = vmRow(store, v.vmName);
    ASSERT_TRUE(stored) << v.vmName;
    EXPECT_EQ(*stored, VMRecord::fromVM(v, unix(1000))) << v.vmName;
  }
  EXPECT_EQ(vmRow(store, "full-\u00e9")->comment->size(), 14u);
  EXPECT_FALSE(vmRow(store, "bare")->drevanURL);
}

// Refreshing the list drops just the VM rows; clearing what belonged to them is a separate step,
// and having a row, listed or placeholder, is what protects a VM's data.
TEST(VMWritesTest, PurgeUnlistedVMDataTakesTheConversationsOfVMsWithoutARow) {
  Store store;
  store.replaceVMs({vm("keep"), vm("gone")}, unix(1000));
  store.upsertCreatingVM("making", {});
  for (const char* name : {"keep", "gone", "making"}) {
    store.upsertConversation(name, conversation(std::string("c-") + name), false);
    // Gives every VM a message and a baseline as well, so the counts below show that the purge
    // reaches these tables and not just the conversations.
    store.dbWriter().write([&](SqliteConnection& db) {
      Store::upsertMessages(db, {message(std::string("m-") + name, std::string("c-") + name, 1)}, name);
      db.execute("INSERT INTO listBaseline (vmName, hash, list) VALUES (?, 'h', x'00')", sqlArgs(std::string(name)));
    });
  }
  auto feed = store.changes();
  store.purgeUnlistedVMData();
  EXPECT_EQ(feed.pendingCount(), 0u) << "every VM still has its row: nothing goes";

  store.replaceVMs({vm("keep")}, unix(1100));  // "gone" is no longer listed; the placeholder stays
  feed.drain();
  store.purgeUnlistedVMData();
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});
  EXPECT_FALSE(row(store, "gone", "c-gone"));
  EXPECT_TRUE(row(store, "keep", "c-keep"));
  EXPECT_TRUE(row(store, "making", "c-making"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE vmName = 'gone'"), 0);
  // The messages of "keep" and "making" are left; the total guards against a purge that takes too
  // much.
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 2);
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM listBaseline"), 2);
}

// Follows one VM from placeholder to listed row to deletion, and checks at each step whether a
// change is announced.
TEST(VMWritesTest, PlaceholderLifecycleDeleteAndViewed) {
  ClockedStore cs;
  Store& store = cs.store;
  auto feed = store.changes();
  store.upsertCreatingVM("new", {"t1"});
  auto r = vmRow(store, "new");
  EXPECT_EQ(r->status, "creating");
  EXPECT_EQ(r->tagsJSON, "[\"t1\"]");
  EXPECT_EQ(r->createdAt, unix(cs.nowSeconds));
  EXPECT_EQ(feed.drain().size(), 1u);
  // The name already has a row, so the second request writes nothing and watchers are not woken.
  store.upsertCreatingVM("new", {});
  EXPECT_EQ(feed.pendingCount(), 0u);

  // Listed by the service: becomes a normal row in place.
  store.markVMViewed("new");
  feed.drain();
  store.replaceVMs({vm("new", "running")}, unix(cs.nowSeconds));
  EXPECT_EQ(vmRow(store, "new")->status, "running");
  EXPECT_TRUE(vmRow(store, "new")->lastViewedAt);
  store.removeCreatingVM("new");  // running: left alone
  EXPECT_TRUE(vmRow(store, "new"));
  feed.drain();

  store.upsertCreatingVM("p", {});
  store.removeCreatingVM("p");
  EXPECT_FALSE(vmRow(store, "p"));
  // One change for adding the placeholder and one for removing it; the two are not merged in the
  // feed.
  EXPECT_EQ(feed.drain().size(), 2u);

  store.markVMViewed("missing");
  EXPECT_EQ(feed.pendingCount(), 0u);
  // Deleting announces a VM change even when there was no such row, unlike marking as viewed just
  // above, which stays silent.
  store.deleteVMData("missing");
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});

  store.upsertConversation("new", conversation("c"), false);
  store.dbWriter().write([&](SqliteConnection& db) {
    Store::upsertMessages(db, {message("m", "c", 1)}, "new");
    db.execute("INSERT INTO vmRead (vmName, firstSeenAt) VALUES ('new', 1)");
  });
  store.deleteVMData("new");
  EXPECT_FALSE(vmRow(store, "new"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 0);
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM conversation"), 0);
  // The record of when a VM was first seen outlives the VM's data, so one that comes back under
  // the same name keeps its baseline for unread marks.
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM vmRead"), 1);
}

// Sets up one VM for each reason to be left out of a read, then checks that the narrow reads, the
// whole rows and the combined snapshot agree.
TEST(VMReadsTest, OrdersSnapshotsAndStats) {
  ClockedStore cs;
  Store& store = cs.store;
  const double now = 100000;
  auto building = vm("zeta", "building");
  auto pending = vm("alpha", "pending");
  auto running = vm("mid", "running");
  // Status is compared by exact case, so "Running" does not count as running and this VM is
  // missing from the unread infos below.
  auto capital = vm("cap", "Running");
  auto noShell = vm("noshell", "running");
  noShell.shareKind = DrevanWire::VMShareKind::direct;
  noShell.access.shell = false;
  auto noURL = vm("nourl", "running");
  noURL.drevanURL.reset();
  store.replaceVMs({building, pending, running, capital, noShell, noURL}, unix(now));

  EXPECT_EQ(store.creatingVMNames(), (std::vector<std::string>{"alpha", "zeta"}));
  auto infos = store.vmUnreadInfos();
  // Just "mid" passes all three conditions: status running, shell access and an agent URL. The
  // others each fail at least one.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].vmName, "mid");
  EXPECT_EQ(store.vmSnapshots().size(), 6u);
  EXPECT_FALSE(store.vm("nothing"));
  EXPECT_EQ(store.vm("mid")->httpsURL, "https://mid.example");

  // Activity: viewed yesterday with a conversation an hour ago beats viewed two hours ago.
  auto viewed = [&](const std::string& name, double at) {
    auto r = *vmRow(store, name);
    r.lastViewedAt = unix(at);
    putVM(store, r);
  };
  viewed("alpha", now - 86400);
  store.upsertConversation("alpha", conversation("c", now - 3600), false);
  viewed("zeta", now - 7200);
  viewed("mid", now - 100);
  store.upsertConversation("mid", conversation("old", now - 5000), false);
  // Activity is the later of the last view and the newest conversation: "mid" counts from 100
  // seconds ago, not from its conversation 5000 seconds ago, and "alpha" from 3600, ahead of
  // "zeta" at 7200. VMs without any activity follow by name.
  EXPECT_EQ(names(store.vmListItemsByActivity()),
            (std::vector<std::string>{"mid", "alpha", "zeta", "cap", "noshell", "nourl"}));

  // The reads of a few columns give what whole rows give, in the table's order.
  const auto rows = *store.read([](SqliteConnection& db) {
    return db.fetchAll<VMRecord>("SELECT * FROM vm", {}, [](const SqliteRow& row) { return VMRecord::fromRow(row); });
  });
  std::vector<VMSnapshot> snapshots;
  std::vector<std::string> unread;
  for (const auto& r : rows) {
    snapshots.push_back(VMSnapshot{r.vmName, r.drevanURL, r.lastViewedAt, r.hasShellAccess});
    // Restates the filter of vmUnreadInfos over whole rows, so the two must be changed together.
    if (r.status == "running" && r.hasShellAccess && r.drevanURL) unread.push_back(r.vmName + " " + *r.drevanURL);
  }
  EXPECT_EQ(store.vmSnapshots(), snapshots);
  std::vector<std::string> unreadRead;
  for (const auto& info : store.vmUnreadInfos()) {
    unreadRead.push_back(info.vmName + " " + info.drevanURL);
    EXPECT_EQ(info.lastViewedAt, unix(now - 100));
  }
  EXPECT_EQ(unreadRead, unread);

  // Six VMs, none with a loaded conversation list, and two conversations. Upserting single
  // conversations does not mark a VM's list as loaded; replacing the list, as the next step does,
  // makes it one.
  EXPECT_EQ(store.homeFeedStats(), (HomeFeedStats{6, 0, 2}));
  store.replaceConversationList("mid", {listed("old", now - 5000), listed("child")}, {});
  EXPECT_EQ(store.homeFeedStats().conversationsLoadedVMs, 1);

  // The one-read snapshot of a feed load agrees with each separate read, for a limit that cuts the conversations too.
  for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{500}}) {
    const auto snapshot = store.feedSnapshot(limit);
    EXPECT_EQ(snapshot.items, store.recentFeedItems(limit)) << limit;
    EXPECT_EQ(snapshot.vms, store.allVMRecords()) << limit;
    EXPECT_EQ(snapshot.stats, store.homeFeedStats()) << limit;
    EXPECT_TRUE(std::is_sorted(snapshot.items.begin(), snapshot.items.end(), Store::feedOrder)) << limit;
  }

  // A store with nothing in it gives zero counts and empty lists rather than an error.
  Store empty;
  EXPECT_EQ(empty.homeFeedStats(), (HomeFeedStats{0, 0, 0}));
  const auto none = empty.feedSnapshot(500);
  EXPECT_TRUE(none.items.empty() && none.vms.empty());
  EXPECT_EQ(none.stats, (HomeFeedStats{0, 0, 0}));
}

TEST(FeedTest, RecentFeedItemsOrderAndDecorations) {
  ClockedStore cs;
  Store& store = cs.store;
  auto quiet = vm("quiet");
  auto a = vm("a");
  a.tags = std::vector<std::string>{"Web", "API"};
  auto b = vm("b");
  b.shareKind = DrevanWire::VMShareKind::team;
  store.replaceVMs({quiet, a, b}, unix(1));
  // Writes a share kind that the wire type has no value for; the feed must still build the item
  // and show it as own.
  onWriter(store, [](SqliteConnection& db) { db.execute("UPDATE vm SET shareKindRaw = 'partner' WHERE vmName = 'b'"); });

  auto top = conversation("top", 500);
  auto child = conversation("kid", 900);
  child.parentConversationID = "top";
  auto archived = conversation("arch", 950);
  archived.archived = true;
  store.upsertConversation("a", top, false);
  store.upsertConversation("a", child, true);
  store.upsertConversation("a", archived, false);
  store.upsertConversation("b", conversation("b1", 500), false);
  store.upsertConversation("b", conversation("b2", 500), false);
  store.upsertConversation("ghost", conversation("g", 5000), false);  // VM not cached

  auto items = store.recentFeedItems(10);
  // Equal dates: a VM before its own conversations, else by VM name, then by item id.
  EXPECT_EQ(ids(items), (std::vector<std::string>{"vm:a", "conv:top", "vm:b", "conv:b1", "conv:b2", "vm:quiet"}));
  const auto* vmA = items[0].asVM();
  ASSERT_TRUE(vmA);
  EXPECT_EQ(vmA->lastActivityAt, unix(950));  // archived and child conversations move activity
  // Only "top" counts here: the child and the archived conversation move the date above but are
  // not active conversations of their own.
  EXPECT_EQ(vmA->activeConversationCount, 1);
  EXPECT_EQ(vmA->searchKey, "a\nweb\napi");
  EXPECT_EQ(items[2].asVM()->shareKind, DrevanWire::VMShareKind::own);
  const auto* topItem = items[1].asConversation();
  ASSERT_TRUE(topItem);
  EXPECT_EQ(topItem->activity, (DrevanWire::BackgroundActivity{0, 1}));
  EXPECT_TRUE(topItem->vmIsRunning);
  EXPECT_FALSE(items[5].asVM()->lastActivityAt);
  EXPECT_FALSE(items[5].asVM()->conversationsFetched);

  // The limit applies to conversations alone. Zero and negative values give none of them, yet
  // every VM is still listed and still ordered by its activity.
  EXPECT_EQ(ids(store.recentFeedItems(0)), (std::vector<std::string>{"vm:a", "vm:b", "vm:quiet"}));
  EXPECT_EQ(ids(store.recentFeedItems(-3)), (std::vector<std::string>{"vm:a", "vm:b", "vm:quiet"}));
}

// Opening a conversation raises it above one that was updated more recently, for a while. The
// clock is moved back for the opening and then forward again.
TEST(FeedTest, RecentConversationsLiftRecentlyOpened) {
  ClockedStore cs;
  Store& store = cs.store;
  const double now = 1000000;
  cs.nowSeconds = now;
  store.upsertConversation("vm", conversation("older", now - 3 * 3600), false);
  store.upsertConversation("vm", conversation("newer", now - 3600), false);
  // The opening lies two hours back and the update of "newer" just one, so comparing those two
  // times directly would put "newer" first; the opening has to count for more.
  cs.nowSeconds = now - 2 * 3600;
  store.markConversationOpened("older", std::string("vm"));
  cs.nowSeconds = now;
  auto recent = store.recentConversations(10);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].conversationID, "older");
  EXPECT_FALSE(recent[0].drevanURL);  // VM not cached
  EXPECT_FALSE(recent[0].vmIsRunning);
  cs.nowSeconds = now + 11 * 3600;  // the opening lifts it until 12 hours after it
  EXPECT_EQ(store.recentConversations(10)[0].conversationID, "older");
  EXPECT_TRUE(store.recentConversations(0).empty());

  auto noSlug = conversation("bare");
  // An empty slug is treated as no title: the display falls back to the conversation id, while the
  // search key is left with just the VM name.
  noSlug.slug = "";
  store.upsertConversation("vm", noSlug, false);
  auto bare = store.recentConversations(10);
  auto it = std::find_if(bare.begin(), bare.end(), [](const auto& c) { return c.conversationID == "bare"; });
  ASSERT_NE(it, bare.end());
  EXPECT_FALSE(it->title);
  EXPECT_EQ(it->searchKey, "vm");
  EXPECT_EQ(it->displayTitle(), "bare");
}

// A conversation is unread when its attention or unread mark lies strictly after the time it was
// read or, lacking that, the time its VM was first seen. With neither time it counts as read,
// whatever the marks say.
TEST(FeedTest, UnreadRule) {
  struct Case {
    std::optional<std::int64_t> firstSeen, readAt;
    std::int64_t attention, unreadAt;
    bool unread;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, 500, 500, false},
                                         {100, std::nullopt, 100, 0, false},
                                         {100, std::nullopt, 101, 0, true},
                                         {100, 50, 0, 120, true},
                                         {100, 130, 0, 120, false},
                                         {std::nullopt, 0, 1, 0, true}}) {
    EXPECT_EQ(isUnread(c.firstSeen, c.readAt, c.attention, c.unreadAt), c.unread);
  }
}

// Builds a small tree: "k1", "k2" and the archived "k3" under "p", and "g" under "k1". The
// listings differ in which levels and which archived rows they include, and in what a limit of
// zero means.
TEST(ListingsTest, SummariesChildrenAndIDs) {
  Store store;
  auto parent = conversation("p", 100);
  auto k1 = conversation("k1", 50);
  k1.parentConversationID = "p";
  auto k2 = k1;
  k2.conversationID = "k2";
  auto k3 = k1;
  k3.conversationID = "k3";
  k3.archived = true;
  auto grand = conversation("g", 60);
  grand.parentConversationID = "k1";
  auto sameA = conversation("conv-a", 80);
  auto sameB = conversation("conv-b", 80);
  auto arch = conversation("arch", 90);
  arch.archived = true;
  for (const auto& c : {k1, k2, k3, grand}) store.upsertConversation("vm", c, true);
  for (const auto& c : {parent, sameA, sameB, arch}) store.upsertConversation("vm", c, false);
  store.upsertConversation("vm2", arch, false);
  // Leaves "arch" archived on one VM and not on the other, for the lookup at the end that takes
  // ids without a VM.
  onWriter(store, [](SqliteConnection& db) {
    db.execute("UPDATE conversation SET archived = 0 WHERE vmName = 'vm2'");
  });

  auto tops = store.conversationSummaries("vm", 0);
  std::vector<std::string> topIDs;
  for (const auto& s : tops) topIDs.push_back(s.conversationID);
  // Children are left out and archived conversations are kept. The two dated 80 come in descending
  // id order, hence "conv-b" first.
  EXPECT_EQ(topIDs, (std::vector<std::string>{"p", "arch", "conv-b", "conv-a"}));
  // Direct children that are not archived: "k1" and "k2", but neither "k3" nor the grandchild "g".
  EXPECT_EQ(tops[0].activity.subagents, 2);
  EXPECT_EQ(store.conversationSummaries("vm", 2).size(), 2u);
  // Zero means no rows here, and a negative limit means all of them; for conversationSummaries
  // above and the child listing below, zero itself means no limit.
  EXPECT_TRUE(store.archivedConversationSummaries("vm", 0).empty());
  EXPECT_EQ(store.archivedConversationSummaries("vm", -1).size(), 1u);
  auto kids = store.childConversationSummaries("vm", "p", 0);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].conversationID, "k2");
  EXPECT_EQ(kids[0].activity.subagents, 0);

  EXPECT_EQ(store.latestConversationID("vm"), "p");
  EXPECT_FALSE(store.latestConversationID("nothing"));
  Store onlyArchived;
  onlyArchived.upsertConversation("vm", arch, false);
  // When a VM has nothing but archived conversations, the latest of those is still returned.
  EXPECT_EQ(onlyArchived.latestConversationID("vm"), "arch");

  EXPECT_EQ(store.unarchivedConversationIDs("vm").count("k3"), 0u);
  EXPECT_EQ(store.unarchivedConversationIDs("vm").count("g"), 1u);
  // Being archived on one VM is enough, although the copy on "vm2" is not. Repeated ids collapse,
  // as the result is a set.
  EXPECT_EQ(store.archivedConversationIDs({"arch", "p", "arch"}), (std::set<std::string>{"arch"}));
  EXPECT_TRUE(store.archivedConversationIDs({}).empty());
}

// Reads of single values. Where a conversation is missing, the header and draft reads return
// default values, so callers need no separate case for it.
TEST(SingleReadsTest, HeaderDraftCwdSuggestionUnread) {
  Store store;
  EXPECT_EQ(store.conversation("vm", "none"), ConversationHeader{});
  EXPECT_EQ(store.draftState("vm", "none"), DraftState{});

  auto c = conversation("c", 100);
  c.slug = "";
  c.cwd = "";
  store.upsertConversation("vm", c, false);
  // An empty slug reads as none, whereas an empty working directory is returned as the empty
  // string it is.
  EXPECT_FALSE(store.slug("vm", "c"));
  EXPECT_EQ(store.cwd(std::string("vm"), "c"), "");
  EXPECT_EQ(store.cwd(std::nullopt, "c"), "");
  EXPECT_FALSE(store.lastKnownMessageCount(std::string("vm"), "c"));
  EXPECT_EQ(store.runningBackgroundJobs("vm", "c"), 0);
  EXPECT_TRUE(store.queuedMessages("vm", "c").empty());

  // Ten newer conversations without a directory push "old" to eleventh place. The search for the
  // latest directory does not go that far back, so it finds nothing.
  for (int i = 0; i < 10; ++i) store.upsertConversation("w", conversation("n" + std::to_string(i), 1000 + i), false);
  auto eleventh = conversation("old", 10);
  eleventh.cwd = "/old";
  store.upsertConversation("w", eleventh, false);
  EXPECT_FALSE(store.latestCwd("w"));

  auto top = conversation("top", 100);
  top.cwd = "/top";
  auto newerArchived = conversation("na", 200);
  newerArchived.cwd = "/archived";
  newerArchived.archived = true;
  auto newerChild = conversation("nc", 300);
  newerChild.cwd = "/child";
  newerChild.parentConversationID = "top";
  auto second = conversation("second", 50);
  second.cwd = "/top";
  auto other = conversation("other", 70);
  other.cwd = "/other";
  for (const auto& x : {top, newerArchived, newerChild, second, other}) store.upsertConversation("d", x, false);
  // The latest directory may come from a child, here the newest at 300. The default skips children
  // and archived conversations and lands on "top" at 100.
  EXPECT_EQ(store.latestCwd("d"), "/child");
  EXPECT_EQ(store.defaultCwd("d"), "/top");
  // "top" and "second" share a directory, which is listed once at the place of its newest use,
  // ahead of "/other" at 70.
  EXPECT_EQ(store.recentCwds("d", 5), (std::vector<std::string>{"/top", "/other"}));
  EXPECT_TRUE(store.recentCwds("d", 0).empty());

  auto suggestion = [&](std::string text, std::int64_t seq, std::string replies) {
    auto r = *row(store, "vm", "c");
    r.nextPromptSuggestion = text;
    r.nextPromptSuggestionSeq = seq;
    r.nextPromptQuickRepliesJSON = replies;
    saveRow(store, r);
    return store.nextPromptSuggestion("vm", "c");
  };
  // A sequence of zero means there is no suggestion, even with text present. Quick replies alone
  // are enough for one, and replies that fail to parse are dropped while the text is kept.
  EXPECT_FALSE(suggestion("text", 0, ""));
  EXPECT_EQ(suggestion("", 7, R"(["a","b"])"), (NextPromptSuggestion{"", 7, {"a", "b"}}));
  EXPECT_EQ(suggestion("go on", 7, "nope"), (NextPromptSuggestion{"go on", 7, {}}));

  // Beware of the order: unreadAt comes before attention here, the reverse of isUnread.
  auto unread = [&](std::optional<std::int64_t> f, std::optional<std::int64_t> readAt, std::int64_t unreadAt,
                    std::int64_t attention) {
    onWriter(store, [&](SqliteConnection& db) {
      // Clears the first-seen time left by the previous case; otherwise a case that passes none
      // would inherit it.
      db.execute("DELETE FROM vmRead");
      if (f) db.execute("INSERT INTO vmRead (vmName, firstSeenAt) VALUES ('vm', ?)", sqlArgs(*f));
    });
    auto r = *row(store, "vm", "c");
    r.readAt = readAt;
    r.unreadAt = unreadAt;
    r.lastAttentionAt = attention;
    saveRow(store, r);
    return store.unreadState("vm", "c");
  };
  // The state holds the later of the two marks, and its flag is true when that is the unread mark:
  // 150 comes from attention, 130 in the next case from unreadAt.
  EXPECT_EQ(unread(100, std::nullopt, 0, 150), (UnreadState{150, false}));
  EXPECT_EQ(unread(100, 120, 130, 110), (UnreadState{130, true}));
  EXPECT_FALSE(unread(100, 200, 130, 110));
  EXPECT_FALSE(unread(std::nullopt, std::nullopt, 130, 110));
}

TEST(PaletteTest, EveryConversationWithLenientDecoding) {
  Store store;
  EXPECT_TRUE(store.paletteConversations().empty());
  auto child = conversation("k", 100);
  child.parentConversationID = "p";
  auto archived = conversation("z", 100);
  archived.archived = true;
  store.upsertConversation("vm", child, false);
  store.upsertConversation("vm", archived, false);
  store.upsertConversation("vm-a", conversation("same", 50), false);
  store.upsertConversation("vm-b", conversation("same", 50), false);
  store.upsertConversation("vm", conversation("odd", 10), false);
  // SQLite columns can hold values of another type, so the palette must cope with them. A field
  // that cannot be read falls back to a default, while the row whose VM name is not valid text is
  // left out altogether.
  onWriter(store, [](SqliteConnection& db) {
    db.execute(
        "UPDATE conversation SET updatedAt = 'text', archived = -0.0, slug = CAST('blob' AS BLOB), working = 'yes' "
        "WHERE conversationID = 'odd'");
    db.execute("INSERT INTO conversation (conversationID, vmName, userInitiated, createdAt, updatedAt, archived, "
               "working) VALUES ('bad', x'ff', 0, 0, 5, 0, 0)");
  });
  auto list = store.paletteConversations();
  std::vector<std::string> order;
  for (const auto& p : list) order.push_back(p.conversationID + "@" + p.vmName);
  // "odd" leads because SQLite sorts text above numbers, even though its date is then read as
  // zero. Equal dates go by descending id and then descending VM name, and children and archived
  // conversations are included.
  EXPECT_EQ(order, (std::vector<std::string>{"odd@vm", "z@vm", "k@vm", "same@vm-b", "same@vm-a"}));
  EXPECT_EQ(list[0].updatedAt, unix(0));
  EXPECT_FALSE(list[0].archived);
  EXPECT_FALSE(list[0].working);
  EXPECT_EQ(list[0].slug, "blob");
  EXPECT_TRUE(list[1].archived);
  EXPECT_EQ(list[2].parentConversationID, "p");
}

// The pointer is stored apart from the conversation it names, so it can be set before that
// conversation is cached and is resolved at each read.
TEST(AssistantTest, PointerWritesAndConversation) {
  Store store;
  auto feed = store.changes();
  store.setAssistant(std::nullopt);
  EXPECT_EQ(feed.pendingCount(), 0u);
  store.setAssistant(AssistantRef{"vm", "c"});
  // Setting the same pointer again is not a change, so the feed holds one entry for both calls.
  store.setAssistant(AssistantRef{"vm", "c"});
  EXPECT_EQ(feed.drain().size(), 1u);
  EXPECT_EQ(store.assistantRef(), (AssistantRef{"vm", "c"}));
  EXPECT_FALSE(store.assistantConversation());  // not cached

  store.upsertConversation("vm", conversation("c"), true);
  auto a = store.assistantConversation();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->conversationID, "c");
  EXPECT_FALSE(a->drevanURL);
  EXPECT_FALSE(a->vmIsRunning);
  store.replaceVMs({vm("vm")}, unix(1));
  // VM details are looked up when reading: once the VM is cached, the same conversation shows as
  // running without being written again.
  EXPECT_TRUE(store.assistantConversation()->vmIsRunning);

  store.setArchived(true, "c", std::string("vm"));
  // An archived conversation is no longer offered as the assistant, although nobody cleared the
  // pointer.
  EXPECT_FALSE(store.assistantConversation());
  feed.drain();
  store.setAssistant(AssistantRef{"vm", "d"});
  EXPECT_EQ(feed.drain().size(), 1u);
  // A new pointer replaces the old one; the table holds at most one row.
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM assistant"), 1);
  store.setAssistant(std::nullopt);
  EXPECT_FALSE(store.assistantRef());
}

TEST(BaselineTest, SaveLoadRemove) {
  Store store;
  store.saveListBaseline({}, {});
  EXPECT_FALSE(store.loadListBaseline("vm"));
  // Four bytes with a NUL as the second: the baseline must be kept as bytes, not as text that ends
  // there.
  std::string bytes("[\x00\x01]", 4);
  // "both" is saved and removed in the same call, and the removal wins.
  store.saveListBaseline({{"vm", "h1", bytes}, {"both", "h", "[]"}}, {"both"});
  EXPECT_EQ(store.loadListBaseline("vm"), (ListBaseline{"h1", bytes}));
  EXPECT_FALSE(store.loadListBaseline("both"));
  store.saveListBaseline({{"vm", "h2", "[1]"}}, {});
  EXPECT_EQ(store.loadListBaseline("vm"), (ListBaseline{"h2", "[1]"}));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM listBaseline"), 1);
  store.saveListBaseline({}, {"vm"});
  EXPECT_FALSE(store.loadListBaseline("vm"));
}

// A wipe clears the cached content and its search index, but not what has to outlast it:
// first-seen times and the change journal.
TEST(ResetAndSeedTest, WipeAllKeepsReadStateAndJournals) {
  Store store;
  store.replaceVMs({vm("vm")}, unix(1));
  store.upsertConversation("vm", conversation("c"), false);
  store.applyFetchedMessages({message("m1", "c", 1, "searchable words"), message("m2", "c", 2)}, "c");
  store.saveListBaseline({{"vm", "h", "[]"}}, {});
  store.setAssistant(AssistantRef{"vm", "c"});
  onWriter(store, [](SqliteConnection& db) { db.execute("INSERT INTO vmRead (vmName, firstSeenAt) VALUES ('vm', 7)"); });
  const auto journal = count(store, "SELECT COUNT(*) FROM message_change");
  auto feed = store.changes();
  store.wipeAll();
  EXPECT_EQ(store.wipeGeneration(), 1);
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});
  for (const char* t : {"vm", "conversation", "message", "chat_text", "listBaseline", "assistant"}) {
    EXPECT_EQ(count(store, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  EXPECT_EQ(count(store, "SELECT firstSeenAt FROM vmRead"), 7);
  // The journal grows instead of being emptied: the two deleted messages add one entry each, so a
  // reader following it learns that they are gone.
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message_change"), journal + 2);
  // The generation advances even when there was nothing left to delete, so it counts wipes and not
  // changes.
  store.wipeAll();
  EXPECT_EQ(store.wipeGeneration(), 2);
}

// Seeding sets rows to exactly the given values, also where a row exists already, and a copy made
// in memory is independent of its source.
TEST(ResetAndSeedTest, SeedUpdatesExistingRowsAndCopiesIntoMemory) {
  ClockedStore cs;
  Store& store = cs.store;
  store.seed({}, {}, {});
  store.replaceVMs({vm("vm")}, unix(1));
  store.markVMViewed("vm");
  auto c = conversation("c");
  // Without a maximum sequence the stored known maximum becomes 0, as checked below.
  c.maxSequenceID.reset();
  store.seed({TestSeedVM{vm("vm"), std::nullopt, true, 4}}, {TestSeedConversation{c, "vm", true, "snip"}},
             {TestSeedMessage{message("m", "c", 1, "first words"), "vm"},
              TestSeedMessage{message("m", "c", 1, "second words"), "vm"}});
  auto v = vmRow(store, "vm");
  // The seed passes no view time, and that erases the earlier one; a list refresh would have kept
  // it.
  EXPECT_FALSE(v->lastViewedAt);
  EXPECT_EQ(v->lastConversationsFetchedAt, v->lastFetchedAt);
  EXPECT_EQ(v->unreadCount, 4);
  auto r = row(store, "vm", "c");
  EXPECT_EQ(r->currentGeneration, 1);
  EXPECT_EQ(r->knownMaxSequenceID, 0);
  EXPECT_TRUE(r->working);
  EXPECT_EQ(r->lastSnippet, "snip");
  EXPECT_FALSE(r->readAt);
  auto messages = store.latestMessages(std::string("vm"), "c", 10);
  ASSERT_EQ(messages.size(), 1u);
  // The message was seeded twice under one id, so there is one row and the later text stands.
  EXPECT_EQ(messages[0].displayText, "second words");

  auto copy = store.makeInMemoryCopy();
  EXPECT_EQ(copy->latestMessages(std::string("vm"), "c", 10), messages);
  // The copy can be searched at once, so the text index is there along with the messages.
  EXPECT_EQ(copy->searchMessageText("second", 10).size(), 1u);
  EXPECT_EQ(copy->changeSubscriberCount(), 0u);
  copy->deleteConversation("c", std::nullopt);
  EXPECT_EQ(store.latestMessages(std::string("vm"), "c", 10).size(), 1u);  // shares nothing
}

TEST(ResetAndSeedTest, FileStoreCopiesIntoMemory) {
  // Declared before the store so that it is destroyed after it: the directory is removed once the
  // database file is closed.
  QTemporaryDir dir;
  Store store(dir.filePath("s.sqlite").toStdString(), 2);
  store.upsertConversation("vm", conversation("c"), false);
  auto copy = store.makeInMemoryCopy();
  EXPECT_TRUE(row(*copy, "vm", "c"));
  EXPECT_EQ(count(*copy, "PRAGMA user_version"), 18000056);
}

// Tags have a quick path for plain text in both directions, and it must give the same result as
// the general JSON code, down to the escaping of slashes.
TEST(VMRecordTest, TagsTextIsStable) {
  EXPECT_EQ(VMRecord::tagsJSONFrom({}), "[]");
  EXPECT_EQ(VMRecord::tagsJSONFrom({"a/b", "c"}), R"(["a\/b","c"])");
  EXPECT_EQ(VMRecord::tagsFromJSON(VMRecord::tagsJSONFrom({"a/b", "\xC3\xA9"})),
            (std::vector<std::string>{"a/b", "\xC3\xA9"}));
  // One tag that cannot be written as JSON text empties the whole list rather than being skipped.
  EXPECT_EQ(VMRecord::tagsJSONFrom({std::string("\xFF")}), "[]");  // not UTF-8
  // Tags written straight as text read as the general JSON writer writes them, every character of one byte included.
  for (int c = 1; c < 0x80; ++c) {
    // The varying character sits inside the middle tag, between a plain tag and an empty one, so
    // quotes, backslashes and control characters are checked along with the separators around
    // them.
    const std::vector<std::string> tags{"bulk", std::string("t") + static_cast<char>(c), ""};
    boost::json::array written;
    for (const auto& t : tags) written.emplace_back(boost::json::string(t));
    EXPECT_EQ(VMRecord::tagsJSONFrom(tags), platform::writeJson(boost::json::value(std::move(written)))) << c;
  }
  // Plain tags are read without the full parser; anything else goes to it and reads as it always did.
  struct Case {
    std::string json;
    std::vector<std::string> tags;
  };
  // Malformed text is refused as a whole: a trailing comma, a missing one, a number among the
  // strings or a raw tab gives no tags, even where the first could have been read.
  const Case cases[] = {
      {"[]", {}},
      {R"([""])", {""}},
      {R"(["bulk","team-0"])", {"bulk", "team-0"}},
      {R"(["a\/b","c"])", {"a/b", "c"}},
      {R"([ "a" , "b" ])", {"a", "b"}},
      {"[\"\xC3\xA9\"]", {"\xC3\xA9"}},
      {"[\"\xFF\"]", {}},
      {R"(["a",])", {}},
      {R"(["a""b"])", {}},
      {R"(["a",1])", {}},
      {R"(["a"]x)", {}},
      {R"(["a)", {}},
      {"[\"a\tb\"]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(VMRecord::tagsFromJSON(c.json), c.tags) << c.json;
}

// The VM and the conversation share one name on purpose, to show that their prefixes keep the
// items apart in ids, in comparisons and in a hash set.
TEST(FeedValuesTest, IdentitySearchKeysEqualityAndHashing) {
  RecentVM v("Dev-Box", std::nullopt, "building", "https://x", std::nullopt, std::nullopt, {"Web", "API"}, 0,
             std::nullopt, std::nullopt, false, 0, DrevanWire::VMShareKind::own, std::nullopt, true);
  EXPECT_EQ(v.searchKey, "dev-box\nweb\napi");
  EXPECT_TRUE(v.isCreating());
  EXPECT_FALSE(v.isRunning());
  RecentConversation c("Dev-Box", "Dev-Box", std::string(""), unix(5), false, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, false, "", "{\"a\":1}");
  // The key is lower case and holds the VM name alone, as the title is empty; the display title
  // falls back to the id. Tags stored as an object read as none.
  EXPECT_EQ(c.searchKey, "dev-box");
  EXPECT_EQ(c.displayTitle(), "Dev-Box");
  EXPECT_TRUE(c.tags().empty());
  EXPECT_EQ(c.activity, DrevanWire::BackgroundActivity{});
  EXPECT_FALSE(c.unread);
  auto vmItem = RecentFeedItem::vm(v);
  auto convItem = RecentFeedItem::conversation(c);
  EXPECT_EQ(vmItem.id(), "vm:Dev-Box");
  EXPECT_EQ(convItem.id(), "conv:Dev-Box");
  EXPECT_NE(vmItem, convItem);
  // Without any activity the sort date is the distant past, which puts such a VM behind every
  // dated item.
  EXPECT_EQ(vmItem.sortDate(), kDistantPast);

  std::unordered_set<RecentFeedItem> items{vmItem, convItem, vmItem};
  EXPECT_EQ(items.size(), 2u);
  // Quick replies are compared in order, so the same replies rearranged make a different
  // suggestion.
  EXPECT_NE((NextPromptSuggestion{"t", 1, {"a", "b"}}), (NextPromptSuggestion{"t", 1, {"b", "a"}}));
  PaletteConversation p{"c", "vm", std::nullopt, unix(1), std::nullopt, false, false, std::string("/a")};
  auto q = p;
  // The directory takes part in equality; if it were left out, a change of directory alone would
  // look like no change.
  q.cwd = "/b";
  EXPECT_NE(p, q);
  EXPECT_EQ(std::hash<PaletteConversation>{}(p), std::hash<PaletteConversation>{}(PaletteConversation(p)));
}

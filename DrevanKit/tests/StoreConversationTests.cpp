/*
 * Checks how conversation rows are built, merged, written and deleted, and what those writes
 * announce on the change feed. Most tests put wire values in through the store, read the row back
 * with row(), and compare the drained feed with an exact, ordered list of changes. Because drain()
 * empties the feed, an expectation covers just what happened since the previous drain, so moving a
 * step can break the checks after it. Raw SQL is used to count messages and written rows, and
 * temporary triggers observe or refuse single writes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

// Runs the static upsert in one write on the VM "vm" and hands back its change flags. The trailing
// optionals default to absent, which means "not sent", so a test passes just the value it is
// about.
ConversationUpsertResult upsert(Store& store, const DrevanWire::Conversation& c, std::optional<bool> working,
                                std::optional<std::string> preview = std::nullopt,
                                std::optional<std::int64_t> jobs = std::nullopt,
                                std::optional<std::int64_t> attention = std::nullopt,
                                std::optional<bool> interrupted = std::nullopt) {
  ConversationUpsertResult r;
  store.dbWriter().write([&](SqliteConnection& db) {
    r = Store::upsertConversation(db, c, "vm", working, preview, jobs, attention, interrupted, store.now());
  });
  return r;
}

}  // namespace

TEST(ConversationRecordTest, NewRowsFromWireValues) {
  auto c = conversation("c1");
  auto r = ConversationRecord::fromConversation(c, "vm", true, unix(1));
  EXPECT_EQ(r.currentGeneration, 1);
  EXPECT_EQ(r.knownMaxSequenceID, 0);
  // Absent is not the same as 0 here: a new row knows of no sequence (0) but also has no synced
  // position at all.
  EXPECT_FALSE(r.syncedThroughSequenceID);
  EXPECT_TRUE(r.working);
  EXPECT_FALSE(r.readAt);
  EXPECT_EQ(r.lastAttentionAt, 0);
  EXPECT_EQ(r.lastSnippet, "");
  EXPECT_FALSE(r.lastSnippetUpdatedAt);

  auto s = listed("c2");
  s.preview = "latest";
  s.readAt = 5;
  auto rs = ConversationRecord::fromState(s, "vm", unix(77));
  EXPECT_EQ(rs.lastSnippet, "latest");
  // The snippet's date is the time passed to fromState, not a date taken from the wire value.
  // Without a preview, as in r above, the date stays absent.
  EXPECT_EQ(rs.lastSnippetUpdatedAt, unix(77));
  EXPECT_EQ(rs.readAt, 5);
}

TEST(ConversationRecordTest, MergesKeepDeviceStateAndOnlyMoveCountersForward) {
  // The stored values are picked so that the incoming ones are lower, higher, empty or missing,
  // which shows for each field whether a merge takes the maximum, replaces, clears or keeps.
  auto base = ConversationRecord::fromState(listed("c"), "vm", unix(1));
  base.readAt = 100;
  base.unreadAt = 50;
  base.lastAttentionAt = 90;
  base.knownMaxSequenceID = 10;
  base.lastSnippet = "old";
  base.lastOpenedOnDeviceAt = unix(3);
  base.syncedThroughSequenceID = 8;
  base.lastKnownMessageCount = 4;
  base.cwd = "/work";
  base.tagsJSON = "[\"a\"]";

  auto s = listed("c", 2000);
  s.readAt = 60;           // lower: kept
  s.unreadAt = 70;         // higher: taken
  s.lastAttentionAt = 20;  // replaced even when lower
  s.maxSequenceID = 9;     // lower: kept
  s.preview = "";          // empty: kept
  s.nextPromptSuggestionSeq = 7;
  // Absent quick replies next to a sequence id mean there are none any more, so the stored
  // "[\"x\"]" below is emptied. Without the id the field is left alone, as the plain merge further
  // down shows.
  s.nextPromptQuickReplies = std::nullopt;
  auto merged = base;
  merged.nextPromptQuickRepliesJSON = "[\"x\"]";
  merged.merge(s, unix(9));
  EXPECT_EQ(merged.readAt, 100);
  EXPECT_EQ(merged.unreadAt, 70);
  EXPECT_EQ(merged.lastAttentionAt, 20);
  EXPECT_EQ(merged.knownMaxSequenceID, 10);
  EXPECT_EQ(merged.lastSnippet, "old");
  EXPECT_EQ(merged.nextPromptSuggestionSeq, 7);
  EXPECT_EQ(merged.nextPromptQuickRepliesJSON, "");
  EXPECT_EQ(merged.lastOpenedOnDeviceAt, unix(3));
  EXPECT_EQ(merged.syncedThroughSequenceID, 8);
  EXPECT_EQ(merged.lastKnownMessageCount, 4);
  EXPECT_FALSE(merged.cwd);              // no longer sent: cleared
  EXPECT_EQ(merged.tagsJSON, "[\"a\"]");  // no longer sent: kept
  EXPECT_EQ(merged.createdAt, base.createdAt);

  auto plain = conversation("c", 3000);
  plain.nextPromptQuickReplies = "[\"y\"]";  // without a sequence id: ignored
  auto mergedPlain = merged;
  // Merging a plain conversation changes neither the unread mark nor the attention time: 70 and 20
  // from the first merge stay. The working flag comes from the second argument.
  mergedPlain.merge(plain, true);
  EXPECT_EQ(mergedPlain.nextPromptQuickRepliesJSON, "");
  EXPECT_EQ(mergedPlain.unreadAt, 70);
  EXPECT_EQ(mergedPlain.lastAttentionAt, 20);
  EXPECT_TRUE(mergedPlain.working);
}

TEST(ConversationUpsertTest, InsertThenRepeatWritesNothing) {
  Store store;
  auto c = conversation("c1");
  c.queuedMessages = "[]";
  auto first = upsert(store, c, std::nullopt);
  EXPECT_TRUE(first.didChange);
  // An insert counts as a change of the working flag even when no value was passed; the row then
  // stores false.
  EXPECT_TRUE(first.workingChanged);
  // An empty JSON list on a new row counts as nothing queued, so the queue flag stays off.
  EXPECT_FALSE(first.queuedChanged);
  EXPECT_FALSE(first.knownMaxRaised);
  EXPECT_EQ(row(store, "vm", "c1")->working, false);

  // total_changes() is SQLite's running count of rows inserted, updated or deleted on a
  // connection. An equal count shows that no row was rewritten, which clear flags alone would not
  // prove.
  const auto written = count(store, "SELECT total_changes()");
  EXPECT_EQ(upsert(store, c, std::nullopt), ConversationUpsertResult{});
  EXPECT_EQ(count(store, "SELECT total_changes()"), written);  // no row was written
}

// The narrow row update writes only the columns that differ (temporary column triggers see which
// ones the statement set), leaves the row as a full update would, and runs nothing when no column
// differs.
TEST(ConversationRowWriteTest, ChangedColumnsOnly) {
  Store store;
  upsert(store, conversation("c1"), false);
  store.dbWriter().write([&](SqliteConnection& db) {
    // In SQLite, AFTER UPDATE OF fires when the column is named in the statement's SET list, even
    // if its value stays the same. The touched table therefore records what the statement wrote,
    // not merely what ended up different.
    db.executeScript(
        "CREATE TEMP TABLE touched (col TEXT);\n"
        "CREATE TEMP TRIGGER t_working AFTER UPDATE OF working ON conversation BEGIN\n"
        "  INSERT INTO touched VALUES ('working'); END;\n"
        "CREATE TEMP TRIGGER t_known AFTER UPDATE OF knownMaxSequenceID ON conversation BEGIN\n"
        "  INSERT INTO touched VALUES ('known'); END;\n"
        "CREATE TEMP TRIGGER t_archived AFTER UPDATE OF archived ON conversation BEGIN\n"
        "  INSERT INTO touched VALUES ('archived'); END;\n"
        "CREATE TEMP TRIGGER t_updated AFTER UPDATE OF updatedAt ON conversation BEGIN\n"
        "  INSERT INTO touched VALUES ('updated'); END;");
  });
  // Returns the logged columns in alphabetical order and clears the log for the next case.
  // Temporary tables belong to one connection, so the read has to go through the writer as well.
  auto touched = [&] {
    auto cols = store.dbWriter().read([](SqliteConnection& db) {
      return db.fetchAll<std::string>("SELECT col FROM touched ORDER BY col", {},
                                      [](const SqliteRow& r) { return r.requiredText("col"); });
    });
    store.dbWriter().write([](SqliteConnection& db) { db.execute("DELETE FROM touched"); });
    return cols;
  };

  struct Case {
    const char* name;
    std::function<void(ConversationRecord&)> change;
    std::vector<std::string> written;
  };
  // The written lists must be in alphabetical order to match touched(). Columns without a trigger,
  // such as slug, never show up there, so the last case rests on the row comparison.
  const std::vector<Case> cases = {
      {"nothing differs", [](ConversationRecord&) {}, {}},
      {"counter only", [](ConversationRecord& r) { r.knownMaxSequenceID = 7; }, {"known"}},
      {"flag and date", [](ConversationRecord& r) {
         r.working = true;
         r.updatedAt = unix(2000);
       }, {"updated", "working"}},
      {"optional text cleared", [](ConversationRecord& r) { r.slug = std::nullopt; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case because the row carries over: the third case starts with the
    // knownMaxSequenceID of 7 that the second one stored.
    auto stored = *row(store, "vm", "c1");
    auto updated = stored;
    c.change(updated);
    const auto before = count(store, "SELECT total_changes()");
    store.dbWriter().write([&](SqliteConnection& db) { updateChangedColumns(db, stored, updated); });
    EXPECT_EQ(*row(store, "vm", "c1"), updated);
    EXPECT_EQ(touched(), c.written);
    // touched() has just run a DELETE on the same connection, but with no column written its table
    // was empty, so that adds nothing to the count.
    if (stored == updated) {
      EXPECT_EQ(count(store, "SELECT total_changes()"), before);  // no statement ran
    }
  }
}

TEST(ConversationUpsertTest, ChangeFlagsPerDifference) {
  Store store;
  auto c = conversation("c1");
  c.maxSequenceID = 10;
  c.tags = "[\"a\"]";
  // Inserting a row with a max of 10 already counts as a raise.
  EXPECT_TRUE(upsert(store, c, true).knownMaxRaised);

  struct Case {
    const char* name;
    std::function<void(DrevanWire::Conversation&)> change;
    std::optional<std::int64_t> attention;
    ConversationUpsertResult expected;
  };
  // The expected flags are positional and all of one type, so reordering the fields of the result
  // would shift their meaning without an error. The first is set on any change, the third for the
  // queue, the fifth for the suggestion, the sixth for attention and the last for a raised max.
  // Empty braces mean that nothing changed.
  const std::vector<Case> cases = {
      {"max raised", [](auto& w) { w.maxSequenceID = 12; }, {}, {true, false, false, false, false, false, true}},
      {"max absent", [](auto& w) { w.maxSequenceID.reset(); }, {}, {}},
      {"updatedAt", [](auto& w) { w.updatedAt = unix(5000); }, {}, {true, false, false, false, false, false, false}},
      {"tags only", [](auto& w) { w.tags = "[\"b\"]"; }, {}, {}},
      {"attention", [](auto&) {}, 42, {true, false, false, false, false, true, false}},
      {"queued", [](auto& w) { w.queuedMessages = "[{}]"; }, {}, {true, false, true, false, false, false, false}},
      {"suggestion", [](auto& w) { w.nextPromptSuggestion = "next?"; }, {}, {true, false, false, false, true, false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new store per case keeps one case's write from hiding or causing a difference in the next.
    Store fresh;
    auto w = c;
    upsert(fresh, w, true);
    tc.change(w);
    // The working value is left out, which keeps the stored true, so no case here sets the working
    // flag of the result.
    EXPECT_EQ(upsert(fresh, w, std::nullopt, std::nullopt, std::nullopt, tc.attention), tc.expected);
  }
  // The raise is written; tags differences alone are not.
  auto raised = c;
  raised.maxSequenceID = 12;
  raised.tags = "[\"z\"]";
  upsert(store, raised, std::nullopt);
  EXPECT_EQ(row(store, "vm", "c1")->knownMaxSequenceID, 12);
  EXPECT_EQ(row(store, "vm", "c1")->tagsJSON, "[\"z\"]");  // written along with a real change
  auto tagsOnly = raised;
  tagsOnly.tags = "[\"q\"]";
  upsert(store, tagsOnly, std::nullopt);
  EXPECT_EQ(row(store, "vm", "c1")->tagsJSON, "[\"z\"]");
}

TEST(ConversationUpsertTest, WorkingPreviewAndQuickReplies) {
  Store store;
  auto c = conversation("c1");
  upsert(store, c, true, std::string("hello"));
  auto stored = row(store, "vm", "c1");
  EXPECT_EQ(stored->lastSnippet, "hello");

  EXPECT_FALSE(upsert(store, c, std::nullopt).workingChanged);  // absent keeps the stored value
  EXPECT_TRUE(row(store, "vm", "c1")->working);
  // An empty preview counts as not sent and an equal one as no difference, so neither call reports
  // a change or replaces "hello".
  EXPECT_EQ(upsert(store, c, true, std::string("")), ConversationUpsertResult{});
  EXPECT_EQ(upsert(store, c, true, std::string("hello")), ConversationUpsertResult{});

  auto w = c;
  w.nextPromptSuggestionSeq = 3;
  row(store, "vm", "c1");
  {
    auto r = *row(store, "vm", "c1");
    // Put into the row directly so that there is something to clear: w brings sequence id 3 and no
    // quick replies, and the next upsert empties them.
    r.nextPromptQuickRepliesJSON = "[\"old\"]";
    saveRow(store, r);
  }
  auto flags = upsert(store, w, std::nullopt);
  EXPECT_TRUE(flags.suggestionChanged);
  EXPECT_EQ(row(store, "vm", "c1")->nextPromptQuickRepliesJSON, "");
}

TEST(ConversationWritesTest, ArchiveTagsDraftOpenDelete) {
  ClockedStore cs;
  Store& store = cs.store;
  store.dbWriter().write([&](SqliteConnection& db) {
    // The same id on two VMs gives two independent rows, so the calls below can show the
    // difference between naming a VM and passing none.
    Store::upsertConversation(db, conversation("c1"), "vm1", false, store.now());
    Store::upsertConversation(db, conversation("c1"), "vm2", false, store.now());
    insertRecord(db, MessageRecord::fromMessage(message("m1", "c1", 1), "vm1"));
    insertRecord(db, MessageRecord::fromMessage(message("m2", "c1", 1), "vm2"));
    // A message whose conversation has no row, needed for the delete that finds messages but no
    // conversation.
    insertRecord(db, MessageRecord::fromMessage(message("m3", "orphan", 1), "vm1"));
  });
  auto feed = store.changes();

  // Without a VM name the write applies to the id on both VMs; with one it stays on that VM.
  store.setArchived(true, "c1", std::nullopt);
  EXPECT_TRUE(row(store, "vm1", "c1")->archived);
  EXPECT_TRUE(row(store, "vm2", "c1")->archived);
  store.setArchived(false, "c1", std::string("vm1"));
  EXPECT_FALSE(row(store, "vm1", "c1")->archived);
  EXPECT_TRUE(row(store, "vm2", "c1")->archived);
  store.setArchived(false, "c1", std::string("vm1"));  // already so: still matched, still announced
  // Three calls give three changes: the first call updated two rows but announced itself once.
  EXPECT_EQ(feed.drain().size(), 3u);

  // No row matches the id, so there is nothing to write and nothing to announce.
  store.setTags("[\"x\"]", "missing", std::nullopt);
  store.setDraft(true, "draft", std::nullopt, "missing");
  EXPECT_EQ(feed.pendingCount(), 0u);

  store.setDraft(true, "draft", std::string("vm1"), "c1");
  EXPECT_EQ(store.draftState("vm1", "c1"), (DraftState{true, "draft"}));
  store.setDraft(false, "", std::string("vm1"), "c1");
  EXPECT_EQ(store.draftState("vm1", "c1"), (DraftState{false, ""}));
  // Discards the draft changes so that the pending counts below start from zero.
  feed.drain();

  cs.nowSeconds = 4242;
  // The time comes from the store's clock, set to 4242 just above. Opening a conversation is
  // recorded without an announcement.
  store.markConversationOpened("c1", std::string("vm2"));
  EXPECT_EQ(row(store, "vm2", "c1")->lastOpenedOnDeviceAt, unix(4242));
  EXPECT_EQ(feed.pendingCount(), 0u);

  store.deleteConversation("orphan", std::nullopt);  // messages only: nothing announced
  EXPECT_EQ(feed.pendingCount(), 0u);
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE conversationID = 'orphan'"), 0);

  // Naming vm1 limits the delete to that VM: the conversation of the same id on vm2 and its
  // message m2 remain.
  store.deleteConversation("c1", std::string("vm1"));
  EXPECT_FALSE(row(store, "vm1", "c1"));
  EXPECT_TRUE(row(store, "vm2", "c1"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE vmName = 'vm2'"), 1);
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});

  store.upsertConversation("vm3", conversation("c9"), std::nullopt);
  store.upsertConversation("vm3", conversation("c9"), std::nullopt);  // unchanged: still announced
  EXPECT_EQ(feed.drain().size(), 2u);
}

TEST(ConversationListApplyTest, ReconcilesAndAnnounces) {
  // The agent's archived list is known and empty: what leaves the active list was deleted.
  const std::optional<std::vector<DrevanWire::Conversation>> noneArchived{std::vector<DrevanWire::Conversation>{}};
  Store store;
  auto a = listed("a");
  auto b = listed("b");
  auto archivedRow = conversation("old");
  archivedRow.archived = true;
  store.dbWriter().write([&](SqliteConnection& db) {
    Store::upsertConversation(db, archivedRow, "vm", false, store.now());
    Store::upsertConversation(db, conversation("gone"), "vm", false, store.now());
    insertRecord(db, MessageRecord::fromMessage(message("mg", "gone", 1), "vm"));
  });
  auto feed = store.changes();

  a.maxSequenceID = 5;
  // The first list is the previous one, the second the new one. Deletion goes by the stored rows,
  // not by the previous list: "gone" is removed although the previous list is empty. A new row
  // counts from 0, so a's max of 5 is returned as a raise.
  auto raised = store.applyConversationList({}, {a, b}, "vm", noneArchived);
  EXPECT_EQ(raised, std::vector<std::string>{"a"});
  EXPECT_FALSE(row(store, "vm", "gone"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE conversationID = 'gone'"), 0);
  // The archived row survives although neither list names it; being missing from the active list
  // is a deletion only for rows that are not archived.
  EXPECT_TRUE(row(store, "vm", "old"));
  // An empty previous list announces every entry with its working flag.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::vms(),
                                                    StoreChange::conversation("a", "vm", {}, false),
                                                    StoreChange::conversation("b", "vm", {}, false)}));

  auto a2 = a;
  a2.queuedMessages = "[{\"id\":\"q\"}]";
  auto b2 = b;
  b2.slug = "renamed";
  EXPECT_TRUE(store.applyConversationList({a, b}, {a2, b2}, "vm", noneArchived).empty());
  // The queue change of a gets its own announcement, while the new slug of b is written and
  // covered by the vms change alone.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::vms(), StoreChange::conversation("a", "vm")}));
  EXPECT_EQ(row(store, "vm", "b")->slug, "renamed");

  store.applyConversationList({a2, b2}, {}, "vm", noneArchived);
  EXPECT_FALSE(row(store, "vm", "a"));
  EXPECT_TRUE(row(store, "vm", "old"));
}

TEST(ConversationListRefreshTest, ReplacesKeepsArchivedAndReports) {
  ClockedStore cs;
  Store& store = cs.store;
  store.replaceVMs({vm("vm")}, unix(1));
  auto cached = listed("cached");
  cached.maxSequenceID = 10;
  auto idle = listed("idle");
  auto busy = listed("busy", 1000, true);
  auto archived = conversation("arch");
  archived.archived = true;
  store.replaceConversationList("vm", {cached, idle, busy, listed("stale")}, {archived});
  // Gives the conversation that is about to vanish a message, so the test can see that its
  // messages go with it.
  store.dbWriter().write(
      [&](SqliteConnection& db) { insertRecord(db, MessageRecord::fromMessage(message("ms", "stale", 1), "vm")); });
  auto feed = store.changes();
  cs.nowSeconds = 200000;

  auto cached2 = cached;
  cached2.maxSequenceID = 12;
  auto idle2 = idle;
  idle2.nextPromptSuggestion = "try this";
  auto busy2 = busy;
  busy2.working = false;
  busy2.nextPromptSuggestion = "and this";
  auto fresh = listed("fresh", 1000, std::nullopt);
  // A first-time row is not reported as raised here, even with a max of 99, unlike in
  // applyConversationList. The one raise is cached, from 10 to 12.
  fresh.maxSequenceID = 99;
  auto raised = store.replaceConversationList("vm", {cached2, idle2, busy2, fresh}, {});
  EXPECT_EQ(raised, std::vector<std::string>{"cached"});
  EXPECT_FALSE(row(store, "vm", "stale"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE conversationID = 'stale'"), 0);
  EXPECT_TRUE(row(store, "vm", "arch"));  // archived rows survive without an archived list
  // idle is announced for its new suggestion, without a working flag because that did not change.
  // busy carries false because it stopped working, and fresh carries false as a new row that sent
  // no flag. cached gets no change of its own: its raise is told through the return value.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::conversation("idle", "vm"),
                                                    StoreChange::conversation("busy", "vm", {}, false),
                                                    StoreChange::conversation("fresh", "vm", {}, false),
                                                    StoreChange::vms()}));
  EXPECT_EQ(store.vm("vm").has_value(), true);
  EXPECT_EQ(store.homeFeedStats().conversationsLoadedVMs, 1);

  // Listed in both: merged from the active entry, then from the archived entry keeping working.
  auto both = listed("both", 1000, true);
  auto bothArchived = conversation("both", 3000);
  bothArchived.archived = true;
  store.replaceConversationList("vm", {both}, {bothArchived});
  auto r = row(store, "vm", "both");
  EXPECT_TRUE(r->archived);
  EXPECT_TRUE(r->working);
  EXPECT_EQ(r->updatedAt, unix(3000));

  // A VM without a row still gets its conversations.
  store.replaceConversationList("nowhere", {listed("x")}, {});
  EXPECT_TRUE(row(store, "nowhere", "x"));
}

// A grouped refresh of several VMs' lists writes the same rows and answers the same as one VM at a time, publishing
// each VM's conversation changes in VM order and one `vms` change for the group.
TEST(ConversationListRefreshTest, GroupedListsMatchOneByOneWithOneVMsChange) {
  auto busy = listed("busy", 1000, true);
  auto raisedOne = listed("raised");
  raisedOne.maxSequenceID = 7;
  auto archived = conversation("arch");
  archived.archived = true;
  const std::vector<Store::ConversationListUpdate> updates = {
      {"vm1", {listed("a"), busy}, {archived}},
      {"vm2", {raisedOne}, {}},
      {"vm3", {}, {}},
  };
  // Folds a row into one text such as "vm1/busy/0/1" (not archived, working), so the tables of two
  // stores compare as sorted lists.
  auto rows = [](Store& store) {
    std::vector<std::string> out;
    store.dbWriter().write([&](SqliteConnection& db) {
      out = db.fetchAll<std::string>(
          "SELECT vmName || '/' || conversationID || '/' || archived || '/' || working FROM conversation "
          "ORDER BY vmName, conversationID",
          {}, [](const SqliteRow& row) { return row.text(0); });
    });
    return out;
  };

  ClockedStore oneByOne;
  ClockedStore grouped;
  for (auto* cs : {&oneByOne, &grouped}) {
    cs->store.replaceVMs({vm("vm1"), vm("vm2"), vm("vm3")}, unix(1));
    // Only vm2 starts with a row, so its max of 7 can be reported as a raise, while the entries of
    // vm1 are new. The feeds are opened after this setup and do not contain it.
    cs->store.replaceConversationList("vm2", {listed("raised")}, {});
  }
  auto separateFeed = oneByOne.store.changes();
  std::vector<Store::ConversationListResult> separate;
  for (const auto& u : updates) {
    NewConversations added;
    auto raised = oneByOne.store.replaceConversationList(u.vmName, u.active, u.archived, &added);
    separate.push_back({std::move(raised), std::move(added)});
  }
  auto groupedFeed = grouped.store.changes();
  const auto together = grouped.store.replaceConversationLists(updates);

  EXPECT_EQ(rows(grouped.store), rows(oneByOne.store));
  // The rows are a, busy and arch on vm1 and raised on vm2; the empty lists of vm3 add none.
  EXPECT_EQ(rows(grouped.store).size(), 4u);
  ASSERT_EQ(together.size(), separate.size());
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i].raised, separate[i].raised) << i;
    EXPECT_EQ(together[i].added.ids, separate[i].added.ids) << i;
    EXPECT_EQ(together[i].added.vmHadConversations, separate[i].added.vmHadConversations) << i;
  }
  EXPECT_EQ(together[1].raised, std::vector<std::string>{"raised"});
  // arch is a new row too but is not listed: ids that arrive in the archived list are not reported
  // as added.
  EXPECT_EQ(together[0].added.ids, (std::vector<std::string>{"a", "busy"}));

  // The same conversation changes in the same order; the separate writes' `vms` changes become one at the end.
  std::vector<StoreChange> withoutVMs;
  for (const auto& c : separateFeed.drain()) {
    if (c.kind != StoreChange::Kind::vms) withoutVMs.push_back(c);
  }
  withoutVMs.push_back(StoreChange::vms());
  EXPECT_EQ(groupedFeed.drain(), withoutVMs);
  // An empty group writes nothing and does not even publish the closing vms change.
  EXPECT_TRUE(grouped.store.replaceConversationLists({}).empty());
  EXPECT_TRUE(groupedFeed.drain().empty());
}

// When the group's write fails, each VM's lists are written on their own: only the failing VM's write is lost.
TEST(ConversationListRefreshTest, AGroupThatFailsFallsBackToOneVMAtATime) {
  ClockedStore cs;
  Store& store = cs.store;
  store.replaceVMs({vm("vm1"), vm("broken"), vm("vm3")}, unix(1));
  store.dbWriter().write([](SqliteConnection& db) {
    // The trigger refuses inserts for one VM, so the grouped write fails as a whole, and in the
    // one-by-one pass just that VM fails again. Being temporary, it exists on the writer's
    // connection, which is where the inserts run.
    db.execute(
        "CREATE TEMP TRIGGER refuse_broken BEFORE INSERT ON conversation WHEN new.vmName = 'broken' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  auto feed = store.changes();
  const auto results = store.replaceConversationLists(
      {{"vm1", {listed("a")}, {}}, {"broken", {listed("b")}, {}}, {"vm3", {listed("c")}, {}}});
  // A VM whose write failed still has its entry, with nothing added, so results line up with the
  // updates by index.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].added.ids, std::vector<std::string>{"a"});
  EXPECT_TRUE(results[1].added.ids.empty());
  EXPECT_EQ(results[2].added.ids, std::vector<std::string>{"c"});
  EXPECT_TRUE(row(store, "vm1", "a"));
  EXPECT_FALSE(row(store, "broken", "b"));
  EXPECT_TRUE(row(store, "vm3", "c"));
  // The failed group attempt leaves no trace in the feed: a is announced once, broken not at all,
  // and a single vms change still closes the group.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::conversation("a", "vm1", {}, false),
                                                    StoreChange::conversation("c", "vm3", {}, false),
                                                    StoreChange::vms()}));
}

TEST(ConversationReadStateTest, ReceiptsMarksAndFirstSeen) {
  Store store;
  auto a = listed("a");
  a.lastAttentionAt = 50;
  auto b = listed("b");
  b.lastAttentionAt = 10;
  b.readAt = 30;
  store.replaceConversationList("vm", {a, b}, {});
  auto feed = store.changes();

  DrevanWire::ConversationReads reads;
  reads.firstSeenAt = 40;
  reads.receipts = {{"b", 20}, {"missing", 5}};  // older than stored: untouched
  reads.unreadMarks = {{"b", 45}, {"b", 25}};  // the largest mark of an id counts
  // Of the two marks for b the larger, 45, is stored because it exceeds the absent or lower mark
  // of the row. The receipt of 20 is below the stored 30 and the one for "missing" has no row, so
  // neither counts as a raise.
  auto raised = store.applyConversationReads(reads, "vm");
  EXPECT_EQ(raised, std::vector<std::string>{"b"});
  EXPECT_EQ(row(store, "vm", "b")->unreadAt, 45);
  EXPECT_EQ(row(store, "vm", "b")->readAt, 30);
  // a became unread (first seen 40 < attention 50) without a row write; b became unread by its mark.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::conversation("a", "vm"),
                                                    StoreChange::conversation("b", "vm"), StoreChange::vms()}));

  // Moving first seen from 40 to 100 puts it past a's attention time of 50 and b's mark of 45.
  // Both are announced again although no row is raised and the returned list is empty.
  reads.firstSeenAt = 100;
  reads.receipts.clear();
  reads.unreadMarks = {{"b", 45}};  // equal to the stored mark: no change
  EXPECT_TRUE(store.applyConversationReads(reads, "vm").empty());
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::conversation("a", "vm"),
                                                    StoreChange::conversation("b", "vm"), StoreChange::vms()}));
}

TEST(ConversationMutationTest, ReadAndUnreadMutations) {
  Store store;
  store.replaceConversationList("vm", {listed("c")}, {});
  auto feed = store.changes();
  EXPECT_TRUE(store.mutateConversation("vm", "c", Store::readMutation(0)));  // absent readAt always changes
  // 0 is a stored read time and differs from absent, which is why the first call changed the row
  // and the same call again does not.
  EXPECT_EQ(row(store, "vm", "c")->readAt, 0);
  EXPECT_FALSE(store.mutateConversation("vm", "c", Store::readMutation(0)));
  EXPECT_TRUE(store.mutateConversation("vm", "c", Store::unreadMutation(9)));
  EXPECT_FALSE(store.mutateConversation("vm", "c", Store::unreadMutation(9)));
  EXPECT_FALSE(store.mutateConversation("vm", "missing", Store::readMutation(5)));
  // Two of the five calls changed the row, and each of them publishes the conversation followed by
  // vms. The repeated calls and the one for a missing row publish nothing.
  EXPECT_EQ(feed.drain(), (std::vector<StoreChange>{StoreChange::conversation("c", "vm"), StoreChange::vms(),
                                                    StoreChange::conversation("c", "vm"), StoreChange::vms()}));
}

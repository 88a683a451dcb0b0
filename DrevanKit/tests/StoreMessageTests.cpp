#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <tuple>

#include "Platform/Json.h"
#include "TestSupport/ChildTest.h"
#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

std::vector<std::string> upsert(Store& store, const std::vector<DrevanWire::DrevanMessage>& batch) {
  std::vector<std::string> out;
  store.dbWriter().write([&](SqliteConnection& db) { out = Store::upsertMessages(db, batch, "vm"); });
  return out;
}

std::vector<std::int64_t> sequenceIDs(const std::vector<MessageSnapshot>& snapshots) {
  std::vector<std::int64_t> out;
  for (const auto& s : snapshots) out.push_back(s.sequenceID);
  return out;
}

void setSync(Store& store, const std::string& id, std::int64_t known, std::optional<std::int64_t> synced) {
  auto r = *row(store, "vm", id);
  r.knownMaxSequenceID = known;
  r.syncedThroughSequenceID = synced;
  saveRow(store, r);
}

}  // namespace

TEST(MessageUpsertTest, DeduplicatesSkipsUnchangedAndRewritesChanged) {
  Store store;
  auto first = message("m1", "c", 1, "first");
  auto later = message("m1", "c", 1, "second");
  EXPECT_EQ(upsert(store, {first, message("m2", "c", 2), later}), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(store.latestMessages(std::string("vm"), "c", 10).back().displayText, "hello");
  EXPECT_EQ(store.latestMessages(std::string("vm"), "c", 10).front().displayText, "second");

  const auto journal = count(store, "SELECT COUNT(*) FROM message_change");
  const auto written = count(store, "SELECT total_changes()");
  EXPECT_TRUE(upsert(store, {later, message("m2", "c", 2)}).empty());
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message_change"), journal);
  EXPECT_EQ(count(store, "SELECT total_changes()"), written);

  auto onlyGeneration = later;
  onlyGeneration.generation = 7;
  EXPECT_TRUE(upsert(store, {onlyGeneration}).empty());

  auto ended = later;
  ended.endOfTurn = true;
  EXPECT_EQ(upsert(store, {ended}), std::vector<std::string>{"m1"});
  EXPECT_TRUE(upsert(store, {}).empty());

  // The same message id in another conversation of the VM is a message of its own: it is stored,
  // not mistaken for the first conversation's row.
  auto elsewhere = ended;
  elsewhere.conversationID = "d";
  EXPECT_EQ(upsert(store, {elsewhere}), std::vector<std::string>{"m1"});
  EXPECT_EQ(store.latestMessages(std::string("vm"), "d", 10).size(), 1u);
  EXPECT_EQ(store.latestMessages(std::string("vm"), "c", 10).size(), 2u);
  EXPECT_TRUE(upsert(store, {elsewhere, ended}).empty());
  auto inE = message("x", "e", 1), inF = message("x", "f", 1);
  EXPECT_EQ(upsert(store, {inE, inF}), (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE messageID = 'x'"), 2);
}

TEST(MessageUpsertTest, FetchedApplyFindsTheVMAndRefreshesSnippet) {
  ClockedStore cs;
  Store& store = cs.store;
  store.upsertConversation("vm", conversation("c"), false);
  auto feed = store.changes();
  std::string longText(300, 'x');
  auto changed = store.applyFetchedMessages(
      {message("m1", "c", 1, "  " + longText + "\n"), message("m2", "c", 2, "git", "gitinfo"),
       message("m3", "c", 3, "  \n ")},
      "c");
  EXPECT_EQ(changed.size(), 3u);
  auto r = row(store, "vm", "c");
  EXPECT_EQ(r->lastSnippet, std::string(200, 'x'));
  EXPECT_EQ(r->lastSnippetUpdatedAt, unix(cs.nowSeconds));
  EXPECT_EQ(r->lastKnownMessageCount, 3);
  EXPECT_EQ(store.lastKnownMessageCount(std::nullopt, "c"), 3);
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::conversation("c", "vm", changed)});

  EXPECT_TRUE(store.applyFetchedMessages({message("m1", "c", 1, "  " + longText + "\n")}, "c").empty());
  EXPECT_EQ(feed.pendingCount(), 0u);
  EXPECT_TRUE(store.applyFetchedMessages({message("z", "unknown", 1)}, "unknown").empty());
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message WHERE conversationID = 'unknown'"), 0);
}

TEST(SyncStateTest, PredicatesAdvanceRaiseAndCandidates) {
  struct Case {
    std::optional<std::int64_t> local;
    std::int64_t known;
    std::optional<std::int64_t> synced;
    bool behind, caughtUp;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 0, 0, false, true},
                                         {std::nullopt, 3, 0, true, false},
                                         {5, 3, 4, true, false},
                                         {5, 9, std::nullopt, false, false}}) {
    ConversationSyncState s{c.local, c.known, c.synced};
    EXPECT_EQ(s.isBehind(), c.behind);
    EXPECT_EQ(s.isCaughtUp(), c.caughtUp);
  }

  Store store;
  store.upsertConversation("vm", conversation("c"), false);
  EXPECT_EQ(store.syncState("vm", "c"), (ConversationSyncState{std::nullopt, 0, std::nullopt}));
  EXPECT_FALSE(store.syncState("vm", "missing"));

  store.markSyncedThrough("vm", "c", std::nullopt, std::nullopt);  // NULL becomes tracked at 0
  EXPECT_EQ(row(store, "vm", "c")->syncedThroughSequenceID, 0);

  setSync(store, "c", 3, 4);
  store.markSyncedThrough("vm", "c", 4, std::nullopt);  // equal, but the known max is lower: lifted
  EXPECT_EQ(row(store, "vm", "c")->knownMaxSequenceID, 4);

  store.dbWriter().write([&](SqliteConnection& db) { Store::advanceSyncState(db, "c", "vm", {5, 5, 7}); });
  auto r = row(store, "vm", "c");
  EXPECT_EQ(r->syncedThroughSequenceID, 5);
  EXPECT_EQ(r->knownMaxSequenceID, 7);
  setSync(store, "c", 7, 4);
  store.dbWriter().write([&](SqliteConnection& db) { Store::advanceSyncState(db, "c", "vm", {8, 5, 6}); });
  EXPECT_EQ(row(store, "vm", "c")->syncedThroughSequenceID, 6);
  const auto written = count(store, "SELECT total_changes()");
  store.dbWriter().write([&](SqliteConnection& db) { Store::advanceSyncState(db, "c", "vm", {3, 6}); });
  store.markSyncedThrough("vm", "c", 2, 6);
  EXPECT_EQ(count(store, "SELECT total_changes()"), written);  // nothing moved: no write

  store.upsertConversation("vm", conversation("never", 2000), false);
  store.upsertConversation("vm", conversation("opened", 10), false);
  setSync(store, "opened", 9, 1);
  store.markConversationOpened("opened", std::string("vm"));
  EXPECT_EQ(store.conversationsNeedingCatchUp(10),
            (std::vector<CatchUpCandidate>{{"opened", "vm"}, {"c", "vm"}}));
  EXPECT_TRUE(store.conversationsNeedingCatchUp(0).empty());
}

TEST(StreamFrameTest, AppliesConversationMessagesAndWorking) {
  Store store;
  auto feed = store.changes();
  // Not cached and no conversation object: nothing.
  EXPECT_FALSE(store.applyStreamFrame(std::nullopt, {message("m1", "c", 1)}, true, "c", "vm"));
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 0);
  EXPECT_EQ(feed.pendingCount(), 0u);

  // A new conversation object creates the row, then the messages land in the same write.
  auto outcome = store.applyStreamFrame(conversation("c"), {message("m1", "c", 1), message("o1", "other", 4)}, true,
                                        "c", "vm");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->changedMessageIDs, (std::vector<std::string>{"m1", "o1"}));
  EXPECT_EQ(outcome->changedWorking, true);
  EXPECT_FALSE(outcome->isBehind);
  EXPECT_EQ(row(store, "vm", "c")->knownMaxSequenceID, 1);  // the other conversation's id does not count
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::conversation("c", "vm", {"m1", "o1"}, true)});

  // Only the slug changed: the row is written, nothing is announced.
  auto renamed = conversation("c");
  renamed.slug = "new";
  outcome = store.applyStreamFrame(renamed, {}, std::nullopt, "c", "vm");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->changedMessageIDs.empty());
  EXPECT_FALSE(outcome->changedWorking);
  EXPECT_EQ(row(store, "vm", "c")->slug, "new");
  EXPECT_EQ(feed.pendingCount(), 0u);

  // Same working flag and repeated messages: nothing announced.
  store.applyStreamFrame(std::nullopt, {message("m1", "c", 1)}, true, "c", "vm");
  EXPECT_EQ(feed.pendingCount(), 0u);

  // The working flag flips through the frame's direct update.
  outcome = store.applyStreamFrame(std::nullopt, {}, false, "c", "vm");
  EXPECT_EQ(outcome->changedWorking, false);
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::conversation("c", "vm", {}, false)});

  // Behind: a message two above the synced-through id raises the known max only.
  setSync(store, "c", 1, 1);
  outcome = store.applyStreamFrame(std::nullopt, {message("m3", "c", 3)}, std::nullopt, "c", "vm");
  EXPECT_TRUE(outcome->isBehind);
  EXPECT_EQ(row(store, "vm", "c")->knownMaxSequenceID, 3);
  EXPECT_EQ(row(store, "vm", "c")->syncedThroughSequenceID, 1);
}

// The preview the feed shows follows the messages a stream frame writes, as it follows fetched ones: one frame at a
// time and in a group, for the frame's own conversation and for another one it carries.
TEST(StreamFrameTest, FramesMoveTheConversationsPreview) {
  ClockedStore cs;
  Store& store = cs.store;
  store.upsertConversation("vm", conversation("c"), false);
  store.upsertConversation("vm", conversation("d"), false);
  ASSERT_EQ(row(store, "vm", "c")->lastSnippet, "");

  store.applyStreamFrame(std::nullopt, {message("u1", "c", 1, "  Please rerun the nightly job \n")}, std::nullopt, "c",
                         "vm");
  EXPECT_EQ(row(store, "vm", "c")->lastSnippet, "Please rerun the nightly job");
  EXPECT_EQ(row(store, "vm", "c")->lastSnippetUpdatedAt, unix(cs.nowSeconds));
  EXPECT_EQ(row(store, "vm", "c")->lastKnownMessageCount, 1);

  // The reply and a commit card after it: the reply is the newest message with text.
  store.applyStreamFrame(std::nullopt, {message("a1", "c", 2, "echo: rerun"), message("g1", "c", 3, "git", "gitinfo")},
                         std::nullopt, "c", "vm");
  EXPECT_EQ(row(store, "vm", "c")->lastSnippet, "echo: rerun");
  EXPECT_EQ(row(store, "vm", "c")->lastKnownMessageCount, 3);

  // A group of frames, one of which carries a message of another conversation.
  std::vector<StreamFrameWrite> frames(2);
  frames[0].messages = {message("u2", "c", 4, "second send")};
  frames[0].conversationID = "c";
  frames[0].vmName = "vm";
  frames[1].messages = {message("a2", "c", 5, "echo: second send"), message("x1", "d", 1, "over in d")};
  frames[1].conversationID = "c";
  frames[1].vmName = "vm";
  const auto result = store.applyStreamFrames(frames, std::nullopt);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(row(store, "vm", "c")->lastSnippet, "echo: second send");
  EXPECT_EQ(row(store, "vm", "d")->lastSnippet, "over in d");

  // The same messages again change nothing.
  const auto stored = *row(store, "vm", "c");
  cs.nowSeconds += 60;
  store.applyStreamFrame(std::nullopt, {message("a2", "c", 5, "echo: second send")}, std::nullopt, "c", "vm");
  EXPECT_EQ(row(store, "vm", "c")->lastSnippetUpdatedAt, stored.lastSnippetUpdatedAt);
  EXPECT_EQ(row(store, "vm", "c")->lastKnownMessageCount, 5);
}

TEST(MessagePagesTest, NewestPagesAndRanges) {
  Store store;
  std::vector<DrevanWire::DrevanMessage> batch;
  for (int i = 1; i <= 10; ++i) batch.push_back(message("m" + std::to_string(i), "c", i));
  // Equal sequence ids: by createdAt, then by id.
  batch.push_back(message("tie-b", "c", 11, "x", "user", 5000));
  batch.push_back(message("tie-a", "c", 11, "x", "user", 5000));
  batch.push_back(message("tie-0", "c", 11, "x", "user", 4000));
  upsert(store, batch);
  store.dbWriter().write([&](SqliteConnection& db) {
    Store::upsertMessages(db, {message("elsewhere", "c", 1)}, "vm2");
  });

  EXPECT_EQ(sequenceIDs(store.latestMessages(std::string("vm"), "c", 3)), (std::vector<std::int64_t>{11, 11, 11}));
  auto ties = store.latestMessages(std::string("vm"), "c", 3);
  EXPECT_EQ(ties[0].messageID, "tie-0");
  EXPECT_EQ(ties[1].messageID, "tie-a");
  EXPECT_EQ(ties[2].messageID, "tie-b");
  EXPECT_TRUE(store.latestMessages(std::string("vm"), "c", 0).empty());
  EXPECT_TRUE(store.latestMessages(std::string("vm"), "c", -1).empty());
  EXPECT_EQ(store.latestMessages(std::nullopt, "c", 100).size(), 14u);  // every VM

  EXPECT_EQ(sequenceIDs(store.messages("vm", "c", 5, 2)), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(sequenceIDs(store.messagesBefore("vm", "c", 5, 2)), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(sequenceIDs(store.messagesBefore("vm", "c", 5, Store::kUnboundedLimit)),
            (std::vector<std::int64_t>{1, 2, 3, 4}));
  auto byID = store.messages("vm", "c", std::vector<std::string>{"m3", "nope", "m1"});
  ASSERT_EQ(byID.size(), 2u);
  EXPECT_EQ(byID[0].messageID, "m3");
  EXPECT_EQ(byID[1].messageID, "m1");

  EXPECT_EQ(store.messageCountAndRange("vm", "c"), (MessageCountAndRange{13, 1, 11}));
  EXPECT_EQ(store.messageCountAndRange("vm", "empty"), (MessageCountAndRange{0, std::nullopt, std::nullopt}));

  auto timed = store.latestMessagesTimed("vm", "c", 2);
  EXPECT_EQ(timed.first.size(), 2u);
  EXPECT_GE(timed.second.sqlMs, 0);
  EXPECT_EQ(store.latestMessagesTimed("vm", "c", 0).second, (ReadTiming{0, 0}));
}

TEST(MessagePagesTest, LatestDisplayTextSkipsGitInfoAndBlanks) {
  Store store;
  upsert(store, {message("a", "c", 1, "real text"), message("b", "c", 2, "  \n"), message("g", "c", 3, "info", "gitinfo")});
  EXPECT_EQ(store.latestDisplayText(std::string("vm"), "c"), "real text");
  EXPECT_EQ(store.latestGitInfoText("vm", "c"), "info");

  std::vector<DrevanWire::DrevanMessage> git;
  for (int i = 0; i < 50; ++i) git.push_back(message("g" + std::to_string(i), "d", 100 + i, "info", "gitinfo"));
  upsert(store, {message("old", "d", 1, "too old")});
  upsert(store, git);
  EXPECT_EQ(store.latestDisplayText(std::string("vm"), "d"), std::nullopt);
}

TEST(MessageJournalTest, CursorAnswers) {
  Store store;
  EXPECT_EQ(store.messageChanges("vm", "c", 0), MessageChanges::none());
  EXPECT_EQ(store.messageChanges("vm", "c", 1), MessageChanges::unknown());
  EXPECT_FALSE(store.latestChangeID());

  onWriter(store, [](SqliteConnection& db) {
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO message_change (id, vmName, conversationID, sequenceID) "
        "SELECT i, 'vm', CASE WHEN i > 150 THEN 'c' ELSE 'x' END, i FROM n");
  });
  EXPECT_EQ(store.latestChangeID(), 200);
  EXPECT_EQ(store.messageChanges("vm", "c", 98), MessageChanges::unknown());
  EXPECT_EQ(store.messageChanges("vm", "c", 99), MessageChanges::from(151));
  EXPECT_EQ(store.messageChanges("vm", "c", 250), MessageChanges::unknown());
  EXPECT_EQ(store.messageChanges("vm", "c", 200), MessageChanges::none());
  EXPECT_EQ(store.messageChanges("vm", "c", std::numeric_limits<std::int64_t>::max()), MessageChanges::unknown());
  EXPECT_EQ(store.messageChanges("vm", "c", std::numeric_limits<std::int64_t>::min()), MessageChanges::unknown());

  const auto cursor = *store.latestChangeID();
  upsert(store, {message("m", "c", 12)});
  upsert(store, {message("m2", "d", 3)});
  const auto afterInsert = *store.latestChangeID();
  auto moved = message("m", "c", 15);
  upsert(store, {moved});
  EXPECT_EQ(store.messageChanges("vm", "c", cursor), MessageChanges::from(12));
  EXPECT_EQ(store.messageChanges("vm", "c", afterInsert), MessageChanges::from(12));
  EXPECT_EQ(store.messageChanges("vm", "e", cursor), MessageChanges::none());
}

TEST(MessageRecordTest, RowAndSnapshot) {
  auto m = message("m", "c", 4, "text");
  auto r = MessageRecord::fromMessage(m, "vm");
  EXPECT_EQ(r.generation, 1);
  EXPECT_EQ(r.displayText, "text");
  EXPECT_EQ(r.snapshot(), MessageSnapshot::fromMessage(m, "vm"));

  auto mcp = message("x", "c", 5, "ignored", "mcpapp");
  EXPECT_EQ(MessageRecord::fromMessage(mcp, "vm").displayText, "");

  // A tool-use row with an empty stored id takes the id from the model data.
  r.isToolUse = true;
  r.toolUseID = "";
  r.llmData = R"({"Role":1,"Content":[{"Type":5,"ID":"call-1","ToolName":"bash","ToolInput":{}}]})";
  EXPECT_EQ(r.snapshot().toolUseID, "call-1");
  r.isToolUse = false;
  EXPECT_EQ(r.snapshot().toolUseID, "");
}

TEST(MessageSnapshotTest, DerivedValues) {
  MessageSnapshot s;
  s.messageID = "m";
  s.type = "user";
  s.displayData = R"([{"display":{"conversation_id":""}},{"display":{"conversation_id":"c1"}}])";
  EXPECT_EQ(s.subagentConversation(), (SubagentConversationRef{"c1", "subagent"}));
  s.displayData = R"(["text", {"display":{"conversation_id":"c1"}}])";
  EXPECT_FALSE(s.subagentConversation());

  s.userData = R"({"distilled": true, "distillation_file": "/f"})";
  EXPECT_FALSE(s.distilledMessageInfo());
  EXPECT_FALSE(s.distillStatusInfo());
  s.userData = R"({"distilled": "true", "distillation_file": "/f", "distill_status": "complete"})";
  EXPECT_EQ(s.distilledMessageInfo(), (DistilledMessageInfo{"/f", ""}));
  EXPECT_EQ(s.distillStatusInfo(), (DistillStatusInfo{DistillStatus::complete, ""}));
  s.type = "agent";
  EXPECT_FALSE(s.distilledMessageInfo());
  EXPECT_TRUE(s.hasDistillStatus());
  s.userData = R"({"distill_status": "done"})";
  EXPECT_FALSE(s.distillStatusInfo());

  s.displayText = "e\xCC\x81t\xC3\xA9";  // three characters, the first with a combining accent
  s.thinkingText.reset();
  MessageContentFingerprint f(s);
  EXPECT_EQ(f.displayTextCount, 3);
  EXPECT_EQ(f.thinkingTextCount, 0);
  EXPECT_EQ(f.thinkingTextHash, 0u);
  auto withFalse = s;
  withFalse.endOfTurn = false;
  EXPECT_EQ(MessageContentFingerprint(withFalse), f);
}

TEST(MessageUpsertTest, BatchesAboveTheParameterLimitAreWritten) {
  Store store;
  std::vector<DrevanWire::DrevanMessage> batch;
  for (int i = 1; i <= 33000; ++i) batch.push_back(message("m" + std::to_string(i), "c", i, "t"));
  EXPECT_EQ(upsert(store, batch).size(), 33000u);
  EXPECT_TRUE(upsert(store, batch).empty());
  batch.back().userData = "changed";
  EXPECT_EQ(upsert(store, batch), std::vector<std::string>{"m33000"});
}

TEST(SyncStateTest, AdvanceTable) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t known;
    std::optional<std::int64_t> synced;
    std::vector<std::int64_t> ids;
    std::int64_t knownAfter;
    std::optional<std::int64_t> syncedAfter;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"empty list", 3, 2, {}, 3, 2, false},
      {"untracked: known max rises, synced stays NULL", 3, std::nullopt, {5}, 5, std::nullopt, true},
      {"untracked and not above the known max", 10, std::nullopt, {5}, 10, std::nullopt, false},
      {"duplicates, then a gap", 7, 4, {5, 5, 7}, 7, 5, true},
      {"unsorted contiguous ids", 4, 4, {8, 5, 6}, 8, 6, true},
      {"ids at or below synced", 9, 6, {3, 6}, 9, 6, false},
      {"next id only", 9, 6, {7}, 9, 7, true},
      {"run past the known max", 2, 1, {2, 3, 4}, 4, 4, true},
      {"top of the range", kMax, kMax, {kMax}, kMax, kMax, false},
      {"below the top of the range", kMax, kMax - 1, {kMax}, kMax, kMax, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    store.upsertConversation("vm", conversation("c"), false);
    setSync(store, "c", c.known, c.synced);
    const auto before = count(store, "SELECT total_changes()");
    store.dbWriter().write([&](SqliteConnection& db) { Store::advanceSyncState(db, "c", "vm", c.ids); });
    auto r = row(store, "vm", "c");
    EXPECT_EQ(r->knownMaxSequenceID, c.knownAfter);
    EXPECT_EQ(r->syncedThroughSequenceID, c.syncedAfter);
    EXPECT_EQ(count(store, "SELECT total_changes()") != before, c.writes);
  }
}

TEST(StreamFrameTest, OutcomeTable) {
  struct Case {
    const char* name;
    bool cached;                        // row "c" exists (working false, message m1 at 1)
    std::optional<std::int64_t> synced;  // its synced-through id
    std::optional<std::string> objectID;  // conversation object carried by the frame
    std::vector<DrevanWire::DrevanMessage> messages;
    std::optional<bool> working;
    bool present;
    std::vector<std::string> changed;
    std::optional<bool> changedWorking;
    bool behind;
  };
  const std::vector<Case> cases = {
      {"uncached, no object", false, std::nullopt, std::nullopt, {message("m1", "c", 1)}, true, false, {}, {}, false},
      {"object of another conversation", false, std::nullopt, "x", {}, true, false, {}, {}, false},
      {"new object with messages", false, std::nullopt, "c", {message("m1", "c", 1)}, true, true, {"m1"}, true, false},
      {"repeated message, same working", true, 1, std::nullopt, {message("m1", "c", 1)}, false, true, {}, {}, false},
      {"working flips", true, 1, std::nullopt, {}, true, true, {}, true, false},
      {"next message keeps up", true, 1, std::nullopt, {message("m2", "c", 2)}, std::nullopt, true, {"m2"}, {}, false},
      {"gap falls behind", true, 1, std::nullopt, {message("m3", "c", 3)}, std::nullopt, true, {"m3"}, {}, true},
      {"untracked is never behind", true, std::nullopt, std::nullopt, {message("m5", "c", 5)}, std::nullopt, true,
       {"m5"}, {}, false},
      {"message of another conversation", true, 1, std::nullopt, {message("o9", "other", 9)}, std::nullopt, true,
       {"o9"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    if (c.cached) {
      store.upsertConversation("vm", conversation("c"), false);
      store.dbWriter().write([&](SqliteConnection& db) { Store::upsertMessages(db, {message("m1", "c", 1)}, "vm"); });
      setSync(store, "c", 1, c.synced);
    }
    auto feed = store.changes();
    std::optional<DrevanWire::Conversation> object;
    if (c.objectID) object = conversation(*c.objectID);
    auto outcome = store.applyStreamFrame(object, c.messages, c.working, "c", "vm");
    ASSERT_EQ(outcome.has_value(), c.present);
    const auto published = feed.drain();
    if (!outcome) {
      EXPECT_TRUE(published.empty());
      EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 0);
      EXPECT_EQ(count(store, "SELECT COUNT(*) FROM conversation"), 0);
      continue;
    }
    EXPECT_EQ(outcome->changedMessageIDs, c.changed);
    EXPECT_EQ(outcome->changedWorking, c.changedWorking);
    EXPECT_EQ(outcome->isBehind, c.behind);
    if (c.changed.empty() && !c.changedWorking) {
      EXPECT_TRUE(published.empty());
    } else {
      EXPECT_EQ(published, std::vector<StoreChange>{StoreChange::conversation("c", "vm", c.changed, c.changedWorking)});
    }
  }
}

TEST(StreamFrameTest, FetchedConversationWritesLikeAFrame) {
  Store store;
  auto feed = store.changes();
  auto outcome = store.applyFetchedConversation(conversation("c"), {message("m1", "c", 1)}, std::nullopt, "c", "vm");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->changedMessageIDs, std::vector<std::string>{"m1"});
  EXPECT_FALSE(outcome->changedWorking);  // the frame carried no working flag
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::conversation("c", "vm", {"m1"})});
}

// A group written in one transaction leaves the text index exactly as the same frames written one by one do, and
// the index stays whole: messages new in the group, changed again later in the group, changed from an earlier
// write, turned into a kind that is not indexed, and without text.
TEST(StreamFrameTest, GroupIndexesMessageTextAsFramesOneByOne) {
  using Messages = std::vector<DrevanWire::DrevanMessage>;
  const std::vector<Messages> frames = {
      {message("m1", "c", 2, "alpha first"), message("m2", "c", 3, "bravo kept")},
      {message("m1", "c", 2, "charlie second"), message("m3", "c", 4, "delta hidden", "warning")},
      {message("m0", "c", 1, "echo changed"), message("m4", "c", 5, "")},
      {message("m5", "c", 6, "foxtrot agent", "agent"), message("m2", "c", 3, "bravo kept", "warning")},
  };
  // The index's entries by the messages they are of (a group writes a message the frames rewrite only once, so its
  // rows can take other row ids than one by one).
  auto indexed = [](Store& store) {
    std::vector<std::pair<std::string, std::string>> out;
    onWriter(store, [&](SqliteConnection& db) {
      db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
      EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text WHERE rowid NOT IN (SELECT rowid FROM message)"), 0);
      out = db.fetchAll<std::pair<std::string, std::string>>(
          "SELECT m.messageID, c.text FROM chat_text c JOIN message m ON m.rowid = c.rowid ORDER BY m.messageID", {},
          [](const SqliteRow& r) { return std::make_pair(r.text(0), r.text(1)); });
    });
    return out;
  };
  Store grouped;
  Store single;
  for (Store* store : {&grouped, &single}) {
    ASSERT_TRUE(store->applyStreamFrame(conversation("c"), {message("m0", "c", 1, "echo before")}, std::nullopt,
                                        "c", "vm"));
  }
  std::vector<StreamFrameWrite> writes;
  for (const auto& messages : frames) {
    StreamFrameWrite w;
    w.conversationID = "c";
    w.vmName = "vm";
    w.messages = messages;
    writes.push_back(w);
    ASSERT_TRUE(single.applyStreamFrame(std::nullopt, messages, std::nullopt, "c", "vm"));
  }
  const auto result = grouped.applyStreamFrames(writes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), frames.size());

  const auto expected = indexed(single);
  EXPECT_EQ(indexed(grouped), expected);
  EXPECT_EQ(expected.size(), 3u);  // m0, m1 and m5
  for (const auto& [query, hits] : std::vector<std::pair<std::string, std::size_t>>{
           {"alpha", 0}, {"charlie", 1}, {"bravo", 0}, {"delta", 0}, {"echo before", 0}, {"echo changed", 1},
           {"foxtrot", 1}}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(grouped.searchMessageText(query, 10).size(), hits);
    EXPECT_EQ(single.searchMessageText(query, 10).size(), hits);
  }

  // Once the group is written, writes index at once again.
  onWriter(grouped, [](SqliteConnection& db) {
    DrevanWire::DrevanMessage later = message("m9", "c", 9, "golf later");
    insertRecord(db, MessageRecord::fromMessage(later, "vm"));
  });
  EXPECT_EQ(grouped.searchMessageText("golf", 10).size(), 1u);
}

// A group written in one transaction leaves each conversation's feed preview and message count as the same frames
// written one by one do: frames to two conversations, a newest message without text, a git-info message (never a
// preview), a frame that only changes a message, and one that brings nothing new.
TEST(StreamFrameTest, GroupLeavesFeedPreviewsAsFramesOneByOne) {
  struct Frame {
    std::string conversationID;
    std::vector<DrevanWire::DrevanMessage> messages;
  };
  const std::vector<Frame> frames = {
      {"c", {message("m1", "c", 2, "first reply"), message("m2", "c", 3, "second reply")}},
      {"d", {message("n1", "d", 1, "other conversation")}},
      {"c", {message("m3", "c", 4, "   ")}},
      {"c", {message("m4", "c", 5, "branch main", "gitinfo")}},
      {"d", {message("n1", "d", 1, "other conversation, edited"), message("n2", "d", 2, "")}},
      {"c", {message("m2", "c", 3, "second reply")}},
  };
  Store grouped;
  Store single;
  for (Store* store : {&grouped, &single}) {
    for (const char* id : {"c", "d"}) {
      ASSERT_TRUE(store->applyStreamFrame(conversation(id), {message(std::string(id) + "0", id, 0, "before")},
                                          std::nullopt, id, "vm"));
    }
  }
  std::vector<StreamFrameWrite> writes;
  for (const auto& f : frames) {
    StreamFrameWrite w;
    w.conversationID = f.conversationID;
    w.vmName = "vm";
    w.messages = f.messages;
    writes.push_back(w);
    ASSERT_TRUE(single.applyStreamFrame(std::nullopt, f.messages, std::nullopt, f.conversationID, "vm"));
  }
  const auto result = grouped.applyStreamFrames(writes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), frames.size());
  for (const char* id : {"c", "d"}) {
    SCOPED_TRACE(id);
    const auto want = row(single, "vm", id);
    const auto got = row(grouped, "vm", id);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->lastSnippet, want->lastSnippet);
    EXPECT_EQ(got->lastKnownMessageCount, want->lastKnownMessageCount);
  }
  EXPECT_EQ(row(grouped, "vm", "c")->lastSnippet, "second reply");
  EXPECT_EQ(row(grouped, "vm", "c")->lastKnownMessageCount, 5);
  EXPECT_EQ(row(grouped, "vm", "d")->lastSnippet, "other conversation, edited");
  EXPECT_EQ(row(grouped, "vm", "d")->lastKnownMessageCount, 3);
}

// A group written in one transaction leaves each conversation's sync positions, and tells each frame whether its
// conversation fell behind, as the same frames written one by one do: a frame that continues the synced run, one
// after a gap, the one that fills it, a conversation object between them (its row is written whole), a working flag,
// frames of an untracked conversation, a message of another conversation inside a frame, and a frame for a
// conversation the cache does not hold.
TEST(StreamFrameTest, GroupKeepsSyncPositionsAsFramesOneByOne) {
  struct Frame {
    std::string conversationID;
    bool object = false;
    std::optional<bool> working;
    std::vector<DrevanWire::DrevanMessage> messages;
  };
  const std::vector<Frame> frames = {
      {"c", false, std::nullopt, {message("m2", "c", 2)}},
      {"c", false, std::nullopt, {message("m5", "c", 5)}},
      {"d", false, std::nullopt, {message("n4", "d", 4)}},
      {"c", true, std::nullopt, {message("m3", "c", 3)}},
      {"c", false, true, {message("m4", "c", 4), message("o7", "other", 7)}},
      {"x", false, std::nullopt, {message("x1", "x", 1)}},
      {"d", false, false, {}},
      {"c", false, std::nullopt, {message("m7", "c", 7)}},
      // A row written again at a lower sequence id, a row of "c" in a frame of "d", then a new row of "c": the
      // conversation's largest stored sequence id is read again after each of the first two.
      {"c", false, std::nullopt, {message("m7", "c", 6)}},
      {"d", false, std::nullopt, {message("m8", "c", 8)}},
      {"c", false, std::nullopt, {message("m9", "c", 9)}},
      // "e" is caught up until a row beyond its position lands in it from a frame of "d" (behind), and again once
      // that row is written back at a sequence id the position reaches.
      {"e", false, std::nullopt, {message("e2", "e", 2)}},
      {"d", false, std::nullopt, {message("e9", "e", 9)}},
      {"e", false, std::nullopt, {message("e3", "e", 3)}},
      {"e", false, std::nullopt, {message("e9", "e", 4)}},
  };
  Store grouped;
  Store single;
  for (Store* store : {&grouped, &single}) {
    for (const char* id : {"c", "d", "e", "other"}) store->upsertConversation("vm", conversation(id), false);
    store->dbWriter().write([&](SqliteConnection& db) {
      Store::upsertMessages(db, {message("m1", "c", 1), message("e1", "e", 1)}, "vm");
    });
    setSync(*store, "c", 1, 1);
    setSync(*store, "e", 1, 1);
  }
  std::vector<StreamFrameWrite> writes;
  std::vector<std::optional<Stream2FrameOutcome>> expected;
  for (const auto& f : frames) {
    StreamFrameWrite w;
    w.conversationID = f.conversationID;
    w.vmName = "vm";
    if (f.object) w.conversation = conversation(f.conversationID);
    w.working = f.working;
    w.messages = f.messages;
    writes.push_back(w);
    expected.push_back(single.applyStreamFrame(w.conversation, f.messages, f.working, f.conversationID, "vm"));
  }
  const auto result = grouped.applyStreamFrames(writes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(result.outcomes[i].has_value(), expected[i].has_value());
    if (!expected[i]) continue;
    EXPECT_EQ(result.outcomes[i]->isBehind, expected[i]->isBehind);
    EXPECT_EQ(result.outcomes[i]->changedMessageIDs, expected[i]->changedMessageIDs);
    EXPECT_EQ(result.outcomes[i]->changedWorking, expected[i]->changedWorking);
  }
  EXPECT_FALSE(expected[5]);  // no row for "x"
  EXPECT_TRUE(expected[1]->isBehind);
  EXPECT_TRUE(expected[4]->isBehind);  // synced through 4; 5 came in a frame of its own before the run reached it
  EXPECT_TRUE(expected[7]->isBehind);
  EXPECT_FALSE(expected[11]->isBehind);
  EXPECT_TRUE(expected[13]->isBehind);
  EXPECT_FALSE(expected[14]->isBehind);
  for (const char* id : {"c", "d", "e", "other"}) {
    SCOPED_TRACE(id);
    const auto want = single.syncState("vm", id);
    ASSERT_TRUE(want);
    EXPECT_EQ(grouped.syncState("vm", id), want);
    EXPECT_EQ(row(grouped, "vm", id)->working, row(single, "vm", id)->working);
  }
  EXPECT_EQ(single.syncState("vm", "c")->syncedThrough, 4);
  EXPECT_EQ(single.syncState("vm", "c")->knownMax, 9);
  EXPECT_EQ(single.syncState("vm", "d")->knownMax, 4);
}

// Two frames of conversation "c" on "vm" for a test to fill, written to a store that refuses to insert the message
// "m2".
std::vector<StreamFrameWrite> twoFramesRefusingM2(Store& store) {
  onWriter(store, [](SqliteConnection& db) {
    db.executeScript(
        "CREATE TRIGGER fail_on_m2 BEFORE INSERT ON message WHEN new.messageID = 'm2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  });
  std::vector<StreamFrameWrite> writes(2);
  for (auto& w : writes) {
    w.conversationID = "c";
    w.vmName = "vm";
  }
  return writes;
}

// A group whose write fails indexes nothing of the frames rolled back, and the next write indexes at once.
TEST(StreamFrameTest, FailedGroupLeavesNoDeferredRowsBehind) {
  Store store;
  ASSERT_TRUE(store.applyStreamFrame(conversation("c"), {}, std::nullopt, "c", "vm"));
  auto writes = twoFramesRefusingM2(store);
  writes[0].messages = {message("m1", "c", 1, "hotel first")};
  writes[1].messages = {message("m2", "c", 2, "india refused")};
  const auto journalBefore = store.latestChangeID().value_or(0);
  const auto result = store.applyStreamFrames(writes);
  EXPECT_TRUE(result.error);
  ASSERT_EQ(result.outcomes.size(), 1u);  // the frame before the failing one is written again on its own
  EXPECT_EQ(store.searchMessageText("hotel", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("india", 10).size(), 0u);
  onWriter(store, [](SqliteConnection& db) {
    EXPECT_TRUE(db.takeDeferredRows().empty());
    EXPECT_TRUE(db.takeDeferredJournal().empty());
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  });
  // The journal holds the group written again, and nothing of the frame rolled back.
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message_change WHERE id > " + std::to_string(journalBefore)), 1);
  EXPECT_EQ(store.messageChanges("vm", "c", journalBefore), MessageChanges::from(1));
  const auto journalAfter = store.latestChangeID().value_or(0);
  ASSERT_TRUE(store.applyStreamFrame(std::nullopt, {message("m3", "c", 3, "juliet next")}, std::nullopt, "c", "vm"));
  EXPECT_EQ(store.searchMessageText("juliet", 10).size(), 1u);
  EXPECT_EQ(store.messageChanges("vm", "c", journalAfter), MessageChanges::from(3));
}

namespace {

// The disk sync of a store's log for writes awaiting their sync, as a test holds it: it waits while `held`, and
// fails with EIO once `failing`.
struct HeldLogSync {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool failing = false;
  int started = 0;

  std::function<int(int)> hook() {
    return [this](int) {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return !held; });
      return failing ? EIO : 0;
    };
  }
  void hold(bool on) {
    std::lock_guard lock(mutex);
    held = on;
    changed.notify_all();
  }
};

std::vector<StreamFrameWrite> framesOf(const std::vector<std::int64_t>& sequenceIDs) {
  std::vector<StreamFrameWrite> writes(sequenceIDs.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto seq = sequenceIDs[i];
    writes[i].conversationID = "c";
    writes[i].vmName = "vm";
    writes[i].before = {StoreChange::streamConnection("c", "vm", true, std::nullopt, std::nullopt)};
    writes[i].messages = {message("m" + std::to_string(seq), "c", seq, "text")};
  }
  return writes;
}

std::vector<StoreChange> changesOf(const std::vector<std::int64_t>& sequenceIDs) {
  std::vector<StoreChange> changes;
  for (const auto seq : sequenceIDs) {
    changes.push_back(StoreChange::streamConnection("c", "vm", true, std::nullopt, std::nullopt));
    changes.push_back(StoreChange::conversation("c", "vm", {"m" + std::to_string(seq)}));
  }
  return changes;
}

// A cache whose log syncs the test holds, with conversation c and the feed of its changes from then on.
struct HeldSyncStore {
  QTemporaryDir dir;
  HeldLogSync sync;
  Store store{dir.filePath("c.sqlite").toStdString(), 2, sync.hook()};
  StoreChangeStream feed = store.changes();
  HeldSyncStore() {
    store.upsertConversation("vm", conversation("c"), false);
    feed.drain();
  }
};

}  // namespace

// A group written awaiting its disk sync publishes its changes as it commits, in frame order, while its sync is
// still held (its rows are then visible to every reader); finishing it awaits the sync and publishes nothing more.
// A group written for a cache wiped since publishes nothing and is skipped; one whose cache is wiped before it is
// finished is skipped when finished. A failed sync leaves no frame of its group counted stored.
TEST(StreamFrameTest, GroupAwaitingItsSyncPublishesAtItsCommit) {
  HeldSyncStore held;
  auto& sync = held.sync;
  auto& store = held.store;
  auto& feed = held.feed;

  sync.hold(true);
  auto pending = store.writeStreamFramesAwaitingSync(framesOf({1, 2}));
  ASSERT_NE(pending.syncTicket, 0u);
  ASSERT_EQ(pending.result.outcomes.size(), 2u);
  EXPECT_EQ(feed.drain(), changesOf({1, 2})) << "the group's changes waited for its disk sync";
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 2);
  sync.hold(false);
  const auto result = store.finishStreamFrames(std::move(pending));
  EXPECT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_EQ(feed.pendingCount(), 0u);

  // Wiped before it is written: nothing written, nothing published.
  const auto generation = store.wipeGeneration();
  store.wipeAll();
  feed.drain();
  auto stale = store.writeStreamFramesAwaitingSync(framesOf({3}), generation);
  EXPECT_TRUE(stale.result.skipped);
  EXPECT_EQ(feed.pendingCount(), 0u);
  EXPECT_TRUE(store.finishStreamFrames(std::move(stale)).skipped);
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM message"), 0);

  // Wiped after its commit, before it is finished: published at its commit, skipped once finished.
  store.upsertConversation("vm", conversation("c"), false);
  feed.drain();
  sync.hold(true);
  auto wiped = store.writeStreamFramesAwaitingSync(framesOf({4}), store.wipeGeneration());
  EXPECT_EQ(feed.drain(), changesOf({4}));
  store.wipeAll();
  feed.drain();
  sync.hold(false);
  const auto skipped = store.finishStreamFrames(std::move(wiped));
  EXPECT_TRUE(skipped.skipped);
  EXPECT_TRUE(skipped.outcomes.empty());
  EXPECT_EQ(feed.pendingCount(), 0u);

  // A sync that fails: the group was published at its commit, and none of its frames counts as stored.
  store.upsertConversation("vm", conversation("c"), false);
  feed.drain();
  {
    std::lock_guard lock(sync.mutex);
    sync.failing = true;
  }
  auto failed = store.writeStreamFramesAwaitingSync(framesOf({5, 6}));
  ASSERT_NE(failed.syncTicket, 0u);
  EXPECT_EQ(feed.drain(), changesOf({5, 6}));
  const auto failure = store.finishStreamFrames(std::move(failed));
  EXPECT_TRUE(failure.error);
  EXPECT_TRUE(failure.outcomes.empty());
  EXPECT_EQ(feed.pendingCount(), 0u);
}

// A group whose frames write nothing (a streamed reply's pieces) owes no disk sync and waits for none: its changes
// are published at once, in frame order, and the reply reads as its pieces joined.
TEST(StreamFrameTest, GroupThatWritesNothingPublishesWithoutATransaction) {
  HeldSyncStore held;
  auto& sync = held.sync;
  auto& store = held.store;
  auto& feed = held.feed;
  sync.hold(true);
  const int syncsBefore = [&] {
    std::lock_guard lock(sync.mutex);
    return sync.started;
  }();
  std::vector<StreamFrameWrite> pieces(2);
  const char* texts[] = {"hel", "lo"};
  std::vector<StoreChange> published;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].conversationID = "c";
    pieces[i].vmName = "vm";
    pieces[i].writes = false;
    pieces[i].before = {StoreChange::streamConnection("c", "vm", true, std::nullopt, std::nullopt),
                        StoreChange::streamDelta("c", "vm", texts[i])};
    published.insert(published.end(), pieces[i].before.begin(), pieces[i].before.end());
  }
  auto pending = store.writeStreamFramesAwaitingSync(pieces);
  EXPECT_EQ(pending.syncTicket, 0u);
  EXPECT_EQ(feed.drain(), published);
  const auto result = store.finishStreamFrames(std::move(pending));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.outcomes.size(), 2u);
  {
    std::lock_guard lock(sync.mutex);
    EXPECT_EQ(sync.started, syncsBefore) << "a disk sync ran for a group that wrote nothing";
  }
  sync.hold(false);
  const auto reply = store.streamedReplies().readSince("vm", "c", 0, 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "hello");
}

namespace {

// The stream-frame file a test's child wrote in groups: started (conversation c with a sync position) when new.
// Answers the sequence id the child goes on from.
std::int64_t openStreamKillFile(Store& store) {
  if (!row(store, "vm", "c")) {
    store.upsertConversation("vm", conversation("c"), false);
    setSync(store, "c", 0, 0);
  }
  return store.syncState("vm", "c")->localMax.value_or(0);
}

// A group of 1 to 64 frames of a few kilobytes of text each, one message per frame, continuing from `seq`.
std::vector<StreamFrameWrite> streamKillGroup(int group, std::int64_t& seq) {
  std::string text;
  while (text.size() < 4000) text += "stream frame text that fills a message ";
  std::vector<StreamFrameWrite> writes(static_cast<std::size_t>(1 + group % 64));
  for (auto& w : writes) {
    ++seq;
    w.conversationID = "c";
    w.vmName = "vm";
    w.messages = {message("m" + std::to_string(seq), "c", seq, text + std::to_string(seq))};
    w.rows = {PreparedMessageRow::of(MessageRecord::fromMessage(w.messages.front(), "vm"))};
  }
  return writes;
}

// Runs the child (`testName`, told the file by `variable`) and kills it three times after another 300 frames it
// reported stored. Each time the reopened file is whole, holds every reported frame's message with none missing in
// between, and its sync position covers them.
void expectStoredFramesSurviveKills(const char* variable, const QString& testName) {
  QTemporaryDir dir;
  const QString path = dir.filePath("stream.sqlite");
  long long reported = 0;
  for (int kill = 0; kill < 3; ++kill) {
    const long long target = reported + 300;
    const auto run = testsupport::killTestChildAtCount(variable, path, testName, "stored ", target);
    reported = run.reached;
    ASSERT_GE(reported, target) << "kill " << kill << ": " << run.errors;
    Store store(path.toStdString(), 2);
    const auto [check, count, largest] = store.read([](SqliteConnection& db) {
      return std::tuple{db.fetchText("PRAGMA integrity_check").value_or(""),
                        db.fetchInt64("SELECT COUNT(*) FROM message").value_or(0),
                        db.fetchInt64("SELECT MAX(sequenceID) FROM message").value_or(0)};
    }).value();
    EXPECT_EQ(check, "ok") << "kill " << kill;
    EXPECT_GE(largest, reported) << "kill " << kill;
    EXPECT_EQ(count, largest) << "kill " << kill;
    const auto state = store.syncState("vm", "c");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->syncedThrough, largest) << "kill " << kill;
    EXPECT_EQ(state->knownMax, largest) << "kill " << kill;
    reported = largest;
  }
}

}  // namespace

// A process killed at any moment (kill -9) while it writes stream frames in groups keeps every frame it had seen
// stored (the group's write returned, so its changes were published): the test program runs itself as that process
// (the variable names its file), writing groups of 1 to 64 frames of a few kilobytes of text each, and kills it three
// times after another 300 stored frames. Each time the reopened file is whole, holds every stored frame's message
// with none missing in between, and its sync position covers them.
TEST(StreamFrameDurabilityTest, FramesStoredBeforeAKillSurviveIt) {
  const QByteArray childFile = qgetenv("ORVEK_STREAM_KILL_TEST_FILE");
  if (!childFile.isEmpty()) {
    Store store(childFile.toStdString(), 2);
    std::int64_t seq = openStreamKillFile(store);
    for (int group = 0; group < 20'000; ++group) {  // bounded, should the test that started it be gone
      const auto writes = streamKillGroup(group, seq);
      const auto result = store.applyStreamFrames(writes);
      if (result.error || result.outcomes.size() != writes.size()) return;
      std::printf("stored %lld\n", static_cast<long long>(seq));
      std::fflush(stdout);
    }
    return;
  }
  expectStoredFramesSurviveKills("ORVEK_STREAM_KILL_TEST_FILE",
                                 "StreamFrameDurabilityTest.FramesStoredBeforeAKillSurviveIt");
}

// The same with each group's disk sync running while the next group is written, as the stream's writer does: a
// group counts as stored (is reported) only once its sync returned, and the process is killed with the next group
// committed and its sync outstanding (every report is made with one outstanding). A kill leaves the kernel's page
// cache in place, so this checks the order of commits, reports and the file's integrity, not the sync itself
// (SqlitePoolTest.SyncLogWaitsForTheDiskSyncItsWriteOwes does).
TEST(StreamFrameDurabilityTest, FramesStoredBeforeAKillSurviveItWithASyncOutstanding) {
  const QByteArray childFile = qgetenv("ORVEK_STREAM_OVERLAP_KILL_TEST_FILE");
  if (!childFile.isEmpty()) {
    Store store(childFile.toStdString(), 2);
    std::int64_t seq = openStreamKillFile(store);
    std::vector<StreamFrameWrite> previous;
    std::optional<Store::PendingStreamFrames> pending;
    std::int64_t previousLast = 0;
    for (int group = 0; group < 20'000; ++group) {  // bounded, should the test that started it be gone
      auto writes = streamKillGroup(group, seq);
      auto written = store.writeStreamFramesAwaitingSync(writes);
      if (written.result.error || written.result.outcomes.size() != writes.size()) return;
      if (written.syncTicket == 0) {
        std::fprintf(stderr, "the group's write owes no disk sync\n");
        return;
      }
      if (pending) {
        const auto result = store.finishStreamFrames(std::move(*pending));
        if (result.error || result.outcomes.size() != previous.size()) return;
        std::printf("stored %lld\n", static_cast<long long>(previousLast));
        std::fflush(stdout);
      }
      previous = std::move(writes);
      pending = std::move(written);
      previousLast = seq;
    }
    return;
  }
  expectStoredFramesSurviveKills("ORVEK_STREAM_OVERLAP_KILL_TEST_FILE",
                                 "StreamFrameDurabilityTest.FramesStoredBeforeAKillSurviveItWithASyncOutstanding");
}

namespace {

// A long model text with the characters JSON writers escape differently: quotes, backslashes, line breaks, a control
// character, markup and U+2028.
std::string longModelText(const std::string& tail) {
  std::string text;
  for (int i = 0; text.size() < 1200; ++i) {
    text += "line " + std::to_string(i) + " says \"hi\" to C:\\path\tand\n";
  }
  return text + "\x1b[0m <b>bold</b> & more \xE2\x80\xA8 end" + tail;
}

// The llmData of an agent message with one text block holding text, its JSON string written as given.
std::string agentLLMData(const std::string& escapedText) {
  return R"({"Role":2,"Content":[{"Type":2,"Text":")" + escapedText + R"("}],"EndOfTurn":true})";
}

// JSON escaping of text: only what JSON requires (boost's writer), or also <, >, & and U+2028/9 (Go's default).
std::string escapedJSON(const std::string& text, bool htmlSafe) {
  std::string quoted;
  platform::appendJsonStringLiteral(quoted, text, false);
  std::string out = quoted.substr(1, quoted.size() - 2);
  if (!htmlSafe) return out;
  std::string safe;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '<') {
      safe += "\\u003c";
    } else if (out[i] == '>') {
      safe += "\\u003e";
    } else if (out[i] == '&') {
      safe += "\\u0026";
    } else if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
      safe += "\\u2028";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

DrevanWire::DrevanMessage agentMessage(const std::string& id, std::int64_t seq, const std::string& llmData) {
  auto m = message(id, "c", seq, "", "agent");
  m.userData.reset();
  m.llmData = llmData;
  return m;
}

}  // namespace

// The agent's model text is stored exactly as received: long texts escaped in each way a JSON writer escapes them,
// written one by one, in a group of stream frames as the coordinator hands them over (rows made ahead), and rewritten
// as a streaming message grows, are in the row's llmData column byte for byte, and read back the same.
TEST(StoredModelTextTest, RowsHoldTheLLMDataAsReceived) {
  Store store;
  store.seed({TestSeedVM{vm("vm"), std::nullopt, false, 0}}, {TestSeedConversation{conversation("c"), "vm", false, ""}},
             {});
  const std::string text = longModelText("");
  const auto stored = [&](const std::string& id) {
    std::optional<std::string> out;
    onWriter(store, [&](SqliteConnection& db) {
      out = db.fetchText("SELECT llmData FROM message WHERE vmName = 'vm' AND messageID = ?", sqlArgs(id));
    });
    return out;
  };
  const auto expectAsWritten = [&](const std::string& id, const std::string& llmData) {
    EXPECT_TRUE(stored(id) == llmData) << id;
    const auto read = store.messages("vm", "c", std::vector<std::string>{id});
    ASSERT_EQ(read.size(), 1u) << id;
    EXPECT_TRUE(read[0].llmData == llmData) << id;
    EXPECT_EQ(read[0].displayText, agentMessage(id, 1, llmData).derived().displayText) << id;
  };
  const std::vector<std::string> written = {agentLLMData(escapedJSON(text, false)),
                                            agentLLMData(escapedJSON(text, true)),
                                            agentLLMData("\\u001B" + escapedJSON(text, false))};
  std::vector<DrevanWire::DrevanMessage> batch;
  for (std::size_t i = 0; i < written.size(); ++i) {
    batch.push_back(agentMessage("m" + std::to_string(i), static_cast<std::int64_t>(i) + 1, written[i]));
  }
  upsert(store, batch);
  for (std::size_t i = 0; i < written.size(); ++i) expectAsWritten("m" + std::to_string(i), written[i]);

  std::vector<StreamFrameWrite> frames;
  for (std::size_t i = 0; i < written.size(); ++i) {
    StreamFrameWrite w;
    w.conversationID = "c";
    w.vmName = "vm";
    w.messages = {agentMessage("s" + std::to_string(i), static_cast<std::int64_t>(i) + 10, written[i])};
    w.rows = {PreparedMessageRow::of(MessageRecord::fromMessage(w.messages.front(), "vm"))};
    frames.push_back(std::move(w));
  }
  ASSERT_FALSE(store.applyStreamFrames(frames).error);
  for (std::size_t i = 0; i < written.size(); ++i) expectAsWritten("s" + std::to_string(i), written[i]);
  // The search index holds the text: the conversation is found by it.
  EXPECT_EQ(store.searchMessageText("bold", 10).size(), 1u);

  for (const auto& llmData : {agentLLMData(escapedJSON(text + " and more", false)), agentLLMData("short now"),
                              agentLLMData(escapedJSON(text + " again", true))}) {
    SCOPED_TRACE(llmData.substr(llmData.size() - 30));
    upsert(store, {agentMessage("m0", 1, llmData)});
    expectAsWritten("m0", llmData);
  }
}

// A message that grows over several frames of a group is written once, by the last of them (or the last before a
// frame that writes the conversation's row), and the group leaves the rows, the positions and each frame's outcome
// as the frames written one by one do.
TEST(StreamFrameTest, GroupWritesAGrowingMessageOnce) {
  struct Frame {
    bool object = false;
    std::vector<DrevanWire::DrevanMessage> messages;
  };
  const std::vector<Frame> frames = {
      {false, {message("m1", "c", 2, "a")}},
      {false, {message("m1", "c", 2, "ab")}},
      {false, {message("m2", "c", 3, "x")}},
      {false, {message("m1", "c", 2, "ab")}},  // unchanged
      {false, {message("m1", "c", 2, "abc"), message("m1", "c", 2, "abcd")}},
      {true, {message("m1", "c", 2, "abcde")}},
      {false, {message("m1", "c", 2, "abcdef")}},
      {false, {message("m2", "c", 3, "x")}},  // unchanged since frame 2 (written then: frame 5 came between)
      {false, {message("m1", "c", 2, "a")}},
      {false, {message("m2", "c", 3, "x")}},  // unchanged since frame 7, which left it to this one
  };
  Store grouped;
  Store single;
  for (Store* store : {&grouped, &single}) {
    store->upsertConversation("vm", conversation("c"), false);
    setSync(*store, "c", 1, 1);
    // Each write of a message row is counted (on the writer's connection only).
    onWriter(*store, [](SqliteConnection& db) {
      db.executeScript(
          "CREATE TEMP TABLE row_writes (n INTEGER);"
          "CREATE TEMP TRIGGER count_insert AFTER INSERT ON main.message BEGIN INSERT INTO row_writes VALUES (1); END;"
          "CREATE TEMP TRIGGER count_update AFTER UPDATE ON main.message BEGIN INSERT INTO row_writes VALUES (1); END;");
    });
  }
  const auto journalBefore = grouped.latestChangeID().value_or(0);
  std::vector<StreamFrameWrite> writes;
  std::vector<std::optional<Stream2FrameOutcome>> expected;
  for (const auto& f : frames) {
    StreamFrameWrite w;
    w.conversationID = "c";
    w.vmName = "vm";
    if (f.object) w.conversation = conversation("c");
    w.messages = f.messages;
    writes.push_back(w);
    expected.push_back(single.applyStreamFrame(w.conversation, f.messages, std::nullopt, "c", "vm"));
  }
  const auto result = grouped.applyStreamFrames(writes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(result.outcomes[i] && expected[i]);
    EXPECT_EQ(result.outcomes[i]->changedMessageIDs, expected[i]->changedMessageIDs);
    EXPECT_EQ(result.outcomes[i]->isBehind, expected[i]->isBehind);
  }
  EXPECT_TRUE(expected[3]->changedMessageIDs.empty());
  EXPECT_TRUE(expected[7]->changedMessageIDs.empty());
  EXPECT_TRUE(expected[9]->changedMessageIDs.empty());
  const auto rows = grouped.latestMessages(std::string("vm"), "c", 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows, single.latestMessages(std::string("vm"), "c", 10));
  EXPECT_EQ(grouped.syncState("vm", "c"), single.syncState("vm", "c"));
  EXPECT_EQ(row(grouped, "vm", "c")->lastSnippet, row(single, "vm", "c")->lastSnippet);
  // m1 written at frames 4 (before the conversation's row) and 8, m2 at frame 2: three writes instead of seven.
  EXPECT_EQ(count(grouped, "SELECT COUNT(*) FROM row_writes"), 3);
  EXPECT_EQ(count(single, "SELECT COUNT(*) FROM row_writes"), 7);
  // The group's journal holds one row for each row written, and answers as the frames' own rows do.
  EXPECT_EQ(count(grouped, "SELECT COUNT(*) FROM message_change"), 3);
  EXPECT_EQ(count(single, "SELECT COUNT(*) FROM message_change"), 7);
  EXPECT_EQ(grouped.messageChanges("vm", "c", journalBefore), MessageChanges::from(2));
  EXPECT_EQ(single.messageChanges("vm", "c", 0), MessageChanges::from(2));
}

// A message left to a later frame of the group is still written when that frame fails and the frames before it are
// written again on their own.
TEST(StreamFrameTest, GroupWrittenAgainWithoutAFailedFrameKeepsWhatItLeftToIt) {
  Store store;
  store.upsertConversation("vm", conversation("c"), false);
  auto writes = twoFramesRefusingM2(store);
  writes[0].messages = {message("m1", "c", 1, "kept first")};
  writes[1].messages = {message("m1", "c", 1, "kept second"), message("m2", "c", 2, "refused")};
  const auto result = store.applyStreamFrames(writes);
  EXPECT_TRUE(result.error);
  ASSERT_EQ(result.outcomes.size(), 1u);
  ASSERT_TRUE(result.outcomes[0]);
  EXPECT_EQ(result.outcomes[0]->changedMessageIDs, std::vector<std::string>{"m1"});
  const auto rows = store.latestMessages(std::string("vm"), "c", 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].displayText, "kept first");
}

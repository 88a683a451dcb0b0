#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DrevanKit/SqliteDatabase.h"
#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/Store.h"
#include "FaultyFiles.h"
#include "Platform/Json.h"
#include "TestSupport/ChildTest.h"

using namespace DrevanKit;

namespace {

struct ColumnInfo {
  std::string name;
  std::string type;
  bool notNull;
  std::optional<std::string> defaultValue;
  int pk;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

std::ostream& operator<<(std::ostream& os, const ColumnInfo& c) {
  return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << " default="
            << c.defaultValue.value_or("<none>") << " pk=" << c.pk;
}

std::vector<ColumnInfo> tableInfo(SqliteConnection& db, const std::string& table) {
  return db.fetchAll<ColumnInfo>("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                                 sqlArgs(table), [](const SqliteRow& r) {
                                   return ColumnInfo{r.text(0), r.text(1), r.int64(2) != 0, r.optionalText(3),
                                                     static_cast<int>(r.int64(4))};
                                 });
}

std::vector<std::string> indexColumns(SqliteConnection& db, const std::string& index) {
  return db.fetchAll<std::string>("SELECT name FROM pragma_index_info(?) ORDER BY seqno", sqlArgs(index),
                                  [](const SqliteRow& r) { return r.text(0); });
}

std::set<std::string> names(SqliteConnection& db, const std::string& type) {
  auto v = db.fetchAll<std::string>("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                                    sqlArgs(type), [](const SqliteRow& r) { return r.text(0); });
  return {v.begin(), v.end()};
}

std::int64_t count(SqliteConnection& db, const std::string& table) {
  return db.fetchInt64("SELECT COUNT(*) FROM " + table).value_or(-1);
}

std::int64_t userVersion(const std::string& path) {
  auto db = SqliteConnection::open(path);
  return db->fetchInt64("PRAGMA user_version").value_or(-1);
}

// A message record with the given key, type and display text; other columns minimal.
MessageRecord messageRecord(const std::string& vm, const std::string& conv, const std::string& id, std::int64_t seq,
                            const std::string& type, const std::string& text) {
  MessageRecord r;
  r.vmName = vm;
  r.conversationID = conv;
  r.messageID = id;
  r.sequenceID = seq;
  r.type = type;
  r.displayText = text;
  return r;
}

// A message row inserted as the store inserts one.
void insertMessage(SqliteConnection& db, const std::string& vm, const std::string& conv, const std::string& id,
                   std::int64_t seq, const std::string& type, const std::string& text) {
  insertRecord(db, messageRecord(vm, conv, id, seq, type, text));
}

// The same row inserted by SQL alone, as an older file's rows were, whose triggers did what the store's insert does.
void insertMessageBySql(SqliteConnection& db, const std::string& vm, const std::string& conv, const std::string& id,
                        std::int64_t seq, const std::string& type, const std::string& text) {
  db.execute(
      "INSERT INTO message (messageID, conversationID, vmName, sequenceID, type, createdAt, displayText, isToolUse, "
      "toolBlockCount) VALUES (?, ?, ?, ?, ?, 0, ?, 0, 0)",
      sqlArgs(id, conv, vm, seq, type, text));
}

std::vector<std::tuple<std::string, std::string, std::int64_t>> journal(SqliteConnection& db) {
  return db.fetchAll<std::tuple<std::string, std::string, std::int64_t>>(
      "SELECT vmName, conversationID, sequenceID FROM message_change ORDER BY id", {},
      [](const SqliteRow& r) { return std::make_tuple(r.text(0), r.text(1), r.int64(2)); });
}

template <typename Fn>
void withWriter(Store& store, Fn&& fn) {
  store.dbWriter().withWriter([&](SqliteConnection& db) { fn(db); });
}

}  // namespace

TEST(StoreSchema, TablesMatchTheDeclaredColumns) {
  Store store;
  using C = ColumnInfo;
  const std::map<std::string, std::vector<ColumnInfo>> expected = {
      {"vm",
       {C{"vmName", "TEXT", true, {}, 1}, C{"sshDest", "TEXT", true, {}, 0}, C{"status", "TEXT", true, {}, 0},
        C{"region", "TEXT", true, {}, 0}, C{"httpsURL", "TEXT", true, {}, 0}, C{"drevanURL", "TEXT", false, {}, 0},
        C{"image", "TEXT", false, {}, 0}, C{"tagsJSON", "TEXT", true, "'[]'", 0},
        C{"regionDisplay", "TEXT", false, {}, 0}, C{"creatorEmail", "TEXT", false, {}, 0},
        C{"comment", "TEXT", false, {}, 0}, C{"lastFetchedAt", "DOUBLE", true, {}, 0},
        C{"lastViewedAt", "DOUBLE", false, {}, 0}, C{"lastConversationsFetchedAt", "DOUBLE", false, {}, 0},
        C{"unreadCount", "INTEGER", true, "0", 0}, C{"emoji", "TEXT", false, {}, 0},
        C{"shareKindRaw", "TEXT", true, "'own'", 0}, C{"ownerEmail", "TEXT", false, {}, 0},
        C{"hasShellAccess", "BOOLEAN", true, "1", 0}, C{"createdAt", "DOUBLE", false, {}, 0}}},
      {"conversation",
       {C{"conversationID", "TEXT", true, {}, 2},
        C{"vmName", "TEXT", true, {}, 1},
        C{"slug", "TEXT", false, {}, 0},
        C{"userInitiated", "BOOLEAN", true, {}, 0},
        C{"createdAt", "DOUBLE", true, {}, 0},
        C{"updatedAt", "DOUBLE", true, {}, 0},
        C{"cwd", "TEXT", false, {}, 0},
        C{"archived", "BOOLEAN", true, {}, 0},
        C{"parentConversationID", "TEXT", false, {}, 0},
        C{"model", "TEXT", false, {}, 0},
        C{"working", "BOOLEAN", true, {}, 0},
        C{"currentGeneration", "INTEGER", true, "1", 0},
        C{"conversationOptionsJSON", "TEXT", true, "''", 0},
        C{"tagsJSON", "TEXT", true, "''", 0},
        C{"isDraft", "BOOLEAN", true, "0", 0},
        C{"draftText", "TEXT", true, "''", 0},
        C{"queuedMessagesJSON", "TEXT", true, "''", 0},
        C{"nextPromptSuggestion", "TEXT", true, "''", 0},
        C{"nextPromptSuggestionSeq", "INTEGER", true, "0", 0},
        C{"nextPromptQuickRepliesJSON", "TEXT", true, "''", 0},
        C{"runningBackgroundJobs", "INTEGER", true, "0", 0},
        C{"lastAttentionAt", "INTEGER", true, "0", 0},
        C{"readAt", "INTEGER", false, {}, 0},
        C{"unreadAt", "INTEGER", true, "0", 0},
        C{"turnInterrupted", "BOOLEAN", true, "0", 0},
        C{"lastSnippet", "TEXT", true, "''", 0},
        C{"lastSnippetUpdatedAt", "DOUBLE", false, {}, 0},
        C{"lastKnownMessageCount", "INTEGER", true, "0", 0},
        C{"lastOpenedOnDeviceAt", "DOUBLE", false, {}, 0},
        C{"knownMaxSequenceID", "INTEGER", true, "0", 0},
        C{"syncedThroughSequenceID", "INTEGER", false, {}, 0}}},
      {"vmRead", {C{"vmName", "TEXT", true, {}, 1}, C{"firstSeenAt", "INTEGER", true, {}, 0}}},
      {"message",
       {C{"messageID", "TEXT", true, {}, 3},         C{"conversationID", "TEXT", true, {}, 2},
        C{"vmName", "TEXT", true, {}, 1},            C{"sequenceID", "INTEGER", true, {}, 0},
        C{"type", "TEXT", true, {}, 0},              C{"llmData", "TEXT", false, {}, 0},
        C{"userData", "TEXT", false, {}, 0},         C{"usageData", "TEXT", false, {}, 0},
        C{"otherUsageData", "TEXT", false, {}, 0},   C{"createdAt", "DOUBLE", true, {}, 0},
        C{"displayData", "TEXT", false, {}, 0},      C{"endOfTurn", "BOOLEAN", false, {}, 0},
        C{"generation", "INTEGER", true, "1", 0},    C{"displayText", "TEXT", true, {}, 0},
        C{"thinkingText", "TEXT", false, {}, 0},     C{"isToolUse", "BOOLEAN", true, {}, 0},
        C{"toolName", "TEXT", false, {}, 0},         C{"toolInputSummary", "TEXT", false, {}, 0},
        C{"toolUseID", "TEXT", false, {}, 0},        C{"toolResultText", "TEXT", false, {}, 0},
        C{"screenshotPath", "TEXT", false, {}, 0},   C{"screenshotWidth", "INTEGER", false, {}, 0},
        C{"screenshotHeight", "INTEGER", false, {}, 0}, C{"toolBlockCount", "INTEGER", true, {}, 0}}},
      {"listBaseline",
       {C{"vmName", "TEXT", true, {}, 1}, C{"hash", "TEXT", true, {}, 0}, C{"list", "BLOB", true, {}, 0}}},
      {"assistant",
       {C{"id", "INTEGER", true, {}, 1}, C{"vmName", "TEXT", true, {}, 0}, C{"conversationID", "TEXT", true, {}, 0}}},
      {"message_change",
       {C{"id", "INTEGER", false, {}, 1}, C{"vmName", "TEXT", true, {}, 0}, C{"conversationID", "TEXT", true, {}, 0},
        C{"sequenceID", "INTEGER", true, {}, 0}}},
      {"message_count",
       {C{"vmName", "TEXT", true, {}, 1}, C{"conversationID", "TEXT", true, {}, 2}, C{"n", "INTEGER", true, {}, 0}}},
  };
  withWriter(store, [&](SqliteConnection& db) {
    for (const auto& [table, columns] : expected) {
      SCOPED_TRACE(table);
      EXPECT_EQ(tableInfo(db, table), columns);
    }
    EXPECT_EQ(tableInfo(db, "chat_text").size(), 1u);
    auto ddl = db.fetchText("SELECT sql FROM sqlite_master WHERE name = 'chat_text'");
    ASSERT_TRUE(ddl);
    EXPECT_NE(ddl->find("fts5(text, tokenize = 'trigram')"), std::string::npos);
    EXPECT_NE(db.fetchText("SELECT sql FROM sqlite_master WHERE name = 'message_change'")->find("AUTOINCREMENT"),
              std::string::npos);
    EXPECT_EQ(db.fetchInt64("PRAGMA user_version"), 18);
  });
}

TEST(StoreSchema, IndexesAndTriggers) {
  Store store;
  const std::map<std::string, std::vector<std::string>> indexes = {
      {"idx_vm_lastViewedAt", {"lastViewedAt"}},
      {"idx_vm_status", {"status"}},
      {"idx_conv_vm_archived_updated", {"vmName", "archived", "updatedAt"}},
      {"idx_conv_vm_parent_updated", {"vmName", "parentConversationID", "updatedAt"}},
      {"idx_conv_archived_updated", {"archived", "updatedAt"}},
      {"idx_msg_vm_conv_seq", {"vmName", "conversationID", "sequenceID"}},
      {"idx_msg_conv_seq", {"conversationID", "sequenceID"}},
      {"idx_message_change_conv", {"vmName", "conversationID", "id"}},
  };
  withWriter(store, [&](SqliteConnection& db) {
    std::set<std::string> indexNames;
    for (const auto& [name, cols] : indexes) {
      indexNames.insert(name);
      EXPECT_EQ(indexColumns(db, name), cols) << name;
      EXPECT_EQ(db.fetchInt64("SELECT \"unique\" FROM pragma_index_list((SELECT tbl_name FROM sqlite_master WHERE "
                              "name = ?)) WHERE name = ?",
                              sqlArgs(name, name)),
                0)
          << name;
    }
    EXPECT_EQ(names(db, "index"), indexNames);
    EXPECT_EQ(names(db, "trigger"),
              (std::set<std::string>{"chat_text_delete", "chat_text_update", "message_change_update",
                                     "message_change_delete", "message_change_trim", "message_count_delete",
                                     "message_count_move"}));
  });
}

TEST(StoreSchema, FullTextTriggersFollowTypeAndDisplayText) {
  Store store;
  withWriter(store, [&](SqliteConnection& db) {
    insertMessage(db, "vm", "c", "m1", 1, "user", "");
    EXPECT_EQ(count(db, "chat_text"), 0);
    db.execute("UPDATE message SET displayText = 'hello world' WHERE messageID = 'm1'");
    EXPECT_EQ(db.fetchText("SELECT text FROM chat_text WHERE rowid = (SELECT rowid FROM message WHERE messageID = "
                           "'m1')"),
              "hello world");
    db.execute("UPDATE message SET displayText = '' WHERE messageID = 'm1'");
    EXPECT_EQ(count(db, "chat_text"), 0);

    insertMessage(db, "vm", "c", "m2", 2, "agent", "agent text");
    insertMessage(db, "vm", "c", "m3", 3, "warning", "not indexed");
    EXPECT_EQ(count(db, "chat_text"), 1);
    const auto journalBefore = count(db, "message_change");
    db.execute("UPDATE message SET toolResultText = 'x' WHERE messageID = 'm2'");
    EXPECT_EQ(count(db, "chat_text"), 1);
    EXPECT_EQ(count(db, "message_change"), journalBefore + 1);
    db.execute("UPDATE message SET type = 'warning' WHERE messageID = 'm2'");
    EXPECT_EQ(count(db, "chat_text"), 0);
  });
}

TEST(StoreSchema, JournalRowsForInsertUpdateDelete) {
  Store store;
  withWriter(store, [&](SqliteConnection& db) {
    insertMessage(db, "vm", "c", "m1", 10, "user", "hello there");
    db.execute("UPDATE message SET sequenceID = 7 WHERE messageID = 'm1'");
    db.execute("UPDATE message SET sequenceID = 12 WHERE messageID = 'm1'");
    db.execute("UPDATE message SET conversationID = 'd' WHERE messageID = 'm1'");
    db.execute("DELETE FROM message WHERE messageID = 'm1'");
    using J = std::tuple<std::string, std::string, std::int64_t>;
    EXPECT_EQ(journal(db), (std::vector<J>{{"vm", "c", 10},
                                           {"vm", "c", 7},
                                           {"vm", "c", 7},
                                           {"vm", "c", 12},
                                           {"vm", "d", 12},
                                           {"vm", "d", 12}}));
    EXPECT_EQ(count(db, "chat_text"), 0);
  });
}

TEST(StoreSchema, JournalTrimKeepsTheNewestSixtyThousandIds) {
  Store store;
  withWriter(store, [&](SqliteConnection& db) {
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO message_change (id, vmName, conversationID, sequenceID) SELECT i, 'vm', 'c', i FROM n";
    db.execute(fill, sqlArgs(1, 4096));
    EXPECT_EQ(count(db, "message_change"), 4096);  // 4096 - 60000 is below every id
    db.execute(fill, sqlArgs(4097, 61439));
    EXPECT_EQ(count(db, "message_change"), 61439);
    db.execute(fill, sqlArgs(61440, 61440));
    EXPECT_EQ(count(db, "message_change"), 60000);
    EXPECT_EQ(db.fetchInt64("SELECT MIN(id) FROM message_change"), 1441);
  });
}

// The counts of message rows follow every insert the store makes, and every delete and move of a row whichever
// statement makes it, and a conversation whose last row goes loses its count.
TEST(StoreSchema, MessageCountsFollowInsertDeleteAndMove) {
  Store store;
  using Counts = std::map<std::pair<std::string, std::string>, std::int64_t>;
  const auto counts = [](SqliteConnection& db) {
    Counts out;
    db.forEachRow("SELECT vmName, conversationID, n FROM message_count", {},
                  [&](const SqliteRow& r) { out[{r.text(0), r.text(1)}] = r.int64(2); });
    return out;
  };
  // Each step, then the counts it leaves (which are always the rows' own counts); "insert" and "insert if absent"
  // are the store's own inserts, the others SQL.
  const std::vector<std::pair<std::string, Counts>> steps = {
      {"insert", {{{"vm", "c"}, 2}, {{"vm", "d"}, 1}, {{"other", "c"}, 1}}},
      {"insert if absent", {{{"vm", "c"}, 2}, {{"vm", "d"}, 1}, {{"other", "c"}, 1}}},
      {"UPDATE message SET displayText = 'changed', sequenceID = 5 WHERE messageID = 'm2'",
       {{{"vm", "c"}, 2}, {{"vm", "d"}, 1}, {{"other", "c"}, 1}}},
      {"UPDATE message SET conversationID = 'e' WHERE vmName = 'vm' AND messageID = 'm2'",
       {{{"vm", "c"}, 1}, {{"vm", "d"}, 1}, {{"vm", "e"}, 1}, {{"other", "c"}, 1}}},
      {"UPDATE message SET vmName = 'vm', conversationID = 'c', messageID = 'm9' WHERE vmName = 'other'",
       {{{"vm", "c"}, 2}, {{"vm", "d"}, 1}, {{"vm", "e"}, 1}}},
      {"DELETE FROM message WHERE conversationID = 'c'", {{{"vm", "d"}, 1}, {{"vm", "e"}, 1}}},
      {"DELETE FROM message", {}},
  };
  withWriter(store, [&](SqliteConnection& db) {
    for (const auto& [sql, expected] : steps) {
      SCOPED_TRACE(sql);
      if (sql == "insert") {
        insertMessage(db, "vm", "c", "m1", 1, "user", "a");
        insertMessage(db, "vm", "c", "m2", 2, "agent", "b");
        insertMessage(db, "vm", "d", "m1", 1, "user", "c");
        insertMessage(db, "other", "c", "m1", 1, "user", "d");
      } else if (sql == "insert if absent") {
        EXPECT_FALSE(insertRecordIfAbsent(db, messageRecord("vm", "c", "m1", 9, "user", "again")));
      } else {
        db.execute(sql);
      }
      EXPECT_EQ(counts(db), expected);
      Counts rows;
      db.forEachRow("SELECT vmName, conversationID, COUNT(*) FROM message GROUP BY 1, 2", {},
                    [&](const SqliteRow& r) { rows[{r.text(0), r.text(1)}] = r.int64(2); });
      EXPECT_EQ(rows, expected);
    }
  });
}

// A writer that defers the counts changes each conversation's count once, when it finishes, by the sum of what its
// rows added and removed; one that throws before finishing leaves the counts as they were.
TEST(StoreSchema, DeferredCountsAreAddedOnceAtTheEnd) {
  Store store;
  withWriter(store, [&](SqliteConnection& db) {
    insertMessage(db, "vm", "c", "m1", 1, "user", "a");
    insertMessage(db, "vm", "d", "m1", 1, "user", "a");
    const auto n = [&](const char* conversationID) { return StoreSchema::messageCount(db, "vm", conversationID); };
    {
      StoreSchema::DeferredCounts deferred(db);
      for (int i = 2; i <= 5; ++i) insertMessage(db, "vm", "c", "m" + std::to_string(i), i, "agent", "b");
      db.execute("DELETE FROM message WHERE conversationID = 'd'");
      insertMessage(db, "vm", "e", "m1", 1, "user", "a");
      EXPECT_EQ(n("c"), 1);
      EXPECT_EQ(n("d"), 1);
      EXPECT_EQ(n("e"), 0);
      deferred.finish();
    }
    EXPECT_EQ(n("c"), 5);
    EXPECT_EQ(n("d"), 0);
    EXPECT_EQ(n("e"), 1);
    EXPECT_EQ(count(db, "message_count"), 2);  // d has no rows left, so no count
    {
      StoreSchema::DeferredCounts dropped(db);
      insertMessage(db, "vm", "c", "m6", 6, "agent", "b");
    }
    insertMessage(db, "vm", "c", "m7", 7, "agent", "b");
    EXPECT_EQ(n("c"), 6);  // m6's delta was dropped with the writer that did not finish; m7 counted at once
  });
}

TEST(StoreSchema, AssistantTableHoldsOnlyRowZero) {
  Store store;
  withWriter(store, [&](SqliteConnection& db) {
    db.execute("INSERT INTO assistant (id, vmName, conversationID) VALUES (0, 'vm', 'c')");
    try {
      db.execute("INSERT INTO assistant (id, vmName, conversationID) VALUES (1, 'vm', 'd')");
      FAIL() << "CHECK constraint not enforced";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.resultCode(), 19);
    }
  });
}

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string path() const { return dir.filePath("account.sqlite").toStdString(); }
  QTemporaryDir dir;
};

TEST_F(StoreFileTest, NewFileGetsTheFullSchemaAndVersion) {
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      for (const char* t : {"vm", "conversation", "vmRead", "message", "chat_text", "message_change", "message_count",
                            "listBaseline", "assistant"}) {
        EXPECT_TRUE(db.tableExists(t)) << t;
      }
      EXPECT_EQ(db.fetchText("PRAGMA journal_mode"), "wal");
      EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 0);
    });
    EXPECT_TRUE(store.openedEmpty());
  }
  EXPECT_EQ(userVersion(path()), 18000056);
  // Opened again at its version, it is what was stored; a store in memory starts empty.
  EXPECT_FALSE(Store(path(), 2).openedEmpty());
  EXPECT_TRUE(Store().openedEmpty());
  EXPECT_EQ(Store::schemaVersion(2), 18000056);
  EXPECT_EQ(Store::schemaVersion(0x7fffffffLL), (18000054LL + 0x7fffffffLL) & 0x7fffffffLL);
}

TEST_F(StoreFileTest, OtherVersionIsRebuiltAndKeepsVMRead) {
  {
    Store store(path());  // version 18
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.execute("INSERT INTO vmRead (vmName, firstSeenAt) VALUES ('vm', 42)");
      db.execute(
          "INSERT INTO vm (vmName, sshDest, status, region, httpsURL, lastFetchedAt) VALUES ('vm', '', 'running', '', "
          "'', 0)");
      insertMessage(db, "vm", "c", "m1", 1, "user", "searchable text");
      db.execute("INSERT INTO listBaseline (vmName, hash, list) VALUES ('vm', 'h', x'00')");
      db.execute("INSERT INTO assistant (id, vmName, conversationID) VALUES (0, 'vm', 'c')");
    });
  }
  EXPECT_EQ(userVersion(path()), 18);
  {
    Store store(path(), 2);
    EXPECT_TRUE(store.openedEmpty());
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      EXPECT_EQ(db.fetchInt64("SELECT firstSeenAt FROM vmRead WHERE vmName = 'vm'"), 42);
      for (const char* t : {"vm", "conversation", "message", "chat_text", "message_change", "message_count",
                            "listBaseline", "assistant"}) {
        EXPECT_EQ(count(db, t), 0) << t;
      }
      insertMessage(db, "vm", "c", "m1", 1, "user", "x");
      EXPECT_EQ(db.fetchInt64("SELECT MIN(id) FROM message_change"), 1);  // a new journal starts at 1
    });
  }
  EXPECT_EQ(userVersion(path()), 18000056);
  {
    Store store(path());  // and back: 18000056 is not 18
    store.dbWriter().withWriter([&](SqliteConnection& db) { EXPECT_EQ(count(db, "message"), 0); });
  }
  EXPECT_EQ(userVersion(path()), 18);
}

TEST_F(StoreFileTest, SameVersionKeepsDataAndRestoresMissingIndexAndJournal) {
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      insertMessage(db, "vm", "c", "m1", 1, "user", "kept message");
      insertMessage(db, "vm", "c", "m2", 2, "agent", "");
      // An older cache: no full-text table, no journal, the retired text index, and the retired index of messages by
      // creation time.
      db.executeScript(
          "DROP TABLE chat_text; DROP TABLE message_change;"
          "DROP TRIGGER message_change_update; DROP TRIGGER message_change_delete; CREATE TABLE message_text (x);"
          "CREATE TRIGGER message_text_insert AFTER INSERT ON message BEGIN SELECT 1; END;"
          "CREATE INDEX idx_msg_vm_conv_created ON message(vmName, conversationID, createdAt);");
    });
  }
  Store store(path(), 2);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    EXPECT_EQ(count(db, "message"), 2);
    EXPECT_EQ(count(db, "chat_text"), 1);
    EXPECT_EQ(db.fetchText("SELECT text FROM chat_text"), "kept message");
    EXPECT_TRUE(db.tableExists("message_change"));
    EXPECT_FALSE(db.tableExists("message_text"));
    EXPECT_EQ(names(db, "trigger").count("message_text_insert"), 0u);
    EXPECT_EQ(names(db, "index").count("idx_msg_vm_conv_created"), 0u);
    EXPECT_EQ(indexColumns(db, "idx_msg_vm_conv_seq"),
              (std::vector<std::string>{"vmName", "conversationID", "sequenceID"}));
    // The kept messages are still read in order and counted.
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM message WHERE vmName = 'vm' AND conversationID = 'c'"), 2);
  });
  EXPECT_EQ(store.messageCountAndRange("vm", "c"), (MessageCountAndRange{2, 1, 2}));
}

// A file whose rows hold a long message's llmData hollow (an earlier build kept it without the text it shares with
// displayText, and a column saying where and how escaped the text goes back) gets every llmData whole as it opens, in
// the opening's transaction: the rows then hold what the agent sent, the column is gone, the journal and the index
// are as they were, and opening the file again changes nothing.
TEST_F(StoreFileTest, HollowModelTextIsMadeWholeOnceAsTheFileOpens) {
  std::string padding;
  for (int i = 0; padding.size() < 600; ++i) padding += "step " + std::to_string(i) + " ";
  const std::string text = padding + "says \"hi\"\tto C:\\x\n<b>bold</b> & more \xE2\x80\xA8 end";
  const std::string minimal = padding + R"(says \"hi\"\tto C:\\x\n<b>bold</b> & more )" "\xE2\x80\xA8" " end";
  const std::string htmlSafe = padding + R"(says \"hi\"\tto C:\\x\n\u003cb\u003ebold\u003c/b\u003e \u0026 more \u2028 end)";
  const std::string head = R"({"Role":2,"Content":[{"Type":2,"Text":")";
  const std::string tail = R"("}],"EndOfTurn":true})";
  struct Row {
    const char* id;
    std::string stored;
    std::optional<std::int64_t> textAt;
    std::string whole;  // what the row must hold afterwards
  };
  const auto at = static_cast<std::int64_t>(head.size());
  const std::vector<Row> rows = {
      {"minimal", head + tail, at * 2, head + minimal + tail},
      {"html-safe", head + tail, at * 2 + 1, head + htmlSafe + tail},
      {"already whole", head + minimal + tail, std::nullopt, head + minimal + tail},
      // A place past the end of its row cannot be put back: the row is left as it is.
      {"damaged", head + tail, static_cast<std::int64_t>(head.size() + tail.size() + 1) * 2, head + tail},
  };
  std::int64_t journalRows = 0;
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.executeScript("ALTER TABLE message ADD COLUMN llmDataTextAt INTEGER");
      std::int64_t seq = 0;
      for (const auto& r : rows) {
        db.execute(
            "INSERT INTO message (messageID, conversationID, vmName, sequenceID, type, llmData, createdAt, displayText, "
            "isToolUse, toolBlockCount, llmDataTextAt) VALUES (?, 'c', 'vm', ?, 'agent', ?, 0, ?, 0, 0, ?)",
            sqlArgs(std::string(r.id), ++seq, r.stored, text, r.textAt));
      }
      journalRows = count(db, "message_change");
    });
  }
  Store store(path(), 2);
  const auto check = [&](Store& store) {
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM pragma_table_info('message') WHERE name = 'llmDataTextAt'"), 0);
      for (const auto& r : rows) {
        EXPECT_EQ(db.fetchText("SELECT llmData FROM message WHERE messageID = ?", sqlArgs(std::string(r.id))), r.whole)
            << r.id;
      }
      EXPECT_EQ(count(db, "message_change"), journalRows);
      EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
      db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
      EXPECT_TRUE(names(db, "trigger").count("message_change_update"));
    });
    for (const auto& r : rows) {
      const auto read = store.messages("vm", "c", std::vector<std::string>{r.id});
      ASSERT_EQ(read.size(), 1u) << r.id;
      EXPECT_EQ(read[0].llmData, r.whole) << r.id;
    }
  };
  check(store);
  // A change of a repaired row is journaled as any other.
  store.dbWriter().write([&](SqliteConnection& db) {
    db.execute("UPDATE message SET endOfTurn = 1 WHERE messageID = 'minimal'");
    EXPECT_EQ(count(db, "message_change"), journalRows + 1);
    db.execute("UPDATE message SET endOfTurn = NULL WHERE messageID = 'minimal'");
  });
  journalRows += 2;
  store.close();
  Store again(path(), 2);
  check(again);
}

// A file whose full-text triggers index every row at once (as files made before grouped indexing have) gets the
// current triggers and keeps its index; rows written afterwards, one by one or in a group, are indexed.
TEST_F(StoreFileTest, OlderFullTextTriggersAreReplacedAndTheIndexKept) {
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.executeScript(
          "DROP TRIGGER chat_text_update;\n"
          "CREATE TRIGGER chat_text_insert AFTER INSERT ON message\n"
          "WHEN new.type IN ('user', 'agent') AND new.displayText != ''\n"
          "BEGIN INSERT INTO chat_text(rowid, text) VALUES (new.rowid, new.displayText); END;\n"
          "CREATE TRIGGER chat_text_update AFTER UPDATE OF type, displayText ON message\n"
          "BEGIN\n"
          "  DELETE FROM chat_text WHERE rowid = old.rowid;\n"
          "  INSERT INTO chat_text(rowid, text) SELECT new.rowid, new.displayText\n"
          "  WHERE new.type IN ('user', 'agent') AND new.displayText != '';\n"
          "END;");
      insertMessageBySql(db, "vm", "c", "m1", 1, "user", "kept before");
    });
  }
  Store store(path(), 2);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    EXPECT_EQ(names(db, "trigger").count("chat_text_insert"), 0u);
    EXPECT_NE(db.fetchText("SELECT sql FROM sqlite_master WHERE name = 'chat_text_update'")->find("index_now"),
              std::string::npos);
    EXPECT_EQ(db.fetchText("SELECT text FROM chat_text"), "kept before");
    insertMessage(db, "vm", "c", "m2", 2, "agent", "written after");
    db.execute("UPDATE message SET displayText = 'changed after' WHERE messageID = 'm1'");
    EXPECT_EQ(count(db, "chat_text"), 2);
    EXPECT_EQ(db.fetchText("SELECT text FROM chat_text WHERE rowid = (SELECT rowid FROM message WHERE messageID = "
                           "'m1')"),
              "changed after");
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  });
}

// A file cache leaves the full-text index's merging to the writer's idle time: writes only add segments, and once
// the writer is idle the segments are merged down, the search finds the same rows, and commits still wait for a
// disk sync (synchronous=FULL) after the merge steps.
TEST_F(StoreFileTest, FullTextSegmentsAreMergedWhileTheWriterIsIdle) {
  Store store(path(), 2);
  auto* pool = dynamic_cast<SqlitePool*>(&store.dbWriter());
  ASSERT_NE(pool, nullptr);
  auto segments = [&] {
    return store.dbWriter().read([](SqliteConnection& r) {
      return r.fetchInt64("SELECT COUNT(DISTINCT segid) FROM chat_text_idx").value_or(0);
    });
  };
  auto matches = [&](const std::string& term) {
    return store.dbWriter().read([&](SqliteConnection& r) {
      return r.fetchInt64("SELECT COUNT(*) FROM chat_text WHERE text LIKE ?", sqlArgs("%" + term + "%")).value_or(0);
    });
  };
  store.dbWriter().withWriter([](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("SELECT v FROM chat_text_config WHERE k = 'automerge'"), 0);
  });
  constexpr int kWrites = 40;
  std::int64_t mostSegments = 0;
  // One transaction per message, each indexed at its end (one segment each), all while the writer is held, so no
  // upkeep runs between them.
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    for (int i = 1; i <= kWrites; ++i) {
      db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
        StoreSchema::DeferredIndexing indexing(db);
        insertMessage(db, "vm", "c", "m" + std::to_string(i), i, i % 2 ? "user" : "agent",
                      "message " + std::to_string(i) + (i % 4 == 0 ? " quarterly" : " ordinary") + " text");
        indexing.finish();
      });
      mostSegments = std::max(mostSegments,
                              db.fetchInt64("SELECT COUNT(DISTINCT segid) FROM chat_text_idx").value_or(0));
    }
  });
  EXPECT_GT(mostSegments, 4);
  // Waits for the idle worker to answer that nothing remains, however long a loaded machine takes to get there.
  ASSERT_TRUE(pool->waitUntilUpkeepIsDone());
  EXPECT_LE(segments(), 4);
  EXPECT_GT(pool->idleStepCount(), 0);
  EXPECT_EQ(matches("quarterly"), kWrites / 4);
  EXPECT_EQ(matches("ordinary"), kWrites - kWrites / 4);
  EXPECT_EQ(matches("message 37 "), 1);
  store.dbWriter().withWriter([](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("PRAGMA synchronous"), 2);
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  });
}

// index_now() answers 1 unless the connection defers; while it defers, it notes each row and answers 0.
TEST(SqliteConnectionTest, IndexNowNotesRowsOnlyWhileDeferring) {
  auto db = SqliteConnection::openInMemory();
  EXPECT_EQ(db->fetchInt64("SELECT index_now(7)"), 1);
  EXPECT_TRUE(db->takeDeferredRows().empty());
  db->deferIndexing(true);
  EXPECT_EQ(db->fetchInt64("SELECT index_now(7)"), 0);
  EXPECT_EQ(db->fetchInt64("SELECT index_now(3)"), 0);
  EXPECT_EQ(db->fetchInt64("SELECT index_now(7)"), 0);
  EXPECT_EQ(db->takeDeferredRows(), (std::vector<std::int64_t>{7, 3, 7}));
  EXPECT_TRUE(db->takeDeferredRows().empty());
  db->deferIndexing(false);
  EXPECT_EQ(db->fetchInt64("SELECT index_now(9)"), 1);
  EXPECT_TRUE(db->takeDeferredRows().empty());
}

// journal_now() answers 1 unless the connection defers; while it defers, it keeps every row it was asked about, in
// order, and answers 0.
TEST(SqliteConnectionTest, JournalNowKeepsEveryRowInOrderWhileDeferring) {
  auto db = SqliteConnection::openInMemory();
  EXPECT_EQ(db->fetchInt64("SELECT journal_now('vm', 'c', 5)"), 1);
  EXPECT_TRUE(db->takeDeferredJournal().empty());
  db->deferJournal(true);
  for (const char* call : {"journal_now('vm', 'c', 5)", "journal_now('vm', 'd', 9)", "journal_now('vm', 'c', 3)",
                           "journal_now('other', 'c', 1)", "journal_now('vm', 'c', 4)", "journal_now('vm', 'd', 8)"}) {
    EXPECT_EQ(db->fetchInt64(std::string("SELECT ") + call), 0) << call;
  }
  using N = SqliteConnection::JournalNote;
  EXPECT_EQ(db->takeDeferredJournal(), (std::vector<N>{{"vm", "c", 5},
                                                       {"vm", "d", 9},
                                                       {"vm", "c", 3},
                                                       {"other", "c", 1},
                                                       {"vm", "c", 4},
                                                       {"vm", "d", 8}}));
  EXPECT_TRUE(db->takeDeferredJournal().empty());
  db->deferJournal(false);
  EXPECT_EQ(db->fetchInt64("SELECT journal_now('vm', 'c', 2)"), 1);
  EXPECT_TRUE(db->takeDeferredJournal().empty());
}

// count_now() answers 1 unless the connection defers; while it defers, it sums each conversation's deltas.
TEST(SqliteConnectionTest, CountNowSumsEachConversationsDeltasWhileDeferring) {
  auto db = SqliteConnection::openInMemory();
  EXPECT_EQ(db->fetchInt64("SELECT count_now('vm', 'c', 1)"), 1);
  EXPECT_TRUE(db->takeDeferredCounts().empty());
  db->deferCounts(true);
  for (const char* call : {"count_now('vm', 'c', 1)", "count_now('vm', 'd', 1)", "count_now('vm', 'c', 1)",
                           "count_now('other', 'c', -1)", "count_now('vm', 'c', -1)", "count_now('vm', 'd', 1)"}) {
    EXPECT_EQ(db->fetchInt64(std::string("SELECT ") + call), 0) << call;
  }
  using N = SqliteConnection::CountNote;
  EXPECT_EQ(db->takeDeferredCounts(), (std::vector<N>{{"vm", "c", 1}, {"vm", "d", 2}, {"other", "c", -1}}));
  EXPECT_TRUE(db->takeDeferredCounts().empty());
  db->deferCounts(false);
  EXPECT_EQ(db->fetchInt64("SELECT count_now('vm', 'c', 1)"), 1);
  EXPECT_TRUE(db->takeDeferredCounts().empty());
}

// A file made when the message table's insert triggers wrote a new row's index entry, journal row and count loses
// those triggers as it opens: its rows keep their entries, and a row the store inserts afterwards gets each once.
TEST_F(StoreFileTest, OlderInsertTriggersGoAndANewRowsEntriesAreWrittenOnce) {
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.executeScript(
          "CREATE TRIGGER chat_text_insert AFTER INSERT ON message\n"
          "WHEN new.type IN ('user', 'agent') AND new.displayText != '' AND index_now(new.rowid)\n"
          "BEGIN INSERT INTO chat_text(rowid, text) VALUES (new.rowid, new.displayText); END;\n"
          "CREATE TRIGGER message_change_insert AFTER INSERT ON message\n"
          "WHEN journal_now(new.vmName, new.conversationID, new.sequenceID)\n"
          "BEGIN INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
          "  VALUES (new.vmName, new.conversationID, new.sequenceID); END;\n"
          "CREATE TRIGGER message_count_insert AFTER INSERT ON message\n"
          "WHEN count_now(new.vmName, new.conversationID, 1)\n"
          "BEGIN INSERT INTO message_count(vmName, conversationID, n) VALUES (new.vmName, new.conversationID, 1)\n"
          "  ON CONFLICT(vmName, conversationID) DO UPDATE SET n = n + 1; END;");
      insertMessageBySql(db, "vm", "c", "m1", 1, "user", "kept before");
    });
  }
  Store store(path(), 2);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    for (const char* trigger : {"chat_text_insert", "message_change_insert", "message_count_insert"}) {
      EXPECT_EQ(names(db, "trigger").count(trigger), 0u) << trigger;
    }
    insertMessage(db, "vm", "c", "m2", 2, "agent", "written after");
    EXPECT_EQ(count(db, "chat_text"), 2);
    using J = std::tuple<std::string, std::string, std::int64_t>;
    EXPECT_EQ(journal(db), (std::vector<J>{{"vm", "c", 1}, {"vm", "c", 2}}));
    EXPECT_EQ(StoreSchema::messageCount(db, "vm", "c"), 2);
  });
  EXPECT_EQ(store.searchMessageText("written after", 10).size(), 1u);
}

// A message row and its entries are one write: outside a transaction, an entry that cannot be written leaves no row
// behind (as a failing trigger left none), and inside one the failure goes to the writer, which rolls it all back.
TEST(StoreSchema, ANewRowWhoseEntriesFailIsNotKept) {
  auto db = SqliteConnection::openInMemory();
  StoreSchema::createBaseSchema(*db);
  db->executeScript("DROP TABLE message_count");
  EXPECT_THROW(insertMessage(*db, "vm", "c", "m1", 1, "user", "lost"), SqliteError);
  EXPECT_EQ(count(*db, "message"), 0);
  EXPECT_EQ(count(*db, "message_change"), 0);
  EXPECT_EQ(count(*db, "chat_text"), 0);
  EXPECT_FALSE(db->inTransaction());
  EXPECT_THROW(insertRecordIfAbsent(*db, messageRecord("vm", "c", "m1", 1, "user", "lost")), SqliteError);
  EXPECT_EQ(count(*db, "message"), 0);
}

// A file made before the counts of message rows were kept counts the rows it holds once as it opens; afterwards the
// counts follow single writes and groups of stream frames, and the feed preview's count reads as a count of its rows
// did.
TEST_F(StoreFileTest, OlderFileGetsTheMessageCountsOfItsRows) {
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.executeScript(
          "DROP TRIGGER message_count_delete; DROP TRIGGER message_count_move; DROP TABLE message_count;");
      for (int i = 1; i <= 3; ++i) insertMessageBySql(db, "vm", "c", "m" + std::to_string(i), i, "user", "kept");
      insertMessageBySql(db, "vm", "d", "m1", 1, "user", "kept");
    });
  }
  Store store(path(), 2);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    EXPECT_EQ(StoreSchema::messageCount(db, "vm", "c"), 3);
    EXPECT_EQ(StoreSchema::messageCount(db, "vm", "d"), 1);
    EXPECT_EQ(StoreSchema::messageCount(db, "vm", "e"), 0);
    EXPECT_EQ(names(db, "trigger").count("message_count_delete"), 1u);
    EXPECT_EQ(names(db, "trigger").count("message_count_move"), 1u);
  });
  DrevanWire::Conversation c;
  c.conversationID = "c";
  c.userInitiated = true;
  store.seed({}, {TestSeedConversation{c, "vm", false, ""}}, {});
  const auto frame = [](std::int64_t seq) {
    StreamFrameWrite w;
    w.conversationID = "c";
    w.vmName = "vm";
    DrevanWire::DrevanMessage m;
    m.messageID = "s" + std::to_string(seq);
    m.conversationID = "c";
    m.sequenceID = seq;
    m.type = "user";
    m.userData = "text " + std::to_string(seq);
    w.messages = {m};
    return w;
  };
  ASSERT_FALSE(store.applyStreamFrames({frame(4), frame(5), frame(6)}).error);
  EXPECT_EQ(store.lastKnownMessageCount(std::string("vm"), "c"), 6);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    db.execute("DELETE FROM message WHERE vmName = 'vm' AND conversationID = 'c' AND messageID = 'm1'");
  });
  ASSERT_FALSE(store.applyStreamFrames({frame(7)}).error);
  EXPECT_EQ(store.lastKnownMessageCount(std::string("vm"), "c"), 6);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM message WHERE vmName = 'vm' AND conversationID = 'c'"), 6);
  });
}

// A file made when the journal's triggers wrote a row per message written gets the triggers that let a group of
// stream frames write one row per conversation; its journal is kept, a single write still journals at once, and a
// group's journal answers as the frames' rows did.
TEST_F(StoreFileTest, OlderJournalTriggersAreReplacedAndTheJournalKept) {
  std::int64_t keptID = 0;
  {
    Store store(path(), 2);
    store.dbWriter().withWriter([&](SqliteConnection& db) {
      db.executeScript(
          "DROP TRIGGER message_change_update;\n"
          "CREATE TRIGGER message_change_insert AFTER INSERT ON message\n"
          "BEGIN\n"
          "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
          "  VALUES (new.vmName, new.conversationID, new.sequenceID);\n"
          "END;\n"
          "CREATE TRIGGER message_change_update AFTER UPDATE ON message\n"
          "BEGIN\n"
          "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
          "  VALUES (old.vmName, old.conversationID, MIN(old.sequenceID, new.sequenceID));\n"
          "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
          "  SELECT new.vmName, new.conversationID, new.sequenceID\n"
          "  WHERE new.vmName != old.vmName OR new.conversationID != old.conversationID;\n"
          "END;");
      insertMessageBySql(db, "vm", "c", "m1", 4, "user", "kept before");
      keptID = db.fetchInt64("SELECT MAX(id) FROM message_change").value_or(0);
    });
  }
  Store store(path(), 2);
  using J = std::tuple<std::string, std::string, std::int64_t>;
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    EXPECT_EQ(names(db, "trigger").count("message_change_insert"), 0u);
    EXPECT_NE(db.fetchText("SELECT sql FROM sqlite_master WHERE name = 'message_change_update'")->find("journal_now"),
              std::string::npos);
    EXPECT_EQ(journal(db), (std::vector<J>{{"vm", "c", 4}}));
    db.execute("UPDATE message SET sequenceID = 3 WHERE messageID = 'm1'");
    db.execute("UPDATE message SET conversationID = 'd' WHERE messageID = 'm1'");
    EXPECT_EQ(journal(db), (std::vector<J>{{"vm", "c", 4}, {"vm", "c", 3}, {"vm", "c", 3}, {"vm", "d", 3}}));
  });
  EXPECT_EQ(store.messageChanges("vm", "c", keptID - 1), MessageChanges::from(3));

  DrevanWire::Conversation c;
  c.conversationID = "c";
  c.userInitiated = true;
  DrevanWire::Conversation d = c;
  d.conversationID = "d";
  store.seed({}, {TestSeedConversation{c, "vm", false, ""}, TestSeedConversation{d, "vm", false, ""}}, {});
  const auto before = store.latestChangeID().value_or(0);
  const auto frame = [](const std::string& conversationID, std::vector<DrevanWire::DrevanMessage> messages) {
    StreamFrameWrite w;
    w.conversationID = conversationID;
    w.vmName = "vm";
    w.messages = std::move(messages);
    return w;
  };
  const auto message = [](const std::string& id, const std::string& conversationID, std::int64_t seq,
                          const std::string& text) {
    DrevanWire::DrevanMessage m;
    m.messageID = id;
    m.conversationID = conversationID;
    m.sequenceID = seq;
    m.type = "user";
    m.userData = text;
    return m;
  };
  // New rows of c (10 and 11), m1 of d rewritten (sequence id 3), a new row of d (12).
  const auto result = store.applyStreamFrames(
      {frame("c", {message("m10", "c", 10, "x"), message("m11", "c", 11, "y")}),
       frame("d", {message("m1", "d", 3, "rewritten")}), frame("d", {message("m12", "d", 12, "z")}),
       frame("c", {message("m11", "c", 11, "y again")})});
  ASSERT_FALSE(result.error);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    // One row for each message row the group wrote (m11 once: its first frame left it to the last).
    EXPECT_EQ(count(db, "message_change") - 4, 4);
  });
  EXPECT_EQ(store.messageChanges("vm", "c", before), MessageChanges::from(10));
  EXPECT_EQ(store.messageChanges("vm", "d", before), MessageChanges::from(3));
  const auto after = store.latestChangeID().value_or(0);
  EXPECT_EQ(store.messageChanges("vm", "c", after), MessageChanges::none());
  EXPECT_EQ(store.messageChanges("vm", "d", after), MessageChanges::none());
}

TEST_F(StoreFileTest, FileThatIsNotADatabaseThrows) {
  {
    QFile f(QString::fromStdString(path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  EXPECT_THROW(Store(path(), 2), SqliteError);
}

TEST_F(StoreFileTest, ReadersSeeCommittedStateWhileAWriteIsOpen) {
  Store store(path(), 2);
  store.dbWriter().write([&](SqliteConnection& db) {
    insertMessage(db, "vm", "c", "m1", 1, "user", "pending");
    // The write is still open: a reader sees the state before it.
    auto seen = store.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM message"); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, 0);
  });
  auto seen = store.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM message"); });
  EXPECT_EQ(**seen, 1);
}

namespace {

// A new cache file opens without waiting on the disk: with every disk sync of a database file held up at the file
// layer (a busy disk), the store still opens with its whole schema, the writer syncing at its commits again. The
// sync its first commits owe runs apart, and once it returned the file is whole. In a child, over the faulty layer.
TEST_F(StoreFileTest, ANewFileOpensWhileTheDiskHoldsItsSyncs) {
  if (std::getenv("ORVEK_STORE_HELD_SYNCS_CHILD")) {
    faultyfiles::installAsDefault();
    faultyfiles::holdDatabaseSyncs(true);
    std::promise<void> opened;
    std::unique_ptr<Store> store;
    std::thread opening([&] {
      store = std::make_unique<Store>(path(), 2);
      opened.set_value();
    });
    const bool openedWhileHeld =
        opened.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    faultyfiles::holdDatabaseSyncs(false);
    opening.join();
    EXPECT_TRUE(openedWhileHeld) << "the open waited for a disk sync of the new file";
    auto* pool = dynamic_cast<SqlitePool*>(&store->dbWriter());
    ASSERT_NE(pool, nullptr);
    EXPECT_GT(pool->lastOwedLogSync(), 0U);
    pool->syncLog(pool->lastOwedLogSync());
    EXPECT_GE(pool->logSyncCount(), 1);
    EXPECT_TRUE(pool->fileOnDisk());
    store->dbWriter().withWriter([&](SqliteConnection& db) {
      EXPECT_EQ(db.fetchInt64("PRAGMA synchronous"), 2);
      EXPECT_EQ(db.fetchText("PRAGMA journal_mode"), "wal");
      EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
      for (const char* t : {"vm", "conversation", "message", "chat_text", "listBaseline", "assistant"}) {
        EXPECT_TRUE(db.tableExists(t)) << t;
      }
    });
    store.reset();
    EXPECT_EQ(userVersion(path()), Store::schemaVersion(2));
    return;
  }
  const auto child =
      testsupport::runTestInChild("ORVEK_STORE_HELD_SYNCS_CHILD", "StoreFileTest.ANewFileOpensWhileTheDiskHoldsItsSyncs");
  EXPECT_TRUE(child.passed()) << child.output;
}

// New cache files killed at any moment of their opening or right after it (a crash) open again whole: the child
// opens one new file after another and says so; every file it left is a database with its schema, made whole where
// the kill came before the schema's commit.
TEST_F(StoreFileTest, NewFilesKilledWhileTheyOpenOpenAgainWhole) {
  const QByteArray childFolder = qgetenv("ORVEK_STORE_OPEN_KILL_FOLDER");
  if (!childFolder.isEmpty()) {
    for (int n = 1; n <= 100'000; ++n) {  // bounded, should the test that started it be gone
      Store store(QDir(QString::fromUtf8(childFolder)).filePath(QString::number(n) + ".sqlite").toStdString(), 2);
      std::printf("opened %d\n", n);
      std::fflush(stdout);
    }
    return;
  }
  const QString folder = dir.filePath("files");
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto run = testsupport::killTestChildAtCount("ORVEK_STORE_OPEN_KILL_FOLDER", folder,
                                                     "StoreFileTest.NewFilesKilledWhileTheyOpenOpenAgainWhole",
                                                     "opened ", 40);
  ASSERT_GE(run.reached, 40) << run.errors;
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
  ASSERT_GE(files.size(), 40);
  for (const QString& name : files) {
    const std::string file = QDir(folder).filePath(name).toStdString();
    {
      Store store(file, 2);
      store.dbWriter().withWriter([&](SqliteConnection& db) {
        EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok") << name.toStdString();
        EXPECT_TRUE(db.tableExists("message")) << name.toStdString();
        EXPECT_TRUE(db.tableExists("assistant")) << name.toStdString();
      });
    }
    EXPECT_EQ(userVersion(file), Store::schemaVersion(2)) << name.toStdString();
  }
}

// The shipped file: every commit is synced (SQLite's default synchronous=FULL), and the log is copied back into the
// file by the pool's own thread rather than inside the commit of whichever frame crosses the threshold.
TEST_F(StoreFileTest, CommitsAreSyncedAndTheLogIsCopiedBackOffTheCommittingWrite) {
  Store store(path(), 2);
  store.dbWriter().withWriter([](SqliteConnection& db) { EXPECT_EQ(db.fetchInt64("PRAGMA synchronous"), 2); });
  auto* pool = dynamic_cast<SqlitePool*>(&store.dbWriter());
  ASSERT_NE(pool, nullptr);
  const std::string text(4000, 'x');
  for (int i = 1; i <= 20000 && pool->backgroundCheckpointCount() == 0; ++i) {
    store.dbWriter().write([&](SqliteConnection& db) {
      insertMessage(db, "vm", "c", "m" + std::to_string(i), i, "user", text + std::to_string(i));
    });
  }
  EXPECT_GT(pool->backgroundCheckpointCount(), 0);
}

}  // namespace

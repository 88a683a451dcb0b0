// A new message row's text index entry, change journal row and count are written by the store's own statements, not
// by insert triggers on the message table. Beside them, the same file carries the index and journal triggers in the
// schema's plain form, writing into tables of their own: whatever the store writes as the app writes (stream frame
// groups awaiting their sync, single frames, fetched pages, a deleted conversation), its own entries must equal the
// plain triggers' ones.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <chrono>
#include <thread>
#include <tuple>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

// The schema's index and journal triggers on the message table, as plain triggers writing into reference tables.
const char* const kPlainTriggers =
    "CREATE VIRTUAL TABLE plain_text USING fts5(text, tokenize = 'trigram');\n"
    "CREATE TABLE plain_change (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  vmName TEXT NOT NULL,\n"
    "  conversationID TEXT NOT NULL,\n"
    "  sequenceID INTEGER NOT NULL\n"
    ");\n"
    "CREATE TRIGGER plain_text_insert AFTER INSERT ON message\n"
    "WHEN new.type IN ('user', 'agent') AND new.displayText != ''\n"
    "BEGIN INSERT INTO plain_text(rowid, text) VALUES (new.rowid, new.displayText); END;\n"
    "CREATE TRIGGER plain_text_delete AFTER DELETE ON message\n"
    "BEGIN DELETE FROM plain_text WHERE rowid = old.rowid; END;\n"
    "CREATE TRIGGER plain_text_update AFTER UPDATE OF type, displayText ON message\n"
    "BEGIN\n"
    "  DELETE FROM plain_text WHERE rowid = old.rowid;\n"
    "  INSERT INTO plain_text(rowid, text) SELECT new.rowid, new.displayText\n"
    "  WHERE new.type IN ('user', 'agent') AND new.displayText != '';\n"
    "END;\n"
    "CREATE TRIGGER plain_change_insert AFTER INSERT ON message\n"
    "BEGIN\n"
    "  INSERT INTO plain_change(vmName, conversationID, sequenceID) VALUES (new.vmName, new.conversationID, new.sequenceID);\n"
    "END;\n"
    "CREATE TRIGGER plain_change_update AFTER UPDATE ON message\n"
    "BEGIN\n"
    "  INSERT INTO plain_change(vmName, conversationID, sequenceID)\n"
    "  VALUES (old.vmName, old.conversationID, MIN(old.sequenceID, new.sequenceID));\n"
    "  INSERT INTO plain_change(vmName, conversationID, sequenceID)\n"
    "  SELECT new.vmName, new.conversationID, new.sequenceID\n"
    "  WHERE new.vmName != old.vmName OR new.conversationID != old.conversationID;\n"
    "END;\n"
    "CREATE TRIGGER plain_change_delete AFTER DELETE ON message\n"
    "BEGIN\n"
    "  INSERT INTO plain_change(vmName, conversationID, sequenceID) VALUES (old.vmName, old.conversationID, old.sequenceID);\n"
    "END;\n"
    "CREATE TRIGGER plain_change_trim AFTER INSERT ON plain_change\n"
    "WHEN new.id % 4096 = 0\n"
    "BEGIN DELETE FROM plain_change WHERE id <= new.id - 60000; END;\n"
    "CREATE VIRTUAL TABLE temp.store_terms USING fts5vocab(main, chat_text, instance);\n"
    "CREATE VIRTUAL TABLE temp.plain_terms USING fts5vocab(main, plain_text, instance);";

using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(SqliteConnection& db, const std::string& sql) {
  Rows out;
  auto stmt = db.prepare(sql);
  while (stmt.step()) {
    const auto row = stmt.row();
    std::vector<std::string> values;
    for (int i = 0; i < row.columnCount(); ++i) values.push_back(row.isNull(i) ? "NULL" : row.text(i));
    out.push_back(std::move(values));
  }
  return out;
}

StreamFrameWrite frameWrite(std::vector<DrevanWire::DrevanMessage> messages, std::string conversationID = "c") {
  StreamFrameWrite w;
  w.conversationID = std::move(conversationID);
  w.vmName = "vm";
  // As the coordinator hands them over: rows made ahead of the write.
  for (const auto& m : messages) w.rows.push_back(PreparedMessageRow::of(MessageRecord::fromMessage(m, "vm")));
  w.messages = std::move(messages);
  return w;
}

}  // namespace

TEST(TriggerEntriesTest, StoreWritesTheEntriesThePlainTriggersWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Store store(dir.filePath("account.sqlite").toStdString(), 2);
  for (const char* id : {"c", "d", "gone"}) {
    ASSERT_TRUE(store.applyStreamFrame(conversation(id), {}, std::nullopt, id, "vm"));
  }
  onWriter(store, [](SqliteConnection& db) { db.executeScript(kPlainTriggers); });

  // Groups as a stream writes them: new messages, a message growing within a group and across groups, one that turns
  // into a kind that is not indexed, one without text, one of another conversation, and an agent message.
  const std::vector<std::vector<StreamFrameWrite>> groups = {
      {frameWrite({message("m1", "c", 1, "alpha one"), message("m2", "c", 2, "bravo two")}),
       frameWrite({message("m1", "c", 1, "alpha one grows")}),
       frameWrite({message("m3", "c", 3, ""), message("x1", "d", 1, "xray elsewhere")})},
      {frameWrite({message("m2", "c", 2, "bravo two", "warning"), message("m4", "c", 4, "delta four", "agent")}),
       frameWrite({message("m1", "c", 1, "alpha one grows more")}),
       frameWrite({message("g1", "gone", 1, "golf gone"), message("g2", "gone", 2, "hotel gone")}, "gone")},
      {frameWrite({message("m3", "c", 3, "charlie now has text"), message("m5", "c", 5, "echo five")}),
       frameWrite({message("m5", "c", 5, "echo five")})},
  };
  for (const auto& group : groups) {
    auto pending = store.writeStreamFramesAwaitingSync(group);
    const auto result = store.finishStreamFrames(std::move(pending));
    ASSERT_FALSE(result.error);
    ASSERT_EQ(result.outcomes.size(), group.size());
  }
  ASSERT_TRUE(store.applyStreamFrame(std::nullopt, {message("m6", "c", 6, "foxtrot single")}, std::nullopt, "c", "vm"));
  ASSERT_FALSE(store.applyFetchedMessages({message("m1", "c", 1, "alpha fetched"), message("m7", "c", 7, "india")},
                                          "c")
                   .empty());
  store.deleteConversation("gone", std::string("vm"));

  // Text left waiting is indexed on the writer, as its idle upkeep would: the entries are compared once it is done.
  onWriter(store, [](DrevanKit::SqliteConnection& db) { DrevanKit::StoreSchema::indexWaitingRows(db, 0); });
  onWriter(store, [](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"), 0);
    EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
    db.execute("INSERT INTO plain_text(plain_text) VALUES ('integrity-check')");
    const auto indexed = rowsOf(db, "SELECT rowid, text FROM chat_text ORDER BY rowid");
    EXPECT_EQ(indexed, rowsOf(db, "SELECT rowid, text FROM plain_text ORDER BY rowid"));
    EXPECT_EQ(indexed.size(), 7u);  // m1, m3, m4, m5, m6, m7 and x1
    EXPECT_EQ(rowsOf(db, "SELECT term, doc, col, offset FROM temp.store_terms ORDER BY 1, 2, 3, 4"),
              rowsOf(db, "SELECT term, doc, col, offset FROM temp.plain_terms ORDER BY 1, 2, 3, 4"));
    const auto journal = rowsOf(db, "SELECT id, vmName, conversationID, sequenceID FROM message_change ORDER BY id");
    EXPECT_EQ(journal, rowsOf(db, "SELECT id, vmName, conversationID, sequenceID FROM plain_change ORDER BY id"));
    EXPECT_GT(journal.size(), 10u);
    // The counts the store keeps beside them are the rows' own.
    EXPECT_EQ(rowsOf(db, "SELECT vmName, conversationID, n FROM message_count ORDER BY 1, 2"),
              rowsOf(db, "SELECT vmName, conversationID, COUNT(*) FROM message GROUP BY 1, 2 ORDER BY 1, 2"));
  });
}

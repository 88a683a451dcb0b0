// Tables, indexes and triggers of the cache database, and the steps that create them.

#include "DrevanKit/StoreSchema.h"
#include "DrevanKit/StoredModelText.h"
#include "DrevanKit/FailureLog.h"

#include <algorithm>

namespace DrevanKit::StoreSchema {

namespace {

const char* const kVMTable =
    "CREATE TABLE IF NOT EXISTS vm (\n"
    "  vmName TEXT NOT NULL PRIMARY KEY,\n"
    "  sshDest TEXT NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  region TEXT NOT NULL,\n"
    "  httpsURL TEXT NOT NULL,\n"
    "  drevanURL TEXT,\n"
    "  image TEXT,\n"
    "  tagsJSON TEXT NOT NULL DEFAULT '[]',\n"
    "  regionDisplay TEXT,\n"
    "  creatorEmail TEXT,\n"
    "  comment TEXT,\n"
    "  lastFetchedAt DOUBLE NOT NULL,\n"
    "  lastViewedAt DOUBLE,\n"
    "  lastConversationsFetchedAt DOUBLE,\n"
    "  unreadCount INTEGER NOT NULL DEFAULT 0,\n"
    "  emoji TEXT,\n"
    "  shareKindRaw TEXT NOT NULL DEFAULT 'own',\n"
    "  ownerEmail TEXT,\n"
    "  hasShellAccess BOOLEAN NOT NULL DEFAULT 1,\n"
    "  createdAt DOUBLE\n"
    ")";

const char* const kConversationTable =
    "CREATE TABLE IF NOT EXISTS conversation (\n"
    "  conversationID TEXT NOT NULL,\n"
    "  vmName TEXT NOT NULL,\n"
    "  slug TEXT,\n"
    "  userInitiated BOOLEAN NOT NULL,\n"
    "  createdAt DOUBLE NOT NULL,\n"
    "  updatedAt DOUBLE NOT NULL,\n"
    "  cwd TEXT,\n"
    "  archived BOOLEAN NOT NULL,\n"
    "  parentConversationID TEXT,\n"
    "  model TEXT,\n"
    "  working BOOLEAN NOT NULL,\n"
    "  currentGeneration INTEGER NOT NULL DEFAULT 1,\n"
    "  conversationOptionsJSON TEXT NOT NULL DEFAULT '',\n"
    "  tagsJSON TEXT NOT NULL DEFAULT '',\n"
    "  isDraft BOOLEAN NOT NULL DEFAULT 0,\n"
    "  draftText TEXT NOT NULL DEFAULT '',\n"
    "  queuedMessagesJSON TEXT NOT NULL DEFAULT '',\n"
    "  nextPromptSuggestion TEXT NOT NULL DEFAULT '',\n"
    "  nextPromptSuggestionSeq INTEGER NOT NULL DEFAULT 0,\n"
    "  nextPromptQuickRepliesJSON TEXT NOT NULL DEFAULT '',\n"
    "  runningBackgroundJobs INTEGER NOT NULL DEFAULT 0,\n"
    "  lastAttentionAt INTEGER NOT NULL DEFAULT 0,\n"
    "  readAt INTEGER,\n"
    "  unreadAt INTEGER NOT NULL DEFAULT 0,\n"
    "  turnInterrupted BOOLEAN NOT NULL DEFAULT 0,\n"
    "  lastSnippet TEXT NOT NULL DEFAULT '',\n"
    "  lastSnippetUpdatedAt DOUBLE,\n"
    "  lastKnownMessageCount INTEGER NOT NULL DEFAULT 0,\n"
    "  lastOpenedOnDeviceAt DOUBLE,\n"
    "  knownMaxSequenceID INTEGER NOT NULL DEFAULT 0,\n"
    "  syncedThroughSequenceID INTEGER,\n"
    "  PRIMARY KEY (vmName, conversationID)\n"
    ")";

const char* const kVMReadTable =
    "CREATE TABLE IF NOT EXISTS vmRead (\n"
    "  vmName TEXT NOT NULL PRIMARY KEY,\n"
    "  firstSeenAt INTEGER NOT NULL\n"
    ")";

const char* const kMessageTable =
    "CREATE TABLE IF NOT EXISTS message (\n"
    "  messageID TEXT NOT NULL,\n"
    "  conversationID TEXT NOT NULL,\n"
    "  vmName TEXT NOT NULL,\n"
    "  sequenceID INTEGER NOT NULL,\n"
    "  type TEXT NOT NULL,\n"
    "  llmData TEXT,\n"
    "  userData TEXT,\n"
    "  usageData TEXT,\n"
    "  otherUsageData TEXT,\n"
    "  createdAt DOUBLE NOT NULL,\n"
    "  displayData TEXT,\n"
    "  endOfTurn BOOLEAN,\n"
    "  generation INTEGER NOT NULL DEFAULT 1,\n"
    "  displayText TEXT NOT NULL,\n"
    "  thinkingText TEXT,\n"
    "  isToolUse BOOLEAN NOT NULL,\n"
    "  toolName TEXT,\n"
    "  toolInputSummary TEXT,\n"
    "  toolUseID TEXT,\n"
    "  toolResultText TEXT,\n"
    "  screenshotPath TEXT,\n"
    "  screenshotWidth INTEGER,\n"
    "  screenshotHeight INTEGER,\n"
    "  toolBlockCount INTEGER NOT NULL,\n"
    "  PRIMARY KEY (vmName, conversationID, messageID)\n"
    ")";

}  // namespace

void createBaseSchema(SqliteConnection& db) {
  db.executeScript(kVMTable);
  db.executeScript("CREATE INDEX IF NOT EXISTS idx_vm_lastViewedAt ON vm(lastViewedAt)");
  db.executeScript("CREATE INDEX IF NOT EXISTS idx_vm_status ON vm(status)");
  db.executeScript(kConversationTable);
  db.executeScript(
      "CREATE INDEX IF NOT EXISTS idx_conv_vm_archived_updated ON conversation(vmName, archived, updatedAt)");
  db.executeScript(
      "CREATE INDEX IF NOT EXISTS idx_conv_vm_parent_updated ON conversation(vmName, parentConversationID, updatedAt)");
  db.executeScript("CREATE INDEX IF NOT EXISTS idx_conv_archived_updated ON conversation(archived, updatedAt)");
  db.executeScript(kVMReadTable);
  db.executeScript(kMessageTable);
  db.executeScript("CREATE INDEX IF NOT EXISTS idx_msg_vm_conv_seq ON message(vmName, conversationID, sequenceID)");
  db.executeScript("CREATE INDEX IF NOT EXISTS idx_msg_conv_seq ON message(conversationID, sequenceID)");
  fullTextStep(db);
  journalStep(db);
  messageCountStep(db);
}

// The triggers that keep chat_text equal to the user and agent messages' display texts as rows change or go (a new
// row's text is indexed by the insert itself, insertRecord). A row is indexed when index_now() allows it; a writer
// that defers indexing indexes the rows it noted itself (indexDeferredRows) or records them in chat_text_waiting
// (leaveRowsWaiting) for the idle upkeep to index. A row that is changed or deleted leaves chat_text_waiting:
// whoever changed it indexes it again or records it again.
const char* const kFullTextTriggers =
    "CREATE TRIGGER IF NOT EXISTS chat_text_delete AFTER DELETE ON message\n"
    "BEGIN\n"
    "  DELETE FROM chat_text WHERE rowid = old.rowid;\n"
    "  DELETE FROM chat_text_waiting WHERE messageRow = old.rowid;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS chat_text_update AFTER UPDATE OF type, displayText ON message\n"
    "BEGIN\n"
    "  DELETE FROM chat_text WHERE rowid = old.rowid;\n"
    "  DELETE FROM chat_text_waiting WHERE messageRow = old.rowid;\n"
    "  INSERT INTO chat_text(rowid, text) SELECT new.rowid, new.displayText\n"
    "  WHERE new.type IN ('user', 'agent') AND new.displayText != '' AND index_now(new.rowid);\n"
    "END;";

void fullTextStep(SqliteConnection& db) {
  db.executeScript(
      "DROP TRIGGER IF EXISTS message_text_insert;\n"
      "DROP TRIGGER IF EXISTS message_text_delete;\n"
      "DROP TRIGGER IF EXISTS message_text_update;\n"
      "DROP TABLE IF EXISTS message_text;");
  const bool hasTable = db.tableExists("chat_text");
  // Message rows written but not yet indexed (a crash leaves them here; the idle upkeep indexes them).
  db.executeScript("CREATE TABLE IF NOT EXISTS chat_text_waiting (messageRow INTEGER PRIMARY KEY)");
  // A file made before rows could be indexed in groups, or before rows could wait, has triggers that index every
  // row at once or leave a changed row waiting: they are replaced (the index itself is kept).
  const auto updateTrigger =
      db.fetchText("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'chat_text_update'");
  const bool currentTriggers = updateTrigger && updateTrigger->find("index_now") != std::string::npos &&
                               updateTrigger->find("chat_text_waiting") != std::string::npos;
  if (hasTable && currentTriggers) return;
  if (!currentTriggers) {
    db.executeScript(
        "DROP TRIGGER IF EXISTS chat_text_insert;\n"
        "DROP TRIGGER IF EXISTS chat_text_delete;\n"
        "DROP TRIGGER IF EXISTS chat_text_update;");
  }
  if (!hasTable) db.executeScript("CREATE VIRTUAL TABLE chat_text USING fts5(text, tokenize = 'trigram');");
  db.executeScript(kFullTextTriggers);
  if (hasTable) return;
  db.executeScript(
      "DELETE FROM chat_text_waiting;\n"
      "INSERT INTO chat_text(rowid, text) SELECT rowid, displayText FROM message\n"
      "WHERE message.type IN ('user', 'agent') AND message.displayText != '';");
}

namespace {

// A JSON array of the rows, sorted and without repeats (for json_each).
std::string rowListJSON(std::vector<std::int64_t>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::string list = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(rows[i]);
  }
  list += ']';
  return list;
}

// Runs fn with synchronous=NORMAL on the writer (outside any transaction) and restores the setting after it. For
// writes that only turn stored rows into index entries: lost to a power cut, the index and the waiting rows are as
// they were before, and the next synced commit makes the write durable with its own.
template <typename Fn>
void withUnsyncedCommit(SqliteConnection& db, Fn&& fn) {
  withoutDiskSync(db, true, std::forward<Fn>(fn));
}

}  // namespace

void indexDeferredRows(SqliteConnection& db, std::vector<std::int64_t> rows) {
  if (rows.empty()) return;
  const std::string list = rowListJSON(rows);
  // One statement for all of them: the index writes them as one segment. The rows are read as they are now, so a
  // row changed again after it was noted is indexed with its last text, and a row deleted since is left out.
  db.execute(
      "INSERT INTO chat_text(rowid, text) SELECT rowid, displayText FROM message\n"
      "WHERE rowid IN (SELECT value FROM json_each(?)) AND type IN ('user', 'agent') AND displayText != ''",
      sqlArgs(list));
}

void leaveRowsWaiting(SqliteConnection& db, std::vector<std::int64_t> rows) {
  if (rows.empty()) return;
  db.execute("INSERT OR IGNORE INTO chat_text_waiting(messageRow) SELECT value FROM json_each(?)",
             sqlArgs(rowListJSON(rows)));
}

bool indexWaitingRows(SqliteConnection& db, std::int64_t maxBytes, std::int64_t throughRow) {
  bool indexed = false;
  withUnsyncedCommit(db, [&] {
    db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
      // The oldest waiting rows up to maxBytes of text (at least one row); the rest wait for the next step.
      auto stmt = db.prepare(
          "SELECT w.messageRow, length(CAST(m.displayText AS BLOB)) FROM chat_text_waiting w\n"
          "LEFT JOIN message m ON m.rowid = w.messageRow WHERE w.messageRow <= ? ORDER BY w.messageRow",
          sqlArgs(throughRow));
      std::vector<std::int64_t> rows;
      std::int64_t bytes = 0;
      while ((maxBytes <= 0 || rows.empty() || bytes < maxBytes) && stmt.step()) {
        const auto row = stmt.row();
        rows.push_back(row.int64(0));
        bytes += row.isNull(1) ? 0 : row.int64(1);
      }
      stmt.reset();
      if (rows.empty()) return;
      const std::string list = rowListJSON(rows);
      db.execute("DELETE FROM chat_text_waiting WHERE messageRow IN (SELECT value FROM json_each(?))", sqlArgs(list));
      db.execute(
          "INSERT INTO chat_text(rowid, text) SELECT rowid, displayText FROM message\n"
          "WHERE rowid IN (SELECT value FROM json_each(?)) AND type IN ('user', 'agent') AND displayText != ''",
          sqlArgs(list));
      indexed = true;
    });
  });
  return indexed;
}

void deferFullTextMerges(SqliteConnection& db) {
  // The index's own merging runs inside each write's transaction, and in a burst of stream frames costs about as
  // much as the indexing itself. With it off a write only adds its segment; the pool merges them while the writer
  // is idle (mergeFullTextStep), and the index still merges at once whenever one level holds too many segments
  // (its crisis merge), so a writer that is never idle cannot let segments pile up.
  const auto current = db.fetchInt64("SELECT v FROM chat_text_config WHERE k = 'automerge'");
  if (current && *current == 0) return;
  db.executeScript("INSERT INTO chat_text(chat_text, rank) VALUES ('automerge', 0)");
}

bool mergeFullTextStep(SqliteConnection& db) {
  // Pages of index written per step: a write that arrives meanwhile waits for the step, so it stays well under a
  // millisecond of work.
  constexpr int kPagesPerStep = 16;
  // A merge only rewrites what the index already holds, so its commit does not wait for a disk sync.
  const std::int64_t before = db.totalChanges();
  withUnsyncedCommit(db, [&] {
    db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
      db.execute("INSERT INTO chat_text(chat_text, rank) VALUES ('merge', ?)", sqlArgs(kPagesPerStep));
    });
  });
  // The merge command changes at least two rows when it merged anything.
  return db.totalChanges() - before >= 2;
}

bool fullTextUpkeepStep(SqliteConnection& db) {
  // About one long message's text per step (at least one message), so a write that arrives meanwhile waits for
  // about a millisecond at most.
  constexpr std::int64_t kWaitingBytesPerStep = 4 * 1024;
  if (indexWaitingRows(db, kWaitingBytesPerStep)) return true;
  return mergeFullTextStep(db);
}

namespace {

// The journal's rows for updated messages (an inserted one's row is written by the insert itself, insertRecord).
// journal_now() lets a writer that defers them write the same rows, in the same order, with one statement at the end
// of its transaction (Store::DeferredJournal).
const char* const kJournalWriteTriggers =
    "CREATE TRIGGER message_change_update AFTER UPDATE ON message\n"
    "BEGIN\n"
    "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
    "  SELECT old.vmName, old.conversationID, MIN(old.sequenceID, new.sequenceID)\n"
    "  WHERE journal_now(old.vmName, old.conversationID, MIN(old.sequenceID, new.sequenceID));\n"
    "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
    "  SELECT new.vmName, new.conversationID, new.sequenceID\n"
    "  WHERE (new.vmName != old.vmName OR new.conversationID != old.conversationID)\n"
    "    AND journal_now(new.vmName, new.conversationID, new.sequenceID);\n"
    "END;";

}  // namespace

void journalStep(SqliteConnection& db) {
  if (db.tableExists("message_change")) {
    // A file made before the journal's rows could be deferred has triggers that write one row per message: they
    // are replaced (the journal itself is kept).
    const auto current = [&](const char* name) {
      const auto sql = db.fetchText("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", sqlArgs(name));
      return sql && sql->find("journal_now") != std::string::npos;
    };
    if (current("message_change_update")) return;
    db.executeScript(
        "DROP TRIGGER IF EXISTS message_change_insert;\n"
        "DROP TRIGGER IF EXISTS message_change_update;");
    db.executeScript(kJournalWriteTriggers);
    return;
  }
  db.executeScript(
      "CREATE TABLE message_change (\n"
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  vmName TEXT NOT NULL,\n"
      "  conversationID TEXT NOT NULL,\n"
      "  sequenceID INTEGER NOT NULL\n"
      ");\n"
      "CREATE INDEX idx_message_change_conv ON message_change(vmName, conversationID, id);\n"
      "CREATE TRIGGER message_change_delete AFTER DELETE ON message\n"
      "BEGIN\n"
      "  INSERT INTO message_change(vmName, conversationID, sequenceID)\n"
      "  VALUES (old.vmName, old.conversationID, old.sequenceID);\n"
      "END;\n"
      "CREATE TRIGGER message_change_trim AFTER INSERT ON message_change\n"
      "WHEN new.id % 4096 = 0\n"
      "BEGIN\n"
      "  DELETE FROM message_change WHERE id <= new.id - 60000;\n"
      "END;");
  db.executeScript(kJournalWriteTriggers);
}

void writeDeferredJournal(SqliteConnection& db, const std::vector<SqliteConnection::JournalNote>& notes) {
  if (notes.size() == 1) {
    const auto& n = notes.front();
    db.execute("INSERT INTO message_change(vmName, conversationID, sequenceID) VALUES (?, ?, ?)",
               sqlArgs(n.vmName, n.conversationID, n.sequenceID));
    return;
  }
  // Many rows at once, in order, by statements of up to kRows rows each: the rows, their ids and the trims are those
  // of one statement per row, without a statement (and the trim trigger's program) set up for each.
  constexpr std::size_t kRows = 256;
  for (std::size_t from = 0; from < notes.size(); from += kRows) {
    const std::size_t n = std::min(kRows, notes.size() - from);
    std::string sql = "INSERT INTO message_change(vmName, conversationID, sequenceID) VALUES ";
    SqlArguments args;
    args.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& note = notes[from + i];
      sql += i == 0 ? "(?, ?, ?)" : ", (?, ?, ?)";
      args.emplace_back(std::in_place_type<std::string>, note.vmName);
      args.emplace_back(std::in_place_type<std::string>, note.conversationID);
      args.emplace_back(std::in_place_type<std::int64_t>, note.sequenceID);
    }
    // A full statement's text is always the same (kept prepared); the last one's varies with its size.
    if (n == kRows) {
      db.execute(sql, args);
    } else {
      auto stmt = db.prepareUncached(sql, args);
      stmt.run();
    }
  }
}

namespace {

// Each conversation's count of message rows, kept as rows are inserted (by the insert itself, insertRecord), and by
// the triggers as rows are deleted or moved to another conversation (a conversation without rows has no row here).
// count_now() lets a writer that defers them add a transaction's rows to the counts once, at its end
// (Store::DeferredCounts).
const char* const kMessageCountTable =
    "CREATE TABLE message_count (\n"
    "  vmName TEXT NOT NULL,\n"
    "  conversationID TEXT NOT NULL,\n"
    "  n INTEGER NOT NULL,\n"
    "  PRIMARY KEY (vmName, conversationID)\n"
    ") WITHOUT ROWID";

const char* const kMessageCountTriggers =
    "CREATE TRIGGER message_count_delete AFTER DELETE ON message\n"
    "WHEN count_now(old.vmName, old.conversationID, -1)\n"
    "BEGIN\n"
    "  UPDATE message_count SET n = n - 1 WHERE vmName = old.vmName AND conversationID = old.conversationID;\n"
    "  DELETE FROM message_count WHERE vmName = old.vmName AND conversationID = old.conversationID AND n <= 0;\n"
    "END;\n"
    "CREATE TRIGGER message_count_move AFTER UPDATE OF vmName, conversationID ON message\n"
    "WHEN (new.vmName != old.vmName OR new.conversationID != old.conversationID)\n"
    "  AND count_now(old.vmName, old.conversationID, -1) + count_now(new.vmName, new.conversationID, 1) = 2\n"
    "BEGIN\n"
    "  UPDATE message_count SET n = n - 1 WHERE vmName = old.vmName AND conversationID = old.conversationID;\n"
    "  DELETE FROM message_count WHERE vmName = old.vmName AND conversationID = old.conversationID AND n <= 0;\n"
    "  INSERT INTO message_count(vmName, conversationID, n) VALUES (new.vmName, new.conversationID, 1)\n"
    "  ON CONFLICT(vmName, conversationID) DO UPDATE SET n = n + 1;\n"
    "END;";

}  // namespace

void messageCountStep(SqliteConnection& db) {
  if (db.tableExists("message_count")) return;
  // A file made before the counts were kept counts its rows once, here.
  db.executeScript(
      "DROP TRIGGER IF EXISTS message_count_insert;\n"
      "DROP TRIGGER IF EXISTS message_count_delete;\n"
      "DROP TRIGGER IF EXISTS message_count_move;");
  db.executeScript(kMessageCountTable);
  db.executeScript(
      "INSERT INTO message_count(vmName, conversationID, n)\n"
      "SELECT vmName, conversationID, COUNT(*) FROM message GROUP BY vmName, conversationID");
  db.executeScript(kMessageCountTriggers);
}

void writeDeferredCounts(SqliteConnection& db, const std::vector<SqliteConnection::CountNote>& notes) {
  for (const auto& n : notes) {
    if (n.delta == 0) continue;
    db.execute(
        "INSERT INTO message_count(vmName, conversationID, n) VALUES (?, ?, ?)\n"
        "ON CONFLICT(vmName, conversationID) DO UPDATE SET n = n + excluded.n",
        sqlArgs(n.vmName, n.conversationID, n.delta));
    if (n.delta < 0) {
      db.execute("DELETE FROM message_count WHERE vmName = ? AND conversationID = ? AND n <= 0",
                 sqlArgs(n.vmName, n.conversationID));
    }
  }
}

std::int64_t messageCount(SqliteConnection& db, const std::string& vmName, const std::string& conversationID) {
  return db.fetchInt64("SELECT n FROM message_count WHERE vmName = ? AND conversationID = ?",
                       sqlArgs(vmName, conversationID))
      .value_or(0);
}

void insertTriggersStep(SqliteConnection& db) {
  // A new message row's index entry, journal row and count are written by the insert itself (insertRecord).
  db.executeScript(
      "DROP TRIGGER IF EXISTS chat_text_insert;\n"
      "DROP TRIGGER IF EXISTS message_change_insert;\n"
      "DROP TRIGGER IF EXISTS message_count_insert;");
}

void retiredIndexStep(SqliteConnection& db) {
  // Messages by creation time within a conversation: every read orders a conversation's messages by sequence id.
  db.executeScript("DROP INDEX IF EXISTS idx_msg_vm_conv_created");
}

void wholeModelTextStep(SqliteConnection& db) {
  const auto present =
      db.fetchInt64("SELECT COUNT(*) FROM pragma_table_info('message') WHERE name = 'llmDataTextAt'").value_or(0);
  if (present == 0) return;
  // The rows stored hollow get their llmData back whole. Only the stored form changes, not what a reader of the row
  // was given, so the journal's update trigger is kept out of it (and put back as it was).
  const auto journalTrigger =
      db.fetchText("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'message_change_update'");
  if (journalTrigger) db.executeScript("DROP TRIGGER message_change_update");
  std::vector<std::pair<std::int64_t, std::string>> whole;
  {
    auto rows = db.prepare(
        "SELECT rowid, llmData, llmDataTextAt, displayText FROM message\n"
        "WHERE llmDataTextAt IS NOT NULL AND llmData IS NOT NULL");
    while (rows.step()) {
      const auto row = rows.row();
      // A place that does not fit its row (a damaged row) leaves the row as it is.
      if (auto llmData = StoredModelText::rejoin(row.text(1), row.int64(2), row.text(3))) {
        whole.emplace_back(row.int64(0), std::move(*llmData));
      }
    }
  }
  for (const auto& [row, llmData] : whole) {
    db.execute("UPDATE message SET llmData = ? WHERE rowid = ?", sqlArgs(llmData, row));
  }
  if (journalTrigger) db.executeScript(*journalTrigger);
  db.executeScript("ALTER TABLE message DROP COLUMN llmDataTextAt");
}

void createSmallTables(SqliteConnection& db) {
  db.executeScript(
      "CREATE TABLE IF NOT EXISTS listBaseline (\n"
      "  vmName TEXT NOT NULL PRIMARY KEY,\n"
      "  hash TEXT NOT NULL,\n"
      "  list BLOB NOT NULL\n"
      ")");
  db.executeScript(
      "CREATE TABLE IF NOT EXISTS assistant (\n"
      "  id INTEGER NOT NULL PRIMARY KEY CHECK (id = 0),\n"
      "  vmName TEXT NOT NULL,\n"
      "  conversationID TEXT NOT NULL\n"
      ")");
}

const std::vector<std::string>& rebuildDropOrder() {
  static const std::vector<std::string> order = {"assistant",      "listBaseline",   "chat_text_waiting",
                                                 "chat_text",      "message_change", "message_count",
                                                 "message",        "conversation",   "vm"};
  return order;
}

}  // namespace DrevanKit::StoreSchema

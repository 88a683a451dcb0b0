#pragma once

// The steps that set up and keep the store's schema and its full-text index, journal and counts, on the writer's
// connection (DrevanKit/Store.h).

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DrevanKit/SqliteDatabase.h"

namespace DrevanKit {

// Schema set-up steps (run inside the caller's write transaction).
namespace StoreSchema {
void createBaseSchema(SqliteConnection& db);
void fullTextStep(SqliteConnection& db);
// Indexes rows whose indexing the full-text triggers left to the writer (SqliteConnection::deferIndexing).
void indexDeferredRows(SqliteConnection& db, std::vector<std::int64_t> rows);
// Records rows whose indexing the triggers left to the writer as waiting (chat_text_waiting), in the transaction
// that wrote them; indexWaitingRows indexes them later.
void leaveRowsWaiting(SqliteConnection& db, std::vector<std::int64_t> rows);
// Indexes the oldest waiting rows, up to about maxBytes of text (at least one row; every row when maxBytes <= 0),
// in a transaction of its own (outside any other) whose commit does not wait for a disk sync. True when any waited.
// Only rows up to throughRow are taken.
bool indexWaitingRows(SqliteConnection& db, std::int64_t maxBytes,
                      std::int64_t throughRow = std::numeric_limits<std::int64_t>::max());
// The writer's idle upkeep of the full-text index: a bounded step of indexing waiting rows, else of merging.
bool fullTextUpkeepStep(SqliteConnection& db);
// Leaves the merging of the full-text index's segments to mergeFullTextStep (a write then only adds its segment).
void deferFullTextMerges(SqliteConnection& db);
// One bounded merge of the full-text index's segments in a transaction of its own (outside any other); true when
// it did work, so more may remain.
bool mergeFullTextStep(SqliteConnection& db);
// For its lifetime the triggers leave indexing to the writer; finish() indexes the rows noted, in one statement,
// and leaveWaiting() records them as waiting instead; either must run inside the transaction that wrote them.
// Without either (a write that throws) the notes are dropped.
class DeferredIndexing {
 public:
  explicit DeferredIndexing(SqliteConnection& db) : db_(db) {
    db_.takeDeferredRows();
    db_.deferIndexing(true);
  }
  ~DeferredIndexing() {
    db_.deferIndexing(false);
    db_.takeDeferredRows();
  }
  DeferredIndexing(const DeferredIndexing&) = delete;
  DeferredIndexing& operator=(const DeferredIndexing&) = delete;
  void finish() {
    db_.deferIndexing(false);
    indexDeferredRows(db_, db_.takeDeferredRows());
  }
  void leaveWaiting() {
    db_.deferIndexing(false);
    leaveRowsWaiting(db_, db_.takeDeferredRows());
  }
  // finish() when `now`, else leaveWaiting().
  void end(bool now) { now ? finish() : leaveWaiting(); }

 private:
  SqliteConnection& db_;
};
void journalStep(SqliteConnection& db);
// Writes journal rows, in order: a new message row's (insertRecord), or the rows a writer deferring the journal's
// triggers noted (SqliteConnection::deferJournal).
void writeDeferredJournal(SqliteConnection& db, const std::vector<SqliteConnection::JournalNote>& notes);
// For its lifetime a kind of trigger leaves what it would write to the writer, which notes it on the connection;
// finish() writes what was noted, at once, and must run inside the transaction that made the notes. Without it (a
// write that throws) the notes are dropped.
template <void (SqliteConnection::*Defer)(bool), auto Take, auto Write>
class DeferredNotes {
 public:
  explicit DeferredNotes(SqliteConnection& db) : db_(db) {
    (db_.*Take)();
    (db_.*Defer)(true);
  }
  ~DeferredNotes() {
    (db_.*Defer)(false);
    (db_.*Take)();
  }
  DeferredNotes(const DeferredNotes&) = delete;
  DeferredNotes& operator=(const DeferredNotes&) = delete;
  void finish() {
    (db_.*Defer)(false);
    Write(db_, (db_.*Take)());
  }

 private:
  SqliteConnection& db_;
};
// The journal's triggers: finish() writes the rows they noted, in the order noted.
using DeferredJournal =
    DeferredNotes<&SqliteConnection::deferJournal, &SqliteConnection::takeDeferredJournal, &writeDeferredJournal>;
// Gives a file made before each conversation's count of message rows was kept the table of counts and its triggers,
// counting the rows it holds.
void messageCountStep(SqliteConnection& db);
// Adds the deltas a deferring writer noted (SqliteConnection::deferCounts) to the conversations' counts.
void writeDeferredCounts(SqliteConnection& db, const std::vector<SqliteConnection::CountNote>& notes);
// A conversation's count of message rows, as the inserts and triggers keep it (0 without rows); with counts deferred,
// without the deltas still noted.
std::int64_t messageCount(SqliteConnection& db, const std::string& vmName, const std::string& conversationID);
// The count triggers: finish() adds their deltas to the counts, once per conversation.
using DeferredCounts =
    DeferredNotes<&SqliteConnection::deferCounts, &SqliteConnection::takeDeferredCounts, &writeDeferredCounts>;
// Drops the message table's insert triggers from a file made when they did a new row's index entry, journal row and
// count, which the insert now writes itself (insertRecord).
void insertTriggersStep(SqliteConnection& db);
// Drops the indexes no read uses any more from a file made when they were kept (every message written paid for them).
void retiredIndexStep(SqliteConnection& db);
// Gives a file whose message rows could hold llmData hollow (StoredModelText) every llmData whole, as it was received,
// and drops the column that said where the text went back.
void wholeModelTextStep(SqliteConnection& db);
void createSmallTables(SqliteConnection& db);
// Tables dropped by a rebuild, in order; vmRead is kept.
const std::vector<std::string>& rebuildDropOrder();
}  // namespace StoreSchema

}  // namespace DrevanKit

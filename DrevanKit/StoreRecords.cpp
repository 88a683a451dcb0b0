#include "DrevanKit/StoreRecords.h"

#include "DrevanKit/StoreSchema.h"

#include <optional>
#include <string_view>
#include <type_traits>

namespace DrevanKit {

namespace {

struct TableLayout {
  const char* table;
  std::vector<std::string> columns;
  std::vector<std::string> primaryKey;
  std::string insertSQL;
  std::string updateSQL;

  bool isKey(const std::string& column) const {
    for (const auto& k : primaryKey) {
      if (k == column) return true;
    }
    return false;
  }
};

TableLayout makeLayout(const char* table, std::vector<std::string> columns, std::vector<std::string> primaryKey) {
  TableLayout layout{table, std::move(columns), std::move(primaryKey), {}, {}};
  std::string cols, marks, sets, where;
  for (const auto& c : layout.columns) {
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += c;
    marks += "?";
    if (!layout.isKey(c)) {
      if (!sets.empty()) sets += ", ";
      sets += c + " = ?";
    }
  }
  for (const auto& k : layout.primaryKey) {
    if (!where.empty()) where += " AND ";
    where += k + " = ?";
  }
  layout.insertSQL = std::string("INSERT INTO ") + table + " (" + cols + ") VALUES (" + marks + ")";
  layout.updateSQL = std::string("UPDATE ") + table + " SET " + sets + " WHERE " + where;
  return layout;
}

const TableLayout& conversationLayout() {
  static const TableLayout layout = makeLayout(
      "conversation",
      {"conversationID", "vmName", "slug", "userInitiated", "createdAt", "updatedAt", "cwd", "archived",
       "parentConversationID", "model", "working", "currentGeneration", "conversationOptionsJSON", "tagsJSON",
       "isDraft", "draftText", "queuedMessagesJSON", "runningBackgroundJobs", "lastAttentionAt", "readAt", "unreadAt",
       "turnInterrupted", "nextPromptSuggestion", "nextPromptSuggestionSeq", "nextPromptQuickRepliesJSON",
       "lastSnippet", "lastSnippetUpdatedAt", "lastKnownMessageCount", "lastOpenedOnDeviceAt", "knownMaxSequenceID",
       "syncedThroughSequenceID"},
      {"vmName", "conversationID"});
  return layout;
}

const TableLayout& messageLayout() {
  static const TableLayout layout = makeLayout(
      "message",
      {"messageID", "conversationID", "vmName", "sequenceID", "type", "llmData", "userData", "usageData",
       "otherUsageData", "createdAt", "displayData", "endOfTurn", "generation", "displayText", "thinkingText",
       "isToolUse", "toolName", "toolInputSummary", "toolUseID", "toolResultText", "screenshotPath", "screenshotWidth",
       "screenshotHeight", "toolBlockCount"},
      {"vmName", "conversationID", "messageID"});
  return layout;
}

const TableLayout& vmLayout() {
  static const TableLayout layout = makeLayout(
      "vm",
      {"vmName", "sshDest", "status", "region", "httpsURL", "drevanURL", "image", "tagsJSON", "regionDisplay",
       "creatorEmail", "comment", "lastFetchedAt", "lastViewedAt", "lastConversationsFetchedAt", "unreadCount", "emoji",
       "shareKindRaw", "ownerEmail", "hasShellAccess", "createdAt"},
      {"vmName"});
  return layout;
}

// Values in column order.
SqlArguments valuesOf(const ConversationRecord& r) {
  return sqlArgs(r.conversationID, r.vmName, r.slug, r.userInitiated, storedDate(r.createdAt), storedDate(r.updatedAt),
                 r.cwd, r.archived, r.parentConversationID, r.model, r.working, r.currentGeneration,
                 r.conversationOptionsJSON, r.tagsJSON, r.isDraft, r.draftText, r.queuedMessagesJSON,
                 r.runningBackgroundJobs, r.lastAttentionAt, r.readAt, r.unreadAt, r.turnInterrupted,
                 r.nextPromptSuggestion, r.nextPromptSuggestionSeq, r.nextPromptQuickRepliesJSON, r.lastSnippet,
                 storedDate(r.lastSnippetUpdatedAt), r.lastKnownMessageCount, storedDate(r.lastOpenedOnDeviceAt),
                 r.knownMaxSequenceID, r.syncedThroughSequenceID);
}

// Hands the values of a record, in column order, to `f` in one call; valuesOf copies them into arguments,
// bindInPlace binds them where they are.
template <class F>
decltype(auto) withValues(const MessageRecord& r, F&& f) {
  return f(r.messageID, r.conversationID, r.vmName, r.sequenceID, r.type, r.llmData, r.userData, r.usageData,
           r.otherUsageData, storedDate(r.createdAt), r.displayData, r.endOfTurn, r.generation, r.displayText,
           r.thinkingText, r.isToolUse, r.toolName, r.toolInputSummary, r.toolUseID, r.toolResultText,
           r.screenshotPath, r.screenshotWidth, r.screenshotHeight, r.toolBlockCount);
}

template <class F>
decltype(auto) withValues(const VMRecord& r, F&& f) {
  return f(r.vmName, r.sshDest, r.status, r.region, r.httpsURL, r.drevanURL, r.image, r.tagsJSON, r.regionDisplay,
           r.creatorEmail, r.comment, storedDate(r.lastFetchedAt), storedDate(r.lastViewedAt),
           storedDate(r.lastConversationsFetchedAt), r.unreadCount, r.emoji, r.shareKindRaw, r.ownerEmail,
           r.hasShellAccess, storedDate(r.createdAt));
}

SqlArguments valuesOf(const VMRecord& r) {
  return withValues(r, [](const auto&... values) { return sqlArgs(values...); });
}

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// Binds values in column order straight from a record's fields (its text read in place, so the record must outlive
// the statement's run): with thousands of new VMs, or a burst of stream frames carrying kilobytes of text each,
// copying every row's text into its argument list first was a fifth of the insert.
class InPlaceBinder {
 public:
  explicit InPlaceBinder(SqliteStatement& stmt) : stmt_(stmt) {}
  // As sqlValue converts them: absent values as NULL, booleans as 0 or 1, text borrowed from the record.
  template <class T>
  void bind(const T& v) {
    if constexpr (isOptional<T>) {
      if (v) {
        bind(*v);
      } else {
        stmt_.bindNullAt(++at_);
      }
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      stmt_.bindBorrowedTextAt(++at_, v);
    } else if constexpr (std::is_same_v<T, bool>) {
      stmt_.bindInt64At(++at_, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      stmt_.bindInt64At(++at_, static_cast<std::int64_t>(v));
    } else {
      static_assert(std::is_floating_point_v<T>, "a column value the binder cannot take");
      stmt_.bindDoubleAt(++at_, static_cast<double>(v));
    }
  }

 private:
  SqliteStatement& stmt_;
  int at_ = 0;
};

// The values valuesOf(r) gives, bound in place.
template <class Record>
void bindInPlace(SqliteStatement& stmt, const Record& r) {
  withValues(r, [&stmt](const auto&... values) {
    InPlaceBinder b(stmt);
    (b.bind(values), ...);
  });
}

// The same for a message row's update statement: the columns after the three key columns (the first three), then
// the key in the table's key order.
void bindUpdateInPlace(SqliteStatement& stmt, const MessageRecord& r) {
  withValues(r, [&](const auto&, const auto&, const auto&, const auto&... rest) {
    InPlaceBinder b(stmt);
    (b.bind(rest), ...);
    b.bind(r.vmName);
    b.bind(r.conversationID);
    b.bind(r.messageID);
  });
}

// Update arguments: the non-key columns in order, then the key columns in key order.
SqlArguments updateArguments(const TableLayout& layout, SqlArguments values) {
  SqlArguments out;
  out.reserve(values.size());
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (!layout.isKey(layout.columns[i])) out.push_back(std::move(values[i]));
  }
  for (const auto& k : layout.primaryKey) {
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      if (layout.columns[i] == k) out.push_back(values[i]);
    }
  }
  return out;
}

template <typename R>
void insertWith(SqliteConnection& db, const TableLayout& layout, const R& r) {
  db.execute(layout.insertSQL, valuesOf(r));
}

template <typename R>
bool updateWith(SqliteConnection& db, const TableLayout& layout, const R& r) {
  db.execute(layout.updateSQL, updateArguments(layout, valuesOf(r)));
  return db.changes() > 0;
}

}  // namespace

std::optional<ConversationRecord> ConversationRecord::fetch(SqliteConnection& db, const std::string& vmName,
                                                           const std::string& conversationID) {
  return db.fetchOne<ConversationRecord>("SELECT * FROM conversation WHERE vmName = ? AND conversationID = ?",
                                         sqlArgs(vmName, conversationID),
                                         [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
}

ConversationRecord ConversationRecord::fromRow(const SqliteRow& row) {
  ConversationRecord r;
  r.conversationID = row.requiredText("conversationID");
  r.vmName = row.requiredText("vmName");
  r.slug = row.nullableText("slug");
  r.userInitiated = row.requiredBool("userInitiated");
  r.createdAt = dateFromStored(row.requiredReal("createdAt"));
  r.updatedAt = dateFromStored(row.requiredReal("updatedAt"));
  r.cwd = row.nullableText("cwd");
  r.archived = row.requiredBool("archived");
  r.parentConversationID = row.nullableText("parentConversationID");
  r.model = row.nullableText("model");
  r.working = row.requiredBool("working");
  r.currentGeneration = row.requiredInt64("currentGeneration");
  r.conversationOptionsJSON = row.requiredText("conversationOptionsJSON");
  r.tagsJSON = row.requiredText("tagsJSON");
  r.isDraft = row.requiredBool("isDraft");
  r.draftText = row.requiredText("draftText");
  r.queuedMessagesJSON = row.requiredText("queuedMessagesJSON");
  r.runningBackgroundJobs = row.requiredInt64("runningBackgroundJobs");
  r.lastAttentionAt = row.requiredInt64("lastAttentionAt");
  r.readAt = row.nullableInt64("readAt");
  r.unreadAt = row.requiredInt64("unreadAt");
  r.turnInterrupted = row.requiredBool("turnInterrupted");
  r.nextPromptSuggestion = row.requiredText("nextPromptSuggestion");
  r.nextPromptSuggestionSeq = row.requiredInt64("nextPromptSuggestionSeq");
  r.nextPromptQuickRepliesJSON = row.requiredText("nextPromptQuickRepliesJSON");
  r.lastSnippet = row.requiredText("lastSnippet");
  r.lastSnippetUpdatedAt = dateFromStored(row.nullableReal("lastSnippetUpdatedAt"));
  r.lastKnownMessageCount = row.requiredInt64("lastKnownMessageCount");
  r.lastOpenedOnDeviceAt = dateFromStored(row.nullableReal("lastOpenedOnDeviceAt"));
  r.knownMaxSequenceID = row.requiredInt64("knownMaxSequenceID");
  r.syncedThroughSequenceID = row.nullableInt64("syncedThroughSequenceID");
  return r;
}

MessageRecord MessageRecord::fromRow(const SqliteRow& row) {
  MessageRecord r;
  r.messageID = row.requiredText("messageID");
  r.conversationID = row.requiredText("conversationID");
  r.vmName = row.requiredText("vmName");
  r.sequenceID = row.requiredInt64("sequenceID");
  r.type = row.requiredText("type");
  r.llmData = row.nullableText("llmData");
  r.userData = row.nullableText("userData");
  r.usageData = row.nullableText("usageData");
  r.otherUsageData = row.nullableText("otherUsageData");
  r.createdAt = dateFromStored(row.requiredReal("createdAt"));
  r.displayData = row.nullableText("displayData");
  r.endOfTurn = row.nullableBool("endOfTurn");
  r.generation = row.requiredInt64("generation");
  r.displayText = row.requiredText("displayText");
  r.thinkingText = row.nullableText("thinkingText");
  r.isToolUse = row.requiredBool("isToolUse");
  r.toolName = row.nullableText("toolName");
  r.toolInputSummary = row.nullableText("toolInputSummary");
  r.toolUseID = row.nullableText("toolUseID");
  r.toolResultText = row.nullableText("toolResultText");
  r.screenshotPath = row.nullableText("screenshotPath");
  r.screenshotWidth = row.nullableInt64("screenshotWidth");
  r.screenshotHeight = row.nullableInt64("screenshotHeight");
  r.toolBlockCount = row.requiredInt64("toolBlockCount");
  return r;
}

VMRecord VMRecord::fromRow(const SqliteRow& row) {
  VMRecord r;
  r.vmName = row.requiredText("vmName");
  r.sshDest = row.requiredText("sshDest");
  r.status = row.requiredText("status");
  r.region = row.requiredText("region");
  r.httpsURL = row.requiredText("httpsURL");
  r.drevanURL = row.nullableText("drevanURL");
  r.image = row.nullableText("image");
  r.tagsJSON = row.requiredText("tagsJSON");
  r.regionDisplay = row.nullableText("regionDisplay");
  r.creatorEmail = row.nullableText("creatorEmail");
  r.comment = row.nullableText("comment");
  r.lastFetchedAt = dateFromStored(row.requiredReal("lastFetchedAt"));
  r.lastViewedAt = dateFromStored(row.nullableReal("lastViewedAt"));
  r.lastConversationsFetchedAt = dateFromStored(row.nullableReal("lastConversationsFetchedAt"));
  r.unreadCount = row.requiredInt64("unreadCount");
  r.emoji = row.nullableText("emoji");
  r.shareKindRaw = row.requiredText("shareKindRaw");
  r.ownerEmail = row.nullableText("ownerEmail");
  r.hasShellAccess = row.requiredBool("hasShellAccess");
  r.createdAt = dateFromStored(row.nullableReal("createdAt"));
  return r;
}

void insertRecord(SqliteConnection& db, const ConversationRecord& r) { insertWith(db, conversationLayout(), r); }
namespace {

// What triggers do for a message row that changes or goes, done here for a new one: its text indexed, its change
// journalled and its conversation's count raised, each at once (by the statements a writer that defers them runs at
// its end) or noted by a writer that defers it (index_now, journal_now, count_now). The message table has no insert
// triggers: each would run as a program of its own for every row, and with them every insert kept a journal of its
// statement's pages; together they were a third of the writer's work for a stream frame.
void writeNewRowEntries(SqliteConnection& db, const MessageRecord& r) {
  const std::int64_t row = db.lastInsertRowid();
  if ((r.type == "user" || r.type == "agent") && !r.displayText.empty() && db.indexesRowNow(row)) {
    StoreSchema::indexDeferredRows(db, {row});
  }
  if (db.journalsNow(r.vmName, r.conversationID, r.sequenceID)) {
    StoreSchema::writeDeferredJournal(db, {{r.vmName, r.conversationID, r.sequenceID}});
  }
  if (db.countsNow(r.vmName, r.conversationID, 1)) {
    StoreSchema::writeDeferredCounts(db, {{r.vmName, r.conversationID, 1}});
  }
}

// Runs a new row's statements as one write: inside the caller's transaction, or in one of their own.
template <typename Fn>
auto asOneWrite(SqliteConnection& db, Fn&& fn) -> decltype(fn()) {
  if (db.inTransaction()) return fn();
  return db.inTransaction(SqliteConnection::TransactionKind::immediate, std::forward<Fn>(fn));
}

}  // namespace

PreparedMessageRow PreparedMessageRow::of(MessageRecord record) { return PreparedMessageRow{std::move(record)}; }

void insertRecord(SqliteConnection& db, const MessageRecord& r) {
  asOneWrite(db, [&] {
    {
      // The bindings borrow the record's text; the statement drops them when it goes, before the record can.
      auto stmt = db.prepareUnbound(messageLayout().insertSQL);
      bindInPlace(stmt, r);
      stmt.run();
    }
    writeNewRowEntries(db, r);
  });
}
void insertRecord(SqliteConnection& db, const PreparedMessageRow& r) { insertRecord(db, r.record); }
bool insertRecordIfAbsent(SqliteConnection& db, const MessageRecord& r) {
  static const std::string sql = messageLayout().insertSQL + " ON CONFLICT DO NOTHING";
  return asOneWrite(db, [&] {
    {
      auto stmt = db.prepareUnbound(sql);
      bindInPlace(stmt, r);
      stmt.run();
    }
    if (db.changes() == 0) return false;
    writeNewRowEntries(db, r);
    return true;
  });
}
bool insertRecordIfAbsent(SqliteConnection& db, const PreparedMessageRow& r) {
  return insertRecordIfAbsent(db, r.record);
}
void insertRecord(SqliteConnection& db, const VMRecord& r) { insertWith(db, vmLayout(), r); }

void insertRecords(SqliteConnection& db, const std::deque<VMRecord>& rows) {
  if (rows.empty()) return;
  // One statement for all of them: with thousands of new VMs, finding the statement again for each row was a seventh
  // of the write.
  auto stmt = db.prepare(vmLayout().insertSQL, valuesOf(rows.front()));
  stmt.run();
  // SQLite reads each row's text in place from its record, which outlives the loop; the bindings are dropped before
  // the records can go.
  struct Unbind {
    SqliteStatement& stmt;
    ~Unbind() { stmt.clearBindings(); }
  } unbind{stmt};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    stmt.reset();
    bindInPlace(stmt, rows[i]);
    stmt.run();
  }
}
bool updateRecord(SqliteConnection& db, const ConversationRecord& r) { return updateWith(db, conversationLayout(), r); }
bool updateRecord(SqliteConnection& db, const MessageRecord& r) {
  auto stmt = db.prepareUnbound(messageLayout().updateSQL);
  bindUpdateInPlace(stmt, r);
  stmt.run();
  return db.changes() > 0;
}
bool updateRecord(SqliteConnection& db, const PreparedMessageRow& r) { return updateRecord(db, r.record); }
bool updateRecord(SqliteConnection& db, const VMRecord& r) { return updateWith(db, vmLayout(), r); }

void updateChangedColumns(SqliteConnection& db, const ConversationRecord& stored, const ConversationRecord& updated) {
  if (stored.vmName != updated.vmName || stored.conversationID != updated.conversationID) {
    updateRecord(db, updated);  // another row: nothing to compare with
    return;
  }
  const TableLayout& layout = conversationLayout();
  SqlArguments before = valuesOf(stored);
  SqlArguments after = valuesOf(updated);
  std::string sql;
  SqlArguments args;
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    const std::string& column = layout.columns[i];
    if (layout.isKey(column) || before[i] == after[i]) continue;
    sql += sql.empty() ? "UPDATE conversation SET " : ", ";
    sql += column + " = ?";
    args.push_back(std::move(after[i]));
  }
  if (sql.empty()) return;
  sql += " WHERE vmName = ? AND conversationID = ?";
  args.push_back(updated.vmName);
  args.push_back(updated.conversationID);
  db.execute(sql, args);
}

}  // namespace DrevanKit

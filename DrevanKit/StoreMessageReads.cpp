// Message pages, counts, the newest display text and the change-journal cursor.

#include <chrono>

#include "DrevanKit/Store.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace DrevanKit {

namespace {

// INDEXED BY is a demand, not a hint: SQLite refuses to prepare the statement if the index is
// missing or cannot serve the query, so renaming or dropping the index breaks the reads that use
// this.
const std::string kSeqIndex = "message INDEXED BY idx_msg_vm_conv_seq";
// createdAt and messageID settle ties between equal sequence ids, so a LIMIT cuts at a repeatable
// place. The two orders are exact mirrors and must stay so: a page read newest first and then
// reversed has to match one read oldest first.
const std::string kNewestFirst = "ORDER BY sequenceID DESC, createdAt DESC, messageID DESC";
const std::string kOldestFirst = "ORDER BY sequenceID ASC, createdAt ASC, messageID ASC";

std::vector<MessageRecord> fetchMessageRows(SqliteConnection& db, const std::string& sql, const SqlArguments& args) {
  return db.fetchAll<MessageRecord>(sql, args, [](const SqliteRow& row) { return MessageRecord::fromRow(row); });
}

// The rows made into snapshots, their texts moved over: a read of thousands of long replies is not held twice while
// it is converted.
std::vector<MessageSnapshot> snapshotsReversed(std::vector<MessageRecord>&& rows) {
  // The rows come newest first because LIMIT has to keep the newest ones. Walking them backwards
  // hands the page out oldest first: 9, 8, 7 becomes 7, 8, 9.
  std::vector<MessageSnapshot> out;
  out.reserve(rows.size());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(std::move(*it).snapshot());
  rows.clear();
  return out;
}

// For rows that were already read in the order the caller is to get them.
std::vector<MessageSnapshot> snapshotsInOrder(std::vector<MessageRecord>&& rows) {
  std::vector<MessageSnapshot> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r).snapshot());
  rows.clear();
  return out;
}

// Gives rows newest first, for the caller to reverse. Without a VM name the conversation id alone
// selects the rows, whichever VM they belong to, and SQLite picks the index itself.
std::vector<MessageRecord> fetchNewest(SqliteConnection& db, const std::optional<std::string>& vmName,
                                       const std::string& conversationID, std::int64_t limit) {
  if (vmName) {
    return fetchMessageRows(db,
                            "SELECT * FROM " + kSeqIndex + " WHERE vmName = ? AND conversationID = ? " + kNewestFirst +
                                " LIMIT ?",
                            sqlArgs(*vmName, conversationID, limit));
  }
  return fetchMessageRows(db, "SELECT * FROM message WHERE conversationID = ? " + kNewestFirst + " LIMIT ?",
                          sqlArgs(conversationID, limit));
}

// Runs from a to b, so the earlier instant goes first. Ticks are taken as nanoseconds: 2500000 of
// them give 2.5.
double millisecondsBetween(platform::ContinuousInstant a, platform::ContinuousInstant b) {
  return static_cast<double>((b - a).count()) / 1e6;
}

}  // namespace

std::vector<MessageSnapshot> Store::latestMessages(const std::optional<std::string>& vmName,
                                                   const std::string& conversationID, std::int64_t limit) {
  // SQLite reads a negative LIMIT as no limit at all, so without this check a limit of -1 would
  // load the whole conversation.
  if (limit <= 0) return {};
  auto rows = read([&](SqliteConnection& db) { return fetchNewest(db, vmName, conversationID, limit); });
  if (!rows) return {};
  return snapshotsReversed(std::move(*rows));
}

// Same page as latestMessages. The first figure covers the database read, including any wait
// inside read, and the second the conversion to snapshots. A read that yields nothing is still
// timed and gives an empty page.
std::pair<std::vector<MessageSnapshot>, ReadTiming> Store::latestMessagesTimed(const std::string& vmName,
                                                                               const std::string& conversationID,
                                                                               std::int64_t limit) {
  if (limit <= 0) return {{}, ReadTiming{0, 0}};
  const auto t0 = platform::Scheduler::shared().now();
  auto rows = read([&](SqliteConnection& db) { return fetchNewest(db, vmName, conversationID, limit); });
  const auto t1 = platform::Scheduler::shared().now();
  std::vector<MessageSnapshot> out;
  if (rows) out = snapshotsReversed(std::move(*rows));
  const auto t2 = platform::Scheduler::shared().now();
  return {std::move(out), ReadTiming{millisecondsBetween(t0, t1), millisecondsBetween(t1, t2)}};
}

// The lower bound is inclusive and the page runs upwards from it: with rows 1 to 9, from 5 with a
// limit of 3 gives 5, 6, 7.
std::vector<MessageSnapshot> Store::messages(const std::string& vmName, const std::string& conversationID,
                                             std::int64_t fromSequenceID, std::int64_t limit) {
  if (limit < 1) return {};
  auto rows = read([&](SqliteConnection& db) {
    return fetchMessageRows(db,
                            "SELECT * FROM " + kSeqIndex + " WHERE vmName = ? AND conversationID = ? AND sequenceID >= ? " +
                                kOldestFirst + " LIMIT ?",
                            sqlArgs(vmName, conversationID, fromSequenceID, limit));
  });
  if (!rows) return {};
  return snapshotsInOrder(std::move(*rows));
}

// The bound is exclusive, and the page holds the rows closest below it. With rows 1 to 9, before 8
// with a limit of 3 reads 7, 6, 5 and returns 5, 6, 7; reading in ascending order would have kept
// 1, 2, 3 instead.
std::vector<MessageSnapshot> Store::messagesBefore(const std::string& vmName, const std::string& conversationID,
                                                   std::int64_t beforeSequenceID, std::int64_t limit) {
  if (limit < 1) return {};
  auto rows = read([&](SqliteConnection& db) {
    return fetchMessageRows(db,
                            "SELECT * FROM " + kSeqIndex + " WHERE vmName = ? AND conversationID = ? AND sequenceID < ? " +
                                kNewestFirst + " LIMIT ?",
                            sqlArgs(vmName, conversationID, beforeSequenceID, limit));
  });
  if (!rows) return {};
  return snapshotsReversed(std::move(*rows));
}

// Looks up one id at a time and answers in the order of the ids, not of the sequence. An id with
// no row is skipped, so the result can be shorter than the request and must not be matched to it
// by position; a repeated id gives its message again.
std::vector<MessageSnapshot> Store::messages(const std::string& vmName, const std::string& conversationID,
                                             const std::vector<std::string>& messageIDs) {
  if (messageIDs.empty()) return {};
  auto rows = read([&](SqliteConnection& db) {
    std::vector<MessageRecord> out;
    for (const auto& id : messageIDs) {
      auto r = db.fetchOne<MessageRecord>(
          "SELECT * FROM message WHERE vmName = ? AND messageID = ? AND conversationID = ?",
          sqlArgs(vmName, id, conversationID), [](const SqliteRow& row) { return MessageRecord::fromRow(row); });
      if (r) out.push_back(std::move(*r));
    }
    return out;
  });
  if (!rows) return {};
  return snapshotsInOrder(std::move(*rows));
}

std::optional<MessageSnapshot> Store::fetchMessage(SqliteConnection& db, const std::string& vmName,
                                                   const std::string& messageID, const std::string& conversationID) {
  auto r = db.fetchOne<MessageRecord>("SELECT * FROM message WHERE vmName = ? AND messageID = ? AND conversationID = ?",
                                      sqlArgs(vmName, messageID, conversationID),
                                      [](const SqliteRow& row) { return MessageRecord::fromRow(row); });
  if (!r) return std::nullopt;
  return r->snapshot();
}

MessageCountAndRange Store::messageCountAndRange(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) {
    MessageCountAndRange out;
    out.count = db.fetchInt64("SELECT COUNT(*) FROM message WHERE vmName = ? AND conversationID = ?",
                              sqlArgs(vmName, conversationID))
                    .value_or(0);
    // With no rows there are no ends to look up, so the default value is returned. A read that
    // fails ends up as the same value below.
    if (out.count <= 0) return MessageCountAndRange{};
    out.newestSequenceID = db.fetchInt64(
        "SELECT sequenceID FROM " + kSeqIndex + " WHERE vmName = ? AND conversationID = ? " + kNewestFirst + " LIMIT 1",
        sqlArgs(vmName, conversationID));
    out.oldestSequenceID = db.fetchInt64(
        "SELECT sequenceID FROM " + kSeqIndex + " WHERE vmName = ? AND conversationID = ? " + kOldestFirst + " LIMIT 1",
        sqlArgs(vmName, conversationID));
    return out;
  });
  return r ? *r : MessageCountAndRange{};
}

// The page is oldest first, hence the backward walk to the newest usable text. Only the 50 newest
// rows are considered: if each is gitinfo or blank the result is nullopt, even when an older row
// has text.
std::optional<std::string> Store::latestDisplayText(const std::optional<std::string>& vmName,
                                                    const std::string& conversationID) {
  auto page = latestMessages(vmName, conversationID, 50);
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    if (it->type == "gitinfo") continue;
    auto trimmed = platform::trimmed(it->displayText);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The newest gitinfo row among the 50 newest decides, even if its text is blank: that gives an
// empty string, whereas nullopt means no such row was found.
std::optional<std::string> Store::latestGitInfoText(const std::string& vmName, const std::string& conversationID) {
  auto page = latestMessages(vmName, conversationID, 50);
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    if (it->type == "gitinfo") return std::string(platform::trimmed(it->displayText));
  }
  return std::nullopt;
}

// MAX over an empty journal is NULL, so the read result is an optional within an optional. Both an
// empty journal and a failed read come out as nullopt.
std::optional<std::int64_t> Store::latestChangeID() {
  auto r = read([](SqliteConnection& db) { return db.fetchInt64("SELECT MAX(id) FROM message_change"); });
  return r ? *r : std::nullopt;
}

// Tells what changed after the cursor since: unknown when the journal cannot account for
// everything after it, none when it can and holds nothing for this conversation, otherwise the
// lowest sequence id touched. The table name is joined into the SQL because SQLite cannot bind one
// as a parameter.
MessageChanges Store::fetchMessageChanges(SqliteConnection& db, const std::string& table, const std::string& vmName,
                                          const std::string& conversationID, std::int64_t since) {
  auto bounds = db.fetchOne<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>(
      "SELECT MIN(id), MAX(id) FROM " + table, {},
      [](const SqliteRow& row) { return std::make_pair(row.optionalInt64(0), row.optionalInt64(1)); });
  // Bounds are taken over the whole table, as the ids are shared by all conversations. With ids 10
  // to 20 kept, a cursor of 9 is usable because 10 follows it directly; 8 is unknown since entry 9
  // is no longer there; 20 is usable and finds nothing newer; 21 lies past the end and is unknown.
  std::optional<std::int64_t> minID, maxID;
  if (bounds) std::tie(minID, maxID) = *bounds;
  // since + 1 < minID, written so that no cursor can overflow (minID - 1 is only formed when
  // minID is above since, so it is above the smallest integer)
  if (minID && since < *minID && since < *minID - 1) return MessageChanges::unknown();
  // With an empty journal a cursor above 0 points at entries that are gone, so nothing can be
  // said. A cursor of 0 goes on to the query, which finds no row and yields none.
  if (!maxID) {
    if (since > 0) return MessageChanges::unknown();
  } else if (*maxID < since) {
    return MessageChanges::unknown();
  }
  // MIN gives NULL when no entry matches, which is the none case. Entries with sequence ids 7, 4
  // and 9 after the cursor give 4, the point from which a reader has to look again.
  auto v = db.fetchInt64("SELECT MIN(sequenceID) FROM " + table + "\n" +
                             "WHERE vmName = ? AND conversationID = ? AND id > ?",
                         sqlArgs(vmName, conversationID, since));
  if (!v) return MessageChanges::none();
  return MessageChanges::from(*v);
}

// A failed read answers unknown rather than none, so that a caller never takes a failure for proof
// that nothing changed.
MessageChanges Store::messageChanges(const std::string& vmName, const std::string& conversationID,
                                     std::int64_t since) {
  auto r = read([&](SqliteConnection& db) { return fetchMessageChanges(db, "message_change", vmName, conversationID, since); });
  return r ? *r : MessageChanges::unknown();
}

}  // namespace DrevanKit

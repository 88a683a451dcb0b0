// Reads of conversations: listing helpers, recent conversations, per-VM listings, single-conversation
// reads and the palette list.

#include <algorithm>
#include <cmath>

#include "DrevanKit/Store.h"
#include "DrevanKit/FailureLog.h"
#include "Platform/Text.h"

namespace DrevanKit {

namespace {

using Counts = std::unordered_map<ActivityKey, std::int64_t, ActivityKeyHash>;

std::vector<ConversationRecord> fetchConversations(SqliteConnection& db, const std::string& sql,
                                                   const SqlArguments& args) {
  return db.fetchAll<ConversationRecord>(sql, args,
                                         [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
}

std::int64_t subagentsOf(const Counts& counts, const ConversationRecord& row) {
  auto it = counts.find(ActivityKey{row.vmName, row.conversationID});
  return it == counts.end() ? 0 : it->second;
}

DrevanWire::ConversationSummary summaryOf(const ConversationRecord& r, std::int64_t subagents,
                                          std::optional<std::int64_t> firstSeenAt) {
  DrevanWire::ConversationSummary s;
  s.conversationID = r.conversationID;
  s.slug = r.slug;
  s.createdAt = r.createdAt;
  s.updatedAt = r.updatedAt;
  s.archived = r.archived;
  s.working = r.working;
  s.model = r.model;
  s.parentConversationID = r.parentConversationID;
  s.currentGeneration = r.currentGeneration;
  s.tagsJSON = r.tagsJSON;
  s.isDraft = r.isDraft;
  s.draftText = r.draftText;
  s.snippet = r.lastSnippet;
  s.activity = DrevanWire::BackgroundActivity{r.runningBackgroundJobs, subagents};
  s.lastAttentionAt = r.lastAttentionAt;
  s.unread = isUnread(firstSeenAt, r.readAt, r.lastAttentionAt, r.unreadAt);
  s.turnInterrupted = r.turnInterrupted;
  return s;
}

std::string limitSuffix(std::int64_t limit) { return limit >= 1 ? " LIMIT " + std::to_string(limit) : std::string(); }

template <typename T>
T orEmpty(std::optional<T>&& v) {
  return v ? std::move(*v) : T{};
}

}  // namespace

bool isUnread(std::optional<std::int64_t> firstSeenAt, std::optional<std::int64_t> readAt,
              std::int64_t lastAttentionAt, std::int64_t unreadAt) {
  if (!firstSeenAt && !readAt) return false;
  return std::max(firstSeenAt.value_or(0), readAt.value_or(0)) < std::max(lastAttentionAt, unreadAt);
}

// MARK: - Listing helpers

Counts Store::fetchWorkingSubagentCounts(SqliteConnection& db, const std::optional<std::string>& vmName) {
  std::string sql =
      // The (vmName, parent) index skips the top-level conversations without reading their rows.
      "SELECT vmName, parentConversationID, COUNT(*) AS n FROM conversation INDEXED BY idx_conv_vm_parent_updated\n"
      "WHERE working = 1 AND archived = 0 AND parentConversationID IS NOT NULL";
  SqlArguments args;
  if (vmName) {
    sql += " AND vmName = ?";
    args.push_back(*vmName);
  }
  sql += " GROUP BY vmName, parentConversationID";
  Counts counts;
  try {
    db.forEachRow(sql, args, [&](const SqliteRow& row) {
      ActivityKey key{row.requiredText("vmName"), row.requiredText("parentConversationID")};
      const int n = row.columnIndex("n");
      if (auto v = row.optionalInt64(n)) {
        counts[key] = *v;
      } else {
        counts.erase(key);
      }
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchWorkingSubagentCounts");
    return {};
  }
  return counts;
}

std::optional<std::int64_t> Store::fetchFirstSeenAt(SqliteConnection& db, const std::string& vmName) {
  try {
    return db.fetchInt64("SELECT firstSeenAt FROM vmRead WHERE vmName = ?", sqlArgs(vmName));
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchFirstSeenAt");
    return std::nullopt;
  }
}

std::unordered_map<std::string, std::int64_t> Store::fetchAllFirstSeenAt(SqliteConnection& db) {
  std::unordered_map<std::string, std::int64_t> out;
  try {
    db.forEachRow("SELECT vmName, firstSeenAt FROM vmRead", {}, [&](const SqliteRow& row) {
      auto name = row.requiredText("vmName");
      if (auto v = row.nullableInt64("firstSeenAt")) {
        out[name] = *v;
      } else {
        out.erase(name);
      }
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchAllFirstSeenAt");
    return {};
  }
  return out;
}

std::vector<VMRecord> Store::fetchAllVMRecords(SqliteConnection& db) {
  try {
    return fetchAllVMRecordsOrThrow(db);
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchAllVMRecords");
    return {};
  }
}

// MARK: - Recent conversations

RecentConversation Store::recentConversation(const ConversationRecord& row, const VMRecord* vm, const Counts& counts,
                                             std::optional<std::int64_t> firstSeenAt) const {
  RecentConversation c(row.conversationID, row.vmName,
                       row.slug && !row.slug->empty() ? row.slug : std::nullopt, row.updatedAt, row.working,
                       row.model, row.lastSnippet.empty() ? std::nullopt : std::optional<std::string>(row.lastSnippet),
                       vm ? vm->drevanURL : std::nullopt, vm ? vm->emoji : std::nullopt,
                       vm && vm->status == "running", std::nullopt, std::nullopt, row.isDraft, row.draftText,
                       row.tagsJSON);
  c.activity = DrevanWire::BackgroundActivity{row.runningBackgroundJobs, subagentsOf(counts, row)};
  c.lastAttentionAt = row.lastAttentionAt;
  c.unread = isUnread(firstSeenAt, row.readAt, row.lastAttentionAt, row.unreadAt);
  c.turnInterrupted = row.turnInterrupted;
  return c;
}

std::vector<RecentConversation> Store::recentConversations(std::int64_t limit) {
  const double nowSeconds = storedDate(now());
  auto result = read([&](SqliteConnection& db) {
    std::vector<ConversationRecord> rows;
    try {
      rows = fetchConversations(
          db,
          "SELECT * FROM conversation\n"
          "WHERE parentConversationID IS NULL AND archived = 0\n"
          "ORDER BY max(updatedAt, coalesce(min(lastOpenedOnDeviceAt + ?, ?), updatedAt)) DESC,\n"
          "         lastOpenedOnDeviceAt DESC, conversationID DESC, vmName DESC\n"
          "LIMIT ?",
          sqlArgs(43200.0, nowSeconds, limit < 1 ? std::int64_t{0} : limit));
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "recentConversations");
      rows.clear();
    }
    std::unordered_map<std::string, VMRecord> vms;
    for (auto& vm : fetchAllVMRecords(db)) vms.emplace(vm.vmName, std::move(vm));
    const auto counts = fetchWorkingSubagentCounts(db, std::nullopt);
    const auto firstSeen = fetchAllFirstSeenAt(db);
    std::vector<RecentConversation> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
      auto vm = vms.find(row.vmName);
      auto seen = firstSeen.find(row.vmName);
      out.push_back(recentConversation(row, vm == vms.end() ? nullptr : &vm->second, counts,
                                       seen == firstSeen.end() ? std::nullopt : std::optional(seen->second)));
    }
    return out;
  });
  return orEmpty(std::move(result));
}

std::vector<ConversationRecord> Store::recentConversationRecords(const std::string& vmName) {
  return orEmpty(read([&](SqliteConnection& db) {
    return fetchConversations(
        db, "SELECT * FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC, conversationID DESC LIMIT 10",
        sqlArgs(vmName));
  }));
}

std::vector<ConversationRecord> Store::recentTopLevelConversationRecords(const std::string& vmName) {
  return orEmpty(read([&](SqliteConnection& db) {
    return fetchConversations(db,
                              "SELECT * FROM conversation WHERE vmName = ? AND archived = 0 AND parentConversationID "
                              "IS NULL ORDER BY updatedAt DESC, conversationID DESC LIMIT 10",
                              sqlArgs(vmName));
  }));
}

std::optional<ConversationRecord> Store::fetchLatestConversation(SqliteConnection& db, const std::string& vmName) {
  return db.fetchOne<ConversationRecord>(
      "SELECT * FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC LIMIT 1", sqlArgs(vmName),
      [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
}

std::optional<RecentConversation> Store::assistantConversation() {
  auto result = read([&](SqliteConnection& db) -> std::optional<RecentConversation> {
    auto ref = fetchAssistantRef(db);
    if (!ref) return std::nullopt;
    auto row = db.fetchOne<ConversationRecord>(
        "SELECT * FROM conversation WHERE vmName = ? AND conversationID = ? AND archived = 0",
        sqlArgs(ref->vmName, ref->conversationID), [](const SqliteRow& r) { return ConversationRecord::fromRow(r); });
    if (!row) return std::nullopt;
    auto vm = fetchVMRecord(db, ref->vmName);
    const auto counts = fetchWorkingSubagentCounts(db, ref->vmName);
    const auto firstSeen = fetchFirstSeenAt(db, ref->vmName);
    return recentConversation(*row, vm ? &*vm : nullptr, counts, firstSeen);
  });
  return result ? *result : std::nullopt;
}

std::optional<VMRecord> Store::fetchVMRecord(SqliteConnection& db, const std::string& vmName) {
  return db.fetchOne<VMRecord>("SELECT * FROM vm WHERE vmName = ?", sqlArgs(vmName),
                               [](const SqliteRow& row) { return VMRecord::fromRow(row); });
}

// MARK: - Listings of one VM

std::vector<DrevanWire::ConversationSummary> Store::conversationSummaries(const std::string& vmName,
                                                                          std::int64_t limit) {
  return orEmpty(read([&](SqliteConnection& db) {
    auto rows = fetchConversations(db,
                                   "SELECT * FROM conversation WHERE vmName = ? AND parentConversationID IS NULL ORDER "
                                   "BY updatedAt DESC, conversationID DESC" +
                                       limitSuffix(limit),
                                   sqlArgs(vmName));
    const auto counts = fetchWorkingSubagentCounts(db, vmName);
    const auto firstSeen = fetchFirstSeenAt(db, vmName);
    std::vector<DrevanWire::ConversationSummary> out;
    for (const auto& r : rows) out.push_back(summaryOf(r, subagentsOf(counts, r), firstSeen));
    return out;
  }));
}

std::vector<DrevanWire::ConversationSummary> Store::archivedConversationSummaries(const std::string& vmName,
                                                                                  std::int64_t limit) {
  return orEmpty(read([&](SqliteConnection& db) {
    auto rows = fetchConversations(db,
                                   "SELECT * FROM conversation\n"
                                   "WHERE vmName = ? AND archived = 1 AND parentConversationID IS NULL\n"
                                   "ORDER BY updatedAt DESC, conversationID DESC LIMIT ?",
                                   sqlArgs(vmName, limit));
    const auto firstSeen = fetchFirstSeenAt(db, vmName);
    std::vector<DrevanWire::ConversationSummary> out;
    for (const auto& r : rows) out.push_back(summaryOf(r, 0, firstSeen));
    return out;
  }));
}

std::vector<DrevanWire::ConversationSummary> Store::childConversationSummaries(const std::string& vmName,
                                                                               const std::string& parentConversationID,
                                                                               std::int64_t limit) {
  return orEmpty(read([&](SqliteConnection& db) {
    auto rows = fetchConversations(db,
                                   "SELECT * FROM conversation\n"
                                   "WHERE vmName = ? AND parentConversationID = ? AND archived = 0\n"
                                   "ORDER BY updatedAt DESC, conversationID DESC" +
                                       limitSuffix(limit),
                                   sqlArgs(vmName, parentConversationID));
    const auto firstSeen = fetchFirstSeenAt(db, vmName);
    std::vector<DrevanWire::ConversationSummary> out;
    for (const auto& r : rows) out.push_back(summaryOf(r, 0, firstSeen));
    return out;
  }));
}

std::optional<std::string> Store::latestConversationID(const std::string& vmName) {
  auto r = read([&](SqliteConnection& db) -> std::optional<std::string> {
    if (auto id = db.fetchText("SELECT conversationID FROM conversation WHERE vmName = ? AND archived = 0 AND "
                               "parentConversationID IS NULL ORDER BY updatedAt DESC, conversationID DESC LIMIT 1",
                               sqlArgs(vmName))) {
      return id;
    }
    return db.fetchText(
        "SELECT conversationID FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC, conversationID DESC LIMIT 1",
        sqlArgs(vmName));
  });
  return r ? *r : std::nullopt;
}

std::set<std::string> Store::fetchUnarchivedConversationIDs(SqliteConnection& db, const std::string& vmName) {
  std::set<std::string> out;
  try {
    db.forEachRow("SELECT conversationID FROM conversation WHERE vmName = ? AND archived = 0", sqlArgs(vmName),
                  [&](const SqliteRow& row) { out.insert(row.text(0)); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchUnarchivedConversationIDs");
    return {};
  }
  return out;
}

std::set<std::string> Store::unarchivedConversationIDs(const std::string& vmName) {
  return orEmpty(read([&](SqliteConnection& db) { return fetchUnarchivedConversationIDs(db, vmName); }));
}

std::set<std::string> Store::fetchArchivedConversationIDs(SqliteConnection& db, const std::vector<std::string>& among) {
  std::set<std::string> out;
  if (among.empty()) return out;
  std::string marks;
  SqlArguments args;
  for (const auto& id : among) {
    if (!marks.empty()) marks += ",";
    marks += "?";
    args.push_back(id);
  }
  auto stmt = db.prepareUncached(
      "SELECT conversationID FROM conversation WHERE archived = 1 AND conversationID IN (" + marks + ")", args);
  while (stmt.step()) out.insert(stmt.row().text(0));
  return out;
}

std::set<std::string> Store::archivedConversationIDs(const std::vector<std::string>& among) {
  if (among.empty()) return {};
  return orEmpty(read([&](SqliteConnection& db) { return fetchArchivedConversationIDs(db, among); }));
}

// MARK: - Single-conversation reads

ConversationHeader Store::conversation(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) {
    return db.fetchOne<ConversationHeader>(
        "SELECT * FROM conversation WHERE vmName = ? AND conversationID = ?", sqlArgs(vmName, conversationID),
        [](const SqliteRow& row) {
          auto c = ConversationRecord::fromRow(row);
          return ConversationHeader{c.working, c.slug, c.cwd, c.model, c.conversationOptionsJSON, c.archived};
        });
  });
  return r && *r ? **r : ConversationHeader{};
}

DraftState Store::draftState(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) {
    return db.fetchOne<DraftState>("SELECT * FROM conversation WHERE vmName = ? AND conversationID = ?",
                                   sqlArgs(vmName, conversationID), [](const SqliteRow& row) {
                                     return DraftState{row.requiredBool("isDraft"), row.requiredText("draftText")};
                                   });
  });
  return r && *r ? **r : DraftState{};
}

std::optional<std::string> Store::slug(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) {
    return db.fetchText("SELECT slug FROM conversation WHERE vmName = ? AND conversationID = ?",
                        sqlArgs(vmName, conversationID));
  });
  if (!r || !*r || (*r)->empty()) return std::nullopt;
  return **r;
}

std::optional<std::string> Store::fetchCwd(SqliteConnection& db, const std::optional<std::string>& vmName,
                                           const std::string& conversationID) {
  if (vmName) {
    return db.fetchText("SELECT cwd FROM conversation WHERE vmName = ? AND conversationID = ?",
                        sqlArgs(*vmName, conversationID));
  }
  return db.fetchText("SELECT cwd FROM conversation WHERE conversationID = ?", sqlArgs(conversationID));
}

std::optional<std::string> Store::cwd(const std::optional<std::string>& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) { return fetchCwd(db, vmName, conversationID); });
  return r ? *r : std::nullopt;
}

namespace {
std::optional<std::string> firstCwd(const std::vector<ConversationRecord>& rows) {
  for (const auto& r : rows) {
    if (r.cwd && !r.cwd->empty()) return r.cwd;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> Store::latestCwd(const std::string& vmName) {
  auto r = read([&](SqliteConnection& db) {
    return firstCwd(fetchConversations(
        db, "SELECT * FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC, conversationID DESC LIMIT 10",
        sqlArgs(vmName)));
  });
  return r ? *r : std::nullopt;
}

std::optional<std::string> Store::defaultCwd(const std::string& vmName) {
  auto r = read([&](SqliteConnection& db) {
    return firstCwd(fetchConversations(db,
                                       "SELECT * FROM conversation WHERE vmName = ? AND archived = 0 AND "
                                       "parentConversationID IS NULL ORDER BY updatedAt DESC, conversationID DESC "
                                       "LIMIT 10",
                                       sqlArgs(vmName)));
  });
  return r ? *r : std::nullopt;
}

std::vector<std::string> Store::fetchRecentCwds(SqliteConnection& db, const std::string& vmName, std::int64_t limit) {
  return db.fetchAll<std::string>(
      "SELECT cwd FROM conversation\n"
      "WHERE vmName = ? AND archived = 0 AND parentConversationID IS NULL\n"
      "  AND cwd IS NOT NULL AND cwd != ''\n"
      "GROUP BY cwd ORDER BY MAX(updatedAt) DESC, cwd DESC LIMIT ?",
      sqlArgs(vmName, limit), [](const SqliteRow& row) { return row.text(0); });
}

std::vector<std::string> Store::recentCwds(const std::string& vmName, std::int64_t limit) {
  if (limit < 1) return {};
  return orEmpty(read([&](SqliteConnection& db) { return fetchRecentCwds(db, vmName, limit); }));
}

std::optional<std::int64_t> Store::fetchLastKnownMessageCount(SqliteConnection& db,
                                                              const std::optional<std::string>& vmName,
                                                              const std::string& conversationID) {
  if (vmName) {
    return db.fetchInt64("SELECT lastKnownMessageCount FROM conversation WHERE vmName = ? AND conversationID = ?",
                         sqlArgs(*vmName, conversationID));
  }
  return db.fetchInt64("SELECT lastKnownMessageCount FROM conversation WHERE conversationID = ?",
                       sqlArgs(conversationID));
}

std::optional<std::int64_t> Store::lastKnownMessageCount(const std::optional<std::string>& vmName,
                                                         const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) { return fetchLastKnownMessageCount(db, vmName, conversationID); });
  if (!r || !*r || **r < 1) return std::nullopt;
  return **r;
}

std::optional<std::int64_t> Store::fetchRunningBackgroundJobs(SqliteConnection& db, const std::string& vmName,
                                                              const std::string& conversationID) {
  return db.fetchInt64("SELECT runningBackgroundJobs FROM conversation WHERE vmName = ? AND conversationID = ?",
                       sqlArgs(vmName, conversationID));
}

std::optional<std::int64_t> Store::runningBackgroundJobs(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) { return fetchRunningBackgroundJobs(db, vmName, conversationID); });
  return r ? *r : std::nullopt;
}

std::optional<std::string> Store::fetchQueuedMessagesJSON(SqliteConnection& db, const std::string& vmName,
                                                          const std::string& conversationID) {
  return db.fetchText("SELECT queuedMessagesJSON FROM conversation WHERE vmName = ? AND conversationID = ?",
                      sqlArgs(vmName, conversationID));
}

std::vector<DrevanWire::QueuedMessage> Store::queuedMessages(const std::string& vmName,
                                                             const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) { return fetchQueuedMessagesJSON(db, vmName, conversationID); });
  if (!r) return {};
  return DrevanWire::QueuedMessage::decodeList(*r);
}

std::optional<NextPromptSuggestion> Store::nextPromptSuggestion(const std::string& vmName,
                                                                const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) {
    return db.fetchOne<std::tuple<std::string, std::int64_t, std::optional<std::string>>>(
        "SELECT nextPromptSuggestion, nextPromptSuggestionSeq, nextPromptQuickRepliesJSON FROM conversation WHERE "
        "vmName = ? AND conversationID = ?",
        sqlArgs(vmName, conversationID), [](const SqliteRow& row) {
          return std::make_tuple(row.requiredText("nextPromptSuggestion"), row.requiredInt64("nextPromptSuggestionSeq"),
                                 row.nullableText("nextPromptQuickRepliesJSON"));
        });
  });
  if (!r || !*r) return std::nullopt;
  auto& [text, seq, repliesJSON] = **r;
  auto replies = DrevanWire::stringList(repliesJSON);
  if (seq <= 0 || (text.empty() && replies.empty())) return std::nullopt;
  return NextPromptSuggestion{text, seq, std::move(replies)};
}

std::optional<UnreadState> Store::unreadState(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) -> std::optional<UnreadState> {
    const auto firstSeen = fetchFirstSeenAt(db, vmName);
    auto row = db.fetchOne<ConversationRecord>("SELECT * FROM conversation WHERE vmName = ? AND conversationID = ?",
                                               sqlArgs(vmName, conversationID),
                                               [](const SqliteRow& rw) { return ConversationRecord::fromRow(rw); });
    if (!row) return std::nullopt;
    if (!firstSeen && !row->readAt) return std::nullopt;
    const std::int64_t a = std::max(row->lastAttentionAt, row->unreadAt);
    const std::int64_t b = std::max(firstSeen.value_or(0), row->readAt.value_or(0));
    if (b >= a) return std::nullopt;
    return UnreadState{a, row->readAt.value_or(0) < row->unreadAt};
  });
  return r ? *r : std::nullopt;
}

// MARK: - Palette

std::optional<PaletteConversation> Store::paletteConversation(const SqliteRow& row) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    const int i = row.columnIndex(name);
    if (i < 0) return std::nullopt;
    switch (row.type(i)) {
      case SqlType::text: return row.text(i);
      case SqlType::blob: {
        auto bytes = row.blob(i).bytes;
        if (!platform::isValidUtf8(bytes)) return std::nullopt;
        return bytes;
      }
      default: return std::nullopt;
    }
  };
  auto flag = [&](const char* name) {
    const int i = row.columnIndex(name);
    if (i < 0) return false;
    switch (row.type(i)) {
      case SqlType::integer: return row.int64(i) != 0;
      case SqlType::real: return row.real(i) != 0.0;
      default: return false;
    }
  };
  auto id = text("conversationID");
  auto vm = text("vmName");
  if (!id || !vm) return std::nullopt;
  PaletteConversation p;
  p.conversationID = *id;
  p.vmName = *vm;
  p.slug = text("slug");
  const int u = row.columnIndex("updatedAt");
  double seconds = 0;
  if (u >= 0 && (row.type(u) == SqlType::integer || row.type(u) == SqlType::real)) seconds = row.real(u);
  p.updatedAt = dateFromStored(seconds);
  p.parentConversationID = text("parentConversationID");
  p.archived = flag("archived");
  p.working = flag("working");
  p.cwd = text("cwd");
  return p;
}

std::vector<PaletteConversation> Store::fetchPaletteConversations(SqliteConnection& db) {
  std::vector<PaletteConversation> out;
  db.forEachRow(
      "SELECT conversationID, vmName, slug, updatedAt, parentConversationID, archived, working, cwd\n"
      "FROM conversation ORDER BY updatedAt DESC, conversationID DESC, vmName DESC",
      {}, [&](const SqliteRow& row) {
        if (auto p = paletteConversation(row)) out.push_back(std::move(*p));
      });
  return out;
}

std::vector<PaletteConversation> Store::paletteConversations() {
  return orEmpty(read([](SqliteConnection& db) { return fetchPaletteConversations(db); }));
}

}  // namespace DrevanKit

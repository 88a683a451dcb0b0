// Writes of conversation rows: the upsert with its change flags, single-row writes, the patched
// list apply, the full list refresh and single-conversation mutations.

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "DrevanKit/ConversationListPatcher.h"
#include "DrevanKit/FailureLog.h"
#include "DrevanKit/Store.h"

namespace DrevanKit {

namespace {

// Judged by the parsed list, not by whether the text is empty.
bool hasQuickReplies(const std::optional<std::string>& json) { return !DrevanWire::stringList(json).empty(); }

// The conversation row goes last, so a changes() call right afterwards tells whether the
// conversation itself existed, not whether it had messages.
void deleteConversationWithMessages(SqliteConnection& db, const std::string& vmName, const std::string& id) {
  db.execute("DELETE FROM message WHERE vmName = ? AND conversationID = ?", sqlArgs(vmName, id));
  db.execute("DELETE FROM conversation WHERE vmName = ? AND conversationID = ?", sqlArgs(vmName, id));
}

// The one rule for a cached conversation that is no longer in a VM's active list: the agent either archived it or
// deleted it, and only its archived list tells which. A conversation that the archived list names is kept, marked
// archived; one that it does not name was deleted and goes with its messages. Without the archived list (the caller
// could not get it) nothing is deleted: the row stays as it is until a later list settles it. Rows already archived
// stay whether listed or not.
// Answers the ids it deleted.
std::set<std::string> settleDepartedConversations(SqliteConnection& db, const std::string& vmName,
                                                  const std::vector<ConversationListReconciliationRow>& rows,
                                                  const std::set<std::string>& activeIDs,
                                                  const std::optional<std::vector<DrevanWire::Conversation>>& archived) {
  if (!archived) return {};
  // Example: rows A, B and C are unarchived, the active list has A and the archived list has B.
  // The ids to keep are A and B, so C is deleted; departed is B and C, and the loop below marks B,
  // the one that the archived list names.
  std::set<std::string> keep = activeIDs;
  for (const auto& c : *archived) keep.insert(c.conversationID);
  auto deleted = staleConversationIDs(rows, keep);
  for (const auto& id : deleted) deleteConversationWithMessages(db, vmName, id);
  std::set<std::string> departed;
  for (const auto& r : rows) {
    if (!r.archived && !activeIDs.count(r.conversationID)) departed.insert(r.conversationID);
  }
  for (const auto& c : *archived) {
    if (!departed.count(c.conversationID)) continue;
    // The reconciliation rows carry just the id and the archived flag, so the full record is
    // fetched for the merge.
    auto row = ConversationRecord::fetch(db, vmName, c.conversationID);
    if (!row) continue;
    // Copied before the merge, because updateChangedColumns needs the old values to find what
    // differs.
    const ConversationRecord stored = *row;
    // The archived list says nothing about working, so the stored value is passed back in.
    row->merge(c, row->working);
    // Set after the merge, so that being on the archived list decides the flag whatever the entry
    // itself carried.
    row->archived = true;
    updateChangedColumns(db, stored, *row);
  }
  return deleted;
}

}  // namespace

// MARK: - Upsert

bool Store::conversationExists(SqliteConnection& db, const std::string& vmName, const std::string& conversationID) {
  // A failed read is logged and answered as false, so false means "not found or not readable" and
  // a caller cannot tell the two apart.
  try {
    return db.fetchInt64("SELECT 1 FROM conversation WHERE vmName = ? AND conversationID = ?",
                         sqlArgs(vmName, conversationID))
        .has_value();
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "conversationExists");
    return false;
  }
}

ConversationUpsertResult Store::upsertConversation(SqliteConnection& db, const DrevanWire::Conversation& w,
                                                   const std::string& vmName, std::optional<bool> working,
                                                   platform::Instant now) {
  // The four absent values mean "not told": an existing row keeps its columns, and a new row gets
  // its defaults.
  return upsertConversation(db, w, vmName, working, std::nullopt, std::nullopt, std::nullopt, std::nullopt, now);
}

ConversationUpsertResult Store::upsertConversation(SqliteConnection& db, const DrevanWire::Conversation& w,
                                                   const std::string& vmName, std::optional<bool> working,
                                                   const std::optional<std::string>& preview,
                                                   std::optional<std::int64_t> runningBackgroundJobs,
                                                   std::optional<std::int64_t> lastAttentionAt,
                                                   std::optional<bool> turnInterrupted, platform::Instant now) {
  // Compares before writing, so a conversation that brings nothing new costs one read and no
  // write. The flags in the result say which parts moved, and callers choose their change events
  // from them.
  auto stored = ConversationRecord::fetch(db, vmName, w.conversationID);
  ConversationUpsertResult result;

  if (!stored) {
    auto row = ConversationRecord::fromConversation(w, vmName, working.value_or(false), now);
    row.runningBackgroundJobs = runningBackgroundJobs.value_or(0);
    if (lastAttentionAt) row.lastAttentionAt = *lastAttentionAt;
    if (turnInterrupted) row.turnInterrupted = *turnInterrupted;
    // An empty preview is treated like an absent one, here and in the update path below, so it
    // cannot wipe a snippet.
    if (preview && !preview->empty()) {
      row.lastSnippet = *preview;
      row.lastSnippetUpdatedAt = now;
    }
    insertRecord(db, row);
    result.didChange = true;
    // Raised even when the conversation is idle: a new row has no earlier state, so its first
    // state counts as a change.
    result.workingChanged = true;
    // For a new row an empty queue is no news, whether it comes as empty text or as "[]". The
    // update path compares the raw texts instead.
    result.queuedChanged = w.queuedMessages && !w.queuedMessages->empty() && *w.queuedMessages != "[]";
    result.suggestionChanged =
        (w.nextPromptSuggestion && !w.nextPromptSuggestion->empty()) || hasQuickReplies(w.nextPromptQuickReplies);
    result.knownMaxRaised = w.maxSequenceID && *w.maxSequenceID > 0;
    return result;
  }

  const ConversationRecord& s = *stored;
  // An absent value keeps the stored state, so a source that does not know about working cannot
  // turn it off.
  const bool resolvedWorking = working.value_or(s.working);
  // Also guards lastSnippetUpdatedAt below: repeating the same preview does not move its time.
  const bool snippetChanged = preview && !preview->empty() && *preview != s.lastSnippet;
  result.queuedChanged = w.queuedMessages && *w.queuedMessages != s.queuedMessagesJSON;
  result.activityChanged = runningBackgroundJobs && *runningBackgroundJobs != s.runningBackgroundJobs;
  const bool optionsChanged = w.conversationOptions && *w.conversationOptions != s.conversationOptionsJSON;

  // The suggestion columns as the merge below would leave them: the quick replies follow the sequence number.
  result.suggestionChanged =
      (w.nextPromptSuggestion && *w.nextPromptSuggestion != s.nextPromptSuggestion) ||
      (w.nextPromptSuggestionSeq && (*w.nextPromptSuggestionSeq != s.nextPromptSuggestionSeq ||
                                     w.nextPromptQuickReplies.value_or("") != s.nextPromptQuickRepliesJSON));
  // With 40 stored, 42 raises the flag, while 40, 35 or an absent number (read as 0) does not.
  result.knownMaxRaised = w.maxSequenceID.value_or(0) > s.knownMaxSequenceID;

  // The gate for the write. A wire field that is not compared here does not cause a write by
  // itself, so a new column that must follow the server has to be added to this expression.
  const bool changed = result.knownMaxRaised || w.slug != s.slug || w.userInitiated != s.userInitiated ||
                       w.updatedAt != s.updatedAt || w.cwd != s.cwd || w.archived != s.archived ||
                       w.parentConversationID != s.parentConversationID || w.model != s.model ||
                       resolvedWorking != s.working || snippetChanged || result.queuedChanged || optionsChanged ||
                       result.activityChanged || result.suggestionChanged;
  result.workingChanged = s.working != resolvedWorking;

  // Kept apart from the gate above because these two report through attentionChanged; either one
  // is still enough to cause the write.
  const bool attentionDiffers = lastAttentionAt && *lastAttentionAt != s.lastAttentionAt;
  const bool interruptionDiffers = turnInterrupted && *turnInterrupted != s.turnInterrupted;
  result.attentionChanged = attentionDiffers || interruptionDiffers;

  // No flag is lost by returning a fresh result, since each flag set so far feeds one of the two
  // conditions.
  if (!changed && !result.attentionChanged) return ConversationUpsertResult{};

  // Merges into a copy, as the untouched record is needed for the column comparison in
  // updateChangedColumns.
  ConversationRecord row = s;
  row.merge(w, resolvedWorking);
  // These values are not part of the wire conversation, so they are applied separately after the
  // merge, and only where given.
  if (lastAttentionAt) row.lastAttentionAt = *lastAttentionAt;
  if (turnInterrupted) row.turnInterrupted = *turnInterrupted;
  if (runningBackgroundJobs) row.runningBackgroundJobs = *runningBackgroundJobs;
  if (snippetChanged) {
    row.lastSnippet = *preview;
    row.lastSnippetUpdatedAt = now;
  }
  updateChangedColumns(db, s, row);
  result.didChange = true;
  return result;
}

// MARK: - Single-row writes

void Store::upsertConversation(const std::string& vmName, const DrevanWire::Conversation& conversation,
                               std::optional<bool> working) {
  // Held through both the write and the publish, so changes go out in the order in which the
  // writes happened. Subscriber callbacks therefore run while it is held. The other writers below
  // that take this lock follow the same pattern.
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  const auto at = now();
  try {
    write([&](SqliteConnection& db) { upsertConversation(db, conversation, vmName, working, at); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "upsertConversation");
  }
  // Sent even if the row was unchanged or the write failed, so receivers should take it as a cue
  // to read again, not as proof of a change.
  publish(StoreChange::vms());
}

namespace {

// Runs one UPDATE chosen by whether a VM name is given; true when it matched a row.
bool updateConversationColumns(SqliteConnection& db, const std::string& set, SqlArguments values,
                               const std::optional<std::string>& vmName, const std::string& conversationID) {
  // The set text becomes part of the SQL, so it must be fixed column text with placeholders, and
  // the data must travel in values. The SET placeholders come first, which is why the key values
  // are appended: setArchived with a VM name binds archived, vmName, conversationID in that order.
  std::string sql = "UPDATE conversation SET " + set;
  if (vmName) {
    sql += " WHERE vmName = ? AND conversationID = ?";
    values.push_back(*vmName);
  } else {
    // Without a VM name the update reaches the conversation id in every VM that has it.
    sql += " WHERE conversationID = ?";
  }
  values.push_back(conversationID);
  db.execute(sql, values);
  // SQLite counts matched rows even if the new value equals the old one, so writing the same value
  // again still answers true.
  return db.changes() > 0;
}

}  // namespace

void Store::setConversationColumns(const char* what, const std::string& set, SqlArguments values,
                                   const std::string& conversationID, const std::optional<std::string>& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  bool changed = false;
  try {
    changed = write([&](SqliteConnection& db) {
      // The values are moved out here, so this closure is good for a single run.
      return updateConversationColumns(db, set, std::move(values), vmName, conversationID);
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), what);
    return;
  }
  // A failed write or an id that matched no row publishes nothing.
  if (changed) publish(StoreChange::vms());
}

void Store::setArchived(bool archived, const std::string& conversationID, const std::optional<std::string>& vmName) {
  // Changes the flag alone; the conversation's messages stay cached.
  setConversationColumns("setArchived", "archived = ?", sqlArgs(archived), conversationID, vmName);
}

void Store::setTags(const std::string& tagsJSON, const std::string& conversationID,
                    const std::optional<std::string>& vmName) {
  // Replaces the whole stored tag text; nothing is merged with the earlier tags.
  setConversationColumns("setTags", "tagsJSON = ?", sqlArgs(tagsJSON), conversationID, vmName);
}

bool Store::updateDraft(SqliteConnection& db, const std::optional<std::string>& vmName, bool isDraft,
                        const std::string& draftText, const std::string& conversationID) {
  // Works on a connection the caller already has open and neither locks nor publishes, so it can
  // be part of a larger write. Flag and text go in one statement and cannot drift apart.
  return updateConversationColumns(db, "isDraft = ?, draftText = ?", sqlArgs(isDraft, draftText), vmName,
                                   conversationID);
}

void Store::setDraft(bool isDraft, const std::string& draftText, const std::optional<std::string>& vmName,
                     const std::string& conversationID) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  bool changed = false;
  try {
    changed = write([&](SqliteConnection& db) { return updateDraft(db, vmName, isDraft, draftText, conversationID); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "setDraft");
    return;
  }
  if (changed) publish(StoreChange::vms());
}

void Store::markConversationOpened(SqliteConnection& db, const std::string& conversationID,
                                   const std::optional<std::string>& vmName, platform::Instant at) {
  updateConversationColumns(db, "lastOpenedOnDeviceAt = ?", sqlArgs(storedDate(at)), vmName, conversationID);
}

void Store::markConversationOpened(const std::string& conversationID, const std::optional<std::string>& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  // Taken before the write begins, so the stamp is the time of the call and not of the database
  // work.
  const auto at = now();
  try {
    // No change is published for this stamp, so a subscriber that shows the last opened time has
    // to read it by other means.
    write([&](SqliteConnection& db) { markConversationOpened(db, conversationID, vmName, at); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "markConversationOpened");
  }
}

void Store::deleteConversation(const std::string& conversationID, const std::optional<std::string>& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  bool changed = false;
  try {
    changed = write([&](SqliteConnection& db) {
      if (vmName) {
        deleteConversationWithMessages(db, *vmName, conversationID);
      } else {
        // Same order as the helper above, but across all VMs that hold this id.
        db.execute("DELETE FROM message WHERE conversationID = ?", sqlArgs(conversationID));
        db.execute("DELETE FROM conversation WHERE conversationID = ?", sqlArgs(conversationID));
      }
      // Reflects the conversation delete alone. If only stray messages were removed, the answer is
      // false and no change is published.
      return db.changes() > 0;
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "deleteConversation");
    return;
  }
  if (changed) publish(StoreChange::vms());
}

// MARK: - Patched list apply

std::vector<std::string> Store::applyConversationList(
    const std::vector<DrevanWire::ConversationWithState>& previous,
    const std::vector<DrevanWire::ConversationWithState>& current, const std::string& vmName,
    const std::optional<std::vector<DrevanWire::Conversation>>& archived, NewConversations* added) {
  // Applies a list whose previous form is known. One write settles departed rows and upserts every
  // entry; the events are collected meanwhile and published after it. The returned ids are those
  // whose known maximum sequence number rose.
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  NewConversations news;
  // The value stays optional, so going from "not told" to false counts as a difference below.
  std::unordered_map<std::string, std::optional<bool>> previousWorking;
  for (const auto& e : previous) previousWorking[e.conversationID] = e.working;

  std::vector<std::string> raised;
  std::vector<std::pair<std::string, std::optional<bool>>> workingChanges;
  std::vector<std::string> otherChanges;
  const auto at = now();
  try {
    write([&](SqliteConnection& db) {
      std::set<std::string> currentIDs;
      for (const auto& e : current) currentIDs.insert(e.conversationID);
      // Read before anything is deleted or inserted, so the rows show the cache as it was. Both
      // the test for new conversations and vmHadConversations depend on that.
      auto rows = db.fetchAll<ConversationListReconciliationRow>(
          "SELECT * FROM conversation WHERE vmName = ?", sqlArgs(vmName), [](const SqliteRow& row) {
            return ConversationListReconciliationRow{row.requiredText("conversationID"), row.requiredBool("archived")};
          });
      settleDepartedConversations(db, vmName, rows, currentIDs, archived);
      std::unordered_set<std::string> cached;
      for (const auto& r : rows) cached.insert(r.conversationID);
      news.vmHadConversations = !rows.empty();

      for (const auto& e : current) {
        // Copies the fields that both wire types share. Preview, working, background jobs,
        // attention time and interruption have no place in this type and are passed to the upsert
        // as separate arguments.
        DrevanWire::Conversation c;
        c.conversationID = e.conversationID;
        c.slug = e.slug;
        c.userInitiated = e.userInitiated;
        c.createdAt = e.createdAt;
        c.updatedAt = e.updatedAt;
        c.cwd = e.cwd;
        c.archived = e.archived;
        c.parentConversationID = e.parentConversationID;
        c.model = e.model;
        c.currentGeneration = e.currentGeneration;
        c.conversationOptions = e.conversationOptions;
        c.queuedMessages = e.queuedMessages;
        c.nextPromptSuggestion = e.nextPromptSuggestion;
        c.nextPromptSuggestionSeq = e.nextPromptSuggestionSeq;
        c.nextPromptQuickReplies = e.nextPromptQuickReplies;
        c.maxSequenceID = e.maxSequenceID;
        ConversationUpsertResult flags;
        // Caught per entry, so one conversation that cannot be stored does not undo the rest of
        // the list.
        try {
          flags = upsertConversation(db, c, vmName, e.working, e.preview, e.runningBackgroundJobs, e.lastAttentionAt,
                                     e.turnInterrupted, at);
        } catch (...) {
          platform::logCaughtFailure(storeLog(), "applyConversationList");
          flags = ConversationUpsertResult{};
        }
        if (flags.knownMaxRaised) raised.push_back(e.conversationID);
        // The insert succeeds only for an id not seen before, so an id listed twice is reported as
        // new once.
        if (cached.insert(e.conversationID).second) news.ids.push_back(e.conversationID);
        auto prev = previousWorking.find(e.conversationID);
        // Reported if the entry is missing from the previous list, if its value differs from
        // there, or if the stored row disagreed. The last test matters when both lists say true
        // but the cache still had false: comparing the lists alone would miss it.
        if (previousWorking.empty() || prev == previousWorking.end() || prev->second != e.working ||
            flags.workingChanged) {
          // The first branch wins, so an entry leads to at most one conversation event, and the
          // one carrying the working state takes precedence.
          workingChanges.emplace_back(e.conversationID, e.working);
        } else if (flags.queuedChanged || flags.suggestionChanged || flags.activityChanged || flags.attentionChanged) {
          otherChanges.push_back(e.conversationID);
        }
      }
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "applyConversationList");
    // The lists were filled while the write was running and may describe rows that were not kept,
    // so they are emptied before anything is reported.
    raised.clear();
    workingChanges.clear();
    otherChanges.clear();
    news = NewConversations{};
  }
  if (added) *added = std::move(news);
  // Goes out before the conversation events, and also after a failed write; only the
  // per-conversation events depend on what was collected.
  publish(StoreChange::vms());
  for (const auto& id : otherChanges) publish(StoreChange::conversation(id, vmName));
  for (const auto& [id, w] : workingChanges) publish(StoreChange::conversation(id, vmName, {}, w));
  return raised;
}

// MARK: - Full list refresh

Store::ListWrite Store::writeConversationList(SqliteConnection& db, const std::string& vmName,
                                              const std::vector<DrevanWire::ConversationWithState>& active,
                                              const std::vector<DrevanWire::Conversation>& archived,
                                              platform::Instant at) {
  // Neither locks nor publishes. It gathers what has to be announced into the result, so that a
  // caller can run several VMs in one write and publish once it has succeeded.
  ListWrite out;
  std::set<std::string> activeIDs;
  for (const auto& c : active) activeIDs.insert(c.conversationID);
  // Full rows are loaded once, so each listed conversation is matched in memory without a query of
  // its own.
  auto rows = db.fetchAll<ConversationRecord>("SELECT * FROM conversation WHERE vmName = ?", sqlArgs(vmName),
                                              [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
  std::unordered_map<std::string, ConversationRecord> byID;
  // A separate copy of the working flags from before the merges, because the records in byID are
  // overwritten in place and can no longer show the old state at the end.
  std::unordered_map<std::string, bool> cachedWorking;
  std::vector<ConversationListReconciliationRow> reconciliation;
  for (const auto& r : rows) {
    byID.emplace(r.conversationID, r);
    cachedWorking.emplace(r.conversationID, r.working);
    reconciliation.push_back({r.conversationID, r.archived});
  }
  out.news.vmHadConversations = !rows.empty();
  for (const auto& id : settleDepartedConversations(db, vmName, reconciliation, activeIDs, archived)) {
    // An id left in byID would be treated as an existing row further down and updated, although
    // its row is gone.
    byID.erase(id);
  }
  for (const auto& c : active) {
    auto it = byID.find(c.conversationID);
    if (it != byID.end()) {
      ConversationRecord& row = it->second;
      // The merge writes into the same record, so the old values have to be set aside first.
      const auto oldSuggestion = row.nextPromptSuggestion;
      const auto oldSeq = row.nextPromptSuggestionSeq;
      const auto oldReplies = row.nextPromptQuickRepliesJSON;
      const auto oldKnownMax = row.knownMaxSequenceID;
      row.merge(c, at);
      if (row.knownMaxSequenceID > oldKnownMax) out.raised.push_back(c.conversationID);
      if (row.nextPromptSuggestion != oldSuggestion || row.nextPromptSuggestionSeq != oldSeq ||
          row.nextPromptQuickRepliesJSON != oldReplies) {
        out.suggestions.push_back(c.conversationID);
      }
      updateRecord(db, row);
    } else {
      auto row = ConversationRecord::fromState(c, vmName, at);
      insertRecord(db, row);
      out.news.ids.push_back(c.conversationID);
      // Remembering the new row turns a second entry with the same id, in this list or the
      // archived one, into an update and not a second insert.
      byID.emplace(c.conversationID, std::move(row));
    }
  }
  // Runs after the active list, so for an id in both lists the archived entry is merged last.
  for (const auto& c : archived) {
    auto it = byID.find(c.conversationID);
    if (it != byID.end()) {
      // Archived entries carry no working state, so the record keeps what it has.
      it->second.merge(c, it->second.working);
      updateRecord(db, it->second);
    } else {
      // Stored as idle and left out of news.ids, which names only new conversations from the
      // active list.
      auto row = ConversationRecord::fromConversation(c, vmName, false, at);
      insertRecord(db, row);
      byID.emplace(c.conversationID, std::move(row));
    }
  }
  // Part of the same write as the rows, so the fetch time does not advance if storing the list
  // fails.
  db.execute("UPDATE vm SET lastConversationsFetchedAt = ? WHERE vmName = ?", sqlArgs(storedDate(at), vmName));
  for (const auto& c : active) {
    const bool listedWorking = c.working.value_or(false);
    auto cached = cachedWorking.find(c.conversationID);
    // Only idle-to-idle is left out. Cached working and listed idle is reported as false, and a
    // conversation that was not cached is reported even when idle.
    if (cached != cachedWorking.end() && !cached->second && !listedWorking) continue;
    out.workingReport.emplace_back(c.conversationID, listedWorking);
  }
  return out;
}

void Store::publishConversationListChanges(const std::string& vmName, const ListWrite& written) {
  // A conversation in both lists gets just the event with its working state; a second one for the
  // suggestion would only repeat the cue to reload.
  std::unordered_set<std::string> reported;
  for (const auto& [id, w] : written.workingReport) reported.insert(id);
  for (const auto& id : written.suggestions) {
    if (!reported.count(id)) publish(StoreChange::conversation(id, vmName));
  }
  for (const auto& [id, w] : written.workingReport) publish(StoreChange::conversation(id, vmName, {}, w));
}

std::vector<std::string> Store::replaceConversationList(const std::string& vmName,
                                                        const std::vector<DrevanWire::ConversationWithState>& active,
                                                        const std::vector<DrevanWire::Conversation>& archived,
                                                        NewConversations* added) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  ListWrite written;
  const auto at = now();
  try {
    written = write([&](SqliteConnection& db) { return writeConversationList(db, vmName, active, archived, at); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "replaceConversationList");
    // An empty result makes the steps below publish no conversation events and return no ids.
    written = ListWrite{};
  }
  // Copied before the events go out, so the caller's value is complete by the time subscribers
  // run.
  if (added) *added = written.news;
  publishConversationListChanges(vmName, written);
  publish(StoreChange::vms());
  return std::move(written.raised);
}

std::vector<Store::ConversationListResult> Store::replaceConversationLists(
    const std::vector<ConversationListUpdate>& updates) {
  std::vector<ConversationListResult> results;
  // Returns before the lock is taken, and without publishing anything.
  if (updates.empty()) return results;
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  for (const auto& u : updates) scope.add(u.vmName);
  const auto at = now();
  std::vector<ListWrite> written;
  bool grouped = true;
  try {
    // All VMs share one write, so a single failure undoes the lists of every VM in the group; the
    // fallback below then repeats them separately.
    written = write([&](SqliteConnection& db) {
      std::vector<ListWrite> all;
      all.reserve(updates.size());
      for (const auto& u : updates) all.push_back(writeConversationList(db, u.vmName, u.active, u.archived, at));
      return all;
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "replaceConversationLists");
    grouped = false;
  }
  if (!grouped) {
    // The group was rolled back: each VM's lists on their own, so one VM's failure costs only its own write.
    written.clear();
    for (const auto& u : updates) {
      try {
        written.push_back(
            write([&](SqliteConnection& db) { return writeConversationList(db, u.vmName, u.active, u.archived, at); }));
      } catch (...) {
        platform::logCaughtFailure(storeLog(), "replaceConversationLists: " + u.vmName);
        // An empty entry holds the failed VM's place. The loop below pairs updates[i] with
        // written[i], and a gap would give later VMs each other's results.
        written.emplace_back();
      }
    }
  }
  results.reserve(updates.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    publishConversationListChanges(updates[i].vmName, written[i]);
    // Moved out only after the publish above has used this entry; the results keep the order of
    // the updates.
    results.push_back({std::move(written[i].raised), std::move(written[i].news)});
  }
  // One list event covers all VMs, after the conversation events of each.
  publish(StoreChange::vms());
  return results;
}

// MARK: - Single-conversation mutations

Store::ConversationMutation Store::readMutation(std::int64_t t) {
  // The read time only moves forward. With 100 stored, 90 leaves it and answers false, while 120
  // replaces it and answers true; an absent time is always set and counts as a change.
  return [t](ConversationRecord& row) {
    const auto before = row.readAt;
    if (!row.readAt || *row.readAt < t) row.readAt = t;
    return !before || *before != *row.readAt;
  };
}

Store::ConversationMutation Store::unreadMutation(std::int64_t t) {
  // Follows the same forward-only rule and leaves readAt alone; an equal time is not a change.
  return [t](ConversationRecord& row) {
    if (row.unreadAt < t) {
      row.unreadAt = t;
      return true;
    }
    return false;
  };
}

bool Store::mutateConversation(const std::string& vmName, const std::string& conversationID,
                               const ConversationMutation& mutation) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  bool changed = false;
  try {
    changed = write([&](SqliteConnection& db) {
      // Fetch, mutation and update happen inside one write under the store's lock, so the mutation
      // sees the current row and no other writer using that lock can slip in between.
      auto row = ConversationRecord::fetch(db, vmName, conversationID);
      if (!row) return false;
      // The mutation's answer decides whether the row is stored. If it alters the record but
      // returns false, the alteration is dropped.
      if (!mutation(*row)) return false;
      updateRecord(db, *row);
      return true;
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "mutateConversation");
    return false;
  }
  if (changed) {
    // Both events are sent: one names the conversation, the other covers readers of the whole
    // list.
    publish(StoreChange::conversation(conversationID, vmName));
    publish(StoreChange::vms());
  }
  return changed;
}

}  // namespace DrevanKit

// Message upsert, fetched-message apply, conversation snippet, sync state and the stream-frame write.

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "DrevanKit/Store.h"
#include "DrevanKit/FailureLog.h"
#include "Platform/Text.h"

namespace DrevanKit {

namespace {

// The first n characters (grapheme clusters) of a text.
std::string prefixCharacters(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n && offset < text.size(); ++i) offset = platform::nextGraphemeBoundary(text, offset);
  return std::string(text.substr(0, offset));
}

bool sameMessageValues(const DrevanWire::DrevanMessage& a, const DrevanWire::DrevanMessage& b) {
  return a.sequenceID == b.sequenceID && a.type == b.type && a.llmData == b.llmData && a.userData == b.userData &&
         a.usageData == b.usageData && a.otherUsageData == b.otherUsageData && a.createdAt == b.createdAt &&
         a.displayData == b.displayData && a.endOfTurn == b.endOfTurn;
}

std::optional<MessageRecord> storedRow(SqliteConnection& db, const std::string& vmName,
                                       const std::string& conversationID, const std::string& messageID) {
  auto stmt = db.prepare("SELECT * FROM message WHERE vmName = ? AND conversationID = ? AND messageID = ?",
                         sqlArgs(vmName, conversationID, messageID));
  if (!stmt.step()) return std::nullopt;
  auto r = MessageRecord::fromRow(stmt.row());
  stmt.reset();
  return r;
}

bool sameWireValues(const MessageRecord& stored, const DrevanWire::DrevanMessage& m) {
  return stored.sequenceID == m.sequenceID && stored.type == m.type && stored.llmData == m.llmData &&
         stored.userData == m.userData && stored.usageData == m.usageData &&
         stored.otherUsageData == m.otherUsageData && stored.createdAt == m.createdAt &&
         stored.displayData == m.displayData && stored.endOfTurn == m.endOfTurn;
}

}  // namespace

// MARK: - Message upsert

std::vector<std::string> Store::upsertMessages(SqliteConnection& db,
                                               const std::vector<DrevanWire::DrevanMessage>& messages,
                                               const std::string& vmName,
                                               const std::vector<PreparedMessageRow>* rows,
                                               bool* rewroteRows, const std::vector<bool>* writtenLater,
                                               std::unordered_map<std::string, const DrevanWire::DrevanMessage*>*
                                                   unwritten) {
  if (messages.empty()) return {};
  // Messages are told apart by conversation and message id: the same message id in another
  // conversation of the VM is a message of its own (its row has another primary key).
  auto storedKey = [](const std::string& conversationID, const std::string& messageID) {
    return conversationID + '\x1f' + messageID;
  };
  // The last occurrence of each message wins and keeps its place among the others.
  std::vector<const DrevanWire::DrevanMessage*> kept;
  {
    std::unordered_set<std::string> seen;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (seen.insert(storedKey(it->conversationID, it->messageID)).second) kept.push_back(&*it);
    }
    std::reverse(kept.begin(), kept.end());
  }
  // Rows made ahead of the write (off the writer) are written as they are.
  const bool madeAhead = rows && rows->size() == messages.size();
  std::optional<PreparedMessageRow> madeHere;
  auto record = [&](const DrevanWire::DrevanMessage& m) -> const PreparedMessageRow& {
    if (madeAhead) {
      const auto& row = (*rows)[static_cast<std::size_t>(&m - messages.data())];
      if (row.record.vmName == vmName && row.record.messageID == m.messageID) return row;
    }
    madeHere = PreparedMessageRow::of(MessageRecord::fromMessage(m, vmName));
    return *madeHere;
  };
  std::vector<std::string> changed;
  for (const auto* m : kept) {
    const auto index = static_cast<std::size_t>(m - messages.data());
    const bool later = writtenLater && unwritten && index < writtenLater->size() && (*writtenLater)[index];
    // The value an earlier frame of the group left unwritten, which is what this one replaces.
    const DrevanWire::DrevanMessage* previous = nullptr;
    const std::string groupKey = unwritten ? vmName + '\x1f' + storedKey(m->conversationID, m->messageID) : "";
    if (unwritten) {
      if (auto u = unwritten->find(groupKey); u != unwritten->end()) {
        previous = u->second;
        unwritten->erase(u);
      }
    }
    if (later) {
      // Left to the later frame: changed when it differs from what the frames before left.
      bool differs = true;
      if (previous) {
        differs = !sameMessageValues(*previous, *m);
      } else if (const auto stored = storedRow(db, vmName, m->conversationID, m->messageID)) {
        differs = !sameWireValues(*stored, *m);
      }
      (*unwritten)[groupKey] = m;
      if (rewroteRows) *rewroteRows = true;
      if (differs) changed.push_back(m->messageID);
      continue;
    }
    // In a group of stream frames most messages are new: the row is inserted unless its key is stored, which costs
    // the insert's own seek instead of a look-up before it. A stored one is read and compared as below.
    if (unwritten && insertRecordIfAbsent(db, record(*m))) {
      if (previous && rewroteRows) *rewroteRows = true;
      if (!previous || !sameMessageValues(*previous, *m)) changed.push_back(m->messageID);
      continue;
    }
    // The stored row of the message, looked up by its full primary key: one cached statement that costs an index
    // seek per message whatever the size of the cache. (Matching on the VM and the message id alone would walk
    // every message row of the VM, and only rows of the messages' own conversations are ever used.)
    const auto stored = storedRow(db, vmName, m->conversationID, m->messageID);
    const bool differsFromStored = !stored || !sameWireValues(*stored, *m);
    if (differsFromStored) {
      if (stored) {
        updateRecord(db, record(*m));
        if (rewroteRows) *rewroteRows = true;
      } else {
        insertRecord(db, record(*m));
        if (previous && rewroteRows) *rewroteRows = true;
      }
    }
    if (previous ? !sameMessageValues(*previous, *m) : differsFromStored) changed.push_back(m->messageID);
  }
  return changed;
}

std::optional<std::string> Store::fetchVMName(SqliteConnection& db, const std::string& conversationID) {
  try {
    return db.fetchText("SELECT vmName FROM conversation WHERE conversationID = ? LIMIT 1", sqlArgs(conversationID));
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchVMName");
    return std::nullopt;
  }
}

void Store::refreshConversationSnippet(SqliteConnection& db, const std::string& conversationID,
                                       const std::string& vmName, platform::Instant now) {
  // The newest of the 50 newest rows with a text decides; the rows are read only up to it (every stream frame that
  // brings a message runs this).
  auto rows = db.prepare(
      "SELECT type, displayText FROM message INDEXED BY idx_msg_vm_conv_seq"
      " WHERE vmName = ? AND conversationID = ? ORDER BY sequenceID DESC LIMIT 50",
      sqlArgs(vmName, conversationID));
  std::string snippet;
  while (rows.step()) {
    const auto row = rows.row();
    if (row.requiredText("type") == "gitinfo") continue;
    const std::string text = row.requiredText("displayText");
    const auto trimmed = platform::trimmed(text);
    if (trimmed.empty()) continue;
    snippet = prefixCharacters(trimmed, 200);
    break;
  }
  rows.reset();
  // The count kept as rows are written: counting the conversation's rows here scanned its index entries,
  // a scan that grew with the conversation.
  const std::int64_t count = StoreSchema::messageCount(db, vmName, conversationID);
  auto stmt = db.prepare(
      "SELECT lastSnippet, lastKnownMessageCount FROM conversation WHERE vmName = ? AND conversationID = ?",
      sqlArgs(vmName, conversationID));
  if (!stmt.step()) return;
  const bool sameSnippet = stmt.row().text(0) == snippet;
  const bool sameCount = stmt.row().int64(1) == count;
  stmt.reset();
  // Only the columns that change are written: the row's other columns, and the indexes over them, stay as they are.
  if (!sameSnippet) {
    db.execute(
        "UPDATE conversation SET lastSnippet = ?, lastSnippetUpdatedAt = ?, lastKnownMessageCount = ? "
        "WHERE vmName = ? AND conversationID = ?",
        sqlArgs(snippet, storedDate(now), count, vmName, conversationID));
  } else if (!sameCount) {
    db.execute("UPDATE conversation SET lastKnownMessageCount = ? WHERE vmName = ? AND conversationID = ?",
               sqlArgs(count, vmName, conversationID));
  }
}

std::vector<std::string> Store::applyFetchedMessages(const std::vector<DrevanWire::DrevanMessage>& messages,
                                                     const std::string& conversationID) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  const auto at = now();
  std::optional<std::string> vmName;
  auto changed = write([&](SqliteConnection& db) -> std::vector<std::string> {
    vmName = fetchVMName(db, conversationID);
    if (!vmName) return {};
    scope.add(*vmName);
    // A fetched page may hold hundreds of messages: their text is indexed in one statement, not one per message.
    StoreSchema::DeferredIndexing indexing(db);
    auto ids = upsertMessages(db, messages, *vmName);
    indexing.end(indexInWrites_);
    if (!ids.empty()) {
      try {
        refreshConversationSnippet(db, conversationID, *vmName, at);
      } catch (...) {
        platform::logCaughtFailure(storeLog(), "applyFetchedMessages");
      }
    }
    return ids;
  });
  if (vmName && !changed.empty()) publish(StoreChange::conversation(conversationID, *vmName, changed));
  return changed;
}

// MARK: - Sync state

std::optional<ConversationSyncState> Store::fetchSyncState(SqliteConnection& db, const std::string& vmName,
                                                           const std::string& conversationID) {
  return db.fetchOne<ConversationSyncState>(
      "SELECT knownMaxSequenceID, syncedThroughSequenceID,\n"
      "       (SELECT MAX(sequenceID) FROM message\n"
      "        WHERE vmName = c.vmName AND conversationID = c.conversationID) AS localMax\n"
      "FROM conversation c WHERE vmName = ? AND conversationID = ?",
      sqlArgs(vmName, conversationID), [](const SqliteRow& row) {
        ConversationSyncState s;
        s.localMax = row.nullableInt64("localMax");
        s.knownMax = row.requiredInt64("knownMaxSequenceID");
        s.syncedThrough = row.nullableInt64("syncedThroughSequenceID");
        return s;
      });
}

std::optional<ConversationSyncState> Store::syncState(const std::string& vmName, const std::string& conversationID) {
  auto r = read([&](SqliteConnection& db) { return fetchSyncState(db, vmName, conversationID); });
  return r ? *r : std::nullopt;
}

void Store::raiseSyncedThrough(SqliteConnection& db, const std::string& vmName, const std::string& conversationID,
                               std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  auto row = ConversationRecord::fetch(db, vmName, conversationID);
  if (!row) return;
  const std::int64_t value = std::max({row->syncedThroughSequenceID.value_or(0), a.value_or(0), b.value_or(0)});
  const bool write = !row->syncedThroughSequenceID || *row->syncedThroughSequenceID != value ||
                     row->knownMaxSequenceID < *row->syncedThroughSequenceID;
  if (!write) return;
  row->syncedThroughSequenceID = value;
  if (row->knownMaxSequenceID < value) row->knownMaxSequenceID = value;
  updateRecord(db, *row);
}

void Store::markSyncedThrough(const std::string& vmName, const std::string& conversationID,
                              std::optional<std::int64_t> after, std::optional<std::int64_t> seen) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  try {
    write([&](SqliteConnection& db) { raiseSyncedThrough(db, vmName, conversationID, after, seen); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "markSyncedThrough");
  }
}

namespace {

// The known maximum and the synced-through position after messages with these sequence ids were stored: the known
// maximum rises to the largest, and the synced-through position moves over every id that continues it.
std::pair<std::int64_t, std::optional<std::int64_t>> advancedPositions(std::int64_t known,
                                                                       std::optional<std::int64_t> synced,
                                                                       const std::vector<std::int64_t>& sequenceIDs) {
  known = std::max(known, *std::max_element(sequenceIDs.begin(), sequenceIDs.end()));
  if (synced) {
    std::int64_t t = *synced;
    auto sorted = sequenceIDs;
    std::sort(sorted.begin(), sorted.end());
    for (auto u : sorted) {
      // u <= t + 1, written so that neither side can overflow
      if (u <= t || (t < std::numeric_limits<std::int64_t>::max() && u == t + 1)) t = std::max(t, u);
    }
    synced = t;
  }
  return {known, synced};
}

std::optional<Store::GroupPositions::Entry> storedPositions(SqliteConnection& db, const std::string& vmName,
                                                            const std::string& conversationID) {
  auto stmt = db.prepare(
      "SELECT knownMaxSequenceID, syncedThroughSequenceID FROM conversation WHERE vmName = ? AND conversationID = ?",
      sqlArgs(vmName, conversationID));
  if (!stmt.step()) return std::nullopt;
  Store::GroupPositions::Entry e;
  e.storedKnownMax = e.knownMax = stmt.row().int64(0);
  if (!stmt.row().isNull(1)) e.storedSynced = e.synced = stmt.row().int64(1);
  return e;
}

void writePositions(SqliteConnection& db, const std::string& vmName, const std::string& conversationID,
                    std::int64_t known, std::optional<std::int64_t> synced) {
  db.execute(
      "UPDATE conversation SET knownMaxSequenceID = ?, syncedThroughSequenceID = ? WHERE vmName = ? AND "
      "conversationID = ?",
      sqlArgs(known, synced, vmName, conversationID));
}

}  // namespace

void Store::advanceSyncState(SqliteConnection& db, const std::string& conversationID, const std::string& vmName,
                             const std::vector<std::int64_t>& sequenceIDs) {
  if (sequenceIDs.empty()) return;
  // Only the two positions are read and written (every stream frame runs this; the whole row cost a tenth of it).
  const auto stored = storedPositions(db, vmName, conversationID);
  if (!stored) return;
  const auto [known, synced] = advancedPositions(stored->knownMax, stored->synced, sequenceIDs);
  if (known == stored->knownMax && synced == stored->synced) return;
  writePositions(db, vmName, conversationID, known, synced);
}

void Store::GroupPositions::writeBack(SqliteConnection& db, const std::string& vmName,
                                      const std::string& conversationID) {
  auto it = entries.find({vmName, conversationID});
  if (it == entries.end()) return;
  const Entry& e = it->second;
  if (e.knownMax != e.storedKnownMax || e.synced != e.storedSynced) {
    writePositions(db, vmName, conversationID, e.knownMax, e.synced);
  }
  entries.erase(it);
}

void Store::GroupPositions::writeBackAll(SqliteConnection& db) {
  while (!entries.empty()) {
    const auto key = entries.begin()->first;
    writeBack(db, key.first, key.second);
  }
}

std::vector<CatchUpCandidate> Store::fetchConversationsNeedingCatchUp(SqliteConnection& db, std::int64_t limit) {
  return db.fetchAll<CatchUpCandidate>(
      "SELECT conversationID, vmName FROM conversation\n"
      "WHERE archived = 0 AND syncedThroughSequenceID IS NOT NULL\n"
      "  AND knownMaxSequenceID > syncedThroughSequenceID\n"
      "ORDER BY lastOpenedOnDeviceAt IS NULL, lastOpenedOnDeviceAt DESC, updatedAt DESC\n"
      "LIMIT ?",
      sqlArgs(limit), [](const SqliteRow& row) {
        return CatchUpCandidate{row.requiredText("conversationID"), row.requiredText("vmName")};
      });
}

std::vector<CatchUpCandidate> Store::conversationsNeedingCatchUp(std::int64_t limit) {
  auto r = read([&](SqliteConnection& db) { return fetchConversationsNeedingCatchUp(db, limit); });
  return r ? std::move(*r) : std::vector<CatchUpCandidate>{};
}

bool ConversationSyncState::isBehind() const {
  if (!syncedThrough) return false;
  return *syncedThrough < knownMax || *syncedThrough < localMax.value_or(0);
}

bool ConversationSyncState::isCaughtUp() const {
  if (!syncedThrough) return false;
  return *syncedThrough >= knownMax && *syncedThrough >= localMax.value_or(0);
}

// MARK: - Stream frame

std::optional<Stream2FrameOutcome> Store::writeStreamFrame(
    SqliteConnection& db, const std::optional<DrevanWire::Conversation>& conversation,
    const std::vector<DrevanWire::DrevanMessage>& messages, std::optional<bool> working,
    const std::string& conversationID, const std::string& vmName, platform::Instant at, bool* untracked,
    SnippetRefreshes* snippets, const std::vector<PreparedMessageRow>* rows,
    GroupPositions* positions, GroupMessages* groupMessages, std::size_t frameInGroup) {
  std::optional<bool> workingChange;
  if (conversation && conversation->conversationID == conversationID) {
    // The conversation's row is written as a whole here: the positions kept for the group go into it first, and
    // are read again from it afterwards.
    if (positions) positions->writeBack(db, vmName, conversationID);
    try {
      auto flags = upsertConversation(db, *conversation, vmName, working, at);
      if (flags.workingChanged) workingChange = working;
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "applyStreamFrame");
      // A failed upsert leaves the frame's other parts to apply.
    }
  }
  GroupPositions::Entry* kept = nullptr;
  if (positions) {
    if (auto it = positions->entries.find({vmName, conversationID}); it != positions->entries.end()) {
      kept = &it->second;
    }
  }
  if (!kept && !conversationExists(db, vmName, conversationID)) return std::nullopt;
  Stream2FrameOutcome outcome;
  if (!messages.empty()) {
    bool rewroteRows = false;
    const std::vector<bool>* writtenLater = nullptr;
    if (groupMessages && frameInGroup < groupMessages->writtenLater.size()) {
      writtenLater = &groupMessages->writtenLater[frameInGroup];
    }
    outcome.changedMessageIDs = upsertMessages(db, messages, vmName, rows, &rewroteRows, writtenLater,
                                               groupMessages ? &groupMessages->unwritten : nullptr);
    std::vector<std::int64_t> sequenceIDs;
    for (const auto& m : messages) {
      if (m.conversationID == conversationID) sequenceIDs.push_back(m.sequenceID);
    }
    if (positions) {
      // The largest sequence id kept for each conversation of the group follows the new rows; one a row was written
      // again in (or that got rows from another conversation's frame) is read again when next needed.
      for (const auto& m : messages) {
        auto it = positions->entries.find({vmName, m.conversationID});
        if (it == positions->entries.end() || !it->second.localMax) continue;
        auto& localMax = *it->second.localMax;
        if (rewroteRows || m.conversationID != conversationID) {
          it->second.localMax.reset();
        } else if (!localMax || *localMax < m.sequenceID) {
          localMax = m.sequenceID;
        }
      }
    }
    if (!positions) {
      advanceSyncState(db, conversationID, vmName, sequenceIDs);
    } else if (!sequenceIDs.empty()) {
      if (!kept) {
        if (auto stored = storedPositions(db, vmName, conversationID)) {
          kept = &positions->entries.emplace(std::pair{vmName, conversationID}, *stored).first->second;
        }
      }
      if (kept) std::tie(kept->knownMax, kept->synced) = advancedPositions(kept->knownMax, kept->synced, sequenceIDs);
    }
    if (!outcome.changedMessageIDs.empty()) {
      // The feed's preview of each conversation the frame wrote to follows its newest messages, as after a fetch.
      std::set<std::string> written;
      for (const auto& m : messages) written.insert(m.conversationID);
      for (const auto& id : written) {
        if (snippets) {
          snippets->emplace(id, vmName);
          continue;
        }
        try {
          refreshConversationSnippet(db, id, vmName, at);
        } catch (...) {
          platform::logCaughtFailure(storeLog(), "applyStreamFrame");
        }
      }
    }
  }
  if (working) {
    auto row = ConversationRecord::fetch(db, vmName, conversationID);
    if (row && row->working != *working) {
      const ConversationRecord stored = *row;
      row->working = *working;
      updateChangedColumns(db, stored, *row);
      workingChange = working;
    }
  }
  try {
    std::optional<ConversationSyncState> state;
    if (kept) {
      state.emplace();
      state->knownMax = kept->knownMax;
      state->syncedThrough = kept->synced;
      if (!kept->localMax) {
        kept->localMax = db.fetchInt64("SELECT MAX(sequenceID) FROM message WHERE vmName = ? AND conversationID = ?",
                                       sqlArgs(vmName, conversationID));
      }
      state->localMax = *kept->localMax;
    } else {
      state = fetchSyncState(db, vmName, conversationID);
    }
    outcome.isBehind = state && state->isBehind();
    if (untracked) *untracked = state && !state->syncedThrough;
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "applyStreamFrame");
    outcome.isBehind = false;
  }
  outcome.changedWorking = workingChange;
  return outcome;
}

std::optional<Stream2FrameOutcome> Store::applyStreamFrame(const std::optional<DrevanWire::Conversation>& conversation,
                                                           const std::vector<DrevanWire::DrevanMessage>& messages,
                                                           std::optional<bool> working,
                                                           const std::string& conversationID,
                                                           const std::string& vmName) {
  std::lock_guard lock(serial_);
  SqliteDatabaseWriter::HeldWakeUps wakeUpsAfterChanges;
  FeedWriteScope scope(*this);
  scope.add(vmName);
  const auto at = now();
  auto result = write([&](SqliteConnection& db) {
    StoreSchema::DeferredIndexing indexing(db);
    auto outcome = writeStreamFrame(db, conversation, messages, working, conversationID, vmName, at);
    indexing.end(indexInWrites_);
    return outcome;
  });
  if (result && (!result->changedMessageIDs.empty() || result->changedWorking)) {
    publish(StoreChange::conversation(conversationID, vmName, result->changedMessageIDs, result->changedWorking));
  }
  return result;
}

StreamFramesResult Store::applyStreamFrames(const std::vector<StreamFrameWrite>& frames,
                                            std::optional<std::int64_t> wipeGeneration) {
  return finishStreamFrames(writeStreamFrames(frames, wipeGeneration, false));
}

Store::PendingStreamFrames Store::writeStreamFramesAwaitingSync(const std::vector<StreamFrameWrite>& frames,
                                                                std::optional<std::int64_t> wipeGeneration) {
  return writeStreamFrames(frames, wipeGeneration, true);
}

namespace {

// For each of the first `limit` frames, the messages of its own conversation that a later one of them writes again
// with no frame writing that conversation's row in between.
Store::GroupMessages messagesWrittenLater(const std::vector<StreamFrameWrite>& frames, std::size_t limit) {
  Store::GroupMessages group;
  group.writtenLater.resize(limit);
  // Messages seen in the frames after the one looked at, each with the run of its conversation it was seen in (a
  // frame that writes the conversation's row starts a new run).
  std::unordered_map<std::string, std::uint64_t> seenLater;
  std::unordered_map<std::string, std::uint64_t> runs;
  std::uint64_t nextRun = 1;
  for (std::size_t i = limit; i-- > 0;) {
    const auto& f = frames[i];
    if (!f.writes) continue;
    const std::string conversation = f.vmName + '\x1f' + f.conversationID;
    auto run = runs.try_emplace(conversation, 0).first;
    auto& later = group.writtenLater[i];
    later.assign(f.messages.size(), false);
    std::vector<std::string> keys(f.messages.size());
    for (std::size_t k = 0; k < f.messages.size(); ++k) {
      const auto& m = f.messages[k];
      if (m.conversationID != f.conversationID) continue;
      keys[k] = conversation + '\x1f' + m.messageID;
      const auto seen = seenLater.find(keys[k]);
      later[k] = seen != seenLater.end() && seen->second == run->second;
    }
    for (auto& key : keys) {
      if (!key.empty()) seenLater[std::move(key)] = run->second;
    }
    if (f.conversation && f.conversation->conversationID == f.conversationID) run->second = nextRun++;
  }
  return group;
}

}  // namespace

Store::PendingStreamFrames Store::writeStreamFrames(const std::vector<StreamFrameWrite>& frames,
                                                    std::optional<std::int64_t> wipeGeneration, bool awaitSync) {
  std::lock_guard lock(serial_);
  // The group's changes are published before the pool's own threads learn of its commit (see below).
  SqliteDatabaseWriter::HeldWakeUps wakeUpsAfterChanges;
  std::optional<FeedWriteScope> scope;
  scope.emplace(*this);
  for (const auto& f : frames) scope->add(f.vmName);
  PendingStreamFrames pending;
  pending.wipeGeneration = this->wipeGeneration();
  StreamFramesResult& result = pending.result;
  if (wipeGeneration && this->wipeGeneration() != *wipeGeneration) {
    result.skipped = true;
    return pending;
  }
  // A group whose frames write nothing (a streamed reply's pieces, say) opens no transaction: its changes are
  // published at once, in the frames' order.
  if (std::none_of(frames.begin(), frames.end(), [](const StreamFrameWrite& f) { return f.writes; })) {
    result.outcomes.assign(frames.size(), std::nullopt);
    result.untracked.assign(frames.size(), false);
    scope.reset();
    for (const auto& f : frames) {
      for (const auto& change : f.before) publish(change);
    }
    return pending;
  }
  const auto at = now();
  // The group is written as one transaction. When a frame's write fails the transaction is rolled back and the
  // frames before it are written again on their own (no savepoint per frame: the full-text index flushes its
  // pending terms at every savepoint, which would cost each frame the index write a commit costs).
  std::size_t limit = frames.size();
  while (true) {
    std::vector<std::optional<Stream2FrameOutcome>> outcomes;
    std::vector<bool> untracked;
    std::optional<std::size_t> failedAt;
    std::exception_ptr failure;
    try {
      const auto body = [&](SqliteConnection& db) {
        // The group's rows are indexed together: at its end (one full-text segment per group, not per message), or
        // by the writer's idle upkeep once they are recorded as waiting.
        StoreSchema::DeferredIndexing indexing(db);
        // The change journal's rows, one for each row written as the journal's triggers give them, are written in
        // one statement at the group's end.
        StoreSchema::DeferredJournal journal(db);
        // The conversations' counts of rows, which their feed previews show, change once for the group.
        StoreSchema::DeferredCounts counts(db);
        // Each conversation's feed preview is refreshed once for the group, from its rows as the group leaves them.
        SnippetRefreshes snippets;
        // Each conversation's sync positions are kept for the group and written once, at its end.
        GroupPositions positions;
        GroupMessages groupMessages = messagesWrittenLater(frames, limit);
        for (std::size_t i = 0; i < limit; ++i) {
          const auto& f = frames[i];
          if (!f.writes) {
            outcomes.emplace_back();
            untracked.push_back(false);
            continue;
          }
          bool isUntracked = false;
          try {
            outcomes.push_back(writeStreamFrame(db, f.conversation, f.messages, f.working, f.conversationID,
                                                f.vmName, at, &isUntracked, &snippets, &f.rows, &positions,
                                                &groupMessages, i));
          } catch (...) {
            failedAt = i;
            throw;
          }
          untracked.push_back(isUntracked);
        }
        positions.writeBackAll(db);
        counts.finish();
        for (const auto& [id, vm] : snippets) {
          try {
            refreshConversationSnippet(db, id, vm, at);
          } catch (...) {
            platform::logCaughtFailure(storeLog(), "applyStreamFrame");
          }
        }
        journal.finish();
        indexing.end(indexInWrites_);
      };
      if (awaitSync) {
        pending.syncTicket = writeAwaitingSync(body);
      } else {
        write(body);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      result.outcomes = std::move(outcomes);
      result.untracked = std::move(untracked);
      break;
    }
    // A frame failed: the ones before it are written again without it. A failure of the commit itself (or of the
    // first frame) leaves nothing written.
    result.error = failure;
    if (!failedAt || *failedAt == 0) break;
    limit = *failedAt;
  }
  scope.reset();
  // The group's changes are published as its commit returns, before any other write of the store (so no wipe comes
  // in between): its rows are in the log and every reader sees them. Only their disk sync, which finishStreamFrames
  // awaits, is still to come; the log's sync, its copy and the upkeep are woken once they are published.
  for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
    const auto& f = frames[i];
    for (const auto& change : f.before) publish(change);
    const auto& outcome = result.outcomes[i];
    if (outcome) noteStreamedMessages(f.conversationID, f.vmName, f.messages, outcome->changedMessageIDs);
    if (outcome && (!outcome->changedMessageIDs.empty() || outcome->changedWorking)) {
      publish(StoreChange::conversation(f.conversationID, f.vmName, outcome->changedMessageIDs,
                                        outcome->changedWorking));
    }
  }
  if (result.error && result.outcomes.size() < frames.size()) {
    for (const auto& change : frames[result.outcomes.size()].before) publish(change);
  }
  return pending;
}

StreamFramesResult Store::finishStreamFrames(PendingStreamFrames pending) {
  StreamFramesResult result = std::move(pending.result);
  if (result.skipped) return result;
  if (pending.syncTicket != 0) {
    try {
      dbWriter_->syncLog(pending.syncTicket);
    } catch (...) {
      // The group may not be on the disk: none of its frames counts as stored, and its first frame is the one that
      // failed.
      platform::logCaughtFailure(storeLog(), "applyStreamFrame");
      result.outcomes.clear();
      result.untracked.clear();
      result.error = std::current_exception();
    }
  }
  std::lock_guard lock(serial_);
  if (wipeGeneration() != pending.wipeGeneration) {
    // Wiped while the sync ran: the group's rows are gone with the rest.
    StreamFramesResult skipped;
    skipped.skipped = true;
    return skipped;
  }
  return result;
}

}  // namespace DrevanKit

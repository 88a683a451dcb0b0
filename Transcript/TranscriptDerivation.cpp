/*
 * Keeps the sorted message list and derives the transcript rows from it in stages, mostly resuming
 * at the first position that changed. The public methods change the list or the parameters and
 * pass the first changed position to apply, which runs the stages in a fixed order: expansion,
 * tool pairing, message-to-user grouping, grouping, row layout, facts. Later stages read members
 * that earlier ones have just updated, so the order cannot be changed freely. A call that changes
 * nothing returns no value.
 */
#include "Transcript/TranscriptDerivation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Perf.h"
#include "Transcript/MessageUserParseCache.h"

namespace orvek {

// ---------------------------------------------------------------------------------------------------------------
// Message list

namespace {

// A total order on creation times: numbers in ascending order, then every NaN (equal to each other), so that a
// malformed date can never break the sort.
int compareTimes(double a, double b) {
  const bool aNaN = std::isnan(a);
  const bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Orders by sequence id, then creation time, then message id. The id breaks the last ties, so
// messages with different ids never compare as equivalent and the sorted order is unique.
bool TranscriptMessages::comesBefore(const MessageSnapshot& a, const MessageSnapshot& b) {
  if (a.sequenceID() != b.sequenceID()) return a.sequenceID() < b.sequenceID();
  if (int c = compareTimes(a.createdAt().secondsSinceReference, b.createdAt().secondsSinceReference); c != 0) {
    return c < 0;
  }
  return a.messageID() < b.messageID();
}

// Returns no value for equal lists. When one list is a prefix of the other, the difference is at
// the shorter length: sizes 3 and 5 give 3.
std::optional<std::size_t> TranscriptMessages::firstDifference(const std::vector<MessageSnapshot>& a,
                                                               const std::vector<MessageSnapshot>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) return i;
  }
  if (a.size() == b.size()) return std::nullopt;
  return n;
}

// Records positions from `from` on and stops with false at the first id already indexed or the
// first pair out of order. The index is then only partly filled and the caller has to rebuild it.
// Ids of removed messages must be erased beforehand, or they would count as duplicates.
bool TranscriptMessages::reindex(std::size_t from) {
  indexByID.reserve(messages.size());
  for (std::size_t i = from; i < messages.size(); ++i) {
    auto [it, inserted] = indexByID.insert_or_assign(messages[i].messageID(), i);
    if (!inserted) return false;
    if (i > 0 && !comesBefore(messages[i - 1], messages[i])) return false;
  }
  return true;
}

std::vector<MessageSnapshot> TranscriptMessages::normalized(std::vector<MessageSnapshot> list) {
  std::vector<MessageSnapshot> out;
  out.reserve(list.size());
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(list.size());
  for (auto& m : list) {
    auto found = seen.find(m.messageID());
    if (found != seen.end()) {
      // A later copy of an id overwrites the earlier one, so the last version in the list
      // survives.
      out[found->second] = std::move(m);
    } else {
      seen.emplace(m.messageID(), out.size());
      out.push_back(std::move(m));
    }
  }
  std::sort(out.begin(), out.end(), comesBefore);
  return out;
}

std::optional<std::size_t> TranscriptMessages::replace(const std::vector<MessageSnapshot>& list) {
  // The held list handed back as it is: nothing to compare.
  if (&list == &messages) return std::nullopt;
  auto p = firstDifference(messages, list);
  if (!p) return std::nullopt;
  return replaceSuffix(list, *p, [&](std::size_t i) -> MessageSnapshot { return list[i]; });
}

std::optional<std::size_t> TranscriptMessages::replace(std::vector<MessageSnapshot>&& list) {
  if (&list == &messages) return std::nullopt;
  auto p = firstDifference(messages, list);
  if (!p) return std::nullopt;
  // Moves out just the messages from p on; the equal prefix of the caller's list is left
  // untouched.
  return replaceSuffix(list, *p, [&](std::size_t i) -> MessageSnapshot { return std::move(list[i]); });
}

// Replaces everything from p on with what `take` yields. Both lists must agree before p, and p
// must not exceed either length, as firstDifference guarantees.
template <typename Take>
std::optional<std::size_t> TranscriptMessages::replaceSuffix(const std::vector<MessageSnapshot>& list, std::size_t p,
                                                             Take take) {
  // The common prefix stays as it is held; only the messages from p on are taken over.
  for (std::size_t i = p; i < messages.size(); ++i) indexByID.erase(messages[i].messageID());
  // The old suffix is set aside rather than destroyed, as the repair below needs it to reconstruct
  // the previous list.
  std::vector<MessageSnapshot> oldSuffix(std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(p)),
                                         std::make_move_iterator(messages.end()));
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(p), messages.end());
  // Room for the messages that stream in next, so that appending does not move the whole window each time.
  const std::size_t wanted = list.size() + list.size() / 8 + 16;
  // Grows only when the list no longer fits: 800 messages reserve 800 + 100 + 16 = 916 places.
  if (messages.capacity() < list.size()) messages.reserve(wanted);
  for (std::size_t i = p; i < list.size(); ++i) messages.push_back(take(i));
  if (reindex(p)) return p;

  // Duplicate ids or messages out of order: repair, and report where the repaired list departs from the old one.
  std::vector<MessageSnapshot> previous;
  // The prefix is copied, not moved, because messages still needs it for the repair.
  previous.reserve(p + oldSuffix.size());
  previous.insert(previous.end(), messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(p));
  previous.insert(previous.end(), std::make_move_iterator(oldSuffix.begin()), std::make_move_iterator(oldSuffix.end()));
  messages = normalized(std::move(messages));
  indexByID.clear();
  // The result can be ignored: after normalized the ids are unique and in order.
  reindex(0);
  // Gives no value when the repaired list equals the old one, so duplicates in the input alone do
  // not cause an update.
  return firstDifference(previous, messages);
}

// Applies the batch one message at a time, leaving list and index consistent after each, so a
// repeated id within the batch meets its own earlier version. Returns the lowest position touched.
std::optional<std::size_t> TranscriptMessages::upsert(const std::vector<MessageSnapshot>& batch) {
  std::optional<std::size_t> change;
  for (const auto& m : batch) {
    std::size_t k = messages.size();
    auto held = indexByID.find(m.messageID());
    if (held != indexByID.end()) {
      k = held->second;
      if (messages[k] == m) continue;
      // The old version has to go before the binary search, since its sort keys may differ from
      // the new one's. Index entries are stale until the loop below renumbers them.
      messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(k));
    }
    auto lo = static_cast<std::size_t>(std::lower_bound(messages.begin(), messages.end(), m, comesBefore) -
                                       messages.begin());
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(lo), m);
    // A message moving from k = 5 to lo = 2 shifts everything between, so renumbering starts at 2.
    // For a new id k is the old size, and lo decides.
    const std::size_t from = std::min(lo, k);
    for (std::size_t j = from; j < messages.size(); ++j) indexByID.insert_or_assign(messages[j].messageID(), j);
    change = change ? std::min(*change, from) : from;
  }
  return change;
}

// ---------------------------------------------------------------------------------------------------------------
// Derivation

namespace {

auto countDetail(std::size_t n) {
  return [n] { return "n=" + std::to_string(n); };
}

}  // namespace

TranscriptDerivation::TranscriptDerivation() = default;

std::optional<std::int64_t> TranscriptDerivation::replaceMessages(const std::vector<MessageSnapshot>& messages,
                                                                  const Params& params) {
  return apply(transcriptMessages_.replace(messages), params);
}

std::optional<std::int64_t> TranscriptDerivation::replaceMessages(std::vector<MessageSnapshot>&& messages,
                                                                  const Params& params) {
  return apply(transcriptMessages_.replace(std::move(messages)), params);
}

std::optional<std::int64_t> TranscriptDerivation::upsertMessages(const std::vector<MessageSnapshot>& messages,
                                                                 const Params& params) {
  return apply(transcriptMessages_.upsert(messages), params);
}

std::optional<std::int64_t> TranscriptDerivation::setParams(const Params& params) {
  return apply(std::nullopt, params);
}

// Brings the derived state up to date. No changedFrom means that the list is the same, which
// leaves three cases: equal parameters do nothing, a change outside messageUser needs a new layout
// only, and a change of messageUser runs all the stages.
std::optional<std::int64_t> TranscriptDerivation::apply(std::optional<std::size_t> changedFrom, const Params& params) {
  if (!changedFrom) {
    if (params == params_) return std::nullopt;
    if (params.messageUser == params_.messageUser) {
      params_ = params;
      const auto& groups = grouping_.groups();
      const bool changed = platform::Perf::measure("didSet.rows", countDetail(groups.size()), [&] {
        // groups.size() as first changed group and an empty set of tool uses tell the layout that
        // the groups are as before.
        return rowLayout_.layout(rows_, groups, groups.size(), toolResults_, {}, params_.isWorking,
                                 params_.calendar);
      });
      if (!changed) return std::nullopt;
      rowChanges_.record(rowLayout_.keptRows);
      return std::optional<std::int64_t>(0);
    }
    params_ = params;
    // Starting at the end of the list makes the expansion and pairing stages find nothing to redo,
    // while the message-to-user grouping and the stages after it still run.
    changedFrom = transcriptMessages_.messages.size();
  } else {
    params_ = params;
  }

  const auto& messages = transcriptMessages_.messages;
  const std::size_t a = *changedFrom;

  contextSizes_.update(messages, a);

  const std::size_t x = platform::Perf::measure("didSet.expandParallel", countDetail(messages.size()), [&] {
    // From here on positions refer to the expanded list, where one source message can take several
    // places.
    const std::size_t changed = expansion_.update(messages, a);
    auto reaches = [changed](const std::vector<std::size_t>& positions) {
      return !positions.empty() && positions.back() >= changed;
    };
    // Checked before the update to notice chats and calls about to be dropped, and again after it
    // to notice those added. The positions ascend, so looking at the last one is enough.
    messageUserTailChanged_ = reaches(messageUserPositions_.chats) || reaches(messageUserPositions_.calls);
    messageUserPositions_.update(expansion_.all, changed);
    messageUserTailChanged_ = messageUserTailChanged_ || reaches(messageUserPositions_.chats) ||
                              reaches(messageUserPositions_.calls);
    // Drops the positions at or after the change, then rescans that part, which keeps the vector
    // ascending for the next lower_bound.
    slackPositions_.erase(std::lower_bound(slackPositions_.begin(), slackPositions_.end(), changed),
                          slackPositions_.end());
    for (std::size_t i = changed; i < expansion_.all.size(); ++i) {
      if (TranscriptFacts::mayCarrySlackEvent(expansion_.all[i])) slackPositions_.push_back(i);
    }
    return changed;
  });
  const auto& all = expansion_.all;

  const std::unordered_set<std::string> changedToolUses = platform::Perf::measure(
      "toolResultIndex", countDetail(all.size()), [&] { return pairing_.updateToolResults(toolResults_, all, x); });

  if (!changedToolUses.empty()) {
    platform::Perf::measure("didSet.fingerprints", countDetail(changedToolUses.size()),
                  [&] { updateToolResultFingerprints(changedToolUses); });
  }

  // Has to follow the pairing, as it reads toolResults_ and the set of changed tool uses.
  const std::shared_ptr<const MessageUserGrouping> messageUser = platform::Perf::measure(
      "didSet.messageUser", countDetail(all.size()),
      [&] { return updateMessageUserGrouping(all, expansion_.toolShape(), changedToolUses); });

  const TranscriptGrouping::Result grouped = platform::Perf::measure(
      "groupedMessages", countDetail(all.size()),
      [&] { return grouping_.update(all, x, messageUser, &messageUserPositions_); });

  const auto& groups = grouping_.groups();
  platform::Perf::measure("didSet.rows", countDetail(groups.size()), [&] {
    return rowLayout_.layout(rows_, groups, grouped.firstChangedGroup, toolResults_, changedToolUses,
                             params_.isWorking, params_.calendar);
  });

  // kept is the number of leading rows that can be taken as unchanged. It starts with the layout's
  // own figure and can only fall, first for rows showing a changed result, then for rows reading
  // changed facts.
  std::size_t kept = firstRowShowingResults(changedToolUses, rowLayout_.keptRows);
  platform::Perf::measure("didSet.facts", countDetail(groups.size()), [&] {
    TranscriptFacts facts = TranscriptFacts::build(all, slackPositions_, groups);
    // The old facts are still needed for this comparison, so facts_ is overwritten only
    // afterwards.
    if (!(facts == facts_)) kept = firstRowReadingFacts(facts_, facts, kept);
    facts_ = std::move(facts);
  });
  rowChanges_.record(kept);

  isDistilling_ = grouping_.isDistilling;
  return grouped.rebuilt;
}

// Must run after the pairing: it takes the new results from toolResults_ and drops the fingerprint
// of a tool use that no longer has one.
void TranscriptDerivation::updateToolResultFingerprints(const std::unordered_set<std::string>& changed) {
  for (const auto& u : changed) {
    auto found = toolResults_.find(u);
    if (found != toolResults_.end()) {
      toolResultFingerprints_.insert_or_assign(u, MessageContentFingerprint(found->second));
    } else {
      toolResultFingerprints_.erase(u);
    }
  }
}

std::size_t TranscriptDerivation::firstRowShowingResults(const std::unordered_set<std::string>& changedToolUses,
                                                         std::size_t limit) const {
  // A result whose tool use the layout logs was laid out again with its group; others (a message-to-user call, a
  // compaction call) are found in the rows, the newest first, as they mostly belong to the last rows.
  std::unordered_set<std::string_view> unlogged;
  for (const auto& id : changedToolUses) {
    if (!rowLayout_.groupsOfToolUse.first(id)) unlogged.insert(id);
  }
  std::size_t first = limit;
  const auto holds = [&unlogged](const ChannelMessageGroup& group) {
    bool found = false;
    // The erase stands before `|| found` so that it runs for every message; the other way round,
    // the first hit would stop further ids from being crossed off.
    for (const auto& m : group.messages) found = unlogged.erase(m.messageID()) > 0 || found;
    return found;
  };
  // Rows at or past the limit already count as changed and are not visited: limit 4 with 6 rows
  // looks at 3, 2, 1, 0. A hit does not end the loop, as an earlier row may hold another id; it
  // ends early once each id is found.
  for (std::size_t i = std::min(limit, rows_.size()); i-- > 0 && !unlogged.empty();) {
    bool found = false;
    if (const auto* group = rows_[i].group()) {
      found = holds(*group);
    } else if (const auto* block = rows_[i].workBlock()) {
      for (const auto& g : block->groups) found = holds(g) || found;
    }
    if (found) first = i;
  }
  return first;
}

std::size_t TranscriptDerivation::firstRowReadingFacts(const TranscriptFacts& old, const TranscriptFacts& next,
                                                       std::size_t limit) const {
  // Only a group shown by itself reads the facts: its Slack event the names, its approval tokens their owners.
  const bool names = old.slackNamesVersion != next.slackNamesVersion;
  const bool owners = old.approvalCardOwners != next.approvalCardOwners;
  const std::size_t end = std::min(limit, rows_.size());
  // Goes forward, so the first match is the lowest row. If neither names nor owners changed,
  // nothing matches and the limit comes back as it was.
  for (std::size_t i = 0; i < end; ++i) {
    const auto* group = rows_[i].group();
    if (group && ((names && group->slackEvent) || (owners && !group->approvalTokens.empty()))) return i;
  }
  return limit;
}

// Returns the grouping for the current mode, or null when the mode is off, in which case the call
// cache and the memo are dropped too. Where possible the previous object itself is returned, so
// that later stages can recognise it by its pointer.
std::shared_ptr<const MessageUserGrouping> TranscriptDerivation::updateMessageUserGrouping(
    const std::vector<MessageSnapshot>& all, ToolShape toolShape, const std::unordered_set<std::string>& changedToolUses) {
  if (!params_.messageUser) {
    if (!messageUserCallCache_.empty()) messageUserCallCache_.clear();
    messageUserGroupingMemo_.reset();
    return nullptr;
  }
  MessageUserGroupingKey key;
  key.toolShape = toolShape;
  key.count = all.size();
  if (!all.empty()) key.firstID = all.front().messageID();
  key.brief = *params_.messageUser == MessageUserViewMode::brief;
  if (messageUserGroupingMemo_ && messageUserGroupingMemo_->key == key) return messageUserGroupingMemo_->value;

  // The grouping reads only the chat messages, the calls and the calls' results. When none of those changed (new
  // agent text, other tools and their results), building it again would give the same grouping: keep it.
  if (messageUserGroupingMemo_ && messageUserGroupingMemo_->key.brief == key.brief && !messageUserTailChanged_) {
    const auto& calls = messageUserGroupingMemo_->value->calls;
    // changedToolUses and calls are both keyed by the id of the tool-use message, so one lookup
    // tells whether a result belongs to a message-to-user call.
    const bool callResultChanged = std::any_of(changedToolUses.begin(), changedToolUses.end(),
                                               [&](const std::string& id) { return calls.count(id) > 0; });
    if (!callResultChanged) {
      // The memo takes over the new key, so the next update with this shape already succeeds at
      // the key comparison above.
      messageUserGroupingMemo_->key = std::move(key);
      return messageUserGroupingMemo_->value;
    }
  }

  std::unordered_set<std::string> used;
  MessageUserGrouping grouping(all, messageUserPositions_, toolResults_, key.brief,
                               [&](const MessageSnapshot& use, const MessageSnapshot* result) {
                                 return lookupMessageUserCall(use, result, used);
                               });
  // Prunes only when more than half of the cache is unused: of 100 entries, 49 used ones trigger
  // it (98 < 100), 50 do not. This spares small changes a pass over the whole cache.
  if (2 * used.size() < messageUserCallCache_.size()) {
    for (auto it = messageUserCallCache_.begin(); it != messageUserCallCache_.end();) {
      it = used.count(it->first) > 0 ? std::next(it) : messageUserCallCache_.erase(it);
    }
  }
  // A rebuilt grouping equal to the last one keeps that object, so that the grouping stage need not compare again.
  if (messageUserGroupingMemo_ && *messageUserGroupingMemo_->value == grouping) {
    messageUserGroupingMemo_->key = std::move(key);
    return messageUserGroupingMemo_->value;
  }
  messageUserGroupingMemo_ =
      MessageUserGroupingMemo{std::move(key), std::make_shared<const MessageUserGrouping>(std::move(grouping))};
  return messageUserGroupingMemo_->value;
}

// Looks in this derivation's own cache first, by message id and full comparison, and only then in
// the process-wide one, which has to hash the model data for its key.
MessageUserCall TranscriptDerivation::lookupMessageUserCall(const MessageSnapshot& use, const MessageSnapshot* result,
                                                            std::unordered_set<std::string>& used) {
  // Marked before the lookup, so that hits count as used as well and survive the pruning.
  used.insert(use.messageID());
  auto found = messageUserCallCache_.find(use.messageID());
  if (found != messageUserCallCache_.end()) {
    const CachedCall& cached = found->second;
    // Both absent or both equal. A call cached while its result was pending therefore misses once
    // the result arrives, and the entry is replaced.
    const bool sameResult = result == nullptr ? !cached.result.has_value()
                                              : (cached.result.has_value() && *cached.result == *result);
    if (cached.use == use && sameResult) return cached.call;
  }
  MessageUserCall call = MessageUserParseCache::shared().call(use, result);
  messageUserCallCache_.insert_or_assign(
      use.messageID(),
      CachedCall{use, result != nullptr ? std::optional<MessageSnapshot>(*result) : std::nullopt, call});
  return call;
}

}  // namespace orvek

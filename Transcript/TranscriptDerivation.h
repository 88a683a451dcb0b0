#pragma once

// The incremental derivation of one conversation's transcript: from the ordered message list to the rows the
// transcript list shows, with the side tables the rows need. Every change recomputes only what it can affect,
// resuming each stage from the first changed message. A plain value; it owns all of its state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ChatModel/ContextTimeline.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/MessageUserCall.h"
#include "Transcript/MessageUserGrouping.h"
#include "Transcript/ToolPairing.h"
#include "Transcript/TranscriptCalendar.h"
#include "Transcript/TranscriptFacts.h"
#include "Transcript/TranscriptGrouping.h"
#include "Transcript/TranscriptRowChanges.h"
#include "Transcript/TranscriptRowLayout.h"

namespace orvek {

// A conversation's messages in transcript order (ascending sequence id, then creation time, then message id by
// plain text comparison) with the position of every id.
struct TranscriptMessages {
  std::vector<MessageSnapshot> messages;
  std::unordered_map<std::string, std::size_t> indexByID;

  // Whether a comes strictly before b in transcript order.
  static bool comesBefore(const MessageSnapshot& a, const MessageSnapshot& b);

  // Takes a complete new list (order expected, not trusted); the first changed position, or nothing when the list
  // is unchanged.
  std::optional<std::size_t> replace(const std::vector<MessageSnapshot>& list);
  std::optional<std::size_t> replace(std::vector<MessageSnapshot>&& list);
  // Inserts or replaces a batch of messages (any order); the smallest changed position, or nothing.
  std::optional<std::size_t> upsert(const std::vector<MessageSnapshot>& batch);
  // Records each id's position from `from` on; false on a duplicate id or two neighbours out of order.
  bool reindex(std::size_t from);
  // Deduplicated by id (the later value at the earlier place) and sorted in transcript order.
  static std::vector<MessageSnapshot> normalized(std::vector<MessageSnapshot> list);
  // The length of the common prefix, or nothing when both lists are equal.
  static std::optional<std::size_t> firstDifference(const std::vector<MessageSnapshot>& a,
                                                    const std::vector<MessageSnapshot>& b);

 private:
  template <typename Take>
  std::optional<std::size_t> replaceSuffix(const std::vector<MessageSnapshot>& list, std::size_t firstChange, Take take);
};

class TranscriptDerivation {
 public:
  struct Params {
    std::optional<MessageUserViewMode> messageUser;  // absent turns message-to-user handling off
    bool isWorking = false;
    TranscriptCalendar calendar = TranscriptCalendar::current();

    friend bool operator==(const Params&, const Params&) = default;
  };

  struct MessageUserGroupingKey {
    ToolShape toolShape;
    std::size_t count = 0;
    std::optional<std::string> firstID;
    bool brief = false;
    friend bool operator==(const MessageUserGroupingKey&, const MessageUserGroupingKey&) = default;
  };

  struct MessageUserGroupingMemo {
    MessageUserGroupingKey key;
    std::shared_ptr<const MessageUserGrouping> value;  // shared with the grouping stage, never changed
  };

  struct CachedCall {
    MessageSnapshot use;
    std::optional<MessageSnapshot> result;
    MessageUserCall call;
  };

  using ToolResults = std::unordered_map<std::string, MessageSnapshot>;

  TranscriptDerivation();

  // Each returns nothing when nothing the caller shows changed, else the number of groups rebuilt (0 when only the
  // rows were laid out again).
  std::optional<std::int64_t> replaceMessages(const std::vector<MessageSnapshot>& messages, const Params& params);
  std::optional<std::int64_t> replaceMessages(std::vector<MessageSnapshot>&& messages, const Params& params);
  std::optional<std::int64_t> upsertMessages(const std::vector<MessageSnapshot>& messages, const Params& params);
  std::optional<std::int64_t> setParams(const Params& params);

  const TranscriptMessages& transcriptMessages() const noexcept { return transcriptMessages_; }
  const Params& params() const noexcept { return params_; }
  const std::vector<ChannelMessageRow>& rows() const noexcept { return rows_; }
  const ToolResults& toolResults() const noexcept { return toolResults_; }
  const std::unordered_map<std::string, MessageContentFingerprint>& toolResultFingerprints() const noexcept {
    return toolResultFingerprints_;
  }
  const TranscriptFacts& facts() const noexcept { return facts_; }
  // How many leading rows each change left as they were, with the tool-result fingerprints and facts they read.
  const TranscriptRowChanges& rowChanges() const noexcept { return rowChanges_; }
  bool isDistilling() const noexcept { return isDistilling_; }
  const ContextSizes& contextSizes() const noexcept { return contextSizes_; }
  const std::vector<ChannelMessageGroup>& groups() const noexcept { return grouping_.groups(); }

  // Stage state, for diagnostics and tests.
  const ParallelToolExpansion& expansion() const noexcept { return expansion_; }
  const TranscriptGrouping& grouping() const noexcept { return grouping_; }
  const TranscriptRowLayout& rowLayout() const noexcept { return rowLayout_; }
  const std::unordered_map<std::string, CachedCall>& messageUserCallCache() const noexcept {
    return messageUserCallCache_;
  }
  const std::optional<MessageUserGroupingMemo>& messageUserGroupingMemo() const noexcept {
    return messageUserGroupingMemo_;
  }

 private:
  std::optional<std::int64_t> apply(std::optional<std::size_t> changedFrom, const Params& params);
  void updateToolResultFingerprints(const std::unordered_set<std::string>& changed);
  // The first of the rows before `limit` whose look reads a changed tool result that the layout did not lay out
  // again; `limit` when there is none.
  std::size_t firstRowShowingResults(const std::unordered_set<std::string>& changedToolUses, std::size_t limit) const;
  // The first of the rows before `limit` whose look reads a fact that differs between `old` and `next`.
  std::size_t firstRowReadingFacts(const TranscriptFacts& old, const TranscriptFacts& next, std::size_t limit) const;
  std::shared_ptr<const MessageUserGrouping> updateMessageUserGrouping(const std::vector<MessageSnapshot>& all, ToolShape toolShape,
                                                       const std::unordered_set<std::string>& changedToolUses);
  MessageUserCall lookupMessageUserCall(const MessageSnapshot& use, const MessageSnapshot* result,
                                        std::unordered_set<std::string>& used);

  TranscriptMessages transcriptMessages_;
  Params params_;
  std::vector<ChannelMessageRow> rows_;
  ToolResults toolResults_;
  std::unordered_map<std::string, MessageContentFingerprint> toolResultFingerprints_;
  TranscriptFacts facts_;
  TranscriptRowChanges rowChanges_;
  bool isDistilling_ = false;
  ParallelToolExpansion expansion_;
  ToolPairing pairing_;
  ContextSizes contextSizes_;
  TranscriptGrouping grouping_;
  TranscriptRowLayout rowLayout_;
  std::unordered_map<std::string, CachedCall> messageUserCallCache_;
  std::optional<MessageUserGroupingMemo> messageUserGroupingMemo_;
  MessageUserChat::Positions messageUserPositions_;  // chat messages and calls of expansion_.all
  bool messageUserTailChanged_ = true;  // the last update touched a chat message or a call
  std::vector<std::size_t> slackPositions_;  // messages of expansion_.all that may carry a Slack event
};

}  // namespace orvek

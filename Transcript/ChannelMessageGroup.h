#pragma once

// Message groups: what the transcript shows instead of single messages (one group per user message, per visible
// text or reasoning of an agent turn, per run of tool steps, per status card), their stable ids and spoken labels,
// and the incremental left-to-right fold that builds them from classified messages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEvent.h"
#include "Platform/Instant.h"
#include "Transcript/MessageUserCall.h"
#include "Transcript/TranscriptRole.h"

namespace orvek {

struct ChannelMessageGroupKind {
  enum class Case : std::uint8_t {
    generationDivider,
    user,
    conversationMessage,
    notice,
    agentText,
    agentThinking,
    tools,
    gitInfo,
    warning,
    error,
    distillStatus,
    distilledHandoff,
    inPlaceCompaction,
    carriedForward,
    compactionSummary,
    messageUser,
    slackEvent,
    mcpApp,
  };

  Case value = Case::user;
  std::int64_t generation = 0;  // generationDivider only: the generation of the messages that follow

  constexpr ChannelMessageGroupKind() = default;
  constexpr ChannelMessageGroupKind(Case c) : value(c) {}  // NOLINT(google-explicit-constructor)
  static constexpr ChannelMessageGroupKind generationDivider(std::int64_t generation) {
    ChannelMessageGroupKind kind(Case::generationDivider);
    kind.generation = generation;
    return kind;
  }

  friend constexpr bool operator==(const ChannelMessageGroupKind& a, const ChannelMessageGroupKind& b) {
    return a.value == b.value && (a.value != Case::generationDivider || a.generation == b.generation);
  }
  friend constexpr bool operator==(const ChannelMessageGroupKind& a, Case b) { return a == ChannelMessageGroupKind(b); }
};

// A group's spoken label. Its text is shared by the group's copies (the fold's, the derivation's, the rows'), and a
// label that is one message's text alone shares that message's own copy: a conversation of long replies holds each
// reply once, not once more per label and per copy of its group.
class GroupLabel {
 public:
  GroupLabel() = default;
  explicit GroupLabel(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  explicit GroupLabel(std::shared_ptr<const std::string> shared) : text_(std::move(shared)) {}
  GroupLabel& operator=(std::string text) { return *this = GroupLabel(std::move(text)); }

  const std::string& str() const noexcept { return text_ ? *text_ : none(); }
  operator const std::string&() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
  bool empty() const noexcept { return str().empty(); }
  // Whether both hold one and the same text (not a copy of it).
  bool sharesTextWith(const std::string* text) const noexcept { return text_ && text_.get() == text; }

  friend bool operator==(const GroupLabel& a, const GroupLabel& b) { return a.str() == b.str(); }
  friend bool operator==(const GroupLabel& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const GroupLabel& label) { return out << label.str(); }

 private:
  static const std::string& none() noexcept {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

struct ChannelMessageGroup {
  std::string id;
  ChannelMessageGroupKind kind;
  std::vector<MessageSnapshot> messages;
  platform::Instant timestamp;
  std::vector<MessageContentFingerprint> fingerprints;
  GroupLabel accessibilityLabel;
  std::optional<MessageUserCall> messageUserCall;
  std::vector<MessageUserReaction> reactions;
  std::vector<std::string> approvalTokens;
  std::optional<SlackEvent> slackEvent;

  // The spoken text of a group of this kind and these contents.
  static GroupLabel makeAccessibilityLabel(const ChannelMessageGroupKind& kind,
                                            const std::vector<MessageSnapshot>& messages,
                                            const MessageUserCall* messageUserCall,
                                            const std::vector<MessageUserReaction>& reactions);

  // Messages, label and tokens take no part: a change of content shows through the fingerprints.
  friend bool operator==(const ChannelMessageGroup& a, const ChannelMessageGroup& b) {
    return a.id == b.id && a.kind == b.kind && a.timestamp == b.timestamp && a.fingerprints == b.fingerprints &&
           a.messageUserCall == b.messageUserCall && a.reactions == b.reactions && a.slackEvent == b.slackEvent;
  }
};

// Groups cut off by a rollback, offered back to the fold so that unchanged groups are taken over as they were.
struct GroupReuse {
  std::vector<ChannelMessageGroup> previous;
  std::size_t cursor = 0;
  std::optional<std::unordered_map<std::string, std::size_t>> previousByID;  // id -> index in previous
  std::int64_t rebuilt = 0;

  // The candidate for an id, or null.
  const ChannelMessageGroup* take(const std::string& id);
};

class TranscriptFold {
 public:
  struct Checkpoint {
    std::size_t groupCount = 0;
    std::optional<std::int64_t> currentGen;
    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
  };

  std::vector<ChannelMessageGroup> groups;
  std::vector<MessageSnapshot> toolBuf;
  std::vector<MessageSnapshot> carriedBuf;
  std::optional<std::int64_t> currentGen;
  GroupReuse reuse;

  // Folds one message with its role.
  void append(const MessageSnapshot& message, const TranscriptRole& role);
  void flushTools();
  void flushCarried();
  // Keeps the first checkpoint.groupCount groups, empties the buffers and offers `previous` for reuse. A count
  // beyond the groups held is a programming error and stops the process.
  void restore(const Checkpoint& checkpoint, std::vector<ChannelMessageGroup> previous);

 private:
  void appendSingle(const MessageSnapshot& message, const char* suffix, ChannelMessageGroupKind kind);
  void appendGenerationDivider(const MessageSnapshot& message);
  // The reuse test and, when it fails, the build of a new group.
  void add(std::string id, ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages,
           platform::Instant timestamp, std::optional<MessageUserCall> call, std::vector<MessageUserReaction> reactions,
           std::optional<SlackEvent> slackEvent);
};

}  // namespace orvek

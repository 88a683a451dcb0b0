#pragma once

// Message groups: what the transcript shows instead of single messages (one group per user message, per visible
// text or reasoning of an agent turn, per run of tool steps, per status card), their stable ids and spoken labels,
// and the incremental left-to-right fold that builds them from classified messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

struct ChannelMessageGroup {
  std::string id;
  ChannelMessageGroupKind kind;
  std::vector<MessageSnapshot> messages;
  platform::Instant timestamp;
  std::vector<MessageContentFingerprint> fingerprints;
  std::string accessibilityLabel;
  std::optional<MessageUserCall> messageUserCall;
  std::vector<MessageUserReaction> reactions;
  std::vector<std::string> approvalTokens;
  std::optional<SlackEvent> slackEvent;

  // The spoken text of a group of this kind and these contents.
  static std::string makeAccessibilityLabel(const ChannelMessageGroupKind& kind,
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

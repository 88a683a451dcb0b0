#pragma once

// What a message is in the transcript: whether it is shown at all and, if so, as what.

#include <optional>
#include <vector>

#include "ChatModel/SlackEvent.h"
#include "Transcript/MessageUserCall.h"

namespace orvek {

class MessageSnapshot;
struct MessageUserGrouping;

struct TranscriptRole {
  enum class Kind {
    slackEvent,
    user,
    agent,
    hidden,
    carried,
    gitInfo,
    warning,
    error,
    distillStatus,
    distilledHandoff,
    compactionSummary,
    mcpApp,
    inPlaceCompaction,
    jobNotice,
    notice,
    conversationMessage,
  };

  Kind kind = Kind::hidden;
  // slackEvent
  std::optional<SlackEvent> slackEvent;
  // slackEvent and user
  std::vector<MessageUserReaction> reactions;
  // agent
  bool thinking = false;
  bool text = false;
  std::optional<MessageUserCall> messageUserCall;
  bool tool = false;

  static TranscriptRole of(Kind kind) {
    TranscriptRole role;
    role.kind = kind;
    return role;
  }

  // The role of one message, given the transcript's message-to-user grouping (null when there is none) and
  // whether the message is a superseded distillation status.
  static TranscriptRole classify(const MessageSnapshot& message, const MessageUserGrouping* grouping,
                                 bool superseded);

  friend bool operator==(const TranscriptRole&, const TranscriptRole&) = default;
};

namespace TranscriptRules {

// Whether a message has anything to show.
bool isDisplayable(const MessageSnapshot& message);
// Whether a message stays visible under the brief view of message-to-user calls.
bool isVisibleInBrief(const MessageSnapshot& message, const MessageUserGrouping* grouping);
// The message-to-user call of a "message_user" tool-use message, or null.
const MessageUserCall* messageUserCall(const MessageSnapshot& message, const MessageUserGrouping* grouping);

}  // namespace TranscriptRules

}  // namespace orvek

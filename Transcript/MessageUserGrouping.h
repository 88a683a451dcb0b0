#pragma once

// The message-to-user view of a transcript: every "message_user" call keyed by its tool-use message, each with the
// transcript message it refers to resolved, and the reactions gathered per target message.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Transcript/MessageUserCall.h"

namespace orvek {

class MessageSnapshot;

// Which messages are chat messages the user typed, as opposed to tool results and injected records.
namespace MessageUserChat {

// The user-data keys a chat message of the user may carry.
inline constexpr std::array<std::string_view, 3> allowedUserDataKeys = {"compaction_carried",
                                                                        "carried_from_sequence_id",
                                                                        "live_delivery_id"};

bool isChatMessage(const MessageSnapshot& message);
// The sequence id a compaction-carried message had before; otherwise the message's own sequence id.
std::int64_t carriedSequenceID(const MessageSnapshot& message);
// The reply target found locally (before the agent's result arrives): the newest chat message with that carried
// sequence id, with a one-line excerpt of its text; the empty display when there is none.
MessageUserDisplay replyDisplay(std::int64_t sequenceID, const std::vector<MessageSnapshot>& messages);

// Where the chat messages and the "message_user" tool uses of a list are: positions in ascending order. The
// derivation keeps these current as the list changes, so that building the grouping visits only those messages.
struct Positions {
  std::vector<std::size_t> chats;
  std::vector<std::size_t> calls;

  static Positions of(const std::vector<MessageSnapshot>& messages);
  // Drops the positions at or after `from` and records those of messages[from...].
  void update(const std::vector<MessageSnapshot>& messages, std::size_t from);
};

MessageUserDisplay replyDisplay(std::int64_t sequenceID, const std::vector<MessageSnapshot>& messages,
                                const Positions& positions);

}  // namespace MessageUserChat

struct MessageUserTargetResolver {
  std::unordered_set<std::string> ids;
  std::unordered_map<std::int64_t, std::string> bySequence;

  MessageUserTargetResolver() = default;
  explicit MessageUserTargetResolver(const std::vector<MessageSnapshot>& messages);
  MessageUserTargetResolver(const std::vector<MessageSnapshot>& messages, const MessageUserChat::Positions& positions);

  // The id of the user chat message a display refers to: its reported message id when that names a chat message
  // of the list, else the chat message of its reported sequence id.
  std::optional<std::string> resolve(const MessageUserDisplay& display) const;
};

struct MessageUserGrouping {
  // (tool-use message, result message or null) -> call
  using CallProvider = std::function<MessageUserCall(const MessageSnapshot&, const MessageSnapshot*)>;
  using ToolResults = std::unordered_map<std::string, MessageSnapshot>;

  std::unordered_map<std::string, MessageUserCall> calls;
  std::unordered_map<std::string, std::vector<MessageUserReaction>> reactions;
  bool brief = false;

  MessageUserGrouping() = default;
  MessageUserGrouping(const std::vector<MessageSnapshot>& messages, const ToolResults& toolResults, bool brief,
                      const CallProvider& call);
  // The same grouping, visiting only the messages at the given positions.
  MessageUserGrouping(const std::vector<MessageSnapshot>& messages, const MessageUserChat::Positions& positions,
                      const ToolResults& toolResults, bool brief, const CallProvider& call);

  static std::unordered_map<std::string, std::vector<MessageUserReaction>> reactionsOf(
      const std::vector<MessageUserCall>& calls, const MessageUserTargetResolver& resolver);
  static std::unordered_map<std::string, std::vector<MessageUserReaction>> reactionsOf(
      const std::vector<const MessageUserCall*>& calls, const MessageUserTargetResolver& resolver);

  friend bool operator==(const MessageUserGrouping&, const MessageUserGrouping&) = default;
};

}  // namespace orvek

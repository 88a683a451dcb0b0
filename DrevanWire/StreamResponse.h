#pragma once

// Frames of a VM's agent event stream (also the reply of the conversation endpoint) and the records inside them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanMessage.h"
#include "DrevanWire/WireCoding.h"
#include "DrevanWire/WireHash.h"

namespace DrevanWire {

// One arbitrary JSON value kept as compact UTF-8 JSON text (equal in value to the source, not a copy of its bytes).
struct AnyJSON {
  std::string rawData;

  friend bool operator==(const AnyJSON&, const AnyJSON&) = default;
};

void fromJson(const platform::JsonValue& json, AnyJSON& out);

struct ConversationReadReceipt {
  std::string conversationID;
  std::int64_t readAt = 0;

  friend bool operator==(const ConversationReadReceipt&, const ConversationReadReceipt&) = default;
};

void fromJson(const platform::JsonValue& json, ConversationReadReceipt& out);
boost::json::value toJson(const ConversationReadReceipt& value);

struct ConversationUnreadMark {
  std::string conversationID;
  std::int64_t unreadAt = 0;

  friend bool operator==(const ConversationUnreadMark&, const ConversationUnreadMark&) = default;
};

void fromJson(const platform::JsonValue& json, ConversationUnreadMark& out);
boost::json::value toJson(const ConversationUnreadMark& value);

// The read state of one VM.
struct ConversationReads {
  std::int64_t firstSeenAt = 0;
  std::vector<ConversationReadReceipt> receipts;
  std::vector<ConversationUnreadMark> unreadMarks;

  friend bool operator==(const ConversationReads&, const ConversationReads&) = default;
};

void fromJson(const platform::JsonValue& json, ConversationReads& out);

struct StreamDelta {
  std::string type;
  std::string text;
  std::optional<std::int64_t> index;

  friend bool operator==(const StreamDelta&, const StreamDelta&) = default;
};

void fromJson(const platform::JsonValue& json, StreamDelta& out);

// One JSON-Patch operation on a conversation list.
struct ConversationListPatchOp {
  std::string op;
  std::string path;
  std::optional<std::string> from;
  std::optional<AnyJSON> value;  // a missing "value" and "value": null both give none
};

void fromJson(const platform::JsonValue& json, ConversationListPatchOp& out);

struct ConversationListPatchEvent {
  std::optional<std::string> oldHash;
  std::string newHash;
  std::vector<ConversationListPatchOp> patch;
  std::optional<std::string> at;  // held as text
  std::optional<bool> reset;
};

void fromJson(const platform::JsonValue& json, ConversationListPatchEvent& out);

// One frame: a bag of optional parts; what it means follows from which are present.
struct StreamResponse {
  std::optional<std::string> conversationID;
  std::optional<std::vector<DrevanMessage>> messages;
  std::optional<Conversation> conversation;
  std::optional<ConversationState> conversationState;
  std::optional<bool> heartbeat;
  std::optional<ConversationListUpdate> conversationListUpdate;
  std::optional<ConversationListPatchEvent> conversationListPatch;
  std::optional<bool> snapshotComplete;
  std::optional<StreamDelta> streamDelta;
  std::optional<ConversationReads> conversationReads;
  std::optional<ConversationReadReceipt> conversationRead;
  std::optional<ConversationUnreadMark> conversationUnread;
  std::optional<std::int64_t> maxSequenceID;
};

void fromJson(const platform::JsonValue& json, StreamResponse& out);

// The conversation a frame's text names ("conversation_id" at its top level), read from a frame that does not
// decode: from its JSON when that parses, else from the first "conversation_id": "..." pair in the text (a string
// without escapes). Nothing when neither gives a non-empty UTF-8 name.
std::optional<std::string> conversationIDOfFrameText(std::string_view text);

}  // namespace DrevanWire

template <>
struct std::hash<DrevanWire::StreamDelta> {
  std::size_t operator()(const DrevanWire::StreamDelta& v) const noexcept {
    return DrevanWire::hashFields(v.type, v.text, v.index);
  }
};

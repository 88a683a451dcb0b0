#include "DrevanWire/StreamResponse.h"

#include "Platform/Json.h"

namespace DrevanWire {

namespace {

void capture(const platform::JsonValue& json, std::string& out) {
  const boost::json::value& raw = json.raw();
  switch (raw.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::string: platform::appendJsonStringLiteral(out, json.stringView()); return;
    case boost::json::kind::bool_: out += raw.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      if (auto i = json.exactInt64()) {
        out += std::to_string(*i);
      } else {
        out += platform::shortestDoubleText(json.number());
      }
      return;
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      json.object().forEach([&](std::string_view key, const platform::JsonValue& v) {
        if (!first) out += ',';
        first = false;
        platform::appendJsonStringLiteral(out, key);
        out += ':';
        capture(v, out);
      });
      out += '}';
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      json.array().forEach([&](const platform::JsonValue& v) {
        if (!first) out += ',';
        first = false;
        capture(v, out);
      });
      out += ']';
      return;
    }
  }
  out += "null";
}

}  // namespace

void fromJson(const platform::JsonValue& json, AnyJSON& out) {
  out.rawData.clear();
  capture(json, out.rawData);
}

void fromJson(const platform::JsonValue& json, ConversationReadReceipt& out) {
  auto o = json.object();
  out.conversationID = o.required<std::string>("conversation_id");
  out.readAt = o.required<std::int64_t>("read_at");
}

boost::json::value toJson(const ConversationReadReceipt& value) {
  return platform::JsonObjectBuilder().set("conversation_id", value.conversationID).set("read_at", value.readAt).build();
}

void fromJson(const platform::JsonValue& json, ConversationUnreadMark& out) {
  auto o = json.object();
  out.conversationID = o.required<std::string>("conversation_id");
  out.unreadAt = o.required<std::int64_t>("unread_at");
}

boost::json::value toJson(const ConversationUnreadMark& value) {
  return platform::JsonObjectBuilder()
      .set("conversation_id", value.conversationID)
      .set("unread_at", value.unreadAt)
      .build();
}

void fromJson(const platform::JsonValue& json, ConversationReads& out) {
  auto o = json.object();
  out.firstSeenAt = o.required<std::int64_t>("first_seen_at");
  out.receipts = o.value<std::vector<ConversationReadReceipt>>("receipts", {});
  out.unreadMarks = o.value<std::vector<ConversationUnreadMark>>("unread_marks", {});
}

void fromJson(const platform::JsonValue& json, StreamDelta& out) {
  auto o = json.object();
  out.type = o.required<std::string>("type");
  out.text = o.required<std::string>("text");
  out.index = o.optional<std::int64_t>("index");
}

void fromJson(const platform::JsonValue& json, ConversationListPatchOp& out) {
  auto o = json.object();
  out.op = o.required<std::string>("op");
  out.path = o.required<std::string>("path");
  out.from = o.optional<std::string>("from");
  out.value = o.optional<AnyJSON>("value");
}

void fromJson(const platform::JsonValue& json, ConversationListPatchEvent& out) {
  auto o = json.object();
  out.oldHash = o.optional<std::string>("old_hash");
  out.newHash = o.required<std::string>("new_hash");
  out.patch = o.required<std::vector<ConversationListPatchOp>>("patch");
  out.at = o.optional<std::string>("at");
  out.reset = o.optional<bool>("reset");
}

void fromJson(const platform::JsonValue& json, StreamResponse& out) {
  auto o = json.object();
  out.conversationID = o.optional<std::string>("conversation_id");
  out.messages = o.optional<std::vector<DrevanMessage>>("messages");
  out.conversation = o.optional<Conversation>("conversation");
  out.conversationState = o.optional<ConversationState>("conversation_state");
  out.heartbeat = o.optional<bool>("heartbeat");
  out.conversationListUpdate = o.optional<ConversationListUpdate>("conversation_list_update");
  out.conversationListPatch = o.optional<ConversationListPatchEvent>("conversation_list_patch");
  out.snapshotComplete = o.optional<bool>("snapshot_complete");
  out.streamDelta = o.optional<StreamDelta>("stream_delta");
  out.conversationReads = o.optional<ConversationReads>("conversation_reads");
  out.conversationRead = o.optional<ConversationReadReceipt>("conversation_read");
  out.conversationUnread = o.optional<ConversationUnreadMark>("conversation_unread");
  out.maxSequenceID = o.optional<std::int64_t>("max_sequence_id");
}

}  // namespace DrevanWire

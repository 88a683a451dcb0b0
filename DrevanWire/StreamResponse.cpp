/*
 * Builds the stream records from parsed JSON, and pulls a conversation ID out of raw frame text.
 * The BOOST_DESCRIBE_STRUCT lists name the members that decodeDescribed and encodeDescribed work
 * from, so most fromJson and toJson overloads only choose a key coding. AnyJSON is the exception:
 * its value is written back out as text by a recursive walk. The ID lookup uses none of these
 * records and starts from the text itself.
 */
#include "DrevanWire/StreamResponse.h"
#include "Platform/Json.h"

#include "Platform/DescribedJson.h"
#include "Platform/Text.h"

#include <boost/json.hpp>

namespace DrevanWire {

namespace {

// Appends to out and never clears it, which lets the recursive calls build one text: {"a": [1,
// null]} comes out as {"a":[1,null]}.
void capture(const platform::JsonValue& json, std::string& out) {
  const boost::json::value& raw = json.raw();
  switch (raw.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::string: platform::appendJsonStringLiteral(out, json.stringView()); return;
    case boost::json::kind::bool_: out += raw.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      // All three number kinds try the integer form first; only a number that exactInt64 does not
      // accept goes through its double text.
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
  // Reached only if the kind matches no case, since each case returns; out still gains a complete
  // JSON value.
  out += "null";
}

}  // namespace

void fromJson(const platform::JsonValue& json, AnyJSON& out) {
  // Without this, decoding 1 and then 2 into the same object would leave "12".
  out.rawData.clear();
  capture(json, out.rawData);
}

// A field added to a struct must be added to its list too, or the described decoding will not see
// it.
BOOST_DESCRIBE_STRUCT(ConversationReadReceipt, (), (conversationID, readAt))
BOOST_DESCRIBE_STRUCT(ConversationUnreadMark, (), (conversationID, unreadAt))
BOOST_DESCRIBE_STRUCT(ConversationReads, (), (firstSeenAt, receipts, unreadMarks))
BOOST_DESCRIBE_STRUCT(StreamDelta, (), (type, text, index))
BOOST_DESCRIBE_STRUCT(ConversationListPatchOp, (), (op, path, from, value))
BOOST_DESCRIBE_STRUCT(ConversationListPatchEvent, (), (oldHash, newHash, patch, at, reset))
BOOST_DESCRIBE_STRUCT(StreamResponse, (),
                      (conversationID, messages, conversation, conversationState, heartbeat, conversationListUpdate,
                       conversationListPatch, snapshotComplete, streamDelta, conversationReads, conversationRead,
                       conversationUnread, maxSequenceID))

namespace {

// A VM's read state may leave out either list.
struct ConversationReadsCoding {
  using keys = platform::SnakeCaseKeys;
  // These are C++ member names, not snake_case keys, so they must follow any renaming of the
  // fields.
  static constexpr std::string_view defaulted[] = {"receipts", "unreadMarks"};
};

}  // namespace

void fromJson(const platform::JsonValue& json, ConversationReadReceipt& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

boost::json::value toJson(const ConversationReadReceipt& value) {
  return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
}

void fromJson(const platform::JsonValue& json, ConversationUnreadMark& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

boost::json::value toJson(const ConversationUnreadMark& value) {
  return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
}

void fromJson(const platform::JsonValue& json, ConversationReads& out) {
  platform::decodeDescribed<ConversationReadsCoding>(json, out);
}

void fromJson(const platform::JsonValue& json, StreamDelta& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationListPatchOp& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationListPatchEvent& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, StreamResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

std::optional<std::string> conversationIDOfFrameText(std::string_view text) {
  // Returns a copy because the view may point into the parsed tree, which is gone once the
  // function returns.
  auto usable = [](std::string_view id) -> std::optional<std::string> {
    if (id.empty() || !platform::isValidUtf8(id)) return std::nullopt;
    return std::string(id);
  };
  boost::system::error_code error;
  const boost::json::value parsed = platform::parseJson(std::string_view(text.data(), text.size()), error);
  // Once the text parses, the tree's answer is final: {"a":{"conversation_id":"x"}} gives nothing,
  // while the text search below ignores nesting.
  if (!error) {
    const auto* object = parsed.if_object();
    if (!object) return std::nullopt;
    const auto* id = object->if_contains("conversation_id");
    if (!id || !id->is_string()) return std::nullopt;
    const auto& s = id->get_string();
    return usable(std::string_view(s.data(), s.size()));
  }
  const std::string_view key = "\"conversation_id\"";
  for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    auto skipSpace = [&] {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    skipSpace();
    // The same characters may be a string value rather than a key; without a colon the search
    // moves on.
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    skipSpace();
    if (i >= text.size() || text[i] != '"') continue;
    // The scan below compares unsigned bytes, because a signed char would make UTF-8 bytes from
    // 0x80 up look like control characters.
    const std::size_t start = ++i;
    while (i < text.size() && text[i] != '"' && text[i] != '\\' && static_cast<unsigned char>(text[i]) >= 0x20) ++i;
    // Only a closing quote completes the ID, so text cut off after "ab yields no shortened name.
    if (i >= text.size() || text[i] != '"') continue;
    // The first complete pair decides, even when its ID is empty or not UTF-8.
    return usable(text.substr(start, i - start));
  }
  return std::nullopt;
}

}  // namespace DrevanWire

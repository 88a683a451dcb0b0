/*
 * Converts chat requests, their options and context, and the agent's version and model records to
 * or from JSON. Most types go through their described member lists with snake_case keys, while
 * fields that may be left out are written by hand.
 */
#include "DrevanWire/ChatRequest.h"

#include "Platform/DescribedJson.h"

namespace DrevanWire {

// Unset and empty strings are both dropped, so a payload with neither field set becomes an empty
// object.
boost::json::value toJson(const ConversationOptionsPayload& value) {
  platform::JsonObjectBuilder b;
  if (!isNilOrEmpty(value.thinkingLevel)) b.set("thinking_level", *value.thinkingLevel);
  if (!isNilOrEmpty(value.profile)) b.set("profile", *value.profile);
  return std::move(b).build();
}

// These lists drive the coding: a member added to a struct but not here is neither read nor
// written.
BOOST_DESCRIBE_STRUCT(McpAppContext, (), (source, text))
// The members always written; queue and appContext follow their own rules below.
BOOST_DESCRIBE_STRUCT(ChatRequest, (), (message, model, cwd, conversationOptions))
BOOST_DESCRIBE_STRUCT(DrevanVersion, (), (version, tag, commit, commitTime, capabilities))
BOOST_DESCRIBE_STRUCT(DrevanModelInfo, (),
                      (id, displayName, source, ready, maxContextTokens, isDefault, tier, supportsReasoning,
                       reasoningLevels, defaultReasoningLevel))

namespace {

struct DrevanModelInfoCoding {
  using keys = platform::SnakeCaseKeys;
  // Entries are C++ member names, "isDefault" and not "is_default", so renaming a member means
  // changing it here too.
  static constexpr std::string_view defaulted[] = {"ready", "isDefault", "tier", "supportsReasoning",
                                                   "reasoningLevels"};
};

}  // namespace

void fromJson(const platform::JsonValue& json, McpAppContext& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

boost::json::value toJson(const McpAppContext& value) {
  return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
}

boost::json::value toJson(const ChatRequest& value) {
  platform::JsonObjectBuilder b;
  platform::encodeDescribedMembers<platform::SnakeCaseKeys>(value, b);
  // False is expressed by leaving the key out; "queue": false is never sent.
  if (value.queue) b.set("queue", true);
  if (!value.appContext.empty()) b.set("app_context", value.appContext);
  return std::move(b).build();
}

std::string encodeChatRequest(const ChatRequest& value) { return platform::encodeJson(value); }

void fromJson(const platform::JsonValue& json, DrevanVersion& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DrevanModelInfo& out) {
  platform::decodeDescribed<DrevanModelInfoCoding>(json, out);
}

// Shares its coding struct with the decoder above, keeping keys the same both ways.
boost::json::value toJson(const DrevanModelInfo& value) {
  return platform::encodeDescribed<DrevanModelInfoCoding>(value);
}

}  // namespace DrevanWire

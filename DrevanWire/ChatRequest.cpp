#include "DrevanWire/ChatRequest.h"

#include "Platform/DescribedJson.h"

namespace DrevanWire {

boost::json::value toJson(const ConversationOptionsPayload& value) {
  platform::JsonObjectBuilder b;
  if (!isNilOrEmpty(value.thinkingLevel)) b.set("thinking_level", *value.thinkingLevel);
  return std::move(b).build();
}

BOOST_DESCRIBE_STRUCT(ChatRequest, (), (message, model, cwd, conversationOptions))
BOOST_DESCRIBE_STRUCT(DrevanVersion, (), (version, tag, commit, commitTime, capabilities))
BOOST_DESCRIBE_STRUCT(DrevanModelInfo, (), (id, displayName, source, ready, maxContextTokens))

boost::json::value toJson(const ChatRequest& value) {
  return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
}

std::string encodeChatRequest(const ChatRequest& value) { return platform::encodeJson(value); }

void fromJson(const platform::JsonValue& json, DrevanVersion& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DrevanModelInfo& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace DrevanWire

#include "DrevanWire/ChatRequest.h"

#include "Platform/Json.h"

namespace DrevanWire {

boost::json::value toJson(const ConversationOptionsPayload& value) {
  platform::JsonObjectBuilder b;
  if (!isNilOrEmpty(value.thinkingLevel)) b.set("thinking_level", *value.thinkingLevel);
  return std::move(b).build();
}

boost::json::value toJson(const ChatRequest& value) {
  return platform::JsonObjectBuilder()
      .set("message", value.message)
      .set("model", value.model)
      .set("cwd", value.cwd)
      .set("conversation_options", value.conversationOptions)
      .build();
}

std::string encodeChatRequest(const ChatRequest& value) { return platform::encodeJson(value); }

void fromJson(const platform::JsonValue& json, DrevanVersion& out) {
  auto o = json.object();
  out.version = o.optional<std::string>("version");
  out.tag = o.optional<std::string>("tag");
  out.commit = o.optional<std::string>("commit");
  out.commitTime = o.optional<std::string>("commit_time");
  out.capabilities = o.optional<std::vector<std::string>>("capabilities");
}

void fromJson(const platform::JsonValue& json, DrevanModelInfo& out) {
  auto o = json.object();
  out.id = o.required<std::string>("id");
  out.displayName = o.optional<std::string>("display_name");
  out.source = o.optional<std::string>("source");
  out.ready = o.required<bool>("ready");
  out.maxContextTokens = o.optional<std::int64_t>("max_context_tokens");
}

}  // namespace DrevanWire

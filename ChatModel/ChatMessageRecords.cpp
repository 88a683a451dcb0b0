#include "ChatModel/ChatMessageRecords.h"

#include <algorithm>
#include <vector>

#include "Platform/Json.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, DrevanMessage& out) {
  auto o = json.object();
  out.messageID = o.required<std::string>("message_id");
  out.conversationID = o.required<std::string>("conversation_id");
  out.sequenceID = o.required<std::int64_t>("sequence_id");
  out.type = o.required<std::string>("type");
  out.llmData = o.optional<std::string>("llm_data");
  out.userData = o.optional<std::string>("user_data");
  out.usageData = o.optional<std::string>("usage_data");
  out.createdAt = o.required<platform::Instant>("created_at");
  out.displayData = o.optional<std::string>("display_data");
  out.endOfTurn = o.optional<bool>("end_of_turn");
  out.generation = o.optional<std::int64_t>("generation");
  out.otherUsageData = o.optional<std::string>("other_usage_data");
}

std::optional<DrevanMessage::ScreenshotInfo> screenshot(const LLMContentBlock& block) {
  if (!block.toolResult) return std::nullopt;
  for (const LLMContentBlock& nested : *block.toolResult) {
    if (nested.displayImageURL && nested.mediaType && nested.mediaType->rfind("image/", 0) == 0) {
      return DrevanMessage::ScreenshotInfo{*nested.displayImageURL, nested.displayWidth, nested.displayHeight};
    }
  }
  return std::nullopt;
}

}  // namespace orvek

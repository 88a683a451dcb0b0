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

namespace {

std::optional<std::string> scalarText(const AnyCodable& value, bool allowEmptyText) {
  if (const std::string* s = value.string()) {
    if (s->empty() && !allowEmptyText) return std::nullopt;
    return *s;
  }
  if (const std::int64_t* i = value.integer()) return std::to_string(*i);
  if (const double* d = value.number()) return platform::shortestDoubleText(*d);
  if (const bool* b = value.boolean()) return std::string(*b ? "true" : "false");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toolInputSummary(const LLMContentBlock* block) {
  if (block == nullptr || !block->toolInput) return std::nullopt;
  const AnyCodable::Object* map = block->toolInput->object();
  if (map == nullptr) return std::nullopt;
  static const char* const kPreferred[] = {"command", "pattern", "file_path", "path", "query", "url", "stdin", "slug"};
  for (const char* key : kPreferred) {
    auto it = map->find(key);
    if (it == map->end()) continue;
    if (auto text = scalarText(it->second, false)) return text;
  }
  // std::map keeps its keys in ascending order.
  std::string out;
  bool any = false;
  for (const auto& [key, value] : *map) {
    auto text = scalarText(value, false);
    if (!text) continue;
    if (any) out += "\n";
    out += key + ": " + *text;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<std::string> toolResultText(const LLMContentBlock& block) {
  if (block.toolResult && !block.toolResult->empty()) {
    std::string joined;
    bool any = false;
    for (const LLMContentBlock& nested : *block.toolResult) {
      if (!nested.text || nested.text->empty()) continue;
      if (any) joined += "\n";
      joined += *nested.text;
      any = true;
    }
    if (any) return joined;
  }
  if (block.text && !block.text->empty()) return block.text;
  return std::nullopt;
}

}  // namespace orvek

/*
 * Decodes stored messages through a described field list and picks the screenshot out of a tool
 * result.
 */
#include "ChatModel/ChatMessageRecords.h"

#include <algorithm>
#include <vector>

#include "Platform/DescribedJson.h"

namespace orvek {

// The decoder sees only the members named here.
BOOST_DESCRIBE_STRUCT(DrevanMessage, (),
                      (messageID, conversationID, sequenceID, type, llmData, userData, usageData, createdAt,
                       displayData, endOfTurn, generation, otherUsageData))

void fromJson(const platform::JsonValue& json, DrevanMessage& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

std::optional<DrevanMessage::ScreenshotInfo> screenshot(const LLMContentBlock& block) {
  if (!block.toolResult) return std::nullopt;
  for (const LLMContentBlock& nested : *block.toolResult) {
    // Searching from position 0 makes this a prefix test; an image lacking a display URL is passed
    // over and the search goes on.
    if (nested.displayImageURL && nested.mediaType && nested.mediaType->rfind("image/", 0) == 0) {
      return DrevanMessage::ScreenshotInfo{*nested.displayImageURL, nested.displayWidth, nested.displayHeight};
    }
  }
  return std::nullopt;
}

}  // namespace orvek

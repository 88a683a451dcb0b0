#pragma once

// The chat model's read-only views of the agent's stored message, model message and content blocks, and the
// values the message model takes from a content block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DrevanWire/DrevanMessage.h"
#include "Platform/Instant.h"

namespace orvek {

// Free-form JSON values and the model message with its content blocks decode exactly as the agent's own records:
// required "Role", "Content" and "Type", optional keys absent when missing or null, a wrong kind failing the whole.
using AnyCodable = DrevanWire::AnyCodable;
using LLMContentBlock = DrevanWire::LLMContentBlock;
using LLMMessage = DrevanWire::LLMMessage;

// One stored message of a conversation, as the chat model reads it (JSON keys in snake_case).
struct DrevanMessage {
  struct ScreenshotInfo {
    std::string path;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    friend bool operator==(const ScreenshotInfo&, const ScreenshotInfo&) = default;
  };

  std::string messageID;
  std::string conversationID;
  std::int64_t sequenceID = 0;
  std::string type;
  std::optional<std::string> llmData;
  std::optional<std::string> userData;
  std::optional<std::string> usageData;
  platform::Instant createdAt;
  std::optional<std::string> displayData;
  std::optional<bool> endOfTurn;
  std::optional<std::int64_t> generation;
  std::optional<std::string> otherUsageData;

  const std::string& id() const noexcept { return messageID; }

  friend bool operator==(const DrevanMessage&, const DrevanMessage&) = default;
};

// Decodes a stored message; "created_at" follows the decode's date rule. Throws platform::JsonError.
void fromJson(const platform::JsonValue& json, DrevanMessage& out);

// The first nested result block that carries an image with a display URL.
std::optional<DrevanMessage::ScreenshotInfo> screenshot(const LLMContentBlock& block);
// A one-line summary of a tool call's input, and the text of a tool result, as the agent's records derive them.
using DrevanWire::toolInputSummary;
using DrevanWire::toolResultText;

}  // namespace orvek

#pragma once

// One message of a conversation and the model content carried inside it as JSON text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DrevanWire/WireCoding.h"
#include "Platform/Instant.h"

namespace DrevanWire {

// A JSON value of any shape. A number that reads as a 64-bit integer is an integer; other numbers are doubles.
struct AnyCodable {
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  using Object = std::map<std::string, AnyCodable>;
  using Array = std::vector<AnyCodable>;
  using Value = std::variant<Null, std::string, std::int64_t, double, bool, Object, Array>;

  Value value;

  bool isNull() const noexcept { return std::holds_alternative<Null>(value); }
  const std::string* string() const noexcept { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&value); }
  const double* number() const noexcept { return std::get_if<double>(&value); }
  const bool* boolean() const noexcept { return std::get_if<bool>(&value); }
  const Object* object() const noexcept { return std::get_if<Object>(&value); }
  const Array* array() const noexcept { return std::get_if<Array>(&value); }

  friend bool operator==(const AnyCodable& a, const AnyCodable& b);
};

void fromJson(const platform::JsonValue& json, AnyCodable& out);
boost::json::value toJson(const AnyCodable& value);

// Kinds of model content blocks; the raw value is the wire number under "Type".
enum class ContentBlockType : std::int64_t {
  text = 2,
  thinking = 3,
  redactedThinking = 4,
  toolUse = 5,
  toolResult = 6,
  serverToolUse = 7,
  webSearchToolResult = 8,
  webSearchResult = 9,
};

inline constexpr ContentBlockType kAllContentBlockTypes[] = {
    ContentBlockType::text,          ContentBlockType::thinking,           ContentBlockType::redactedThinking,
    ContentBlockType::toolUse,       ContentBlockType::toolResult,         ContentBlockType::serverToolUse,
    ContentBlockType::webSearchToolResult, ContentBlockType::webSearchResult,
};

std::optional<ContentBlockType> contentBlockType(std::int64_t wireNumber) noexcept;

// "\"Type\":" followed by the wire number, e.g. "\"Type\":6" for toolResult: a byte needle for raw model content.
std::string jsonTypeNeedle(ContentBlockType type);

struct LLMContentBlock {
  std::optional<std::string> id;
  std::int64_t type = 0;  // the plain wire number; numbers outside ContentBlockType still decode
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> toolName;
  std::optional<AnyCodable> toolInput;
  std::optional<std::string> toolUseID;
  std::optional<bool> toolError;
  std::optional<AnyCodable> display;
  std::optional<std::string> mediaType;
  std::optional<std::string> displayImageURL;
  std::optional<std::int64_t> displayWidth;
  std::optional<std::int64_t> displayHeight;
  std::optional<std::vector<LLMContentBlock>> toolResult;

  bool isText() const noexcept { return type == 2; }
  bool isThinking() const noexcept { return type == 3 || type == 4; }
  bool isToolUse() const noexcept { return type == 5; }
  bool isToolResult() const noexcept { return type == 6; }
  // A block whose display is an object with "type" equal to the string "app_context".
  bool isAppContext() const noexcept;
};

void fromJson(const platform::JsonValue& json, LLMContentBlock& out);

// A summary of a tool call's input: the first of "command", "pattern", "file_path", "path", "query", "url",
// "stdin", "slug" with a non-empty scalar value, else every scalar member as "key: value", one a line in key order.
// Absent for an absent block, an input that is not an object, or one with no scalar member.
std::optional<std::string> toolInputSummary(const LLMContentBlock* toolUse);

// The text of a tool result: its non-empty nested texts joined by line feeds, else its own non-empty text.
std::optional<std::string> toolResultText(const LLMContentBlock& block);

struct LLMMessage {
  std::int64_t role = 0;
  std::vector<LLMContentBlock> content;
  std::optional<bool> endOfTurn;
};

void fromJson(const platform::JsonValue& json, LLMMessage& out);

struct DrevanMessage {
  std::string messageID;
  std::string conversationID;
  std::int64_t sequenceID = 0;
  std::string type;
  std::optional<std::string> llmData;
  std::optional<std::string> userData;
  std::optional<std::string> usageData;
  std::optional<std::string> otherUsageData;
  platform::Instant createdAt;
  std::optional<std::string> displayData;
  std::optional<bool> endOfTurn;
  std::optional<std::int64_t> generation;

  const std::string& id() const noexcept { return messageID; }

  // The user data of a warning message.
  struct WarningUserData {
    std::optional<std::string> text;
    std::optional<std::string> suppressionText;
  };

  // The display fields of one message.
  struct Derived {
    std::string displayText;
    std::optional<std::string> thinkingText;
    bool isToolUse = false;
    std::optional<std::string> toolName;
    std::optional<std::string> toolInputSummary;
    std::optional<std::string> toolUseID;
    std::optional<std::string> toolResultText;
    std::optional<std::string> screenshotPath;
    std::optional<std::int64_t> screenshotWidth;
    std::optional<std::int64_t> screenshotHeight;
    std::int64_t toolBlockCount = 0;

    friend bool operator==(const Derived&, const Derived&) = default;
  };

  // The model message inside llmData, or nothing when it is absent or does not decode.
  std::optional<LLMMessage> llmMessage() const;

  // The display fields, from one decode of llmData. Never fails.
  Derived derived() const;

  // The tool-use id named by raw llm_data text, skipping empty ids; nothing when the text does not decode.
  static std::optional<std::string> toolUseID(std::optional<std::string_view> fromLLMData);
};

void fromJson(const platform::JsonValue& json, DrevanMessage::WarningUserData& out);
void fromJson(const platform::JsonValue& json, DrevanMessage& out);

}  // namespace DrevanWire

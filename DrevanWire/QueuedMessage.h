#pragma once

// Queued user messages (reported as JSON text inside the conversation record), their transcriptions, and a
// conversation's reasoning level.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/MessageUserData.h"
#include "DrevanWire/WireCoding.h"
#include "Platform/Instant.h"

namespace DrevanWire {

enum class ThinkingLevel { off, minimal, low, medium, high, xhigh };

inline constexpr ThinkingLevel kAllThinkingLevels[] = {ThinkingLevel::off,    ThinkingLevel::minimal,
                                                       ThinkingLevel::low,    ThinkingLevel::medium,
                                                       ThinkingLevel::high,   ThinkingLevel::xhigh};

// The wire text ("off" ... "xhigh"), which is also the level's id.
std::string_view rawValue(ThinkingLevel level) noexcept;
// The text shown to the user ("Off" ... "Maximum").
std::string_view displayName(ThinkingLevel level) noexcept;
// The level whose wire text equals raw exactly (case-sensitive).
std::optional<ThinkingLevel> thinkingLevel(std::string_view raw) noexcept;

struct ConversationOptionsParsed {
  std::optional<ThinkingLevel> thinkingLevel;

  // The reasoning level in a conversation's options JSON text; no level on any failure.
  static ConversationOptionsParsed parse(const std::optional<std::string>& optionsJSON);

  friend bool operator==(const ConversationOptionsParsed&, const ConversationOptionsParsed&) = default;
};

struct QueuedTranscription {
  enum class State { working, ready, failed };

  State state = State::working;
  std::string mediaPath;               // empty when the server gave none
  std::optional<std::string> context;  // never present and empty
  std::optional<std::string> error;    // never present and empty

  friend bool operator==(const QueuedTranscription&, const QueuedTranscription&) = default;
};

std::optional<QueuedTranscription::State> queuedTranscriptionState(std::string_view raw) noexcept;

struct QueuedMessage {
  std::string id;
  std::string text;
  std::optional<platform::Instant> createdAt;
  std::optional<std::string> model;
  std::optional<MessageSender> sender;
  std::optional<MessageNotice> notice;
  std::optional<QueuedTranscription> transcription;

  // The queue in a conversation's queued-messages JSON text. One bad entry empties the whole list; never fails.
  static std::vector<QueuedMessage> decodeList(const std::optional<std::string>& text);

  friend bool operator==(const QueuedMessage&, const QueuedMessage&) = default;
};

void fromJson(const platform::JsonValue& json, QueuedMessage& out);

}  // namespace DrevanWire

#pragma once

// Bodies and small replies of the agent server's chat, version and model endpoints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DrevanWire/WireCoding.h"
#include "DrevanWire/WireHash.h"

namespace DrevanWire {

// True when the text is absent or has no characters.
inline bool isNilOrEmpty(const std::optional<std::string>& text) noexcept { return !text || text->empty(); }

struct ConversationOptionsPayload {
  std::optional<std::string> thinkingLevel;  // written only when present and not empty
  std::optional<std::string> profile;        // an agent profile name; written only when present and not empty

  // True when neither the level nor the profile holds a character; such options are left out of a request.
  bool isEmpty() const noexcept { return isNilOrEmpty(thinkingLevel) && isNilOrEmpty(profile); }
};

boost::json::value toJson(const ConversationOptionsPayload& value);

// One context note of an MCP app that a chat post carries to the agent. Both members are always written and
// required when read.
struct McpAppContext {
  std::string source;
  std::string text;

  friend bool operator==(const McpAppContext&, const McpAppContext&) = default;
};

void fromJson(const platform::JsonValue& json, McpAppContext& out);
boost::json::value toJson(const McpAppContext& value);

// The body of a chat post; absent optionals are left out, never written as null. A present model or cwd is written
// even when empty; "queue" is written only as true, "app_context" only when it holds a note.
struct ChatRequest {
  std::string message;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<ConversationOptionsPayload> conversationOptions;
  bool queue = false;
  std::vector<McpAppContext> appContext;
};

boost::json::value toJson(const ChatRequest& value);

// The request body as JSON text.
std::string encodeChatRequest(const ChatRequest& value);

struct DrevanVersion {
  std::optional<std::string> version;
  std::optional<std::string> tag;
  std::optional<std::string> commit;
  std::optional<std::string> commitTime;  // held as text
  std::optional<std::vector<std::string>> capabilities;
};

void fromJson(const platform::JsonValue& json, DrevanVersion& out);

// One model of the agent's catalog. Only "id" is required; the others fall back to the defaults below when missing
// or null. Encoding (to cache a catalog) writes every key in this order, the optional ones only when present.
struct DrevanModelInfo {
  std::string id;
  std::optional<std::string> displayName;
  std::optional<std::string> source;  // "custom" entries are the agent's own and never shared across agents
  bool ready = false;
  std::optional<std::int64_t> maxContextTokens;
  bool isDefault = false;
  std::int64_t tier = 0;
  bool supportsReasoning = true;
  std::vector<std::string> reasoningLevels;  // reasoning-level wire texts
  std::optional<std::string> defaultReasoningLevel;

  // The display name when present and not empty, else the id.
  const std::string& displayLabel() const noexcept { return isNilOrEmpty(displayName) ? id : *displayName; }

  friend bool operator==(const DrevanModelInfo&, const DrevanModelInfo&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanModelInfo& out);
boost::json::value toJson(const DrevanModelInfo& value);

}  // namespace DrevanWire

template <>
struct std::hash<DrevanWire::DrevanModelInfo> {
  std::size_t operator()(const DrevanWire::DrevanModelInfo& v) const noexcept {
    std::size_t seed = DrevanWire::hashFields(v.id, v.displayName, v.source, v.ready, v.maxContextTokens, v.isDefault,
                                              v.tier, v.supportsReasoning, v.defaultReasoningLevel);
    for (const auto& level : v.reasoningLevels) DrevanWire::hashCombine(seed, std::hash<std::string>{}(level));
    return seed;
  }
};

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
};

boost::json::value toJson(const ConversationOptionsPayload& value);

// The body of a chat post; absent optionals are left out, never written as null.
struct ChatRequest {
  std::string message;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<ConversationOptionsPayload> conversationOptions;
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

struct DrevanModelInfo {
  std::string id;
  std::optional<std::string> displayName;
  std::optional<std::string> source;
  bool ready = false;
  std::optional<std::int64_t> maxContextTokens;

  // The display name when present and not empty, else the id.
  const std::string& displayLabel() const noexcept { return isNilOrEmpty(displayName) ? id : *displayName; }

  friend bool operator==(const DrevanModelInfo&, const DrevanModelInfo&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanModelInfo& out);

}  // namespace DrevanWire

template <>
struct std::hash<DrevanWire::DrevanModelInfo> {
  std::size_t operator()(const DrevanWire::DrevanModelInfo& v) const noexcept {
    return DrevanWire::hashFields(v.id, v.displayName, v.source, v.ready, v.maxContextTokens);
  }
};

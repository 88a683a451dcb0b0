#pragma once

// Finding a VM's standing assistant conversation in its conversation list.

#include <optional>
#include <string>
#include <vector>

#include "DrevanWire/WireCoding.h"
#include "Platform/Instant.h"

namespace DrevanKit {

struct AssistantRule {
  AssistantRule() = delete;

  static constexpr const char* kAssistantProfile = "Assistant";

  // One conversation of the list, read leniently: only "conversation_id" is required.
  struct Row {
    std::string conversationID;
    std::optional<platform::Instant> createdAt;
    bool archived = false;
    bool isDraft = false;
    std::optional<std::string> parentConversationID;
    std::optional<std::string> externalConversationID;
    std::optional<std::string> profile;
  };

  // The id of the assistant conversation among the rows, or nothing.
  static std::optional<std::string> pick(const std::vector<Row>& rows);
};

void fromJson(const platform::JsonValue& json, AssistantRule::Row& out);

}  // namespace DrevanKit

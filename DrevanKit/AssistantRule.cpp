#include "DrevanKit/AssistantRule.h"
#include "DrevanKit/FailureLog.h"

#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"

namespace DrevanKit {

namespace {

template <class T>
std::optional<T> lenient(const platform::JsonObject& o, std::string_view key) {
  try {
    return o.optional<T>(key);
  } catch (...) {
    platform::logCaughtFailure(clientLog(), "reading an assistant rule field");
    return std::nullopt;
  }
}

std::optional<std::string> profileOf(const boost::json::object& options) {
  const auto* p = options.if_contains("profile");
  if (p == nullptr || p->is_null()) return std::nullopt;
  if (!p->is_string()) return std::nullopt;  // the options object does not decode
  return std::string(p->as_string());
}

}  // namespace

void fromJson(const platform::JsonValue& json, AssistantRule::Row& out) {
  const auto o = json.object();
  out.conversationID = o.required<std::string>("conversation_id");
  out.createdAt = lenient<platform::Instant>(o, "created_at");
  out.archived = lenient<bool>(o, "archived").value_or(false);
  out.isDraft = lenient<bool>(o, "is_draft").value_or(false);
  out.parentConversationID = lenient<std::string>(o, "parent_conversation_id");
  out.externalConversationID = lenient<std::string>(o, "external_conversation_id");
  out.profile.reset();
  const auto* options = o.raw().if_contains("conversation_options");
  if (options == nullptr || options->is_null()) return;
  if (options->is_string()) {
    // Options held as JSON text: only that text is read.
    auto parsed = platform::tryParseJson(std::string_view(options->as_string()));
    if (parsed && parsed->is_object()) out.profile = profileOf(parsed->as_object());
    return;
  }
  if (options->is_object()) out.profile = profileOf(options->as_object());
}

std::optional<std::string> AssistantRule::pick(const std::vector<Row>& rows) {
  const Row* choice = nullptr;
  for (const auto& row : rows) {
    const bool qualifies = !row.archived && !row.isDraft && !row.parentConversationID &&
                           !row.externalConversationID && row.profile && *row.profile == kAssistantProfile;
    if (!qualifies) continue;
    if (choice == nullptr) {
      choice = &row;
      continue;
    }
    // An absent creation time counts as the earliest possible one.
    if (row.createdAt && (!choice->createdAt || *row.createdAt > *choice->createdAt)) choice = &row;
  }
  if (choice == nullptr) return std::nullopt;
  return choice->conversationID;
}

}  // namespace DrevanKit

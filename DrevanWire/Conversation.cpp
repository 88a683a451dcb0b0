#include "DrevanWire/Conversation.h"

#include "Platform/Json.h"

namespace DrevanWire {

std::vector<std::string> stringList(std::string_view fromJSON) {
  if (fromJSON.empty()) return {};
  auto value = platform::tryParseJson(fromJSON);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(value->get_array().size());
  for (const auto& e : value->get_array()) {
    if (!e.is_string()) return {};
    out.emplace_back(e.get_string().data(), e.get_string().size());
  }
  return out;
}

std::vector<std::string> stringList(const std::optional<std::string>& fromJSON) {
  return fromJSON ? stringList(std::string_view(*fromJSON)) : std::vector<std::string>{};
}

std::vector<std::string> Conversation::decodeTags(const std::optional<std::string>& text) { return stringList(text); }

namespace {

// The fields a conversation and a conversation with its live state share, under the same keys.
template <typename Object, typename Out>
void decodeSharedConversationFields(Object& o, Out& out) {
  out.conversationID = o.template required<std::string>("conversation_id");
  out.slug = o.template optional<std::string>("slug");
  out.userInitiated = o.template required<bool>("user_initiated");
  out.createdAt = o.template required<platform::Instant>("created_at");
  out.updatedAt = o.template required<platform::Instant>("updated_at");
  out.cwd = o.template optional<std::string>("cwd");
  out.archived = o.template required<bool>("archived");
  out.parentConversationID = o.template optional<std::string>("parent_conversation_id");
  out.model = o.template optional<std::string>("model");
  out.currentGeneration = o.template optional<std::int64_t>("current_generation");
  out.conversationOptions = o.template optional<std::string>("conversation_options");
  out.tags = o.template optional<std::string>("tags");
  out.isDraft = o.template optional<bool>("is_draft");
  out.draft = o.template optional<std::string>("draft");
  out.queuedMessages = o.template optional<std::string>("queued_messages");
  out.nextPromptSuggestion = o.template optional<std::string>("next_prompt_suggestion");
  out.nextPromptSuggestionSeq = o.template optional<std::int64_t>("next_prompt_suggestion_seq");
  out.nextPromptQuickReplies = o.template optional<std::string>("next_prompt_quick_replies");
  out.maxSequenceID = o.template optional<std::int64_t>("max_sequence_id");
}

}  // namespace

void fromJson(const platform::JsonValue& json, Conversation& out) {
  auto o = json.object();
  decodeSharedConversationFields(o, out);
}

void fromJson(const platform::JsonValue& json, ConversationWithState& out) {
  auto o = json.object();
  decodeSharedConversationFields(o, out);
  out.working = o.optional<bool>("working");
  out.preview = o.optional<std::string>("preview");
  out.runningBackgroundJobs = o.optional<std::int64_t>("running_background_jobs");
  out.lastAttentionAt = o.optional<std::int64_t>("last_attention_at");
  out.readAt = o.optional<std::int64_t>("read_at");
  out.unreadAt = o.optional<std::int64_t>("unread_at");
  out.turnInterrupted = o.optional<bool>("turn_interrupted");
  out.rawJSON.reset();
}

void fromJson(const platform::JsonValue& json, ConversationSearchHit& out) {
  auto o = json.object();
  out.conversationID = o.required<std::string>("conversation_id");
  out.slug = o.optional<std::string>("slug");
  out.createdAt = o.required<platform::Instant>("created_at");
  out.updatedAt = o.required<platform::Instant>("updated_at");
  out.archived = o.required<bool>("archived");
  out.parentConversationID = o.optional<std::string>("parent_conversation_id");
  out.model = o.optional<std::string>("model");
  out.working = o.optional<bool>("working");
  out.currentGeneration = o.optional<std::int64_t>("current_generation");
  out.searchSnippet = o.optional<std::string>("search_snippet");
}

void fromJson(const platform::JsonValue& json, ConversationState& out) {
  auto o = json.object();
  out.conversationID = o.optional<std::string>("conversation_id");
  out.working = o.required<bool>("working");
  out.model = o.optional<std::string>("model");
}

void fromJson(const platform::JsonValue& json, ConversationListUpdate& out) {
  auto o = json.object();
  out.type = o.required<std::string>("type");
  out.conversation = o.optional<Conversation>("conversation");
  out.conversationID = o.optional<std::string>("conversation_id");
}

}  // namespace DrevanWire

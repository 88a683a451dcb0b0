/*
 * Turns JSON text from the agent server into the conversation types, by describing each type's
 * members once and letting the shared decoder fill them under snake-case keys. The fromJson
 * overloads hold no field logic of their own, so a member missing from its description is not
 * filled by decoding. List-valued fields such as tags stay as JSON text in the record and are
 * parsed on each request through stringList, which decodeTags calls.
 */
#include "DrevanWire/Conversation.h"

#include "Platform/DescribedJson.h"

namespace DrevanWire {

// Parses without throwing on bad text, then copies the elements in order; duplicates and empty
// strings are kept. For example, ["a","","a"] gives three entries.
std::vector<std::string> stringList(std::string_view fromJSON) {
  if (fromJSON.empty()) return {};
  auto value = platform::tryParseJson(fromJSON);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(value->get_array().size());
  for (const auto& e : value->get_array()) {
    // One non-string element discards the whole list, including texts already copied: ["a",1]
    // gives an empty list, not "a".
    if (!e.is_string()) return {};
    out.emplace_back(e.get_string().data(), e.get_string().size());
  }
  return out;
}

std::vector<std::string> stringList(const std::optional<std::string>& fromJSON) {
  return fromJSON ? stringList(std::string_view(*fromJSON)) : std::vector<std::string>{};
}

std::vector<std::string> Conversation::decodeTags(const std::optional<std::string>& text) { return stringList(text); }

BOOST_DESCRIBE_STRUCT(Conversation, (),
                      (conversationID, slug, userInitiated, createdAt, updatedAt, cwd, archived, parentConversationID,
                       model, currentGeneration, conversationOptions, tags, isDraft, draft, queuedMessages,
                       nextPromptSuggestion, nextPromptSuggestionSeq, nextPromptQuickReplies, maxSequenceID))

// The fields shared with Conversation first, then the live state; rawJSON is not coded.
BOOST_DESCRIBE_STRUCT(ConversationWithState, (),
                      (conversationID, slug, userInitiated, createdAt, updatedAt, cwd, archived, parentConversationID,
                       model, currentGeneration, conversationOptions, tags, isDraft, draft, queuedMessages,
                       nextPromptSuggestion, nextPromptSuggestionSeq, nextPromptQuickReplies, maxSequenceID, working,
                       preview, runningBackgroundJobs, lastAttentionAt, readAt, unreadAt, turnInterrupted))

BOOST_DESCRIBE_STRUCT(ConversationSearchHit, (),
                      (conversationID, slug, createdAt, updatedAt, archived, parentConversationID, model, working,
                       currentGeneration, searchSnippet))

BOOST_DESCRIBE_STRUCT(ConversationState, (), (conversationID, working, model))

BOOST_DESCRIBE_STRUCT(ConversationListUpdate, (), (type, conversation, conversationID))

void fromJson(const platform::JsonValue& json, Conversation& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationWithState& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
  // Decoding does not touch rawJSON, so a reused object would otherwise keep the text of its
  // previous entry. Set it with withRawJSON after decoding.
  out.rawJSON.reset();
}

void fromJson(const platform::JsonValue& json, ConversationSearchHit& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationState& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationListUpdate& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace DrevanWire

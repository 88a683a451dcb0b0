#pragma once

// Conversations as the agent server describes them, and the values the client builds from cached ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/WireCoding.h"
#include "DrevanWire/WireHash.h"
#include "Platform/Instant.h"

namespace DrevanWire {

// The texts of a JSON array of strings; the empty list for absent or empty text, text that is not JSON, or any
// other shape (an object, an array holding a non-string). Never fails.
std::vector<std::string> stringList(const std::optional<std::string>& fromJSON);
std::vector<std::string> stringList(std::string_view fromJSON);

// The conversation record. The fields from conversationOptions onward may be replaced by their holder.
struct Conversation {
  std::string conversationID;
  std::optional<std::string> slug;
  bool userInitiated = false;
  platform::Instant createdAt;
  platform::Instant updatedAt;
  std::optional<std::string> cwd;
  bool archived = false;
  std::optional<std::string> parentConversationID;
  std::optional<std::string> model;
  std::optional<std::int64_t> currentGeneration;
  std::optional<std::string> conversationOptions;  // JSON text of an object
  std::optional<std::string> tags;                 // JSON text of an array of strings
  std::optional<bool> isDraft;
  std::optional<std::string> draft;
  std::optional<std::string> queuedMessages;  // JSON text of an array of queued messages
  std::optional<std::string> nextPromptSuggestion;
  std::optional<std::int64_t> nextPromptSuggestionSeq;
  std::optional<std::string> nextPromptQuickReplies;  // JSON text
  std::optional<std::int64_t> maxSequenceID;

  const std::string& id() const noexcept { return conversationID; }

  // The tag strings of tag JSON text, in order; the empty list when the text is absent, empty or not an array of
  // strings. Never fails.
  static std::vector<std::string> decodeTags(const std::optional<std::string>& text);
  std::vector<std::string> decodedTags() const { return decodeTags(tags); }
};

void fromJson(const platform::JsonValue& json, Conversation& out);

// One entry of a conversation list: the record plus its live state.
struct ConversationWithState {
  std::string conversationID;
  std::optional<std::string> slug;
  bool userInitiated = false;
  platform::Instant createdAt;
  platform::Instant updatedAt;
  std::optional<std::string> cwd;
  bool archived = false;
  std::optional<std::string> parentConversationID;
  std::optional<std::string> model;
  std::optional<bool> working;
  std::optional<std::int64_t> currentGeneration;
  std::optional<std::string> conversationOptions;
  std::optional<std::string> tags;
  std::optional<bool> isDraft;
  std::optional<std::string> draft;
  std::optional<std::string> queuedMessages;
  std::optional<std::string> preview;
  std::optional<std::int64_t> runningBackgroundJobs;
  std::optional<std::string> nextPromptSuggestion;
  std::optional<std::int64_t> nextPromptSuggestionSeq;
  std::optional<std::string> nextPromptQuickReplies;
  std::optional<std::int64_t> lastAttentionAt;
  std::optional<std::int64_t> readAt;
  std::optional<std::int64_t> unreadAt;
  std::optional<bool> turnInterrupted;
  std::optional<std::int64_t> maxSequenceID;
  // The exact JSON object text the entry came from; never set by decoding.
  std::optional<std::string> rawJSON;

  const std::string& id() const noexcept { return conversationID; }

  ConversationWithState withRawJSON(std::optional<std::string> bytes) const {
    ConversationWithState copy = *this;
    copy.rawJSON = std::move(bytes);
    return copy;
  }

  std::vector<std::string> decodedTags() const { return Conversation::decodeTags(tags); }
};

void fromJson(const platform::JsonValue& json, ConversationWithState& out);

// One row of a conversation text search.
struct ConversationSearchHit {
  std::string conversationID;
  std::optional<std::string> slug;
  platform::Instant createdAt;
  platform::Instant updatedAt;
  bool archived = false;
  std::optional<std::string> parentConversationID;
  std::optional<std::string> model;
  std::optional<bool> working;
  std::optional<std::int64_t> currentGeneration;
  std::optional<std::string> searchSnippet;
};

void fromJson(const platform::JsonValue& json, ConversationSearchHit& out);

// The live state of one conversation, as frames carry it.
struct ConversationState {
  std::optional<std::string> conversationID;
  bool working = false;
  std::optional<std::string> model;
};

void fromJson(const platform::JsonValue& json, ConversationState& out);

// One change of a VM's conversation list, as frames carry it.
struct ConversationListUpdate {
  std::string type;
  std::optional<Conversation> conversation;
  std::optional<std::string> conversationID;
};

void fromJson(const platform::JsonValue& json, ConversationListUpdate& out);

// Background work of a conversation: running jobs and working subagent conversations.
struct BackgroundActivity {
  std::int64_t jobs = 0;
  std::int64_t subagents = 0;

  static const BackgroundActivity none;

  bool isActive() const noexcept { return jobs > 0 || subagents > 0; }

  friend bool operator==(const BackgroundActivity&, const BackgroundActivity&) = default;
};

inline constexpr BackgroundActivity BackgroundActivity::none{};

// A home-feed row, built by the cache from its rows.
struct ConversationSummary {
  std::string conversationID;
  std::optional<std::string> slug;
  platform::Instant createdAt;
  platform::Instant updatedAt;
  bool archived = false;
  bool working = false;
  std::optional<std::string> model;
  std::optional<std::string> parentConversationID;
  std::int64_t currentGeneration = 0;
  std::optional<std::string> tagsJSON;
  bool isDraft = false;
  std::optional<std::string> draftText;
  std::optional<std::string> snippet;
  BackgroundActivity activity{};
  std::int64_t lastAttentionAt = 0;
  bool unread = false;
  bool turnInterrupted = false;

  const std::string& id() const noexcept { return conversationID; }

  // The slug when present and not empty, else the conversation id.
  const std::string& displayTitle() const noexcept {
    return slug && !slug->empty() ? *slug : conversationID;
  }

  std::vector<std::string> decodedTags() const { return Conversation::decodeTags(tagsJSON); }

  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

struct ConversationUnread {
  ConversationUnread() = delete;

  // Unread when the later of the read mark and the first-seen mark lies strictly before the later of the
  // attention and unread marks. Never read and never seen counts as read.
  static constexpr bool isUnread(std::int64_t lastAttentionAt, std::int64_t unreadAt, std::optional<std::int64_t> readAt,
                                 std::optional<std::int64_t> firstSeenAt) noexcept {
    if (!readAt && !firstSeenAt) return false;
    const std::int64_t r = readAt.value_or(0);
    const std::int64_t f = firstSeenAt.value_or(0);
    const std::int64_t seen = r > f ? r : f;
    const std::int64_t activity = lastAttentionAt > unreadAt ? lastAttentionAt : unreadAt;
    return seen < activity;
  }
};

}  // namespace DrevanWire

template <>
struct std::hash<DrevanWire::BackgroundActivity> {
  std::size_t operator()(const DrevanWire::BackgroundActivity& v) const noexcept {
    return DrevanWire::hashFields(v.jobs, v.subagents);
  }
};

template <>
struct std::hash<DrevanWire::ConversationSummary> {
  std::size_t operator()(const DrevanWire::ConversationSummary& v) const noexcept {
    return DrevanWire::hashFields(v.conversationID, v.slug, v.createdAt, v.updatedAt, v.archived, v.working, v.model,
                                  v.parentConversationID, v.currentGeneration, v.tagsJSON, v.isDraft, v.draftText,
                                  v.snippet, v.activity, v.lastAttentionAt, v.unread, v.turnInterrupted);
  }
};

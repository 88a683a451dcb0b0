#pragma once

// Conversation values between the agent server and the app's screens.
//
// The agent's JSON records are the wire types of DrevanWire (Conversation, ConversationWithState,
// ConversationSearchHit, ChatRequest with its options) and the chat reply of DrevanKit; they are named here for the
// app. The values built in memory (ConversationSummary, QueuedGhostMessage) and the integrations entry are the app's
// own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/WireCoding.h"
#include "DrevanWire/WireHash.h"
#include "Platform/Instant.h"

namespace orvek {

using DrevanWire::BackgroundActivity;
using DrevanWire::ChatRequest;
using DrevanWire::Conversation;
using DrevanWire::ConversationOptionsPayload;
using DrevanWire::ConversationSearchHit;
using DrevanWire::ConversationWithState;
using DrevanWire::McpAppContext;
using DrevanKit::ChatResponse;

// The accessibility text of a conversation's background work: "2 background jobs and 1 subagent running", or the
// empty string when nothing runs.
std::string summaryText(const BackgroundActivity& activity);

// One cached conversation of a VM as its conversation lists show it; built by the store adapter, never from JSON.
// The texts that may be missing in the cache are empty strings here.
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
  std::string tagsJSON;
  bool isDraft = false;
  std::string draftText;
  std::string snippet;
  BackgroundActivity activity{};
  std::int64_t lastAttentionAt = 0;
  bool unread = false;
  bool turnInterrupted = false;

  const std::string& id() const noexcept { return conversationID; }

  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

// A message shown in the composer's queue before it is sent.
struct QueuedGhostMessage {
  // A recording that waits for its transcription: the same record the agent reports for queued messages.
  using Transcription = DrevanWire::QueuedTranscription;

  std::string id;
  std::string text;
  std::optional<ConversationMessageSource> source;  // the conversation that sent it, when another one did
  bool isNotice = false;
  std::optional<std::string> noticeTitle;
  std::optional<Transcription> transcription;

  friend bool operator==(const QueuedGhostMessage&, const QueuedGhostMessage&) = default;
};

// One entry of the service's integrations list: the integrations that VMs carrying `tag` get. Every key is required.
struct TagIntegrationSummary {
  std::string tag;
  std::vector<std::string> integrations;  // in the service's order
  std::int64_t more = 0;                  // further integrations of the tag that the list leaves out

  const std::string& id() const noexcept { return tag; }

  friend bool operator==(const TagIntegrationSummary&, const TagIntegrationSummary&) = default;
};

void fromJson(const platform::JsonValue& json, TagIntegrationSummary& out);

}  // namespace orvek

template <>
struct std::hash<orvek::ConversationSummary> {
  std::size_t operator()(const orvek::ConversationSummary& v) const noexcept {
    return DrevanWire::hashFields(v.conversationID, v.slug, v.createdAt, v.updatedAt, v.archived, v.working, v.model,
                                  v.parentConversationID, v.currentGeneration, v.tagsJSON, v.isDraft, v.draftText,
                                  v.snippet, v.activity, v.lastAttentionAt, v.unread, v.turnInterrupted);
  }
};

template <>
struct std::hash<orvek::TagIntegrationSummary> {
  std::size_t operator()(const orvek::TagIntegrationSummary& v) const noexcept {
    std::size_t seed = DrevanWire::hashFields(v.tag, v.more);
    for (const auto& name : v.integrations) DrevanWire::hashCombine(seed, std::hash<std::string>{}(name));
    return seed;
  }
};

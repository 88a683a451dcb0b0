#pragma once

// Small plain values that the store's reads and writes hand out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Numeric.h"

namespace DrevanKit {

// Key of the working sub-conversation counts: the VM and the parent conversation.
struct ActivityKey {
  std::string vmName;
  std::string conversationID;
  friend bool operator==(const ActivityKey&, const ActivityKey&) = default;
  friend auto operator<=>(const ActivityKey&, const ActivityKey&) = default;
};

struct ActivityKeyHash {
  std::size_t operator()(const ActivityKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.vmName);
    platform::hashCombine(h, std::hash<std::string>{}(k.conversationID));
    return h;
  }
};

// The unread rule shared by every listing: with the VM's first-seen time F and the row's readAt R,
// a conversation is unread when F or R is present and max(F or 0, R or 0) < max(lastAttentionAt, unreadAt).
bool isUnread(std::optional<std::int64_t> firstSeenAt, std::optional<std::int64_t> readAt, std::int64_t lastAttentionAt,
              std::int64_t unreadAt);

struct ConversationSyncState {
  std::optional<std::int64_t> localMax;
  std::int64_t knownMax = 0;
  std::optional<std::int64_t> syncedThrough;

  bool isBehind() const;
  bool isCaughtUp() const;
  friend bool operator==(const ConversationSyncState&, const ConversationSyncState&) = default;
};

struct Stream2FrameOutcome {
  std::vector<std::string> changedMessageIDs;
  std::optional<bool> changedWorking;
  bool isBehind = false;
  friend bool operator==(const Stream2FrameOutcome&, const Stream2FrameOutcome&) = default;
};

struct ConversationUpsertResult {
  bool didChange = false;
  bool workingChanged = false;
  bool queuedChanged = false;
  bool activityChanged = false;
  bool suggestionChanged = false;
  bool attentionChanged = false;
  bool knownMaxRaised = false;
  friend bool operator==(const ConversationUpsertResult&, const ConversationUpsertResult&) = default;
};

struct ReadTiming {
  double sqlMs = 0;
  double decodeMs = 0;
  friend bool operator==(const ReadTiming&, const ReadTiming&) = default;
};

struct AssistantRef {
  std::string vmName;
  std::string conversationID;
  friend bool operator==(const AssistantRef&, const AssistantRef&) = default;
};

struct PaletteConversation {
  std::string conversationID;
  std::string vmName;
  std::optional<std::string> slug;
  platform::Instant updatedAt;
  std::optional<std::string> parentConversationID;
  bool archived = false;
  bool working = false;
  std::optional<std::string> cwd;
  friend bool operator==(const PaletteConversation&, const PaletteConversation&) = default;
};

struct MessageTextHit {
  std::string conversationID;
  std::string vmName;
  std::string snippet;
  friend bool operator==(const MessageTextHit&, const MessageTextHit&) = default;
};

struct VMSnapshot {
  std::string vmName;
  std::optional<std::string> drevanURL;
  std::optional<platform::Instant> lastViewedAt;
  bool hasShellAccess = true;
  friend bool operator==(const VMSnapshot&, const VMSnapshot&) = default;
};

struct VMUnreadInfo {
  std::string vmName;
  std::string drevanURL;
  std::optional<platform::Instant> lastViewedAt;
};

struct HomeFeedStats {
  std::int64_t totalVMs = 0;
  std::int64_t conversationsLoadedVMs = 0;
  std::int64_t trackedConversations = 0;
  friend bool operator==(const HomeFeedStats&, const HomeFeedStats&) = default;
};

struct NextPromptSuggestion {
  std::string text;
  std::int64_t afterSequenceID = 0;
  std::vector<std::string> quickReplies;
  friend bool operator==(const NextPromptSuggestion&, const NextPromptSuggestion&) = default;
};

// The conversations a list write added to the cache (active ones, in list order), and whether the VM had any
// conversation cached before it.
struct NewConversations {
  bool vmHadConversations = false;
  std::vector<std::string> ids;
};

// A conversation that needs catching up: (conversation id, VM name).
struct CatchUpCandidate {
  std::string conversationID;
  std::string vmName;
  friend bool operator==(const CatchUpCandidate&, const CatchUpCandidate&) = default;
};

// A VM's conversation-list baseline: the agent's hash and the list's JSON bytes.
struct ListBaseline {
  std::string hash;
  std::string list;
  friend bool operator==(const ListBaseline&, const ListBaseline&) = default;
};

struct ListBaselineUpsert {
  std::string vmName;
  std::string hash;
  std::string list;
};

struct MessageCountAndRange {
  std::int64_t count = 0;
  std::optional<std::int64_t> oldestSequenceID;
  std::optional<std::int64_t> newestSequenceID;
  friend bool operator==(const MessageCountAndRange&, const MessageCountAndRange&) = default;
};

// Header values of one conversation.
struct ConversationHeader {
  bool working = false;
  std::optional<std::string> slug;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::string conversationOptionsJSON;
  bool archived = false;
  friend bool operator==(const ConversationHeader&, const ConversationHeader&) = default;
};

struct DraftState {
  bool isDraft = false;
  std::string draftText;
  friend bool operator==(const DraftState&, const DraftState&) = default;
};

struct UnreadState {
  std::int64_t readThrough = 0;
  bool explicitlyUnread = false;
  friend bool operator==(const UnreadState&, const UnreadState&) = default;
};

}  // namespace DrevanKit

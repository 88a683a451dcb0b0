#pragma once

// The feed values of the store: one conversation of the home feed or a recent list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <variant>

#include "DrevanKit/StoreValues.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanMessage.h"
#include "DrevanWire/VM.h"
#include "Platform/Instant.h"

namespace DrevanKit {

struct RecentConversation {
  std::string conversationID;
  std::string vmName;
  std::optional<std::string> title;
  platform::Instant updatedAt;
  bool working = false;
  std::optional<std::string> model;
  std::optional<std::string> snippet;
  std::optional<std::string> drevanURL;
  std::optional<std::string> vmEmoji;
  bool vmIsRunning = false;
  std::optional<std::string> parentConversationID;
  std::optional<std::string> parentTitle;
  bool isDraft = false;
  std::string draftText;
  std::string tagsJSON;
  // Assigned by the reads after construction.
  DrevanWire::BackgroundActivity activity{};
  std::int64_t lastAttentionAt = 0;
  bool unread = false;
  bool turnInterrupted = false;
  std::string searchKey;

  RecentConversation() = default;
  RecentConversation(std::string conversationID, std::string vmName, std::optional<std::string> title,
                     platform::Instant updatedAt, bool working, std::optional<std::string> model,
                     std::optional<std::string> snippet, std::optional<std::string> drevanURL,
                     std::optional<std::string> vmEmoji, bool vmIsRunning,
                     std::optional<std::string> parentConversationID, std::optional<std::string> parentTitle,
                     bool isDraft, std::string draftText, std::string tagsJSON);

  const std::string& id() const { return conversationID; }
  // The title when present and not empty, else the conversation id.
  const std::string& displayTitle() const { return title && !title->empty() ? *title : conversationID; }
  std::vector<std::string> tags() const;

  friend bool operator==(const RecentConversation&, const RecentConversation&) = default;
};

struct RecentVM {
  std::string vmName;
  std::optional<std::string> comment;
  std::string status;
  std::string httpsURL;
  std::optional<std::string> drevanURL;
  std::optional<std::string> image;
  std::vector<std::string> tags;
  std::int64_t unreadCount = 0;
  std::optional<platform::Instant> lastActivityAt;
  std::optional<std::string> emoji;
  bool conversationsFetched = false;
  std::int64_t activeConversationCount = 0;
  DrevanWire::VMShareKind shareKind = DrevanWire::VMShareKind::own;
  std::optional<std::string> ownerEmail;
  bool hasShellAccess = true;
  std::string searchKey;

  RecentVM() = default;
  RecentVM(std::string vmName, std::optional<std::string> comment, std::string status, std::string httpsURL,
           std::optional<std::string> drevanURL, std::optional<std::string> image, std::vector<std::string> tags,
           std::int64_t unreadCount, std::optional<platform::Instant> lastActivityAt, std::optional<std::string> emoji,
           bool conversationsFetched, std::int64_t activeConversationCount, DrevanWire::VMShareKind shareKind,
           std::optional<std::string> ownerEmail, bool hasShellAccess);

  const std::string& id() const { return vmName; }
  bool isRunning() const { return status == "running"; }
  bool isCreating() const { return status == "creating" || status == "pending" || status == "building"; }
  bool isShared() const { return shareKind != DrevanWire::VMShareKind::own; }

  friend bool operator==(const RecentVM&, const RecentVM&) = default;
};

// One row of the home feed: a VM or a conversation.
struct RecentFeedItem {
  std::variant<RecentVM, RecentConversation> value;

  static RecentFeedItem vm(RecentVM v) { return RecentFeedItem{std::move(v)}; }
  static RecentFeedItem conversation(RecentConversation c) { return RecentFeedItem{std::move(c)}; }

  const RecentVM* asVM() const { return std::get_if<RecentVM>(&value); }
  const RecentConversation* asConversation() const { return std::get_if<RecentConversation>(&value); }
  // "vm:" + VM name, or "conv:" + conversation id.
  std::string id() const;
  const std::string& vmName() const;
  // A conversation's updatedAt; a VM's last activity, or the most distant past when it has none.
  platform::Instant sortDate() const;

  friend bool operator==(const RecentFeedItem&, const RecentFeedItem&) = default;
};

// The most distant past date.
inline constexpr platform::Instant kDistantPast = platform::Instant::fromReference(-63114076800.0);

// Seed values of the test seeding: wire values plus the local facts a test controls.
struct TestSeedVM {
  DrevanWire::VM vm;
  std::optional<platform::Instant> lastViewedAt;
  bool conversationsFetched = false;
  std::int64_t unreadCount = 0;
};

struct TestSeedConversation {
  DrevanWire::Conversation conversation;
  std::string vmName;
  bool working = false;
  std::string lastSnippet;
};

struct TestSeedMessage {
  DrevanWire::DrevanMessage message;
  std::string vmName;
};

// What one load of the home feed reads, all from one read of the VM table: the feed items, every VM by name and the
// feed counters.
struct FeedSnapshot {
  std::vector<RecentFeedItem> items;
  std::vector<DrevanWire::VMListItem> vms;
  HomeFeedStats stats;
};

// What the feed's change journal holds since a generation: every VM, or the VMs named.
struct FeedChanges {
  std::int64_t generation = 0;  // the journal's generation when it was looked at
  bool everyVM = false;
  std::vector<std::string> vmNames;  // sorted, when not every VM
};

// One load of the home feed after an earlier one: the whole feed, or only what changed since.
struct FeedUpdate {
  // The journal's generation the read started from: the next update asks for what changed since it.
  std::int64_t generation = 0;
  // True: `snapshot` is the whole feed (as Store::feedSnapshot). False: `snapshot` holds the rows and list items of
  // the VMs named in `vmNames` (a named VM without a row is no longer cached) and every conversation row; the other
  // VMs' rows are as they were. An update of no VMs read nothing.
  bool whole = true;
  std::vector<std::string> vmNames;
  FeedSnapshot snapshot;
  // The tracked-conversation count of a partial update, when it was read.
  std::optional<std::int64_t> trackedConversations;
};

}  // namespace DrevanKit

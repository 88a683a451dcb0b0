#pragma once

// The values through which the app talks about VMs: the service's VM record and VM list reply (the wire types of
// DrevanWire, named here for the app), the VM row of lists and pickers, and the rows of the home feed.
//
// The feed rows are never read from JSON: the store adapter builds them from the cache's rows, including their
// search texts and parsed tags.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DrevanWire/Conversation.h"
#include "DrevanWire/VM.h"
#include "DrevanWire/WireHash.h"
#include "Platform/Instant.h"

namespace orvek {

using DrevanWire::VM;
using DrevanWire::VMAccess;
using DrevanWire::VMListItem;
using DrevanWire::VMListResponse;
using DrevanWire::VMShareKind;

// The VM row of the home feed.
struct RecentVM {
  std::string vmName;
  std::string status;
  std::string httpsURL;
  std::optional<std::string> drevanURL;
  std::optional<std::string> image;
  std::vector<std::string> tags;
  std::int64_t unreadCount = 0;
  std::optional<platform::Instant> lastActivityAt;
  std::optional<std::string> emoji;
  std::optional<std::string> comment;
  bool conversationsFetched = false;
  std::int64_t activeConversationCount = 0;  // unarchived top-level conversations
  VMShareKind shareKind = VMShareKind::own;
  std::optional<std::string> ownerEmail;
  bool hasShellAccess = false;
  std::string searchKey;   // lower-cased text a feed search matches
  std::string searchName;  // lower-cased text a name search matches

  const std::string& id() const noexcept { return vmName; }

  // The comment without white space and newlines at both ends; absent when nothing is left.
  std::optional<std::string> trimmedComment() const;

  friend bool operator==(const RecentVM&, const RecentVM&) = default;
};

struct RecentFeedItemID;

// The conversation row of the home feed and of the recent-conversation lists. `activity`, `lastAttentionAt`,
// `unread`, `turnInterrupted` and `isArchived` change on a copy as the conversation's state moves on.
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
  std::string tagsJSON;  // a JSON array of strings, possibly empty text
  DrevanWire::BackgroundActivity activity{};
  std::int64_t lastAttentionAt = 0;
  bool unread = false;
  bool turnInterrupted = false;
  bool isArchived = false;
  std::string searchKey;
  std::string searchName;
  std::vector<std::string> parsedTags;
  bool isPinned = false;  // parsedTags holds "pin"

  const std::string& id() const noexcept { return conversationID; }
  RecentFeedItemID feedID() const;

  // The tags the row shows: a pinned row leaves out every "pin", other rows show all their tags.
  std::vector<std::string> visibleTags() const;

  friend bool operator==(const RecentConversation&, const RecentConversation&) = default;
};

// The identity of a feed row; hashable and ordered, so the feed can keep its settled order per row. Every
// conversation identity sorts before every VM identity; conversations by VM name, then conversation id; VMs by name.
// Names compare by Unicode scalar values after canonical composition, so two spellings of the same text are one
// identity.
struct RecentFeedItemID {
  enum class Kind { conversation, vm };

  Kind kind = Kind::vm;
  std::string vmName;
  std::string conversationID;  // empty for a VM

  static RecentFeedItemID conversation(std::string vmName, std::string id) {
    return {Kind::conversation, std::move(vmName), std::move(id)};
  }
  static RecentFeedItemID vm(std::string vmName) { return {Kind::vm, std::move(vmName), {}}; }

  friend bool operator==(const RecentFeedItemID& a, const RecentFeedItemID& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
  friend std::strong_ordering operator<=>(const RecentFeedItemID& a, const RecentFeedItemID& b);

  std::size_t hashValue() const;
};

// One row of the home feed: a VM or a conversation.
struct RecentFeedItem {
  using ID = RecentFeedItemID;

  std::variant<RecentVM, RecentConversation> value;

  static RecentFeedItem vm(RecentVM v) { return RecentFeedItem{std::move(v)}; }
  static RecentFeedItem conversation(RecentConversation c) { return RecentFeedItem{std::move(c)}; }

  const RecentVM* asVM() const noexcept { return std::get_if<RecentVM>(&value); }
  const RecentConversation* asConversation() const noexcept { return std::get_if<RecentConversation>(&value); }

  ID id() const;

  friend bool operator==(const RecentFeedItem&, const RecentFeedItem&) = default;
};

std::size_t hashValue(const RecentVM& v) noexcept;
std::size_t hashValue(const RecentConversation& v) noexcept;

}  // namespace orvek

template <>
struct std::hash<orvek::RecentVM> {
  std::size_t operator()(const orvek::RecentVM& v) const noexcept { return orvek::hashValue(v); }
};

template <>
struct std::hash<orvek::RecentConversation> {
  std::size_t operator()(const orvek::RecentConversation& v) const noexcept { return orvek::hashValue(v); }
};

template <>
struct std::hash<orvek::RecentFeedItemID> {
  std::size_t operator()(const orvek::RecentFeedItemID& v) const { return v.hashValue(); }
};

template <>
struct std::hash<orvek::RecentFeedItem> {
  std::size_t operator()(const orvek::RecentFeedItem& item) const noexcept {
    std::size_t seed = item.value.index();
    platform::hashCombine(seed, std::visit([](const auto& v) { return orvek::hashValue(v); }, item.value));
    return seed;
  }
};

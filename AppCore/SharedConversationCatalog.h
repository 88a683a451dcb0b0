/*
 * Defines plain value types for share targets and declares the functions that work on them.
 * SharedConversationSummary and SharedVMSummary describe chats and VMs, ShareHistoryEntry holds a
 * VM name with an optional conversation, and ShareDestination is the small key that history
 * entries and recents convert to. The list functions take their inputs by const reference and
 * return owning values, so a result stays valid after the input lists change. Identity and
 * equality are separate: id() names an item, while operator== also sees changed titles, times or
 * status.
 */
#pragma once

// Where a share goes: existing chats, a new chat on a VM or a new VM; the conversation summaries and share history
// that describe them; and the pure rules that build, filter and preselect the destination list.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AppCore/SharedVMCatalog.h"
#include "Platform/Instant.h"

namespace orvek {

struct SharedConversationSummary {
  struct ID {
    // A chat is identified by its VM as well as its own ID, so c1 on VM dev and c1 on VM test are
    // two different chats.
    std::string vmName;
    std::string conversationID;
    friend bool operator==(const ID&, const ID&) = default;
    // Orders by VM name first and conversation ID second, following the member order; swapping the
    // members would change how IDs sort.
    friend auto operator<=>(const ID&, const ID&) = default;
  };

  std::string conversationID;
  std::string vmName;
  std::string title;
  platform::Instant updatedAt;

  ID id() const { return {vmName, conversationID}; }
  // Compares title and time too, so a renamed chat keeps its id() yet is unequal to its earlier
  // summary.
  friend bool operator==(const SharedConversationSummary&, const SharedConversationSummary&) = default;
};

// JSON lists of summaries (keys "conversationID", "vmName", "title", "updatedAt" as seconds since 2001-01-01).
std::string encodeSharedConversationSummaries(const std::vector<SharedConversationSummary>& summaries);
std::vector<SharedConversationSummary> decodeSharedConversationSummaries(std::string_view json);

// The kind decides which strings carry meaning, and the factories leave the others empty. That
// matters because equality compares all three fields: a newVM value with a leftover vmName would
// not equal newVM().
struct ShareDestination {
  enum class Kind { chat, newChat, newVM };
  Kind kind = Kind::newVM;
  std::string vmName;          // chat, newChat
  std::string conversationID;  // chat

  static ShareDestination chat(std::string vm, std::string conversation) {
    // The braces fill the members by position, so their order must stay; both names are strings,
    // and a swap would still compile.
    return {Kind::chat, std::move(vm), std::move(conversation)};
  }
  static ShareDestination newChat(std::string vm) { return {Kind::newChat, std::move(vm), {}}; }
  static ShareDestination newVM() { return {Kind::newVM, {}, {}}; }

  friend bool operator==(const ShareDestination&, const ShareDestination&) = default;
};

// Must give equal destinations equal hashes, or lookups in an unordered container would miss them.
struct ShareDestinationHash {
  std::size_t operator()(const ShareDestination& d) const noexcept;
};

struct ShareHistoryEntry {
  std::string vmName;
  // No value and an empty string are different here, and the defaulted equality tells them apart.
  std::optional<std::string> conversationID;

  ShareDestination destination() const;
  friend bool operator==(const ShareHistoryEntry&, const ShareHistoryEntry&) = default;
};

std::string encodeShareHistory(const std::vector<ShareHistoryEntry>& entries);
std::vector<ShareHistoryEntry> decodeShareHistory(std::string_view json);

struct ShareRecent {
  // The alternative held is the only record of the kind, so there is no separate flag that could
  // disagree with it.
  std::variant<SharedConversationSummary, SharedVMSummary> value;  // chat, newChat

  static ShareRecent chat(SharedConversationSummary s) { return {std::move(s)}; }
  static ShareRecent newChat(SharedVMSummary vm) { return {std::move(vm)}; }
  bool isChat() const { return std::holds_alternative<SharedConversationSummary>(value); }
  ShareDestination destination() const;
  // A destination has no room for a title or time, so the id leaves them out, whereas operator==
  // compares the full summary.
  ShareDestination id() const { return destination(); }
  friend bool operator==(const ShareRecent&, const ShareRecent&) = default;
};

struct ShareDestinationSections {
  std::vector<ShareRecent> recents;
  std::vector<SharedVMSummary> ownVMs;
  std::vector<SharedVMSummary> sharedVMs;

  bool isEmpty() const { return recents.empty() && ownVMs.empty() && sharedVMs.empty(); }
  friend bool operator==(const ShareDestinationSections&, const ShareDestinationSections&) = default;
};

namespace SharedConversationCatalog {
inline constexpr std::size_t limit = 200;
std::vector<SharedConversationSummary> merged(const std::vector<std::vector<SharedConversationSummary>>& lists);
}  // namespace SharedConversationCatalog

namespace ShareHistory {
inline constexpr std::size_t limit = 20;
std::vector<ShareHistoryEntry> recording(const ShareHistoryEntry& entry, const std::vector<ShareHistoryEntry>& history);
std::vector<ShareHistoryEntry> fromRecentVMNames(const std::vector<std::string>& names);
}  // namespace ShareHistory

namespace ShareDestinationList {

inline constexpr std::size_t foldCount = 4;

using ChatRef = SharedConversationSummary::ID;

bool canShare(std::string_view vmName, const std::vector<SharedVMSummary>& vms);
bool isAvailable(const ShareDestination& destination, const std::vector<SharedVMSummary>& vms,
                 const std::vector<SharedConversationSummary>& conversations);
std::vector<SharedVMSummary> vmsInHistoryOrder(const std::vector<SharedVMSummary>& vms,
                                               const std::vector<ShareHistoryEntry>& history);
std::vector<ShareRecent> recents(const std::vector<ShareHistoryEntry>& history, const std::vector<SharedVMSummary>& vms,
                                 const std::vector<SharedConversationSummary>& conversations,
                                 const std::vector<SharedConversationSummary>& ownConversations,
                                 const std::optional<ChatRef>& lastOpenedChat);
ShareDestinationSections sections(const std::vector<SharedVMSummary>& vms,
                                  const std::vector<SharedConversationSummary>& conversations,
                                  const std::vector<ShareHistoryEntry>& history,
                                  const std::optional<ChatRef>& lastOpenedChat, std::string_view query);
// Returns a plain destination, not an optional, so the caller needs no branch for "nothing to
// preselect".
ShareDestination defaultDestination(const std::optional<std::string>& preselectedVMName,
                                    const std::vector<ShareHistoryEntry>& history,
                                    const std::optional<ChatRef>& lastOpenedChat,
                                    const std::vector<SharedVMSummary>& vms,
                                    const std::vector<SharedConversationSummary>& conversations);

}  // namespace ShareDestinationList
}  // namespace orvek

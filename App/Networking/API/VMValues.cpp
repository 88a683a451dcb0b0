/*
 * Gives the home feed's rows their display helpers, identities and hashes. A row is reduced to a
 * RecentFeedItemID, whose ordering and hash both work on composed text, so they agree on which
 * identities are the same. The full-row hashes work on the stored fields instead, so they change
 * when a row's content does, while its identity depends only on its kind, VM name and conversation
 * id.
 */
#include "App/Networking/API/VMValues.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "Platform/Numeric.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The text an identity compares and hashes: its canonical composition (ASCII text is its own).
std::string comparable(const std::string& text) { return platform::isAscii(text) ? text : platform::nfc(text); }

// The hash of comparable(text), without copying ASCII text (the hash of a view equals that of the same string).
std::size_t hashComparable(const std::string& text) {
  return platform::isAscii(text) ? std::hash<std::string_view>{}(text) : std::hash<std::string>{}(platform::nfc(text));
}

std::strong_ordering compareText(const std::string& a, const std::string& b) {
  // The shortcut needs both sides to be ASCII; otherwise both go through comparable(). "é" as one
  // code point and as "e" plus a combining accent then both become the bytes C3 A9 and compare
  // equal.
  if (platform::isAscii(a) && platform::isAscii(b)) return a.compare(b) <=> 0;
  // UTF-8 byte order is Unicode scalar order.
  return comparable(a).compare(comparable(b)) <=> 0;
}

std::size_t hashStrings(const std::vector<std::string>& list) noexcept {
  // Starting from the length lets the number of tags count as well as their texts.
  std::size_t seed = list.size();
  for (const auto& s : list) platform::hashCombine(seed, std::hash<std::string>{}(s));
  return seed;
}

}  // namespace

std::optional<std::string> RecentVM::trimmedComment() const {
  if (!comment) return std::nullopt;
  // The view points into the stored comment, so the result is copied out before returning.
  std::string_view t = platform::trimmed(*comment);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

RecentFeedItemID RecentConversation::feedID() const { return RecentFeedItemID::conversation(vmName, conversationID); }

std::vector<std::string> RecentConversation::visibleTags() const {
  // An unpinned row gets its tags unfiltered; for a pinned row, "pin", "web", "pin" becomes "web",
  // with the order of the rest kept.
  if (!isPinned) return parsedTags;
  std::vector<std::string> out;
  std::copy_if(parsedTags.begin(), parsedTags.end(), std::back_inserter(out),
               [](const std::string& tag) { return tag != "pin"; });
  return out;
}

std::strong_ordering operator<=>(const RecentFeedItemID& a, const RecentFeedItemID& b) {
  if (a.kind != b.kind) return a.kind == RecentFeedItemID::Kind::conversation ? std::strong_ordering::less
                                                                               : std::strong_ordering::greater;
  if (auto byName = compareText(a.vmName, b.vmName); byName != 0) return byName;
  // A VM identity stops at the name, so its conversationID never takes part; hashValue() leaves it
  // out for the same reason.
  if (a.kind == RecentFeedItemID::Kind::vm) return std::strong_ordering::equal;
  return compareText(a.conversationID, b.conversationID);
}

// Must follow the same rules as the ordering: identities that compare equal have to hash equal, or
// a hashed container would hold one row twice.
std::size_t RecentFeedItemID::hashValue() const {
  std::size_t seed = kind == Kind::conversation ? 0 : 1;
  platform::hashCombine(seed, hashComparable(vmName));
  if (kind == Kind::conversation) platform::hashCombine(seed, hashComparable(conversationID));
  return seed;
}

RecentFeedItemID RecentFeedItem::id() const {
  if (const auto* vm = asVM()) return RecentFeedItemID::vm(vm->vmName);
  return std::get<RecentConversation>(value).feedID();
}

// Hashes the fields that the defaulted equality compares. A field added to the struct belongs here
// too if changes to it should change the hash.
std::size_t hashValue(const RecentVM& v) noexcept {
  std::size_t seed = DrevanWire::hashFields(v.vmName, v.status, v.httpsURL, v.drevanURL, v.image, v.unreadCount,
                                            v.lastActivityAt, v.emoji, v.comment, v.conversationsFetched,
                                            v.activeConversationCount, v.shareKind, v.ownerEmail, v.hasShellAccess,
                                            v.searchKey, v.searchName);
  platform::hashCombine(seed, hashStrings(v.tags));
  return seed;
}

std::size_t hashValue(const RecentConversation& v) noexcept {
  std::size_t seed = DrevanWire::hashFields(
      v.conversationID, v.vmName, v.title, v.updatedAt, v.working, v.model, v.snippet, v.drevanURL, v.vmEmoji,
      v.vmIsRunning, v.parentConversationID, v.parentTitle, v.isDraft, v.draftText, v.tagsJSON, v.activity,
      v.lastAttentionAt, v.unread, v.turnInterrupted, v.isArchived, v.searchKey, v.searchName, v.isPinned);
  // The tag vector is folded in separately, after the single fields.
  platform::hashCombine(seed, hashStrings(v.parsedTags));
  return seed;
}

}  // namespace orvek

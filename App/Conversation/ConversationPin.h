#pragma once

// The pin convention of conversations: a conversation is pinned while its tag list holds the exact text "pin" (no
// case folding, no trimming, no "#" removal). Pinning and unpinning rewrite the list; the home feed puts pinned
// conversations first. Pure functions.
//
//   auto tags = ConversationPin::tags(conversation.parsedTags, true);    // "pin" once, last
//   if (tags != conversation.parsedTags) store(tags);
//   items = ConversationPin::pinnedFirst(std::move(items));

#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"

namespace orvek::ConversationPin {

inline constexpr const char* kTag = "pin";

// The list without every "pin", other entries in their order (duplicates and other spellings kept), and with one
// "pin" appended when `pinned`.
std::vector<std::string> tags(const std::vector<std::string>& tags, bool pinned);

// Pinned conversations first, then VMs and unpinned conversations; both groups keep their order. Without a pinned
// conversation the items come back unchanged.
std::vector<RecentFeedItem> pinnedFirst(std::vector<RecentFeedItem> items);

}  // namespace orvek::ConversationPin

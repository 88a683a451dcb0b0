/*
 * Rewrites a tag list to pin or unpin a conversation, and moves pinned conversations to the front
 * of a feed.
 */
#include "App/Conversation/ConversationPin.h"

#include <algorithm>

namespace orvek::ConversationPin {

std::vector<std::string> tags(const std::vector<std::string>& tags, bool pinned) {
  std::vector<std::string> out;
  out.reserve(tags.size() + 1);
  for (const auto& tag : tags) {
    if (tag != kTag) out.push_back(tag);
  }
  if (pinned) out.emplace_back(kTag);
  return out;
}

std::vector<RecentFeedItem> pinnedFirst(std::vector<RecentFeedItem> items) {
  const auto pinned = [](const RecentFeedItem& item) {
    const auto* c = item.asConversation();
    return c && c->isPinned;
  };
  if (std::none_of(items.begin(), items.end(), pinned)) return items;
  // Must be the stable form to keep both groups in order: A, B pinned, VM, C pinned becomes B, C,
  // A, VM.
  std::stable_partition(items.begin(), items.end(), pinned);
  return items;
}

}  // namespace orvek::ConversationPin

/*
 * Computes hashes for the store's value types by feeding their fields, one after another, through
 * a fresh StoreHasher. A feed item's hash is built on the hash of the VM or conversation it holds,
 * so a change to either of those carries through to the item.
 */
#include "DrevanKit/StoreHashing.h"

namespace DrevanKit {

// Covers the same fields as the defaulted operator==, so equal VMs hash equally. A new field left
// out here keeps that rule, but values differing just in it would collide.
std::size_t hashValue(const RecentVM& v) {
  return StoreHasher()
      .add(v.vmName).add(v.comment).add(v.status).add(v.httpsURL).add(v.drevanURL).add(v.image).add(v.tags)
      .add(v.unreadCount).add(v.lastActivityAt).add(v.emoji).add(v.conversationsFetched)
      .add(v.activeConversationCount).add(v.shareKind).add(v.ownerEmail).add(v.hasShellAccess).add(v.searchKey)
      .value();
}

// Includes activity, lastAttentionAt, unread and turnInterrupted, which are assigned after
// construction. Take the hash once they are set: changing one while the value is a key in a hashed
// container would break lookups.
std::size_t hashValue(const RecentConversation& c) {
  return StoreHasher()
      .add(c.conversationID).add(c.vmName).add(c.title).add(c.updatedAt).add(c.working).add(c.model).add(c.snippet)
      .add(c.drevanURL).add(c.vmEmoji).add(c.vmIsRunning).add(c.parentConversationID).add(c.parentTitle)
      .add(c.isDraft).add(c.draftText).add(c.tagsJSON).add(c.activity).add(c.lastAttentionAt).add(c.unread)
      .add(c.turnInterrupted).add(c.searchKey)
      .value();
}

std::size_t hashValue(const RecentFeedItem& item) {
  // The leading 0 or 1 marks which alternative is held, as variant equality also tells the
  // alternatives apart before comparing contents.
  StoreHasher h;
  if (auto v = item.asVM()) return h.add(0).add(hashValue(*v)).value();
  return h.add(1).add(hashValue(*item.asConversation())).value();
}

std::size_t hashValue(const VMSnapshot& s) {
  return StoreHasher().add(s.vmName).add(s.drevanURL).add(s.lastViewedAt).add(s.hasShellAccess).value();
}

std::size_t hashValue(const HomeFeedStats& s) {
  return StoreHasher().add(s.totalVMs).add(s.conversationsLoadedVMs).add(s.trackedConversations).value();
}

std::size_t hashValue(const NextPromptSuggestion& s) {
  return StoreHasher().add(s.text).add(s.afterSequenceID).add(s.quickReplies).value();
}

std::size_t hashValue(const PaletteConversation& p) {
  return StoreHasher()
      .add(p.conversationID).add(p.vmName).add(p.slug).add(p.updatedAt).add(p.parentConversationID).add(p.archived)
      .add(p.working).add(p.cwd)
      .value();
}

std::size_t hashValue(const MessageTextHit& h) {
  return StoreHasher().add(h.conversationID).add(h.vmName).add(h.snippet).value();
}

// Takes in the message's texts and data along with its messageID and generation, so the hash
// follows content and not identity alone.
std::size_t hashValue(const MessageSnapshot& s) {
  return StoreHasher()
      .add(s.messageID).add(s.conversationID).add(s.vmName).add(s.sequenceID).add(s.type).add(s.createdAt)
      .add(s.endOfTurn).add(s.displayText).add(s.thinkingText).add(s.isToolUse).add(s.toolName)
      .add(s.toolInputSummary).add(s.toolUseID).add(s.toolResultText).add(s.screenshotPath).add(s.screenshotWidth)
      .add(s.screenshotHeight).add(s.displayData).add(s.userData).add(s.usageData).add(s.otherUsageData)
      .add(s.llmData).add(s.generation).add(s.toolBlockCount)
      .value();
}

}  // namespace DrevanKit

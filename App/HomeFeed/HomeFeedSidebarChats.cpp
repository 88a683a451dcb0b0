/*
 * Gathers each VM's chats into a map keyed by VM name, then cuts one VM's entry to what a paging
 * step allows. Building the map walks the whole feed, while the cut is one lookup and a copy of
 * the chats shown. The functions keep no state between calls, so a caller can hold the map and
 * reuse it until an input changes.
 */
#include "App/HomeFeed/HomeFeedSidebarChats.h"

#include <unordered_set>

#include "App/HomeFeed/HomeFeedSidebarRules.h"

namespace orvek {

std::map<std::string, VMRecentChats> computeVMRecentChats(const VMRecentChatsInputs& in) {
  std::map<std::string, VMRecentChats> chats;
  if (in.conversationsMode) return chats;
  std::unordered_set<std::string> seen;
  if (in.feed) {
    for (const auto& item : *in.feed) {
      const auto* conv = item.asConversation();
      if (!conv || conv->parentConversationID) continue;
      if (in.locallyArchivedConvIDs && in.locallyArchivedConvIDs->contains(conv->conversationID)) continue;
      chats[conv->vmName].recent.push_back(*conv);
      seen.insert(conv->conversationID);
    }
  }
  if (in.vmArchivedChats && in.vmsShowingArchived) {
    for (const auto& [vmName, archived] : *in.vmArchivedChats) {
      if (!in.vmsShowingArchived->contains(vmName)) continue;
      // Indexing creates the entry, so a VM set to show archived chats gets one even when the feed
      // holds none of its chats.
      auto& entry = chats[vmName];
      entry.showsArchived = true;
      for (const auto& conv : archived) {
        if (seen.contains(conv.conversationID)) continue;
        entry.recent.push_back(conv);
      }
    }
  }
  for (auto& [vmName, entry] : chats) {
    if (in.arrange) in.arrange(entry.recent);
    // Cut after the arranging, so the ten kept are the first in the arranged order: 14 chats
    // become 10.
    if (!entry.showsArchived && entry.recent.size() > 10) entry.recent.resize(10);
  }
  return chats;
}

bool isVMChatsExpanded(const std::string& vmName, bool expandedByDefault, const std::set<std::string>& overrides) {
  return expandedByDefault != overrides.contains(vmName);
}

std::optional<VMChatsShown> vmChatsShown(const std::string& vmName, const std::map<std::string, VMRecentChats>& chats,
                                         bool expandedByDefault, const std::set<std::string>& overrides, int step) {
  auto it = chats.find(vmName);
  if (it == chats.end() || !isVMChatsExpanded(vmName, expandedByDefault, overrides)) return std::nullopt;
  const auto& entry = it->second;
  const int limit = vmChatLimit(step, entry.showsArchived);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(limit), entry.recent.size());
  VMChatsShown result;
  result.step = step;
  result.shown.assign(entry.recent.begin(), entry.recent.begin() + static_cast<std::ptrdiff_t>(count));
  // The next step must also raise the limit, or the button would remain at the last step and add
  // nothing when clicked.
  result.more = static_cast<std::size_t>(limit) < entry.recent.size() &&
                vmChatLimit(step + 1, entry.showsArchived) > limit;
  return result;
}

}  // namespace orvek

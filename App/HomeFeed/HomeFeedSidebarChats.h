#pragma once

// The chats listed under each VM row of the sidebar in the VMs mode: the VM's top-level conversations from the
// loaded feed (minus those archived from this window) plus, for VMs set to show them, its archived ones; ordered
// by the feed's settled order and cut by the "Show more" step.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Networking/API/VMValues.h"

namespace orvek {

struct VMRecentChatsInputs {
  bool conversationsMode = false;
  const std::vector<RecentFeedItem>* feed = nullptr;  // the loaded feed, not the filtered list
  const std::set<std::string>* locallyArchivedConvIDs = nullptr;
  const std::map<std::string, std::vector<RecentConversation>>* vmArchivedChats = nullptr;
  const std::set<std::string>* vmsShowingArchived = nullptr;
  // Puts one VM's chats into the feed's settled order.
  std::function<void(std::vector<RecentConversation>&)> arrange;
};

// Empty in the conversations mode. A chat present both in the feed and in the archived list is listed once; a VM
// that does not show archived chats keeps at most 10.
std::map<std::string, VMRecentChats> computeVMRecentChats(const VMRecentChatsInputs& in);

struct VMChatsShown {
  std::vector<RecentConversation> shown;
  bool more = false;  // the "Show more" button follows
  int step = 0;       // the paging step the list was built with
  friend bool operator==(const VMChatsShown&, const VMChatsShown&) = default;
};

// A VM is expanded when exactly one of these holds: chats are expanded by default; the VM is in the override set.
bool isVMChatsExpanded(const std::string& vmName, bool expandedByDefault, const std::set<std::string>& overrides);

// What an expanded VM shows at `step`; nothing for a collapsed VM or one without an entry.
std::optional<VMChatsShown> vmChatsShown(const std::string& vmName, const std::map<std::string, VMRecentChats>& chats,
                                         bool expandedByDefault, const std::set<std::string>& overrides, int step);

}  // namespace orvek

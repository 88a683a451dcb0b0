#pragma once

// The row list builder of the home feed's sidebar: for each feed item, the complete list row — the painted row
// (FeedRow), its identity, whether it is a button, its open-target tint, paddings, separator, swipe action — and
// the one-click actions of conversation rows. Pure over its inputs, which the model fills from its state.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HomeFeed/FeedMenus.h"
#include "App/HomeFeed/FeedRow.h"
#include "App/HomeFeed/HomeFeedTypes.h"

namespace orvek {

struct FeedRowListInputs {
  std::vector<VMListItem> allVMs;
  std::optional<std::string> firstConversationID;  // the first conversation item of the list being built
  std::set<std::string> vmsWithListedChats;         // VMs whose recent chats the list shows under them
  std::set<std::string> deletingVMNames;
  std::set<std::string> refreshingVMNames;
  std::map<std::string, std::string> vmRefreshError;
  bool vmChatsExpandedByDefault = false;
  std::set<std::string> vmChatsOverrides;
  std::set<std::string> vmsShowingArchived;
  ConversationFeedDensity density = ConversationFeedDensity::small;
  bool conversationsMode = false;
  std::optional<std::string> renamingConversationID;
  std::set<std::string> archivingConversationIDs;
  // The open target's VM and conversation, for the tint.
  std::optional<std::pair<std::string, std::optional<std::string>>> openedTarget;
  // The VM's stream state, already absent unless the connectivity setting is on.
  std::function<std::optional<VMStreamManager::ConnectionState>(const std::string& vmName)> connectionState;
  // The label of the VM's account, present only when several accounts are shown.
  std::function<std::optional<std::string>(const std::string& vmName)> accountLabel;
  // The conversation is the one on screen.
  std::function<bool(const RecentConversation&)> isShowingOnScreen;
};

struct FeedListRow {
  FeedRow row;
  std::string identifier;  // "home-row-vm-" + name, "conversation-row-0", or "home-row-conv-" + id
  std::optional<std::string> openActionName;  // "Open " + VM name for VM rows
  bool disabled = false;  // a VM being deleted
  bool editing = false;   // the conversation is renamed inline: not a button
  bool tinted = false;
  bool expandedCard = false;      // drawn as a conversation card (medium and full densities)
  bool cardFixedHeight = false;   // medium density
  double horizontalPadding = 6;
  double verticalPadding = 6;
  bool separatorHidden = false;   // a VM row whose chats are expanded under it
  std::optional<FeedMenuItem> swipeAction;
  bool allowsFullSwipe = false;
};

// The list row of one feed item.
FeedListRow buildFeedListRow(const RecentFeedItem& item, const FeedRowListInputs& inputs);

// Whether a conversation row is drawn as a conversation card: in the medium and full densities, for a conversation
// that is neither a draft nor archived nor being renamed.
bool showsExpandedCard(const RecentConversation& conv, ConversationFeedDensity density, bool isRenaming);

// The id of the list's first conversation item, if any.
std::optional<std::string> firstConversationID(const std::vector<RecentFeedItem>& items);

// The one-click actions of a conversation row; none while it is renamed, and none for a draft or an archived
// conversation without an agent URL.
std::optional<ConversationRowActions> conversationRowActions(const RecentConversation& conv, bool isRenaming);

// Whether the row of (vmName, conversationID) is the open target's: VM and conversation equal, two absent
// conversations counting as equal.
bool currentRowTinted(const std::optional<std::pair<std::string, std::optional<std::string>>>& opened,
                      const std::string& vmName, const std::optional<std::string>& conversationID);

}  // namespace orvek

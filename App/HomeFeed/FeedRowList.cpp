/*
 * Splits on the kind of the feed item and fills one FeedListRow from it and the shared inputs.
 * buildFeedListRow does the assembling, while the card, tint and action rules sit in small
 * functions without state, so each rule can also be asked for on its own. The id of the list's
 * first conversation is not searched for here but arrives in the inputs. The VM branch returns
 * early, and the rest treats the item as a conversation.
 */
#include "App/HomeFeed/FeedRowList.h"

#include "App/HomeFeed/HomeFeedSidebarChats.h"

namespace orvek {
namespace {

bool rowListNonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

bool showsExpandedCard(const RecentConversation& conv, ConversationFeedDensity density, bool isRenaming) {
  const bool cardDensity = density == ConversationFeedDensity::medium || density == ConversationFeedDensity::full;
  return cardDensity && !conv.isDraft && !conv.isArchived && !isRenaming;
}

std::optional<std::string> firstConversationID(const std::vector<RecentFeedItem>& items) {
  for (const auto& item : items) {
    if (const auto* c = item.asConversation()) return c->conversationID;
  }
  return std::nullopt;
}

bool currentRowTinted(const std::optional<std::pair<std::string, std::optional<std::string>>>& opened,
                      const std::string& vmName, const std::optional<std::string>& conversationID) {
  return opened && opened->first == vmName && opened->second == conversationID;
}

std::optional<ConversationRowActions> conversationRowActions(const RecentConversation& conv, bool isRenaming) {
  if (isRenaming) return std::nullopt;
  const bool hasURL = rowListNonEmpty(conv.drevanURL);
  ConversationRowActions actions;
  actions.conversationID = conv.conversationID;
  // The draft test comes before the archived one, so a conversation that is both gets the delete
  // action and no unarchive.
  if (conv.isDraft) {
    if (!hasURL) return std::nullopt;
    actions.archiveEnabled = false;
    actions.hasDeleteDraft = true;
    return actions;
  }
  if (conv.isArchived) {
    if (!hasURL) return std::nullopt;
    actions.archiveEnabled = false;
    actions.hasUnarchive = true;
    return actions;
  }
  // A live conversation gets an actions value even without a URL: pin and tags are then off, and
  // archiveEnabled keeps its default.
  actions.isPinned = conv.isPinned;
  actions.hasTogglePin = hasURL;
  actions.hasEditTags = hasURL;
  return actions;
}

FeedListRow buildFeedListRow(const RecentFeedItem& item, const FeedRowListInputs& inputs) {
  FeedListRow out;
  out.row.item = item;
  if (const auto* vm = item.asVM()) {
    const std::string& name = vm->vmName;
    const bool deleting = inputs.deletingVMNames.count(name) > 0;
    std::optional<bool> chatsExpanded;
    // Stays absent when the list shows no chats under this VM, which differs from false: absent
    // means no toggle in the controls, false means a toggle in its collapsed state.
    if (inputs.vmsWithListedChats.count(name)) {
      chatsExpanded = isVMChatsExpanded(name, inputs.vmChatsExpandedByDefault, inputs.vmChatsOverrides);
    }
    if (!deleting) {
      VMRowControls controls;
      controls.vm = *vm;
      controls.isRefreshing = inputs.refreshingVMNames.count(name) > 0;
      if (auto it = inputs.vmRefreshError.find(name); it != inputs.vmRefreshError.end()) controls.error = it->second;
      controls.chatsExpanded = chatsExpanded;
      out.row.vmControls = controls;
    }
    if (inputs.connectionState) out.row.connectionState = inputs.connectionState(name);
    if (inputs.accountLabel) out.row.accountLabel = inputs.accountLabel(name);
    out.row.isDeleting = deleting;
    out.row.showsArchived = inputs.vmsShowingArchived.count(name) > 0;
    out.identifier = "home-row-vm-" + name;
    out.openActionName = "Open " + name;
    out.disabled = deleting;
    // Passing no conversation tints the VM row only when the VM itself is the open target; opening
    // one of its chats tints that chat's row instead.
    out.tinted = currentRowTinted(inputs.openedTarget, name, std::nullopt);
    out.separatorHidden = chatsExpanded.value_or(false);
    out.swipeAction = vmSwipeAction(*vm, deleting, inputs.allVMs);
    out.allowsFullSwipe = false;
    return out;
  }
  // asConversation must be non-null here, so a new kind of feed item needs its own branch above
  // this line.
  const RecentConversation& c = *item.asConversation();
  const bool renaming = inputs.renamingConversationID == c.conversationID;
  out.identifier = inputs.firstConversationID == c.conversationID ? std::string("conversation-row-0")
                                                                  : "home-row-conv-" + c.conversationID;
  out.expandedCard = showsExpandedCard(c, inputs.density, renaming);
  out.cardFixedHeight = out.expandedCard && inputs.density == ConversationFeedDensity::medium;
  if (inputs.connectionState) out.row.connectionState = inputs.connectionState(c.vmName);
  if (inputs.accountLabel) out.row.accountLabel = inputs.accountLabel(c.vmName);
  out.row.titleEditing = renaming;
  out.row.tiny = inputs.density == ConversationFeedDensity::tiny;
  if (!out.row.tiny) out.row.actions = conversationRowActions(c, renaming);
  out.row.isShowingOnScreen = inputs.isShowingOnScreen && inputs.isShowingOnScreen(c);
  out.row.isArchiving = inputs.archivingConversationIDs.count(c.conversationID) > 0;
  out.editing = renaming;
  out.tinted = currentRowTinted(inputs.openedTarget, c.vmName, c.conversationID);
  // The && binds tighter than ?:, so 3 needs both conversations mode and the tiny density; tiny
  // rows elsewhere keep 6.
  out.verticalPadding = inputs.conversationsMode && inputs.density == ConversationFeedDensity::tiny ? 3 : 6;
  out.swipeAction = conversationSwipeAction(c);
  out.allowsFullSwipe = true;
  return out;
}

}  // namespace orvek

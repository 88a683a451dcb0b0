// The archived section's rows and the rows of VMs being created: what a click, a control or a menu item on them does.

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/HomeFeed/HomeFeedStatusRows.h"

namespace orvek {

std::optional<std::string> HomeFeedModel::archivedRowAccountLabel(const std::string& vmName) const {
  return accountLabel(accountContext(vmName));
}

std::vector<FeedMenuItem> HomeFeedModel::archivedRowMenu(const RecentConversation& conv) const {
  return archivedSectionMenu(conv);
}

void HomeFeedModel::runArchivedRowMenuItem(const RecentConversation& conv, const FeedMenuItem& item) {
  if (item.action == FeedMenuAction::unarchive) unarchive(conv);
}

void HomeFeedModel::runArchivedRowHit(const RecentConversation& conv, FeedRowHit hit,
                                      Qt::KeyboardModifiers modifiers) {
  switch (hit) {
    case FeedRowHit::open: handleSidebarClick(RecentFeedItem::conversation(conv), modifiers); break;
    case FeedRowHit::unarchive: unarchive(conv); break;
    default: break;  // the archive control of an archived row does nothing
  }
}

OpenedVMTarget HomeFeedModel::plainVMTarget(const std::string& vmName) {
  OpenedVMTarget target;
  target.vmName = vmName;
  target.forceNewConversation = true;
  target.salt = 0;
  return target;
}

void HomeFeedModel::openPlainVMTarget(const std::string& vmName,
                                      const std::function<void(const OpenedVMTarget&)>& opener) {
  if (opener) opener(plainVMTarget(vmName));
}

void HomeFeedModel::openCreatingVM(const std::string& vmName) {
  // The creating row names only the VM: no conversation, draft, account or terminal, and no new conversation.
  openTarget(OpenedVMTarget{.vmName = vmName});
}

}  // namespace orvek

/*
 * Builds the feed's menus and swipe actions as plain FeedMenuItem values, and turns such a list
 * into Qt actions only in fillFeedMenu(). The builders choose entries from the row's own data and,
 * where sharing, shell access or a site address matters, from the listed VM found by name. Nothing
 * here carries out an action: each item names one, and the chosen item goes to the caller's
 * callback. The builders keep no state, so a menu shows the data as it was when it was built.
 */
#include "App/HomeFeed/FeedMenus.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "App/Look/Icons.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Tabs/OpenInBrowserMenuItems.h"

namespace orvek {
namespace {

// Sets the fields that plain buttons share; callers fill in kind, checked, url or tintedBlue
// afterwards where an item needs them.
FeedMenuItem menuButton(std::string title, std::string symbol, std::string identifier, FeedMenuAction action,
                        bool enabled = true, bool destructive = false) {
  FeedMenuItem item;
  item.title = std::move(title);
  item.symbol = std::move(symbol);
  item.identifier = std::move(identifier);
  item.action = action;
  item.enabled = enabled;
  item.destructive = destructive;
  return item;
}

// A missing and an empty string count alike, so callers need only one test for "has an address".
bool menuNonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

// The pointer leads into allVMs and holds only while that vector is left unchanged. The first
// match wins, and null means the VM is not listed, which each caller reads in its own way.
const VMListItem* findListedVM(const std::vector<VMListItem>& allVMs, const std::string& vmName) {
  for (const auto& vm : allVMs) {
    if (vm.vmName == vmName) return &vm;
  }
  return nullptr;
}

std::vector<FeedMenuItem> vmContextMenu(const RecentVM& vm, const std::vector<VMListItem>& allVMs,
                                        const std::set<std::string>& vmsShowingArchived) {
  const std::string& name = vm.vmName;
  const VMListItem* item = findListedVM(allVMs, name);
  std::vector<FeedMenuItem> menu;
  menu.push_back(menuButton("New Conversation", "plus.bubble", "home-vm-menu-new-convo-" + name,
                            FeedMenuAction::newConversation));
  menu.push_back(menuButton("Open", "arrow.up.forward.app", "home-vm-menu-open-" + name, FeedMenuAction::open));
  menu.push_back(menuButton("Open in New Tab", "plus.square.on.square", "home-vm-menu-open-tab-" + name,
                            FeedMenuAction::openInNewTab));
  menu.push_back(menuButton("Open in Split View", "rectangle.split.2x1", "home-vm-menu-open-split-" + name,
                            FeedMenuAction::openInSplit));
  menu.push_back(menuButton("Show Conversations", "bubble.left.and.bubble.right", "home-vm-menu-show-convos-" + name,
                            FeedMenuAction::showConversations));
  FeedMenuItem archived = menuButton("Display Archived Conversations", "archivebox",
                                     "home-vm-menu-show-archived-" + name, FeedMenuAction::toggleArchivedChats);
  archived.kind = FeedMenuItem::Kind::toggle;
  // The check mark only mirrors the caller's set; changing the set is left to whoever handles the
  // action.
  archived.checked = vmsShowingArchived.count(name) > 0;
  menu.push_back(archived);
  menu.push_back(FeedMenuItem::divider());
  // An unlisted VM is treated as the user's own, but the item != nullptr arguments below grey out
  // what needs its record. So an unlisted VM shows "Edit Tags", "Copy VM" and "Delete" disabled,
  // while a shared VM with shell access shows only "Copy VM" of the three, enabled.
  const bool own = !item || item->shareKind == VMShareKind::own;
  if (own) {
    menu.push_back(menuButton("Edit Tags\u2026", "tag", "home-vm-menu-edit-tags-" + name, FeedMenuAction::editVMTags,
                              item != nullptr));
  }
  menu.push_back(menuButton("Copy Name", "doc.on.doc", "home-vm-menu-copy-name-" + name, FeedMenuAction::copyName));
  // A VM the user may not reach by shell offers no copy: copying needs its shell.
  if (!item || item->hasShellAccess) {
    menu.push_back(menuButton("Copy VM\u2026", "square.on.square", "home-vm-menu-copy-vm-" + name,
                              FeedMenuAction::copyVM, item != nullptr));
  }
  if (own) {
    // The divider is added together with "Delete", so a shared VM's menu does not end in a
    // separator.
    menu.push_back(FeedMenuItem::divider());
    menu.push_back(menuButton("Delete", "trash", "home-vm-menu-delete-" + name, FeedMenuAction::deleteVM,
                              item != nullptr, true));
  }
  return menu;
}

// Gives no link at all when the ID cannot be encoded as a path segment. The base is joined as it
// stands, so it has to come without a trailing slash.
std::optional<std::string> conversationLink(const std::string& drevanURL, const std::string& conversationID) {
  const auto segment = PathSegment::encoded(conversationID);
  if (!segment) return std::nullopt;
  return drevanURL + "/c/" + *segment;
}

std::vector<FeedMenuItem> openInBrowserMenuItems(const std::optional<std::string>& drevanURL,
                                                 const std::optional<std::string>& siteURL,
                                                 const std::optional<std::string>& conversationID,
                                                 const std::string& identifier) {
  std::vector<FeedMenuItem> items;
  // The overload that takes VMWebLinks decides which entries exist; this one only wraps them as
  // feed items, so an empty result there gives an empty list here.
  for (const auto& entry : orvek::openInBrowserMenuItems(VMWebLinks::make(drevanURL, siteURL), conversationID,
                                                         identifier)) {
    auto item = menuButton(entry.title, entry.symbol.c_str(), entry.identifier, FeedMenuAction::openBrowser);
    // The item holds its URL as a string; the fully encoded form keeps reserved and non-ASCII
    // characters percent-encoded.
    item.url = entry.url.toString(QUrl::FullyEncoded).toStdString();
    items.push_back(item);
  }
  return items;
}

std::vector<FeedMenuItem> conversationContextMenu(const RecentConversation& conv,
                                                  const std::vector<VMListItem>& allVMs) {
  const std::string& id = conv.conversationID;
  const bool hasURL = menuNonEmpty(conv.drevanURL);
  std::vector<FeedMenuItem> menu;
  // Draft is tested before archived, so a conversation that is both gets only the draft's entry.
  // conversationSwipeAction() tests in the same order, which keeps menu and swipe in agreement.
  if (conv.isDraft) {
    if (hasURL) {
      menu.push_back(menuButton("Delete Draft\u2026", "trash", "home-conv-menu-delete-draft-" + id,
                                FeedMenuAction::deleteDraft, true, true));
    }
  } else if (conv.isArchived) {
    menu.push_back(menuButton("Unarchive", "tray.and.arrow.up", "home-conv-menu-unarchive-" + id,
                              FeedMenuAction::unarchive));
  } else {
    menu.push_back(
        menuButton("Archive", "archivebox", "home-conv-menu-archive-" + id, FeedMenuAction::archive, true, true));
    // Offered only for a conversation that is read, not archived, not a draft and has an address.
    if (!conv.unread && hasURL) {
      menu.push_back(menuButton("Mark as Unread", "envelope.badge", "home-conv-menu-mark-unread-" + id,
                                FeedMenuAction::markUnread));
    }
  }
  // For a draft without an address this divider comes first in the list; QMenu by default hides a
  // separator at the top.
  menu.push_back(FeedMenuItem::divider());
  menu.push_back(menuButton("Open in New Tab", "plus.square.on.square", "home-conv-menu-open-tab-" + id,
                            FeedMenuAction::openInNewTab));
  menu.push_back(menuButton("Open in Split View", "rectangle.split.2x1", "home-conv-menu-open-split-" + id,
                            FeedMenuAction::openInSplit));
  // Unlike "Mark as Unread", renaming stays available for archived conversations.
  if (!conv.isDraft && hasURL) {
    menu.push_back(menuButton("Rename\u2026", "pencil", "home-conv-menu-rename-" + id, FeedMenuAction::rename));
  }
  menu.push_back(menuButton("New Conversation in " + conv.vmName, "plus.bubble", "home-conv-menu-new-convo-" + id,
                            FeedMenuAction::newConversation));
  menu.push_back(menuButton("Show " + conv.vmName + " Conversations", "bubble.left.and.bubble.right",
                            "home-conv-menu-show-convos-" + id, FeedMenuAction::showConversations));
  menu.push_back(FeedMenuItem::divider());
  const VMListItem* vm = findListedVM(allVMs, conv.vmName);
  std::optional<std::string> site;
  // An empty site address is passed on as none, the same as for a VM that is not listed.
  if (vm && !vm->httpsURL.empty()) site = vm->httpsURL;
  for (auto& item : openInBrowserMenuItems(conv.drevanURL, site, id, "home-conv-menu-" + id)) menu.push_back(item);
  // When there are no browser entries, two dividers meet here, and QMenu by default shows them as
  // one.
  menu.push_back(FeedMenuItem::divider());
  if (hasURL) {
    menu.push_back(menuButton("Copy Link", "link", "home-conv-menu-copy-link-" + id, FeedMenuAction::copyLink));
  }
  menu.push_back(menuButton("Copy Title", "doc.on.doc", "home-conv-menu-copy-title-" + id, FeedMenuAction::copyTitle));
  if (hasURL) {
    menu.push_back(
        menuButton("Tags\u2026", "tag", "home-conv-menu-tags-" + id, FeedMenuAction::editConversationTags));
    // Title and symbol follow the pin state, while identifier and action stay the same, so the
    // handler has to take the direction from the conversation.
    menu.push_back(menuButton(conv.isPinned ? "Unpin" : "Pin", conv.isPinned ? "pin.slash" : "pin",
                              "home-conv-menu-pin-" + id, FeedMenuAction::togglePin));
  }
  return menu;
}

// No value means the row offers no swipe, which happens only for a draft without an address.
std::optional<FeedMenuItem> conversationSwipeAction(const RecentConversation& conv) {
  const std::string& id = conv.conversationID;
  if (conv.isDraft) {
    if (!menuNonEmpty(conv.drevanURL)) return std::nullopt;
    return menuButton("Delete", "trash", "home-conv-swipe-delete-draft-" + id, FeedMenuAction::deleteDraft, true, true);
  }
  if (conv.isArchived) {
    auto item = menuButton("Unarchive", "tray.and.arrow.up", "home-conv-swipe-unarchive-" + id,
                           FeedMenuAction::unarchive);
    // Unarchiving is not marked destructive and carries its own tint flag instead.
    item.tintedBlue = true;
    return item;
  }
  return menuButton("Archive", "archivebox", "home-conv-swipe-archive-" + id, FeedMenuAction::archive, true, true);
}

std::optional<FeedMenuItem> vmSwipeAction(const RecentVM& vm, bool isDeleting, const std::vector<VMListItem>& allVMs) {
  // While a deletion is under way no second one is offered, whatever the list still says.
  if (isDeleting) return std::nullopt;
  const VMListItem* item = findListedVM(allVMs, vm.vmName);
  // A VM missing from the list has nothing to delete yet: no swipe, as its menu greys out "Delete".
  if (!item || item->shareKind != VMShareKind::own) return std::nullopt;
  return menuButton("Delete", "trash", "home-vm-swipe-delete-" + vm.vmName, FeedMenuAction::deleteVM, true, true);
}

// Appends to the menu without clearing it, so a menu that is filled again has to be emptied first.
void fillFeedMenu(QMenu& menu, const std::vector<FeedMenuItem>& items,
                  const std::function<void(const FeedMenuItem&)>& onChoose) {
  for (const auto& item : items) {
    if (item.kind == FeedMenuItem::Kind::divider) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.title));
    if (!item.symbol.empty()) action->setIcon(Icons::icon(item.symbol));
    action->setObjectName(QString::fromStdString(item.identifier));
    action->setEnabled(item.enabled);
    if (item.kind == FeedMenuItem::Kind::toggle) {
      // Qt flips a checkable action by itself when it is clicked; the item's checked value sets
      // only the starting state.
      action->setCheckable(true);
      action->setChecked(item.checked);
    }
    // The lambda holds copies of the callback and the item, so the list may go away once this
    // returns. For a toggle, the copy's checked is therefore still the state before the click.
    // Whatever the callback itself refers to must live as long as the menu can be used.
    QObject::connect(action, &QAction::triggered, &menu, [onChoose, item] { onChoose(item); });
  }
}

}  // namespace orvek

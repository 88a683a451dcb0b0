#pragma once

// The context menus and swipe actions of the feed rows as data: which items a VM or conversation row offers, in
// which order, under which conditions, with their titles, symbols and identifiers. The model runs the chosen
// action; `fillFeedMenu` turns the items into a QMenu.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"

class QMenu;

namespace orvek {

enum class FeedMenuAction {
  none,
  // VM menu
  newConversation,
  open,
  openInNewTab,
  openInSplit,
  showConversations,
  toggleArchivedChats,
  editVMTags,
  copyName,
  copyVM,
  deleteVM,
  // conversation menu and swipe
  deleteDraft,
  unarchive,
  archive,
  markUnread,
  rename,
  openBrowser,  // `url` holds the address
  copyLink,
  copyTitle,
  editConversationTags,
  togglePin,
};

struct FeedMenuItem {
  enum class Kind { button, toggle, divider };
  Kind kind = Kind::button;
  std::string title;
  std::string symbol;
  std::string identifier;
  FeedMenuAction action = FeedMenuAction::none;
  bool enabled = true;
  bool destructive = false;
  bool checked = false;    // toggles
  bool tintedBlue = false;  // swipe "Unarchive"
  std::string url;          // openBrowser

  static FeedMenuItem divider() {
    FeedMenuItem item;
    item.kind = Kind::divider;
    return item;
  }
  friend bool operator==(const FeedMenuItem&, const FeedMenuItem&) = default;
};

// The first listed VM with exactly this name (names differing in case are different VMs).
const VMListItem* findListedVM(const std::vector<VMListItem>& allVMs, const std::string& vmName);

// The VM row's menu. Tag editing and deletion only for the user's own VMs, copying only with shell access; while
// the VM is not listed those three items show greyed out.
std::vector<FeedMenuItem> vmContextMenu(const RecentVM& vm, const std::vector<VMListItem>& allVMs,
                                        const std::set<std::string>& vmsShowingArchived);

// The conversation row's menu.
std::vector<FeedMenuItem> conversationContextMenu(const RecentConversation& conv, const std::vector<VMListItem>& allVMs);

// The browser items: the conversation in the agent's web interface, the agent's web interface and the VM's site;
// an absent or empty address gives no item. `identifier` prefixes the items' identifiers.
std::vector<FeedMenuItem> openInBrowserMenuItems(const std::optional<std::string>& drevanURL,
                                                 const std::optional<std::string>& siteURL,
                                                 const std::optional<std::string>& conversationID,
                                                 const std::string& identifier);

// The link "Copy Link" puts on the clipboard: the agent URL as stored, "/c/" and the id as one path segment.
std::optional<std::string> conversationLink(const std::string& drevanURL, const std::string& conversationID);

// The one trailing swipe action of a conversation row (none for a draft without an agent URL).
std::optional<FeedMenuItem> conversationSwipeAction(const RecentConversation& conv);
// The swipe action of a VM row: "Delete" for a VM that is not shared with the user and not being deleted.
std::optional<FeedMenuItem> vmSwipeAction(const RecentVM& vm, bool isDeleting, const std::vector<VMListItem>& allVMs);

// Fills `menu` with the items; choosing one calls `onChoose` with it. Each action's objectName is the item's
// identifier. Menu items that open a sheet end in "…".
void fillFeedMenu(QMenu& menu, const std::vector<FeedMenuItem>& items,
                  const std::function<void(const FeedMenuItem&)>& onChoose);

}  // namespace orvek

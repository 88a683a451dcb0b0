#pragma once

// The menu items that open a VM's places in the desktop's default browser: one conversation in the agent's web
// interface, the agent's web interface, and the VM's website, each only when its address exists. The home feed's
// conversation menu and the window tab's menu both build theirs here; `identifier` prefixes each item's
// accessibility identifier ("-open-conversation-browser", "-open-drevan-browser", "-open-vm-browser").
//
//   for (const auto& item : openInBrowserMenuItems(links, conversationID, "mac-tab")) ...
//   addOpenInBrowserItems(menu, openInBrowserMenuItems(links, std::nullopt, "mac-tab"));

#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <vector>

#include "App/Tabs/TitleBarModel.h"

class QMenu;

namespace orvek {

struct OpenInBrowserMenuItem {
  std::string title;
  std::string symbol;
  std::string identifier;
  QUrl url;
  friend bool operator==(const OpenInBrowserMenuItem&, const OpenInBrowserMenuItem&) = default;
};

// The conversation's address is the agent's, "/c/" and the id as one path segment (an id that is no segment,
// such as "..", offers no conversation item).
std::vector<OpenInBrowserMenuItem> openInBrowserMenuItems(const VMWebLinks& links,
                                                          const std::optional<std::string>& conversationID,
                                                          const std::string& identifier);

// Adds the items to a menu; each opens its address with the desktop (QDesktopServices); the result is ignored.
void addOpenInBrowserItems(QMenu& menu, const std::vector<OpenInBrowserMenuItem>& items);

}  // namespace orvek

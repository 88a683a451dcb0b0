/*
 * Turns a VM's two optional addresses into checked links, the links into menu item values, and the
 * values into actions that open the desktop's browser. An address that is missing, empty or not
 * parseable is dropped in the first step, so the later steps test only for presence. The items are
 * plain values built without a menu, which lets a caller lay them out in its own way.
 */
#include "App/Tabs/OpenInBrowserMenuItems.h"

#include <QtWidgets/QMenu>

#include "App/Look/Icons.h"
#include "App/Tabs/TabStrip.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

VMWebLinks VMWebLinks::make(const std::optional<std::string>& drevanURL, const std::optional<std::string>& siteURL) {
  const auto parsed = [](const std::string& text) -> std::optional<QUrl> {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
  };
  VMWebLinks links;
  std::string agent = drevanURL.value_or("");
  // Takes off one trailing slash, so "host/" becomes "host", while a lone "/" becomes empty and
  // gives no link.
  if (agent.ends_with('/')) agent.pop_back();
  if (!agent.empty()) links.drevan = parsed(agent);
  if (siteURL && !siteURL->empty()) links.site = parsed(*siteURL);
  return links;
}

std::vector<OpenInBrowserMenuItem> openInBrowserMenuItems(const VMWebLinks& links,
                                                          const std::optional<std::string>& conversationID,
                                                          const std::string& identifier) {
  std::vector<OpenInBrowserMenuItem> items;
  if (conversationID && links.drevan) {
    // The id may yield no address, in which case only this item is left out and the agent's own
    // still follows.
    if (auto url = conversationInBrowserURL(*links.drevan, *conversationID)) {
      items.push_back({"Open Conversation in Browser", "arrow.up.forward.square",
                       identifier + "-open-conversation-browser", *url});
    }
  }
  if (links.drevan) {
    items.push_back({"Open Drevan in Browser", "arrow.up.forward.square", identifier + "-open-drevan-browser",
                     *links.drevan});
  }
  if (links.site) items.push_back({"Open VM in Browser", "globe", identifier + "-open-vm-browser", *links.site});
  return items;
}

void addOpenInBrowserItems(QMenu& menu, const std::vector<OpenInBrowserMenuItem>& items) {
  for (const auto& item : items) {
    // The action keeps its own copy of the address because it runs on a later click, when the item
    // vector may be gone.
    QAction* action = menu.addAction(Icons::icon(item.symbol), QString::fromStdString(item.title),
                                     [url = item.url] { platform::openOrExplain(url, "the page"); });
    action->setObjectName(QString::fromStdString(item.identifier));
  }
}

}  // namespace orvek

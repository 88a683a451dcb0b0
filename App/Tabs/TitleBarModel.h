#pragma once

// The observable data a window's tab strip shows beyond the tabs themselves: VM emojis, conversation titles, which
// conversations are working or belong to the assistant, the VMs' web addresses, and the actions behind the strip's
// new-tab button, the chips' Archive command and the window's tab actions. Filled and kept current by the window's
// home feed; every collection is assigned as a whole and notifies only when it differs. Main thread only.

#include "App/Tabs/Tab.h"
#include "App/Tabs/TabActions.h"
#include "Platform/Observation.h"

#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvek {

// The web endpoints of a VM: the agent's web interface and the VM's website.
struct VMWebLinks {
  std::optional<QUrl> drevan;
  std::optional<QUrl> site;

  // From the address strings the app holds: the agent's loses one trailing "/" (a lone "/" gives none), the site's is
  // taken as it is; an absent, empty or unparsable string gives no link.
  static VMWebLinks make(const std::optional<std::string>& drevanURL, const std::optional<std::string>& siteURL);

  friend bool operator==(const VMWebLinks&, const VMWebLinks&) = default;
};

class TitleBarModel {
 public:
  platform::Observed<std::map<std::string, std::string>> vmEmojis;
  platform::Observed<std::map<std::string, std::string>> conversationTitles;
  platform::Observed<std::set<std::string>> workingConversations;
  platform::Observed<std::set<std::string>> assistantConversations;
  platform::Observed<std::map<std::string, VMWebLinks>> vmWebLinks;
  // What the VM screen of a tab shows now (tab id string -> the kind of that mode) when its own mode switch moved it
  // away from the kind the tab was opened as; the chip's title follows it.
  platform::Observed<std::map<std::string, TabKind>> shownKinds;
  // The conversation the chat of a tab's VM screen shows (tab id string -> conversation id), for a tab opened as
  // another kind whose screen was switched to its chat: the chip is named after that conversation.
  platform::Observed<std::map<std::string, std::string>> shownConversations;
  // Plain actions: assigning them notifies nobody; the strip picks them up at its next evaluation.
  std::function<void()> onNewTab = [] {};
  std::function<void(const Tab&)> onArchive = [](const Tab&) {};
  // Compared by the identity of the handler box.
  platform::Observed<std::optional<TabActions>> tabActions;
};

}  // namespace orvek

#pragma once

// What the VM screen of a detail page is built from. The key holds every value the screen shows that can change
// while the page is mounted (the target, the listed VM record, the account's token, the selected tool tab's title,
// the all-accounts flag and the page's slot); the page builds its content again only when the key changes, so a
// change in the window that leaves all of them equal does not reach the screen. The inputs add the services and the
// callbacks the screen is wired with.
//
//   const VMDetailKey key = screens.vmDetailKey(target, context, slotKey);   // screens: the window's VMScreenHost
//   VMDetailInputs in = screens.vmDetailInputs(key, context);   // makes or reuses the page's conversation model

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/VMChooser.h"
#include "App/Networking/API/VMValues.h"
#include "App/Tabs/Tab.h"
#include "App/Workspace/WindowRoles.h"

namespace orvek {

class ChannelViewModel;

struct VMDetailKey {
  OpenedVMTarget target;
  // The listed VM of the target, or a placeholder while the VM is not listed (being created, or not yet loaded).
  VMListItem vm;
  std::string accountID;
  std::optional<std::string> token;
  bool showsAllAccounts = false;
  // Title and VM name of the window's selected tab when it is a viewer, diff or git-graph tab.
  std::optional<TabTitle> tabTitle;
  // The deck page the screen lives on; none for a shared page.
  std::optional<std::string> channelSlot;

  friend bool operator==(const VMDetailKey&, const VMDetailKey&) = default;
};

// The inputs the VM screen is built with.
struct VMDetailInputs {
  VMDetailKey key;
  HomeAccountContext context;
  std::shared_ptr<ChannelViewModel> channelViewModel;
  std::function<void()> onToggleSplitSidebar;
  // A request to show another target of the screen's VM (or another VM).
  std::function<void(const OpenedVMTarget&)> onNavigateToVM;
  // Following a conversation link by VM name and slug; set only while several accounts are in view.
  std::function<void(const std::string& vmName, const std::string& slug)> onNavigateToConversationLink;
  std::function<void()> onDeleted;
  VMChooser vmChooser;
};

// The record that stands in for a VM the window does not list: status "creating", no addresses, no agent, no tags.
// It grants no shell access: a VM the user has not been told about offers no shell or copy actions.
VMListItem placeholderVMListItem(const std::string& vmName);

}  // namespace orvek

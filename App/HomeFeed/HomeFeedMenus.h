#pragma once

// The sidebar's sort-and-filter menu, described afresh from the feed's state each time it opens. The description
// is built from plain values and a set of actions, so every title, check mark and section can be checked without
// a window; the home feed model fills both from its state.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "App/Shell/SidebarToolbar.h"
#include "AppCore/ConversationActivityFilter.h"
#include "App/Workspace/Presentation.h"

namespace orvek {

struct FilterMenuState {
  bool conversationsMode = false;
  bool alphabetical = false;    // sort order: recent or A–Z
  bool groupByTags = false;
  int densityIndex = 3;         // tiny, small, medium, full
  ConversationActivityFilter filterActivity = ConversationActivityFilter::any;
  std::set<std::string> filterTags;
  std::set<std::string> filterVMNames;
  bool showSharedVMs = false;
  bool hasSharedVMs = false;
  std::vector<std::string> allTags;            // in display order
  std::vector<std::string> allVMNames;         // every listed VM
  std::vector<std::string> recentHostVMNames;  // at most 5, most recent first
};

struct FilterMenuActions {
  std::function<void(bool alphabetical)> setAlphabetical;
  std::function<void()> toggleGroupByTags;
  std::function<void(bool expanded)> setAllExpanded;  // "Expand all" / "Collapse all"
  std::function<void(int densityIndex)> setDensity;
  std::function<void(ConversationActivityFilter)> setActivity;
  std::function<void(const std::string&)> toggleVM;
  std::function<void()> toggleShared;
  std::function<void(const std::string&)> toggleTag;
  std::function<void()> clearTags;
  std::function<void()> clearVMs;
  std::function<void()> clearAll;
};

// Tested in this order: a tag filter, a VM filter, an activity filter (conversations mode), a sort other than
// recent, grouping by tags (VMs mode), then shared VMs shown.
bool filterMenuIsAnyFilterActive(const FilterMenuState& state);

std::vector<MenuNode> buildFilterMenu(const FilterMenuState& state, const FilterMenuActions& actions);

// The VMs of the VM submenu: the filtered ones first, each group in case-insensitive order.
std::vector<std::string> filterMenuVMOrder(std::vector<std::string> names, const std::set<std::string>& filtered);

// The VM names of the feed's top-level conversations, distinct, non-empty, at most 5, in feed order.
std::vector<std::string> recentHostVMNamesOf(const std::vector<std::pair<std::string, bool>>& conversationVMsAndIsChild);

namespace presentations {
// The account picker of "Create VM in…", a pop-up menu the feed shows itself.
inline constexpr PresentationKind createVMAccountPicker{"create-vm-account-picker"};
}  // namespace presentations

}  // namespace orvek

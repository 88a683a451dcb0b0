#pragma once

// The sidebar's decisions that depend only on values: the search header's chips, visibility and prompt, the
// empty and error state to show, the failed-account labels, the chat limit of a "Show more" step and the place a
// click opens in. Kept free of widgets and of the model so each rule can be checked by table.

#include <QtCore/Qt>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Tabs/Tab.h"
#include "AppCore/AuthAccounts.h"
#include "AppCore/ConversationActivityFilter.h"

namespace orvek {

// ---- Search header ----

// The conversations mode is chosen only by the exact raw value "conversations"; anything else is the VMs mode.
bool isConversationsModeRaw(const std::string& sceneModeRaw);

// Chips show only in the conversations mode, for a VM filter or an activity filter other than any.
bool searchHasChips(bool conversationsMode, const std::set<std::string>& filterVMNames,
                    ConversationActivityFilter filterActivity);

// The field shows while the user opened it, while it holds any text (untrimmed) or while chips show.
bool searchIsVisible(bool searchOpen, const std::string& searchQuery, bool hasChips);

// "Search conversations…" in the conversations mode; in the VMs mode "Search N VMs…" counting the listed VMs
// (without shared ones while they are hidden), "Search 1 VM…", or "Search VMs…" when none is counted.
std::string searchPrompt(bool conversationsMode, std::int64_t totalVMs, std::int64_t sharedVMCount,
                         bool showSharedVMs);

struct SearchChip {
  enum class Kind { activity, vm };
  Kind kind = Kind::vm;
  std::string label;   // "is:running" or "vm:" + name
  std::string vmName;  // the VM of a VM chip
  friend bool operator==(const SearchChip&, const SearchChip&) = default;
};

// The chips of the search field in display order: the activity token first, then the VM names by code point.
std::vector<SearchChip> searchChips(bool conversationsMode, const std::set<std::string>& filterVMNames,
                                    ConversationActivityFilter filterActivity);

// ---- Empty and error states ----

// Names sorted ascending, the first three joined with ", ", then " and N more" for the rest.
std::string sidebarNameList(std::vector<std::string> names);

// The signed-in accounts whose refresh failed and whose token was not rejected, each by e-mail or display label,
// sorted ascending.
std::vector<std::string> failedAccountLabels(const std::vector<AuthAccount>& accounts,
                                             const std::vector<std::string>& failedAccountIDs,
                                             const std::set<std::string>& rejectedTokens);

// "Couldn’t refresh: a, b."
std::string accountsRefreshErrorText(const std::vector<std::string>& labels);

struct SidebarStateInputs {
  std::optional<std::string> error;
  bool viewingAllOfSeveralAccounts = false;
  // The window's account, when its token was rejected (the signed-out case).
  std::optional<AuthAccount> rejectedWindowAccount;
  std::set<std::string> serverSearchPending;
  std::set<std::string> serverSearchFailed;
  std::string searchQuery;
  // The filter menu's test: a filter, a sort order or grouping other than the default is in effect.
  bool anyFilterActive = false;
};

struct SidebarStateChoice {
  enum class Kind { signedOut, unableToLoad, searching, noResults, nothingYet };
  Kind kind = Kind::nothingYet;
  std::string title;        // empty for the search progress view
  std::string symbol;
  std::string description;
  std::string buttonTitle;  // empty: no button
  std::string buttonID;
  std::string accountID;    // the account to sign in again (signed out)
  friend bool operator==(const SidebarStateChoice&, const SidebarStateChoice&) = default;
};

// The first state that holds: signed out, unable to load, searching, no results, nothing yet.
SidebarStateChoice chooseSidebarState(const SidebarStateInputs& in);

// ---- Per-VM chats ----

// How many chats a VM shows at a "Show more" step: 3, 6, 10, then 20, 30, … only while archived chats show.
int vmChatLimit(int step, bool showsArchived);

// ---- Clicks ----

// Option (with or without anything else) splits, Command opens a new tab, otherwise the target opens in place.
OpenPlace sidebarOpenPlace(Qt::KeyboardModifiers modifiers);
// How the feed opens a target clicked for `place`.
OpenDisposition sidebarOpenDisposition(OpenPlace place);
std::string_view openPlaceName(OpenPlace place);

}  // namespace orvek

/*
 * Turns plain values into the sidebar's texts, empty states and click targets; nothing is stored,
 * so a result depends on the arguments alone. Most rules are ordered tests in which the first
 * match returns, so moving a test changes the outcome. The pieces fit together: chooseSidebarState
 * words its search states with sidebarNameList, accountsRefreshErrorText joins labels of the kind
 * failedAccountLabels returns, and a place from sidebarOpenPlace converts to a disposition or a
 * name.
 */
#include "App/HomeFeed/HomeFeedSidebarRules.h"

#include <algorithm>

namespace orvek {

bool isConversationsModeRaw(const std::string& sceneModeRaw) { return sceneModeRaw == "conversations"; }

bool searchHasChips(bool conversationsMode, const std::set<std::string>& filterVMNames,
                    ConversationActivityFilter filterActivity) {
  return conversationsMode && (!filterVMNames.empty() || filterActivity != ConversationActivityFilter::any);
}

bool searchIsVisible(bool searchOpen, const std::string& searchQuery, bool hasChips) {
  return searchOpen || !searchQuery.empty() || hasChips;
}

std::string searchPrompt(bool conversationsMode, std::int64_t totalVMs, std::int64_t sharedVMCount,
                         bool showSharedVMs) {
  if (conversationsMode) return "Search conversations\u2026";
  std::int64_t count = totalVMs;
  // The floor of zero covers a shared count larger than the total. With 5 VMs of which 3 are
  // shared and hidden, the prompt reads "Search 2 VMs…".
  if (!showSharedVMs) count = std::max<std::int64_t>(0, count - sharedVMCount);
  if (count < 1) return "Search VMs\u2026";
  return "Search " + std::to_string(count) + (count == 1 ? " VM" : " VMs") + "\u2026";
}

std::vector<SearchChip> searchChips(bool conversationsMode, const std::set<std::string>& filterVMNames,
                                    ConversationActivityFilter filterActivity) {
  std::vector<SearchChip> chips;
  if (!conversationsMode) return chips;
  // An activity without a search token adds no chip.
  if (auto token = ConversationActivityFilters::searchToken(filterActivity)) {
    chips.push_back({SearchChip::Kind::activity, *token, {}});
  }
  // std::set<std::string> already orders by code point (byte order of UTF-8).
  for (const auto& name : filterVMNames) chips.push_back({SearchChip::Kind::vm, "vm:" + name, name});
  return chips;
}

// The list is taken by value, so sorting leaves the caller's order alone. For d, b, a, e, c the
// result is "a, b, c and 2 more"; for no names it is empty.
std::string sidebarNameList(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  const std::size_t shown = std::min<std::size_t>(3, names.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
  return text;
}

// Walks the accounts rather than the failed ids, so an id that matches no account is ignored. Two
// accounts with the same label both appear.
std::vector<std::string> failedAccountLabels(const std::vector<AuthAccount>& accounts,
                                             const std::vector<std::string>& failedAccountIDs,
                                             const std::set<std::string>& rejectedTokens) {
  std::vector<std::string> labels;
  for (const auto& account : accounts) {
    if (std::find(failedAccountIDs.begin(), failedAccountIDs.end(), account.id) == failedAccountIDs.end()) continue;
    if (rejectedTokens.contains(account.token)) continue;
    // An e-mail that is present but empty counts as none and falls back to the display label.
    labels.push_back(account.email && !account.email->empty() ? *account.email : account.displayLabel());
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::string accountsRefreshErrorText(const std::vector<std::string>& labels) {
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += labels[i];
  }
  return "Couldn\u2019t refresh: " + joined + ".";
}

SidebarStateChoice chooseSidebarState(const SidebarStateInputs& in) {
  using Kind = SidebarStateChoice::Kind;
  SidebarStateChoice choice;
  // All three must hold: a rejected account without an error changes nothing, and while all of
  // several accounts are viewed the error falls through to the Retry state below.
  if (in.error && !in.viewingAllOfSeveralAccounts && in.rejectedWindowAccount) {
    choice.kind = Kind::signedOut;
    choice.title = "Signed Out";
    choice.symbol = "person.crop.circle.badge.exclamationmark";
    choice.description =
        "Sign in to " + in.rejectedWindowAccount->displayLabel() + " to see its VMs and conversations.";
    choice.buttonTitle = "Sign In";
    choice.buttonID = "home-signed-out-sign-in";
    choice.accountID = in.rejectedWindowAccount->id;
    return choice;
  }
  if (in.error) {
    choice.kind = Kind::unableToLoad;
    choice.title = "Unable to Load";
    choice.symbol = "exclamationmark.triangle";
    choice.description = *in.error;
    choice.buttonTitle = "Retry";
    choice.buttonID = "home-error-retry";
    return choice;
  }
  // Title, symbol and button stay empty here; the searching arrangement of the state view shows
  // just the description with its own progress texts. Pending searches come before "No Results"
  // because their answers may still bring hits.
  if (!in.serverSearchPending.empty()) {
    choice.kind = Kind::searching;
    choice.description = "Waiting on " + sidebarNameList({in.serverSearchPending.begin(), in.serverSearchPending.end()});
    return choice;
  }
  if (!in.searchQuery.empty() || in.anyFilterActive) {
    choice.kind = Kind::noResults;
    choice.title = "No Results";
    choice.symbol = "magnifyingglass";
    // A failed search is named before any spelling advice, since the missing results may be due to
    // the failure and not to the query.
    if (!in.serverSearchFailed.empty()) {
      choice.description =
          "Couldn\u2019t search " + sidebarNameList({in.serverSearchFailed.begin(), in.serverSearchFailed.end()}) + ".";
    } else if (!in.searchQuery.empty()) {
      choice.description = "Check the spelling or try a new search.";
    } else {
      // Nothing was typed: only the filters can have hidden everything.
      choice.description = "Nothing matches the filters in effect.";
    }
    return choice;
  }
  choice.kind = Kind::nothingYet;
  choice.title = "Nothing Yet";
  choice.symbol = "clock.arrow.circlepath";
  choice.description = "Recent VMs and conversations will show up here.";
  return choice;
}

int vmChatLimit(int step, bool showsArchived) {
  if (step <= 0) return 3;
  if (step == 1) return 6;
  if (step == 2) return 10;
  // Steps past 2 add nothing while archived chats are hidden, so the limit stays at 10.
  if (!showsArchived) return 10;
  // 20, 30, 40, … ; capped well above any list a VM can hold so the arithmetic cannot overflow.
  const int capped = std::min(step, 100'000'000);
  // Step 3 gives 10 * 1 + 10 = 20 and step 4 gives 30. At the cap the result is 999,999,990, which
  // still fits a 32-bit int.
  return 10 * (capped - 2) + 10;
}

OpenPlace sidebarOpenPlace(Qt::KeyboardModifiers modifiers) {
  // Qt names the platform's Command key ControlModifier on this desktop; Option is Alt.
  if (modifiers.testFlag(Qt::AltModifier)) return OpenPlace::split;
  // Reached only without Alt, so Alt together with Control still splits. Other modifiers, such as
  // Shift alone, fall through to the current place.
  if (modifiers.testFlag(Qt::ControlModifier)) return OpenPlace::newTab;
  return OpenPlace::current;
}

OpenDisposition sidebarOpenDisposition(OpenPlace place) {
  // The switch has no default, so a compiler can warn when a new place is not handled; the return
  // after it covers a value outside the enumeration.
  switch (place) {
    case OpenPlace::current: return OpenDisposition::push;
    case OpenPlace::newTab: return OpenDisposition::newTab;
    case OpenPlace::split: return OpenDisposition::split;
  }
  return OpenDisposition::push;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view openPlaceName(OpenPlace place) {
  switch (place) {
    case OpenPlace::current: return "current";
    case OpenPlace::newTab: return "newTab";
    case OpenPlace::split: return "split";
  }
  return "current";
}

}  // namespace orvek

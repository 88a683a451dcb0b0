#pragma once

// The account pieces of the sidebar: the account picker asked before an action that needs one account, and the
// account menu button's label, accessibility texts and rebuild key. The values are computed from the account
// manager's observable state, so a view reading them inside observation tracking hears of every change.
//
//   auto nodes = accountPickerMenu("Create VM in\u2026", auth.accounts(), [&](const std::string& id) { ... });
//   popUpMenuAtCursor(nodes);
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Account/AccountViews.h"
#include "App/Account/AuthManagerAccounts.h"
#include "App/Shell/SidebarToolbar.h"
#include "App/SignIn/AuthManager.h"
#include "App/Workspace/Presentation.h"

namespace orvek {

// A header naming the action, then one unchecked, enabled row per signed-in account (by its display label) that
// calls `handler` with the account's id. Dismissing the menu calls nothing.
std::vector<MenuNode> accountPickerMenu(const std::string& title, const std::vector<AuthAccount>& accounts,
                                        std::function<void(const std::string&)> handler);
// Pops `nodes` up as a menu at the pointer; returns at once (the menu runs modelessly).
void popUpMenuAtCursor(const std::vector<MenuNode>& nodes, QWidget* parent = nullptr);

// The sheets of other features that the account menu's entries open (the network, cache and stall inspectors, voice
// debug, the profiler, help and feedback, the profile, subscribe, about and the app icon picker).
std::vector<PresentationKind> accountMenuPresentations();

// The all-accounts view is on and more than one account is signed in.
bool viewsAllOfSeveralAccounts(const AuthManager& auth);
// Some signed-in account's token was rejected by the service.
bool hasSignedOutAccount(const AuthManager& auth);

// What the shell compares to decide when to rebuild the hosted account menu: the window's account, whether several
// accounts are shown together, and whether the subscribe entry shows (true without a store manager).
std::vector<std::string> accountMenuKey(const std::string& accountID, bool viewingAllOfSeveral,
                                        std::optional<bool> storeCanSubscribe);
std::string accountMenuAccessibleName(bool viewingAllOfSeveral);
std::string accountMenuAccessibleValue(bool signedOut);
// The icon of the titled label: "person.2.circle" for several accounts shown together, else "person.circle".
std::string accountMenuLabelSymbol(bool viewingAllOfSeveral);

}  // namespace orvek

/*
 * Builds the account picker and computes the texts, symbol and comparison key of the account menu
 * button. The picker is made in two steps: accountPickerMenu turns accounts into menu nodes, and
 * popUpMenuAtCursor shows such nodes at the pointer. The remaining functions derive their values
 * from their arguments alone and keep no state.
 */
#include "App/HomeFeed/HomeFeedAccountMenu.h"

#include <QtGui/QCursor>
#include <QtWidgets/QMenu>

#include <algorithm>

#include "App/Account/Sheets/AccountSheets.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/VoiceMode/VoiceModeInstall.h"

namespace orvek {

std::vector<MenuNode> accountPickerMenu(const std::string& title, const std::vector<AuthAccount>& accounts,
                                        std::function<void(const std::string&)> handler) {
  std::vector<MenuNode> rows;
  rows.reserve(accounts.size());
  for (const auto& account : accounts) {
    // Each row holds its own copy of the handler and the account id, since a row is chosen after
    // this function has returned. An empty handler makes the choice do nothing.
    rows.push_back(MenuNode::action(account.displayLabel(), std::nullopt, false,
                                    [handler, id = account.id] {
                                      if (handler) handler(id);
                                    }));
  }
  return {MenuNode::section(title, std::move(rows))};
}

void popUpMenuAtCursor(const std::vector<MenuNode>& nodes, QWidget* parent) {
  // `popup` returns while the menu is still open, so the menu lives on the heap and deletes itself
  // on closing.
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("home-account-picker"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // By default Qt hides separators at the start and end of a menu and merges neighbouring ones;
  // this keeps them all.
  menu->setSeparatorsCollapsible(false);
  MenuNode::addAll(nodes, *menu);
  menu->popup(QCursor::pos());
}

bool viewsAllOfSeveralAccounts(const AuthManager& auth) {
  return auth.isViewingAllAccounts() && auth.accounts().size() > 1;
}

// Accounts are matched by their current token, so a rejected token that no account holds has no
// effect, and without accounts the result is false.
bool hasSignedOutAccount(const AuthManager& auth) {
  const auto& rejected = auth.rejectedTokens();
  const auto& accounts = auth.accounts();
  return std::any_of(accounts.begin(), accounts.end(),
                     [&](const AuthAccount& account) { return rejected.contains(account.token); });
}

// The positions are fixed, so two keys can be compared element by element: "a1", true and an unset
// option give {"a1", "true", "true"}.
std::vector<std::string> accountMenuKey(const std::string& accountID, bool viewingAllOfSeveral,
                                        std::optional<bool> storeCanSubscribe) {
  return {accountID, viewingAllOfSeveral ? "true" : "false", storeCanSubscribe.value_or(true) ? "true" : "false"};
}

std::string accountMenuAccessibleName(bool viewingAllOfSeveral) {
  return viewingAllOfSeveral ? "Account menu, All Accounts" : "Account menu";
}

std::string accountMenuAccessibleValue(bool signedOut) { return signedOut ? "An account is signed out" : ""; }

std::string accountMenuLabelSymbol(bool viewingAllOfSeveral) {
  return viewingAllOfSeveral ? "person.2.circle" : "person.circle";
}

std::vector<PresentationKind> accountMenuPresentations() {
  return {presentations::netInspector, presentations::cacheInspector, presentations::stallInspector,
          presentations::voiceDebug,   presentations::profiler,       presentations::helpFeedback,
          presentations::profile,      presentations::subscribe,      presentations::about,
          presentations::appIconPicker};
}

}  // namespace orvek

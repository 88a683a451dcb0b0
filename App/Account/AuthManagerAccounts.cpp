/*
 * Adapts the shared auth manager to the accounts interface that views read: it copies out ID,
 * e-mail and display name, leaves the token behind, and forwards sign-in and notice calls by
 * account ID.
 */
#include "App/Account/AuthManagerAccounts.h"

#include "App/SignIn/AuthManager.h"

namespace orvek {

std::vector<AccountIdentity> AuthManagerAccounts::accounts() const {
  std::vector<AccountIdentity> identities;
  for (const auto& account : auth_->accounts()) {
    identities.push_back({account.id, account.email, account.displayName});
  }
  return identities;
}

std::optional<std::string> AuthManagerAccounts::activeID() const { return auth_->activeID(); }

bool AuthManagerAccounts::isSignedOut(const std::string& accountID) const {
  return auth_->rejectedAccount(accountID).has_value();
}

void AuthManagerAccounts::signIn(const std::string& accountID) { auth_->reauthenticate(accountID); }

void AuthManagerAccounts::dismissSignedOutNotice(const std::string& accountID) {
  for (const auto& account : auth_->accounts()) {
    if (account.id == accountID) auth_->dismissRejected(account);
  }
}

bool AuthManagerAccounts::isSignedOutNoticeDismissed(const std::string& accountID) const {
  // Dismissals are looked up by token, not by account ID, so the notice can show again once the
  // account holds a different token. An unknown ID counts as not dismissed.
  const auto& dismissed = auth_->dismissedRejectedTokens();
  for (const auto& account : auth_->accounts()) {
    if (account.id == accountID) return dismissed.contains(account.token);
  }
  return false;
}

}  // namespace orvek

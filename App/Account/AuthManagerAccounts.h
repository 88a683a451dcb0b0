#pragma once

// The account manager as the account marks read it (never exposing a token).
//
//   host.accounts = std::make_shared<AuthManagerAccounts>(auth);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Account/AccountViews.h"

namespace orvek {

class AuthManager;

class AuthManagerAccounts : public AccountsSource {
 public:
  explicit AuthManagerAccounts(std::shared_ptr<AuthManager> auth) : auth_(std::move(auth)) {}
  std::vector<AccountIdentity> accounts() const override;
  std::optional<std::string> activeID() const override;
  bool isSignedOut(const std::string& accountID) const override;
  void signIn(const std::string& accountID) override;
  void dismissSignedOutNotice(const std::string& accountID) override;
  bool isSignedOutNoticeDismissed(const std::string& accountID) const override;

 private:
  std::shared_ptr<AuthManager> auth_;
};

}  // namespace orvek

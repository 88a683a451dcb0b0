#pragma once

// Account marks: avatars of the signed-in accounts, the signed-out badge and the signed-out notices.
//
// They read the accounts through `AccountsSource`, the part of the account manager these views need. The account
// manager implements it with observable state, so views that read it while rendering re-render on change.

#include <QtGui/QColor>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek {

// One signed-in account as the account views show it (never its token).
struct AccountIdentity {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> displayName;

  // Display name, else e-mail (each only when not empty), else "(account)".
  std::string label() const;
  // One or two letters for the avatar: the first letters of the first two words of the display name, else the
  // first letter of the e-mail, else "?".
  std::string initials() const;

  friend bool operator==(const AccountIdentity&, const AccountIdentity&) = default;
};

class AccountsSource {
 public:
  virtual ~AccountsSource() = default;
  // The signed-in accounts, in list order.
  virtual std::vector<AccountIdentity> accounts() const = 0;
  virtual std::optional<std::string> activeID() const = 0;
  // Whether the account's sign-in ended (its token was refused) and it waits to be signed in again.
  virtual bool isSignedOut(const std::string& accountID) const = 0;
  // Starts signing the account in again.
  virtual void signIn(const std::string& accountID) = 0;
  // Hides the account's signed-out notice until it is signed out again.
  virtual void dismissSignedOutNotice(const std::string& accountID) = 0;
  virtual bool isSignedOutNoticeDismissed(const std::string& accountID) const = 0;
};

// The accounts a signed-out notice list shows: those of `cover` (every account when absent) that are signed out
// and, when the list is dismissible, whose notice was not dismissed; in account order.
std::vector<AccountIdentity> signedOutNoticeAccounts(const AccountsSource& auth,
                                                     const std::optional<std::set<std::string>>& cover,
                                                     bool dismissible);
// Whether the signed-out badge shows: some signed-in account is signed out.
bool showsSignedOutBadge(const AccountsSource& auth);

// A stable avatar colour of an account (hue from its id).
QColor avatarColor(const std::string& accountID);

// One account's avatar: a circle in the account's colour with its initials (there is no picture source here).
// `accountID` absent: the active account.
class ProfilePicView : public QWidget {
  Q_OBJECT

 public:
  ProfilePicView(AccountsSource& auth, std::optional<std::string> accountID, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }
  // The account drawn, if any.
  std::optional<AccountIdentity> account() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AccountsSource& auth_;
  std::optional<std::string> accountID_;
  int size_;
};

// The small badge over the account avatar while an account is signed out (object name "signed-out-badge").
class SignedOutBadge : public QWidget {
  Q_OBJECT

 public:
  SignedOutBadge(AccountsSource& auth, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AccountsSource& auth_;
  int size_;
};

// Stacked avatars of the signed-in accounts (the active one in front, at most three), with the signed-out badge.
class AccountStackAvatar : public QWidget {
  Q_OBJECT

 public:
  AccountStackAvatar(AccountsSource& auth, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 private:
  void rebuild();

  AccountsSource& auth_;
  int size_;
  std::vector<std::string> shownIDs_;
  bool built_ = false;
};

// A banner saying that an account was signed out, with "Sign In" and, when dismissible, "Dismiss"
// ("signed-out-notice-dismiss").
class SignedOutNotice : public QFrame {
  Q_OBJECT

 public:
  SignedOutNotice(AccountsSource& auth, AccountIdentity account, bool dismissible, QWidget* parent = nullptr);
  const AccountIdentity& account() const { return account_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The warning tint and symbol in the colours of the scheme shown now.
  void applyTint();

  AccountIdentity account_;
  QLabel* icon_ = nullptr;
};

// The notices of the signed-out accounts among `cover` (every account when absent), dismissible.
class SignedOutNotices : public QWidget {
  Q_OBJECT

 public:
  SignedOutNotices(AccountsSource& auth, std::optional<std::set<std::string>> cover = std::nullopt,
                   QWidget* parent = nullptr);
  // The accounts whose notices are shown.
  std::vector<std::string> shownAccountIDs() const { return shown_; }

 private:
  void rebuild();

  AccountsSource& auth_;
  std::optional<std::set<std::string>> cover_;
  std::vector<std::string> shown_;
  bool built_ = false;
};

}  // namespace orvek

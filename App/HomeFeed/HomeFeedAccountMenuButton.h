#pragma once

// The account menu button of a main window: the account menu (its entries from the feed's AccountMenuContent,
// rebuilt each time it opens) whose face is the account label, with the signed-out badge at its top trailing
// corner. The label is "Account" with a person icon when `showsLabel` is set; otherwise the accounts' stacked
// avatars while several accounts are shown together, else the active account's avatar, `size` points wide. The
// button is "home-account-menu"; its accessible name says whether all accounts are shown, its description whether
// an account is signed out. It follows the account manager by itself.
//
//   auto* button = new HomeFeedAccountMenuButton(model, /*showsLabel=*/false, 34);   // for the title bar

#include <memory>
#include <optional>

#include "App/SignIn/Views/AccountMenuWidget.h"

namespace orvek {

class AuthManagerAccounts;
class HomeFeedModel;
class SignedOutBadge;

class HomeFeedAccountMenuButton : public AccountMenuButton {
  Q_OBJECT

 public:
  HomeFeedAccountMenuButton(HomeFeedModel& model, bool showsLabel, int size, QWidget* parent = nullptr);
  ~HomeFeedAccountMenuButton() override;

  // The avatar face (null with the titled label).
  QWidget* avatar() const { return avatar_; }
  // The badge over the face (null while the stacked avatars show their own).
  SignedOutBadge* badge() const { return badge_; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void placeBadge();

  std::unique_ptr<AuthManagerAccounts> accounts_;
  bool showsLabel_;
  int size_;
  std::optional<bool> avatarShowsSeveral_;
  QWidget* avatar_ = nullptr;
  SignedOutBadge* badge_ = nullptr;
};

}  // namespace orvek

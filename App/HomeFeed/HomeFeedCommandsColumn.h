#pragma once

// The signed-out notices of the sidebar column, under the header row: the accounts the window covers (every
// signed-in account while several are shown together, else the window's own) whose token the service rejected,
// each with "Sign In" and "Dismiss". The notices follow the account scope.
//
//   auto* notices = new HomeFeedColumnNotices(model);   // the model outlives the widget
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "App/Account/AccountViews.h"

namespace orvek {

class AuthManagerAccounts;
class HomeFeedModel;

// The accounts the column's notices cover: none (every account) while viewing several accounts together, else the
// window's account only.
std::optional<std::set<std::string>> columnNoticeCover(const HomeFeedModel& model);

class HomeFeedColumnNotices : public QWidget {
  Q_OBJECT
 public:
  explicit HomeFeedColumnNotices(HomeFeedModel& model, QWidget* parent = nullptr);
  ~HomeFeedColumnNotices() override;

  SignedOutNotices* notices() const { return notices_; }
  const std::optional<std::set<std::string>>& cover() const { return cover_; }

 private:
  void render();

  HomeFeedModel& model_;
  std::unique_ptr<AuthManagerAccounts> accounts_;
  std::optional<std::set<std::string>> cover_;
  bool built_ = false;
  QPointer<SignedOutNotices> notices_;
};

}  // namespace orvek

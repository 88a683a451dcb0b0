/*
 * Keeps one SignedOutNotices child matched to the accounts the window covers. The constructor
 * hands render() to observeRendering, and render() replaces the child only when columnNoticeCover
 * gives a different cover from the last one used.
 */
#include "App/HomeFeed/HomeFeedCommandsColumn.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Account/AccountViews.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

std::optional<std::set<std::string>> columnNoticeCover(const HomeFeedModel& model) {
  if (model.isViewingAllAccounts()) return std::nullopt;
  return std::set<std::string>{model.accountID()};
}

HomeFeedColumnNotices::HomeFeedColumnNotices(HomeFeedModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("home-column-notices"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
  if (model_.auth()) accounts_ = std::make_unique<AuthManagerAccounts>(model_.auth());
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

// Members are destroyed before the QWidget base deletes its children, so without this delete
// accounts_ would be gone while the notices still existed.
HomeFeedColumnNotices::~HomeFeedColumnNotices() {
  // The notices read the accounts source: they go first.
  delete notices_.data();
}

void HomeFeedColumnNotices::render() {
  if (!accounts_) {
    setVisible(false);
    return;
  }
  auto cover = columnNoticeCover(model_);
  // An unset cover_ also means every account, so built_ is what lets the first render through when
  // the cover is nullopt.
  if (built_ && cover == cover_) return;
  built_ = true;
  cover_ = std::move(cover);
  delete notices_.data();
  notices_ = new SignedOutNotices(*accounts_, cover_, this);
  layout()->addWidget(notices_);
}

}  // namespace orvek

#include "moc_HomeFeedCommandsColumn.cpp"

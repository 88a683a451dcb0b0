#pragma once

// The approval cards under an agent reply that carries approval links: one card per owned token, each over the
// shared model of its request (the sheet shows the same one), with the duration choice and the two buttons, the
// approved, refused and failed lines, and the request expired at its token's expiry while the card is on screen.
//
//   auto* cards = new IntegrationApprovalCards(models, tokens, accountID, approvalPage, openURL, parent);

#include <QtCore/QUrl>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Approval/IntegrationApprovalModel.h"

class QButtonGroup;
class QLabel;
class QPushButton;

namespace orvek {

class IntegrationApprovalCard : public QFrame {
 public:
  IntegrationApprovalCard(std::shared_ptr<IntegrationApprovalModel> model,
                          std::function<std::optional<QUrl>(const std::string& token)> approvalPage,
                          std::function<void(const QUrl&)> openURL, QWidget* parent);

  IntegrationApprovalModel& model() const { return *model_; }
  void openInBrowser();
  void refresh() { render(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  std::shared_ptr<IntegrationApprovalModel> model_;
  std::function<std::optional<QUrl>(const std::string&)> approvalPage_;
  std::function<void(const QUrl&)> openURL_;
  QLabel* symbol_ = nullptr;
  QLabel* line_ = nullptr;
  QWidget* durations_ = nullptr;
  QButtonGroup* durationGroup_ = nullptr;
  std::string shownDurations_;
  QWidget* buttons_ = nullptr;
  QPushButton* approve_ = nullptr;
  QPushButton* deny_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* openBrowser_ = nullptr;
  QLabel* error_ = nullptr;
  bool bare_ = false;
  platform::ScopedTimer expiry_;
};

class IntegrationApprovalCards : public QWidget {
 public:
  IntegrationApprovalCards(std::shared_ptr<IntegrationApprovalModels> models, const std::vector<std::string>& tokens,
                           std::optional<std::string> accountID,
                           std::function<std::optional<QUrl>(const std::string& token)> approvalPage,
                           std::function<void(const QUrl&)> openURL, QWidget* parent);
  const std::vector<IntegrationApprovalCard*>& cards() const { return cards_; }

 private:
  std::vector<IntegrationApprovalCard*> cards_;
};

}  // namespace orvek

#pragma once

// The integration approval sheet: a window-modal dialog over the front main window showing one shared approval
// model, one layout per phase (loading, ready with the duration choice and the two buttons, approved, refused,
// failed with its retry or browser button). Passkey requests and the browser buttons open the request's approval
// page in the browser (only an https or loopback page of the service's own address) and close the sheet.
//
//   auto* sheet = new IntegrationApprovalSheet(model, {.approvalPage = page, .openURL = open}, window);
//   sheet->open();
//
// IntegrationApprovalSheetPresenter shows the router's request in the window that is in front and empties the
// router when the sheet closes.

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Approval/IntegrationApprovalModel.h"

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace orvek {

struct IntegrationApprovalSheetOptions {
  bool startPasskey = false;
  std::optional<std::string> preferredDuration;
  // How many accounts are signed in (the e-mail line shows from two on).
  std::function<std::size_t()> accountCount;
  // The request's approval page; none when no URL can be formed.
  std::function<std::optional<QUrl>()> approvalPage;
  // Opens a URL in the desktop's browser (QDesktopServices in the app).
  std::function<void(const QUrl&)> openURL;
};

class IntegrationApprovalSheet : public QDialog {
 public:
  IntegrationApprovalSheet(std::shared_ptr<IntegrationApprovalModel> model, IntegrationApprovalSheetOptions options,
                           QWidget* parent);
  ~IntegrationApprovalSheet() override;

  IntegrationApprovalModel& model() const { return *model_; }
  void openInBrowser();
  // Draws again (after a palette change: the hero symbol takes its colour from the palette).
  void refresh() { render(); }

 private:
  void render();
  void startAction(const std::string& label);

  std::shared_ptr<IntegrationApprovalModel> model_;
  IntegrationApprovalSheetOptions options_;
  QLabel* hero_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* reason_ = nullptr;
  QLabel* account_ = nullptr;
  QLabel* current_ = nullptr;
  QWidget* durations_ = nullptr;
  QButtonGroup* durationGroup_ = nullptr;
  std::string shownDurations_;
  QLabel* error_ = nullptr;
  QPushButton* approve_ = nullptr;
  QPushButton* deny_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* openBrowser_ = nullptr;
  QPushButton* done_ = nullptr;
  QWidget* loading_ = nullptr;
  platform::TaskScope loadTask_;
};

// Shows the router's request in the front window: `frontWindow` names it (none: no window is in front). One per
// main window; the sheet of another window closes when the router empties.
class IntegrationApprovalSheetPresenter : public QObject {
 public:
  IntegrationApprovalSheetPresenter(std::shared_ptr<IntegrationApprovalRouter> router,
                                    std::shared_ptr<IntegrationApprovalModels> models,
                                    std::function<bool()> isFrontWindow,
                                    std::function<IntegrationApprovalSheetOptions(const IntegrationApprovalPush&)> options,
                                    QWidget* window);

  IntegrationApprovalSheet* sheet() const { return sheet_; }

 private:
  void routerChanged();

  std::shared_ptr<IntegrationApprovalRouter> router_;
  std::shared_ptr<IntegrationApprovalModels> models_;
  std::function<bool()> isFrontWindow_;
  std::function<IntegrationApprovalSheetOptions(const IntegrationApprovalPush&)> options_;
  QWidget* window_;
  std::optional<IntegrationApprovalPush> shown_;
  QPointer<IntegrationApprovalSheet> sheet_;
};

// Asks the security key's PIN in a password dialog over `parent`; none when the user cancels. The text is handed
// over once and never kept here.
FidoPinPrompt securityKeyPinPrompt(QWidget* parent);

// Whether a page may be handed to the browser: https, or http to a loopback host (a local service in development).
bool isOpenableApprovalPage(const QUrl& url);

}  // namespace orvek

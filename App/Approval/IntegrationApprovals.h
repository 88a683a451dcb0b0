#pragma once

// The app's integration approvals: the one router the approval sheets of the main windows watch, the shared approval
// models (the sheet and the in-chat cards of a request show one), the accounts they act for and the desktop's
// browser. One per app, in AppServices::approvals.
//
//   auto approvals =
//       IntegrationApprovals::make(authManagerAccounts(auth), services.networking.net, &services.scheduler(), open);
//   approvals->openLink(url, std::nullopt);           // an opened approval link: the front window's sheet shows it
//   approvals->openLink(url, vmAccountID);            // a link clicked on a VM screen acts for the VM's account
//
// Main thread only.

#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Approval/IntegrationApprovalModel.h"
#include "App/Approval/IntegrationApprovalResolver.h"

namespace orvek {

class IntegrationApprovals {
 public:
  struct Options {
    std::shared_ptr<const ApprovalAccountSource> accounts;
    Net::ServicesPtr net;
    platform::Scheduler* scheduler = nullptr;
    // Opens a page in the desktop's browser (QDesktopServices in the app).
    std::function<void(const QUrl&)> openURL;
  };

  explicit IntegrationApprovals(Options options);
  static std::shared_ptr<IntegrationApprovals> make(Options options) {
    return std::make_shared<IntegrationApprovals>(std::move(options));
  }

  const std::shared_ptr<IntegrationApprovalRouter>& router() const { return router_; }
  const std::shared_ptr<IntegrationApprovalModels>& models() const { return models_; }
  const ApprovalAccountSource& accounts() const { return *accounts_; }

  // What a link handler does: an approval link (https, a service host, a well-formed token) is handed to the sheet
  // with `accountID` as the account it is for and true comes back; any other URL is left alone (false).
  bool openLink(const QUrl& url, const std::optional<std::string>& accountID);
  // Hands a request to the sheet (the passkey and duration hints cleared first).
  void present(IntegrationApprovalPush push) { router_->present(std::move(push)); }

  // The request's page on the service (base URL + "/a/" + token); none when no URL can be formed.
  std::optional<QUrl> approvalPage(const std::string& token) const;
  void openInBrowser(const QUrl& url) const {
    if (openURL_) openURL_(url);
  }
  std::size_t accountCount() const { return accounts_->accounts().size(); }

 private:
  std::shared_ptr<const ApprovalAccountSource> accounts_;
  std::function<void(const QUrl&)> openURL_;
  std::shared_ptr<IntegrationApprovalRouter> router_;
  std::shared_ptr<IntegrationApprovalModels> models_;
};

}  // namespace orvek

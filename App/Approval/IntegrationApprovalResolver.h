#pragma once

// Which signed-in account may act on an approval request, and the one request the approval sheet should show.
//
//   auto account = orvek::IntegrationApprovalResolver::account(push, accounts, activeID);   // throws
//   auto approver = co_await orvek::IntegrationApprovalResolver::approver(push, source, net);
//   router.present(push);                       // resets the passkey and duration hints first
//
// The rules never fall through: a request for an account id that is not signed in is never given to another
// account, nor one addressed to an e-mail.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Approval/IntegrationApprovalClient.h"
#include "AppCore/AuthAccounts.h"
#include "AppCore/IntegrationApprovalPush.h"
#include "Platform/Observation.h"

namespace orvek {

class AuthManager;

// What the resolver reads of the account manager; AuthManager in the app (authManagerAccounts), a fake in tests.
// Main thread, except mirroredToken.
class ApprovalAccountSource {
 public:
  virtual ~ApprovalAccountSource() = default;
  virtual std::vector<AuthAccount> accounts() const = 0;
  virtual std::optional<std::string> activeID() const = 0;
  virtual std::optional<std::string> mirroredToken(const std::string& accountID) const = 0;
  virtual std::string baseURL() const = 0;
};

std::shared_ptr<ApprovalAccountSource> authManagerAccounts(std::shared_ptr<AuthManager> auth);
// The same over an account manager made when it is first asked for (the app makes it on its first window).
std::shared_ptr<ApprovalAccountSource> authManagerAccounts(std::function<std::shared_ptr<AuthManager>()> auth);

namespace IntegrationApprovalResolver {

struct Approver {
  std::string accountID;
  std::optional<std::string> email;
  IntegrationApprovalClient client;
  IntegrationApprovalInfo info;
};

AuthAccount account(const IntegrationApprovalPush& push, const std::vector<AuthAccount>& accounts,
                    const std::optional<std::string>& activeID);

QCoro::Task<Approver> approver(IntegrationApprovalPush push, std::shared_ptr<const ApprovalAccountSource> source,
                               Net::ServicesPtr net);

}  // namespace IntegrationApprovalResolver

// The request the approval sheet shows, with its two hints. One per app (AppServices); main thread.
class IntegrationApprovalRouter {
 public:
  platform::Observed<std::optional<IntegrationApprovalPush>> presented;
  platform::Observed<bool> startPasskey{false};
  platform::Observed<std::optional<std::string>> duration;

  // What a link handler does: clears the hints, then sets the request (an equal request changes nothing).
  void present(IntegrationApprovalPush push) {
    startPasskey.set(false);
    duration.set(std::nullopt);
    presented.set(std::move(push));
  }
};

}  // namespace orvek

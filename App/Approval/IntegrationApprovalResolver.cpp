/*
 * Settles which signed-in account answers for an approval request and fetches the request's
 * details in that account's name. An adapter lets the resolver read an AuthManager through
 * ApprovalAccountSource. The coroutine runs the account choice, takes that account's token, builds
 * a client from it and awaits the info. Failing to find an account or token ends in a thrown
 * IntegrationApprovalError, never in another account being tried.
 */
#include "App/Approval/IntegrationApprovalResolver.h"

#include "App/SignIn/AuthManager.h"

namespace orvek {

namespace {

// The getter runs again on each read, so the manager need not exist when the adapter is built.
class AuthManagerAccounts final : public ApprovalAccountSource {
 public:
  explicit AuthManagerAccounts(std::function<std::shared_ptr<AuthManager>()> auth) : auth_(std::move(auth)) {}
  std::vector<AuthAccount> accounts() const override { return auth_()->accounts(); }
  std::optional<std::string> activeID() const override { return auth_()->activeID(); }
  std::optional<std::string> mirroredToken(const std::string& accountID) const override {
    return auth_()->mirroredToken(accountID);
  }
  std::string baseURL() const override { return auth_()->baseURL(); }

 private:
  std::function<std::shared_ptr<AuthManager>()> auth_;
};

}  // namespace

std::shared_ptr<ApprovalAccountSource> authManagerAccounts(std::shared_ptr<AuthManager> auth) {
  return std::make_shared<AuthManagerAccounts>([auth = std::move(auth)] { return auth; });
}

std::shared_ptr<ApprovalAccountSource> authManagerAccounts(std::function<std::shared_ptr<AuthManager>()> auth) {
  return std::make_shared<AuthManagerAccounts>(std::move(auth));
}

namespace IntegrationApprovalResolver {

AuthAccount account(const IntegrationApprovalPush& push, const std::vector<AuthAccount>& accounts,
                    const std::optional<std::string>& activeID) {
  // An account id outranks the e-mail: if the id is not in the list this throws, even when
  // push.account names a signed-in address.
  if (push.accountID) {
    for (const auto& a : accounts) {
      if (a.id == *push.accountID) return a;
    }
    throw IntegrationApprovalError::signedOut();
  }
  if (push.account) {
    const auto wanted = AuthAccountsModel::normalizedEmail(*push.account);
    for (const auto& a : accounts) {
      const auto have = a.email ? AuthAccountsModel::normalizedEmail(*a.email) : std::nullopt;
      if (have == wanted) return a;
    }
    throw IntegrationApprovalError::notFound("This request is for " + *push.account + ", which isn't signed in here.");
  }
  // Reached only when the push names neither id nor e-mail; an active id missing from the list
  // also ends as signedOut.
  if (activeID) {
    for (const auto& a : accounts) {
      if (a.id == *activeID) return a;
    }
  }
  throw IntegrationApprovalError::signedOut();
}

// The parameters are taken by value because the coroutine outlives its caller's expression across
// the co_await.
QCoro::Task<Approver> approver(IntegrationApprovalPush push, std::shared_ptr<const ApprovalAccountSource> source,
                               Net::ServicesPtr net) {
  const AuthAccount chosen = account(push, source->accounts(), source->activeID());
  auto token = source->mirroredToken(chosen.id);
  if (!token || token->empty()) throw IntegrationApprovalError::signedOut();
  IntegrationApprovalClient client{std::move(net), source->baseURL(), std::move(*token)};
  auto info = co_await client.info(push.token);
  // The client is moved only after its info call has finished, and the approver's later actions go
  // through that same client.
  co_return Approver{chosen.id, chosen.email, std::move(client), std::move(info)};
}

}  // namespace IntegrationApprovalResolver

}  // namespace orvek

/*
 * Connects approval links to the shared router and models: an incoming URL is parsed into a
 * request and presented, and a token is turned back into its page's URL.
 */
#include "App/Approval/IntegrationApprovals.h"

#include "AppCore/WebURL.h"

namespace orvek {

// The environment copies accounts_, which is declared before models_ and therefore already set;
// options.accounts has been moved from by then.
IntegrationApprovals::IntegrationApprovals(Options options)
    : accounts_(std::move(options.accounts)),
      openURL_(std::move(options.openURL)),
      router_(std::make_shared<IntegrationApprovalRouter>()),
      models_(std::make_shared<IntegrationApprovalModels>(IntegrationApprovalEnvironment{
          .accounts = accounts_, .net = std::move(options.net), .scheduler = options.scheduler})) {}

bool IntegrationApprovals::openLink(const QUrl& url, const std::optional<std::string>& accountID) {
  const auto parsed = WebURL::parse(url.toString(QUrl::FullyEncoded).toStdString());
  if (!parsed) return false;
  auto push = IntegrationApprovalPush::fromURL(*parsed, accountID);
  if (!push) return false;
  present(std::move(*push));
  return true;
}

std::optional<QUrl> IntegrationApprovals::approvalPage(const std::string& token) const {
  // A request holding just the token is enough to form the link; StrictMode then rejects a
  // malformed URL instead of repairing it.
  IntegrationApprovalPush push;
  push.token = token;
  const auto link = push.linkURL(accounts_->baseURL());
  if (!link) return std::nullopt;
  QUrl url(QString::fromStdString(link->absoluteString), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace orvek

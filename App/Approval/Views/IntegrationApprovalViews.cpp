/*
 * Connects the approval views to the app's IntegrationApprovals by wrapping its calls in the
 * callbacks the views expect. The views get the router and the models as shared objects, but reach
 * accounts, approval pages and the browser through weak references. Cards are created later, when
 * a transcript asks for the row of a message group.
 */
#include "App/Approval/Views/IntegrationApprovalViews.h"

#include "App/Approval/IntegrationApprovals.h"
#include "App/Approval/Views/IntegrationApprovalCards.h"
#include "App/Approval/Views/IntegrationApprovalSheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Transcript/MessageGroupView.h"

namespace orvek {

IntegrationApprovalSheetPresenter* installIntegrationApprovalSheet(const std::shared_ptr<IntegrationApprovals>& approvals,
                                                                   std::function<bool()> isFrontWindow,
                                                                   QWidget* window) {
  if (!approvals || !window) return nullptr;
  // The callbacks outlive this call inside the presenter and its sheets; a weak reference keeps
  // them from holding the approvals alive.
  std::weak_ptr<IntegrationApprovals> weak = approvals;
  auto options = [weak](const IntegrationApprovalPush& push) {
    IntegrationApprovalSheetOptions o;
    o.accountCount = [weak] {
      const auto held = weak.lock();
      // Once the approvals are gone the count is 0, which is below the two accounts the sheet
      // needs to show the e-mail line.
      return held ? held->accountCount() : std::size_t{0};
    };
    o.approvalPage = [weak, token = push.token]() -> std::optional<QUrl> {
      const auto held = weak.lock();
      return held ? held->approvalPage(token) : std::nullopt;
    };
    o.openURL = [weak](const QUrl& url) {
      if (const auto held = weak.lock()) held->openInBrowser(url);
    };
    return o;
  };
  return new IntegrationApprovalSheetPresenter(approvals->router(), approvals->models(), std::move(isFrontWindow),
                                               std::move(options), window);
}

// Dereferences approvals at once, so it must not be null; installIntegrationApprovalCards checks
// this before it registers the factory.
IntegrationApprovalCards* makeIntegrationApprovalCards(const std::shared_ptr<IntegrationApprovals>& approvals,
                                                       const std::vector<std::string>& tokens,
                                                       std::optional<std::string> accountID, QWidget* parent) {
  if (!accountID) accountID = approvals->accounts().activeID();
  std::weak_ptr<IntegrationApprovals> weak = approvals;
  return new IntegrationApprovalCards(
      approvals->models(), tokens, std::move(accountID),
      [weak](const std::string& token) -> std::optional<QUrl> {
        const auto held = weak.lock();
        return held ? held->approvalPage(token) : std::nullopt;
      },
      [weak](const QUrl& url) {
        if (const auto held = weak.lock()) held->openInBrowser(url);
      },
      parent);
}

void installIntegrationApprovalCards(MessageGroupContext& context, std::shared_ptr<IntegrationApprovals> approvals) {
  if (!approvals) return;
  // The factory keeps this address, so the context must stay in place for as long as the factory
  // can be called. In return the client is looked up when a row is made, not at installation.
  const MessageGroupContext* c = &context;
  context.kinds.approvalCards = [c, approvals](const ChannelMessageGroup& group,
                                               const TranscriptFacts& facts) -> QWidget* {
    const auto owned = facts.ownedApprovalTokens(group);
    // A null widget tells the caller that the group has no owned tokens and gets no cards.
    if (owned.empty()) return nullptr;
    std::optional<std::string> accountID;
    if (c->cards.api) accountID = c->cards.api->accountID();
    return makeIntegrationApprovalCards(approvals, owned, std::move(accountID), nullptr);
  };
}

}  // namespace orvek

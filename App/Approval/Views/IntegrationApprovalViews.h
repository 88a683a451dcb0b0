#pragma once

// Where the app's approval views meet the rest of the app: the sheet presenter of a main window and the cards of a
// transcript, both over the app's one IntegrationApprovals (AppServices::approvals).
//
//   installIntegrationApprovalSheet(approvals, isFrontWindow, windowRoot);   // every main window's root content
//   installIntegrationApprovalCards(*context, approvals);                    // a transcript's rows, before they are built

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class IntegrationApprovals;
class IntegrationApprovalCards;
class IntegrationApprovalSheetPresenter;
struct MessageGroupContext;

// The sheet of the router's request over `window` while it is the front main window (`isFrontWindow`). Owned by
// `window`.
IntegrationApprovalSheetPresenter* installIntegrationApprovalSheet(const std::shared_ptr<IntegrationApprovals>& approvals,
                                                                   std::function<bool()> isFrontWindow,
                                                                   QWidget* window);

// The cards of the owned tokens, acting for `accountID` (none: the active account when they are made).
IntegrationApprovalCards* makeIntegrationApprovalCards(const std::shared_ptr<IntegrationApprovals>& approvals,
                                                       const std::vector<std::string>& tokens,
                                                       std::optional<std::string> accountID, QWidget* parent);

// The approval cards under the agent replies of a transcript: the account of the screen's client, else the active
// one. Without approvals the rows keep their plain stand-in.
void installIntegrationApprovalCards(MessageGroupContext& context, std::shared_ptr<IntegrationApprovals> approvals);

}  // namespace orvek

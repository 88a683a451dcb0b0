#pragma once

// The window's creating sheets and their presenter (the tool sheets are presented by the workspace).
//
// The new-VM sheet (NewVMSheet) has the service accept a name and hands it with the chosen tags to
// HomeFeedModel::vmCreateRequested; without an account to create the VM in it says the account is unavailable
// instead. The new-conversation form asks for the VM and the first words and hands the target to
// HomeFeedModel::conversationTargetChosen.
//
//   presentFeedSheets(model, homeFeedView);   // shows each sheet while the model asks for it

#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace orvek {

class HomeFeedModel;

// The new-VM sheet for the model's current request ("home-sheet-new-vm"), or the account-unavailable sheet
// ("account-unavailable", closed by "account-unavailable-close") when there is no account to create it in.
QDialog* makeNewVMSheet(HomeFeedModel& model, QWidget* parent);
// The new-conversation form for the model's current request ("home-sheet-new-conversation").
QDialog* makeNewConversationSheet(HomeFeedModel& model, QWidget* parent);

// Shows, with `host` as their parent, the new-VM sheet while a request is set and the new-conversation form while
// its request is set. A sheet closed by any means lowers what asked for it;
// lowering it elsewhere closes the sheet. Lives as long as `host`.
void presentFeedSheets(HomeFeedModel& model, QWidget* host);

}  // namespace orvek

#include "App/Shell/Sheets/ShellSheets.h"

#include <QtWidgets/QDialog>

#include <memory>

#include "App/Services/AppServices.h"
#include "App/Shell/HelpFeedbackView.h"
#include "App/SignIn/AccountServices.h"
#include "App/Workspace/WorkspaceModel.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

void installShellSheets(AppServices& services, WorkspaceRegistry& registry) {
  WorkspaceRegistry::SheetFactory factory;
  factory.make = [&services](WorkspaceModel& workspace, const Presentation&, QWidget* parent) -> QDialog* {
    const AccountServices* account = workspace.find<AccountServices>();
    if (!account) return nullptr;
    auto* dialog =
        new HelpFeedbackView(std::make_shared<HelpFeedbackModel>(account->api, services.scheduler()), parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::helpFeedback));
    return dialog;
  };
  registry.registerSheet(presentations::helpFeedback, std::move(factory));
}

}  // namespace orvek

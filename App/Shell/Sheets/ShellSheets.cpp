/*
 * Registers a factory that builds the help and feedback dialog when a workspace presents it, with
 * a model wired to that workspace's account.
 */
#include "App/Shell/Sheets/ShellSheets.h"

#include <QtWidgets/QDialog>

#include <memory>

#include "Platform/Net/AppContext.h"
#include "App/Shell/Sheets/HelpFeedbackView.h"
#include "App/SignIn/AccountServices.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

void installShellSheets(const platform::AppContext& platform, WorkspaceRegistry& registry) {
  WorkspaceRegistry::SheetFactory factory;
  // The factory keeps `platform` by reference and reads it each time a sheet is made, so the
  // AppContext must outlive the registry's use of it.
  factory.make = [&platform](WindowWorkspace& workspace, const Presentation&, QWidget* parent) -> QDialog* {
    const AccountServices* account = workspace.find<AccountServices>();
    if (!account) return nullptr;
    auto* dialog =
        new HelpFeedbackView(std::make_shared<HelpFeedbackModel>(account->api, platform.scheduler()), parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::helpFeedback));
    return dialog;
  };
  registry.registerSheet(presentations::helpFeedback, std::move(factory));
}

}  // namespace orvek

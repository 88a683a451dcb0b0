// The new-VM sheet, the new-conversation form, the account-unavailable sheet and the presenter that shows the
// window's sheets while the feed model asks for them.

#include "App/HomeFeed/HomeFeedSheetsCreate.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

#include "App/Composer/DirectoryPicker.h"
#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/Look/AppFont.h"
#include "App/Services/AppServices.h"
#include "App/Look/Sheet.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "App/VM/NewVMInlineSheet.h"
#include "App/VM/NewVMSheet.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

QDialog* makeNewVMSheet(HomeFeedModel& model, QWidget* parent) {
  const auto context = model.newVMAccountContext();
  if (!context) return new AccountUnavailableSheet(parent);
  // The sheet has the service accept the name; the feed then lists the VM as being created, opens it and closes the
  // sheet by lowering its request.
  const auto scope = model.tasks().ref();
  auto sheet = NewVMInlineSheet::make(
      context->api, [&model, scope, context = *context](std::string name,
                                                        std::vector<std::string> tags) -> QCoro::Task<void> {
        if (!scope.isActive()) co_return;
        co_await model.vmCreateRequested(std::move(name), std::move(tags), context);
      });
  return new NewVMSheet(std::move(sheet), parent);
}

QDialog* makeNewConversationSheet(HomeFeedModel& model, QWidget* parent) {
  const NewConvoRequest request = model.actions().newConvoRequest.peek().value_or(NewConvoRequest{});
  const HomeAccountContext context = model.newConversationContext();
  const auto scope = model.tasks().ref();
  NewConversationForm::Inputs inputs;
  inputs.api = context.api;
  inputs.syncEngine = context.syncEngine;
  if (const AppServices* app = model.appServices()) {
    inputs.appContextNotes = app->web.appContextNotes;
    inputs.defaults = &app->defaults();
    inputs.notifications = &app->notifications();
  }
  inputs.initialDraft = request.initialDraft;
  inputs.editingDraftID = request.editingDraftID;
  inputs.initialModel = request.initialModel;
  inputs.initialTarget = request.initialTargetVM ? NewConversationInitialTarget::existing(*request.initialTargetVM)
                                                 : NewConversationInitialTarget{};
  // The chosen target opens in the detail pane and the request (with the sheet) goes.
  inputs.onNavigate = [&model, scope](const NewConversationOpening& opening) {
    if (!scope.isActive()) return;
    OpenedVMTarget target{opening.vmName};
    target.conversationID = opening.conversationID;
    target.draft = opening.draft;
    target.forceNewConversation = !opening.conversationID.has_value();
    model.conversationTargetChosen(target);
  };
  inputs.onStartHere = [](const std::string&) {};
  // A new VM is created as the new-VM sheet creates one, with the prompt.
  inputs.createInBackground = [&model, scope, context](std::string name, std::string prompt,
                                                       std::vector<std::string> tags) {
    if (scope.isActive()) model.startVMCreation(context, std::move(name), std::move(prompt), std::move(tags), true);
  };
  auto form = std::make_shared<NewConversationForm>(std::move(inputs));
  auto* sheet = new NewConversationSheet(form, parent);
  QPointer<QDialog> guarded = sheet;
  form->setDismiss([guarded] {
    if (guarded) guarded->close();
  });
  // The directory pill opens the folder picker on the target's agent; the chosen folder goes back to the form.
  QObject::connect(sheet, &NewConversationSheet::directoryPickerRequested, sheet,
                   [sheet, weakForm = std::weak_ptr<NewConversationForm>(form)] {
                     auto form = weakForm.lock();
                     const auto url = form ? form->targetAgentURL() : std::nullopt;
                     if (!form || !url || !form->inputs().api) return;
                     auto browser = DirectoryBrowser::onAgent(form->inputs().api, *url, std::nullopt);
                     browser->setHomeDir(form->hostHomeDir.peek());
                     auto* picker = new DirectoryPickerSheet(
                         browser, form->selectedCwd.peek(), {},
                         [weakForm](const std::string& path) {
                           if (auto chosen = weakForm.lock()) chosen->chooseDirectory(path);
                         },
                         DirectoryPickerSheet::RecentsStore{&form->defaults(), *url, false}, sheet);
                     picker->setAttribute(Qt::WA_DeleteOnClose);
                     picker->open();
                   });
  sheet->startLoading();
  return sheet;
}

namespace {

// The sheets on screen and the requests they were made for.
struct SheetsPresenterState {
  QPointer<QDialog> newVM;
  QPointer<QDialog> newConversation;
};

void presentSheetsNow(HomeFeedModel& model, QWidget* host, SheetsPresenterState& state) {
  const auto scope = model.tasks().ref();
  auto show = [](QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  };
  // A sheet for a request: made while the request is set, lowering the request when it closes by any means.
  auto follow = [&show, &scope](QPointer<QDialog>& shown, bool wanted, const std::function<QDialog*()>& make,
                                std::function<void()> lower) {
    if (wanted && !shown) {
      QDialog* dialog = make();
      shown = dialog;
      QObject::connect(dialog, &QDialog::finished, dialog, [scope, lower](int) {
        if (scope.isActive()) lower();
      });
      show(dialog);
    } else if (!wanted && shown) {
      shown->close();
    }
  };
  follow(
      state.newVM, model.actions().newVMSheet.peek().has_value(), [&] { return makeNewVMSheet(model, host); },
      [&model] { model.actions().newVMSheet.set(std::nullopt); });
  follow(
      state.newConversation, model.actions().newConvoRequest.peek().has_value(),
      [&] { return makeNewConversationSheet(model, host); },
      [&model] { model.actions().newConvoRequest.set(std::nullopt); });
}

}  // namespace

void presentFeedSheets(HomeFeedModel& model, QWidget* host) {
  auto state = std::make_shared<SheetsPresenterState>();
  const auto scope = model.tasks().ref();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&model, scope, guardedHost, state] {
    if (!scope.isActive()) return;
    // Only the requests are read under observation; the sheets are made on the next turn, outside it.
    (void)model.actions().newVMSheet.get();
    (void)model.actions().newConvoRequest.get();
    platform::postToMain([&model, scope, guardedHost, state] {
      if (scope.isActive() && guardedHost) presentSheetsNow(model, guardedHost, *state);
    });
  });
}

}  // namespace orvek

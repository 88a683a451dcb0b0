// The new-VM sheet, the new-conversation form, the account-unavailable sheet and the presenter that shows the
// window's sheets while the feed model asks for them.

#include "App/HomeFeed/HomeFeedSheetsCreate.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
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
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

std::vector<std::string> sheetTagsFromText(const std::string& text) {
  std::vector<std::string> tags;
  for (const auto& part : QString::fromStdString(text).split(QLatin1Char(','))) {
    const std::string tag(platform::trimmed(part.toStdString()));
    if (!tag.empty()) tags.push_back(tag);
  }
  return tags;
}

std::optional<std::string> newVMNameRefusal(const HomeFeedModel& model, const std::string& name) {
  // Host names do not tell letter case apart.
  const QString wanted = QString::fromStdString(name);
  auto same = [&](const std::string& other) {
    return QString::fromStdString(other).compare(wanted, Qt::CaseInsensitive) == 0;
  };
  const auto& listed = model.allVMs.peek();
  const bool taken = std::any_of(listed.begin(), listed.end(), [&](const VMListItem& vm) { return same(vm.vmName); }) ||
                     std::any_of(model.creatingVMNames.peek().begin(), model.creatingVMNames.peek().end(), same);
  if (!taken) return std::nullopt;
  return "A VM named " + name + " already exists. Choose another name.";
}

QDialog* makeNewVMSheet(HomeFeedModel& model, QWidget* parent) {
  const auto context = model.newVMAccountContext();
  if (!context) return new AccountUnavailableSheet(parent);

  auto* dialog = new QDialog(parent);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("home-sheet-new-vm"),
                               .title = QObject::tr("New VM"),
                               .titleObjectName = QStringLiteral("sheet-title"),
                               .titleFont = AppFont::title3(),
                               .width = 420,
                               .height = 220,
                               .returnPressesPrimary = true});
  auto* form = new QFormLayout();
  auto* hostname = new QLineEdit(dialog);
  hostname->setObjectName(QStringLiteral("new-vm-hostname"));
  hostname->setPlaceholderText(QObject::tr("my-vm"));
  form->addRow(QObject::tr("Hostname"), hostname);
  auto* tags = new QLineEdit(dialog);
  tags->setObjectName(QStringLiteral("new-vm-tags"));
  tags->setPlaceholderText(QObject::tr("work, demo"));
  form->addRow(QObject::tr("Tags"), tags);
  sheet.body()->addLayout(form);
  auto* error = sheet.addErrorLabel(QStringLiteral("new-vm-hostname-error"));
  sheet.addCancelButton(QObject::tr("Cancel"), QStringLiteral("new-vm-cancel"));
  auto* create = sheet.addPrimaryButton(QObject::tr("Create"), QStringLiteral("new-vm-create"));
  create->setEnabled(false);
  sheet.finish();

  // The name becomes a host name and part of the service's commands: only a plain host label is accepted.
  QObject::connect(hostname, &QLineEdit::textChanged, dialog, [create, error](const QString& text) {
    const bool valid = HomeFeedModel::isValidHostLabel(text.trimmed().toStdString());
    create->setEnabled(valid);
    error->setVisible(!text.trimmed().isEmpty() && !valid);
    error->setText(QObject::tr("Use 1 to 63 letters, digits and inner hyphens."));
  });
  const auto scope = model.tasks().ref();
  QObject::connect(create, &QPushButton::clicked, dialog,
                   [&model, scope, context = *context, hostname, tags, create, error] {
                     const std::string name = hostname->text().trimmed().toStdString();
                     if (!scope.isActive() || !HomeFeedModel::isValidHostLabel(name)) return;
                     // A name the window already lists is refused here: the sheet stays with what was typed.
                     if (auto refusal = newVMNameRefusal(model, name)) {
                       SheetScaffold::showError(error, refusal);
                       hostname->setFocus();
                       return;
                     }
                     create->setEnabled(false);
                     hostname->setEnabled(false);
                     const auto chosenTags = sheetTagsFromText(tags->text().toStdString());
                     // Creating closes the sheet through the model's request.
                     model.tasks().start([&model, name, chosenTags, context]() -> QCoro::Task<void> {
                       co_await model.vmCreateRequested(name, chosenTags, context);
                     });
                   });
  return dialog;
}

QDialog* makeNewConversationSheet(HomeFeedModel& model, QWidget* parent) {
  const NewConvoRequest request = model.newConvoRequest.peek().value_or(NewConvoRequest{});
  const HomeAccountContext context = model.newConversationContext();
  const auto scope = model.tasks().ref();
  NewConversationForm::Inputs inputs;
  inputs.api = context.api;
  inputs.syncEngine = context.syncEngine;
  inputs.appContextNotes = model.appServices() ? model.appServices()->appContextNotes : nullptr;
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
                         sheet);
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
  follow(state.newVM, model.newVMSheet.peek().has_value(), [&] { return makeNewVMSheet(model, host); },
         [&model] { model.newVMSheet.set(std::nullopt); });
  follow(state.newConversation, model.newConvoRequest.peek().has_value(),
         [&] { return makeNewConversationSheet(model, host); }, [&model] { model.newConvoRequest.set(std::nullopt); });
}

}  // namespace

void presentFeedSheets(HomeFeedModel& model, QWidget* host) {
  auto state = std::make_shared<SheetsPresenterState>();
  const auto scope = model.tasks().ref();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&model, scope, guardedHost, state] {
    if (!scope.isActive()) return;
    // Only the requests are read under observation; the sheets are made on the next turn, outside it.
    (void)model.newVMSheet.get();
    (void)model.newConvoRequest.get();
    platform::postToMain([&model, scope, guardedHost, state] {
      if (scope.isActive() && guardedHost) presentSheetsNow(model, guardedHost, *state);
    });
  });
}

}  // namespace orvek

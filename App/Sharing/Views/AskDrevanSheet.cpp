/*
 * Shows a dialog that collects a VM, a prompt, an optional directory and an open choice, and hands
 * them to the intent. The constructor builds the fields at once with sending disabled, then a task
 * in tasks_ loads the VM list and fills the combo box. From then on a row number doubles as an
 * index into vms_, which ask() relies on. A send either closes the sheet or leaves it open with
 * the answer, and done_ decides what the next click on the main button does.
 */
#include "App/Sharing/Views/AskDrevanSheet.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

QLabel* question(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  setAppFont(label, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  return label;
}

}  // namespace

// The request only pre-fills the fields. With askAtOnce the sheet sends without a click, but not
// before the list has loaded, and not when the user is signed out, no VM is offered or the
// requested one is missing.
AskDrevanSheet::AskDrevanSheet(std::shared_ptr<const DrevanShortcutSupport> support,
                               std::shared_ptr<const StartDrevanConversationIntent> intent,
                               const AskDrevanRequest& request, bool askAtOnce, QWidget* parent)
    : QDialog(parent), support_(std::move(support)), intent_(std::move(intent)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("ask-drevan-sheet"), .title = tr("Ask Drevan"),
                             .titleFont = AppFont::title3(), .width = 460});
  auto* body = sheet.bodyWidget();

  sheet.body()->addWidget(question(AskDrevanRequest::vmPrompt, body));
  vm_ = new QComboBox(body);
  vm_->setObjectName(QStringLiteral("ask-drevan-vm"));
  vm_->setEnabled(false);  // until the VMs are read
  sheet.body()->addWidget(vm_);

  sheet.body()->addWidget(question(AskDrevanRequest::promptPrompt, body));
  prompt_ = new QPlainTextEdit(body);
  prompt_->setObjectName(QStringLiteral("ask-drevan-prompt"));
  // Tab moves on to the next field instead of typing a tab into the prompt.
  prompt_->setTabChangesFocus(true);
  prompt_->setFixedHeight(96);
  if (request.prompt) prompt_->setPlainText(QString::fromStdString(*request.prompt));
  sheet.body()->addWidget(prompt_);

  sheet.body()->addWidget(question(AskDrevanRequest::directoryTitle, body));
  directory_ = new LineField(body);
  directory_->setObjectName(QStringLiteral("ask-drevan-directory"));
  directory_->setPlaceholderText(QString::fromUtf8(AskDrevanRequest::directoryDescription));
  if (request.directory) directory_->setText(QString::fromStdString(*request.directory));
  sheet.body()->addWidget(directory_);

  open_ = new QCheckBox(QString::fromUtf8(AskDrevanRequest::openTitle), body);
  open_->setObjectName(QStringLiteral("ask-drevan-open"));
  open_->setChecked(request.openConversation);
  sheet.body()->addWidget(open_);

  status_ = new QLabel(body);
  status_->setObjectName(QStringLiteral("ask-drevan-status"));
  setTextRole(status_, ColorRole::secondaryText);
  status_->hide();
  sheet.body()->addWidget(status_);
  error_ = sheet.addErrorLabel(QStringLiteral("ask-drevan-error"));
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("ask-drevan-cancel"));
  ask_ = sheet.addPrimaryButton(tr("Ask Drevan"), QStringLiteral("ask-drevan-send"));
  sheet.finish();

  // One button serves two stages: it sends until done_ is set, and afterwards closes the sheet as
  // accepted.
  connect(ask_, &QPushButton::clicked, this, [this] {
    if (done_) {
      accept();
    } else {
      ask();
    }
  });
  ask_->setEnabled(false);
  prompt_->setFocus();
  // The keychain and the app-group lists are read off the main thread.
  tasks_.start([this, request, askAtOnce]() -> QCoro::Task<> {
    auto loading = support_->offerOffMain();
    const auto offer = co_await tasks_.guard(std::move(loading));
    vms_ = offer.vms;
    // Rows must be added in the order of vms_, one per VM, because the selected row is used to
    // look up the name to send to.
    for (const auto& entity : DrevanVMQuery::suggestedEntities(vms_)) {
      vm_->addItem(QString::fromStdString(entity.title()));
    }
    // Starts true when no VM was requested, so only a named VM can be reported as missing.
    bool requestedFound = !request.vm;
    // With VMs a, b, c and a request for b, row 1 is selected. A request for x matches nothing:
    // row 0, which the combo box selected on its first insertion, stays, and the error below
    // replaces the automatic send.
    for (std::size_t i = 0; i < vms_.size(); ++i) {
      if (request.vm && vms_[i].vmName == *request.vm) {
        vm_->setCurrentIndex(static_cast<int>(i));
        requestedFound = true;
      }
    }
    vm_->setEnabled(!vms_.empty());
    ask_->setEnabled(!vms_.empty());
    loaded_ = true;
    // The order matters: being signed out is reported ahead of an empty list, and an empty list
    // ahead of a missing VM.
    if (!offer.signedIn) {
      showError(DrevanShortcutError(DrevanShortcutError::Kind::notSignedIn).what());
    } else if (vms_.empty()) {
      showError(DrevanShortcutError(DrevanShortcutError::Kind::vmUnavailable, request.vm.value_or("Your VM")).what());
    } else if (!requestedFound) {
      showError(DrevanShortcutError(DrevanShortcutError::Kind::vmUnavailable, *request.vm).what());
    } else if (askAtOnce) {
      ask();
    }
  });
}

void AskDrevanSheet::showError(const std::string& text) { SheetScaffold::showError(error_, text); }

// Reads every field before the task starts, so edits made while the request runs don't change what
// is sent. A failed send leaves done_ false, so the next click tries again with the current
// fields.
void AskDrevanSheet::ask() {
  const int index = vm_->currentIndex();
  // An empty combo box has index -1, which must not reach the lookup in vms_.
  if (index < 0) return;
  const std::string vm = vms_[static_cast<std::size_t>(index)].vmName;
  const std::string prompt = prompt_->toPlainText().toStdString();
  const std::string directoryText = directory_->text().toStdString();
  const std::optional<std::string> directory =
      directoryText.empty() ? std::nullopt : std::optional<std::string>(directoryText);
  const bool open = open_->isChecked();
  // Stays disabled while the request runs, so a second click can't send the prompt twice.
  ask_->setEnabled(false);
  SheetScaffold::showError(error_, std::nullopt);
  tasks_.start([this, vm, prompt, directory, open]() -> QCoro::Task<> {
    try {
      auto performing = intent_->perform(vm, prompt, directory, open);
      const auto result = co_await tasks_.guard(std::move(performing));
      ask_->setEnabled(true);
      if (open) {
        accept();
        co_return;
      }
      done_ = true;
      status_->setText(QString::fromStdString(result.dialog));
      status_->show();
      ask_->setText(tr("Done"));
    } catch (...) {
      // A cancelled task leaves here, before the widgets are touched or the cancellation is shown
      // as an error.
      platform::rethrowIfCancelled();
      ask_->setEnabled(true);
      showError(platform::errorText(std::current_exception()));
    }
  });
}

}  // namespace orvek

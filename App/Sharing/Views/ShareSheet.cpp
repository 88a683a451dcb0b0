#include "App/Sharing/Views/ShareSheet.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Sheet.h"
#include "Platform/ErrorText.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  return label;
}

}  // namespace

ShareSheet::ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments,
                       std::function<void(const PendingShareItem&)> queued, QWidget* parent)
    : ShareSheet(composer, std::move(arguments), composer.offer(), std::move(queued), parent) {}

ShareSheet::ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments, ShareComposer::Offer offer,
                       std::function<void(const PendingShareItem&)> queued, QWidget* parent)
    : ShareSheet(composer, std::move(arguments), std::move(offer.vms), std::move(queued), parent) {
  if (offer.problem) showError(*offer.problem);
}

ShareSheet::ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments,
                       std::vector<SharedVMSummary> vms, std::function<void(const PendingShareItem&)> queued,
                       QWidget* parent)
    : QDialog(parent),
      composer_(composer),
      arguments_(std::move(arguments)),
      queued_(std::move(queued)),
      vms_(std::move(vms)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("share-sheet"), .title = tr("Share to Drevan"),
                             .titleFont = AppFont::title3(), .width = 460});
  auto* body = sheet.bodyWidget();

  auto* files = new QLabel(body);
  files->setObjectName(QStringLiteral("share-files"));
  files->setWordWrap(true);
  setTextRole(files, ColorRole::secondaryText);
  QStringList names;
  for (const auto& file : arguments_.files) names << QString::fromStdString(file.filename().string());
  if (names.isEmpty()) {
    files->setText(tr("No files: the prompt is sent on its own."));
  } else {
    files->setText((names.size() == 1 ? tr("1 file: %1") : tr("%1 files: %2").arg(names.size())).arg(names.join(", ")));
  }
  sheet.body()->addWidget(files);

  sheet.body()->addWidget(caption(tr("VM"), body));
  vm_ = new QComboBox(body);
  vm_->setObjectName(QStringLiteral("share-vm"));
  for (const auto& vm : vms_) vm_->addItem(QString::fromStdString(vm.displayEmoji() + " " + vm.vmName));
  for (std::size_t i = 0; i < vms_.size(); ++i) {
    if (arguments_.vmName && vms_[i].vmName == *arguments_.vmName) vm_->setCurrentIndex(static_cast<int>(i));
  }
  sheet.body()->addWidget(vm_);

  sheet.body()->addWidget(caption(tr("Conversation"), body));
  target_ = new QComboBox(body);
  target_->setObjectName(QStringLiteral("share-target"));
  sheet.body()->addWidget(target_);

  sheet.body()->addWidget(caption(tr("Prompt"), body));
  prompt_ = new QPlainTextEdit(body);
  prompt_->setObjectName(QStringLiteral("share-prompt"));
  prompt_->setPlaceholderText(tr("What should Drevan do with it?"));
  prompt_->setTabChangesFocus(true);
  prompt_->setFixedHeight(96);
  sheet.body()->addWidget(prompt_);

  error_ = sheet.addErrorLabel(QStringLiteral("share-error"));
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("share-cancel"));
  share_ = sheet.addPrimaryButton(tr("Share"), QStringLiteral("share-send"));
  sheet.finish();

  connect(vm_, &QComboBox::currentIndexChanged, this, [this] { updateTargets(); });
  connect(share_, &QPushButton::clicked, this, [this] { share(); });
  updateTargets();
  if (vms_.empty()) {
    vm_->setEnabled(false);
    target_->setEnabled(false);
    share_->setEnabled(false);
    showError(ShareComposer::noVMs);
  } else if (arguments_.vmName && vm_->currentIndex() >= 0 &&
             vms_[static_cast<std::size_t>(vm_->currentIndex())].vmName != *arguments_.vmName) {
    showError(*arguments_.vmName + " cannot take shares right now; pick another VM.");
  }
  prompt_->setFocus();
}

void ShareSheet::updateTargets() {
  target_->clear();
  const int index = vm_->currentIndex();
  if (index < 0) return;
  const auto conversation = ShareComposer::targetConversation(vms_[static_cast<std::size_t>(index)].vmName);
  if (conversation) target_->addItem(tr("Continue the last conversation"));
  target_->addItem(tr("New conversation"));
}

void ShareSheet::showError(const std::string& text) { SheetScaffold::showError(error_, text); }

void ShareSheet::share() {
  const int index = vm_->currentIndex();
  if (index < 0) return;
  ShareChoice choice;
  choice.vm = vms_[static_cast<std::size_t>(index)];
  choice.newConversation = target_->currentIndex() == target_->count() - 1;
  choice.prompt = prompt_->toPlainText().toStdString();
  choice.files = arguments_.files;
  try {
    const auto item = composer_.queue(choice, platform::Scheduler::shared().nowWall());
    SheetScaffold::showError(error_, std::nullopt);
    if (queued_) queued_(item);
    accept();
  } catch (const std::exception& e) {
    showError(platform::errorText(e));
  }
}

}  // namespace orvek

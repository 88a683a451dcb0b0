#include "App/HomeFeed/HomeFeedVMDetailPane.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {
namespace {

// "running" -> "Running"; an empty status says nothing.
QString vmDetailStatusText(const std::string& status) {
  QString text = QString::fromStdString(status);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

void vmDetailSecondary(QLabel* label) { setTextRole(label, ColorRole::secondaryText); }

}  // namespace

std::optional<std::string> VMDetailPane::channelSlotKey(const std::shared_ptr<DeckSlot>& slot) {
  if (!slot || DetailDeck::isShared(slot->id())) return std::nullopt;
  return slot->id();
}

VMDetailPane::VMDetailPane(HomeFeedModel& model, OpenedVMTarget target, HomeAccountContext context,
                           std::shared_ptr<DeckSlot> slot, QWidget* parent)
    : QWidget(parent), model_(model), target_(std::move(target)), context_(std::move(context)), slot_(std::move(slot)) {
  setObjectName(QStringLiteral("vm-detail"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  sidebarToggle_ = new QToolButton(this);
  sidebarToggle_->setObjectName(QStringLiteral("vm-detail-sidebar-toggle"));
  sidebarToggle_->setIcon(Icons::icon("sidebar.left"));
  sidebarToggle_->setToolTip(tr("Toggle Sidebar"));
  sidebarToggle_->setAutoRaise(true);
  connect(sidebarToggle_, &QToolButton::clicked, this, [this] {
    if (inputs_.onToggleSplitSidebar) inputs_.onToggleSplitSidebar();
  });
  header->addWidget(sidebarToggle_);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("vm-detail-title"));
  setAppFont(title_, AppFont::title2());
  header->addWidget(title_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("vm-detail-status"));
  setAppFont(status_, AppFont::footnote());
  vmDetailSecondary(status_);
  header->addWidget(status_);
  header->addStretch(1);
  account_ = new QLabel(this);
  account_->setObjectName(QStringLiteral("vm-detail-account"));
  setAppFont(account_, AppFont::footnote());
  vmDetailSecondary(account_);
  header->addWidget(account_);
  layout->addLayout(header);

  conversation_ = new QLabel(this);
  conversation_->setObjectName(QStringLiteral("vm-detail-conversation"));
  setAppFont(conversation_, AppFont::subheadline());
  layout->addWidget(conversation_);
  toolTitle_ = new QLabel(this);
  toolTitle_->setObjectName(QStringLiteral("vm-detail-tool-title"));
  setAppFont(toolTitle_, AppFont::footnote());
  vmDetailSecondary(toolTitle_);
  layout->addWidget(toolTitle_);
  layout->addStretch(1);

  composer_ = new QPlainTextEdit(this);
  composer_->setObjectName(QStringLiteral("composer"));
  composer_->setTabChangesFocus(true);  // a message has no use for a tab character: Tab moves on
  composer_->setFixedHeight(64);
  layout->addWidget(composer_);

  follow();
}

void VMDetailPane::follow() {
  platform::observeRendering(this, [this] {
    const VMDetailKey key = model_.vmDetailKey(target_, context_, channelSlotKey(slot_));
    if (builds_ > 0 && key == inputs_.key) return;
    present(key);
  });
}

void VMDetailPane::present(const VMDetailKey& key) {
  // Building the inputs makes (or reuses) the page's conversation model.
  inputs_ = model_.vmDetailInputs(key, context_);
  ++builds_;
  const VMListItem& vm = key.vm;
  const std::string emoji = vm.emoji.value_or("");
  title_->setText(QString::fromStdString(emoji.empty() ? vm.vmName : emoji + " " + vm.vmName));
  status_->setText(vmDetailStatusText(vm.status));
  const auto& target = key.target;
  conversation_->setText(target.conversationID
                             ? tr("Conversation %1").arg(QString::fromStdString(*target.conversationID))
                             : tr("New conversation"));
  account_->setVisible(key.showsAllAccounts);
  account_->setText(QString::fromStdString(context_.accountLabel));
  toolTitle_->setVisible(key.tabTitle.has_value());
  if (key.tabTitle) {
    toolTitle_->setText(QString::fromStdString(key.tabTitle->title + " \u2014 " + key.tabTitle->subtitle));
  }
  composer_->setPlaceholderText(tr("Message %1").arg(QString::fromStdString(vm.vmName)));
  if (slot_) slot_->windowTitle.set(DeckWindowTitle{target.vmName, target.conversationID.value_or("")});
}

}  // namespace orvek

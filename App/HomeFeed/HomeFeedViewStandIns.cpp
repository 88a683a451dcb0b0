// The sidebar column of the feed's window, and a stand-in for the VM screen of a deck page until the VM screen
// provides its own (whoever writes the real one removes the stand-in here in the same change). The VM screen
// stand-in names the target.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AppFont.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"

namespace orvek {

QWidget* HomeFeedView::makeSidebar() { return new HomeFeedSidebarView(*model_); }

QWidget* HomeFeedView::vmDetail(const OpenedVMTarget& target, const HomeAccountContext& context,
                                const std::shared_ptr<DeckSlot>& slot) {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("vm-detail"));
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(QString::fromStdString(target.vmName), page);
  title->setObjectName(QStringLiteral("vm-detail-title"));
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* conversation = new QLabel(
      target.conversationID ? tr("Conversation %1").arg(QString::fromStdString(*target.conversationID))
                            : tr("New conversation"),
      page);
  conversation->setObjectName(QStringLiteral("vm-detail-conversation"));
  setAppFont(conversation, AppFont::subheadline());
  layout->addWidget(conversation);
  if (model_->isViewingAllAccounts()) {
    auto* account = new QLabel(QString::fromStdString(context.accountLabel), page);
    account->setObjectName(QStringLiteral("vm-detail-account"));
    setAppFont(account, AppFont::footnote());
    layout->addWidget(account);
  }
  layout->addStretch(1);
  auto* composer = new QPlainTextEdit(page);
  composer->setObjectName(QStringLiteral("composer"));
  composer->setPlaceholderText(tr("Message %1").arg(QString::fromStdString(target.vmName)));
  composer->setFixedHeight(64);
  layout->addWidget(composer);
  if (slot) slot->windowTitle.set(DeckWindowTitle{target.vmName, target.conversationID.value_or("")});
  return page;
}

}  // namespace orvek

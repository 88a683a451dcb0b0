// Stand-ins for the sidebar's content and the VM screen of a deck page, until the sidebar list and the VM screen
// provide theirs (whoever writes the real one removes its stand-in here in the same change). The sidebar stand-in
// lists the visible feed (VMs with their conversations beneath them); the VM screen stand-in names the target.

#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AppFont.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

constexpr int kStandInRowVM = Qt::UserRole;
constexpr int kStandInRowConversation = Qt::UserRole + 1;

}  // namespace

QWidget* HomeFeedView::makeSidebar() {
  auto* sidebar = new QWidget();
  sidebar->setObjectName(QStringLiteral("home-sidebar"));
  auto* layout = new QVBoxLayout(sidebar);
  auto* list = new QListWidget(sidebar);
  list->setObjectName(QStringLiteral("home-feed-list"));
  list->setFrameShape(QFrame::NoFrame);
  layout->addWidget(list);
  auto* m = model_.get();
  platform::observeRendering(list, [list, m] {
    list->clear();
    const bool vmsMode = m->sceneModeRaw.get() != rawValue(HomeMode::conversations);
    auto addConversation = [&](const RecentConversation& c, bool indented) {
      const std::string title = c.title && !c.title->empty() ? *c.title : std::string("Untitled");
      auto* row = new QListWidgetItem(QString::fromStdString((indented ? "    " : "") + title), list);
      row->setData(kStandInRowVM, QString::fromStdString(c.vmName));
      row->setData(kStandInRowConversation, QString::fromStdString(c.conversationID));
    };
    const auto& feed = m->feed.get();
    for (const auto& item : m->visibleFeed()) {
      if (const auto* vm = item.asVM()) {
        auto* row = new QListWidgetItem(QString::fromStdString(vm->vmName), list);
        row->setData(kStandInRowVM, QString::fromStdString(vm->vmName));
        row->setFont(AppFont::headline().font(1.0));
        if (!vmsMode) continue;
        for (const auto& other : feed) {
          const auto* c = other.asConversation();
          if (c && c->vmName == vm->vmName && !c->parentConversationID &&
              !m->locallyArchivedConvIDs.get().contains(c->conversationID)) {
            addConversation(*c, true);
          }
        }
      } else if (const auto* c = item.asConversation()) {
        addConversation(*c, false);
      }
    }
  });
  QObject::connect(list, &QListWidget::itemClicked, list, [m](QListWidgetItem* row) {
    OpenedVMTarget target{row->data(kStandInRowVM).toString().toStdString()};
    const auto conversation = row->data(kStandInRowConversation).toString();
    if (!conversation.isEmpty()) target.conversationID = conversation.toStdString();
    m->openTarget(target);
  });
  return sidebar;
}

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

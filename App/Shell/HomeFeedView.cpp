#include "App/Shell/HomeFeedView.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AppFont.h"
#include "App/Shell/MainWindow.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

HomeFeedView::HomeFeedView(std::shared_ptr<AuthManager> auth, std::string accountID, APIClient api,
                           std::shared_ptr<DrevanKitEngine> syncEngine,
                           std::shared_ptr<ChannelViewModelCache> channelViewModelCache,
                           std::shared_ptr<VMStreamManager> vmStreamManager, QWidget* parent)
    : QWidget(parent),
      auth_(std::move(auth)),
      accountID_(std::move(accountID)),
      api_(std::move(api)),
      syncEngine_(std::move(syncEngine)),
      channelViewModelCache_(std::move(channelViewModelCache)),
      vmStreamManager_(std::move(vmStreamManager)) {
  setObjectName(QStringLiteral("home-feed"));
}

HomeFeedView::~HomeFeedView() {
  *alive_ = false;
  if (window_ && window_->content() && shell_) window_->content()->uninstall(shell_);
  delete shell_.data();
}

void HomeFeedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shell_) setUpWindow();
}

void HomeFeedView::setUpWindow() {
  auto* window = MainWindow::of(this);
  if (!window || !window->content()) return;
  window_ = window;
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("home-shell"));
  auto* sidebar = new QWidget(splitter);
  sidebar->setObjectName(QStringLiteral("home-sidebar"));
  auto* sidebarLayout = new QVBoxLayout(sidebar);
  auto* heading = new QLabel(tr("VMs"), sidebar);
  setAppFont(heading, AppFont::headline());
  sidebarLayout->addWidget(heading);
  vmList_ = new QListWidget(sidebar);
  vmList_->setObjectName(QStringLiteral("home-vm-list"));
  sidebarLayout->addWidget(vmList_);
  auto* detail = new QLabel(tr("Choose a VM"), splitter);
  detail->setObjectName(QStringLiteral("home-detail"));
  detail->setAlignment(Qt::AlignCenter);
  splitter->addWidget(sidebar);
  splitter->addWidget(detail);
  splitter->setStretchFactor(1, 1);
  shell_ = splitter;
  window->content()->install(splitter);
  loadVMs();
}

void HomeFeedView::loadVMs() {
  if (!syncEngine_) return;
  std::weak_ptr<bool> alive = alive_;
  auto engine = syncEngine_;
  platform::TaskHandle<>::start([this, alive, engine]() -> QCoro::Task<> {
    std::vector<VMListItem> items;
    try {
      items = co_await engine->vmListItems();
    } catch (const std::exception& error) {
      static const platform::Logger log("homeFeed");
      log.error(std::string("the VM list could not be read: ") + error.what());
    }
    const auto still = alive.lock();
    if (!still || !*still || !vmList_) co_return;
    vmNames_.clear();
    vmList_->clear();
    for (const auto& item : items) {
      vmNames_.push_back(item.vmName);
      vmList_->addItem(QString::fromStdString(item.vmName));
    }
  });
}

}  // namespace orvek

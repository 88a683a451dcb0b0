#include "App/Shell/HomeFeedView.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AppFont.h"
#include "App/Account/Icons.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellController.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"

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
      vmStreamManager_(std::move(vmStreamManager)),
      tabs_(std::make_unique<TabsModel>()) {
  setObjectName(QStringLiteral("home-feed"));
}

HomeFeedView::~HomeFeedView() {
  *alive_ = false;
  tabsTracking_.cancel();
  if (window_ && window_->router().tabs == tabs_.get()) window_->router().tabs = nullptr;
  shell_.reset();
  delete sidebar_.data();
  delete overlay_.data();
}

void HomeFeedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shell_) setUpWindow();
}

void HomeFeedView::setUpWindow() {
  auto* window = MainWindow::of(this);
  if (!window || !window->content()) return;
  window_ = window;
  tabs_->restore(accountID_, window->id());
  // Tabs moved here from another window join once.
  if (window->adopting) {
    const auto moving = std::move(*window->adopting);
    window->adopting.reset();
    tabs_->insert(moving, tabs_->tabs().size());
  }
  window->router().tabs = tabs_.get();

  // The deck releases what a dropped page kept: the cached conversation model of that page.
  auto cache = channelViewModelCache_;
  deck_.onEvict = [cache](const std::string& entryID, const OpenedVMTarget& target) {
    if (!cache) return;
    auto& byVM = cache->byVMName();
    if (auto vm = byVM.find(target.vmName); vm != byVM.end()) {
      if (auto model = vm->second.find(entryID); model != vm->second.end()) {
        if (model->second.releaseComposerClaim) model->second.releaseComposerClaim();
        vm->second.erase(model);
      }
    }
  };
  auto* tabs = tabs_.get();
  deck_.keepsMounted = [tabs](const std::string& tab) { return tabs->recordingOwnerTab() == tab; };
  deck_.startObservingMemoryPressure();

  auto* sidebar = new QWidget();
  sidebar->setObjectName(QStringLiteral("home-sidebar"));
  auto* sidebarLayout = new QVBoxLayout(sidebar);
  auto* heading = new QLabel(tr("VMs"), sidebar);
  setAppFont(heading, AppFont::headline());
  sidebarLayout->addWidget(heading);
  vmList_ = new QListWidget(sidebar);
  vmList_->setObjectName(QStringLiteral("home-vm-list"));
  sidebarLayout->addWidget(vmList_);
  connect(vmList_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { openVM(item->text().toStdString(), false); });
  connect(vmList_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { openVM(item->text().toStdString(), false); });
  sidebar_ = sidebar;
  auto* overlay = new QWidget();
  overlay->setObjectName(QStringLiteral("home-overlay"));
  overlay_ = overlay;

  shell_ = std::make_unique<ShellView>(deck_, *tabs_, titleBar_, this);
  trackTabs();
  syncDeck();
  refreshShell();
  setVMNames(vmNames_);
  loadVMs();
}

void HomeFeedView::refreshShell() {
  if (!shell_) return;
  ShellContent content;
  content.sidebar = sidebar_;
  content.overlay = overlay_;
  content.detail = [this](const DetailDeck::Entry& entry) { return makePage(entry); };
  auto* tabs = tabs_.get();
  content.overlayShown = [tabs] {
    const auto tab = tabs->selectedTab();
    return tab && OverlayTabs::isOverlayKind(tab->kind);
  };
  content.overlayTab = [tabs](const QUuid& id) -> QWidget* {
    auto* label = new QLabel();
    label->setObjectName(QStringLiteral("overlay-tab"));
    label->setAlignment(Qt::AlignCenter);
    for (const auto& tab : tabs->tabs()) {
      if (tab.id == id) label->setText(QString::fromStdString(tab.title.empty() ? tab.vmName : tab.title));
    }
    return label;
  };
  content.accountMenu = [] {
    auto* button = new QToolButton();
    button->setObjectName(QStringLiteral("home-account-menu"));
    button->setIcon(Icons::icon("person.crop.circle"));
    button->setAutoRaise(true);
    return button;
  };
  content.accountMenuKey = {accountID_, "false", "false"};
  content.sidebarControls.mode = HomeMode::vms;
  shell_->update(content);
}

QWidget* HomeFeedView::makePage(const DetailDeck::Entry& entry) {
  // The stand-in VM screen: the VM, the conversation and a composer.
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("vm-detail"));
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(QString::fromStdString(entry.target.vmName), page);
  title->setObjectName(QStringLiteral("vm-detail-title"));
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* conversation = new QLabel(
      entry.target.conversationID ? tr("Conversation %1").arg(QString::fromStdString(*entry.target.conversationID))
                                  : tr("New conversation"),
      page);
  setAppFont(conversation, AppFont::subheadline());
  layout->addWidget(conversation);
  layout->addStretch(1);
  auto* composer = new QPlainTextEdit(page);
  composer->setObjectName(QStringLiteral("composer"));
  composer->setPlaceholderText(tr("Message %1").arg(QString::fromStdString(entry.target.vmName)));
  composer->setFixedHeight(64);
  layout->addWidget(composer);
  entry.slot->windowTitle.set(DeckWindowTitle{entry.target.vmName, entry.target.conversationID.value_or("")});
  return page;
}

void HomeFeedView::trackTabs() {
  std::weak_ptr<bool> alive = alive_;
  tabsTracking_ = platform::trackObservation(
      [this] {
        (void)tabs_->tabs();
        (void)tabs_->selection();
        (void)tabs_->splits();
      },
      [this, alive] {
        platform::postToMain([this, alive] {
          if (const auto still = alive.lock(); !still || !*still) return;
          syncDeck();
          trackTabs();
        });
      });
}

void HomeFeedView::syncDeck() {
  const auto selected = tabs_->selectedTab();
  std::set<QUuid> ids;
  std::set<std::string> toolVMs;
  for (const auto& tab : tabs_->tabs()) {
    ids.insert(tab.id);
    if (tab.kind == TabKind::web || tab.kind == TabKind::terminal || tab.kind == TabKind::info) toolVMs.insert(tab.vmName);
  }
  const auto paneFor = [&](const Tab& tab, bool focused, bool second) -> DetailDeck::Pane {
    if (OverlayTabs::isOverlayKind(tab.kind)) return DetailDeck::Pane::overlay(tab.id);
    const auto target = tab.openedTarget();
    if (tab.kind == TabKind::chat) {
      if (focused) {
        deck_.showPage(target, tab.id);
        return DetailDeck::Pane::detail(*deck_.page(tab.id));
      }
      const auto key = deck_.pageKey(target, DetailDeck::tabKey(tab.id)).key;
      deck_.mount(target, key, DetailDeck::tabKey(tab.id));
      return DetailDeck::Pane::detail(key);
    }
    const std::string key = second ? "shared.split" : "shared";
    if (focused) {
      deck_.show(target, key, std::nullopt);
    } else {
      deck_.mount(target, key, std::nullopt);
    }
    return DetailDeck::Pane::detail(DetailDeck::entryID(key, target.vmName));
  };
  if (!selected) {
    deck_.setSplit(std::nullopt);
    deck_.show(std::nullopt, "shared", std::nullopt);
  } else if (const auto split = tabs_->selectedSplit()) {
    const bool selectedLeft = split->left == selected->id;
    std::optional<Tab> partner;
    for (const auto& tab : tabs_->tabs()) {
      if (tab.id == (selectedLeft ? split->right : split->left)) partner = tab;
    }
    if (partner) {
      const bool sameTool = partner->vmName == selected->vmName && partner->kind != TabKind::chat &&
                            selected->kind != TabKind::chat;
      const auto other = paneFor(*partner, false, sameTool && selectedLeft);
      const auto mine = paneFor(*selected, true, sameTool && !selectedLeft);
      deck_.setSplit(DetailDeck::Split{selectedLeft ? mine : other, selectedLeft ? other : mine, split->fraction,
                                       selectedLeft});
    } else {
      deck_.setSplit(std::nullopt);
      paneFor(*selected, true, false);
    }
  } else {
    deck_.setSplit(std::nullopt);
    if (OverlayTabs::isOverlayKind(selected->kind)) {
      const auto& active = deck_.activeSlot();
      if (active) {
        if (const auto* e = deck_.entry(active->id())) deck_.show(e->target, e->id, active->tabID());
      }
    } else {
      paneFor(*selected, true, false);
    }
  }
  deck_.retain(ids, toolVMs);
}

void HomeFeedView::openVM(const std::string& vmName, bool newTab) {
  auto tab = tabs_->tabForOpening(TabKind::chat, vmName, accountID_, std::nullopt);
  if (newTab || tabs_->tabs().empty()) {
    tabs_->openInNewTab(tab);
  } else {
    tabs_->open(tab, OpenDisposition::push);
  }
}

void HomeFeedView::setVMNames(std::vector<std::string> names) {
  vmNames_ = std::move(names);
  if (!vmList_) return;
  vmList_->clear();
  for (const auto& name : vmNames_) vmList_->addItem(QString::fromStdString(name));
}

void HomeFeedView::loadVMs() {
  if (!syncEngine_) return;
  std::weak_ptr<bool> alive = alive_;
  auto engine = syncEngine_;
  auto api = api_;
  platform::TaskHandle<>::start([this, alive, engine, api]() -> QCoro::Task<> {
    static const platform::Logger log("homeFeed");
    std::vector<std::string> names;
    try {
      const auto items = co_await engine->vmListItems();
      for (const auto& item : items) names.push_back(item.vmName);
    } catch (const std::exception& error) {
      log.error(std::string("the VM list could not be read: ") + error.what());
    }
    // A cache that knows no VM yet (a first start): ask the service.
    if (names.empty()) {
      try {
        const auto vms = co_await api.listVMs();
        for (const auto& vm : vms) names.push_back(vm.vmName);
      } catch (const std::exception& error) {
        log.error(std::string("the VM list could not be fetched: ") + error.what());
      }
    }
    const auto still = alive.lock();
    if (!still || !*still) co_return;
    setVMNames(std::move(names));
  });
}

}  // namespace orvek

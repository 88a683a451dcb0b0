/*
 * Lays out a window's sidebar and detail pane in a splitter and hangs a toolbar row into the
 * QMainWindow once the shell is shown. ShellView is the outside handle: it makes the controller,
 * installs it in the window's content and turns each update into a HostedEnvironment, whose key
 * decides whether the overlay bar and the account menu are built anew. Toggling and dragging both
 * set collapsed_ and then call sidebarCollapseChanged(), which publishes and stores it. Deferred
 * work is bound to tasks_, which the destructor ends before it takes anything else down.
 */
#include "App/Shell/ShellController.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/KeyboardFocus.h"
#include "App/Look/Metrics.h"
#include "App/Shell/OverlayBar.h"
#include "App/Shell/Windows.h"
#include "App/Shell/SidebarToolbar.h"
#include "App/Tabs/TabStripWidget.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

constexpr int kSidebarMinimum = 370;
constexpr int kSidebarMaximum = 520;
constexpr int kDetailMinimum = 360;
constexpr int kMinimumShellWidth = 730;
constexpr int kMinimumShellHeight = 420;

}  // namespace

// The widgets made here without a parent are adopted when they join the splitter or the toolbar.
// The toolbar itself waits for installToolbar() to give it a window, so the destructor deletes it
// explicitly.
ShellController::ShellController(DetailDeck& deck, TabsModel& tabs, TitleBarModel& titleBar,
                                 const ShellServices& services, QWidget* parent)
    : QWidget(parent),
      deck_(deck),
      tabs_(tabs),
      titleBar_(titleBar),
      services_(services),
      defaults_(services.defaults),
      split_(new QSplitter(Qt::Horizontal, this)),
      sidebarHost_(new QWidget()),
      detail_(new DetailController(deck, tabs, titleBar, services)),
      accountHost_(new ShellHost()),
      barBox_(new TitleBarBox()),
      toolbar_(new QToolBar()),
      sidebarBar_(new SidebarBarView()) {
  setObjectName(QStringLiteral("mac-shell"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(split_);

  sidebarHost_->setObjectName(QStringLiteral("sidebar-host"));
  sidebarHost_->installEventFilter(this);
  auto* sidebarLayout = new QVBoxLayout(sidebarHost_);
  sidebarLayout->setContentsMargins(Metrics::noMargins);
  sidebarHost_->setMinimumWidth(kSidebarMinimum);
  sidebarHost_->setMaximumWidth(kSidebarMaximum);
  detail_->setMinimumWidth(kDetailMinimum);
  split_->setObjectName(QStringLiteral("mac-shell-split"));
  split_->addWidget(sidebarHost_);
  split_->addWidget(detail_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setCollapsible(0, true);
  split_->setCollapsible(1, false);
  // This is only the splitter's default. The settings per pane take precedence, so the sidebar can
  // still be dragged shut and the detail pane cannot.
  split_->setChildrenCollapsible(false);
  split_->setCollapsible(0, true);
  if (const auto saved = defaults_.dataForKey(splitKey)) {
    split_->restoreState(QByteArray(reinterpret_cast<const char*>(saved->bytes.data()),
                                    static_cast<qsizetype>(saved->bytes.size())));
  }
  // A stored width outside 370 to 520, such as 0 for a sidebar dragged shut, is not taken as the
  // width to expand to.
  if (const int restored = split_->sizes().value(0); restored >= kSidebarMinimum && restored <= kSidebarMaximum) {
    expandedWidth_ = restored;
  }
  // The stored visibility is applied before changes are watched, so restoring writes nothing back.
  if (defaults_.stringForKey(sidebarVisibilityKey) == std::optional<std::string>("detailOnly")) {
    sidebarHost_->hide();
    collapsed_ = true;
  }
  // QSplitter emits this when a handle is moved, not for setSizes(), so the steps of a slide are
  // not saved and not mistaken for a collapse.
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    saveSplit();
    const bool collapsed = split_->sizes().value(0) == 0 || sidebarHost_->isHidden();
    if (collapsed != collapsed_) {
      collapsed_ = collapsed;
      sidebarCollapseChanged();
    }
    scheduleFitSidebarBar();
  });

  // The toolbar row: sidebar bar, the tab-bar box and the account menu.
  toolbar_->setObjectName(QStringLiteral("orvek.main"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  sidebarBar_->setObjectName(QStringLiteral("orvek.sidebar"));
  sidebarBar_->setMinimumWidth(48);
  sidebarBar_->setFixedHeight(40);
  accountHost_->setObjectName(QStringLiteral("orvek.account"));
  accountHost_->setFixedHeight(36);
  toolbar_->addWidget(sidebarBar_);
  toolbar_->addWidget(barBox_);
  toolbar_->addWidget(accountHost_);
  barBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  connect(sidebarBar_->toggleButton(), &QToolButton::clicked, this, [this] { toggleSidebar(); });
  connect(sidebarBar_->modeSwitch(), &ModeSwitch::activated, this, [this] { modeChanged(); });
  connect(sidebarBar_->voiceButton(), &QToolButton::clicked, this, [this] {
    if (content_ && content_->sidebarControls.voice) content_->sidebarControls.voice();
  });
  connect(sidebarBar_->createButton(), &QToolButton::clicked, this, [this] {
    if (content_ && content_->sidebarControls.create) content_->sidebarControls.create();
  });

  detail_->onShownSlot = tasks_.bind([this](const std::shared_ptr<DeckSlot>& slot) { showTitleBar(slot); });
  sidebarBar_->setShowsControls(!collapsed_);
}

ShellController::~ShellController() {
  // Deferred calls and tracking go first, as they use members torn down below.
  tasks_.end();
  barTracking_.cancel();
  // The window no longer shows this shell's conversation (signed out, say): its title is the app's name again, unless
  // another shell has taken the window over.
  const bool ownsWindow = !shellState || shellState->controller == this || shellState->controller == nullptr;
  if (ownsWindow && detail_ && detail_->titleWindow) detail_->titleWindow->setWindowTitle(QStringLiteral("Orvek"));
  if (shellState && shellState->controller == this) shellState->controller = nullptr;
  // The toolbar row belongs to this shell (its bar, box and account menu with it); it may already have gone with a
  // window that is being destroyed.
  if (toolbar_) {
    // removeToolBar() takes the row out of the window's layout but does not delete it.
    if (auto* main = qobject_cast<QMainWindow*>(toolbar_->parentWidget())) main->removeToolBar(toolbar_);
    delete toolbar_.data();
  }
}

bool ShellController::sidebarCollapsed() const { return collapsed_; }

void ShellController::toggleSidebar() {
  collapsed_ = !collapsed_;
  animateSidebar();
  sidebarCollapseChanged();
}

// Starts a slide or turns a running one round from where it is. Collapsing at 400 stores 400 and
// heads for 0; a second toggle at 150 leaves the stored 400 alone and heads from 150 back to 400.
void ShellController::animateSidebar() {
  const int current = sidebarHost_->isHidden() ? 0 : split_->sizes().value(0);
  // A collapse from the resting state remembers the width to come back to.
  if (collapsed_ && !sidebarAnimating_ && current > 0) expandedWidth_ = current;
  const int target = collapsed_ ? 0 : std::clamp(expandedWidth_, kSidebarMinimum, kSidebarMaximum);
  if (!isVisible() || current == target) {
    finishSidebarAnimation();
    return;
  }
  // Only for a fresh slide: on a reversal the policy is already Ignored, and saving it again would
  // lose the real one.
  if (!sidebarAnimating_) {
    // While it slides the sidebar may be narrower than its minimum (and than its content's).
    sidebarPolicy_ = sidebarHost_->sizePolicy();
    QSizePolicy sliding = sidebarPolicy_;
    sliding.setHorizontalPolicy(QSizePolicy::Ignored);
    sidebarHost_->setSizePolicy(sliding);
    sidebarHost_->setMinimumWidth(0);
  }
  sidebarAnimating_ = true;
  sidebarFrom_ = current;
  sidebarTo_ = target;
  sidebarStart_ = services_.scheduler.now();
  // A hidden widget takes no room in a splitter, so it has to be shown before it can grow; width 0
  // matches the start of the slide.
  if (sidebarHost_->isHidden()) {
    sidebarHost_->show();
    setSidebarWidth(0);
  }
  stepSidebarAnimation();
}

void ShellController::stepSidebarAnimation() {
  // The position follows from the clock, not from a count of steps, so a late step jumps ahead
  // instead of making the slide longer.
  const double elapsed = platform::toSeconds(services_.scheduler.now() - sidebarStart_);
  const double progress = std::clamp(elapsed / kSidebarAnimationSeconds, 0.0, 1.0);
  if (progress >= 1.0) {
    finishSidebarAnimation();
    return;
  }
  // Slow at both ends: a quarter of the way through, 4 × 0.25³ = 0.0625, so a slide from 0 to 400
  // stands at 25.
  const double eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(progress);
  setSidebarWidth(static_cast<int>(std::lround(sidebarFrom_ + (sidebarTo_ - sidebarFrom_) * eased)));
  sidebarStep_ = services_.scheduler.schedule(platform::seconds(1.0 / 60), platform::mainExecutor(),
                                              tasks_.bind([this] { stepSidebarAnimation(); }));
}

void ShellController::setSidebarWidth(int width) {
  // The detail pane gets the rest: with 400 and 600, a width of 100 gives 100 and 900.
  const auto sizes = split_->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  split_->setSizes({width, std::max(0, total - width)});
}

void ShellController::finishSidebarAnimation() {
  sidebarStep_.reset();
  if (sidebarAnimating_) {
    sidebarAnimating_ = false;
    sidebarHost_->setSizePolicy(sidebarPolicy_);
    sidebarHost_->setMinimumWidth(kSidebarMinimum);
  }
  if (collapsed_) {
    sidebarHost_->hide();
  } else {
    sidebarHost_->show();
    if (isVisible()) setSidebarWidth(std::clamp(expandedWidth_, kSidebarMinimum, kSidebarMaximum));
  }
}

void ShellController::sidebarCollapseChanged() {
  if (shellState) shellState->sidebarCollapsed.set(collapsed_);
  scheduleFitSidebarBar();
  defaults_.set(sidebarVisibilityKey, collapsed_ ? "detailOnly" : "all");
}

void ShellController::scheduleFitSidebarBar() {
  // fitSidebarBar() clears the flag, so several requests before it runs end in one fit.
  if (fitSidebarBarScheduled_) return;
  fitSidebarBarScheduled_ = true;
  // Ahead of the window's next picture when that comes first: a picture of the bar at its old width would be
  // replaced a moment later.
  platform::postToMainAheadOfPicture(tasks_.bind([this] { fitSidebarBar(); }));
}

void ShellController::fitSidebarBar() {
  fitSidebarBarScheduled_ = false;
  sidebarBar_->setShowsControls(!collapsed_);
  // The bar spans the sidebar so the tab-bar box starts over the detail pane.
  const int width = collapsed_ ? 48 : std::max(48, sidebarHost_->width());
  if (sidebarBar_->width() != width) sidebarBar_->setFixedWidth(width);
}

void ShellController::saveSplit() {
  const auto state = split_->saveState();
  defaults_.set(splitKey, platform::DefaultsData(std::vector<std::uint8_t>(state.begin(), state.end())));
}

void ShellController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The main window is known only once the shell is in it, so this waits for a show rather than
  // the constructor; it is repeated on later shows.
  installToolbar();
  if (!appeared_) {
    appeared_ = true;
    if (!defaults_.object(splitKey) && !collapsed_) {
      // Without a saved split the first show sets the widths. The floor on the total leaves the
      // detail pane at least its 360.
      const int total = std::max(split_->width(), kInitialDivider + kDetailMinimum);
      split_->setSizes({kInitialDivider, total - kInitialDivider});
    }
  }
  if (shellState) {
    shellState->sidebarCollapsed.set(collapsed_);
    // Claims the window; the destructor of an earlier shell sees this and leaves the title and the
    // entry alone.
    shellState->controller = this;
  }
  scheduleFitSidebarBar();
}

bool ShellController::eventFilter(QObject* watched, QEvent* event) {
  // Any change of the sidebar's width refits the bar above it, once per main-queue turn.
  if (watched == sidebarHost_ && event->type() == QEvent::Resize) scheduleFitSidebarBar();
  return QWidget::eventFilter(watched, event);
}

void ShellController::installToolbar() {
  auto* main = qobject_cast<QMainWindow*>(window());
  if (!main) return;
  if (toolbar_->parentWidget() != main) {
    main->addToolBar(Qt::TopToolBarArea, toolbar_);
    toolbar_->show();
  }
  detail_->titleWindow = main;
  detail_->syncWindowTitle();
  // Tab goes through the toolbar row, the sidebar, the tab strip and then the rest of the detail pane.
  delete FocusRegions::of(main);
  // The window can keep the function below longer than the shell lives, hence the guarded pointer
  // and the empty list.
  QPointer<ShellController> self(this);
  new FocusRegions(main, [self]() -> std::vector<QWidget*> {
    if (!self) return {};
    return {self->toolbar_.data(), self->sidebarHost_, self->detail_->strip(), self->detail_};
  });
}

void ShellController::update(const ShellContent& content, const HostedEnvironment& environment,
                             bool animatesSidebar) {
  // The sidebar widget is placed once and animates its own changes; there is no swap of it to animate here.
  (void)animatesSidebar;
  // Stored before anything else: makeAccountRoot() and updateModeSwitch() below read the member,
  // as do the buttons later.
  content_ = content;
  const auto key = environment.key();
  const bool environmentChanged = key != environmentKey_;
  if (environmentChanged) {
    environment_ = environment;
    environmentKey_ = key;
    // The box is emptied before the old overlay bar is deleted. showTitleBar() then puts back the
    // shown slot's own bar or, if there is no such slot any more, the new overlay bar.
    barBox_->showView(nullptr);
    delete overlayBar_.data();
    overlayBar_ = new OverlayBar(tabs_, titleBar_, services_);
    overlayBar_->setObjectName(QStringLiteral("overlay-bar"));
    ++overlayBarBuilds_;
    showTitleBar(shownBarSlot_.lock());
  }
  // The sidebar widget is the home feed's own: it is placed once and keeps its state.
  if (content.sidebar && content.sidebar->parentWidget() != sidebarHost_) {
    sidebarHost_->layout()->addWidget(content.sidebar);
    content.sidebar->show();
  }
  if (environmentChanged || !accountMenuKey_ || *accountMenuKey_ != content.accountMenuKey) {
    accountMenuKey_ = content.accountMenuKey;
    accountHost_->setRoot(makeAccountRoot());
    ++accountMenuBuilds_;
  }
  updateModeSwitch();
  detail_->update(content, environment_);
}

QWidget* ShellController::makeAccountRoot() {
  QWidget* menu = content_ && content_->accountMenu ? content_->accountMenu() : nullptr;
  // An empty QWidget has no size hint (-1), which ShellHost turns into a minimum width of 0.
  if (!menu) menu = new QWidget();
  return menu;
}

void ShellController::updateModeSwitch() {
  if (!content_) return;
  const bool conversations = content_->sidebarControls.mode == HomeMode::conversations;
  // Segment 0 is VMs and 1 is conversations; modeChanged() maps them back the same way.
  sidebarBar_->modeSwitch()->setSelectedSegment(conversations ? 1 : 0);
  if (conversations) {
    sidebarBar_->setCreate(QStringLiteral("New Chat"), QStringLiteral("square.and.pencil"));
  } else {
    sidebarBar_->setCreate(QStringLiteral("New VM"), QStringLiteral("plus"));
  }
}

void ShellController::modeChanged() {
  if (!content_ || !content_->sidebarControls.setMode) return;
  content_->sidebarControls.setMode(sidebarBar_->modeSwitch()->selectedSegment() != 0 ? HomeMode::conversations
                                                                                      : HomeMode::vms);
}

// Shows the slot's own title bar, or the overlay bar when there is no slot, and watches for a
// change. The first function reads the view and so picks what is tracked; the second posts a new
// call, which reads again and tracks afresh. That call locks shownBarSlot_ anew, so a slot that
// has gone by then leads to the overlay bar.
void ShellController::showTitleBar(const std::shared_ptr<DeckSlot>& slot) {
  shownBarSlot_ = slot;
  barTracking_.cancel();
  QWidget* wanted = nullptr;
  barTracking_ = platform::trackObservation(
      [&] { wanted = slot ? slot->titleBarHost.get().data() : overlayBar_.data(); },
      [this] {
        platform::postToMain(tasks_.bind([this] { showTitleBar(shownBarSlot_.lock()); }));
      });
  barBox_->showView(wanted);
}

// ---- ShellView ----

ShellView::ShellView(DetailDeck& deck, TabsModel& tabs, TitleBarModel& titleBar, const ShellServices& services,
                     QWidget* anchor)
    : anchor_(anchor) {
  window_ = MainWindow::of(anchor);
  controller_ = new ShellController(deck, tabs, titleBar, services);
  if (window_) {
    // Set before install(), since showEvent() publishes the shell through it.
    controller_->shellState = &window_->shell();
    window_->shell().controller = controller_;
    window_->shell().sidebarCollapsed.set(controller_->sidebarCollapsed());
    if (auto* content = window_->content()) content->install(controller_);
  }
}

ShellView::~ShellView() {
  // The controller may already have been deleted along with the window's widgets.
  if (!controller_) return;
  auto* content = qobject_cast<WindowContentController*>(controller_->parentWidget());
  if (content) content->uninstall(controller_);
  delete controller_.data();
}

void ShellView::update(const ShellContent& content, PushManager* pushManager, QObject* liveCall,
                       bool animatesSidebar) {
  if (!controller_) return;
  HostedEnvironment environment;
  environment.appTextScale = anchor_ ? appTextScale(anchor_) : 1.0;
  environment.window = window_;
  environment.scenePhase = window_ ? window_->phase().value.get() : ScenePhase::active;
  environment.pushManager = pushManager;
  environment.liveCall = liveCall;
  controller_->update(content, environment, animatesSidebar);
}

QSize ShellView::sizeThatFits(std::optional<double> width, std::optional<double> height) {
  const auto fit = [](std::optional<double> value, int minimum) {
    // No proposal, an infinite one, NaN and anything below the minimum give the minimum: 1000.7 by
    // infinity becomes 1000 by 420.
    if (!value || !std::isfinite(*value) || *value < minimum) return minimum;
    return static_cast<int>(*value);
  };
  return QSize(fit(width, kMinimumShellWidth), fit(height, kMinimumShellHeight));
}

}  // namespace orvek

#include "moc_ShellController.cpp"

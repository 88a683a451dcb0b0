/*
 * Lays out the detail area of a window: one deck page, one overlay tab, the overlay layer, or two
 * panes side by side with a divider and a focus line. Observation chains watch the deck and the
 * tabs; their queued blocks reconcile the page hosts and end in apply(), which decides what is
 * visible and where. update() supplies the content factories and must come before pages can exist,
 * since syncHosts() does nothing without content. Replaced pages are only marked stale and are
 * rebuilt when next shown. Keyboard focus moves in separately queued blocks, after the layout they
 * belong to.
 */
#include "App/Shell/ShellDetail.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <cmath>

#include "App/Look/ComposerTextView.h"
#include "App/Networking/SyncTiming.h"
#include "App/Tabs/TabStripWidget.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

constexpr double kFocusLineOpacity = 0.85;

// Whether `widget` is `host` or inside it.
bool isInside(const QWidget* widget, const QWidget* host) {
  // Follows parentWidget(), so a dialog or popup whose parent lies inside `host` counts as inside
  // too. A null `widget` or `host` gives false.
  for (auto* w = widget; w; w = w->parentWidget()) {
    if (w == host) return true;
  }
  return false;
}

// Depth first, a view before its children; hidden or fully transparent views are skipped with their children.
QWidget* searchViews(QWidget* root, const std::function<bool(QWidget*)>& matches) {
  // isHidden() is true only for a widget that was itself hidden, so the search also works in a
  // tree whose window is not on screen yet.
  if (!root || root->isHidden() || root->windowOpacity() == 0.0) return nullptr;
  if (matches(root)) return root;
  for (auto* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (auto* found = searchViews(child, matches)) return found;
  }
  return nullptr;
}

}  // namespace

// ---- SplitDivider ----

SplitDivider::SplitDivider(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mac-split-divider"));
  setAccessibleName(QStringLiteral("mac-split-divider"));
  setCursor(Qt::SplitHCursor);
  resize(kWidth, 100);
}

void SplitDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The line is one pixel wide in the middle; the rest of the width is left unpainted and serves
  // as grab area.
  painter.fillRect(QRectF((width() - 1) * 0.5, 0, 1, height()), palette().color(QPalette::Mid));
}

// Accepting the press makes this widget the receiver of the moves and the release that follow; an
// ignored press would pass to the parent and no drag would start.
void SplitDivider::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SplitDivider::mouseMoveEvent(QMouseEvent* event) {
  // Reported in the parent's coordinates, because the divider itself moves during the drag and a
  // position relative to it would shift with each step.
  if (parentWidget() && onDrag) onDrag(mapToParent(event->position().toPoint()).x(), false);
}

void SplitDivider::mouseReleaseEvent(QMouseEvent* event) {
  if (parentWidget() && onDrag) onDrag(mapToParent(event->position().toPoint()).x(), true);
}

// ---- SplitFocusLine ----

SplitFocusLine::SplitFocusLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mac-split-focus-line"));
  // The line lies over the top of the focused pane, so clicks on it have to reach the page below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor SplitFocusLine::lineColor() const {
  const auto* top = window();
  // A line without a window around it counts as active and gets the highlight colour.
  const bool key = !top || top == this || top->isActiveWindow();
  QColor color = key ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
  // Scales the palette's own alpha instead of replacing it: an opaque colour ends at 0.85, one at
  // 0.5 ends at 0.425.
  color.setAlphaF(static_cast<float>(color.alphaF() * kFocusLineOpacity));
  return color;
}

void SplitFocusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lineColor());
}

bool SplitFocusLine::event(QEvent* event) {
  // The window becoming or ceasing to be the active one repaints the line, nothing else.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) update();
  return QWidget::event(event);
}

// ---- DetailController ----

DetailController::DetailController(DetailDeck& deck, TabsModel& tabs, TitleBarModel& bar,
                                   const ShellServices& services, QWidget* parent)
    : QWidget(parent),
      deck_(deck),
      tabs_(tabs),
      bar_(bar),
      strip_(new TabStripRow(tabs, bar, this)),
      overlay_(new ShellHost(nullptr, this)),
      divider_(new SplitDivider(this)),
      focusLine_(new SplitFocusLine(this)) {
  setObjectName(QStringLiteral("detail-pane"));
  strip_->setObjectName(QStringLiteral("tab-strip-row"));
  overlay_->setObjectName(QStringLiteral("detail-overlay"));
  overlay_->setGeometry(contentRect());
  divider_->hide();
  focusLine_->hide();
  strip_->hide();
  // Back to front: deck and tab hosts, overlay, divider, focus line, strip.
  divider_->raise();
  focusLine_->raise();
  strip_->raise();
  // Everything that can call back later is bound to tasks_, which the destructor ends before it
  // takes anything else down.
  divider_->onDrag = tasks_.bind([this](int x, bool ended) { dividerDragged(x, ended); });
  // One place each for the deck, title, strip and overlay-tab chains, which are assigned by index,
  // so this has to come before the first track call. The overlay's own chain is kept apart because
  // update() restarts it.
  chains_.resize(4);
  trackDeck();
  trackTitle();
  trackStrip();
  clickMonitor_ = platform::AppEventMonitorRegistration(
      services.events, services.events.add({QEvent::MouseButtonPress, QEvent::MouseButtonDblClick},
                                           tasks_.bind([this](QObject* watched, QEvent* event) {
                                             handlePress(watched, event);
                                           })));
  trackOverlayTab();
  // The deck holds a single callback here; the destructor clears it, since the deck is only
  // referenced and may be used after this pane is gone.
  deck_.onMemoryPressure = tasks_.bind([this] { trimOverlayTabs(); });
}

DetailController::~DetailController() {
  // Ending the tasks first keeps blocks that are already queued from running against members that
  // are being torn down.
  tasks_.end();
  for (auto& chain : chains_) chain.cancel();
  overlayChain_.cancel();
  clickMonitor_.reset();
  deck_.onMemoryPressure = nullptr;
}

// Each chain: the body registers what it reads; a change only queues one block, which acts and tracks again.
void DetailController::trackDeck() {
  chains_[0] = platform::trackObservation(
      [this] {
        // The values are read only to register them: a changed target, active page or split has to
        // lead to syncHosts().
        for (const auto& e : deck_.entries()) (void)e.target;
        (void)deck_.activeSlot();
        (void)deck_.split();
      },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          syncHosts();
          trackDeck();
        }));
      });
}

void DetailController::trackTitle() {
  // The work is done in the tracked body itself, so what syncWindowTitle() reads is what gets
  // watched, and the queued block only has to track again.
  chains_[1] = platform::trackObservation([this] { syncWindowTitle(); },
                                          [this] {
                                            platform::postToMain(tasks_.bind([this] {
                                              trackTitle();
                                            }));
                                          });
}

void DetailController::trackStrip() {
  chains_[2] = platform::trackObservation(
      [this] {
        // Only the step between no tabs and some tabs matters. Going from 1 to 2 tabs changes
        // nothing here; going from 1 to 0 hides the strip and gives its height to the content.
        const bool shown = tabs_.tabCount() > 0;
        if (shown != stripShown_) {
          stripShown_ = shown;
          layoutContent();
        }
      },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          trackStrip();
        }));
      });
}

void DetailController::trackOverlayTab() {
  chains_[3] = platform::trackObservation(
      [this] {
        // The selected tab's kind decides between the overlay layer and a tab page, and the tab
        // list decides which tab pages may live, so both are watched.
        if (const auto tab = tabs_.selectedTab()) (void)tab->kind;
        (void)tabs_.tabs();
      },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          apply();
          trackOverlayTab();
        }));
      });
}

void DetailController::trackOverlay() {
  if (!content_) return;
  // Each update() brings a new overlayShown function. Without the cancel, the chain on the
  // previous one would go on beside the new one.
  overlayChain_.cancel();
  overlayChain_ = platform::trackObservation(
      [this] {
        // Without an overlayShown function the overlay counts as not shown.
        const bool shown = content_ && content_->overlayShown && content_->overlayShown();
        if (shown != overlayShown_) {
          overlayShown_ = shown;
          apply();
        }
      },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          trackOverlay();
        }));
      });
}

QRect DetailController::contentRect() const {
  const int y = stripShown_ ? kStripHeight : 0;
  // A pane lower than the strip gets a content height of 0, not a negative one.
  return QRect(0, y, width(), std::max(0, height() - y));
}

void DetailController::setFrame(QWidget* widget, const QRect& rect) {
  if (widget->geometry() != rect) widget->setGeometry(rect);
}

void DetailController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

void DetailController::layoutContent() {
  setFrame(strip_, QRect(0, 0, width(), kStripHeight));
  // Equal values mean the strip's visibility is wrong: hidden although it should show, or the
  // reverse.
  if (strip_->isHidden() == stripShown_) strip_->setVisible(stripShown_);
  // In a split the pane widths, and even the number of panes, depend on the size, so the whole
  // layout is computed again. Otherwise resizing what is visible is enough; a hidden host gets its
  // frame when apply() shows it.
  if (deck_.split().has_value()) {
    apply();
    return;
  }
  const auto rect = contentRect();
  if (!overlay_->isHidden()) setFrame(overlay_, rect);
  for (auto& [id, host] : hosts_) {
    if (!host->isHidden()) setFrame(host, rect);
  }
  for (auto& [id, host] : tabHosts_) {
    if (!host->isHidden()) setFrame(host, rect);
  }
}

ShellHost* DetailController::insertHost(QWidget* root) {
  auto* host = new ShellHost(root, this);
  // Starts hidden, so that a new page does not appear before apply() has decided on it.
  host->hide();
  host->setGeometry(contentRect());
  // A new child would land on top of its siblings; this puts it below the overlay, and so below
  // the divider, focus line and strip as well.
  host->stackUnder(overlay_);
  return host;
}

QWidget* DetailController::rootView(const DetailDeck::Entry& entry) {
  QWidget* view = content_ && content_->detail ? content_->detail(entry) : nullptr;
  // A missing factory, or one that returns null, gives an empty page, so each host has a root to
  // carry the slot.
  if (!view) view = new QWidget();
  setDeckSlot(view, entry.slot);
  return view;
}

QWidget* DetailController::tabRootView(const QUuid& id, const std::shared_ptr<OverlayTabSlot>& slot) {
  QWidget* view = content_ && content_->overlayTab ? content_->overlayTab(id) : nullptr;
  if (!view) view = new QWidget();
  setOverlayTabSlot(view, slot);
  return view;
}

void DetailController::syncHosts() {
  if (!content_) return;
  // Hosts whose entry has left the deck go first, together with their target and stale mark, so
  // that an id that comes back later starts afresh.
  std::set<std::string> live;
  for (const auto& e : deck_.entries()) live.insert(e.id);
  for (auto it = hosts_.begin(); it != hosts_.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    hideHost(it->second);
    delete it->second;
    hostTargets_.erase(it->first);
    staleHosts_.erase(it->first);
    it = hosts_.erase(it);
  }
  for (const auto& e : deck_.entries()) {
    if (hosts_.contains(e.id)) {
      // An entry that kept its id but changed its target keeps its host; only the root is
      // replaced, and not before showHost() needs it.
      const auto target = hostTargets_.find(e.id);
      if (target == hostTargets_.end() || !(target->second == e.target)) {
        staleHosts_.insert(e.id);
        loadingNow_.insert(e.id);
      }
    } else {
      auto* host = insertHost(rootView(e));
      host->setObjectName(QStringLiteral("deck-page"));
      hosts_[e.id] = host;
      // loadingNow_ marks pages that are built or replaced in this pass, so that showHost() does
      // not report them as "kept". It is valid for this one pass and is therefore cleared after
      // apply().
      loadingNow_.insert(e.id);
    }
    hostTargets_[e.id] = e.target;
  }
  apply();
  loadingNow_.clear();
}

void DetailController::hideHost(QWidget* host) {
  if (host->isHidden()) return;
  // A host that is hidden gives up the keyboard focus first.
  if (auto* focused = QApplication::focusWidget(); focused && isInside(focused, host)) focused->clearFocus();
  host->hide();
}

void DetailController::showHost(ShellHost* host, const std::string& id) {
  // erase() tests and clears the mark in one step. A page that is already visible gets its new
  // root in place.
  if (staleHosts_.erase(id)) {
    if (const auto* e = deck_.entry(id)) host->setRoot(rootView(*e));
  }
  if (host->isHidden()) {
    host->show();
    // Reached only on the change from hidden to shown, so repeated layouts do not report the same
    // page again.
    if (!loadingNow_.contains(id)) {
      const auto conversation = deck_.conversationID(id);
      if (auto* timer = tabs_.openTimer(); timer && conversation) timer->noteShown(conversation, "kept");
    }
  }
}

void DetailController::apply() {
  // With a split, layoutSplit() takes over completely; the rest handles a single page.
  // dragFraction_ holds a value only while the divider is being dragged.
  if (const auto& split = deck_.split()) {
    layoutSplit(*split, paneLayout(*split, contentRect(), dragFraction_));
    return;
  }
  if (!divider_->isHidden()) divider_->hide();
  if (!focusLine_->isHidden()) focusLine_->hide();
  paneFrames_.reset();
  // A remembered split focus means that a split was laid out before this call. Resetting it makes
  // the focus check run once per closed split, and queueing it lets the hosts below settle first.
  if (lastSplitFocus_) {
    lastSplitFocus_.reset();
    platform::postToMain(tasks_.bind([this] { focusAfterSplitClosed(); }));
  }
  if (tabs_.splitCollapsed()) tabs_.setSplitCollapsed(false);
  const auto rect = contentRect();
  const auto& active = deck_.activeSlot();
  for (auto& [id, host] : hosts_) {
    // One of three layers shows: the deck page while the overlay is off, the selected tab's page
    // if the overlay is on and the tab is of an overlay kind, and the overlay layer in the
    // remaining case.
    const bool shown = active && active->id() == id && !overlayShown_;
    if (shown) {
      showHost(host, id);
      setFrame(host, rect);
    } else {
      hideHost(host);
    }
  }
  const auto activeTab = activeOverlayTabID();
  applyTabHosts(activeTab, [&](const QUuid& id) -> std::optional<QRect> {
    if (activeTab && id == *activeTab) return rect;
    return std::nullopt;
  });
  const bool overlayVisible = overlayShown_ && !activeTab;
  if (overlayVisible) {
    if (overlay_->isHidden()) overlay_->show();
    setFrame(overlay_, rect);
  } else {
    hideHost(overlay_);
  }
  reportShownSlot(overlayShown_ ? nullptr : active);
}

std::optional<QUuid> DetailController::activeOverlayTabID() const {
  // In a split the overlay pane counts even when the other pane has the focus. Which tab is active
  // in the sense of the focus is worked out separately in layoutSplit().
  if (const auto& split = deck_.split()) {
    if (split->left.kind == DetailDeck::Pane::Kind::overlay) return split->left.tabID;
    if (split->right.kind == DetailDeck::Pane::Kind::overlay) return split->right.tabID;
    return std::nullopt;
  }
  if (!overlayShown_) return std::nullopt;
  const auto tab = tabs_.selectedTab();
  if (tab && OverlayTabs::isOverlayKind(tab->kind)) return tab->id;
  return std::nullopt;
}

void DetailController::syncOverlayTabs() {
  if (!content_) return;
  std::set<QUuid> live;
  std::map<QUuid, TabKind> kinds;
  for (const auto& tab : tabs_.tabs()) {
    if (!OverlayTabs::isOverlayKind(tab.kind)) continue;
    live.insert(tab.id);
    kinds[tab.id] = tab.kind;
  }
  // keptTabs_ decides which tabs have a page; the code below only brings the hosts in line with
  // its `mounted` list, dropping first and creating afterwards.
  keptTabs_.update(activeOverlayTabID(), live);
  dropTabHosts(std::set<QUuid>(keptTabs_.mounted.begin(), keptTabs_.mounted.end()));
  for (const auto& id : keptTabs_.mounted) {
    const auto kind = kinds.find(id);
    if (tabHosts_.contains(id)) {
      // A tab that changed its kind keeps its host and slot but needs a different root, built when
      // the tab is next given a frame.
      if (kind != kinds.end() && tabHostKinds_[id] != kind->second) {
        tabHostKinds_[id] = kind->second;
        staleTabHosts_.insert(id);
      }
      continue;
    }
    // The slot is created once per host and handed to each later root, so isActive stays the same
    // object across rebuilds.
    auto slot = std::make_shared<OverlayTabSlot>(id);
    auto* host = insertHost(tabRootView(id, slot));
    host->setObjectName(QStringLiteral("overlay-tab-page"));
    tabHosts_[id] = host;
    tabSlots_[id] = slot;
    if (kind != kinds.end()) tabHostKinds_[id] = kind->second;
  }
}

void DetailController::applyTabHosts(const std::optional<QUuid>& active,
                                     const std::function<std::optional<QRect>(const QUuid&)>& frame) {
  // Has to run first, so that the loop also sees a host created for a tab that has just become
  // active.
  syncOverlayTabs();
  for (auto& [id, host] : tabHosts_) {
    const auto rect = frame(id);
    const auto slot = tabSlots_.find(id);
    if (rect) {
      if (staleTabHosts_.erase(id) && slot != tabSlots_.end()) host->setRoot(tabRootView(id, slot->second));
      setFrame(host, *rect);
      if (host->isHidden()) host->show();
    } else {
      hideHost(host);
    }
    // Visible is not enough to be active: in a split with the detail pane focused, the overlay tab
    // beside it has a frame but isActive is false.
    if (slot != tabSlots_.end()) slot->second->isActive.set(rect.has_value() && active && id == *active);
  }
}

void DetailController::dropTabHosts(const std::set<QUuid>& keeping) {
  for (auto it = tabHosts_.begin(); it != tabHosts_.end();) {
    if (keeping.contains(it->first)) {
      ++it;
      continue;
    }
    hideHost(it->second);
    delete it->second;
    if (const auto slot = tabSlots_.find(it->first); slot != tabSlots_.end()) {
      // The slot is shared, so another holder may outlive the page; it is told that the tab is
      // inactive before the map lets go of it.
      slot->second->isActive.set(false);
      tabSlots_.erase(slot);
    }
    staleTabHosts_.erase(it->first);
    tabHostKinds_.erase(it->first);
    it = tabHosts_.erase(it);
  }
}

void DetailController::trimOverlayTabs() {
  keptTabs_.trim(activeOverlayTabID());
  dropTabHosts(std::set<QUuid>(keptTabs_.mounted.begin(), keptTabs_.mounted.end()));
}

void DetailController::update(const ShellContent& content, const HostedEnvironment& environment) {
  content_ = content;
  environment_ = environment;
  // The overlay layer is the home feed's own widget; it is placed once and stays.
  if (content.overlay && overlay_->root() != content.overlay) overlay_->setRoot(content.overlay);
  // New content can bring new factories, so all existing pages are out of date. The visible ones
  // are rebuilt within syncHosts(), the hidden ones when they are next shown.
  for (const auto& [id, host] : hosts_) staleHosts_.insert(id);
  for (const auto& [id, host] : tabHosts_) staleTabHosts_.insert(id);
  syncHosts();
  trackOverlay();
}

void DetailController::syncWindowTitle() {
  // The title is read before titleWindow is checked, so the title chain registers its reads even
  // while there is no window. An empty title with the subtitle "Draft" becomes "Orvek — Draft".
  const auto& slot = deck_.activeSlot();
  const auto title = slot ? slot->windowTitle.get() : DeckWindowTitle{};
  const auto text = title.title.empty() ? std::string("Orvek") : title.title;
  if (!titleWindow) return;
  // The subtitle has no place of its own in a Qt title bar: it follows the title.
  const auto full = QString::fromStdString(title.subtitle.empty() ? text : text + " — " + title.subtitle);
  if (titleWindow->windowTitle() != full) titleWindow->setWindowTitle(full);
}

void DetailController::reportShownSlot(const std::shared_ptr<DeckSlot>& slot) {
  // An unset weak pointer also yields null, so the flag is needed for a first report of "no slot"
  // to reach the callback.
  if (reportedShownSlot_ && shownSlot_.lock() == slot) return;
  reportedShownSlot_ = true;
  shownSlot_ = slot;
  if (onShownSlot) onShownSlot(slot);
}

// ---- two panes ----

DetailController::PaneList DetailController::paneLayout(const DetailDeck::Split& split, QRect rect,
                                                        std::optional<double> dragFraction) {
  const double fraction = dragFraction.value_or(split.fraction);
  // One pixel is kept for the line between the panes. At width 1001 and fraction 0.6, 1000 are
  // usable: the left pane covers 0 to 599, the line is at 600 and the right pane starts at 601
  // with width 400, provided the minimum sizes allow it.
  const int usable = rect.width() - 1;
  if (usable >= kTwoPaneWidth) {
    double wanted = std::round(fraction * usable);
    // A NaN would pass through the clamp, and converting it to int is undefined, so a fraction
    // that is not finite becomes an even split.
    if (!std::isfinite(wanted)) wanted = usable / 2.0;
    // std::clamp needs its lower bound not to exceed the upper one, so kTwoPaneWidth must stay at
    // least twice kMinimumPane.
    int left = static_cast<int>(std::clamp(wanted, static_cast<double>(kMinimumPane),
                                           static_cast<double>(usable - kMinimumPane)));
    const QRect leftRect(rect.x(), rect.y(), left, rect.height());
    const int leftMaxX = rect.x() + left;
    const QRect rightRect(leftMaxX + 1, rect.y(), rect.x() + rect.width() - leftMaxX - 1, rect.height());
    return {{split.left, leftRect}, {split.right, rightRect}};
  }
  // Too narrow for two panes: the focused one takes the whole area, and layoutSplit() recognises
  // the collapsed split by the single element.
  return {{split.focused(), rect}};
}

void DetailController::layoutSplit(const DetailDeck::Split& split, const PaneList& panes) {
  tabs_.setSplitCollapsed(panes.size() != 2);
  const auto rectFor = [&](const DetailDeck::Pane& wanted) -> std::optional<QRect> {
    for (const auto& [pane, rect] : panes) {
      if (pane == wanted) return rect;
    }
    return std::nullopt;
  };
  for (auto& [id, host] : hosts_) {
    if (const auto rect = rectFor(DetailDeck::Pane::detail(id))) {
      showHost(host, id);
      setFrame(host, *rect);
    } else {
      hideHost(host);
    }
  }
  const auto& focused = split.focused();
  std::optional<QUuid> active;
  if (focused.kind == DetailDeck::Pane::Kind::overlay) active = focused.tabID;
  applyTabHosts(active, [&](const QUuid& id) { return rectFor(DetailDeck::Pane::overlay(id)); });
  hideHost(overlay_);
  if (panes.size() == 2) {
    const auto& left = panes[0].second;
    const auto& right = panes[1].second;
    paneFrames_ = std::make_pair(left, right);
    // The one-pixel gap lies at the left pane's end; starting 4 pixels before it makes the grab
    // area reach over both panes.
    setFrame(divider_, QRect(left.x() + left.width() - 4, left.y(), SplitDivider::kWidth, left.height()));
    if (divider_->isHidden()) divider_->show();
    const auto& focus = split.focusLeft ? left : right;
    setFrame(focusLine_, QRect(focus.x(), focus.y(), focus.width(), 2));
    if (focusLine_->isHidden()) focusLine_->show();
  } else {
    paneFrames_.reset();
    if (!divider_->isHidden()) divider_->hide();
    if (!focusLine_->isHidden()) focusLine_->hide();
  }
  // Focus moves only when another pane becomes the focused one, so resizing or dragging the
  // divider leaves the keyboard focus alone. The split is captured by value because the block runs
  // later.
  if (!lastSplitFocus_ || !(*lastSplitFocus_ == focused)) {
    lastSplitFocus_ = focused;
    platform::postToMain(tasks_.bind([this, split] { focusPane(split); }));
  }
  if (focused.kind == DetailDeck::Pane::Kind::detail) {
    const auto* e = deck_.entry(focused.entryID);
    reportShownSlot(e ? e->slot : nullptr);
  } else {
    reportShownSlot(nullptr);
  }
}

void DetailController::dividerDragged(int x, bool ended) {
  const auto selected = tabs_.selectedSplit();
  if (!deck_.split() || !selected) return;
  const auto rect = contentRect();
  const int usable = rect.width() - 1;
  if (usable <= 0) return;
  const int offset = x - rect.x();
  // With 1000 usable pixels an offset of 250 gives 0.25, and one of 1200 gives 1.0. The minimum
  // pane sizes are applied afterwards, in paneLayout().
  const double fraction = offset <= 0 ? 0.0 : static_cast<double>(std::min(offset, usable)) / usable;
  if (ended) {
    dragFraction_.reset();
  } else {
    dragFraction_ = fraction;
  }
  tabs_.setSplitFraction(*selected, fraction, ended);
  apply();
}

// ---- focus ----

void DetailController::handlePress(QObject* watched, QEvent* event) {
  // paneFrames_ is set only while two panes are visible; a collapsed split has no other pane to
  // click.
  if (!paneFrames_ || !deck_.split()) return;
  auto* widget = qobject_cast<QWidget*>(watched);
  // The monitor is not limited to this pane, so presses in other windows, or outside this pane,
  // are sorted out here.
  if (!widget || widget->window() != window() || !isInside(widget, this)) return;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const auto point = mapFromGlobal(mouse->globalPosition().toPoint());
  const auto& split = *deck_.split();
  const auto& unfocused = split.focusLeft ? paneFrames_->second : paneFrames_->first;
  // The divider overlaps the edges of both panes; a press on it begins a drag and must not switch
  // the focus.
  if (unfocused.contains(point) && !divider_->geometry().contains(point)) tabs_.focusSplitPane(!split.focusLeft);
}

QWidget* DetailController::focusedHost() const {
  // Follows the same choice of layers as apply() and layoutSplit(). Null is possible only without
  // a split and with the overlay off, when there is no active page or no host for it yet.
  const auto& split = deck_.split();
  if (!split) {
    if (!overlayShown_) {
      const auto& active = deck_.activeSlot();
      if (!active) return nullptr;
      const auto it = hosts_.find(active->id());
      return it == hosts_.end() ? nullptr : it->second;
    }
    if (const auto tab = activeOverlayTabID()) {
      if (const auto it = tabHosts_.find(*tab); it != tabHosts_.end()) return it->second;
    }
    return overlay_;
  }
  const auto& pane = split->focused();
  if (pane.kind == DetailDeck::Pane::Kind::detail) {
    if (const auto it = hosts_.find(pane.entryID); it != hosts_.end()) return it->second;
  } else if (const auto it = tabHosts_.find(pane.tabID); it != tabHosts_.end()) {
    return it->second;
  }
  return overlay_;
}

QWidget* DetailController::composerTextView(QWidget* root) {
  return searchViews(root, [](QWidget* w) {
    if (auto* edit = qobject_cast<QTextEdit*>(w)) return !edit->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (auto* view = qobject_cast<ComposerTextView*>(w)) return !view->isReadOnly();
    return false;
  });
}

QWidget* DetailController::webView(QWidget* root) {
  // Matched by the runtime class name, so a web widget whose class name lacks "WebView" would not
  // be found and the host would get the focus instead.
  return searchViews(root, [](QWidget* w) { return QString::fromLatin1(w->metaObject()->className()).contains("WebView"); });
}

QWidget* DetailController::terminalView(QWidget* root) {
  return searchViews(root, [](QWidget* w) {
    // The focus policy check passes over wrappers that carry "Terminal" in their name but take no
    // keyboard input.
    return w->focusPolicy() != Qt::NoFocus && QString::fromLatin1(w->metaObject()->className()).contains("Terminal");
  });
}

void DetailController::focus(QWidget* host) {
  if (!host || !window()) return;
  // Focus that is already somewhere in the host stays there, for example in a search field of the
  // page.
  if (auto* current = QApplication::focusWidget(); current && isInside(current, host)) return;
  QWidget* target = nullptr;
  if (const auto tab = tabs_.selectedTab()) {
    switch (tab->kind) {
      case TabKind::chat:
        target = composerTextView(host);
        break;
      case TabKind::web:
        target = webView(host);
        break;
      case TabKind::terminal:
        target = terminalView(host);
        break;
      default:
        break;
    }
  }
  // Reached for other tab kinds, without a selected tab, and when the search finds nothing, for
  // example because the composer is read-only.
  if (!target) {
    target = host;
    if (host->focusPolicy() == Qt::NoFocus) host->setFocusPolicy(Qt::ClickFocus);
  }
  target->setFocus(Qt::OtherFocusReason);
}

void DetailController::focusPane(const DetailDeck::Split& split) {
  const auto& now = deck_.split();
  // The split may have closed or changed its focus since this was queued; an outdated request is
  // dropped.
  if (!now || !(now->focused() == split.focused())) return;
  if (auto* host = focusedHost()) focus(host);
}

void DetailController::focusAfterSplitClosed() {
  if (deck_.split() || !window()) return;
  auto* host = focusedHost();
  if (!host) return;
  auto* current = QApplication::focusWidget();
  // Focus is taken only if nothing visible holds it, so a user typing elsewhere, such as in the
  // sidebar, is not interrupted when a split closes.
  const bool lost = !current || current == window() || !current->isVisible();
  if (lost) focus(host);
}

}  // namespace orvek

#include "moc_ShellDetail.cpp"

/*
 * Draws one VM's terminal sessions as a strip of chips over a stack of panes, and keeps the
 * session model, the window's tabs and the server's list in step. The shared session model holds
 * the state: render() reads it and builds, drops and switches panes, while user actions and sync
 * passes write to it and so lead to the next render. A sync pass fetches the server's names,
 * reconciles the tabs, then clears needsSync, which lets panes connect. Closing runs in the model
 * first, then in the window's tabs, then on the server, and ends with a notification that starts a
 * fresh pass in shown views of the same VM.
 */
#include "App/TerminalScreen/VMTerminalView.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "App/Look/Metrics.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/TerminalSessionStrip.h"
#include "App/TerminalCore/TerminalLog.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

VMTerminalView::VMTerminalView(VMTerminalScreenInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("vm-terminal-view"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(Metrics::noMargins);
  column_->setSpacing(Metrics::none);
  TerminalSessionStrip::Actions actions;
  actions.open = [this](const TabPtr& tab) { openSession(tab); };
  actions.newSession = [this] { newSession(); };
  actions.close = [this](const std::string& name, TerminalCloseScope scope) { requestClose(name, scope); };
  strip_ = new TerminalSessionStrip(*in_.sessions, in_.vmName, in_.tabActions, std::move(actions), this);
  column_->addWidget(strip_);
  divider_ = new QFrame(this);
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Plain);
  divider_->setFixedHeight(1);
  divider_->setForegroundRole(QPalette::Mid);
  column_->addWidget(divider_);
  deck_ = new QWidget(this);
  deck_->setObjectName(QStringLiteral("vm-terminal-panes"));
  auto* stack = new QStackedLayout(deck_);
  stack->setStackingMode(QStackedLayout::StackOne);
  column_->addWidget(deck_, 1);

  // Built before rendering is observed, because render() tells the tracker whether the view is
  // shown.
  if (in_.directory) viewed_ = std::make_unique<TerminalViewedTracker>(*in_.directory, in_.vmName, *in_.sessions);
  auto& center = in_.app.notificationCenter();
  sessionsChanged_ = platform::ScopedObserver(
      center, center.addObserver(kTerminalSessionsChangedNotification, nullptr, platform::DeliveryQueue::main,
                                 [this](const platform::Notification& n) {
                                   // The VM name travels in userInfo under "object". A missing
                                   // entry or a value that is not a std::string gives a null
                                   // pointer here, and the notification is ignored.
                                   const auto it = n.userInfo.find("object");
                                   const auto* vm = it == n.userInfo.end() ? nullptr
                                                                           : std::any_cast<std::string>(&it->second);
                                   if (shown_ && vm && *vm == in_.vmName) startSync();
                                 }));
  // Comes last: render() uses the strip, the divider, the deck and the tracker, so all of them
  // must exist by now.
  platform::observeRendering(static_cast<QObject*>(this), [this] { render(); });
}

// Stops a running sync pass. Closes already sent to the server are not held by the view and go on
// without it.
VMTerminalView::~VMTerminalView() { syncTask_.cancel(); }

std::vector<std::string> VMTerminalView::names() const {
  std::vector<std::string> out;
  for (const auto& tab : in_.sessions->tabs.peek()) out.push_back(tab->name.peek());
  return out;
}

// Counts the active tab even if render() has not yet recorded it in mountedIDs_, so a sync pass
// that has just changed the active tab connects it too. Walking the model's tabs leaves out ids
// whose tab has gone.
std::vector<VMTerminalView::TabPtr> VMTerminalView::mountedTabs() const {
  std::vector<TabPtr> out;
  const auto active = in_.sessions->activeID.peek();
  for (const auto& tab : in_.sessions->tabs.peek()) {
    if (mountedIDs_.contains(tab->id) || (active && *active == tab->id)) out.push_back(tab);
  }
  return out;
}

TerminalSessionPane* VMTerminalView::pane(const QUuid& id) const {
  const auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

// Both render() and the sync pass call this, whichever reaches a tab first; the insert into
// prepared_ lets the work run once per tab id. It has to come before the model connects, since it
// sets the factories the connection is made from. An empty factory leaves the model's own in
// place.
void VMTerminalView::prepare(const TabPtr& tab) {
  if (!prepared_.insert(tab->id).second) return;
  auto& model = *tab->viewModel;
  if (in_.backends) {
    if (in_.backends->backend) model.makeBackend = in_.backends->backend;
    if (in_.backends->machine) model.makeMachineBackend = in_.backends->machine;
  }
  if (in_.notifier) in_.notifier->follow(model);
  if (in_.liveness) model.hooks.liveness = in_.liveness;
}

// Values read with get() make this run again when they change, whereas peek() elsewhere reads
// without following. Every run brings the panes in line with the model from scratch, so it may run
// at any time and any number of times.
void VMTerminalView::render() {
  auto& sessions = *in_.sessions;
  const auto tabs = sessions.tabs.get();
  const auto active = sessions.activeID.get();
  const bool mayConnect = !sessions.needsSync.get();
  // Failing sessions: a new non-empty set makes the screen compare its list again.
  std::vector<QUuid> erroring;
  for (const auto& tab : tabs) {
    if (tab->viewModel->connectionError.get()) erroring.push_back(tab->id);
  }
  if (erroring != erroring_) {
    // Stored before the pass is posted, so renders with the same failing sessions start no further
    // pass. Going from A to A and B starts one, as does going back to A; going to none does not.
    // The pass is posted rather than started here, to keep it out of the running render.
    erroring_ = erroring;
    if (!erroring.empty() && shown_) platform::postToMain([self = QPointer(this)] {
      if (self) self->startSync();
    });
  }
  // Inserted before the clean-up below, so an active id that matches no tab is dropped again in
  // the same run.
  if (active) mountedIDs_.insert(*active);
  if (viewed_) {
    if (auto tab = sessions.activeTab()) (void)tab->name.get();  // a renamed session is viewed under its new name
    viewed_->update(shown_);
  }
  std::erase_if(mountedIDs_, [&](const QUuid& id) {
    return std::none_of(tabs.begin(), tabs.end(), [&](const auto& t) { return t->id == id; });
  });
  const bool many = tabs.size() >= 2;
  strip_->setVisible(many);
  divider_->setVisible(many);

  auto* stack = static_cast<QStackedLayout*>(deck_->layout());
  for (auto it = panes_.begin(); it != panes_.end();) {
    if (mountedIDs_.contains(it->first)) {
      ++it;
      continue;
    }
    stack->removeWidget(it->second);
    // Deletion waits for the event loop, so a render set off from within the pane's own code does
    // not destroy it in the middle of that call.
    it->second->deleteLater();
    it = panes_.erase(it);
  }
  for (const auto& tab : mountedTabs()) {
    // A reference into the map: a new id starts as a null pointer and is filled in place below.
    auto*& p = panes_[tab->id];
    if (!p) {
      prepare(tab);
      // The pane's callback holds the tab weakly, so a pane awaiting deletion does not keep a
      // closed session alive through it.
      std::weak_ptr<TerminalSessionTab> weak = tab;
      p = new TerminalSessionPane(in_.app, in_.vmName, in_.webSession, tab, [this, weak] {
        if (auto t = weak.lock()) in_.sessions->replaceWithNewSession(t);
      }, deck_);
      p->setAppearance(appearance_);
      stack->addWidget(p);
    }
    p->setMayConnect(mayConnect);
  }
  if (active) {
    if (auto* p = pane(*active)) {
      // Read before the switch, so a pane is asked to connect when it comes to the front and not
      // on every render.
      const bool wasCurrent = stack->currentWidget() == p;
      stack->setCurrentWidget(p);
      if (!wasCurrent && shown_) p->connectIfAllowed();
      // The request is cleared only once it has been carried out. One made while the view is
      // hidden, or for a session that is not active yet, stays for a later render.
      const auto focus = sessions.pendingFocusID.get();
      if (focus && *focus == *active && isVisible()) {
        p->terminalView()->setFocus(Qt::OtherFocusReason);
        sessions.pendingFocusID.set(std::nullopt);
      }
    }
  }
}

// ---- Shown and hidden ----

void VMTerminalView::setShown(bool shown) {
  // The host's call and Qt's show and hide events can report the same state twice; the repeat must
  // not start another pass.
  if (shown == shown_) return;
  shown_ = shown;
  if (shown) {
    appear();
  } else {
    // Hidden behind another mode, tab or window: the sessions stay connected with their screens and scrollback.
    syncTask_.cancel();
    syncTask_ = {};
  }
  if (viewed_) viewed_->update(shown_);
}

void VMTerminalView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setShown(true);
}

void VMTerminalView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimizing the window sends a hide event while isVisible() stays true, and then the view still
  // counts as shown.
  if (!isVisible()) setShown(false);
}

void VMTerminalView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) updateAppearance();
  // Activation changes arrive for gaining and losing the window's focus alike; isActiveWindow()
  // picks the gain.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && shown_) startSync();
}

void VMTerminalView::updateAppearance() {
  // Lightness runs from 0 to 255, so a window colour of 127 gives the dark scheme and 128 the
  // light one.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const auto scheme = dark ? TerminalColorScheme::dark : TerminalColorScheme::light;
  const auto appearance = TerminalAppearanceSettings::forColorScheme(scheme, in_.app.standardDefaults());
  if (appearance == appearance_) return;
  // Kept for panes built later, which take it in render(); the loop below reaches those that
  // exist.
  appearance_ = appearance;
  for (auto& [id, p] : panes_) p->setAppearance(appearance);
}

void VMTerminalView::appear() {
  updateAppearance();
  auto& sessions = *in_.sessions;
  // Tabs without an active one get the first as active. With no tabs at all a session is added,
  // here even in a tabbed window, whereas a sync pass adds one only without tab actions.
  if (!sessions.tabs.peek().empty() && !sessions.activeID.peek()) {
    sessions.activeID.set(sessions.tabs.peek().front()->id);
  }
  if (sessions.tabs.peek().empty()) sessions.addSession();
  startSync();
}

// ---- Sync ----

void VMTerminalView::startSync() {
  // A newer request replaces the running pass. Each pass has its own token, which it checks after
  // the fetch, so a late answer to an older request changes nothing.
  syncTask_.cancel();
  QPointer<VMTerminalView> self(this);
  platform::CancellationToken token;
  syncTask_ = platform::TaskHandle<>::start(token, [self, token]() -> QCoro::Task<> {
    if (!self) co_return;
    co_await self->syncSessions(token);
  });
}

QCoro::Task<> VMTerminalView::syncSessions(platform::CancellationToken token) {
  QPointer<VMTerminalView> self(this);
  // A shared pointer of its own: the view may be destroyed while the list is being fetched.
  auto sessions = in_.sessions;
  // Taken before the fetch, so that reconcile can tell tabs the server already backed when the
  // request went out from those that became so while it was pending.
  const auto known = sessions->serverBackedTabIDs();
  std::optional<std::vector<std::string>> list;
  if (in_.listSessions) {
    try {
      auto fetched = co_await in_.listSessions();
      list = std::move(fetched);
    } catch (...) {
      // Without the server's list the tabs stay as they are.
      if (!platform::isCancellation()) platform::logCaughtFailure(terminalLog(), "listTerminalSessions");
      list.reset();
    }
  }
  // Nothing of the view may be touched after the wait until this check has passed.
  if (token.isCancelled() || !self) co_return;
  if (list) {
    // Names reconcile reports as vanished are passed on to the window, so its tabs for them can go
    // as well.
    const auto vanished = sessions->reconcile(*list, known);
    if (in_.tabActions) {
      auto handlers = in_.tabActions->handlers();
      for (const auto& name : vanished) {
        if (handlers.closeTerminal) (void)handlers.closeTerminal(in_.vmName, name);
      }
    }
  }
  if (sessions->tabs.peek().empty() && !in_.tabActions) sessions->addSession();
  // Reached without a list too, so a failed fetch does not keep the panes from connecting.
  sessions->needsSync.set(false);
  // Sessions that have ended or failed are left alone; a pass connects just those that are neither
  // connected nor in one of these states.
  for (const auto& tab : mountedTabs()) {
    prepare(tab);
    auto& m = *tab->viewModel;
    if (!m.isConnected.peek() && !m.sessionEnded.peek() && !m.connectionError.peek()) {
      m.connect(in_.vmName, in_.webSession);
    }
  }
  ++completedPasses_;
}

// ---- Opening and closing ----

void VMTerminalView::openSession(const TabPtr& tab) {
  auto& sessions = *in_.sessions;
  if (!in_.tabActions) {
    // Without tab actions the switch happens in place: render() brings the pane forward and then
    // uses up the focus request.
    sessions.activeID.set(tab->id);
    sessions.pendingFocusID.set(tab->id);
    return;
  }
  const auto handlers = in_.tabActions->handlers();
  if (!handlers.openTerminalSession) return;
  const bool isActive = sessions.activeID.peek() == tab->id;
  const auto event = TabActions::currentMouseEvent();
  // A click on the session already shown does nothing unless it asks for another place.
  // Ctrl-clicking the active chip still goes through the handler, a plain click on it returns
  // below.
  const bool placed = (handlers.openPlace && handlers.openPlace() != OpenPlace::current) ||
                      (event && (event->alt || event->ctrl));
  if (isActive && !placed) return;
  in_.tabActions->openTerminalFromCurrentEvent(in_.vmName, tab->name.peek(), handlers.openTerminalSession);
}

void VMTerminalView::newSession() {
  if (in_.tabActions) {
    const auto handlers = in_.tabActions->handlers();
    if (handlers.openTerminalSession) {
      in_.tabActions->openTerminalFromCurrentEvent(in_.vmName, std::nullopt, handlers.openTerminalSession);
      return;
    }
  }
  in_.sessions->addSession();
}

void VMTerminalView::requestClose(const std::string& name, TerminalCloseScope scope) {
  const auto targets = TerminalCloseRules::closeTargets(scope, name, names());
  if (targets.empty()) return;
  confirmingClose_ = targets;
  if (alert_) alert_->deleteLater();
  alert_ = new QMessageBox(QMessageBox::Warning, QString::fromStdString(TerminalCloseRules::alertTitle(targets)),
                           QString::fromStdString(TerminalCloseRules::alertMessage(targets)), QMessageBox::NoButton,
                           this);
  alert_->setObjectName(QStringLiteral("terminal-close-alert"));
  // Replaces the text given to the constructor: the title becomes the main text and the message
  // the informative text under it.
  alert_->setText(QString::fromStdString(TerminalCloseRules::alertTitle(targets)));
  // Must come before the label is looked up, because Qt creates that label when informative text
  // is first set.
  alert_->setInformativeText(QString::fromStdString(TerminalCloseRules::alertMessage(targets)));
  // Wide enough that the message reads in two lines rather than a narrow column.
  if (auto* message = alert_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    message->setMinimumWidth(300);
  }
  auto* confirm = alert_->addButton(QString::fromStdString(TerminalCloseRules::confirmTitle(targets)),
                                    QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("terminal-close-session-confirm"));
  auto* cancel = alert_->addButton(QMessageBox::Cancel);
  cancel->setObjectName(QStringLiteral("terminal-close-session-cancel"));
  // Enter then cancels, so a stray key press closes no session.
  alert_->setDefaultButton(cancel);
  QPointer<QMessageBox> box(alert_);
  connect(alert_, &QMessageBox::finished, this, [this, box, confirm] {
    if (!box) return;
    // Leaving by Cancel or Escape fails this comparison, and nothing is closed.
    const bool confirmed = box->clickedButton() == confirm;
    auto targets = std::move(confirmingClose_);
    confirmingClose_.reset();
    if (alert_ == box) alert_ = nullptr;
    box->deleteLater();
    if (confirmed && targets) closeSessions(*targets);
  });
  // Returns at once; the answer arrives through the finished handler above.
  alert_->open();
}

void VMTerminalView::closeSessions(const std::vector<std::string>& closing) {
  // The server closes below share this pointer, so the model outlives the view for as long as they
  // run.
  auto sessions = in_.sessions;
  const std::set<std::string> closingSet(closing.begin(), closing.end());
  const auto handlers = in_.tabActions ? in_.tabActions->handlers() : TabActions::Handlers{};
  std::optional<std::string> replacement;
  std::optional<std::string> activeName;
  // The replacement is worked out before any tab closes, while the active tab and the full order
  // of names are still there. With sessions a, b, c, b active and b and c closing, the surviving
  // list is a, b: the active name keeps its place in it. Names the window's tabs already show are
  // passed as ones to avoid.
  if (auto active = sessions->activeTab()) {
    activeName = active->name.peek();
    if (closingSet.contains(*activeName)) {
      std::vector<std::string> shown;
      if (in_.tabActions && handlers.terminalSessionsInTabs) shown = handlers.terminalSessionsInTabs(in_.vmName);
      if (auto it = std::find(shown.begin(), shown.end(), *activeName); it != shown.end()) shown.erase(it);
      const std::set<std::string> avoid(shown.begin(), shown.end());
      std::vector<std::string> surviving;
      for (const auto& n : names()) {
        if (n == *activeName || !closingSet.contains(n)) surviving.push_back(n);
      }
      replacement = TerminalCloseRules::replacementSession(*activeName, surviving, avoid);
    }
  }
  // Marked before the tabs close and before the server is asked; a name is taken out again below
  // if its close fails.
  sessions->closedHere.mutate([&](auto& set) { set.insert(closingSet.begin(), closingSet.end()); });
  // A copy, since closeTab changes the list being walked.
  const auto before = sessions->tabs.peek();
  for (const auto& tab : before) {
    if (closingSet.contains(tab->name.peek())) sessions->closeTab(tab);
  }
  if (in_.tabActions) {
    if (handlers.closeTerminalSession) {
      for (const auto& name : closing) {
        // The active session is left for last, as the one call that carries the replacement.
        if (activeName && name == *activeName) continue;
        handlers.closeTerminalSession(in_.vmName, name, std::nullopt);
      }
      if (activeName && closingSet.contains(*activeName)) {
        handlers.closeTerminalSession(in_.vmName, *activeName, replacement);
      }
    }
  } else if (sessions->tabs.peek().empty()) {
    // Outside tabbed windows the view is not left empty: closing the last session opens a new one.
    sessions->addSession();
  }
  // The server closes run side by side; one announcement follows once all have finished, even if the screen went.
  std::vector<platform::TaskHandle<>> closes;
  for (const auto& name : closing) {
    closes.push_back(platform::TaskHandle<>::start(
        [sessions, name, vm = in_.vmName, provider = in_.webSession, app = in_.app]() -> QCoro::Task<> {
          bool ok = false;
          try {
            ok = co_await sessions->closeOnServer(name, vm, provider, app);
          } catch (...) {
            // A cancelled close ends here and is not logged as a failure.
            platform::rethrowIfCancelled();
            platform::logCaughtFailure(terminalLog(), "closeTerminalSessionOnServer");
            ok = false;
          }
          if (!ok) sessions->closedHere.mutate([&](auto& set) { set.erase(name); });
        }));
  }
  platform::TaskHandle<>::start(
      [closes = std::move(closes), center = &in_.app.notificationCenter(), vm = in_.vmName]() -> QCoro::Task<> {
        // All closes are already running, so waiting for them in turn takes about as long as the
        // slowest. The catch is inside the loop so that one failure does not skip the rest or the
        // announcement.
        for (const auto& close : closes) {
          try {
            co_await close;
          } catch (...) {
            // Each close logs its own failure; only a cancelled one ends up here.
            if (!platform::isCancellation()) platform::logCaughtFailure(terminalLog(), "closeTerminalSessions");
          }
        }
        center->post(kTerminalSessionsChangedNotification, nullptr, {{"object", vm}});
      });
}

}  // namespace orvek

#include "moc_VMTerminalView.cpp"

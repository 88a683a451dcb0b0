/*
 * Lays out the VM screen as a top column, a notice line and a body that switches between a
 * creation log and the panes, and keeps it current through observers. render() chooses the body
 * page; showPanes() builds panes when needed and keeps them in panes_ under the VM's name, so
 * returning to a VM finds them again. followTerminal() reads those records and has to be re-run by
 * hand after they change. Sheets asked for by the model or the conversation both pass through
 * showSheet(), makeSheet() and present().
 */
#include "App/VM/Detail/VMDetailView.h"

#include "Platform/Logging.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Terminal/TerminalView.h"
#include "App/Terminal/TerminalViewedTracker.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Conversation/ChannelSelectionState.h"
#include "App/Conversation/ChannelSideData.h"
#include "App/Shell/EdgeSwipePopOverlay.h"
#include "App/VM/Detail/VMDetailOverlays.h"
#include "App/VM/Detail/WindowSizeProbeShield.h"
#include "App/VMWeb/VMPaneArea.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QLabel* vmDetailPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Names come from the service and the agent: shown as plain text, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// A centred title with its symbol and a description, for a pane that has nothing to show.
QWidget* vmDetailUnavailablePage(const QString& objectName, const char* symbol, const QString& title,
                                 const QString& description, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(objectName);
  auto* layout = new QVBoxLayout(page);
  // A readable measure rather than the pane's whole width.
  layout->setContentsMargins(64, 24, 64, 24);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(Icons::icon(symbol, color(ColorRole::secondaryText, page)).pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* heading = vmDetailPlainLabel(title, page);
  // Child names derive from the page's: "web-unavailable" gives "web-unavailable-title" and
  // "web-unavailable-description".
  heading->setObjectName(objectName + QStringLiteral("-title"));
  heading->setAlignment(Qt::AlignCenter);
  setAppFont(heading, AppFont::title2());
  layout->addWidget(heading);
  auto* text = vmDetailPlainLabel(description, page);
  text->setObjectName(objectName + QStringLiteral("-description"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  setTextRole(text, ColorRole::secondaryText);
  layout->addWidget(text);
  layout->addStretch(1);
  return page;
}

}  // namespace

// ---- Creation view ----

VMCreatingView::VMCreatingView(VMDetailModel& model, const VMDetailPanes& panes, QWidget* parent)
    : QWidget(parent),
      model_(model),
      app_(panes.app),
      log_(std::make_unique<VMCreationLog>(panes.openCreationStream, panes.fetchCreationLog)) {
  setObjectName(QStringLiteral("vm-creating"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  layout->setSpacing(Metrics::snug);
  auto* header = new QHBoxLayout();
  header->setSpacing(Metrics::medium);
  header->addWidget(new MiniSpinner(14, this));
  header_ = vmDetailPlainLabel(tr("Waiting for %1\u2026").arg(QString::fromStdString(model.vmName())), this);
  header_->setObjectName(QStringLiteral("vm-creating-header"));
  setAppFont(header_, AppFont::headline());
  header->addWidget(header_, 1);
  layout->addLayout(header);

  // The creation log in a terminal grid that takes no input (no input handlers); its text can be selected and
  // copied.
  grid_ = new TerminalView(app_, this);
  grid_->setObjectName(QStringLiteral("vm-creating-log"));
  grid_->setFocusPolicy(Qt::ClickFocus);
  layout->addWidget(grid_, 1);
  // Palette events only report later changes, so the first colours are set here.
  updateAppearance();

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("vm-creating-message"));
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  setAppFont(message_, AppFont::footnote());
  layout->addWidget(message_);

  platform::observeRendering(grid_, [this] {
    // A log takes no input: no cursor.
    TerminalScreenState state = log_->screenState.get();
    // Changed on a local copy; the log's own screen state keeps its cursor.
    state.cursor.visible = false;
    grid_->setScreenState(std::move(state));
  });
  platform::observeRendering(message_, [this] {
    // The result is unused: the read makes this observer run again when a scope changes, since the
    // polling error is taken from the plain scope() below.
    model_.scopes.get();
    const auto polling = model_.scope().creationPollingError;
    const auto failed = log_->failed.get();
    if (polling || failed) {
      // When both are set, the polling error is shown rather than the log's failure.
      message_->setText(QString::fromStdString(polling ? *polling : *failed));
      setTextRole(message_, ColorRole::error);
    } else {
      message_->setText(tr("You can navigate away \u2014 we'll keep going in the background."));
      setTextRole(message_, ColorRole::secondaryText);
    }
  });

  // The task holds bare pointers to the model and the log, so it must not outlast either. The VM's
  // name is copied: the model can be re-pointed at another VM while this log still belongs to the
  // first, and render() replaces the view in that case.
  VMDetailModel* detail = &model_;
  VMCreationLog* log = log_.get();
  const std::string vm = model.vmName();
  std::function<void()> onDone = tasks_.bind([detail] { detail->finishCreation(); });
  tasks_.start([log, vm, onDone](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await log->run(vm, onDone, token);
  });
}

VMCreatingView::~VMCreatingView() = default;

void VMCreatingView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) updateAppearance();
}

void VMCreatingView::updateAppearance() {
  // Nothing to colour until the constructor has made the grid.
  if (!grid_) return;
  // Dark or light is judged from the window colour's lightness, from 0 to 255: a background of 32
  // gives the dark scheme, and 128 already gives the light one.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  grid_->setAppearance(TerminalAppearanceSettings::forColorScheme(
      dark ? TerminalColorScheme::dark : TerminalColorScheme::light, app_.standardDefaults()));
}

// ---- Screen ----

VMDetailView::VMDetailView(VMDetailModel& model, VMDetailPanes panes, QWidget* parent)
    : QWidget(parent), model_(model), factories_(std::move(panes)) {
  setObjectName(QStringLiteral("vm-detail-view"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);

  // The top column: the bar, then the live call's pill and, in chat mode, its strip.
  topColumn_ = new QWidget(this);
  topColumn_->setObjectName(QStringLiteral("vm-detail-top-column"));
  auto* column = new QVBoxLayout(topColumn_);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  bar_ = new VMDetailBar(model_, factories_.bar, topColumn_);
  column->addWidget(bar_);
  pillSlot_ = new LiveCallSlotHost(QStringLiteral("vm-detail-call-pill-slot"), topColumn_);
  column->addWidget(pillSlot_);
  stripSlot_ = new LiveCallSlotHost(QStringLiteral("vm-detail-call-strip-slot"), topColumn_);
  column->addWidget(stripSlot_);
  layout->addWidget(topColumn_);
  platform::observeRendering(stripSlot_, [this] {
    // These two reads are made for their subscriptions; mode() then gives the value.
    model_.scopes.get();
    model_.inputsVersion.get();
    stripSlot_->setVisible(model_.mode() == VMMode::chat);
  });
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("vm-detail-notice"));
  notice_->setTextFormat(Qt::PlainText);
  notice_->setContentsMargins(Metrics::regular, Metrics::small, Metrics::regular, Metrics::small);
  notice_->setWordWrap(true);
  setAppFont(notice_, AppFont::footnote());
  setTextRole(notice_, ColorRole::secondaryText);
  layout->addWidget(notice_);

  // Holds the panes page for good and, while a VM is being created, the creation view beside it.
  body_ = new QStackedWidget(this);
  panesPage_ = new QWidget(body_);
  auto* panesLayout = new QVBoxLayout(panesPage_);
  panesLayout->setContentsMargins(Metrics::noMargins);
  // No split: every pane takes the whole area and the mode shows one at a time.
  paneStack_ = new VMPaneArea(panesPage_);
  paneStack_->setObjectName(QStringLiteral("vm-detail-panes"));
  panesLayout->addWidget(paneStack_);
  body_->addWidget(panesPage_);
  layout->addWidget(body_, 1);

  // Installed before terminalFollower_ and edgeSwipe_ are set, which is why showPanes() and
  // render() test those pointers before use.
  platform::observeRendering(this, [this] { render(); });
  terminalFollower_ = platform::observeRendering(paneStack_, [this] { followTerminal(); });
  platform::observeRendering(notice_, [this] {
    const std::string text = model_.notice.get();
    notice_->setText(QString::fromStdString(text));
    // Hidden when empty, so the layout gives the notice no room.
    notice_->setVisible(!text.empty());
  });

  // The edge swipe along the leading edge: back from a sub-agent, else out of the screen.
  edgeSwipe_ = new EdgeSwipePopOverlay(
      [this] {
        // A swipe goes back one sub-agent if popSubagent() reports that it did so; only otherwise
        // does it leave the screen, and only if the host gave a way out.
        if (!model_.popSubagent() && factories_.dismiss) factories_.dismiss();
      },
      18, 60, panesPage_);
  edgeSwipe_->setObjectName(QStringLiteral("vm-detail-edge-swipe"));
  if (factories_.recentDrawer) {
    // The factory may decline with null, and then the screen has no drawer layer.
    if (QWidget* drawer = factories_.recentDrawer(model_, nullptr)) {
      drawerLayer_ = new RecentDrawerLayer(model_, drawer, panesPage_);
    }
  }
  followOverlays();
  followSheets();
  // A running call of the chat takes the slug as its title when it changes (not the one the screen starts with).
  if (const auto selection = factories_.bar.channelSelection()) {
    // The outer optional tells whether a slug was seen yet, the inner one whether there is a slug.
    // Starting with "a" only records it; a change to "b", or to no slug at all, is reported.
    platform::observeRendering(this, [this, selection, shown = std::optional<std::optional<std::string>>()]() mutable {
      const auto slug = selection->conversationSlug.get();
      if (shown && *shown != slug) model_.conversationSlugChanged(slug);
      shown = slug;
    });
  }
}

VMDetailView::~VMDetailView() = default;

QString VMDetailView::chatUnavailableText(const VMListItem& vm) {
  if (vm.ownerEmail) {
    return QString::fromStdString(*vm.ownerEmail) +
           tr(" shared this VM with web access only. Ask them for root access to use chat and the terminal.");
  }
  return tr("This VM is shared with web access only.");
}

std::optional<QUrl> VMDetailView::webAddress(const VMScope& scope) {
  // A usable override wins over the VM's own address; an empty or invalid one falls through to it.
  if (scope.webOverrideURL && scope.webOverrideURL->isValid() && !scope.webOverrideURL->isEmpty()) {
    return scope.webOverrideURL;
  }
  // The VM's address counts only with a host and an http or https scheme. A bare "dev.example"
  // parses as a path without a host, so it gives no address and the web pane shows its unavailable
  // page.
  const QUrl site(QString::fromStdString(scope.currentVM.httpsURL), QUrl::StrictMode);
  const QString scheme = site.scheme().toLower();
  if (!site.isValid() || site.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    return std::nullopt;
  }
  return site;
}

QWidget* VMDetailView::pane(VMMode mode) const {
  const auto found = panes_.find(model_.vmName());
  // Null both for a VM never shown here and for a mode not built yet. The mode's numeric value is
  // the array index, so a new VMMode needs a slot in the array too.
  return found == panes_.end() ? nullptr : found->second.panes[static_cast<std::size_t>(mode)];
}

void VMDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.appeared();
  // followTerminal() depends on isVisible(), which no observer follows, so showing and hiding the
  // screen have to run it by hand.
  if (terminalFollower_) terminalFollower_->renderNow();
}

void VMDetailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.disappeared();
  if (terminalFollower_) terminalFollower_->renderNow();
}

QWidget* VMDetailView::placeholderPane(VMMode mode, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* title = vmDetailPlainLabel(modeTitle(mode), page);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* name = vmDetailPlainLabel(QString::fromStdString(model_.vmName()), page);
  name->setObjectName(QStringLiteral("vm-detail-placeholder-name"));
  name->setAlignment(Qt::AlignCenter);
  setTextRole(name, ColorRole::secondaryText);
  layout->addWidget(name);
  if (mode == VMMode::web) {
    // The address the page would show.
    auto* address = vmDetailPlainLabel(QString(), page);
    address->setObjectName(QStringLiteral("vm-detail-placeholder-address"));
    address->setAlignment(Qt::AlignCenter);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextRole(address, ColorRole::secondaryText);
    layout->addWidget(address);
    // Bound to the label, and resolved by the same webAddress() rule that decides whether the web
    // pane has content.
    platform::observeRendering(address, [this, address] {
      model_.scopes.get();
      model_.inputsVersion.get();
      const auto url = webAddress(model_.scope());
      address->setText(url ? url->toDisplayString() : QString());
    });
  }
  layout->addStretch(1);
  return page;
}

QWidget* VMDetailView::contentOf(VMMode mode, QWidget* parent) {
  const VMDetailPanes::Factory* factory = nullptr;
  switch (mode) {
    case VMMode::chat: factory = &factories_.chat; break;
    case VMMode::web: factory = &factories_.web; break;
    case VMMode::terminal: factory = &factories_.terminal; break;
    case VMMode::info: factory = &factories_.info; break;
    case VMMode::diff: factory = &factories_.diff; break;
  }
  // The app's VM screen gives every mode its pane; a screen made without one (a test host) shows the plain page, and
  // the log says so.
  if (!factory || !*factory) platform::Logger("vm-detail").fault("the VM screen has no pane for this mode");
  // A missing factory and a factory that returns null both end in the placeholder, so callers
  // always get a widget.
  QWidget* made = factory && *factory ? (*factory)(model_, parent) : nullptr;
  return made ? made : placeholderPane(mode, parent);
}

// Makes the outer widget of a pane and adds it to paneStack_. Web and terminal get just an empty
// stack here; updateWebPane() and updateTerminalPane() fill it, because their content depends on
// an address or on sessions that can change later.
QWidget* VMDetailView::buildPane(VMMode mode, BuiltPanes& built, const VMScope& scope) {
  QWidget* made = nullptr;
  switch (mode) {
    case VMMode::chat:
      // Remembered so that showPanes() can tell when the VM's access no longer matches the form
      // built.
      built.chatUnavailable = !scope.currentVM.hasShellAccess;
      if (built.chatUnavailable) {
        made = vmDetailUnavailablePage(QStringLiteral("chat-unavailable-web-only"), "bubble.left.slash",
                                       tr("Chat Unavailable"), chatUnavailableText(scope.currentVM), paneStack_);
      } else {
        // The conversation screen is never measured for the window's size questions.
        auto* shield = new WindowSizeProbeShield(paneStack_);
        shield->setChild(contentOf(mode, shield));
        made = shield;
      }
      break;
    case VMMode::web:
      built.webStack = new QStackedWidget(paneStack_);
      made = built.webStack;
      break;
    case VMMode::terminal:
      built.terminalStack = new QStackedWidget(paneStack_);
      made = built.terminalStack;
      break;
    case VMMode::info:
    case VMMode::diff: made = contentOf(mode, paneStack_); break;
  }
  // The unavailable page keeps the name it was given above.
  if (mode != VMMode::chat || !built.chatUnavailable) {
    // Skips the first 15 characters of the mode's object name and keeps the rest. The names must
    // therefore share a prefix of exactly that length; a shorter name would be read past its end.
    made->setObjectName(QStringLiteral("vm-detail-pane-%1").arg(QString::fromLatin1(modeObjectName(mode) + 15)));
  }
  paneStack_->addWidget(made, mode == VMMode::chat  ? VMPaneRole::chat
                             : mode == VMMode::web ? VMPaneRole::web
                                                   : VMPaneRole::full);
  // Counts builds per mode over all VMs, rebuilt chat panes included.
  ++builds_[static_cast<std::size_t>(mode)];
  return made;
}

void VMDetailView::updateWebPane(BuiltPanes& built, const VMScope& scope) {
  // The pane has not been built for this VM, so there is nothing to fill.
  if (!built.webStack) return;
  if (webAddress(scope)) {
    // Content is made the first time there is an address and kept from then on. If the address
    // goes away the unavailable page covers it, and when one returns the same content is shown
    // again.
    if (!built.webContent) {
      built.webContent = contentOf(VMMode::web, built.webStack);
      built.webStack->addWidget(built.webContent);
    }
    built.webStack->setCurrentWidget(built.webContent);
    return;
  }
  if (!built.webUnavailable) {
    built.webUnavailable = vmDetailUnavailablePage(QStringLiteral("web-unavailable"), "globe", tr("Web Unavailable"),
                                                   tr("This VM does not have a valid web URL."), built.webStack);
    built.webStack->addWidget(built.webUnavailable);
  }
  built.webStack->setCurrentWidget(built.webUnavailable);
}

void VMDetailView::updateTerminalPane(BuiltPanes& built) {
  if (!built.terminalStack) return;
  if (model_.isAwaitingMachineAnswer()) {
    // The VM's own sessions are not opened for a conversation whose machine is still unknown.
    if (!built.terminalWaiting) {
      built.terminalWaiting = new QWidget(built.terminalStack);
      built.terminalWaiting->setObjectName(QStringLiteral("vm-detail-terminal-waiting"));
      auto* layout = new QVBoxLayout(built.terminalWaiting);
      auto* spinner = new MiniSpinner(24, built.terminalWaiting);
      layout->addStretch(1);
      layout->addWidget(spinner, 0, Qt::AlignCenter);
      layout->addStretch(1);
      built.terminalStack->addWidget(built.terminalWaiting);
    }
    // A terminal built earlier stays alive behind the spinner; whether it can still be used is
    // settled once the machine is known.
    built.terminalStack->setCurrentWidget(built.terminalWaiting);
    return;
  }
  auto sessions = model_.terminalSessions();
  // Compared by identity: a different sessions object means another machine, even if its tabs have
  // the same names.
  if (built.terminalContent && built.terminalSessions != sessions) {
    // Another machine: the terminal is built afresh over its sessions.
    delete built.terminalContent;
    built.terminalContent = nullptr;
  }
  if (!built.terminalContent) {
    // Recorded before the content is made, so that content is never on record without its
    // sessions; followTerminal() relies on the pair.
    built.terminalSessions = sessions;
    built.terminalContent = contentOf(VMMode::terminal, built.terminalStack);
    built.terminalStack->addWidget(built.terminalContent);
  }
  built.terminalStack->setCurrentWidget(built.terminalContent);
}

void VMDetailView::showPanes(const VMScope& scope) {
  // Makes an empty record the first time a VM is shown. Records of other VMs are left in place
  // with their widgets.
  auto& built = panes_[model_.vmName()];
  const VMMode shown = scope.selectedMode;
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto& slot = built.panes[static_cast<std::size_t>(mode)];
    // Equal flags mean a mismatch: unavailable page (true) with access (true), or conversation
    // (false) without access (false). Either way the slot is emptied, and the loop builds the
    // right form below if chat is the mode on show.
    if (slot && mode == VMMode::chat && built.chatUnavailable == scope.currentVM.hasShellAccess) {
      // The VM's access changed: the chat (or its unavailable page) takes the other form.
      paneStack_->removeWidget(slot);
      slot->deleteLater();
      slot = nullptr;
    }
    // The selected mode is built on demand. Web, terminal and info are also built hidden if they
    // were shown before, while chat and diff wait until they are selected.
    if (!slot && (mode == shown || (mode != VMMode::chat && mode != VMMode::diff && scope.hasEverShown(mode)))) {
      slot = buildPane(mode, built, scope);
    }
  }
  // Runs on every pass, hidden or not, because the address can change without the pane being
  // rebuilt.
  updateWebPane(built, scope);
  // A terminal restored only by its flag stays an empty stack until it is selected, so no sessions
  // are looked up for it. Once it has content, machine changes are followed even while it is
  // hidden.
  if (built.terminalStack && (shown == VMMode::terminal || built.terminalContent)) updateTerminalPane(built);
  // The stacked widget hides every pane but the shown one; hidden panes take no input and stay alive.
  if (QWidget* current = built.panes[static_cast<std::size_t>(shown)]) paneStack_->setCurrentWidget(current);
  // panes_ is not observed, so a terminal just built or replaced has to be announced to
  // followTerminal() here.
  if (terminalFollower_) terminalFollower_->renderNow();
}

void VMDetailView::render() {
  model_.scopes.get();
  model_.inputsVersion.get();
  // A copy, so the whole pass works from one state even if building a pane changes the model.
  const VMScope scope = model_.scope();
  const bool creating = model_.isVMBeingCreated();
  if (creating) {
    // A creation view follows the VM it was made for, so another VM that is also being created
    // gets a new one.
    if (creating_ && creatingVM_ != model_.vmName()) {
      delete creating_;
      creating_ = nullptr;
    }
    if (!creating_) {
      creating_ = new VMCreatingView(model_, factories_, body_);
      creatingVM_ = model_.vmName();
      body_->addWidget(creating_);
    }
    body_->setCurrentWidget(creating_);
    // No panes are built while the VM is being created; the pass after creation ends goes on to
    // showPanes().
    return;
  }
  if (creating_) {
    creating_->deleteLater();
    creating_ = nullptr;
  }
  body_->setCurrentWidget(panesPage_);
  showPanes(scope);
  // In a terminal a press or drag at the leading edge starts a selection from its first column: the swipe strip
  // stays out of its way there.
  if (edgeSwipe_) edgeSwipe_->setVisible(model_.mode() != VMMode::terminal);
}

void VMDetailView::followTerminal() {
  model_.scopes.get();
  model_.inputsVersion.get();
  const bool active = model_.slotActive.get();
  const bool creating = model_.isVMBeingCreated();
  const VMMode mode = model_.mode();
  // Only a VM whose terminal was shown has sessions worth following (looking them up makes the VM's entry).
  const auto found = panes_.find(model_.vmName());
  // Requires content, not just a record: while only the spinner has been shown there are no
  // sessions to follow.
  const bool built = found != panes_.end() && found->second.terminalContent;
  std::shared_ptr<VMTerminalSessions> sessions = built ? found->second.terminalSessions : nullptr;

  // The session directory's viewed session is this VM's active one while the screen shows its terminal (a window
  // tab's title means the tab keeps that itself).
  if (sessions != viewedSessions_) {
    // The tracker was made over the old sessions, so it goes before viewedSessions_ lets go of
    // them. Clearing the name and the ended list keeps the previous sessions' values from being
    // compared with the new ones.
    viewedTracker_.reset();
    viewedSessions_ = sessions;
    activeTerminalName_.reset();
    endedTerminals_.clear();
    if (sessions) {
      viewedTracker_ =
          std::make_unique<TerminalViewedTracker>(sharedTerminalSessionDirectory(), model_.vmName(), *sessions);
    }
  }
  if (!sessions) {
    activeTerminalName_.reset();
    endedTerminals_.clear();
    // Slot activity is recorded even without sessions, so that a terminal opened later starts from
    // the right state.
    if (slotActive_ != active) slotActivityChanged(active);
    return;
  }
  const auto& tabs = sessions->tabs.get();
  // Read so that switching tabs runs this again. Together with the tab list, the active tab's name
  // and each tab's ended flag, it makes up what is followed here.
  sessions->activeID.get();
  std::optional<std::string> activeName;
  if (auto tab = sessions->activeTab()) activeName = tab->name.get();
  std::vector<QUuid> ended;
  for (const auto& tab : tabs) {
    if (tab->viewModel->sessionEnded.get()) ended.push_back(tab->id);
  }
  if (viewedTracker_) {
    // Viewed means all of these at once: the screen is visible, its slot is active, the VM is not
    // being created, the terminal is the mode, and no tab title is set.
    viewedTracker_->update(isVisible() && active && !creating && mode == VMMode::terminal &&
                           !model_.inputs().tabTitle);
  }
  // Covers a renamed tab as well as a switch to another: going from "main" to "build" reports that
  // pair either way. For newly followed sessions the old name is none.
  if (activeName != activeTerminalName_) {
    // Stored before the model is told, so a run set off by that call finds nothing new to report.
    const auto old = std::exchange(activeTerminalName_, activeName);
    model_.activeTerminalRenamed(old, activeName);
  }
  // The list of ids is compared as a whole, so the same ended tabs are not reported on every run.
  // Once they are closed the list becomes empty, which is recorded without a call.
  if (ended != endedTerminals_) {
    endedTerminals_ = ended;
    if (!ended.empty()) model_.closeEndedTerminals();
  }
  if (slotActive_ != active) slotActivityChanged(active);
}

void VMDetailView::slotActivityChanged(bool active) {
  const bool first = !slotActive_.has_value();
  slotActive_ = active;
  // The first value is only recorded: opening the screen neither takes nor drops the keyboard
  // focus.
  if (first) return;
  const auto found = panes_.find(model_.vmName());
  if (found == panes_.end() || !found->second.terminalSessions) return;
  const auto& sessions = *found->second.terminalSessions;
  if (active) {
    // The active slot's terminal takes the keyboard.
    if (model_.mode() != VMMode::terminal) return;
    if (auto tab = sessions.activeTab()) {
      // The view found for the session may belong to another part of the app; only one inside this
      // screen is given the focus.
      if (auto* view = TerminalView::viewFor(tab->viewModel.get()); view && isAncestorOf(view)) {
        view->setFocus(Qt::OtherFocusReason);
      }
    }
    return;
  }
  // An inactive slot gives the keyboard back.
  for (const auto& tab : sessions.tabs.peek()) {
    // Checks every tab, not just the active one, and clears only a view that really has the focus,
    // so focus elsewhere is left alone.
    if (auto* view = TerminalView::viewFor(tab->viewModel.get()); view && view->hasFocus()) view->clearFocus();
  }
}

// ---- Overlays and sheets ----

void VMDetailView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (edgeSwipe_) {
    // The strip keeps the 18 pixels it was made with and takes the panes' height. Raising it keeps
    // it above panes added since, which would otherwise take its presses.
    edgeSwipe_->setGeometry(0, 0, 18, panesPage_->height());
    edgeSwipe_->raise();
  }
  if (toast_) toast_->place();
  if (drawerLayer_ && drawerLayer_->isVisible()) drawerLayer_->place();
}

void VMDetailView::followOverlays() {
  platform::observeRendering(this, [this] {
    const auto undo = model_.archiveUndo.get();
    const std::optional<QUuid> id = undo ? std::optional(undo->id) : std::nullopt;
    // Compared by id, so another notification about the same undo leaves the toast as it is. A new
    // id replaces the toast, and none removes it.
    if (id == toastID_) return;
    toastID_ = id;
    if (toast_) {
      toast_->deleteLater();
      toast_ = nullptr;
    }
    if (!undo) return;
    VMDetailModel* model = &model_;
    // Copied for the button, so that pressing Undo restores the conversation this toast names even
    // if archiveUndo holds something else by then.
    const ArchiveUndoState state = *undo;
    toast_ = new ArchiveUndoToast(ArchiveUndoToast::name(undo->slug),
                                  [model, state] { model->undoArchive(state); },
                                  [model] { model->dismissArchiveUndo(); }, panesPage_);
    toast_->show();
    toast_->place();
  });
}

void VMDetailView::present(QDialog* sheet, std::function<void()> closed) {
  // Closed before sheet_ is reassigned, so the old sheet's handler dismisses its own presentation
  // first.
  if (sheet_) sheet_->close();
  sheet_ = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet, &QDialog::finished, this, [this, sheet, closed = std::move(closed)] {
    // A sheet that finishes after another took its place must not make the screen forget the newer
    // one. The pointer is only compared here, as the dialog deletes itself on close.
    if (sheet_ == sheet) sheet_ = nullptr;
    if (closed) closed();
  });
  // Returns at once; what follows the sheet runs from the finished handler above.
  sheet->open();
}

void VMDetailView::followSheets() {
  VMDetailModel* model = &model_;
  // The one presentation of the screen's sheet: each kind makes its sheet, which dismisses the kind when it closes.
  platform::observeRendering(this, [this, model, shown = std::optional<Presentation>()]() mutable {
    const auto wanted = model_.sheet.presentation.get();
    // Keeps a notification without a real change from making a second dialog. An emptied slot is
    // recorded too, so asking for the same presentation again later counts as a change.
    if (wanted == shown) return;
    shown = wanted;
    if (!wanted) return;
    const PresentationKind kind = wanted->kind;
    showSheet(*wanted, {[model, kind] { return model->sheet.presentation.peek() &&
                                               model->sheet.presentation.peek()->kind == kind; },
                        [model, kind] { model->sheet.dismiss(kind); }});
  });
  // The sheet the conversation asks for, when it is one of the screen's (the conversation screen shows the others).
  if (const auto side = factories_.bar.channelSideData()) {
    platform::observeRendering(this, [this, side, shown = std::optional<std::string>()]() mutable {
      const auto wanted = side->openSheet.get();
      if (wanted == shown) return;
      shown = wanted;
      if (!wanted) return;
      const auto kind = factories_.sheets.kindNamed(*wanted);
      // Left open rather than dismissed, since dismissing would take away a sheet that the
      // conversation screen is showing.
      if (!kind) return;
      // The callbacks own the id and compare it with the sheet open at that time, so they act for
      // this request only.
      const std::string id = *wanted;
      showSheet({*kind}, {[side, id] { return side->openSheet.peek() == id; }, [side, id] { side->dismissSheet(id); }});
    });
  }
}

void VMDetailView::showSheet(const Presentation& wanted, SheetOrigin origin) {
  const VMDetailSheets::Sheet* sheet = factories_.sheets.find(wanted.kind);
  if (!sheet) {
    origin.dismiss();
    return;
  }
  if (!sheet->nextTurn) {
    makeSheet(*sheet, wanted, origin);
    return;
  }
  // The timer is bound to the screen and does not fire once the screen is gone. The sheet pointer
  // leads into the registry's map, so this kind must stay registered until then.
  QTimer::singleShot(0, this, [this, sheet, wanted, origin = std::move(origin)] {
    // The request may have been dismissed in the meantime, and then no dialog is made.
    if (origin.presenting()) makeSheet(*sheet, wanted, origin);
  });
}

void VMDetailView::makeSheet(const VMDetailSheets::Sheet& sheet, const Presentation& wanted,
                             const SheetOrigin& origin) {
  // The request lives only for this call and refers to the screen's own objects, so a maker has to
  // copy whatever its callbacks need later.
  QDialog* dialog = sheet.make ? sheet.make({model_, factories_, wanted, this}) : nullptr;
  if (!dialog) {
    origin.dismiss();
    return;
  }
  // Captures copies, because the sheet closes long after the references passed in here may have
  // ended.
  present(dialog, [model = &model_, dismiss = origin.dismiss, closed = sheet.closed] {
    // Dismissed first, so the kind's own closing step finds the presentation already gone.
    dismiss();
    if (closed) closed(*model);
  });
}

}  // namespace orvek

#include "moc_VMDetailView.cpp"

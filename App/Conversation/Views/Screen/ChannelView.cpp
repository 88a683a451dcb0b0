/*
 * Builds and drives the conversation screen: stacked content pages, a layered transcript area, and
 * a bottom bar holding the composer. The constructor builds the widgets first and then observes
 * evaluate(), which gathers the model's state into a Shown value and calls render() when that
 * differs from the last one. Values read with get() inside an observed body make it run again;
 * peek() reads without following. The composer is rebuilt per composer session, separately from
 * render(), and shares one attachment bucket among paste, drop, plus menu and recording.
 * Asynchronous work goes through tasks_, which the destructor ends first.
 */
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/Views/Screen/ChannelView.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AccountViews.h"
#include "App/Composer/ActivityStripViews.h"
#include "App/Composer/AttachmentChips.h"
#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/CameraSheet.h"
#include "App/Composer/ChannelSettingsBackend.h"
#include "App/Composer/ComposerBarViews.h"
#include "App/Composer/ComposerRecordingArea.h"
#include "App/Composer/ComposerRecordingViews.h"
#include "App/Composer/ComposerRecordingSend.h"
#include "App/Composer/ComposerRow.h"
#include "App/Composer/DirectoryBrowser.h"
#include "App/Composer/DirectoryPicker.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/InputBar.h"
#include "App/Conversation/ChannelScreenTask.h"
#include "App/Conversation/ComposerBarHelpers.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Composer/DiffViewerHost.h"
#include "App/GitGraph/GitGraphScreen.h"
#include "App/VM/DrevanUpgradeView.h"
#include "App/Conversation/Views/Screen/ChannelViewParts.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Services/AppServices.h"
#include "App/Shell/ConnDiagnosticsOverlay.h"
#include "App/Shell/CommandRouter.h"
#include "App/Shell/DetailDeck.h"
#include "App/Shell/MainWindow.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Transcript/TranscriptRowModel.h"
#include "App/SignIn/SessionServices.h"
#include "App/Look/LineField.h"
#include "AppCore/ConversationRefreshPolicies.h"
#include "AppCore/DirectoryRecents.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// Model strings are std::string in UTF-8, which is what fromStdString decodes.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The first read and the change observer both use this constant, so they follow the same setting.
constexpr const char* kShowConnectivityKey = "debug.showConnectivity";

// Copies the stream manager's state into the overlay's own type, one kind at a time. The switch
// has no default, so a kind added to the manager's enum needs its own case here; until then the
// result keeps its initial kind. The message is carried over for every kind, not just for errors.
VMStreamStateDisplay displayState(const VMStreamManager::ConnectionState& state) {
  using Kind = VMStreamManager::ConnectionState::Kind;
  VMStreamStateDisplay out;
  switch (state.kind) {
    case Kind::disconnected: out.kind = VMStreamStateDisplay::Kind::disconnected; break;
    case Kind::connecting: out.kind = VMStreamStateDisplay::Kind::connecting; break;
    case Kind::connectedStream2: out.kind = VMStreamStateDisplay::Kind::connectedStream2; break;
    case Kind::unsupported: out.kind = VMStreamStateDisplay::Kind::unsupported; break;
    case Kind::error: out.kind = VMStreamStateDisplay::Kind::error; break;
  }
  out.message = state.message;
  return out;
}

}  // namespace

// Everything one evaluation of the screen rendered; an evaluation that finds the same values rebuilds nothing.
struct ChannelView::Shown {
  // Input for the ChannelScreen functions that choose the page, banner, overlay, pill and bottom
  // bar. Whatever render() uses from the model has to be a member of this struct: a value that is
  // missing here can change without the comparison in evaluate() noticing, and the screen would
  // keep showing the old one.
  ChannelScreen::Facts facts;
  // Set exactly when signedOutLabel is set: the account's ID for the banner's action, next to the
  // label meant for reading.
  std::optional<std::string> signedOutAccount;
  std::optional<std::string> signedOutLabel;
  // Not read by render() itself, but part of the comparison, so a change of it alone still causes
  // a rebuild.
  bool unsupported = false;
  bool calloutShown = false;
  bool composingNew = false;
  bool isUnarchiving = false;
  std::optional<std::string> slug;
  std::optional<std::int64_t> lastKnownMessageCount;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Fills the gaps in the host before anything uses it, builds the widgets, and then starts the
// observers. build() has to come before evaluate(), because render() writes to the pages, bars and
// overlays without checking them for null.
ChannelView::ChannelView(std::shared_ptr<ChannelViewModel> model, ChannelViewHost host, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), host_(std::move(host)) {
  setObjectName(QStringLiteral("channel-view"));
  // evaluate() and dismissUpgradeCallout() dereference this set unchecked. A host that passes its
  // own set shares the dismissals with whoever else holds it; otherwise they last as long as this
  // screen.
  if (!host_.dismissedUpgradeCallouts) host_.dismissedUpgradeCallouts = std::make_shared<std::set<std::string>>();
  if (!host_.recorder && host_.services &&
      host_.services->recording.composerRecorder) {
    host_.recorder = std::make_shared<ComposerRecorderStarter>(
        *host_.services->recording.composerRecorder);
  }
  // From here on the recorder is non-null: recordScreen() dereferences it, and the record buttons'
  // start calls it, without a check.
  if (!host_.recorder) host_.recorder = std::make_shared<NoOpRecordingStarter>();
  // The fixture hooks record the callout switch as "UITest.UpgradeCallout".
  const bool fixtureMode = host_.services && host_.services->fixture.fixtureBackend != nullptr;
  std::vector<std::string> switches;
  // The stored switch counts in fixture mode alone; in a normal run the list stays empty.
  if (fixtureMode && host_.services->defaults().boolForKey("UITest.UpgradeCallout")) {
    switches.emplace_back(ChannelScreen::kUpgradeCalloutSwitch);
  }
  upgradeCalloutDismissed_ = ChannelScreen::initialUpgradeCalloutDismissed(fixtureMode, switches);
  build();
  // Everything evaluate() reads through get() is followed from here on, so a change in the model
  // repaints the screen without an explicit call. State kept in plain members, such as the callout
  // flag, is not followed, and the code that changes it calls evaluate() itself.
  platform::observeRendering(this, [this] { evaluate(); });
  // The git graph asked of the screen: a tab of the window when it has tabs, else a sheet over the screen.
  auto* graphRequest = new QObject(this);
  // Observed under an object of its own, so that a sheet request does not run evaluate(). The body
  // just notes whether the sheet is asked for; opening or closing waits for the next turn of the
  // event loop, outside the observed body. With this as the timer's context, a turn still pending
  // when the screen is destroyed is dropped.
  platform::observeRendering(graphRequest, [this] {
    const bool asked = model_->sideData().isPresentingSheet(channelSheets::gitGraph);
    QTimer::singleShot(0, this, [this, asked] {
      if (asked) {
        showGitGraph();
        return;
      }
      // The ask was taken back: the sheet follows it.
      for (auto* open : findChildren<QDialog*>(QStringLiteral("channel-git-graph-sheet"))) open->close();
    });
  });
  // The diff viewer asked of the screen ("/diff"): the same, on the working tree of the conversation's directory.
  auto* diffRequest = new QObject(this);
  // Same pattern as the git graph request. Because of the delay the request may be withdrawn
  // before the turn comes, which is why showDiffViewer() checks it again.
  platform::observeRendering(diffRequest, [this] {
    const bool asked = model_->sideData().isPresentingSheet(channelSheets::diffViewer);
    QTimer::singleShot(0, this, [this, asked] {
      if (asked) {
        showDiffViewer();
        return;
      }
      for (auto* open : findChildren<QDialog*>(QStringLiteral("channel-diff-viewer-sheet"))) open->close();
    });
  });
}

// Ends the tasks first, since many of them capture this. The input bar is deleted by hand because
// ~QWidget would delete the child widgets after this class's members are gone, and the bar holds
// references to composerRow_ and inputBarState_.
ChannelView::~ChannelView() {
  tasks_.end();
  // The composer's views go before the composer model they render.
  delete inputBar_;
  inputBar_ = nullptr;
  // The defaults outlive the screen, so the observer has to be taken off them here.
  if (host_.services && connectivityObserver_) host_.services->defaults().removeChangeObserver(connectivityObserver_);
}

// Creates the widgets of the whole screen once; later changes of state just show, hide or refill
// them in render(). The composer is the exception: it is filled into composerHost_ by an observer,
// because a new session replaces it. The connectivity setting comes last, as its overlay floats
// above everything else.
void ChannelView::build() {
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);

  content_ = new QStackedWidget(this);
  content_->setObjectName(QStringLiteral("channel-content"));
  loading_ = new channelview::LoadingPlaceholder(QStringLiteral("channel-loading"), content_);
  unable_ = new channelview::UnableToLoadView(content_);
  // The task holds its own shared pointer to the model, so the retry does not depend on this
  // widget's members.
  connect(unable_->retry(), &QPushButton::clicked, this, [this] {
    tasks_.start([model = model_]() -> QCoro::Task<void> { co_await model->retryConnection(); });
  });
  // The account is looked up again at the click rather than remembered from the last render, so an
  // account signed in meanwhile is not asked to sign in once more.
  connect(unable_->signIn(), &QPushButton::clicked, this, [this] {
    std::string account;
    if (signedOutAccountLabel(&account) && host_.accounts) host_.accounts->signIn(account);
  });
  // The welcome scrolls when the pane is shorter than it, so the new chat's options and the composer below it keep
  // their heights instead of all of them being squeezed.
  auto* welcomeScroll = new QScrollArea(content_);
  welcomeScroll->setObjectName(QStringLiteral("channel-welcome"));
  welcomeScroll->setFrameShape(QFrame::NoFrame);
  welcomeScroll->setWidgetResizable(true);
  welcomeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  welcomeScroll->viewport()->setAutoFillBackground(false);
  // The welcome can shrink to nothing and scroll; render() sets the matching minimum on the stack.
  welcomeScroll->setMinimumHeight(0);
  welcomeScroll->setWidget(channelview::makeWelcome(welcomeScroll));
  welcomeScroll->widget()->setObjectName(QStringLiteral("channel-welcome-content"));
  welcomeScroll->widget()->setAutoFillBackground(false);
  welcome_ = welcomeScroll;

  column_ = new QWidget(content_);
  column_->setObjectName(QStringLiteral("channel-conversation"));
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(Metrics::noMargins);
  columnLayout->setSpacing(Metrics::none);
  banner_ = new channelview::BannerSlot(host_.accounts, column_);
  columnLayout->addWidget(banner_);

  // The transcript area: the list, the overlay standing in for an empty transcript, and the upgrade callout, layered.
  transcriptArea_ = new QWidget(column_);
  transcriptArea_->setObjectName(QStringLiteral("channel-transcript-area"));
  auto* layers = new QGridLayout(transcriptArea_);
  layers->setContentsMargins(Metrics::noMargins);
  // The values the transcript's views read, kept current with the model's agent address and typing marks.
  platform::observeRendering(transcriptArea_, [this] {
    attachChannelEnvironment(transcriptArea_, makeChannelEnvironment(model_, environmentHooks()));
  });
  // Created after the environment is attached to transcriptArea_, its parent, so views in the list
  // can find it from the start. Without a host factory a plain view stands in. Its two shared
  // pointers use the aliasing constructor: they point at parts of the model but keep the whole
  // model alive.
  transcriptList_ = host_.transcriptList ? host_.transcriptList(model_, transcriptArea_)
                                         : new channelview::PlainTranscriptView(
                                               {std::shared_ptr<const ChannelSelectionState>(model_, &model_->selection()),
                                                std::shared_ptr<const ChannelTranscriptState>(model_, &model_->transcript())},
                                               transcriptArea_);
  layers->addWidget(transcriptList_, 0, 0);
  // Escape in the transcript gives the keyboard back to the composer.
  if (auto* list = transcriptList_->findChild<VirtualTranscriptList*>()) {
    // Reads composer_ when the key is pressed instead of capturing the editor, because a new
    // session deletes the editor and sets another one.
    list->onEscape = [this] {
      if (composer_ && composer_->isVisible()) composer_->setFocus(Qt::OtherFocusReason);
    };
  }
  overlayLoading_ = new channelview::LoadingPlaceholder(QStringLiteral("channel-conversation-loading"), transcriptArea_);
  // The list, the three overlays and the callout share grid cell 0,0, so each covers the full area
  // and the stacking order decides what is on top.
  layers->addWidget(overlayLoading_, 0, 0);
  overlayEmpty_ = channelview::makeUnavailableView(
      QStringLiteral("channel-conversation-empty"), "bubble.left", tr("No messages yet"),
      tr("This conversation is empty. If a share failed, try sharing it again or send a message below."),
      transcriptArea_);
  // The notice covers the list's whole cell, so it lets mouse events through to what lies beneath.
  // The error overlay does not do this, since its Retry button has to take clicks.
  overlayEmpty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layers->addWidget(overlayEmpty_, 0, 0);
  QPushButton* loadRetry = nullptr;
  overlayError_ = channelview::makeUnavailableView(
      QStringLiteral("channel-conversation-load-error"), "exclamationmark.triangle", tr("Unable to Load Conversation"),
      tr("Check your connection and try again."), transcriptArea_, &loadRetry, tr("Retry"),
      QStringLiteral("channel-conversation-load-retry"));
  connect(loadRetry, &QPushButton::clicked, this, [this] {
    tasks_.start([model = model_]() -> QCoro::Task<void> {
      // A conversation that has no ID yet has nothing to load, and the retry then ends without a
      // request.
      if (const auto id = model->selection().conversationID().peek()) co_await model->loadConversationViaREST(*id, std::nullopt, false);
    });
  });
  layers->addWidget(overlayError_, 0, 0);
  callout_ = new channelview::UpgradeCallout([this] { presentUpgradeSheet(); }, [this] { dismissUpgradeCallout(); },
                                             transcriptArea_);
  layers->addWidget(callout_, 0, 0);
  columnLayout->addWidget(transcriptArea_, 1);

  content_->addWidget(loading_);
  content_->addWidget(unable_);
  content_->addWidget(welcome_);
  content_->addWidget(column_);
  layout->addWidget(content_, 1);

  bottomBar_ = new QWidget(this);
  bottomBar_->setObjectName(QStringLiteral("chat-bottom-bar"));
  auto* bar = new QVBoxLayout(bottomBar_);
  bar->setContentsMargins(Metrics::noMargins);
  bar->setSpacing(Metrics::none);
  pill_ = new channelview::StatusPillView(bottomBar_);
  bar->addWidget(pill_);
  // Hands back the Unarchive button through unarchive_, which the next line connects and render()
  // enables and relabels.
  archivedBar_ = channelview::makeArchivedBar(bottomBar_, &unarchive_);
  connect(unarchive_, &QPushButton::clicked, this, [this] {
    tasks_.start([model = model_]() -> QCoro::Task<void> { co_await model->unarchive(); });
  });
  bar->addWidget(archivedBar_);
  auto* composerBox = new QWidget(bottomBar_);
  composerBox->setObjectName(QStringLiteral("channel-composer-box"));
  auto* composerLayout = new QVBoxLayout(composerBox);
  composerLayout->setContentsMargins(Metrics::noMargins);
  composerLayout->setSpacing(Metrics::none);
  // The host's own directory chooser wins; otherwise the card opens this screen's sheet.
  auto chooseDirectory = host_.chooseDirectory ? host_.chooseDirectory : [this] { chooseWorkingDirectory(); };
  optionsCard_ = new channelview::NewConversationOptionsCard(model_, host_.vmChooser, chooseDirectory, composerBox);
  auto* cardBox = new QWidget(composerBox);
  auto* cardLayout = new QVBoxLayout(cardBox);
  cardLayout->setContentsMargins(28, 8, 28, 0);
  cardLayout->addWidget(optionsCard_);
  composerLayout->addWidget(cardBox);
  // Just a container: buildComposer() puts the input bar in it and replaces the bar for each
  // session, while the container and its place in the layout stay.
  composerHost_ = new QWidget(composerBox);
  composerHost_->setObjectName(QStringLiteral("channel-composer-host"));
  auto* hostLayout = new QVBoxLayout(composerHost_);
  hostLayout->setContentsMargins(Metrics::noMargins);
  composerLayout->addWidget(composerHost_);
  bar->addWidget(composerBox);
  // The composer's pop-up suggestion menu stands above it, 20 in from the leading edge.
  menuOverlay_ = new channelview::ComposerMenuOverlay(composerMenu_, this);
  connect(menuOverlay_, &channelview::ComposerMenuOverlay::menuChanged, this, [this] { placeMenuOverlay(); });
  // A new composer session builds a new composer.
  platform::observeRendering(composerHost_, [this] {
    // The value is thrown away; the read is there so that a new session ID runs this body again.
    // buildComposer() itself uses peek() for the ID.
    model_->composer().composerSessionID.get();
    buildComposer();
  });
  layout->addWidget(bottomBar_);

  // Attachments dropped anywhere on the screen (the composer too) while it takes input.
  setAcceptDrops(true);
  dropHighlight_ = new AttachmentDropHighlight(this);
  dropHighlight_->hide();

  // The diagnostics gate follows the developer setting for as long as the screen lives.
  if (host_.services) {
    // The current value is stored before the observer is added, and setShowConnectivity() ignores
    // an unchanged value, so later notices act on real changes alone. The callback is bound to
    // tasks_, tying it to the screen's lifetime.
    auto& defaults = host_.services->defaults();
    showConnectivity_ = defaults.boolForKey(kShowConnectivityKey);
    auto follow = tasks_.bind([this] {
      setShowConnectivity(host_.services->defaults().boolForKey(kShowConnectivityKey));
    });
    connectivityObserver_ = defaults.addChangeObserver([follow](const std::string& key) mutable {
      if (key != kShowConnectivityKey) return;
      // A change can be reported from another thread, while the overlay is a widget and may be
      // touched on the main thread alone. Other threads therefore post the call.
      if (platform::isMainThread()) {
        follow();
      } else {
        platform::postToMain(follow);
      }
    });
  }
  if (showConnectivity_) makeDiagnostics();
}

// The two functions handed to the overlay read the model and the stream states whenever it asks,
// and capture shared pointers instead of this. The refresh action goes through tasks_ and so ends
// with the screen.
void ChannelView::makeDiagnostics() {
  auto model = model_;
  auto streams = host_.vmStreamManager;
  diagnostics_ = new ConnDiagnosticsOverlay(
      [model] {
        ConnDiagnosticsInputs in;
        in.vmName = model->selection().vmName;
        in.conversationID = model->selection().conversationID().get();
        in.conversationSlug = model->selection().conversationSlug.get();
        in.isStreamConnected = model->stream().isStreamConnected.get();
        in.streamAttempt = static_cast<int>(model->stream().streamAttempt.get());
        in.streamErrorKind = model->stream().streamErrorKind.get();
        in.isWorking = model->stream().isWorking().get();
        in.isCancelling = model->delivery().isCancelling.get();
        // Counts the messages the transcript has derived, to be compared with the server-side
        // count in the next field.
        in.renderedMessageCount =
            static_cast<std::int64_t>(model->transcript().observedDerivation().transcriptMessages().messages.size());
        in.lastKnownMessageCount = model->loading().lastKnownMessageCount.get();
        in.streamLoadingMessages = model->stream().streamLoadingMessages.get();
        in.streamLoadingBytes = model->stream().streamLoadingBytes.get();
        return in;
      },
      [model, streams] {
        // Without a stream manager, or for a VM it has no entry for, the overlay gets a
        // default-constructed state.
        if (!streams)
          return VMStreamStateDisplay{};
        const auto& states = streams->connectionStates.get();
        const auto it = states.find(model->selection().vmName);
        return it == states.end() ? VMStreamStateDisplay{} : displayState(it->second);
      },
      &model_->diag,
      [this] {
        tasks_.start([model = model_]() -> QCoro::Task<void> {
          co_await model->refreshCacheStats();
        });
      },
      this,
      host_.services ? host_.services->diagnostics.reevalCounters : nullptr);
  // A child created after its parent is already on screen stays hidden until it is shown
  // explicitly, which is the case when the setting is switched on later.
  diagnostics_->show();
  placeDiagnostics();
}

// Creates or deletes the overlay as the developer setting changes. Setting the pointer to null
// matters: placeDiagnostics() runs on every resize and tests it.
void ChannelView::setShowConnectivity(bool on) {
  if (on == showConnectivity_) return;
  showConnectivity_ = on;
  if (on && !diagnostics_) makeDiagnostics();
  if (!on && diagnostics_) {
    delete diagnostics_;
    diagnostics_ = nullptr;
  }
  // The counters belong to the whole process, so a screen that is not visible leaves them alone.
  // showEvent() applies the setting when the screen appears.
  if (isVisible()) gateCounters(on);
}

// Switches the shared evaluation counters and resets them in both directions, so each showing of
// the screen starts a new count. Names are registered after the reset, and just when counting is
// on.
void ChannelView::gateCounters(bool on) {
  if (!host_.services || !host_.services->diagnostics.reevalCounters)
    return;
  auto &counters = *host_.services->diagnostics.reevalCounters;
  counters.setEnabled(on);
  counters.reset();
  if (on) counters.registerNames(ReevalCounters::countedViewNames());
}

// Called from evaluate(), where the get() on the connection states makes the screen follow them.
// No stream manager or no entry for this VM counts as supported.
bool ChannelView::vmUnsupported() const {
  if (!host_.vmStreamManager) return false;
  const auto& states = host_.vmStreamManager->connectionStates.get();
  const auto it = states.find(model_->selection().vmName);
  return it != states.end() && it->second.kind == VMStreamManager::ConnectionState::Kind::unsupported;
}

// Returns the label when the account behind this screen is signed out, and nothing otherwise. The
// client's own account comes first, the active account is the fallback. accountID is written just
// when a label is returned, so callers must test the result before using it. An ID missing from
// the account list still gets a label, built from the ID alone.
std::optional<std::string> ChannelView::signedOutAccountLabel(std::string* accountID) const {
  if (!host_.accounts) return std::nullopt;
  std::optional<std::string> id = model_->api ? model_->api->accountID() : std::nullopt;
  if (!id) id = host_.accounts->activeID();
  if (!id || !host_.accounts->isSignedOut(*id)) return std::nullopt;
  if (accountID) *accountID = *id;
  for (const auto& account : host_.accounts->accounts()) {
    if (account.id == *id) return account.label();
  }
  return AccountIdentity{*id}.label();
}

// Computed from fresh facts instead of shown_, so a drop is judged by the model's state at that
// moment.
bool ChannelView::showsComposer() const { return ChannelScreen::showsComposer(ChannelScreen::facts(*model_)); }

// Collects every value render() needs, compares it with what is on screen and repaints on a
// difference. All reads come before the early return, so the set of followed values does not
// depend on the outcome. Three evaluations in which nothing changed after the first leave
// evaluations_ at 3 and rebuilds_ at 1.
void ChannelView::evaluate() {
  ++evaluations_;
  if (host_.services && host_.services->diagnostics.reevalCounters)
    host_.services->diagnostics.reevalCounters->bump("ChannelView");
  Shown s;
  s.facts = ChannelScreen::facts(*model_);
  std::string account;
  s.signedOutLabel = signedOutAccountLabel(&account);
  if (s.signedOutLabel) s.signedOutAccount = account;
  s.unsupported = vmUnsupported();
  // The callout depends on the VM being unsupported, this screen's flag, and the shared set of
  // dismissed VM names.
  s.calloutShown = ChannelScreen::showsUpgradeCallout(s.unsupported, upgradeCalloutDismissed_,
                                                      *host_.dismissedUpgradeCallouts, model_->selection().vmName);
  s.composingNew = ComposerBar::isComposingNewConversation(*model_);
  s.isUnarchiving = model_->selection().isUnarchiving.get();
  s.slug = model_->selection().conversationSlug.get();
  s.lastKnownMessageCount = model_->loading().lastKnownMessageCount.get();
  // shown_ is null before the first evaluation, so that one always renders.
  if (shown_ && *shown_ == s) return;
  ++rebuilds_;
  render(s);
  // Stored after render(), which still needs the previous value in shown_ to tell whether a
  // loading state is new or continuing.
  shown_ = std::make_unique<Shown>(std::move(s));
}

// Applies one Shown to the widgets. It sets every page, overlay and bar each time rather than
// working out differences, so the result depends on s alone, apart from the two loading
// placeholders, whose reveal also depends on the previous value.
void ChannelView::render(const Shown& s) {
  using ChannelScreen::Content;
  const auto& f = s.facts;
  const Content content = ChannelScreen::content(f);
  const bool wasLoading = shown_ && ChannelScreen::content(shown_->facts) == Content::loading;
  switch (content) {
    case Content::loading:
      // Restarted on entering the loading page only. Progress changes render again many times
      // while loading, and restarting at each of them would keep the reveal from finishing.
      if (!wasLoading) loading_->restartReveal();
      loading_->setProgress(s.slug, f.streamLoadingBytes, f.streamLoadingMessages, s.lastKnownMessageCount,
                            f.isStreamConnected);
      content_->setCurrentWidget(loading_);
      break;
    case Content::unableToLoad:
      unable_->show(ChannelScreen::unableToLoadDescription(s.signedOutLabel, f.error), s.signedOutLabel.has_value());
      content_->setCurrentWidget(unable_);
      break;
    case Content::newConversation: content_->setCurrentWidget(welcome_); break;
    case Content::conversation: content_->setCurrentWidget(column_); break;
  }
  // The scrolling welcome may be as short as the pane leaves it; the other pages ask for their own least heights.
  content_->setMinimumHeight(content == Content::newConversation ? 1 : 0);

  const auto banner = ChannelScreen::banner(f, s.signedOutAccount.has_value());
  const bool isError = banner.kind == ChannelScreen::Banner::Kind::error;
  // The action depends on the banner shown: an error banner refreshes the conversation, any other
  // reloads it over REST if it has an ID. isError is captured by value, so the click does what the
  // banner on screen offered.
  banner_->show(banner, s.signedOutAccount, [this, isError] {
    tasks_.start([model = model_, isError]() -> QCoro::Task<void> {
      if (isError) {
        co_await model->refreshConversation(ConversationRefreshReason::chatBecameVisible, true);
      } else if (const auto id = model->selection().conversationID().peek()) {
        co_await model->loadConversationViaREST(*id, std::nullopt, false);
      }
    });
  });

  const auto overlay = ChannelScreen::transcriptOverlay(f);
  const bool overlayWasLoading =
      shown_ && ChannelScreen::transcriptOverlay(shown_->facts) == ChannelScreen::TranscriptOverlay::loading;
  // The three overlays exclude one another because each compares the same value; when none
  // matches, the list is left uncovered.
  overlayLoading_->setVisible(overlay == ChannelScreen::TranscriptOverlay::loading);
  if (overlay == ChannelScreen::TranscriptOverlay::loading) {
    if (!overlayWasLoading) overlayLoading_->restartReveal();
    overlayLoading_->setProgress(s.slug, f.streamLoadingBytes, f.streamLoadingMessages, s.lastKnownMessageCount,
                                 f.isStreamConnected);
  }
  overlayEmpty_->setVisible(overlay == ChannelScreen::TranscriptOverlay::empty);
  overlayError_->setVisible(overlay == ChannelScreen::TranscriptOverlay::loadError);
  callout_->setVisible(s.calloutShown);
  // The callout shares its cell with the overlays and has to be on top for its buttons to be
  // reachable.
  if (s.calloutShown) callout_->raise();

  const auto bar = ChannelScreen::bottomBar(f);
  bottomBar_->setVisible(bar != ChannelScreen::BottomBar::none);
  pill_->setState(ChannelScreen::bottomStatusState(f));
  archivedBar_->setVisible(bar == ChannelScreen::BottomBar::archived);
  // The parent is the box that also holds the new conversation's options, so both go away together
  // when the bar is archived or absent.
  composerHost_->parentWidget()->setVisible(bar == ChannelScreen::BottomBar::composer);
  // Disabled while the request runs, so a second click cannot start another one.
  unarchive_->setEnabled(!s.isUnarchiving);
  unarchive_->setText(s.isUnarchiving ? tr("Unarchiving\u2026") : tr("Unarchive"));
  optionsCard_->setVisible(bar == ChannelScreen::BottomBar::composer && s.composingNew);
}

// Runs each time the screen comes into view, for example on a tab switch. The screen's
// long-running task is started by the first show and not again; the router and the counters are
// taken anew each time, because hideEvent() gave them up.
void ChannelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  takeRouter();
  if (!screenTaskStarted_) {
    screenTaskStarted_ = true;
    startScreenTask();
  }
  gateCounters(showConnectivity_);
  placeDiagnostics();
}

void ChannelView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  leaveRouter();
  // Leaving the screen turns counting off for the process, whatever other screens show.
  gateCounters(false);
}

// Qt does not lay these three out: the overlay, the highlight and the menu float over the screen
// at positions computed by hand, so each resize has to place them again.
void ChannelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeDiagnostics();
  placeDropHighlight();
  placeMenuOverlay();
}

// The returned function owns a reference to the model and nothing of the screen, so an upload can
// carry on after the screen is gone.
AttachmentUploadFunction ChannelView::attachmentUpload() const {
  return [model = model_](QByteArray bytes, std::string name, std::string mime) {
    return model->uploadAttachment(std::move(bytes), std::move(name), std::move(mime));
  };
}

bool ChannelView::intake(const QMimeData& data) { return intake(itemProvidersFromMimeData(data)); }

// Starts loading the items into the session's bucket. False means there was nothing to take, which
// lets the caller treat the paste or drop as not handled. True means loading was started, not that
// it succeeded.
bool ChannelView::intake(std::vector<ItemProvider> providers) {
  if (providers.empty()) return false;
  const std::int64_t maxBytes =
      host_.services ? attachmentMaxBytes(host_.services->defaults()) : kDefaultAttachmentMaxBytes;
  loadAttachments(std::move(providers), attachmentUpload(), *attachments_, maxBytes);
  return true;
}

// Refuses files while there is no composer to receive them, as with an archived conversation.
bool ChannelView::takeDrop(const QMimeData& data) {
  if (!showsComposer()) return false;
  return intake(data);
}

// Asks isHidden(), which reflects the explicit hide or show, so the answer does not depend on the
// window itself being on screen.
bool ChannelView::showsDropHighlight() const { return dropHighlight_ && !dropHighlight_->isHidden(); }

// Two sources can light the highlight, a drag over the pane and one over the composer, and it
// stays while either flag is set. It is inset by 10 on each side: a screen of 800 by 600 gives a
// highlight of 780 by 580 at 10,10.
void ChannelView::placeDropHighlight() {
  const bool shown = (isPaneDropTargeted_ || isComposerDropTargeted_) && showsComposer();
  dropHighlight_->setVisible(shown);
  if (!shown) return;
  dropHighlight_->setGeometry(rect().adjusted(10, 10, -10, -10));
  dropHighlight_->raise();
}

void ChannelView::dragEnterEvent(QDragEnterEvent* event) {
  // An enter event that is not accepted tells Qt the drag is not wanted here, and no move or drop
  // events follow for it.
  if (!ComposerDrop::accepts(event->mimeData())) return;
  event->acceptProposedAction();
  isPaneDropTargeted_ = true;
  placeDropHighlight();
}

void ChannelView::dragMoveEvent(QDragMoveEvent* event) {
  if (ComposerDrop::accepts(event->mimeData())) event->acceptProposedAction();
}

void ChannelView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  isPaneDropTargeted_ = false;
  placeDropHighlight();
}

void ChannelView::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so both flags are cleared here; otherwise the
  // highlight would stay.
  isPaneDropTargeted_ = false;
  isComposerDropTargeted_ = false;
  placeDropHighlight();
  if (event->mimeData() && takeDrop(*event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// Watches the input bar without consuming anything: the event goes on to the base class, and the
// menu is placed again because its position is measured from the bar.
bool ChannelView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == inputBar_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeMenuOverlay();
  return QWidget::eventFilter(watched, event);
}

// Replaces the composer when the session ID changes, and returns at once when the bar already
// belongs to the current session. The teardown order matters: the bar and the views in it go
// first, then the row, state and menu models they refer to, and last attachments_ is reassigned,
// since the row holds a raw pointer into it.
void ChannelView::buildComposer() {
  if (inputBar_ && inputBarSession_ == model_->composer().composerSessionID.peek()) return;
  inputBarSession_ = model_->composer().composerSessionID.peek();
  delete inputBar_;
  inputBar_ = nullptr;
  // Both pointers refer to objects that went with the bar, so they are cleared before anything can
  // use them.
  composer_ = nullptr;
  composerDrop_ = nullptr;
  composerRow_.reset();
  inputBarState_.reset();
  plusMenu_.reset();
  settingsMenu_.reset();
  // Each composer session collects its own attachments; a screen built anew for the same session (the sidebar
  // switched away and back) shows those it collected, uploads still running.
  auto& kept = model_->composer().keptForSession;
  // The model keeps the bucket in a type-erased pointer tagged with its session. The cast relies
  // on the slot holding the AttachmentBucket stored a few lines below. Returning to session A
  // finds A's bucket; a new session B does not match, gets an empty one and takes over the slot.
  if (kept.session == *inputBarSession_ && kept.kept) {
    attachments_ = std::static_pointer_cast<AttachmentBucket>(kept.kept);
  } else {
    attachments_ = std::make_shared<AttachmentBucket>();
    kept = {*inputBarSession_, attachments_};
  }

  ComposerRow::Inputs inputs;
  inputs.model = model_;
  inputs.drafts = drafts();
  // A raw pointer: attachments_ owns the bucket and must not be replaced while this row exists.
  inputs.bucket = attachments_.get();
  inputs.menu = &composerMenu_;
  inputs.expansion = &composerExpansion_;
  // For a VM named "dev1" the field reads "Message dev1".
  inputs.placeholder = tr("Message %1").arg(QString::fromStdString(model_->selection().vmName)).toStdString();
  if (host_.services) inputs.notifications = &host_.services->notifications();
  if (host_.services) {
    inputs.viewDrafts = host_.services->web.mcpViewDrafts;
    inputs.diffDraftSends = host_.services->conversations.diffDraftSends.get();
    inputs.counters = host_.services->diagnostics.reevalCounters;
  }
  // A press in the composer counts as a press outside every MCP app view.
  if (host_.services && host_.services->web.mcpAppSessions) {
    inputs.noteHostPress = [sessions = host_.services->web.mcpAppSessions] {
      sessions->noteHostPress();
    };
  }
  // The optional hooks below are set just when the host supplies their source; otherwise the row's
  // inputs keep their initial empty functions.
  if (const auto& shell = host_.runShellCommand) {
    inputs.runShellCommand = [shell](const std::string& command) { shell->run(command); };
  }
  if (host_.tabActions) {
    const auto handlers = host_.tabActions->handlers();
    if (handlers.archiveChat) inputs.archiveChat = handlers.archiveChat;
    if (handlers.newChat) inputs.startNewConversation = [newChat = handlers.newChat, vm = model_->selection().vmName] { newChat(vm); };
  }
  inputs.chatShown = [this] { return isVisible(); };
  if (CommandRouter* router = host_.router) {
    inputs.chosenChat = [router] { return router->chosenChatFocus(); };
    inputs.takeChosenChat = [router] { router->setChosenChatFocus(std::nullopt); };
  }
  if (host_.slot) {
    inputs.deckTabID = host_.slot->tabID();
    inputs.deckPageActive = [slot = host_.slot] { return slot->isActive.get(); };
  }
  if (host_.services && host_.services->recording.composerRecorder) {
    // The model's address serves as the owner key throughout the recording code, telling this
    // conversation's recording from another's. The two slots filled later use the same key.
    inputs.isRecordingHere =
        [recorder = host_.services->recording.composerRecorder,
         owner = model_.get()] { return recorder->isRecording(owner); };
    inputs.sendRecording = [this] { sendRecording(); };
  }
  // The row and the state come before the view, which is constructed with references to both.
  composerRow_ = std::make_unique<ComposerRow>(std::move(inputs));
  inputBarState_ = std::make_unique<InputBarState>(model_);
  inputBarState_->onAttachmentDragChange = [this](bool over) {
    isComposerDropTargeted_ = over;
    placeDropHighlight();
  };
  inputBar_ = new InputBarView(*inputBarState_, *composerRow_, nullptr, composerHost_);
  composerHost_->layout()->addWidget(inputBar_);
  // The composer's menu stands above it wherever it moves (a line more in the field, a folder that arrives).
  inputBar_->installEventFilter(this);
  composer_ = inputBar_->composer()->editor();
  // Files and images pasted or dropped into the field become the session's attachments.
  inputBar_->composer()->editor()->setOnPasteItems([this](std::vector<ItemProvider> items) { return intake(std::move(items)); });
  fillComposerSlots();
  if (host_.services) {
    inputBarState_->restoreComposerDefaults(host_.services->defaults(), nullptr);
  }
  // When a new session replaces the composer of a screen already in view, no show event follows,
  // so the row is told here.
  if (isVisible()) composerRow_->appear();
}

// Fills the bar's slots with chips, drop target, menus, table of contents, activity strip and
// recording controls. It needs inputBar_, attachments_, composerRow_ and inputBarState_ in place,
// and runs once per composer. The widgets are children of the bar's slots and are deleted with it.
void ChannelView::fillComposerSlots() {
  // The chips of the session's attachments, above the card.
  inputBar_->chipsSlot()->layout()->addWidget(new AttachmentChipsRow(*attachments_, inputBar_->chipsSlot()));

  // Drops on the bar go to the composer's intake; a drag over it lights the screen's highlight.
  composerDrop_ = new ComposerDrop(*attachments_, attachmentUpload(), inputBar_->dropTargetSlot());
  // Set before the plus menu is made, which copies this limit, so both ways of adding files accept
  // the same size.
  if (host_.services) composerDrop_->maxBytes = attachmentMaxBytes(host_.services->defaults());
  composerDrop_->attach(inputBar_);
  // Carries a drag over the bar to the screen: isTargeted changes, the state is told, its
  // onAttachmentDragChange sets isComposerDropTargeted_, and placeDropHighlight() shows or hides
  // the frame.
  platform::observeRendering(static_cast<QObject*>(composerDrop_), [this] { inputBarState_->setOverComposer(composerDrop_->isTargeted.get()); });

  auto* card = inputBar_->composer();
  plusMenu_ = std::make_unique<ComposerPlusMenuModel>(*attachments_, attachmentUpload(),
                                                      composerDrop_->maxBytes);
  plusMenu_->onRecordScreen = [this] { recordScreen(); };
  plusMenu_->onPasteText = [this](std::string text) { inputBarState_->requestInsert(text); };
  auto* plus = new ComposerPlusMenu(*plusMenu_, card->slot(ComposerRowView::Slot::plusMenu));
  card->slot(ComposerRowView::Slot::plusMenu)->layout()->addWidget(plus);
  // "Take Photo…" opens the camera sheet; its photo (or nothing, on cancel) goes back through the plus menu.
  // The request comes from the menu's render; the sheet opens on the next turn, outside it.
  connect(
      plus, &ComposerPlusMenu::cameraRequested, this,
      [this] {
        // One camera sheet at a time; a repeated request while it is open is ignored.
        if (camera_) return;
        camera_ = presentCameraSheet(this, [this](std::optional<QByteArray> photo) {
          // Looks up plusMenu_ when the photo arrives, since the composer, and the menu with it,
          // may have been replaced while the sheet was open.
          if (plusMenu_) plusMenu_->addCameraPhoto(std::move(photo));
        });
      },
      Qt::QueuedConnection);
  // Tied to the menu widget, so it ends with this composer. Adding attachments is disabled until
  // the agent's address is known.
  platform::observeRendering(plus, [this] {
    plusMenu_->disabled.set(!model_->drevanURL.get().has_value());
    if (host_.services && host_.services->recording.composerRecorder) {
      plusMenu_->screenRecordingBusy.set(
          host_.services->recording.composerRecorder->isBusy(model_.get()));
    }
  });

  settingsMenu_ = std::make_shared<ComposerSettingsMenuModel>(channelSettingsBackend(model_));
  auto* settings = new ComposerSettingsMenuView(settingsMenu_, card->slot(ComposerRowView::Slot::settingsMenu));
  card->slot(ComposerRowView::Slot::settingsMenu)->layout()->addWidget(settings);
  // After the quick replies: the table of contents, while the conversation has an id; a pick moves the transcript.
  auto* toc = new ConversationTOC(
      [model = model_] {
        const auto& derivation = model->transcript().derivation();
        return TOCEntry::entries(derivation.groups(), derivation.facts().slackNames);
      },
      26, [this](const TOCEntry& entry) { showTocEntry(entry); }, card->slot(ComposerRowView::Slot::jumpToMessage));
  toc->setToolTip(QStringLiteral("Jump to a message"));
  toc->openAbove(card);
  card->slot(ComposerRowView::Slot::jumpToMessage)->layout()->addWidget(toc);
  // The conversation of a new chat gets its ID later, and the followed read makes the button
  // appear then.
  platform::observeRendering(toc, [this, toc] { toc->setVisible(model_->selection().conversationID().get().has_value()); });
  // The activity strip: running jobs and subagents (with their popover) and the queued-messages chip.
  auto activitySource = ComposerActivitySource::of(model_);
  // A host that can open linked conversations replaces the source's default action.
  if (host_.openLinkedConversation) activitySource.openConversation = host_.openLinkedConversation;
  auto* activity = new ComposerActivityStrip(std::move(activitySource), card->slot(ComposerRowView::Slot::activity));
  card->slot(ComposerRowView::Slot::activity)->layout()->addWidget(activity);

  // Tab walks the card's controls in the order they show: the field, "+", the settings menu, the running work, the
  // table of contents, then the record controls.
  QWidget::setTabOrder(card->editor(), plus);
  QWidget::setTabOrder(plus, settings->menuButton());
  // The activity strip's running-work button follows the settings menu; the table of contents stands after the
  // quick replies, before the mic.
  QWidget* beforeToc = settings->menuButton();
  if (auto* work = activity->findChild<QWidget*>(QStringLiteral("running-work"))) {
    QWidget::setTabOrder(beforeToc, work);
    beforeToc = work;
  }
  QWidget::setTabOrder(beforeToc, toc);

  // The microphone records the voice, the camcorder the voice and the screen; the recording's bar takes the place
  // of the card's controls, left-over recordings show under the card.
  if (host_.services && host_.services->recording.composerRecorder) {
    ComposerRecordingTarget target;
    target.owner = model_.get();
    if (host_.slot) target.tab = host_.slot->tabID();
    target.vmName = model_->selection().vmName;
    target.conversationID = model_->selection().conversationID().peek();
    // Holds the model weakly, so the buttons do not keep it alive. A model that is gone reports no
    // reason.
    target.check = [weak = std::weak_ptr<ChannelViewModel>(model_)]() -> QCoro::Task<std::optional<std::string>> {
      auto model = weak.lock();
      if (!model) co_return std::nullopt;
      co_return co_await model->transcriptionUnavailableReason();
    };
    // Builds the request at the moment of the press, so it carries the conversation ID of that
    // time, which a new chat did not have when the buttons were made.
    target.start = [this](ComposerRecordingMode mode) -> QCoro::Task<void> {
      RecordingStarter::StartRequest request;
      request.mode = mode;
      request.owner = model_;
      if (host_.slot) request.ownerTab = host_.slot->tabID();
      request.vmName = model_->selection().vmName;
      request.conversationID = model_->selection().conversationID().peek();
      // The local copy keeps the recorder alive in the coroutine while start() is awaited,
      // whatever becomes of host_.
      auto recorder = host_.recorder;
      co_await recorder->start(std::move(request));
    };
    auto* record = new ComposerRecordButtons(*host_.services->recording.composerRecorder, std::move(target), 26,
                                             card->slot(ComposerRowView::Slot::record));
    card->slot(ComposerRowView::Slot::record)->layout()->addWidget(record);
    // Disabled while a message is being sent and while the VM's agent is not known.
    platform::observeRendering(record, [this, record] {
      // The checks run left to right, so isSending is read just when a row exists.
      record->setDisabled(!composerRow_ || composerRow_->isSending.get() || !model_->drevanURL.get().has_value());
    });
    QWidget::setTabOrder(toc, record->voiceButton());
    QWidget::setTabOrder(record->voiceButton(), record->screenButton());
    if (auto* send = card->findChild<QWidget*>(QStringLiteral("composer-send-button"))) {
      QWidget::setTabOrder(record->screenButton(), send);
    }
  }
  if (host_.services && host_.services->recording.composerRecorder) {
    std::optional<std::string> tab;
    if (host_.slot) tab = host_.slot->tabID();
    card->recordingBarSlot()->layout()->addWidget(new ComposerRecordingBar(
        *host_.services->recording.composerRecorder,
        [this] { sendRecording(); }, 26, card->recordingBarSlot()));
    // Registers sendRecording() for recordings owned by this model, beside the bar's own button.
    // Assigning a new registration drops the one from the previous composer.
    recordingSender_ = std::make_unique<RecordingSenderRegistration>(
        *host_.services->recording.composerRecorder, model_.get(),
        [this] { sendRecording(); });
    auto *recording =
        new ComposerRecordingArea(*host_.services->recording.composerRecorder,
                                  model_.get(), std::move(tab), inputBar_);
    inputBar_->layout()->addWidget(recording);
  }
}

// The app's shared store when there is one, otherwise a store of this screen's own, created on
// first need and then kept, so the composer row and a recording's send work on the same drafts.
std::shared_ptr<LocalDraftStore> ChannelView::drafts() {
  if (host_.services && host_.services->conversations.drafts) return host_.services->conversations.drafts;
  if (!ownDrafts_) {
    ownDrafts_ = std::make_shared<LocalDraftStore>(platform::UserDefaults::suite(composerDraftsSuiteName()));
  }
  return ownDrafts_;
}

// Sends the finished recording with the text and attachments of the current composer. The send
// runs as a task and can outlast the composer session it began in, so the request reaches the
// field through callbacks that check the session's row instead of holding the row itself.
void ChannelView::sendRecording() {
  if (!host_.services || !host_.services->recording.composerRecorder ||
      !composerRow_)
    return;
  ComposerRecordingSendRequest request;
  request.model = model_;
  request.drafts = drafts();
  request.bucket = attachments_.get();
  request.draftKey = composerRow_->draftKey();
  // The row of the session the send began in; a later session's row is never written.
  const ComposerRow* row = composerRow_.get();
  // After a session change the addresses differ and the text reads as empty. The captured this is
  // covered by tasks_, which the destructor ends before anything else.
  request.localText = [this, row] { return composerRow_.get() == row ? composerRow_->fieldText() : std::string(); };
  request.setLocalText = [this, row](std::string text) {
    if (composerRow_.get() == row) composerRow_->setLocalText(std::move(text));
  };
  request.setSendError = [this, row](std::optional<std::string> error) {
    if (composerRow_.get() == row) composerRow_->sendError.set(std::move(error));
  };
  tasks_.start([recorder = host_.services->recording.composerRecorder,
                request = std::move(request)]() mutable -> QCoro::Task<void> {
    co_await sendComposerRecording(*recorder, std::move(request));
  });
}

// Places the suggestion menu just above the composer. It has to run after anything that moves the
// bar, resizes the screen or changes the menu. A menu left open when the composer disappears is
// hidden here, as it would have nothing to stand on.
void ChannelView::placeMenuOverlay() {
  if (!menuOverlay_ || menuOverlay_->isHidden() || !inputBar_ || !inputBar_->isVisible()) {
    if (menuOverlay_ && (!inputBar_ || !inputBar_->isVisible())) menuOverlay_->hide();
    return;
  }
  menuOverlay_->adjustSize();
  const QPoint composerTop = inputBar_->mapTo(this, QPoint(0, 0));
  const int left = composerTop.x() + 20;
  // The menu keeps its preferred width up to 20 from the right edge, but the limit does not fall
  // below 120. With a screen 600 wide and left at 50, a menu wanting 700 gets 530; with a screen
  // 150 wide, the limit is 120 rather than 80.
  const int width = std::min(menuOverlay_->sizeHint().width(), std::max(120, this->width() - left - 20));
  // The bottom edge ends 6 above the composer: with the composer's top at 500 and a menu 200 high,
  // y is 294.
  menuOverlay_->setGeometry(left, composerTop.y() - 6 - menuOverlay_->height(), width, menuOverlay_->height());
  menuOverlay_->raise();
}

ComposerBar::BoolBinding ChannelView::modelSheetBinding(std::string_view sheet) const {
  return ComposerBar::modelSheetBinding(model_, sheet, host_.tabActions.has_value());
}

// Starts a screen recording from the plus menu. The recorder runs its work through the passed
// starter, so it belongs to tasks_.
void ChannelView::recordScreen() {
  std::optional<std::string> ownerTab;
  if (host_.slot) ownerTab = host_.slot->tabID();
  ComposerBar::recordScreen(*host_.recorder, model_, std::move(ownerTab),
                            [this](std::function<QCoro::Task<void>()> body) { tasks_.start(std::move(body)); });
}

void ChannelView::placeDiagnostics() {
  if (!diagnostics_) return;
  diagnostics_->adjustSize();
  // Top right corner, 8 from both edges: an overlay 200 wide on a screen 800 wide stands at x 592.
  // adjustSize() comes first because the width enters the calculation.
  diagnostics_->move(width() - diagnostics_->width() - 8, 8);
  diagnostics_->raise();
}

// Makes this conversation the one that window commands act on. In a deck only the active tab may
// do so; a screen without a slot takes it whenever it is shown.
void ChannelView::takeRouter() {
  if (host_.slot && !host_.slot->isActive.peek()) return;
  if (host_.router) host_.router->current<ChannelViewModel>().set(model_);
}

void ChannelView::leaveRouter() {
  // Another screen may have been shown, and have taken the router, before this one is hidden.
  // Clearing without the comparison would then remove the other screen's model.
  if (host_.router && host_.router->current<ChannelViewModel>().peek() == model_) {
    host_.router->current<ChannelViewModel>().set(nullptr);
  }
}

// The task receives a token from tasks_ and passes it on to the steps, which is how ending the
// tasks reaches them.
void ChannelView::startScreenTask() {
  tasks_.start([model = model_, streams = host_.vmStreamManager](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await runChannelScreenTask(channelScreenTaskSteps(model, streams, std::move(token)));
  });
}

void ChannelView::jumpToTranscriptMessage(const std::string& messageID) {
  // Stored before the signal goes out, because the transcript list's handler reads the selection
  // during the signal, clears it and then scrolls. Clearing lets the same message be chosen again.
  tocSelection_ = ChannelScreen::jumpEntry(messageID);
  Q_EMIT tocSelectionChanged();
}

void ChannelView::showTocEntry(const TOCEntry& entry) {
  // The transcript knows its start as its header row and its end as no row at all.
  std::string target = entry.targetID;
  // An entry for message "m1" keeps "m1" as its target, the top entry becomes the header row's ID,
  // and the bottom entry an empty string.
  if (entry.kind.value == TOCEntryKind::Case::top) target = TranscriptItem::headerID;
  if (entry.kind.value == TOCEntryKind::Case::bottom) target.clear();
  tocSelection_ = ChannelScreen::JumpEntry{entry.id, std::move(target)};
  Q_EMIT tocSelectionChanged();
}

void ChannelView::openLinkedConversation(const std::string& conversationID) {
  if (const auto& action = transcriptEnvironment().openLinkedConversation) action->run(conversationID);
}

// Collects what the transcript's views can ask of the screen. The hooks capture this or point at
// its members, so an environment made from them must not be used after the screen is gone.
ChannelEnvironmentHooks ChannelView::environmentHooks() {
  ChannelEnvironmentHooks hooks;
  hooks.authToken = host_.authToken;
  hooks.fixtureMode = host_.services && host_.services->fixture.fixtureBackend != nullptr;
  hooks.tocNavigation = &tocSelection_;
  hooks.jump = [this](const std::string& messageID) { jumpToTranscriptMessage(messageID); };
  if (host_.openLinkedConversation) {
    // Functions cannot be compared, so the action carries an ID made from the host's address.
    // Rebuilding the environment for the same host gives the same ID, and the action still counts
    // as the same one.
    hooks.hostOpenLinkedConversation = EnvironmentAction<std::string>{
        ActionId(std::string("VMDetailView.openLinkedConversation.") +
                 std::to_string(reinterpret_cast<std::uintptr_t>(host_.hostIdentity))),
        host_.openLinkedConversation};
  }
  hooks.runShellCommand = host_.runShellCommand;
  hooks.openURL = host_.openURL;
  hooks.showDiffViewer = [this](const GitInfoDiffRequest& request) {
    showDiffViewerForCommit(request.commit, request.cwd);
  };
  hooks.startTask = [this](std::function<QCoro::Task<void>()> body) { tasks_.start(std::move(body)); };
  return hooks;
}

const ChannelEnvironment& ChannelView::transcriptEnvironment() const {
  // Relies on build() having attached an environment to transcriptArea_; the result is
  // dereferenced without a check.
  return *findChannelEnvironment(transcriptArea_);
}

// The token is a plain member that no observer follows, so the environment is made again by hand.
// Rows read the token from there each time they send it, and thus pick up the new one without
// being rebuilt. An unchanged token does nothing.
void ChannelView::setAuthToken(std::optional<std::string> token) {
  if (token == host_.authToken) return;
  host_.authToken = std::move(token);
  attachChannelEnvironment(transcriptArea_, makeChannelEnvironment(model_, environmentHooks()));
}

// Shows one commit's diff, in a tab when the window has tabs and in a sheet otherwise. Asking
// again for the commit and directory already shown leaves the open sheet as it is.
void ChannelView::showDiffViewerForCommit(const std::string& commit, const std::optional<std::string>& cwd) {
  if (host_.tabActions) {
    openGitTab(TabKind::diff, ChannelScreen::diffDirectory(cwd, model_->settings().activeCwd.peek(), model_->settings().selectedCwd.peek()),
               commit, std::string("self"));
    return;
  }
  const ChannelScreen::GitInfoDiffTarget target{commit, cwd};
  if (gitInfoDiff_ && gitInfoDiff_->id() == target.id()) return;
  // Set before the sheet is presented. Presenting closes any earlier sheet, whose finished handler
  // compares IDs: going from commit A to commit B, A's handler finds B here and leaves it.
  gitInfoDiff_ = target;
  presentDiffSheet(target);
}

// Callers must have checked host_.tabActions, which is dereferenced here.
void ChannelView::openGitTab(TabKind kind, const std::optional<std::string>& dir,
                             const std::optional<std::string>& commit, const std::optional<std::string>& to) {
  // In a window with tabs a diff or the git graph opens in a tab; Alt opens it beside the current tab, Ctrl in a new
  // one, when the tabs would otherwise open it in the current place.
  const auto handlers = host_.tabActions->handlers();
  const auto event = TabActions::currentMouseEvent();
  // The modifier keys count just when the tabs would use the current place; a place already
  // chosen, for example from a menu, is kept.
  const bool answersCurrent = handlers.openPlace && handlers.openPlace() == OpenPlace::current;
  const auto place = ChannelScreen::diffPlace(answersCurrent, event.has_value(), event && event->alt,
                                              event && event->ctrl);
  // Captures everything by value, so the tabs can run it at a moment of their choosing.
  const auto open = [handlers, kind, vm = model_->selection().vmName, dir, commit, to,
                     conversation = model_->selection().conversationID().peek()] {
    if (handlers.openGit) handlers.openGit(kind, vm, dir, commit, to, conversation);
  };
  if (place != ChannelScreen::DiffPlace::asTabsDecide && handlers.opening) {
    handlers.opening(place == ChannelScreen::DiffPlace::split ? OpenPlace::split : OpenPlace::newTab, open);
  } else {
    open();
  }
}

void ChannelView::showGitGraph() {
  // The call arrives one event-loop turn after the request, which may have been withdrawn or
  // replaced by another sheet by then.
  if (model_->sideData().openSheet.peek() != channelSheets::gitGraph) return;
  const auto dir = ChannelScreen::diffDirectory(std::nullopt, model_->settings().activeCwd.peek(), model_->settings().selectedCwd.peek());
  if (host_.tabActions) {
    // In tab mode the request is fulfilled by handing it over, so it is taken back at once. Left
    // standing, a second request would be no change and would open nothing.
    model_->sideData().dismissSheet(channelSheets::gitGraph);
    openGitTab(TabKind::gitGraph, dir, std::nullopt, std::nullopt);
    return;
  }
  for (auto* open : findChildren<QDialog*>(QStringLiteral("channel-git-graph-sheet"))) {
    // The sheet is already up for this request; a second one would cover it.
    if (open->isVisible()) return;
  }
  const auto url = model_->drevanURL.peek();
  if (!url || !host_.services) {
    // Without the agent there is no graph to show.
    model_->sideData().dismissSheet(channelSheets::gitGraph);
    return;
  }
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("channel-git-graph-sheet"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(tr("Git Graph"));
  dialog->resize(760, 640);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(makeGitGraphScreen(
      {.api = model_->api,
       .drevanURL = *url,
       .cwd = dir,
       .conversationID = model_->selection().conversationID().peek(),
       .settings = &host_.services->defaults(),
       .machines = host_.services->terminals.conversationMachines.get(),
       .close = [dialog] { dialog->accept(); }},
      dialog));
  // Runs however the dialog ends, by its close function, Escape or the observer, and takes the
  // request back so the graph can be asked for again. The weak pointer keeps the dialog from
  // holding the model.
  connect(dialog, &QDialog::finished, this, [model = std::weak_ptr<ChannelViewModel>(model_)] {
    if (auto open = model.lock()) open->sideData().dismissSheet(channelSheets::gitGraph);
  });
  dialog->open();
}

// Builds and opens a diff sheet, replacing any sheet of the same object name. Without an agent
// address or services the sheet still opens, with just its title and Close button. It returns
// without waiting, so callers connect to finished for what happens on closing.
QDialog* ChannelView::openDiffViewerSheet(const QString& objectName, const QString& title,
                                          const std::optional<std::string>& dir, const std::optional<std::string>& commit) {
  for (auto* open : findChildren<QDialog*>(objectName)) open->close();
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = objectName, .title = title, .minimumWidth = 560});
  if (const auto url = model_->drevanURL.peek(); url && host_.services) {
    TolverDiffViewerModel::Inputs in;
    in.api = model_->api;
    in.drevanURL = *url;
    in.initialCwd = dir;
    in.initialCommit = commit;
    if (commit) in.initialTo = std::string("self");
    in.conversationID = model_->selection().conversationID().peek();
    // "Back to" closes the sheet, which shows the conversation again.
    in.draftTarget = DiffDraftTarget::forChannel(model_->selection(), host_.services->notifications(), drafts(),
                                                 host_.services->conversations.diffDraftSends,
                                                 [dialog] { dialog->accept(); });
    // With no draft to send comments to, a target with a title and a way back is still provided.
    // The title is the conversation's slug, or the VM's name when there is none.
    if (!in.draftTarget) {
      DiffDraftTarget plain;
      plain.title = model_->selection().conversationSlug.peek().value_or(model_->selection().vmName);
      plain.open = [dialog] { dialog->accept(); };
      in.draftTarget = std::move(plain);
    }
    in.embeddedInWindow = false;
    in.rowCache = host_.services->conversations.diffRows;
    // The directory menu offers the VM's recent directories and the folder picker.
    auto host = makeDiffViewerHost({.api = model_->api,
                                    .drevanURL = *url,
                                    .conversationID = model_->selection().conversationID().peek(),
                                    .homeDir = model_->settings().hostHomeDir.peek()},
                                   host_.services->defaults());
    auto* viewer = new TolverDiffViewerView(std::move(in), host_.services->defaults(), nullptr, std::move(host), dialog);
    viewer->setMinimumSize(720, 480);
    sheet.body()->addWidget(viewer, 1);
  }
  auto* close = sheet.addPrimaryButton(tr("Close"), objectName + QStringLiteral("-close"));
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  sheet.finish();
  dialog->open();
  return dialog;
}

void ChannelView::presentDiffSheet(const ChannelScreen::GitInfoDiffTarget& target) {
  // The title shows at most the first 12 characters of the commit; a shorter one appears whole.
  QDialog* dialog = openDiffViewerSheet(
      QStringLiteral("channel-diff-sheet"), tr("Commit %1").arg(qs(target.commit.substr(0, 12))),
      ChannelScreen::diffDirectory(target.cwd, model_->settings().activeCwd.peek(), model_->settings().selectedCwd.peek()), target.commit);
  connect(dialog, &QDialog::finished, this, [this, id = target.id()] {
    // Forgets the target just when it is still the one this dialog showed, since a newer sheet may
    // have replaced it.
    if (gitInfoDiff_ && gitInfoDiff_->id() == id) gitInfoDiff_.reset();
  });
}

// Handles the "/diff" request in the same steps as showGitGraph(): check that it still stands,
// prefer a tab, and keep a sheet that is already visible.
void ChannelView::showDiffViewer() {
  if (model_->sideData().openSheet.peek() != channelSheets::diffViewer) return;
  const auto dir = ChannelScreen::diffDirectory(std::nullopt, model_->settings().activeCwd.peek(), model_->settings().selectedCwd.peek());
  if (host_.tabActions) {
    model_->sideData().dismissSheet(channelSheets::diffViewer);
    openGitTab(TabKind::diff, dir, std::nullopt, std::nullopt);
    return;
  }
  for (auto* open : findChildren<QDialog*>(QStringLiteral("channel-diff-viewer-sheet"))) {
    if (open->isVisible()) return;
  }
  QDialog* dialog = openDiffViewerSheet(QStringLiteral("channel-diff-viewer-sheet"), tr("Diff"), dir, std::nullopt);
  // Closing the sheet takes the request back in the model; otherwise the model would go on
  // reporting it as presented and a new request would change nothing.
  connect(dialog, &QDialog::finished, this, [model = std::weak_ptr<ChannelViewModel>(model_)] {
    if (auto open = model.lock()) open->sideData().dismissSheet(channelSheets::diffViewer);
  });
}

// Chooses the new conversation's directory, by browsing the VM when its agent and a client are
// available and by typing a path otherwise. Both ways store a normalized path in selectedCwd.
void ChannelView::chooseWorkingDirectory() {
  for (auto* open : findChildren<QDialog*>(QStringLiteral("channel-directory-sheet"))) open->close();
  if (const auto url = model_->drevanURL.peek(); url && model_->api) {
    // The folder picker browses the VM through its agent; the chosen folder becomes the new conversation's.
    auto browser = DirectoryBrowser::onAgent(model_->api, *url, std::nullopt);
    browser->setHomeDir(model_->settings().hostHomeDir.peek());
    auto* picker = new DirectoryPickerSheet(
        browser, model_->settings().selectedCwd.peek(), model_->settings().recentConversationCwds.peek(),
        [model = std::weak_ptr<ChannelViewModel>(model_)](const std::string& path) {
          // The model may be gone by the time a folder is picked; the choice is then dropped.
          if (auto chosen = model.lock()) chosen->settings().selectedCwd.set(DirectoryRecents::normalize(path));
        },
        DirectoryPickerSheet::RecentsStore{&model_->appContext.standardDefaults(), *url, false}, this);
    picker->setObjectName(QStringLiteral("channel-directory-sheet"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
    return;
  }
  // Without an agent to browse, the folder is typed.
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("channel-directory-sheet"),
                               .title = tr("Working Directory"),
                               .minimumWidth = 420});
  auto* note = new QLabel(tr("The directory on %1 the new conversation works in.").arg(qs(model_->selection().vmName)), dialog);
  note->setWordWrap(true);
  sheet.body()->addWidget(note);
  auto* path = new LineField(dialog);
  path->setObjectName(QStringLiteral("channel-directory-path"));
  // Starts from the chosen directory, then the VM's home directory, then an empty field, which
  // leaves Choose disabled.
  path->setText(qs(model_->settings().selectedCwd.peek().value_or(model_->settings().hostHomeDir.peek().value_or(""))));
  sheet.body()->addWidget(path);
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("channel-directory-cancel"));
  auto* choose = sheet.addPrimaryButton(tr("Choose"), QStringLiteral("channel-directory-choose"));
  // Accepts absolute paths, ignoring surrounding spaces: " /srv/app" passes, "srv/app" and "~/app"
  // do not.
  const auto valid = [](const QString& text) { return text.trimmed().startsWith(QLatin1Char('/')); };
  choose->setEnabled(valid(path->text()));
  connect(path, &LineField::textChanged, choose, [choose, valid](const QString& text) { choose->setEnabled(valid(text)); });
  connect(choose, &QPushButton::clicked, dialog, [this, dialog, path, valid] {
    // Checked once more at the click, so what is stored starts with a slash even if the button's
    // state were out of step with the field.
    if (!valid(path->text())) return;
    model_->settings().selectedCwd.set(DirectoryRecents::normalize(path->text().trimmed().toStdString()));
    dialog->accept();
  });
  sheet.finish();
  dialog->open();
}

// Opens the agent upgrade. The address is copied at the start and handed to the completion, so the
// report names the agent that was upgraded even if the model's address changes meanwhile. An
// unknown address is passed as an empty string.
void ChannelView::presentUpgradeSheet() {
  showDrevanUpgrade_ = true;
  const std::string agentURL = model_->drevanURL.peek().value_or(std::string());
  auto* sheet = new DrevanUpgradeView(model_->api, agentURL, model_->selection().vmName,
                                      [screen = QPointer<ChannelView>(this), agentURL] {
                                        // The upgrade outlives the sheet, and may outlive this screen.
                                        if (screen) screen->upgradeCompleted(agentURL);
                                      },
                                      this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet, &QDialog::finished, this, [this] { showDrevanUpgrade_ = false; });
  sheet->open();
}

// Tells the stream manager about the upgraded agent, then clears this screen's dismissal flag. The
// flag is not observed, hence the direct evaluate().
void ChannelView::upgradeCompleted(const std::string& agentURL) {
  if (auto streams = host_.vmStreamManager) streams->agentUpgraded(model_->selection().vmName, agentURL);
  upgradeCalloutDismissed_ = false;
  evaluate();
}

void ChannelView::dismissUpgradeCallout() {
  upgradeCalloutDismissed_ = true;
  // The name goes into the set shared through the host, so other screens holding that set treat
  // the VM's callout as dismissed as well. Inserting a name twice changes nothing.
  host_.dismissedUpgradeCallouts->insert(model_->selection().vmName);
  evaluate();
}

}  // namespace orvek

#include "moc_ChannelView.cpp"

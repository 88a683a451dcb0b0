#include "App/Composition/AppComposition.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtDBus/QDBusConnection>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

#include "App/Account/Push.h"
#include "App/Account/Sheets/AccountSheets.h"
#include "App/Commands/CommandsInstall.h"
#include "App/Composer/McpViewDrafts.h"
#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Conversation/VMStreamLifecycle.h"
#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/DiffViewer/Tab/DiffTab.h"
#include "App/DiffViewer/DiffComments.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "App/GitGraph/Tab/GitGraphTab.h"
#include "App/Conversation/Views/Screen/ChannelTranscriptList.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/HomeFeed/HomeFeedLoader.h"
#include "App/Look/EmojiImages.h"
#include "App/Look/FileDialogFolder.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Networking/RemoteLog.h"
#include "App/Diagnostics/StallInspector.h"
#include "App/Networking/SyncTiming.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/CursorTrackRecorder.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Rich/Cards/OutputIframePrepare.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/Rich/Views/Tab/ViewerTab.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/ShareUploadManager.h"
#include "App/Sharing/SharingFeature.h"
#include "App/Shell/CommandRegistry.h"
#include "App/Shell/MainWindow.h"
#include "App/Services/MemoryPressure.h"
#include "App/Root/OrvekApp.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Tabs/OpenTabsDirectory.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/Shell/TextPasteGuard.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/ApplicationActivation.h"
#include "App/Tabs/TabsModel.h"
#include "App/TerminalCore/TerminalSystemLivenessSources.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/VM/Screen/VMScreenInstall.h"
#include "App/VoiceMode/VoiceModeInstall.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "KorrinKit/KorrinProfiler.h"
#include "KorrinKit/KorrinStore.h"
#include "Platform/BundleInfo.h"
#include "Platform/FreedMemory.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "Platform/Widgets/Desktop.h"
#include "Platform/StartupReport.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

namespace {

// A part of the app that nothing provides is a fault of the composition: logged, and in builds with assertions the
// start-up ends here rather than showing a stand-in later.
void checkComplete(const std::vector<std::string>& missing) {
  if (missing.empty()) return;
  std::string text = "the app is composed without:";
  for (const auto& name : missing) text += " [" + name + "]";
  platform::Logger("composition").fault(text);
#ifndef NDEBUG
  std::fprintf(stderr, "orvek: %s\n", text.c_str());
  std::abort();
#endif
}

}  // namespace

struct AppComposition::Parts {
  QApplication& application;
  CompositionInputs inputs;
  // The desktop of the inputs, the process's while the composition lives.
  std::optional<platform::ScopedDesktop> desktop;
  // The folder the app's file dialogs remember, theirs while the composition lives.
  FileDialogFolder::Remembered fileDialogFolder;
  FileDialogFolder::Scoped fileDialogFolderInstalled{fileDialogFolder};
  AppServices services;
  // The application's one event filter, the browser panes' activity log (before the windows whose panes report to
  // it) and the window registry on them.
  platform::AppEventMonitors eventMonitors;
  // The allocator's freed memory handed back at rest, and the input that starts its quiet spell again.
  std::optional<platform::FreedMemoryAtRest> freedMemoryAtRest;
  platform::AppEventMonitorRegistration freedMemoryInput;
  std::unique_ptr<BrowserActivityRecorder> browserActivity;
  // What every window's tabs show; each window's tab model holds it too.
  std::shared_ptr<OpenTabsDirectory> openTabs = std::make_shared<OpenTabsDirectory>();
  std::optional<Windows> windows;
  // The router of opened notifications, memory-pressure events, the command router of a feed outside every window,
  // the wake resync.
  std::optional<PushRouter> pushRouter;
  std::unique_ptr<MemoryPressure> memoryPressure;
  MemoryPressure::Subscription imageCacheRelief;  // before the pressure source goes
  CommandRouter commands;
  std::optional<ChatWakeResync> wakeResync;
  // The parse caches of message text and the timing lines with their stopwatches; both may be kept to the end of
  // the process (keepProcessObjectsUntilExit).
  std::unique_ptr<MarkdownCaches> markdownCaches;
  MemoryPressure::Subscription markdownCacheRelief;  // before the caches and the pressure source go
  // Its periodic report reads the parse caches' audit: it goes first.
  std::optional<AppLifecycle> lifecycle;
  std::unique_ptr<SyncTiming> syncTiming;
  std::unique_ptr<RefreshTimer> refreshTimer;
  std::unique_ptr<ChatOpenTimer> chatOpenTimer;
  McpAppContextCenter appContextNotes;
  McpViewDrafts mcpViewDrafts;
  PreparedPageCache htmlOutputPages;
  ActiveConversationTracker activeConversation;
  // Held by every exchange and stream recorder that records in it, so it outlives the requests still in flight.
  std::shared_ptr<NetInspector> netInspector;
  std::optional<ReevalCounters> reevalCounters;
  BackgroundStreamGrace backgroundStreamGrace;
  std::unique_ptr<ComposerRecorder> composerRecorder;
  WorkspaceRegistry registry;
  std::optional<AppCommands> appCommands;
  // Made by connect().
  std::shared_ptr<platform::KeychainBackend> testKeychain;
  std::function<void(AppServices&)> leaveTestMode;
  std::optional<platform::ScopedKeychainBackend> testKeychainInstalled;
  std::optional<StallInspector> stallInspector;
  std::optional<ShareUploadManager> shareUploads;
  std::optional<AccountSessionStore> sessions;
  std::optional<McpAppSessions> mcpAppSessions;
  std::optional<OrvekApp> app;
  // Made by launch(): the application's activation changes posted to the notification centre (undone with the
  // composition, whose centre may go before the application), the recording panel.
  QMetaObject::Connection activation;
  std::optional<RecordingPanel> recordingPanel;
  bool launched = false;

  Parts(QApplication& application, CompositionInputs in) : application(application), inputs(std::move(in)) {
    if (inputs.desktop) desktop.emplace(*inputs.desktop);
  }

  // Deferred deletions and posted work, a few rounds (a deleted window posts work that deletes more).
  void drain() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::sendPostedEvents();
      if (inputs.runDueWork) inputs.runDueWork();
    }
  }
};

AppComposition::AppComposition(QApplication& application, CompositionInputs inputs)
    : parts_(std::make_unique<Parts>(application, std::move(inputs))) {
  Parts& p = *parts_;
  AppServices& services = p.services;
  const CompositionInputs& in = p.inputs;
  // The text fields of every window paste through a copy of the clipboard's offer, which may vanish at any moment.
  installTextPasteGuard();

  services.platform = platform::AppContext(in.platform);
  services.shell.settingsWriter = in.settingsWriter;
  // The composers' drafts, in a suite beside the app's own settings, which lives as long as the store over it.
  std::shared_ptr<platform::UserDefaults> draftsSuite =
      platform::UserDefaults::open(composerDraftsSuiteName(), services.defaults().filePath().parent_path());
  services.conversations.drafts = std::shared_ptr<LocalDraftStore>(
      new LocalDraftStore(*draftsSuite), [draftsSuite](LocalDraftStore* store) { delete store; });
  services.shell.eventMonitors = &p.eventMonitors;
  // What the start-up freed, and each spell of use after it, goes back to the system once no key, click, wheel turn
  // or touch has come for 10 s, and again at 20, 40, ... 640 s (the allocator would keep those pages for allocations
  // an app at rest does not make).
  p.freedMemoryAtRest.emplace(services.scheduler(), platform::seconds(10), platform::seconds(640));
  // Qt's shared pool runs the app's short jobs (emoji drawn ahead, diff bodies, grammars read, objects let go off
  // the main thread). Each of its workers keeps the allocator's pages of every block size it has used, so a pool as
  // wide as a many-core machine holds far more memory than a few workers, and the more so the longer the app runs;
  // a few take the jobs as fast as the screens ask for them.
  QThreadPool* sharedPool = QThreadPool::globalInstance();
  sharedPool->setMaxThreadCount(std::min(sharedPool->maxThreadCount(), kSharedPoolWorkers));
  p.freedMemoryInput = platform::AppEventMonitorRegistration(
      p.eventMonitors,
      p.eventMonitors.add({QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::Wheel, QEvent::TouchBegin},
                          [atRest = &*p.freedMemoryAtRest](QObject*, QEvent*) { atRest->noteInput(); }));
  p.browserActivity = std::make_unique<BrowserActivityRecorder>(
      in.browserActivityFiles ? *in.browserActivityFiles : platform::mainExecutor());
  services.recording.browserActivity = p.browserActivity.get();
  p.windows.emplace(services.platform, p.eventMonitors);
  p.windows->openWindowsForDraggedTabs();
  services.shell.windows = &*p.windows;
  services.shell.vmNamesInTabs = [tabs = p.openTabs] { return tabs->vmNames(); };
  services.shell.conversationIDsInTabs = [tabs = p.openTabs] { return tabs->conversationIDs(); };
  services.push.pushRouter = &p.pushRouter.emplace(services.notifications());
  services.push.deliveredNotifications = std::make_shared<DeliveredNotifications>();
  p.memoryPressure = std::make_unique<MemoryPressure>(MemoryPressure::kSystemFile, MemoryPressure::kPollInterval);
  services.shell.memoryPressure = p.memoryPressure.get();
  p.imageCacheRelief = relieveRemoteImageCacheUnderPressure(*p.memoryPressure);
  services.shell.commands = &p.commands;
  services.shell.commandRegistry = std::make_shared<CommandRegistry>();
  services.conversations.diffRows = std::make_shared<RowCache>();
  services.conversations.diffDraftSends = std::make_shared<DiffDraftSendRequests>();
  services.conversations.rowExpansion = std::make_shared<TranscriptRowExpansion>();
  services.fixture.launchConversationOpened = std::make_shared<bool>(false);
  services.accounts.chatWakeResync = &p.wakeResync.emplace(services.notifications());
  services.accounts.saveNotifications = std::make_shared<SyncEngineSaveNotificationDispatcher>();
  services.networking.remoteLog = in.remoteLog;
  p.markdownCaches = std::make_unique<MarkdownCaches>(services.scheduler(), measureMarkdownTableCell);
  services.conversations.markdownCaches = p.markdownCaches.get();
  // Under critical memory pressure the settled parses and the emoji pictures go (made again as they show).
  p.markdownCacheRelief = p.memoryPressure->subscribe([caches = p.markdownCaches.get()](MemoryPressure::Level level) {
    if (level != MemoryPressure::Level::critical) return;
    caches->releaseSettled();
    EmojiImages::forgetDrawn();
  });
  // The periodic performance report counts the message-text parses that ran on the main thread, and clears them.
  AppLifecycle::Hooks lifecycle;
  lifecycle.takeMainThreadParses = [audit = p.markdownCaches->audit] { return audit->takeMainThreadMisses(); };
  services.shell.lifecycle = &p.lifecycle.emplace(std::move(lifecycle));
  // The highlighter's grammars and themes load once the first window is up: no diff shows in it, and its loading
  // would take a core from the start-up.
  if (in.warmUpHighlighting) platform::afterFirstWindowPainted(warmUpDiffHighlighting);
  p.syncTiming = std::make_unique<SyncTiming>(in.devBuild, services.platform);
  services.diagnostics.syncTiming = p.syncTiming.get();
  p.refreshTimer = std::make_unique<RefreshTimer>(*p.syncTiming);
  services.diagnostics.refreshTimer = p.refreshTimer.get();
  p.chatOpenTimer = std::make_unique<ChatOpenTimer>(*p.syncTiming);
  services.diagnostics.chatOpenTimer = p.chatOpenTimer.get();
  services.web.appContextNotes = &p.appContextNotes;
  services.web.mcpViewDrafts = &p.mcpViewDrafts;
  services.web.htmlOutputPages = &p.htmlOutputPages;
  // The profiler; runs an earlier process left unfinished are marked recovered once, before any capture. Its
  // auto-start switch starts a capture of the default length from launch, stamped with the build.
  services.diagnostics.profiler = KorrinKit::KorrinProfiler::make(
      std::make_shared<KorrinKit::KorrinStore>());
  services.diagnostics.profiler->recoverInterruptedRuns();
  if (KorrinKit::KorrinSettings::autoStartOnLaunch(services.defaults())) {
    services.diagnostics.profiler->buildLabel =
        Diagnostics::currentBuildLabel();
    services.diagnostics.profiler->start();
  }
  services.conversations.activeConversation = &p.activeConversation;
  p.activeConversation.setNotificationSink([record = services.push.deliveredNotifications,
                                            &fixture = services.fixture](const auto& target) {
    PushClears::clear(record, target.vmName, target.conversationID);
    if (fixture.conversationOnScreen) fixture.conversationOnScreen(target.vmName, target.conversationID);
  });
  p.netInspector = std::make_shared<NetInspector>(services.platform);
  services.diagnostics.netInspector = p.netInspector.get();
  services.diagnostics.reevalCounters =
      &p.reevalCounters.emplace(services.platform);
  services.accounts.backgroundStreamGrace = &p.backgroundStreamGrace;
  // The composers' one recorder over the given capture sources; recordings a stopped app left unsent are loaded.
  const auto recordings =
      in.recordingsFolder.empty() ? platform::Paths::applicationSupport() / "Recordings" : in.recordingsFolder;
  p.composerRecorder = std::make_unique<ComposerRecorder>(recordings, in.microphone, services.scheduler(), in.screen);
  services.recording.composerRecorder = p.composerRecorder.get();
  p.composerRecorder->remoteLog = in.remoteLog;
  p.composerRecorder->olderFolder = !in.olderRecordingsFolder.empty() ? in.olderRecordingsFolder
                                    : in.recordingsFolder.empty()     ? platform::Paths::temporary() / "Recordings"
                                                                      : std::filesystem::path();
  if (in.trackCursor) p.composerRecorder->cursorTracker = x11CursorTracker(services.scheduler());
  p.composerRecorder->browserActivity = p.browserActivity.get();
  p.composerRecorder->holdActivity = in.holdActivity;
  p.composerRecorder->startLoadingUnsent();
  // What every VM terminal screen shares: the status notifier, the VMs' web sessions and the one liveness monitor over
  // the machine's sleep, wake, activation and network signals.
  services.terminals.terminalScreens = std::make_shared<TerminalScreenServices>(
      services.platform,
      in.terminalLiveness ? in.terminalLiveness
                          : std::make_shared<TerminalSystemLivenessSources>(),
      services.shell.vmNamesInTabs);
  // The features plug their window content, pages and sheets into the workspace registry; every signed-in main
  // window shows a workspace for its account, built from it.
  installTranscriptList(services);
  installHomeFeed(services.platform, services.terminals, services.web, services.conversations, p.registry);
  services.accounts.startLaunchWork = HomeFeedLoader::startFirstFeedPrefetch;
  installVMScreen(p.registry);
  installViewerTab(p.registry);
  installDiffTab(p.registry);
  installGitGraphTab(p.registry);
  installVoiceMode(services.platform, services.voice, services.web, services.accounts.serviceBaseURL, p.registry);
  // A voice session posts the sync engines' notices the app's dispatcher held back.
  services.voice.voiceMode->setSaveBypass = [dispatcher = services.accounts.saveNotifications](bool on) {
    dispatcher->setVoiceModeActive(on);
  };
  installAccountSheets(services.platform, p.registry);
  installShellSheets(services.platform, p.registry);
  installDiagnostics(services.platform, services.diagnostics, p.registry);
  // The tab of the conversation that records shows the recording's mark, and its page stays mounted.
  p.registry.addTabsEnvironment([recorder = p.composerRecorder.get(), openTabs = p.openTabs](
                                    TabsModel::Environment& tabs, const HomeFeedInputs&) {
    tabs.openTabs = openTabs;
    tabs.recordingOwnerTab = [recorder] { return recorder->ownerTab.get(); };
    tabs.recordingIsLive = [recorder] { return recorder->phase.get() == ComposerRecorder::Phase::recording; };
  });
  // Every main window's menu bar and the quick-open palette.
  p.appCommands.emplace(services, *p.windows, p.registry);
  services.shell.homeFeed = [registry = &p.registry](const HomeFeedInputs& inputs, QWidget* parent) -> QWidget* {
    return new WorkspaceView(*registry, inputs, parent);
  };
  checkComplete(missingParts());
}

void AppComposition::connect() {
  Parts& p = *parts_;
  if (p.app) return;
  AppServices& services = p.services;
  const CompositionInputs& in = p.inputs;
  // The test mode's switches are in place before any account, session or request exists. Fixture mode fills the
  // same services: the fixture's accounts in a keychain kept in memory (the user's keychain is never touched), the
  // fixture service's address, the fake shell for terminals.
  if (in.enterTestMode) {
    auto mode = in.enterTestMode(services);
    p.leaveTestMode = std::move(mode.leave);
    if (auto keychain = mode.keychain) {
      p.testKeychain = keychain;
      auto platformServices = in.platform;
      platformServices.keychain = keychain;
      services.platform = platform::AppContext(platformServices);
      // The token store still reads the process's keychain.
      p.testKeychainInstalled.emplace(keychain);
    }
  }
  // The main-thread stalls recorded in earlier runs, for the stall sheet.
  const auto stallFile = in.stallFile.empty()
                             ? platform::Paths::applicationSupport() / std::string(StallInspector::fileName)
                             : in.stallFile;
  services.diagnostics.stallInspector = &p.stallInspector.emplace(
      stallFile, in.stallWriter ? *in.stallWriter : platform::mainExecutor());
  // The HTTP path's services, made once the context is final.
  services.networking.net =
      Net::makeServices(services.platform, p.netInspector, ClientIdentity::current(), services.fixture.fixtureSessions);
  if (services.networking.remoteLog) services.networking.remoteLog->useNetServices(services.networking.net);
  // The delivery of the shares the share command queues: a pass after the launch's account refresh and on every
  // activation.
  installSharing(services.sharing, services.notifications(),
                 p.shareUploads.emplace(
                     sharingServices(services.platform, services.networking.net, services.accounts.serviceBaseURL)));
  // One AccountServices per signed-in account, for every window.
  services.accounts.sessions = &p.sessions.emplace(services, in.storesDirectory.empty()
                                                        ? AccountSessionStore::storesDirectory(services.platform)
                                                        : in.storesDirectory);
  // The MCP app views of every transcript. An account's views close with its session, so no tool call carries a
  // token that was signed out or rejected.
  McpAppSessionServices mcp;
  mcp.drafts = &p.mcpViewDrafts;
  mcp.contextNotes = &p.appContextNotes;
  mcp.clock = &services.scheduler();
  mcp.makePage = RichWebViews::mcpAppPageFactory(in.mcpAppLog ? in.mcpAppLog : [](const std::string& line) {
    platform::Logger("mcp-app").error(line);
  });
  mcp.openURL = in.openURL ? in.openURL : [](const QUrl& url) { platform::openOrExplain(url, "the link"); };
  mcp.net = services.networking.net;
  mcp.hostVersion = platform::BundleInfo::value("CFBundleShortVersionString", "dev");
  services.web.mcpAppSessions = &p.mcpAppSessions.emplace(std::move(mcp));
  p.sessions->willDiscard = [sessions = &*p.mcpAppSessions](const AccountServices& account) {
    sessions->closeSessions(account.api.get());
  };
  // Timing lines of in-house builds reach the service through the remote log.
  if (services.networking.remoteLog) {
    services.diagnostics.syncTiming->setRemoteSink(
        [](const std::string &message,
           const std::map<std::string, std::string> &attributes) {
          RemoteLog::info(message, attributes);
        });
  }
  // The app installs the root content of every main window; the transcripts' approval cards act through its
  // approvals from the first window on.
  p.app.emplace(p.application, services);
  p.app->integrationApprovals();
  // The application menu's Quit goes through the app's one quit request, as closing the last window does.
  if (p.appCommands) p.appCommands->requestQuit = [&app = *p.app] { app.delegate().requestQuit(); };
  checkComplete(missingParts());
}

std::vector<std::string> AppComposition::missingParts() const {
  const Parts& p = *parts_;
  const AppServices& s = p.services;
  std::vector<std::string> missing = p.registry.unregistered();
  const auto need = [&missing](bool present, const char* name) {
    if (!present) missing.emplace_back(name);
  };
  need(static_cast<bool>(s.shell.homeFeed), "the home feed of signed-in windows");
  need(static_cast<bool>(s.conversations.transcriptList),
       "the conversation screen's transcript list");
  need(static_cast<bool>(s.conversations.scrollTranscript),
       "the transcript's scroll commands");
  need(static_cast<bool>(s.diagnostics.auxWindowContent),
       "the auxiliary windows' content");
  need(s.terminals.terminalScreens != nullptr,
       "the VM terminal screens' shared services");
  need(s.web.vmWebDataStores != nullptr, "the VM web panes' data stores");
  need(s.terminals.conversationMachines != nullptr,
       "the conversations' machine directory");
  need(s.voice.voiceMode != nullptr, "the voice screens' shared services");
  need(s.accounts.saveNotifications != nullptr, "the sync engines' save notifications");
  need(s.conversations.diffDraftSends != nullptr, "the diff viewers' send requests");
  need(s.conversations.rowExpansion != nullptr, "the transcripts' expanded rows");
  need(s.fixture.launchConversationOpened != nullptr, "the fixture launch conversation's mark");
  need(s.conversations.drafts != nullptr, "the composers' drafts");
  need(s.recording.composerRecorder != nullptr, "the composers' recorder");
  need(s.recording.browserActivity != nullptr,
       "the browser panes' activity log");
  need(s.conversations.markdownCaches != nullptr, "the message text caches");
  need(s.web.htmlOutputPages != nullptr, "the HTML output cards' pages");
  need(s.web.appContextNotes != nullptr, "the MCP app views' context notes");
  need(s.web.mcpViewDrafts != nullptr, "the MCP app views' composer drafts");
  if (p.app) {
    need(s.integrations.approvals != nullptr, "the transcripts' integration approval cards");
    need(s.accounts.sessions != nullptr, "the account sessions");
    need(s.networking.net != nullptr, "the HTTP path");
    need(s.web.mcpAppSessions != nullptr, "the MCP app sessions");
    need(s.sharing.shareUploads != nullptr && static_cast<bool>(s.sharing.afterAccountRefresh), "the shares' delivery");
    need(s.diagnostics.stallInspector != nullptr, "the stall inspector");
  }
  return missing;
}

bool AppComposition::connected() const { return parts_->app.has_value(); }

void AppComposition::prepareFirstWindow() {
  connect();
  parts_->app->prepareFirstWindowSession();
}

void AppComposition::launch() {
  Parts& p = *parts_;
  connect();
  if (p.launched) return;
  p.launched = true;
  p.activation = postApplicationActivation(p.application, p.services.notifications());
  // The registry restores the windows of the last run (one window when none was saved).
  p.app->applicationDidFinishLaunching();
  // Once the windows are restored: the floating panel of a running recording.
  Windows* windows = &*p.windows;
  p.recordingPanel.emplace(
      *p.composerRecorder, p.services.defaults(), p.services.notifications(), [windows] { windows->showOrCreateWindow(); },
      [windows]() -> QScreen* {
        MainWindow* main = windows->active.peek();
        QWidget* w = main ? main->window() : nullptr;
        return w ? w->screen() : nullptr;
      },
      [windows]() -> QWidget* {
        MainWindow* main = windows->active.peek();
        return main ? main->window() : nullptr;
      });
  p.recordingPanel->install();
}

bool AppComposition::launched() const { return parts_->launched; }

AppServices& AppComposition::services() { return parts_->services; }
WorkspaceRegistry& AppComposition::registry() { return parts_->registry; }
Windows& AppComposition::windows() { return *parts_->windows; }
OrvekApp& AppComposition::app() {
  if (!parts_->app) throw std::logic_error("AppComposition::app: the composition is not connected yet");
  return *parts_->app;
}
RecordingPanel* AppComposition::recordingPanel() {
  return parts_->recordingPanel ? &*parts_->recordingPanel : nullptr;
}
std::shared_ptr<platform::KeychainBackend> AppComposition::testKeychain() const { return parts_->testKeychain; }

void AppComposition::keepProcessObjectsUntilExit() {
  // Their repair worker and loggers may still run while the process exits.
  (void)parts_->markdownCaches.release();
  (void)parts_->chatOpenTimer.release();
  (void)parts_->refreshTimer.release();
  (void)parts_->syncTiming.release();
}

AppComposition::~AppComposition() {
  Parts& p = *parts_;
  AppServices& services = p.services;
  // Windows first (their models hold the sessions' services), then the app object and the sessions; the work each
  // leaves behind runs before the objects it reaches go.
  QObject::disconnect(p.activation);
  p.windows->discardAllForTesting();
  // The VMs' terminals outlive their screens; their connections end with the windows.
  if (services.terminals.terminalScreens) services.terminals.terminalScreens->releaseTerminals();
  p.drain();
  p.recordingPanel.reset();
  p.app.reset();
  services.web.mcpAppSessions = nullptr;
  p.mcpAppSessions.reset();
  p.appCommands.reset();
  services.accounts.sessions = nullptr;
  p.sessions.reset();
  p.drain();
  services.sharing.shareUploads = nullptr;
  services.sharing.afterAccountRefresh = nullptr;
  p.shareUploads.reset();
  if (p.leaveTestMode) p.leaveTestMode(services);
  services.shell.windows = nullptr;
  p.windows.reset();
  p.drain();
  if (services.networking.remoteLog) services.networking.remoteLog->useNetServices(nullptr);
  services.networking.net.reset();
  services.diagnostics.profiler.reset();
  services.diagnostics.stallInspector = nullptr;
  p.stallInspector.reset();
  services.diagnostics.netInspector = nullptr;
  p.drain();
}

std::unique_ptr<AppComposition> composeApp(QApplication& application, CompositionInputs inputs) {
  auto composition = std::make_unique<AppComposition>(application, std::move(inputs));
  composition->connect();
  return composition;
}

}  // namespace orvek

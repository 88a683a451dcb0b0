#include <cstdio>

#include "App/Account/Sheets/AccountSheets.h"
#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/Networking/StallInspector.h"
#include "App/Commands/CommandsInstall.h"
#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Composer/McpViewDrafts.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Rich/Cards/OutputIframePrepare.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/Conversation/VMStreamLifecycle.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/Account/Push.h"
#include "App/Look/AppStyle.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/CrashReporter.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/Services/AppServices.h"
#include "App/VoiceMode/VoiceModeInstall.h"
#include "KorrinKit/KorrinProfiler.h"
#include "KorrinKit/KorrinStore.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"
#include "App/Shell/ContentView.h"
#include "App/Shell/MemoryPressure.h"
#include "App/Shell/OrvekApp.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/Windows.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/ApplicationActivation.h"
#include "App/Sharing/SharingFeature.h"
#include "App/Sharing/Views/SharingCommands.h"
#include "App/SignIn/SingleInstance.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Transcript/PatchInputView.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/RecordingActivity.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "App/Recording/Panel/ScreenPickerSheet.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Paths.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/AppEventMonitors.h"
#if ORVEK_WITH_FIXTURES
#include "App/Fixtures/UITestFixtureWebContent.h"
#include "App/Fixtures/UITestHooks.h"
#endif

#include <QtGui/QDesktopServices>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The composition root: the one place the app's services are made. Everything below main takes them as arguments.
int main(int argc, char** argv) {
  // Every message, Qt's own included, passes the credential redactor before it is written.
  platform::installLogMessageHandler();
  // "-Key value" launch arguments override stored defaults for this run (fixture switches use them).
  platform::UserDefaults::setLaunchArguments(argc, argv);
  // WebEngine takes URL schemes and its shared GL contexts only before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  orvek::RichWebViews::registerSchemes();
#if ORVEK_WITH_FIXTURES
  orvek::fixtureweb::registerSchemes();
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvek"));
  QApplication::setOrganizationDomain(QStringLiteral("orvek.example"));
  // One running app per user: a later launch (the browser opening a sign-in callback) hands its URLs to the first
  // one and exits at once; so does a launch that cannot be sure it is the only one.
  orvek::SingleInstance instance;
  // The share command (orvek-share.desktop) is a process of its own beside the app: its sheet, then a pass handed
  // to the app.
  std::string argumentError;
  if (auto share = orvek::ShareCommandArguments::fromArguments(QApplication::arguments(), &argumentError)) {
    orvek::AppStyle::install(app, platform::UserDefaults::standard());
    return orvek::runShareCommand(*share, instance);
  }
  // The desktop's shortcuts ("Ask Drevan", "Voice Mode") reach the app only as messages on the instance socket.
  const auto launchMessages = orvek::instanceMessagesFromArguments(QApplication::arguments(), &argumentError);
  if (!argumentError.empty()) {
    std::fprintf(stderr, "orvek: %s\n", argumentError.c_str());
    return 2;
  }
  const auto openedURLs = orvek::SingleInstance::urlsFromArguments(QApplication::arguments());
  if (auto exitStatus = instance.claim(openedURLs, *launchMessages)) return *exitStatus;
  // Settings files are written on a thread of their own; changes made in quick succession go out as one write.
  platform::SerialExecutor settingsWriter("settings");
  platform::UserDefaults::setWriteExecutor(&settingsWriter);
  // The main-thread stalls recorded in earlier runs, for the stall sheet; its file is rewritten on a writer of its own.
  platform::SerialExecutor stallWriter("stall-inspector");
  orvek::StallInspector stallInspector(orvek::StallInspector::defaultFilePath(), stallWriter);

  // The process's services. The settings suites, the scheduler, the URL session and the notification centre are the
  // process's own objects (code not yet handed the services still reaches them directly), named here only.
  platform::AppContext::Services platformServices{
      .scheduler = &platform::Scheduler::shared(),
      .urlSession = platform::UrlSession::shared(),
      .keychain = platform::Keychain::backend(),
      .standardDefaults = &platform::UserDefaults::standard(),
      .appGroupDefaults = &platform::UserDefaults::appGroup(),
      .notificationCenter = &platform::NotificationCenter::defaultCenter(),
  };
  orvek::AppServices services;
  services.stallInspector = &stallInspector;
  services.platform = platform::AppContext(platformServices);
  services.settingsWriter = &settingsWriter;
  // The application's one event filter and the window registry on it; the router of opened notifications and the
  // record of shown ones; memory-pressure events; the command router of a feed outside every window; the wake resync.
  platform::AppEventMonitors eventMonitors;
  services.eventMonitors = &eventMonitors;
  // The browser panes' one activity log, made before the windows whose panes report to it; its sidecars are written
  // on a thread of their own.
  platform::SerialExecutor browserActivityFiles("browser-activity");
  orvek::BrowserActivityRecorder browserActivity(browserActivityFiles);
  services.browserActivity = &browserActivity;
  orvek::Windows windows(services.platform, eventMonitors);
  windows.openWindowsForDraggedTabs();
  services.windows = &windows;
  orvek::PushRouter pushRouter(services.notifications());
  services.pushRouter = &pushRouter;
  services.deliveredNotifications = std::make_shared<orvek::DeliveredNotifications>();
  orvek::MemoryPressure memoryPressure(orvek::MemoryPressure::kSystemFile, orvek::MemoryPressure::kPollInterval);
  services.memoryPressure = &memoryPressure;
  orvek::CommandRouter commands;
  services.commands = &commands;
  orvek::ChatWakeResync wakeResync(services.notifications());
  services.chatWakeResync = &wakeResync;
  services.remoteLog = &orvek::RemoteLog::shared();
  // Kept to the end of the process: their repair worker must not stop during exit.
  services.markdownCaches = new orvek::MarkdownCaches(services.scheduler(), orvek::measureMarkdownTableCell);
  orvek::warmUpDiffHighlighting();
  // The timing lines and their stopwatches; in-house builds forward the lines. Kept to the end of the process: loggers
  // may still write during exit.
  services.syncTiming = new orvek::SyncTiming(orvek::ClientIdentity::isDevBuild(), services.platform);
  services.refreshTimer = new orvek::RefreshTimer(*services.syncTiming);
  services.chatOpenTimer = new orvek::ChatOpenTimer(*services.syncTiming);
  orvek::McpAppContextCenter appContextNotes;
  services.appContextNotes = &appContextNotes;
  orvek::McpViewDrafts mcpViewDrafts;
  services.mcpViewDrafts = &mcpViewDrafts;
  orvek::PreparedPageCache htmlOutputPages;
  services.htmlOutputPages = &htmlOutputPages;
  // The profiler; runs an earlier process left unfinished are marked recovered once, before any capture.
  services.profiler = KorrinKit::KorrinProfiler::make(std::make_shared<KorrinKit::KorrinStore>());
  services.profiler->recoverInterruptedRuns();
  // The profiler screen's auto-start switch: a capture of the default length from launch, stamped with the build.
  if (KorrinKit::KorrinSettings::autoStartOnLaunch(services.defaults())) {
    services.profiler->buildLabel = orvek::Diagnostics::currentBuildLabel();
    services.profiler->start();
  }
  orvek::ActiveConversationTracker activeConversation;
  services.activeConversation = &activeConversation;
  activeConversation.setNotificationSink([record = services.deliveredNotifications](const auto& target) {
    orvek::PushClears::clear(record, target.vmName, target.conversationID);
  });
  // Held by every exchange and stream recorder that records in it, so it outlives the requests still in flight.
  auto netInspector = std::make_shared<orvek::NetInspector>(services.platform);
  services.netInspector = netInspector.get();
  orvek::ReevalCounters reevalCounters(services.platform);
  services.reevalCounters = &reevalCounters;
  orvek::BackgroundStreamGrace backgroundStreamGrace;
  services.backgroundStreamGrace = &backgroundStreamGrace;
  orvek::ComposerRecorder composerRecorder(platform::Paths::applicationSupport() / "Recordings",
                                           [] { return std::make_unique<orvek::RecordingCapture>(); },
                                           services.scheduler(),
                                           orvek::sessionScreenCapture(QDBusConnection::sessionBus(),
                                                                       orvek::screenPickerSheets()));
  services.composerRecorder = &composerRecorder;
  composerRecorder.remoteLog = services.remoteLog;
  composerRecorder.cursorTracker = orvek::x11CursorTracker(services.scheduler());
  composerRecorder.browserActivity = &browserActivity;
  composerRecorder.holdActivity = orvek::screenSaverActivity(QDBusConnection::sessionBus());
  composerRecorder.startLoadingUnsent();
  // The features plug their window content, pages and sheets into the workspace registry; every signed-in main
  // window shows a workspace for its account, built from it.
  orvek::WorkspaceRegistry registry;
  orvek::installHomeFeed(services, registry);
  orvek::installStandInPages(services, registry);
  orvek::installVoiceMode(services, registry);
  orvek::installAccountSheets(services, registry);
  orvek::installShellSheets(services, registry);
  orvek::installDiagnostics(services, registry);
  // Every main window's menu bar and the quick-open palette.
  orvek::AppCommands appCommands(services, windows, registry);
  services.homeFeed = [&registry](const orvek::HomeFeedInputs& inputs, QWidget* parent) -> QWidget* {
    return new orvek::WorkspaceView(registry, inputs, parent);
  };
  orvek::AppStyle::install(app, services.defaults());
#if ORVEK_WITH_FIXTURES
  // The test-mode switches are in place before any account, session or request exists. Fixture mode fills the same
  // services: the fixture's accounts in a keychain kept in memory (the user's keychain is never touched), the fixture
  // service's address, the fake shell for terminals.
  orvek::UITestHooks::applyLaunchArguments(services);
  if (auto keychain = orvek::UITestHooks::prepareFixtureServices(services)) {
    platformServices.keychain = keychain;
    services.platform = platform::AppContext(platformServices);
    // The token store still reads the process's keychain.
    platform::Keychain::setBackend(keychain);
  }
#endif
  // The HTTP path's services, made once the context is final.
  services.net = orvek::Net::makeServices(services.platform, netInspector, orvek::ClientIdentity::current(),
                                         services.fixtureSessions);
  services.remoteLog->useNetServices(services.net);
  // The delivery of the shares the share command queues: a pass after the launch's account refresh and on every
  // activation.
  orvek::ShareUploadManager shareUploads(orvek::sharingServices(services));
  orvek::installSharing(services, shareUploads);
  // One AccountServices per signed-in account, for every window.
  orvek::AccountSessionStore sessions(services, orvek::AccountSessionStore::storesDirectory(services.platform));
  services.sessions = &sessions;
  // The MCP app views of every transcript. An account's views close with its session, so no tool call carries a
  // token that was signed out or rejected.
  orvek::McpAppSessionServices mcpServices;
  mcpServices.drafts = &mcpViewDrafts;
  mcpServices.contextNotes = &appContextNotes;
  mcpServices.clock = &services.scheduler();
  mcpServices.makePage = orvek::RichWebViews::mcpAppPageFactory(
      [](const std::string& line) { platform::Logger("mcp-app").error(line); });
  mcpServices.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  mcpServices.net = services.net;
  mcpServices.hostVersion = platform::BundleInfo::value("CFBundleShortVersionString", "dev");
  orvek::McpAppSessions mcpAppSessions(std::move(mcpServices));
  services.mcpAppSessions = &mcpAppSessions;
  sessions.willDiscard = [&mcpAppSessions](const orvek::AccountServices& account) {
    mcpAppSessions.closeSessions(account.api.get());
  };

  // Crash records left by an earlier run go to the remote log; from here on a fatal signal leaves one.
  orvek::CrashReporter::start(*services.remoteLog);
  // Timing lines of in-house builds reach the service through the remote log.
  services.syncTiming->setRemoteSink(
      [](const std::string& message, const std::map<std::string, std::string>& attributes) {
        orvek::RemoteLog::info(message, attributes);
      });
  int status = 0;
  {
    // The app installs the root content of every main window; the registry restores the windows of the last run
    // when launching has finished (one window when none was saved).
    orvek::OrvekApp orvekApp(app, services);
    // Sign-in callbacks reach the app from this launch's arguments and from later launches; each shows a window.
    instance.listen([&orvekApp](const QUrl& url) { orvekApp.delegate().openURLs({url}); });
    auto activeWindow = [&windows]() -> QWidget* {
      orvek::MainWindow* main = windows.active.peek();
      return main ? main->window() : nullptr;
    };
    instance.onMessage([&services, activeWindow](const orvek::InstanceMessage& message) {
      orvek::handleInstanceMessage(services, message, activeWindow);
    });
    orvek::postApplicationActivation(app, services.notifications());
    orvekApp.applicationDidFinishLaunching();
    // Once the windows are restored: the floating panel of a running recording.
    orvek::RecordingPanel recordingPanel(composerRecorder, services.defaults(), services.notifications(),
                                         [&windows] { windows.showOrCreateWindow(); }, [&windows]() -> QScreen* {
                                           orvek::MainWindow* main = windows.active.peek();
                                           QWidget* w = main ? main->window() : nullptr;
                                           return w ? w->screen() : nullptr;
                                         });
    recordingPanel.install();
    if (!openedURLs.empty()) orvekApp.delegate().openURLs(openedURLs);
    for (const auto& message : *launchMessages) orvek::handleInstanceMessage(services, message, activeWindow);
    status = app.exec();
    services.windows->discardAllForTesting();
  }
  // Whatever is still queued reaches the file before the writer goes away.
  platform::UserDefaults::synchronize();
  platform::UserDefaults::setWriteExecutor(nullptr);
  return status;
}

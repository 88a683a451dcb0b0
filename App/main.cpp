#include <cstdio>

#include "App/Composition/AppComposition.h"
#include "App/Look/AppFont.h"
#include "App/Look/AppStyle.h"
#include "App/Look/FontSetup.h"
#include "App/Look/Icons.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Diagnostics/CrashReporter.h"
#include "App/Networking/RemoteLog.h"
#include "App/Diagnostics/StallInspector.h"
#include "App/Diagnostics/UsageReports.h"
#include "App/Recording/RecordingActivity.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Recording/Panel/ScreenPickerSheet.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/Views/SharingCommands.h"
#include "App/Shell/MainWindow.h"
#include "App/Root/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/SingleInstance.h"
#include "App/SignIn/Views/InstanceProblemAlert.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/StartupReport.h"
#include "Platform/ThreadName.h"
#include "Platform/TimeSlice.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/DesktopEntryWindows.h"
#if ORVEK_WITH_FIXTURES
#include "App/Fixtures/UITestHooks.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"
#endif

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtGui/QIcon>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

QT_BEGIN_NAMESPACE
// Qt's setter of the context that every shared GL context shares with (QOpenGLContext::globalShareContext()).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

#if ORVEK_WITH_FIXTURES
namespace {

// "-UITestLaunchPicture FILE" in fixture mode: the check of an installed copy. Once the first main window is shown, a
// highlighted code block (the transcript's diff view of a short change) is drawn beside it from the grammars and
// themes the program found, both are saved to FILE as one picture, one line on stdout names the resource folders and
// the number of token colours, and the app quits: with status 0, or 1 when no window or no colours came in 60 s.
void startLaunchPictureCheck(const QString& file) {
  static const std::string kOld = "func greet(name: String) -> String {\n    return \"Hello, \" + name\n}\n";
  static const std::string kNew =
      "func greet(name: String, excited: Bool = false) -> String {\n    let greeting = \"Hello, \\(name)\"\n"
      "    return excited ? greeting + \"!\" : greeting\n}\n";
  auto* poll = new QTimer(qApp);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, qApp, [poll, file] {
    QMainWindow* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<QMainWindow*>(top); main && main->isVisible()) window = main;
    }
    if (!window) return;
    poll->stop();
    poll->deleteLater();
    QPointer<QMainWindow> shown(window);
    auto* block = new orvek::TolverDiffSnapshotView("Sources/Greeting.swift", kOld, kNew, 0);
    block->setObjectName(QStringLiteral("launch-picture-code-block"));
    block->setPalette(window->palette());
    block->resize(640, std::max(60, block->sizeHint().height()));
    block->show();
    QObject::connect(block, &orvek::TolverDiffSnapshotView::rowsShown, qApp, [block, shown, file] {
      std::set<std::string> colours;
      for (const auto& row : *block->rowList()->content().rows) {
        if (const auto* line = row.line()) {
          for (const auto& token : line->tokens) {
            if (token.foreground) colours.insert(*token.foreground);
          }
        }
      }
      block->resize(640, block->sizeHint().height());  // all rows, now that the diff is made
      QCoreApplication::processEvents();
      const QImage code = block->grab().toImage();
      const QImage main = shown ? shown->grab().toImage() : QImage();
      QImage picture(std::max(main.width(), code.width()), main.height() + code.height(), QImage::Format_ARGB32);
      picture.fill(block->palette().color(QPalette::Window));
      {
        QPainter painter(&picture);
        painter.drawImage(0, 0, main);
        painter.drawImage(0, main.height(), code);
      }
      const bool saved = picture.save(file, "PNG");
      std::printf("launch picture: %s; desktop entry: %s.desktop; highlighter resources: %s; icons: %s; "
                  "token colours: %zu\n",
                  saved ? file.toLocal8Bit().constData() : "(not saved)",
                  QGuiApplication::desktopFileName().toLocal8Bit().constData(),
                  TolverDiffsHighlight::moduleBundle().c_str(), orvek::Icons::directory().toLocal8Bit().constData(),
                  colours.size());
      std::fflush(stdout);
      QCoreApplication::exit(saved && !colours.empty() ? 0 : 1);
    });
  });
  poll->start();
  QTimer::singleShot(60'000, qApp, [] {
    std::fprintf(stderr, "launch picture: no window with a highlighted code block within 60 s\n");
    QCoreApplication::exit(1);
  });
}

}  // namespace
#endif

// The program entry: the process's own parties (its settings, scheduler, URL session, keychain, desktop session),
// then the app composed over them (App/Composition), launched.
int main(int argc, char** argv) {
  // A user waits on this thread, and at start-up on the threads it starts too: fontconfig's reading, the cache's
  // opening, the X connection's reader. On a busy machine each of their wake-ups would wait for the program running
  // on the processor to use up a slice of several milliseconds; with a short one they run first. The threads started
  // from here on inherit it (the cache's background writers take the default back).
  platform::askForShortTimeSlice();
  // fontconfig reads its configuration and caches beside the start-up, before the first window's text needs them.
  orvek::FontConfigurationPreload fontConfiguration;
  // Every message, Qt's own included, passes the credential redactor before it is written.
  platform::installLogMessageHandler();
  // "-Key value" launch arguments override stored defaults for this run (fixture switches use them).
  platform::UserDefaults::setLaunchArguments(argc, argv);
  // WebEngine takes its shared GL contexts only before the application object exists. The web engine itself is a
  // module loaded with the first web view (App/WebHost/WebEngineModule.h), which registers its URL schemes then.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The GL context the web views share is named now but made only before the first web view (prepareWebEngine):
  // with none named, the application object would make one at once, which loads the whole OpenGL stack (on X11 with
  // a CPU rasteriser, the compiler library behind it too) before the first window, which draws without GL.
  auto* webShareContext = new QOpenGLContext;
  qt_gl_set_global_share_context(webShareContext);
  QApplication app(argc, argv);
  // The first widgets made ask for the accessibility bridge, which connects to the session bus there and then: the
  // main thread would wait for the bus's thread to connect, so the connection is made beside the start-up from here
  // and is mostly there by then. Joined before the application object goes.
  std::jthread sessionBusConnection([] { QDBusConnection::sessionBus(); });
  // The icons' files are read beside the start-up too, so the first window draws its icons without reading them.
  std::jthread iconFiles([] {
    platform::nameCurrentThread("icon-files");
    orvek::Icons::readFilesAhead();
  });
  // Once the configuration is read, the same thread fills Qt's font database for the first window's text and loads its
  // fonts at the app's text scale; that work is over before the application object goes.
  const double textScale =
      orvek::effectiveTextScale(platform::UserDefaults::standard().doubleForKey(orvek::kAppTextScaleKey));
  const auto fontDatabase = fontConfiguration.prepareFontDatabase(
      [textScale] { return orvek::FontConfigurationPreload::firstWindowFonts(textScale); });
  // Gone while the platform is still there, as the one Qt makes itself would be.
  static QOpenGLContext* shareContextToDelete = webShareContext;
  qAddPostRoutine([] {
    qt_gl_set_global_share_context(nullptr);
    delete shareContextToDelete;
  });
  QApplication::setApplicationName(QStringLiteral("Orvek"));
  QApplication::setOrganizationDomain(QStringLiteral("orvek.example"));
  // The installed desktop entry (dev.orvek.app.desktop): the desktop takes the windows' icon and name from it.
  QGuiApplication::setDesktopFileName(QString::fromStdString(platform::BundleInfo::identifier()));
  // On X the windows name that entry themselves, and carry the app icon in every size the desktop may draw it at
  // (the hicolor theme's icons up to the 128 pixels X windows carry, built into the program: a build folder or a
  // prefix off the icon path has them too). The icon is read once the first window has painted: reading it loads
  // the image format plugins, which the first picture does without; every window then takes it.
  platform::nameWindowsAfterDesktopEntry(app);
  platform::afterFirstWindowPainted([] {
    QIcon appIcon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
      appIcon.addFile(QStringLiteral(":/app-icon/dev.orvek.app-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(appIcon);
  });
  // One running app per user: a later launch (the browser opening a sign-in callback) hands its URLs to the first
  // one and exits at once; so does a launch that cannot be sure it is the only one, after a window that says why when
  // the instance folder is at fault.
  orvek::SingleInstance instance;
  // The share command (dev.orvek.app.share.desktop) is a process of its own beside the app: its sheet, then a pass handed
  // to the app.
  std::string argumentError;
  if (auto share = orvek::ShareCommandArguments::fromArguments(QApplication::arguments(), &argumentError)) {
    orvek::AppStyle::install(app, platform::UserDefaults::standard());
    fontConfiguration.wait();
    return orvek::runShareCommand(*share, instance);
  }
  // The desktop's shortcuts ("Ask Drevan", "Voice Mode") reach the app only as messages on the instance socket.
  const auto launchMessages = orvek::instanceMessagesFromArguments(QApplication::arguments(), &argumentError);
  if (!argumentError.empty()) {
    std::fprintf(stderr, "orvek: %s\n", argumentError.c_str());
    return 2;
  }
  const auto openedURLs = orvek::SingleInstance::urlsFromArguments(QApplication::arguments());
  // A plain launch while the app runs brings up a window of the running app.
  if (auto exitStatus = orvek::claimInstanceOrExplain(
          instance, openedURLs, orvek::SingleInstance::messagesForLaunch(openedURLs, *launchMessages))) {
    return *exitStatus;
  }
  // Settings files are written on a thread of their own; changes made in quick succession go out as one write.
  platform::SerialExecutor settingsWriter("settings");
  platform::UserDefaults::setWriteExecutor(&settingsWriter);
  // The stall file and the browser panes' activity sidecars are written on threads of their own too.
  platform::SerialExecutor stallWriter("stall-inspector");
  platform::SerialExecutor browserActivityFiles("browser-activity");

  // The parties outside the app: the process's settings suites, scheduler, URL session, keychain and notification
  // centre, the desktop session's capture sources and idle inhibitor, the remote log and the desktop's URL opener.
  orvek::CompositionInputs inputs;
  inputs.platform = platform::AppContext::Services{
      .scheduler = &platform::Scheduler::shared(),
      .urlSession = platform::UrlSession::shared(),
      .keychain = platform::Keychain::backend(),
      .standardDefaults = &platform::UserDefaults::standard(),
      .appGroupDefaults = &platform::UserDefaults::appGroup(),
      .notificationCenter = &platform::NotificationCenter::defaultCenter(),
  };
  inputs.settingsWriter = &settingsWriter;
  inputs.stallWriter = &stallWriter;
  inputs.stallFile = orvek::StallInspector::defaultFilePath();
  inputs.browserActivityFiles = &browserActivityFiles;
  inputs.microphone = [] { return orvek::recordingCaptureOf(); };
  // The screen capture and the screen saver's inhibitor take the session bus with the first recording that needs
  // them.
  inputs.screen = [] {
    return orvek::sessionScreenCapture(QDBusConnection::sessionBus(), orvek::screenPickerSheets())();
  };
  inputs.holdActivity = [] { return orvek::screenSaverActivity(QDBusConnection::sessionBus())(); };
  inputs.trackCursor = true;
  inputs.remoteLog = &orvek::RemoteLog::shared();
  inputs.devBuild = orvek::ClientIdentity::isDevBuild();
#if ORVEK_WITH_FIXTURES
  // The test-mode switches of this launch's arguments, over the user's keychain and the app token from the
  // environment.
  inputs.enterTestMode = [](orvek::AppServices& services) {
    orvek::CompositionInputs::TestMode mode;
    mode.keychain = orvek::UITestHooks::enterTestMode(orvek::UITestHooks::LaunchEnvironment::ofProcess(services));
    mode.leave = orvek::UITestHooks::leaveTestMode;
    return mode;
  };
#endif
  auto composition = orvek::composeApp(app, std::move(inputs));
  // The first window's account opens its cache from here on, beside what comes before the window.
  composition->prepareFirstWindow();
  orvek::AppServices& services = composition->services();
  orvek::AppStyle::install(app, services.defaults());
  // Crash records left by an earlier run go to the remote log; from here on a fatal signal leaves one.
  orvek::CrashReporter::start(*services.networking.remoteLog);
  // Hangs of the main thread, heavy CPU use and heavy disk writing in this run are reported by the next start.
  orvek::UsageMonitor usageMonitor(orvek::CrashReporter::defaultRecordDirectory());
  usageMonitor.start();
  orvek::HangWatchdog hangWatchdog(orvek::CrashReporter::defaultRecordDirectory());
  int status = 0;
  {
    orvek::OrvekApp& orvekApp = composition->app();
    orvek::Windows& windows = composition->windows();
    // Sign-in callbacks reach the app from this launch's arguments and from later launches; each shows a window.
    instance.listen([&orvekApp](const QUrl& url) { orvekApp.delegate().openURLs({url}); });
    auto activeWindow = [&windows]() -> QWidget* {
      orvek::MainWindow* main = windows.active.peek();
      return main ? main->window() : nullptr;
    };
    instance.onMessage([&services, &orvekApp, activeWindow](const orvek::InstanceMessage& message) {
      if (message.kind == orvek::InstanceMessage::reopen) {
        orvekApp.delegate().handleReopen(true);
        return;
      }
      orvek::handleInstanceMessage(services, message, activeWindow);
    });
    // The windows' first text needs fontconfig's configuration: what is left of its reading is waited for here, as a
    // use of fontconfig while it is being read would read it all again on this thread.
    fontConfiguration.wait();
    // The windows of the last run, the floating panel of a running recording.
    composition->launch();
    if (!openedURLs.empty()) orvekApp.delegate().openURLs(openedURLs);
    for (const auto& message : *launchMessages) orvek::handleInstanceMessage(services, message, activeWindow);
#if ORVEK_WITH_FIXTURES
    if (orvek::UITestHooks::isFixtureMode()) {
      std::vector<std::string> arguments;
      for (const QString& argument : QApplication::arguments()) arguments.push_back(argument.toStdString());
      const auto picture = orvek::UITestHooks::argumentValue(arguments, "-UITestLaunchPicture");
      if (picture && !picture->empty()) startLaunchPictureCheck(QString::fromStdString(*picture));
    }
#endif
    status = app.exec();
  }
  composition->keepProcessObjectsUntilExit();
  composition.reset();
  // Whatever is still queued reaches the file before the writer goes away.
  platform::UserDefaults::synchronize();
  platform::UserDefaults::setWriteExecutor(nullptr);
  return status;
}

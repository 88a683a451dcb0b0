#include "App/Look/AppStyle.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/Networking/CrashReporter.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/ContentView.h"
#include "App/Shell/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/ApplicationActivation.h"
#include "App/SignIn/SingleInstance.h"
#include "App/Workspace/AppServices.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#if ORVEK_WITH_FIXTURES
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureWebContent.h"
#include "App/Fixtures/UITestHooks.h"
#endif

#include <QtWidgets/QApplication>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

#if ORVEK_WITH_FIXTURES
// Fixture mode signs in with the fixture's accounts, kept in memory (the user's keychain is never touched), and
// counts the AI-provider consent as given unless the settings say otherwise, so the app opens on the signed-in home.
void prepareFixtureAccounts() {
  if (!orvek::UITestHooks::isFixtureMode()) return;
  auto blob = orvek::UITestHooks::fixtureAccountsBlob();
  if (!platform::UserDefaults::standard().object("UITest.Accounts")) blob.accounts.resize(1);
  orvek::OrvekApp::useInMemoryAccounts(blob);
  orvek::OrvekApp::useServiceBaseURL("https://" + std::string(orvek::kFixtureServiceHost));
  platform::UserDefaults::standard().registerDefaults({{"chat.ai.consentGranted", true}});
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Every message, Qt's own included, passes the credential redactor before it is written.
  platform::installLogMessageHandler();
  // "-Key value" launch arguments override stored defaults for this run (fixture switches use them).
  platform::UserDefaults::setLaunchArguments(argc, argv);
#if ORVEK_WITH_FIXTURES
  // WebEngine takes URL schemes only before the application object exists.
  orvek::fixtureweb::registerSchemes();
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvek"));
  QApplication::setOrganizationDomain(QStringLiteral("orvek.example"));
  // One running app per user: a later launch (the browser opening a sign-in callback) hands its URLs to the first
  // one and exits at once.
  orvek::SingleInstance instance;
  const auto openedURLs = orvek::SingleInstance::urlsFromArguments(QApplication::arguments());
  if (instance.handOff(openedURLs)) return 0;
  // Settings files are written on a thread of their own; changes made in quick succession go out as one write.
  platform::SerialExecutor settingsWriter("settings");
  platform::UserDefaults::setWriteExecutor(&settingsWriter);
  orvek::AppStyle::install(app, platform::UserDefaults::standard());
#if ORVEK_WITH_FIXTURES
  // The test-mode switches are in place before any account, session or request exists.
  orvek::UITestHooks::applyLaunchArguments();
  prepareFixtureAccounts();
#endif
  // Crash records left by an earlier run go to the remote log; from here on a fatal signal leaves one.
  orvek::CrashReporter::start(orvek::RemoteLog::shared());
  // Timing lines of in-house builds reach the service through the remote log.
  orvek::SyncTiming::shared().setRemoteSink(
      [](const std::string& message, const std::map<std::string, std::string>& attributes) {
        orvek::RemoteLog::info(message, attributes);
      });
  // The features plug their window content, pages and sheets into the workspace registry; every signed-in main
  // window shows a workspace for its account, built from it.
  orvek::AppServices services;
  orvek::WorkspaceRegistry registry;
  orvek::installHomeFeed(services, registry);
  orvek::installStandInPages(services, registry);
  orvek::AuthenticatedRoot::setHomeFeedFactory(
      [&registry](const orvek::HomeFeedInputs& inputs, QWidget* parent) -> QWidget* {
        return new orvek::WorkspaceView(registry, inputs, parent);
      });
  int status = 0;
  {
    // The app installs the root content of every main window; the registry restores the windows of the last run
    // when launching has finished (one window when none was saved).
    orvek::OrvekApp orvekApp(app, orvek::Windows::shared());
    // Sign-in callbacks reach the app from this launch's arguments and from later launches; each shows a window.
    instance.listen([&orvekApp](const QUrl& url) { orvekApp.delegate().openURLs({url}); });
    orvek::postApplicationActivation(app);
    orvekApp.applicationDidFinishLaunching();
    if (!openedURLs.empty()) orvekApp.delegate().openURLs(openedURLs);
    status = app.exec();
    orvek::Windows::shared().discardAllForTesting();
  }
  // Whatever is still queued reaches the file before the writer goes away.
  platform::UserDefaults::synchronize();
  platform::UserDefaults::setWriteExecutor(nullptr);
  return status;
}

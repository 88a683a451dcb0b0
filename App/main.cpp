#include "App/Account/AppStyle.h"
#include "App/Networking/CrashReporter.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/ApplicationActivation.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/SingleInstance.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#if ORVEK_WITH_FIXTURES
#include "App/Fixtures/UITestHooks.h"
#endif

#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
  // Every message, Qt's own included, passes the credential redactor before it is written.
  platform::installLogMessageHandler();
  // "-Key value" launch arguments override stored defaults for this run (fixture switches use them).
  platform::UserDefaults::setLaunchArguments(argc, argv);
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
#endif
  // Crash records left by an earlier run go to the remote log; from here on a fatal signal leaves one.
  orvek::CrashReporter::start(orvek::RemoteLog::shared());
  // Timing lines of in-house builds reach the service through the remote log.
  orvek::SyncTiming::shared().setRemoteSink(
      [](const std::string& message, const std::map<std::string, std::string>& attributes) {
        orvek::RemoteLog::info(message, attributes);
      });
  // The account manager reads the accounts after the test switches are in place; sign-in callbacks reach it from
  // this launch's arguments and from later launches.
  auto auth = orvek::AuthManager::create();
  instance.listen([auth](const QUrl& url) { auth->handleAuthCallback(url); });
  for (const auto& url : openedURLs) auth->handleAuthCallback(url);
  orvek::postApplicationActivation(app);
  int status = 0;
  {
    // The main windows of the last run come back (one window when none was saved).
    orvek::Windows::shared().restoreWindows();
    status = app.exec();
  }
  // Whatever is still queued reaches the file before the writer goes away.
  platform::UserDefaults::synchronize();
  platform::UserDefaults::setWriteExecutor(nullptr);
  return status;
}

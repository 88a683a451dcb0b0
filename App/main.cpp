#include "App/Networking/CrashReporter.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/MainWindow.h"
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
  // Settings files are written on a thread of their own; changes made in quick succession go out as one write.
  platform::SerialExecutor settingsWriter("settings");
  platform::UserDefaults::setWriteExecutor(&settingsWriter);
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
  int status = 0;
  {
    orvek::MainWindow window;
    window.show();
    status = app.exec();
  }
  // Whatever is still queued reaches the file before the writer goes away.
  platform::UserDefaults::synchronize();
  platform::UserDefaults::setWriteExecutor(nullptr);
  return status;
}

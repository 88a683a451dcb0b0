#include "App/Shell/MainWindow.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
  // Every message, Qt's own included, passes the credential redactor before it is written.
  platform::installLogMessageHandler();
  // "-Key value" launch arguments override stored defaults for this run (fixture switches use them).
  platform::UserDefaults::setLaunchArguments(argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvek"));
  QApplication::setOrganizationDomain(QStringLiteral("orvek.example"));
  orvek::MainWindow window;
  window.show();
  return app.exec();
}

// orvek-share-agent: runs the share sessions' upload tasks for the app, also after the app quit (ShareAgentServer.h).
// The app starts it on demand, beside its own program:
//
//   orvek-share-agent --state-dir <folder> [--runtime-dir <folder>] [--idle-exit-ms <n>]
//
// It exits at once (status 0) when another agent of the same folders runs, and on its own once it has been idle.

#include <cstdio>
#include <string>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtNetwork/QNetworkInformation>

#include "App/ShareAgent/Server/ShareAgentServer.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlSession.h"

int main(int argc, char** argv) {
  platform::installLogMessageHandler();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orvek-share-agent"));
  QCommandLineParser parser;
  const QCommandLineOption state("state-dir", "The owner-only folder of the journals.", "folder");
  const QCommandLineOption runtime("runtime-dir", "The owner-only folder of the socket and the lock.", "folder");
  const QCommandLineOption idle("idle-exit-ms", "How long to stay once idle.", "milliseconds", "5000");
  parser.addOptions({state, runtime, idle});
  parser.addHelpOption();
  parser.process(app);
  if (!parser.isSet(state)) {
    std::fprintf(stderr, "orvek-share-agent: --state-dir is required\n");
    return 2;
  }
  const std::filesystem::path stateFolder = parser.value(state).toStdString();
  auto places = shareagent::Places::forState(stateFolder);
  if (parser.isSet(runtime)) places.runtimeFolder = parser.value(runtime).toStdString();
  bool ok = false;
  const int idleMs = parser.value(idle).toInt(&ok);
  // The tasks wait while the system says there is no network at all (no backend: the network counts as reachable).
  QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  auto reachable = [] {
    QNetworkInformation* info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
  };
  shareagent::Server server({places, platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral()),
                             ok ? idleMs : 5000, std::nullopt, reachable});
  if (QNetworkInformation* info = QNetworkInformation::instance()) {
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, &server, [&server] { server.networkChanged(); });
  }
  std::string why;
  if (!server.start(&why)) {
    std::fprintf(stderr, "orvek-share-agent: %s\n", why.c_str());
    return why == "another agent is running" ? 0 : 1;
  }
  server.onIdle = [] { QCoreApplication::quit(); };
  return QCoreApplication::exec();
}

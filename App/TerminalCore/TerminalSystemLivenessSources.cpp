#include "App/TerminalCore/TerminalSystemLivenessSources.h"

#include "App/TerminalCore/TerminalSleepWatcher.h"

#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkInformation>
#include <QtNetwork/QNetworkInterface>

namespace orvek {

TerminalSystemLivenessSources::TerminalSystemLivenessSources() = default;
TerminalSystemLivenessSources::~TerminalSystemLivenessSources() = default;

void TerminalSystemLivenessSources::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  sleepWatcher_ = std::make_unique<TerminalSleepWatcher>([this](bool sleeping) {
    if (sleeping) {
      if (handlers_.willSleep) handlers_.willSleep();
    } else if (handlers_.didWake) {
      handlers_.didWake();
    }
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &context_, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && handlers_.didBecomeActive) handlers_.didBecomeActive();
    });
  }
  if (QNetworkInformation::loadDefaultBackend()) {
    if (auto* info = QNetworkInformation::instance()) {
      QObject::connect(info, &QNetworkInformation::reachabilityChanged, &context_, [this] { reportPath(); });
    }
  }
  reportPath();
}

void TerminalSystemLivenessSources::reportPath() {
  if (!handlers_.pathUpdate) return;
  bool satisfied = true;
  if (auto* info = QNetworkInformation::instance()) {
    satisfied = info->reachability() == QNetworkInformation::Reachability::Online ||
                info->reachability() == QNetworkInformation::Reachability::Site;
  }
  std::vector<std::string> names;
  for (const auto& iface : QNetworkInterface::allInterfaces()) {
    const auto flags = iface.flags();
    if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
        !flags.testFlag(QNetworkInterface::IsLoopBack)) {
      names.push_back(iface.name().toStdString());
    }
  }
  handlers_.pathUpdate(satisfied, std::move(names));
}

}  // namespace orvek

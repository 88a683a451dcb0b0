/*
 * Turns sleep, activation and network events of the system into calls of the handlers given to
 * start(). The handlers are stored before the sources are hooked up, because the callbacks read
 * them through this object; an empty handler is skipped.
 */
#include "App/TerminalCore/TerminalSystemLivenessSources.h"

#include "App/TerminalCore/TerminalSleepWatcher.h"

#include "Platform/Net/NetworkTransport.h"

#include <QtGui/QGuiApplication>

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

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
    // With context_ as the receiver, Qt drops this connection when the object goes away, so the
    // captured pointer is not used after that.
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &context_, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && handlers_.didBecomeActive) handlers_.didBecomeActive();
    });
  }
  if (platform::loadNetworkReachability(true)) {
    platform::onNetworkReachabilityChanged(&context_, [this](platform::NetworkReachabilityState) { reportPath(); });
  }
  // One report at the start gives the receiver a path to compare with before the first change
  // arrives.
  reportPath();
}

void TerminalSystemLivenessSources::reportPath() {
  if (!handlers_.pathUpdate) return;
  // An unknown reachability counts as satisfied, so a system without that information is not taken
  // for offline.
  bool satisfied = true;
  if (const auto state = platform::networkReachability()) {
    satisfied =
        *state == platform::NetworkReachabilityState::online || *state == platform::NetworkReachabilityState::site;
  }
  // The interfaces that are up and running, but for loopback ones, each named once in the system's order.
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr) continue;
      const unsigned flags = a->ifa_flags;
      // An interface can be up without a working link, so both flags are required.
      if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
      if (std::find(names.begin(), names.end(), a->ifa_name) == names.end()) names.emplace_back(a->ifa_name);
    }
    ::freeifaddrs(list);
  }
  handlers_.pathUpdate(satisfied, std::move(names));
}

}  // namespace orvek

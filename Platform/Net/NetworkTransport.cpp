#include "Platform/Net/NetworkTransport.h"

#include "Platform/Logging.h"
#include "Platform/ProgramModule.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const platform::NetworkTransport* orvek_net_module() __attribute__((weak));

namespace platform {

namespace {

ProgramModule<NetworkTransport>& module() {
  static ProgramModule<NetworkTransport> part{"liborvek-net.so", "orvek_net_module", "the network module",
                                              &orvek_net_module};
  return part;
}

}  // namespace

const NetworkTransport* networkTransport(std::string* error) {
  return module().get(error, [](const std::string& why) {
    static const Logger log("UrlSession");
    log.error("the network is unavailable: " + why);
  });
}

const NetworkTransport* loadedNetworkTransport() { return module().loaded(); }

bool loadNetworkReachability(bool defaultBackend) {
  const NetworkTransport* transport = networkTransport();
  return transport && transport->loadReachability(defaultBackend);
}

std::optional<NetworkReachabilityState> networkReachability() {
  const NetworkTransport* transport = loadedNetworkTransport();
  return transport ? transport->reachability() : std::nullopt;
}

QMetaObject::Connection onNetworkReachabilityChanged(QObject* context,
                                                    std::function<void(NetworkReachabilityState)> changed) {
  const NetworkTransport* transport = loadedNetworkTransport();
  return transport ? transport->onReachabilityChanged(context, std::move(changed)) : QMetaObject::Connection();
}

}  // namespace platform

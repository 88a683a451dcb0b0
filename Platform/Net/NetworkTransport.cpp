#include "Platform/Net/NetworkTransport.h"

#include "Platform/Logging.h"
#include "Platform/ProgramModule.h"

#include <mutex>

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const platform::NetworkTransport* orvek_net_module() __attribute__((weak));

namespace platform {

namespace {

ProgramModule<NetworkTransport>& module() {
  // A weak function that nothing defines has a null address, so this last argument differs between
  // a program that links the module's code and one that doesn't.
  static ProgramModule<NetworkTransport> part{"liborvek-net.so", "orvek_net_module", "the network module",
                                              &orvek_net_module};
  return part;
}

// A stand-in for the module (ScopedNetworkTransport).
struct Override {
  bool active = false;
  const NetworkTransport* transport = nullptr;
  std::string why;
};

std::mutex overrideMutex;
Override current;

// Returns a copy made under the lock, so callers can read it after the mutex is released.
std::optional<Override> activeOverride() {
  std::lock_guard lock(overrideMutex);
  if (!current.active) return std::nullopt;
  return current;
}

}  // namespace

const NetworkTransport* networkTransport(std::string* error) {
  if (auto stand = activeOverride()) {
    if (!stand->transport && error) *error = stand->why;
    return stand->transport;
  }
  return module().get(error, [](const std::string& why) {
    static const Logger log("UrlSession");
    log.error("the network is unavailable: " + why);
  });
}

const NetworkTransport* loadedNetworkTransport() {
  if (auto stand = activeOverride()) return stand->transport;
  return module().loaded();
}

struct ScopedNetworkTransport::Previous {
  Override value;
};

ScopedNetworkTransport::ScopedNetworkTransport(const NetworkTransport* transport, std::string why)
    : previous_(std::make_unique<Previous>()) {
  std::lock_guard lock(overrideMutex);
  // Each scope puts back what it found here, so nested ones must end in reverse order.
  previous_->value = current;
  current = Override{true, transport, std::move(why)};
}

ScopedNetworkTransport::~ScopedNetworkTransport() {
  std::lock_guard lock(overrideMutex);
  current = std::move(previous_->value);
}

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

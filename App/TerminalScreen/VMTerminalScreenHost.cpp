#include "App/TerminalScreen/VMTerminalScreenHost.h"

#include "App/Networking/API/APIClient.h"
#include "App/Terminal/APITerminalEndpoints.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/VMWebSessionCache.h"

namespace orvek {

TerminalScreenServices::TerminalScreenServices(platform::AppContext app,
                                               std::shared_ptr<TerminalLivenessSources> livenessSources)
    : notifier(app, sharedTerminalSessionDirectory()),
      webSessions(std::make_shared<VMWebSessionCache>(app)),
      liveness(app) {
  if (livenessSources) liveness.installSources(std::move(livenessSources));
}

std::shared_ptr<VMTerminalSessions> TerminalScreenServices::vmSessions(const std::string& accountID,
                                                                      const std::string& vmName) {
  std::erase_if(vmSessions_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = vmSessions_[{accountID, vmName}];
  auto sessions = slot.lock();
  if (!sessions) {
    sessions = std::make_shared<VMTerminalSessions>();
    slot = sessions;
  }
  return sessions;
}

VMTerminalScreenInputs vmTerminalScreenInputs(platform::AppContext app, std::string vmName,
                                              std::shared_ptr<APIClient> api, std::string accountID,
                                              std::shared_ptr<const TerminalBackendFactories> backends,
                                              TerminalScreenServices* shared) {
  VMTerminalScreenInputs in;
  in.app = app;
  in.vmName = vmName;
  in.sessions = std::make_shared<VMTerminalSessions>();
  in.backends = std::move(backends);
  in.notifier = shared ? &shared->notifier : nullptr;
  in.liveness = shared ? &shared->liveness : nullptr;
  in.directory = &sharedTerminalSessionDirectory();
  if (!api) return in;
  auto endpoints = std::make_shared<APITerminalEndpoints>(*api);
  auto cache = shared ? shared->webSessions : std::make_shared<VMWebSessionCache>(app);
  in.webSession = [api, endpoints, cache, accountID, vmName]() -> QCoro::Task<VMWebSession> {
    VMWebSession session = co_await cache->session(*endpoints, accountID, vmName, VMSurface::terminal);
    co_return session;
  };
  in.listSessions = [api, endpoints, cache, accountID, vmName,
                     app]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    auto names = co_await TerminalSessionHost::fetchSessions(vmName, *endpoints, accountID, *cache, app);
    co_return names;
  };
  return in;
}

}  // namespace orvek

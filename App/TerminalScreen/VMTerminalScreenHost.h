#pragma once

// What a VM screen hands its terminal mode, made from the account's service client: the VM's terminal web session,
// the terminal host's list of sessions, the connections of the app's services, and what every terminal screen of the
// app shares (TerminalScreenServices: the status notifier, which follows the process-wide session directory, the
// VMs' terminal web sessions, and the liveness monitor that checks every session's connection after a wake, an
// activation or a network change).
//
//   auto shared = std::make_shared<TerminalScreenServices>(services.platform,   // once, kept in AppServices
//                                                          std::make_shared<TerminalSystemLivenessSources>());
//   auto in = vmTerminalScreenInputs(app, "dev", account.api, account.accountID, services.terminalBackends,
//                                    shared.get());
//   auto* screen = new VMTerminalView(std::move(in));

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/TerminalScreen/VMTerminalView.h"

namespace orvek {

class APIClient;

struct TerminalScreenServices {
  // `livenessSources`: what reports sleep, wake, activation and network paths (the system's in the app, a test's own);
  // none: the sessions are never checked.
  TerminalScreenServices(platform::AppContext app, std::shared_ptr<TerminalLivenessSources> livenessSources);
  TerminalStatusNotifier notifier;
  std::shared_ptr<VMWebSessionCache> webSessions;
  // Every session of every terminal screen registers here when it connects; starts watching its sources then.
  TerminalLivenessMonitor liveness;

  // The terminal sessions of the account's VM that every VM screen showing it uses, while any screen holds them
  // (their connections end with the last holder).
  std::shared_ptr<VMTerminalSessions> vmSessions(const std::string& accountID, const std::string& vmName);

 private:
  std::map<std::pair<std::string, std::string>, std::weak_ptr<VMTerminalSessions>> vmSessions_;
};

// `shared` none: the screen posts no status notifications and keeps its web sessions to itself.
VMTerminalScreenInputs vmTerminalScreenInputs(platform::AppContext app, std::string vmName,
                                              std::shared_ptr<APIClient> api, std::string accountID,
                                              std::shared_ptr<const TerminalBackendFactories> backends,
                                              TerminalScreenServices* shared);

}  // namespace orvek

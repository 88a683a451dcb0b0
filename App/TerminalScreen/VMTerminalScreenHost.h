#pragma once

// What a VM screen hands its terminal mode, made from the account's service client: the VM's terminal web session,
// the terminal host's list of sessions, the connections of the app's services, and what every terminal screen of the
// app shares (TerminalScreenServices: the status notifier, which follows the process-wide session directory, the
// VMs' terminal web sessions, the liveness monitor that checks every session's connection after a wake, an
// activation or a network change, and every VM's terminals, which outlive the screens that show them).
//
//   auto shared = std::make_shared<TerminalScreenServices>(services.platform,   // once, kept in AppServices
//                                                          std::make_shared<TerminalSystemLivenessSources>());
//   auto in = vmTerminalScreenInputs(app, "dev", account.api, account.accountID, services.terminalBackends,
//                                    shared.get());
//   auto* screen = new VMTerminalView(std::move(in));

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/VMTerminals.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

class APIClient;

struct TerminalScreenServices {
  // The most VMs whose terminals are kept when neither a screen nor a window tab holds them.
  static constexpr std::size_t kKeptVMs = 6;

  // `livenessSources`: what reports sleep, wake, activation and network paths (the system's in the app, a test's own);
  // none: the sessions are never checked. `protectedVMs`: the VM names whose terminals are always kept (the app's:
  // those every window's tabs and tab histories show); none: no VM is kept for its tabs.
  TerminalScreenServices(platform::AppContext app, std::shared_ptr<TerminalLivenessSources> livenessSources,
                         std::function<std::set<std::string>()> protectedVMs = {});
  ~TerminalScreenServices();
  TerminalScreenServices(const TerminalScreenServices&) = delete;
  TerminalScreenServices& operator=(const TerminalScreenServices&) = delete;

  TerminalStatusNotifier notifier;
  std::shared_ptr<VMWebSessionCache> webSessions;
  // Every session of every terminal screen registers here when it connects; starts watching its sources then.
  TerminalLivenessMonitor liveness;

  // The terminals of the account's VM: the same for every VM screen that shows it, and kept after the last one went
  // (a screen made later shows the sessions as they were left), for the six VMs asked for most recently and for every
  // VM a window tab names; the terminals of an older VM end with the last screen that holds them, and those of an
  // account being removed at once.
  std::shared_ptr<VMTerminals> vmTerminals(const std::string& accountID, const std::string& vmName);
  // The VM's own sessions of the above (holding the VM's terminals while it is held).
  std::shared_ptr<VMTerminalSessions> vmSessions(const std::string& accountID, const std::string& vmName);
  // Lets go of every kept VM's terminals, as the app ends or an account goes (none: every account).
  void releaseTerminals(const std::optional<std::string>& accountID = std::nullopt);

 private:
  using Key = std::pair<std::string, std::string>;  // account, VM
  std::function<std::set<std::string>()> protectedVMs_;
  platform::ScopedObserver accountRemoved_;
  // Every VM's terminals that anything holds, and those kept here, most recently asked for last.
  std::map<Key, std::weak_ptr<VMTerminals>> held_;
  std::vector<std::pair<Key, std::shared_ptr<VMTerminals>>> kept_;
};

// `shared` none: the screen posts no status notifications and keeps its web sessions and terminal sessions to itself;
// with it, the screen shows the VM's kept sessions.
VMTerminalScreenInputs vmTerminalScreenInputs(platform::AppContext app, std::string vmName,
                                              std::shared_ptr<APIClient> api, std::string accountID,
                                              std::shared_ptr<const TerminalBackendFactories> backends,
                                              TerminalScreenServices* shared);

}  // namespace orvek

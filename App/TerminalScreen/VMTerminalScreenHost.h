#pragma once

// What a VM screen hands its terminal mode, made from the account's service client: the VM's terminal web session
// (from one process-wide cache), the terminal host's list of sessions, the connections of the app's services, and
// the process-wide status notifier, which follows the process-wide session directory.
//
//   auto in = vmTerminalScreenInputs(app, "dev", account.api, account.accountID, services.terminalBackends);
//   auto* screen = new VMTerminalView(std::move(in));

#include <memory>
#include <string>

#include "App/TerminalScreen/VMTerminalView.h"

namespace orvek {

class APIClient;

VMTerminalScreenInputs vmTerminalScreenInputs(platform::AppContext app, std::string vmName,
                                              std::shared_ptr<APIClient> api, std::string accountID,
                                              std::shared_ptr<const TerminalBackendFactories> backends);

// The notifier every terminal screen of the process shares (made on first use, on the process's own clock).
TerminalStatusNotifier& sharedTerminalStatusNotifier();

}  // namespace orvek

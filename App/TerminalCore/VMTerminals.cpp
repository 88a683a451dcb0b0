#include "App/TerminalCore/VMTerminals.h"

#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"

namespace orvek {

std::shared_ptr<VMTerminalSessions> VMTerminals::machineSessions(const TerminalMachine& machine,
                                                                 const TerminalEndpoints* machineAPI) {
  auto& slot = machines_[machine.conversationID];
  if (slot && slot->machine() && slot->machine()->drevanURL == machine.drevanURL &&
      slot->machine()->vmName == machine.vmName) {
    return slot;
  }
  if (slot) disconnectAll(*slot);
  slot = std::make_shared<VMTerminalSessions>(machine, machineAPI);
  return slot;
}

void VMTerminals::disconnectAll() {
  disconnectAll(*own);
  for (auto& [conversation, sessions] : machines_) disconnectAll(*sessions);
}

void VMTerminals::disconnectAll(VMTerminalSessions& sessions) {
  for (const auto& tab : sessions.tabs.peek()) {
    if (tab && tab->viewModel) tab->viewModel->disconnect();
  }
}

}  // namespace orvek

// Naming and opening new terminal tabs, and the wait of a terminal tab for its conversation's machine.

#include "App/Tabs/TabsModel.h"

#include <set>

namespace orvek {

// Gives nullopt without asking the environment when the VM name is empty or no naming callback is
// set; callers must handle a tab without a session name.
std::optional<std::string> TabsModel::newTerminalSessionName(const std::string& vmName) const {
  if (vmName.empty() || !env_.newTerminalSessionName) return std::nullopt;
  std::set<std::string> held;
  const auto collect = [&](const Tab& tab) {
    if (tab.kind == TabKind::terminal && tab.vmName == vmName && tab.terminalSession) held.insert(*tab.terminalSession);
  };
  for (const auto& tab : tabs_.peek()) collect(tab);
  // Tabs in the back and forward histories count too: going back could bring one up again, and its
  // session name must not have been given to another tab meanwhile.
  for (const auto& [id, history] : histories_.peek()) {
    for (const auto& tab : history.back) collect(tab);
    for (const auto& tab : history.forward) collect(tab);
  }
  return env_.newTerminalSessionName(vmName, held);
}

Tab TabsModel::openNewTerminalTab(const std::string& vmName, const std::optional<std::string>& accountID) {
  Tab value;
  value.id = newTabID();
  value.accountID = accountID;
  value.vmName = vmName;
  value.kind = TabKind::terminal;
  value.terminalSession = newTerminalSessionName(vmName);
  // The salt is set only when no session name could be had, so a new tab carries one or the other.
  if (!value.terminalSession) value.newChatSalt = newChatSalt();
  const Tab opened = open(value, OpenDisposition::push);
  awaitMachineIfUnknown(opened);
  return opened;
}

void TabsModel::awaitMachineIfUnknown(const Tab& opened) {
  // A tab with its own session name, or without a conversation, has no machine to wait for.
  if (opened.kind != TabKind::terminal || opened.terminalSession || !opened.terminalConversationID) return;
  if (machineReady(opened.terminalConversationID).has_value()) return;
  // Keyed by the id of the tab that open() returned, so this runs after the open.
  awaitingMachine[opened.id] = std::nullopt;
}

}  // namespace orvek

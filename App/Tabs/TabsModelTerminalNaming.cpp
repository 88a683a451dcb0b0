// Naming and opening new terminal tabs, and the wait of a terminal tab for its conversation's machine.

#include "App/Tabs/TabsModel.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalSessionNaming.h"

#include <set>

namespace orvek {

std::optional<std::string> TabsModel::newTerminalSessionName(const std::string& vmName) const {
  if (vmName.empty()) return std::nullopt;
  std::set<std::string> held;
  const auto collect = [&](const Tab& tab) {
    if (tab.kind == TabKind::terminal && tab.vmName == vmName && tab.terminalSession) held.insert(*tab.terminalSession);
  };
  for (const auto& tab : tabs_.peek()) collect(tab);
  for (const auto& [id, history] : histories_.peek()) {
    for (const auto& tab : history.back) collect(tab);
    for (const auto& tab : history.forward) collect(tab);
  }
  for (const auto& name : sharedTerminalSessionDirectory().sessionNames(vmName)) held.insert(name);

  std::int64_t next = 1;
  for (const auto& name : held) next = TerminalSessionNaming::nextIndexAfterAdopting(next, name);
  std::string name = TerminalSessionNaming::sessionName(false, next);
  // The number saturates at the integer maximum; a name that is taken even then is not given out.
  if (held.contains(name)) return std::nullopt;
  return name;
}

Tab TabsModel::openNewTerminalTab(const std::string& vmName, const std::optional<std::string>& accountID) {
  Tab value;
  value.id = newTabID();
  value.accountID = accountID;
  value.vmName = vmName;
  value.kind = TabKind::terminal;
  value.terminalSession = newTerminalSessionName(vmName);
  if (!value.terminalSession) value.newChatSalt = newChatSalt();
  const Tab opened = open(value, OpenDisposition::push);
  awaitMachineIfUnknown(opened);
  return opened;
}

void TabsModel::awaitMachineIfUnknown(const Tab& opened) {
  if (opened.kind != TabKind::terminal || opened.terminalSession || !opened.terminalConversationID) return;
  if (machineReady(opened.terminalConversationID).has_value()) return;
  awaitingMachine[opened.id] = std::nullopt;
}

}  // namespace orvek

#include "App/Tabs/TabTerminal.h"

#include "App/TerminalCore/SharedTerminalSessionDirectory.h"

namespace orvek {

namespace {

std::shared_ptr<TerminalViewModel> liveTerminalModel(const Tab& tab) {
  if (tab.kind != TabKind::terminal || !tab.terminalSession) return nullptr;
  return sharedTerminalSessionDirectory().viewModel(tab.vmName, *tab.terminalSession);
}

}  // namespace

std::optional<std::string> liveTerminalTitle(const Tab& tab) {
  const auto model = liveTerminalModel(tab);
  return model ? model->title.get() : std::nullopt;
}

std::optional<ProgramStatusRecord> liveProgramStatus(const Tab& tab) {
  const auto model = liveTerminalModel(tab);
  return model ? model->programStatus.get() : std::nullopt;
}

}  // namespace orvek

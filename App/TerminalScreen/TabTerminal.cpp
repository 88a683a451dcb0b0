/*
 * Answers a tab model's questions about terminal tabs by finding the view model that the shared
 * directory holds for the tab's VM and session. Title and status share one lookup, which gives
 * null for other kinds of tab and for tabs without a session, and both turn null into an empty
 * optional. These answers and the naming of new sessions reach the tab model as callbacks placed
 * in its environment.
 */
#include "App/TerminalScreen/TabTerminal.h"

#include "App/Terminal/TerminalStatusIndicator.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalSessionNaming.h"
#include "App/TerminalCore/TerminalShellCommand.h"

namespace orvek {

namespace {

std::shared_ptr<TerminalViewModel> liveTerminalModel(const Tab& tab) {
  if (tab.kind != TabKind::terminal || !tab.terminalSession) return nullptr;
  return sharedTerminalSessionDirectory().viewModel(tab.vmName, *tab.terminalSession);
}

// The set is taken by value, so the directory's names join it without touching the caller's. With
// no names at all the counter stays at 1.
std::optional<std::string> newHostSessionName(const std::string& vmName, std::set<std::string> held) {
  for (const auto& name : sharedTerminalSessionDirectory().sessionNames(vmName)) held.insert(name);
  std::int64_t next = 1;
  for (const auto& name : held) next = TerminalSessionNaming::nextIndexAfterAdopting(next, name);
  std::string name = TerminalSessionNaming::sessionName(false, next);
  // The number saturates at the integer maximum; a name that is taken even then is not given out.
  if (held.contains(name)) return std::nullopt;
  return name;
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

void fillTerminalTabs(TabsModel::Environment& environment) {
  environment.newTerminalSessionName = [](const std::string& vmName, const std::set<std::string>& held) {
    return newHostSessionName(vmName, held);
  };
  environment.liveTerminalTitle = [](const Tab& tab) { return liveTerminalTitle(tab); };
  // The environment gets the mark made from the record, not the record itself.
  environment.liveProgramStatus = [](const Tab& tab) { return programStatusMark(liveProgramStatus(tab)); };
  environment.terminalCommand = [](std::string_view command, const std::optional<std::string>& directory) {
    return terminalCommand(command, directory);
  };
  environment.terminalShellQuote = [](std::string_view path) { return terminalShellQuote(path); };
}

}  // namespace orvek

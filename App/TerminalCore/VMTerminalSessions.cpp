#include "App/TerminalCore/VMTerminalSessions.h"

#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/TerminalSessionNaming.h"

#include <algorithm>
#include <map>

namespace orvek {

VMTerminalSessions::VMTerminalSessions(TerminalMachine machine, const TerminalEndpoints* machineAPI)
    : machine_(std::move(machine)), machineAPI_(machineAPI) {}

std::string VMTerminalSessions::nextSessionName() {
  const std::int64_t index = nextIndex.peek();
  nextIndex.set(TerminalSessionNaming::incremented(index));
  return TerminalSessionNaming::sessionName(machine_.has_value(), index);
}

VMTerminalSessions::TabPtr VMTerminalSessions::makeTab(const std::string& name,
                                                       std::optional<std::string> execTermID) {
  if (!machine_) return TerminalSessionTab::create(name);
  return TerminalSessionTab::create(name, *machine_, machineAPI_, std::move(execTermID));
}

VMTerminalSessions::TabPtr VMTerminalSessions::addSession() {
  auto tab = makeTab(nextSessionName(), std::nullopt);
  tabs.mutate([&](auto& list) { list.push_back(tab); });
  activeID.set(tab->id);
  pendingFocusID.set(tab->id);
  return tab;
}

VMTerminalSessions::TabPtr VMTerminalSessions::addNamedSession(const std::string& name) {
  nextIndex.set(TerminalSessionNaming::nextIndexAfterAdopting(nextIndex.peek(), name));
  // For agent sessions the name is the terminal id to re-attach to.
  auto tab = makeTab(name, name);
  tabs.mutate([&](auto& list) { list.push_back(tab); });
  return tab;
}

void VMTerminalSessions::closeTab(const TabPtr& tab) {
  if (!tab) return;
  const auto& list = tabs.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const TabPtr& t) { return t->id == tab->id; });
  if (it == list.end()) return;
  const auto position = static_cast<std::size_t>(it - list.begin());
  (*it)->viewModel->disconnect();
  tabs.mutate([&](auto& l) { l.erase(l.begin() + static_cast<std::ptrdiff_t>(position)); });
  if (activeID.peek() != tab->id) return;
  const auto& remaining = tabs.peek();
  if (position < remaining.size()) {
    activeID.set(remaining[position]->id);
  } else if (!remaining.empty()) {
    activeID.set(remaining.back()->id);
  } else {
    activeID.set(std::nullopt);
  }
}

VMTerminalSessions::TabPtr VMTerminalSessions::replaceWithNewSession(const TabPtr& old) {
  auto fresh = addSession();
  if (!old) return fresh;
  const QUuid oldID = old->id;
  const auto& list = tabs.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const TabPtr& t) { return t->id == oldID; });
  if (it != list.end()) {
    const auto position = static_cast<std::ptrdiff_t>(it - list.begin());
    tabs.mutate([&](auto& l) {
      l.pop_back();
      l.insert(l.begin() + position + 1, fresh);
    });
  }
  old->viewModel->disconnect();
  tabs.mutate([&](auto& l) { std::erase_if(l, [&](const TabPtr& t) { return t->id == oldID; }); });
  return fresh;
}

VMTerminalSessions::TabPtr VMTerminalSessions::activeTab() const {
  const auto& list = tabs.get();
  const auto& active = activeID.get();
  if (active) {
    for (const auto& tab : list) {
      if (tab->id == *active) return tab;
    }
  }
  return list.empty() ? nullptr : list.front();
}

std::set<QUuid> VMTerminalSessions::serverBackedTabIDs() const {
  std::set<QUuid> ids;
  for (const auto& tab : tabs.peek()) {
    if (tab->isListedOnServer.peek() || tab->isExpectedOnServer.peek() || tab->viewModel->hasAttached.peek()) {
      ids.insert(tab->id);
    }
  }
  return ids;
}

std::vector<std::string> VMTerminalSessions::reconcile(const std::vector<std::string>& serverNames,
                                                       const std::set<QUuid>& knownIDs) {
  // A name closed here is forgotten once the server stops listing it.
  const std::set<std::string> listed(serverNames.begin(), serverNames.end());
  std::set<std::string> stillClosed;
  for (const auto& name : closedHere.peek()) {
    if (listed.contains(name)) stillClosed.insert(name);
  }
  closedHere.set(stillClosed);

  std::vector<std::string> effective;
  effective.reserve(serverNames.size());
  for (const auto& name : serverNames) {
    if (!stillClosed.contains(name)) effective.push_back(name);
  }
  const std::set<std::string> effectiveSet(effective.begin(), effective.end());

  // Drop the tabs known to be on the server that the list no longer names.
  std::vector<std::string> droppedNames;
  std::set<QUuid> dropped;
  for (const auto& tab : tabs.peek()) {
    if (knownIDs.contains(tab->id) && !effectiveSet.contains(tab->name.peek())) {
      droppedNames.push_back(tab->name.peek());
      dropped.insert(tab->id);
    }
  }
  if (!dropped.empty()) {
    for (const auto& tab : tabs.peek()) {
      if (dropped.contains(tab->id)) tab->viewModel->disconnect();
    }
    tabs.mutate([&](auto& l) { std::erase_if(l, [&](const TabPtr& t) { return dropped.contains(t->id); }); });
  }
  if (const auto& active = activeID.peek()) {
    const auto& list = tabs.peek();
    const bool present = std::any_of(list.begin(), list.end(), [&](const TabPtr& t) { return t->id == *active; });
    if (!present) activeID.set(list.empty() ? std::nullopt : std::optional<QUuid>(list.front()->id));
  }

  // Mark listed sessions; adopt the ones this client has no tab for (neither activated nor focused).
  for (const auto& name : effective) {
    const auto& list = tabs.peek();
    const auto it = std::find_if(list.begin(), list.end(), [&](const TabPtr& t) { return t->name.peek() == name; });
    if (it != list.end()) {
      (*it)->isListedOnServer.set(true);
    } else {
      addNamedSession(name)->isListedOnServer.set(true);
    }
  }

  // Listed sessions first in server order, then the unlisted local tabs in their previous order.
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < effective.size(); ++i) positions.emplace(effective[i], i);
  const auto& current = tabs.peek();
  std::vector<std::pair<std::size_t, TabPtr>> ranked;
  ranked.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto found = positions.find(current[i]->name.peek());
    ranked.emplace_back(found != positions.end() ? found->second : effective.size() + i, current[i]);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TabPtr> sorted;
  sorted.reserve(ranked.size());
  for (auto& entry : ranked) sorted.push_back(std::move(entry.second));
  // Pointer equality is identity, so an unchanged order stores nothing and notifies no observer.
  tabs.set(std::move(sorted));
  return droppedNames;
}

QCoro::Task<bool> VMTerminalSessions::closeOnServer(std::string name, std::string vmName,
                                                    TerminalWebSessionProvider webSession,
                                                    platform::AppContext platform) {
  if (machine_) {
    // The agent never created a terminal for a name it has not attached yet.
    if (name.starts_with(TerminalSessionNaming::kAgentPrefix)) co_return true;
    if (!machineAPI_) co_return false;
    auto deletion = machineAPI_->deleteTerminal(machine_->drevanURL, std::move(name));
    co_return co_await std::move(deletion);
  }
  auto close = TerminalSessionHost::closeSession(std::move(vmName), std::move(name), std::move(webSession),
                                                  std::move(platform));
  co_return co_await std::move(close);
}

}  // namespace orvek

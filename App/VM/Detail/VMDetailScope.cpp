/*
 * Holds the per-VM screen state and a small cache of per-VM objects kept in order of use. Lookups
 * go through entry(), which moves a known VM to the back of entries_, or makes its terminals and
 * web controller and then evicts from the front. terminalSessions() takes the same path, so asking
 * for sessions counts as use and may evict another VM, while vmNames() leaves the order alone.
 */
#include "App/VM/Detail/VMDetailScope.h"

#include "App/VMWeb/VMWebController.h"

#include <algorithm>

#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/TerminalCore/VMTerminals.h"

namespace orvek {

VMScope VMScope::initial(const VMListItem& vm) {
  VMScope scope;
  scope.selectedMode = vm.hasShellAccess ? VMMode::chat : VMMode::web;
  scope.currentVM = vm;
  return scope;
}

bool VMScope::hasEverShown(VMMode mode) const {
  switch (mode) {
    case VMMode::chat: return true;
    case VMMode::web: return hasEverShownWeb;
    case VMMode::terminal: return hasEverShownTerminal;
    case VMMode::info: return hasEverShownInfo;
    case VMMode::diff: return hasEverShownDiff;
  }
  return false;
}

void VMScope::markShown(VMMode mode) {
  switch (mode) {
    case VMMode::chat: break;
    case VMMode::web: hasEverShownWeb = true; break;
    case VMMode::terminal: hasEverShownTerminal = true; break;
    case VMMode::info: hasEverShownInfo = true; break;
    case VMMode::diff: hasEverShownDiff = true; break;
  }
}

bool isCreatingStatus(const std::string& status) {
  return status == "creating" || status == "pending" || status == "building";
}

VMScopedObjects::VMScopedObjects(std::function<std::set<std::string>()> protectedNames, SessionsSource sessions)
    : protectedNames_(std::move(protectedNames)), sessions_(std::move(sessions)) {
}

VMScopedObjects::~VMScopedObjects() = default;

VMScopedObjects::Entry& VMScopedObjects::entry(const std::string& vmName) {
  // The latest VM is already last, so repeated lookups skip both the search and the reordering.
  if (!entries_.empty() && entries_.back()->vmName == vmName) return *entries_.back();
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->vmName == vmName; });
  if (found != entries_.end()) {
    auto kept = std::move(*found);
    // Only the owning pointer moves; the Entry keeps its address, so a reference to it holds until
    // the entry is evicted.
    entries_.erase(found);
    entries_.push_back(std::move(kept));
    return *entries_.back();
  }
  auto made = std::make_unique<Entry>();
  made->vmName = vmName;
  if (sessions_) made->terminals = sessions_(vmName);
  // Covers both no source and a source that returned null: eviction and terminalSessions() use
  // terminals unchecked.
  if (!made->terminals) made->terminals = std::make_shared<VMTerminals>();
  made->webController = std::make_shared<VMWebController>();
  entries_.push_back(std::move(made));
  if (entries_.size() <= kKeptEntries) return *entries_.back();

  // With seven entries the excess is 1, so the oldest entry that is not spared goes. If every
  // older one is protected, nothing is dropped and the list stays above six.
  std::size_t excess = entries_.size() - kKeptEntries;
  const std::set<std::string> spared = protectedNames_ ? protectedNames_() : std::set<std::string>{};
  std::vector<std::unique_ptr<Entry>> kept;
  kept.reserve(entries_.size());
  for (auto& e : entries_) {
    if (excess > 0 && e->vmName != vmName && !spared.contains(e->vmName)) {
      --excess;
      e->terminals->disconnectAll();
      continue;
    }
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  // The new entry was appended last and is exempt from eviction, so the back is still the VM asked
  // for.
  return *entries_.back();
}

std::shared_ptr<VMTerminalSessions> VMScopedObjects::terminalSessions(const std::string& vmName,
                                                                      const std::optional<TerminalMachine>& machine,
                                                                      const TerminalEndpoints* machineAPI) {
  Entry& e = entry(vmName);
  if (!machine) return e.terminals->own;
  return e.terminals->machineSessions(*machine, machineAPI);
}

std::vector<std::string> VMScopedObjects::vmNames() const {
  std::vector<std::string> names;
  for (const auto& e : entries_) names.push_back(e->vmName);
  return names;
}

}  // namespace orvek

/*
 * Answers questions about the fixture settings and the clock, and keeps the answers that must not
 * change during a run. Instants and texts are fixed under lock_, while the agent map and the VM
 * names are each computed once under their own once_flag. The names depend on the map, so asking
 * for a name first loads it.
 */
#include "App/Fixtures/FixtureEnv.h"

#include "App/Fixtures/FixtureHosts.h"
#include "Platform/UserDefaults.h"

namespace orvek {

bool FixtureEnv::flag(std::string_view key) const { return defaults().boolForKey(key); }

platform::Instant FixtureEnv::fixed(std::optional<platform::Instant>& slot) const {
  std::lock_guard guard(lock_);
  if (!slot) slot = app_.nowWall();
  return *slot;
}

std::string FixtureEnv::fixedText(std::string_view key, const std::function<std::string()>& make) const {
  {
    std::lock_guard guard(lock_);
    if (auto it = fixedTexts_.find(key); it != fixedTexts_.end()) return it->second;
  }
  std::string made = make();  // outside the lock: `make` may ask this env for the time
  // Two threads may both get here with a text of their own; try_emplace keeps the first one stored
  // and both return it.
  std::lock_guard guard(lock_);
  return fixedTexts_.try_emplace(std::string(key), std::move(made)).first->second;
}

std::string FixtureEnv::appToken() const {
  // An empty setting counts as unset, so the token falls back to the default.
  auto stored = defaults().stringForKey(kFixtureAppTokenKey);
  return stored && !stored->empty() ? *stored : std::string(kFixtureAppTokenDefault);
}

const FixtureEnv::RealAgentMap& FixtureEnv::realAgentMap() const {
  std::call_once(realAgentMapOnce_, [this] {
    auto dict = defaults().dictionaryForKey("UITest.Drevans");
    if (!dict) return;
    RealAgentMap map;
    for (const auto& [key, value] : *dict) {
      const auto* text = value.get<std::string>();
      // The map is built locally, so this leaves realAgentMap_ empty rather than half filled, and
      // call_once won't try again.
      if (!text) return;  // one bad value drops the whole map
      map.emplace_back(key, *text);
    }
    realAgentMap_ = std::move(map);
  });
  return realAgentMap_;
}

const FixtureEnv::VMNames& FixtureEnv::vmNames() const {
  std::call_once(vmNamesOnce_, [this] {
    // The real name wins only when it is a key of the map: "fixture-alpha" becomes
    // "real-drevan-alpha" if that key is present, else it stays.
    const auto decided = [this](std::string_view defaultName) {
      auto real = realAgentName(defaultName);
      for (const auto& [key, value] : realAgentMap()) {
        if (key == real) return real;
      }
      return std::string(defaultName);
    };
    vmNames_.alpha = decided("fixture-alpha");
    vmNames_.beta = decided("fixture-beta");
    vmNames_.sharedRoot = decided("fixture-shared-root");
    vmNames_.work = decided("fixture-work");
    // Must follow the four names, since the hosts are made from them. The shared web VM has no
    // renamed form here.
    vmNames_.knownHosts = {std::string(kFixtureServiceHost),          fixtureVMHost(vmNames_.alpha),
                           fixtureVMHost(vmNames_.beta),              fixtureVMHost(vmNames_.sharedRoot),
                           fixtureVMHost(kFixtureSharedWebVMName),    fixtureVMHost(vmNames_.work)};
  });
  return vmNames_;
}

}  // namespace orvek

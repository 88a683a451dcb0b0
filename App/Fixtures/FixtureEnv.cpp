#include "App/Fixtures/FixtureEnv.h"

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
  std::lock_guard guard(lock_);
  return fixedTexts_.try_emplace(std::string(key), std::move(made)).first->second;
}

}  // namespace orvek

/*
 * Keeps one process-wide provider behind a mutex, replaced by install and consulted by
 * configuration.
 */
#include "App/Networking/FixtureSessionHook.h"

#include <mutex>

#include "Platform/UserDefaults.h"

namespace orvek::FixtureSessionHook {
namespace {

std::mutex& providerLock() {
  static std::mutex lock;
  return lock;
}

Provider& installedProvider() {
  static Provider provider;
  return provider;
}

}  // namespace

void install(Provider provider) {
  std::lock_guard guard(providerLock());
  installedProvider() = std::move(provider);
}

std::optional<platform::UrlSessionConfiguration> configuration() {
  // The provider is copied under the lock and called after its release, so a provider that itself
  // calls install cannot deadlock on the non-recursive mutex.
  Provider provider;
  {
    std::lock_guard guard(providerLock());
    provider = installedProvider();
  }
  if (!provider || !platform::UserDefaults::standard().boolForKey("UITest.FixtureMode")) return std::nullopt;
  return provider();
}

}  // namespace orvek::FixtureSessionHook

#pragma once

// What the process holds for a test of signed-in accounts: settings under a folder of the test's own, an in-memory
// keychain installed as the keychain backend and a virtual clock installed as the scheduler. A fixture takes these
// before its own members, which may use them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/AuthTokenStore.h"
#include "AppCore/AuthAccounts.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace signintest {

struct SignInHost {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
  platform::ScopedKeychainBackend keychainInstalled{keychain};
  platform::VirtualScheduler vs;
  platform::ScopedScheduler schedulerInstalled{vs};

  // Stores accounts in the keychain the way the token store writes them.
  void storeAccounts(std::vector<orvek::AuthAccount> accounts, std::optional<std::string> activeID) {
    orvek::AuthAccountsBlob blob{std::move(accounts), std::move(activeID)};
    keychain->add(orvek::AuthTokenStore::accountsQuery(), blob.encode());
  }
};

}  // namespace signintest

#pragma once

// Launch switches of the test modes. applyLaunchArguments() runs once, before the account manager exists: it copies
// the "-UITest..." switches into "UITest.<Name>" user-defaults entries, seeds the created-VM registry and either
// turns on fixture mode (the in-process fake backend) or, in token mode, replaces the stored accounts with one app
// token.
//
// Switch forms: a value switch is the next argument after the first occurrence of its name (only the first
// occurrence counts); it is on only when that value is exactly "1". A count switch takes a decimal integer (an
// optional sign, then digits); anything else, or a count below 1, counts as absent.
//
// The token of token mode is never read from the launch arguments, which every user of the machine can see: it
// comes from ORVEK_UI_TEST_APP_TOKEN or the owner-only file named by ORVEK_UI_TEST_APP_TOKEN_FILE
// (UserDefaults::launchSecret).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/AuthAccounts.h"

namespace platform {
class InMemoryKeychain;
}

namespace orvek {
struct AppServices;
class FixtureEnv;
}

namespace orvek::UITestHooks {

std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name);
bool isPresent(const std::vector<std::string>& arguments, std::string_view name);
bool isOne(const std::vector<std::string>& arguments, std::string_view name);
std::optional<std::int64_t> count(const std::vector<std::string>& arguments, std::string_view name);

// Set by the fixture path, never cleared in a run.
bool isFixtureMode();

// The account-store operations token mode uses; the defaults are those of AuthTokenStore.
struct AccountStore {
  std::function<std::vector<AuthAccount>()> loadAccounts;
  std::function<void(const std::string& id)> removeAccount;
  std::function<AuthAccount(const std::string& token, const std::optional<std::string>& email)> mergeAccount;
  std::function<void(const std::string& id)> setActiveAccount;
  static AccountStore keychain();
};

struct LaunchEnvironment {
  std::vector<std::string> arguments;  // element 0 is the program
  // Whether this build may enter a test mode; a build without fixture code never does.
  bool testModePermitted = true;
  std::filesystem::path storesDirectory;
  AccountStore accountStore;
  std::function<std::optional<std::string>()> appToken;
  // The app's services (required): their settings take the switches, and the fixture path gives them the fixture
  // backend (made on their context) and the fake shell as the terminals' connections.
  AppServices* services = nullptr;

  // The process's arguments, the app's stores folder, the keychain and the token from the environment, for these
  // services.
  static LaunchEnvironment ofProcess(AppServices& services);
};

// Once per process, with LaunchEnvironment::ofProcess(services).
void applyLaunchArguments(AppServices& services);
// The handler itself (every call runs it; tests give their own environment).
void applyLaunchArguments(const LaunchEnvironment& environment);

void injectAppToken(const AccountStore& store, const std::string& token, const std::optional<std::string>& email);

// The folder holding the per-account session stores.
std::filesystem::path accountSessionStoresDirectory();

// The two-account list written to "UITest.Accounts", with the env's tokens.
AuthAccountsBlob fixtureAccountsBlob(const FixtureEnv& env);

// In fixture mode, what the program entry gives the app's services: the fixture service's address, the AI-provider
// consent counted as given unless the settings say otherwise, and a keychain kept in memory holding the fixture's
// accounts (the first one only unless "UITest.Accounts" is set; the user's keychain is never touched), which the
// caller puts in the services. None outside fixture mode.
std::shared_ptr<platform::InMemoryKeychain> prepareFixtureServices(AppServices& services);

// The test mode of one composition of the app: the launch switches applied with `environment`, then, in fixture
// mode, the keychain of prepareFixtureServices (none otherwise).
std::shared_ptr<platform::InMemoryKeychain> enterTestMode(const LaunchEnvironment& environment);
// Takes the fixture backend of those services down again: its URL protocols unregistered, the fake shell and the
// fixture's session configuration dropped.
void leaveTestMode(AppServices& services);

void resetForTesting();

}  // namespace orvek::UITestHooks

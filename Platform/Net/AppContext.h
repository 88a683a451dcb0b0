#pragma once

// The composition root: the services of the running app, built once at start and passed down to the components that
// need them, instead of each component reaching a process-wide global on its own.
//
//   platform::AppContext app;                                  // the process's services (see below)
//   auto& s = app.scheduler();                                 // timers, continuous and wall clocks
//   auto token = co_await app.readKeychain(query);             // off the main thread
//   auto& defaults = app.standardDefaults();
//
//   platform::AccountContext account(app, "user-42", app.applicationSupport() / "accounts" / "user-42");
//   auto session = account.urlSession();                       // the account's own, or the app's
//
// Every service left unset in `Services` is the process's own at the moment it is asked for (Scheduler::shared(),
// UrlSession::shared(), Keychain::backend(), the Paths folders, UserDefaults::standard(),
// NotificationCenter::defaultCenter() ...). So the scoped test
// overrides (ScopedScheduler, ScopedKeychainBackend, ScopedPathsRoot, ScopedUserDefaultsRoot) keep working for code
// that takes a default context, and a test can instead build a context of its own fakes and hand it down.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "Platform/Clock.h"
#include "Platform/Instant.h"
#include "Platform/Net/Keychain.h"

namespace platform {

class NotificationCenter;
class Scheduler;
class UrlSession;
class UserDefaults;

class AppContext {
 public:
  struct Services {
    Scheduler* scheduler = nullptr;  // must outlive the context
    std::shared_ptr<UrlSession> urlSession;
    std::shared_ptr<KeychainBackend> keychain;
    UserDefaults* standardDefaults = nullptr;  // must outlive the context
    UserDefaults* appGroupDefaults = nullptr;  // must outlive the context
    NotificationCenter* notificationCenter = nullptr;  // must outlive the context
    // The folder of the app's cache files (the shared HTTP cache, per-account caches under it).
    std::optional<std::filesystem::path> cachesDirectory;
  };

  // The process's services.
  AppContext() = default;
  explicit AppContext(Services services) : services_(std::move(services)) {}

  // Time and timers.
  Scheduler& scheduler() const;
  ContinuousInstant now() const;  // the continuous clock
  Instant nowWall() const;        // calendar time, where a wall date is wanted
  double mediaTime() const;       // performance timings

  std::shared_ptr<UrlSession> urlSession() const;

  std::shared_ptr<KeychainBackend> keychain() const;
  // The keychain operations, run off the caller's thread (see Keychain.h).
  QCoro::Task<OSStatus> addToKeychain(KeychainQuery query, std::string data) const;
  QCoro::Task<OSStatus> updateKeychain(KeychainQuery query, std::string data) const;
  QCoro::Task<KeychainReadResult> readKeychain(KeychainQuery query) const;
  QCoro::Task<OSStatus> removeFromKeychain(KeychainQuery query) const;

  // Folders (see Paths.h).
  std::filesystem::path applicationSupport() const;
  std::filesystem::path appGroupContainer(std::string_view groupIdentifier) const;
  std::filesystem::path caches() const;
  std::filesystem::path temporary() const;

  // Settings suites.
  UserDefaults& standardDefaults() const;
  UserDefaults& appGroupDefaults() const;
  UserDefaults& defaultsSuite(std::string_view name) const;

  // In-process notifications.
  NotificationCenter& notificationCenter() const;

 private:
  Services services_;
};

// The services of one signed-in account: its identifier, its folder, and a URL session of its own where the account
// keeps separate cookies and connections; everything else comes from the app context.
class AccountContext {
 public:
  AccountContext(const AppContext& app, std::string accountID, std::filesystem::path directory,
                 std::shared_ptr<UrlSession> urlSession = {})
      : app_(&app), accountID_(std::move(accountID)), directory_(std::move(directory)),
        urlSession_(std::move(urlSession)) {}

  const AppContext& app() const { return *app_; }
  const std::string& accountID() const { return accountID_; }
  // The account's own folder (its cache database and files live here).
  const std::filesystem::path& directory() const { return directory_; }
  // The account's session, else the app's.
  std::shared_ptr<UrlSession> urlSession() const;

 private:
  const AppContext* app_;
  std::string accountID_;
  std::filesystem::path directory_;
  std::shared_ptr<UrlSession> urlSession_;
};

}  // namespace platform

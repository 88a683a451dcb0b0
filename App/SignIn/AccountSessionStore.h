#pragma once

// One session of services per signed-in account, made on the first request for it: the account's agent client over
// its own cache file, wrapped in the sync engine, the notification bridge, the conversation-model cache and a box
// that makes the VM stream manager on first use. A session lives until its account is discarded (the root view
// discards it when the account manager announces the account's removal), which also deletes the cache files.
//
//   auto session = co_await AccountSessionStore::shared().session(accountID, auth);   // none while discarding
//   AccountSessionStore::shared().discard(accountID);
//
// Cache files: in the "AccountStores" folder of the app-data folder (owner-only, 0700; files 0600), one
// "<name>.sqlite" per account with its "-wal" and "-shm" files. Account ids map to names one-to-one: letters,
// digits and "-" stay, every other byte becomes "_" and two hex digits; a name that would grow too long becomes "~"
// and the SHA-256 of the id. An empty id has no file and gets no session.
//
// A cache that cannot be opened is deleted and made anew; when that fails too the account works on an in-memory
// cache for the rest of the process.
//
// Main thread only, except the opening of the cache file, which runs on a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>

#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/DrevanKitNotificationBridge.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlSession.h"

namespace orvek {

class AccountSessionStore {
 public:
  static constexpr const char* fixtureModeKey = "UITest.FixtureMode";
  static constexpr std::int64_t cacheSchemaOffset = 2;

  class VMStreamManagerBox {
   public:
    explicit VMStreamManagerBox(std::shared_ptr<DrevanKitEngine> engine) : syncEngine_(std::move(engine)) {}
    // Made on the first call; later calls answer the same manager.
    const std::shared_ptr<VMStreamManager>& manager();
    bool hasManager() const { return manager_ != nullptr; }
    const std::shared_ptr<DrevanKitEngine>& syncEngine() const { return syncEngine_; }

   private:
    std::shared_ptr<VMStreamManager> manager_;
    std::shared_ptr<DrevanKitEngine> syncEngine_;
  };

  struct Session {
    std::shared_ptr<DrevanKitEngine> syncEngine;
    std::shared_ptr<DrevanKitNotificationBridge> notificationBridge;
    std::shared_ptr<ChannelViewModelCache> channelViewModels;
    std::shared_ptr<VMStreamManagerBox> vmStreamManagerBox;
    friend bool operator==(const Session&, const Session&) = default;
  };

  static AccountSessionStore& shared();
  // A store on `baseDir` (created owner-only when missing).
  explicit AccountSessionStore(std::filesystem::path baseDir);
  ~AccountSessionStore();
  AccountSessionStore(const AccountSessionStore&) = delete;
  AccountSessionStore& operator=(const AccountSessionStore&) = delete;

  // The app-data folder's "AccountStores" (the temporary folder's when there is no app-data folder).
  static std::filesystem::path storesDirectory();
  // The cache file's name for an account id; none for an empty id.
  static std::optional<std::string> storeFileName(const std::string& accountID);
  std::optional<std::filesystem::path> storeURL(const std::string& accountID) const;
  const std::filesystem::path& baseDir() const { return baseDir_; }

  // The account's session; none for an empty id and while the account is being discarded.
  QCoro::Task<std::optional<Session>> session(std::string accountID, std::shared_ptr<AuthManager> auth);
  // Tears the account's session down (also one still loading) and deletes its cache files. Repeated while the
  // first discard runs, it does nothing; afterwards the account may get a new session.
  void discard(const std::string& accountID);
  // Makes every live session's stream loops reconnect (after the system wakes).
  void restartAllStreams();

  const std::map<std::string, Session>& sessions() const { return sessions_; }
  bool isDiscarding(const std::string& accountID) const { return discarding_.count(accountID) > 0; }
  // The task of the last discard that had work to do (for callers that wait for it).
  const std::optional<platform::TaskHandle<void>>& lastDiscardTask() const { return lastDiscardTask_; }

  // Opens the agent client on the file; never fails (falls back to a new file, then to memory). Any thread.
  static std::shared_ptr<DrevanKit::DrevanClient> openStore(const std::filesystem::path& storeURL,
                                                            const std::string& baseURL, DrevanKit::DrevanAuth auth);
  // The client's authorization for one account: its token from the manager's mirror, and 401 reports for app
  // tokens.
  static DrevanKit::DrevanAuth authFor(std::weak_ptr<AuthManager> auth, std::string accountID);
  static Session makeSession(std::shared_ptr<DrevanKit::DrevanClient> client);
  static void tearDown(const Session& session);
  // Deletes the file and its "-wal", "-shm" and "-journal" companions; nothing else. Failures are ignored.
  static void removeStoreFiles(const std::filesystem::path& storeURL);
  // Owner-only access: the folder 0700, every file directly inside it 0600. Failures are ignored.
  static void protectFolder(const std::filesystem::path& folder);

 private:
  std::filesystem::path baseDir_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, platform::TaskHandle<std::optional<Session>>> pendingLoads_;
  std::map<std::string, std::uint64_t> epochs_;
  std::set<std::string> discarding_;
  std::optional<platform::TaskHandle<void>> lastDiscardTask_;
};

}  // namespace orvek

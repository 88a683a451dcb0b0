#pragma once

// One AccountServices per signed-in account, made on the first request for it: the account's service client, its
// agent client over its own cache file, wrapped in the sync engine, the notification bridge, the conversation-model
// cache and a box that makes the VM stream manager on first use. The services live until their account is discarded
// (the root view discards them when the account manager announces the account's removal), which also deletes the
// cache files. The program entry makes the one store of the app and hands it down in AppServices.
//
//   AccountSessionStore sessions(services, AccountSessionStore::storesDirectory(services.platform));
//   auto account = co_await sessions.session(accountID, auth);   // none while discarding
//   sessions.discard(accountID);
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

#include "App/SignIn/AccountServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/DrevanKitNotificationBridge.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"
#include "Platform/Net/UrlSession.h"


namespace orvek {

struct AppServices;

class AccountSessionStore {
 public:
  static constexpr const char* fixtureModeKey = "UITest.FixtureMode";
  static constexpr std::int64_t cacheSchemaOffset = 2;

  // A store on `baseDir` (created owner-only when missing), on the app's services (settings, folders).
  AccountSessionStore(const AppServices& app, std::filesystem::path baseDir);
  ~AccountSessionStore();
  AccountSessionStore(const AccountSessionStore&) = delete;
  AccountSessionStore& operator=(const AccountSessionStore&) = delete;

  // The app-data folder's "AccountStores" (the temporary folder's when there is no app-data folder).
  static std::filesystem::path storesDirectory(const platform::AppContext& app);
  // Makes every cache folder count as on a read-only file system (true), on a writable one (false), or as its file
  // system says (none), for the tests of the storage notice's words.
  static void setReadOnlyFileSystemForTesting(std::optional<bool> readOnly);
  // The cache file's name for an account id; none for an empty id.
  static std::optional<std::string> storeFileName(const std::string& accountID);
  std::optional<std::filesystem::path> storeURL(const std::string& accountID) const;
  const std::filesystem::path& baseDir() const { return baseDir_; }
  // Whether the settings turn the fixture mode on (agent requests go to the in-process backend).
  bool fixtureMode() const;

  // The account's services; none for an empty id and while the account is being discarded. The first request of an
  // account builds its service client on `auth` (none without an account manager).
  QCoro::Task<std::optional<AccountServices>> session(std::string accountID, std::shared_ptr<AuthManager> auth);
  // Starts loading the account's session ahead of its first session() request, which then waits for this load: its
  // cache file is opened on a thread of its own while the caller goes on. Nothing for an empty id, an account being
  // discarded, or one whose session is live or loading.
  void prepare(const std::string& accountID, const std::shared_ptr<AuthManager>& auth);
  // Tears the account's session down (also one still loading) and deletes its cache files. Repeated while the
  // first discard runs, it does nothing; afterwards the account may get a new session.
  void discard(const std::string& accountID);
  // Runs with an account's live session just before discard() tears it down (its sign-out or rejected token).
  std::function<void(const AccountServices&)> willDiscard;
  // Makes every live session's stream loops reconnect (after the system wakes).
  void restartAllStreams();

  const std::map<std::string, AccountServices>& sessions() const { return sessions_; }
  // Why the latest session that could not keep its cache on disk keeps it in memory; nothing while every cache file
  // opened. Main thread.
  const platform::Observed<std::optional<std::string>>& cacheProblem() const { return *cacheProblem_; }
  // Why the latest write to a cache file that did open failed (read-only, full, an I/O error), for the user; nothing
  // until one fails, and nothing again once every cache file that failed takes a write again (a later write of the
  // session, or retryCacheWrites()). Main thread.
  const platform::Observed<std::optional<std::string>>& cacheWriteProblem() const { return *cacheWriteProblem_; }
  // Tries every cache file whose last write failed with a small write of its own, on a worker: the files that take it
  // (space freed, writable again) clear their part of cacheWriteProblem. Main thread.
  void retryCacheWrites() const;
  bool isDiscarding(const std::string& accountID) const { return discarding_.count(accountID) > 0; }
  // The task of the last discard that had work to do (for callers that wait for it).
  const std::optional<platform::TaskHandle<void>>& lastDiscardTask() const { return lastDiscardTask_; }

  // Opens the agent client on the file; never fails. A file another connection holds (busy, locked) is waited for
  // and never removed; only a file SQLite reports as corrupt or not a database is deleted and made anew; otherwise
  // the session runs on a cache in memory. In fixture mode a missing fixture session configuration is logged. Any
  // thread; it may wait (seconds) for a busy file.
  // `cacheProblem` (when given) is set when the session's cache had to stay in memory: why, for the user.
  // `configuration`: the session of the client's agent requests (fixtureSessionConfiguration()); none: its own.
  static std::shared_ptr<DrevanKit::DrevanClient> openStore(
      const std::filesystem::path& storeURL, const std::string& baseURL, DrevanKit::DrevanAuth auth,
      bool fixtureMode = false, std::string* cacheProblem = nullptr,
      std::optional<platform::UrlSessionConfiguration> configuration = std::nullopt);
  // In fixture mode, the session configuration that offers every agent request to the in-process backend first
  // (from the app's HTTP services); nothing otherwise.
  std::optional<platform::UrlSessionConfiguration> fixtureSessionConfiguration() const;
  // The client's authorization for one account: its token from the manager's mirror, and 401 reports for app
  // tokens.
  static DrevanKit::DrevanAuth authFor(std::weak_ptr<AuthManager> auth, std::string accountID);
  // The service client of an account: the only place one is made. The account's session holds the one its screens
  // use; an account without a session (looked at, not opened) gets a passing one. None without an account manager.
  std::shared_ptr<APIClient> makeClient(std::shared_ptr<AuthManager> auth, const std::string& accountID) const;
  // `engine`: the client's engine when one was made with it (with its launch work); none: one is made here.
  static AccountServices makeSession(std::string accountID, std::shared_ptr<DrevanKit::DrevanClient> client,
                                     std::shared_ptr<APIClient> api, const AppServices& app,
                                     std::shared_ptr<DrevanKitEngine> engine = nullptr);
  static void tearDown(const AccountServices& session);
  // Deletes the file and its "-wal", "-shm" and "-journal" companions; nothing else. Failures are ignored.
  static void removeStoreFiles(const std::filesystem::path& storeURL);
  // What an SQLite result code met while opening a cache file means for the file.
  enum class StoreOpenFailure { inUse, damaged, other };
  static StoreOpenFailure classifyStoreOpenFailure(int sqliteResultCode);
  // Owner-only access: the folder 0700, every file directly inside it 0600. Failures are ignored.
  static void protectFolder(const std::filesystem::path& folder);

 private:
  // Starts the account's load (its cache opened on the open thread, then its session made on the main thread).
  std::map<std::string, platform::TaskHandle<std::optional<AccountServices>>>::iterator startLoad(
      const std::string& accountID, const std::shared_ptr<AuthManager>& auth, const std::filesystem::path& url);
  // The accounts whose cache file refuses writes, with what it said; cacheWriteProblem shows the latest. Main thread.
  struct CacheWriteFailures {
    std::map<std::string, std::string> byAccount;
    std::string latestAccount;
  };
  // The account's file took a write again: its part goes, the latest of the others (if any) shows.
  static void cacheWriteRecovered(platform::Observed<std::optional<std::string>>& problem,
                                  CacheWriteFailures& failures, const std::string& accountID);

  const AppServices& app_;
  std::filesystem::path baseDir_;
  std::map<std::string, AccountServices> sessions_;
  std::map<std::string, platform::TaskHandle<std::optional<AccountServices>>> pendingLoads_;
  std::map<std::string, std::uint64_t> epochs_;
  std::set<std::string> discarding_;
  std::optional<platform::TaskHandle<void>> lastDiscardTask_;
  std::shared_ptr<platform::Observed<std::optional<std::string>>> cacheProblem_ =
      std::make_shared<platform::Observed<std::optional<std::string>>>();
  std::shared_ptr<platform::Observed<std::optional<std::string>>> cacheWriteProblem_ =
      std::make_shared<platform::Observed<std::optional<std::string>>>();
  std::shared_ptr<CacheWriteFailures> cacheWriteFailures_ = std::make_shared<CacheWriteFailures>();
  // Expires with the store: a request still waiting for its load then knows the store is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace orvek

#include "App/SignIn/AccountSessionStore.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <atomic>

#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <system_error>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/Net.h"
#include "App/SignIn/SignInLog.h"
#include "DrevanKit/SqliteDatabase.h"
#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/Store.h"
#include "Platform/Logging.h"
#include "App/Services/AppServices.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// What a cache file's refusal means, in words, and what the user can do about it: "read-only for you. Make …".
// SQLite's own words are in the log.
struct CacheRefusal {
  std::string why;
  std::string remedy;
};

// -1: as the file system says; 0 or 1: injected by a test.
std::atomic<int> g_readOnlyFileSystem{-1};

// Whether the folder (or the nearest of its parents that exists) lies on a file system mounted read-only, where no
// change of the files' modes can help.
bool onReadOnlyFileSystem(const std::filesystem::path& folder) {
  if (const int injected = g_readOnlyFileSystem.load(); injected >= 0) return injected == 1;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct statvfs fs {};
    if (::statvfs(at.c_str(), &fs) == 0) return (fs.f_flag & ST_RDONLY) != 0;
    if (at == at.parent_path()) break;
  }
  return false;
}

CacheRefusal cacheRefusal(int sqliteResultCode, const std::filesystem::path& folder) {
  // SQLite's primary result codes.
  constexpr int kPermission = 3, kReadOnly = 8, kIOError = 10, kFull = 13, kCannotOpen = 14;
  switch (sqliteResultCode & 0xff) {
    case kPermission:
    case kReadOnly:
    case kCannotOpen:
      if (onReadOnlyFileSystem(folder)) {
        return {"its file system is read-only",
                "Set XDG_DATA_HOME to a folder of yours on a file system that can be written"};
      }
      return {"the folder or its files are read-only for you", "Make them writable for your user"};
    case kFull:
      return {"its disk is full", "Free some space on that disk"};
    case kIOError:
      return {"its disk reported an error", "Check the disk"};
    default:
      return {"an unexpected error; the details are in the log", "Try again after restarting the app"};
  }
}


platform::SerialExecutor& openExecutor() {
  static auto* executor = new platform::SerialExecutor("account-store-open");
  return *executor;
}

constexpr std::size_t kMaxEncodedName = 200;

// How long a cache file held by another connection is waited for before the session runs on memory alone.
constexpr int kStoreBusyAttempts = 100;
constexpr std::chrono::milliseconds kStoreBusyPause{100};

}  // namespace

// MARK: - Folder and file names

void AccountSessionStore::setReadOnlyFileSystemForTesting(std::optional<bool> readOnly) {
  g_readOnlyFileSystem.store(readOnly ? (*readOnly ? 1 : 0) : -1);
}

std::filesystem::path AccountSessionStore::storesDirectory(const platform::AppContext& app) {
  std::filesystem::path support = app.applicationSupport();
  if (support.empty() || !platform::Paths::ensureDirectory(support)) support = app.temporary();
  return support / "AccountStores";
}

AccountSessionStore::AccountSessionStore(const AppServices& app, std::filesystem::path baseDir)
    : app_(app), baseDir_(std::move(baseDir)) {
  platform::Paths::ensureDirectory(baseDir_);
  protectFolder(baseDir_);
}

AccountSessionStore::~AccountSessionStore() {
  for (const auto& [id, session] : sessions_) tearDown(session);
}

bool AccountSessionStore::fixtureMode() const { return app_.defaults().boolForKey(fixtureModeKey); }

std::optional<platform::UrlSessionConfiguration> AccountSessionStore::fixtureSessionConfiguration() const {
  return app_.networking.net ? Net::fixtureSessionConfiguration(*app_.networking.net) : std::nullopt;
}

std::optional<std::string> AccountSessionStore::storeFileName(const std::string& accountID) {
  if (accountID.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : accountID) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('_');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 0xF]);
    }
  }
  if (name.size() > kMaxEncodedName) {
    // Escaped names never hold "~", so a hashed name cannot meet an escaped one.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(accountID), QCryptographicHash::Sha256);
    name = "~" + digest.toHex().toStdString();
  }
  return name + ".sqlite";
}

std::optional<std::filesystem::path> AccountSessionStore::storeURL(const std::string& accountID) const {
  auto name = storeFileName(accountID);
  if (!name) return std::nullopt;
  return baseDir_ / *name;
}

void AccountSessionStore::protectFolder(const std::filesystem::path& folder) {
  ::chmod(folder.c_str(), 0700);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) ::chmod(it->path().c_str(), 0600);
  }
}

void AccountSessionStore::removeStoreFiles(const std::filesystem::path& storeURL) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    std::filesystem::remove(storeURL.string() + suffix, ec);
  }
}

// MARK: - Opening

AccountSessionStore::StoreOpenFailure AccountSessionStore::classifyStoreOpenFailure(int sqliteResultCode) {
  // SQLite's primary result codes.
  constexpr int kBusy = 5, kLocked = 6, kCorrupt = 11, kNotADatabase = 26;
  switch (sqliteResultCode & 0xff) {
    case kBusy:
    case kLocked:
      return StoreOpenFailure::inUse;
    case kCorrupt:
    case kNotADatabase:
      return StoreOpenFailure::damaged;
    default:
      return StoreOpenFailure::other;
  }
}

DrevanKit::DrevanAuth AccountSessionStore::authFor(std::weak_ptr<AuthManager> auth, std::string accountID) {
  DrevanKit::DrevanAuth out;
  out.tokenProvider = [auth, accountID]() -> QCoro::Task<std::optional<std::string>> {
    auto manager = auth.lock();
    if (!manager) co_return std::nullopt;
    co_return manager->mirroredToken(accountID);
  };
  // Reports only app tokens, as the networking core does for its own requests.
  out.onUnauthorized = [auth](const std::string& token) {
    if (auto manager = auth.lock()) Net::reportRejectedToken(token, manager->net()->platform.notificationCenter());
  };
  return out;
}

std::shared_ptr<DrevanKit::DrevanClient> AccountSessionStore::openStore(const std::filesystem::path& storeURL,
                                                                        const std::string& baseURL,
                                                                        DrevanKit::DrevanAuth auth,
                                                                        bool fixtureMode, std::string* cacheProblem,
                                                                        std::optional<platform::UrlSessionConfiguration>
                                                                            configuration) {
  if (!configuration && fixtureMode) {
    sessionStoreLog().error("[AccountSessionStore] fixture mode without a fixture session configuration");
  }
  auto open = [&]() {
    return std::make_shared<DrevanKit::DrevanClient>(storeURL.string(), cacheSchemaOffset, baseURL, auth,
                                                     configuration);
  };
  // "The local cache cannot be saved in F (why). Remedy, then restart the app" (the notice says the rest).
  auto inMemory = [&](const std::string& why,
                      const std::string& remedy = "Restart the app") -> std::shared_ptr<DrevanKit::DrevanClient> {
    sessionStoreLog().error("[AccountSessionStore] using in-memory cache");
    if (cacheProblem) {
      *cacheProblem = "The local cache cannot be saved in " + storeURL.parent_path().string() + " (" + why + "). " +
                      (remedy == "Restart the app" ? remedy : remedy + ", then restart the app");
    }
    try {
      return std::shared_ptr<DrevanKit::DrevanClient>(DrevanKit::DrevanClient::inMemory(baseURL, auth));
    } catch (const std::exception&) {
      platform::logCaughtFailure(sessionStoreLog(), "[AccountSessionStore] in-memory cache");
      return nullptr;
    }
  };
  std::shared_ptr<DrevanKit::DrevanClient> client;
  for (int attempt = 1; !client; ++attempt) {
    try {
      client = open();
    } catch (const DrevanKit::SqliteError& e) {
      const StoreOpenFailure failure = classifyStoreOpenFailure(e.resultCode());
      if (failure == StoreOpenFailure::inUse && attempt < kStoreBusyAttempts) {
        // Another connection (another process, or a session still closing) holds the file: it is in use, not
        // broken. Wait and try again; the file is never removed for this.
        if (attempt == 1) {
          sessionStoreLog().info(std::string("[AccountSessionStore] store in use (") + e.what() + "); waiting");
        }
        std::this_thread::sleep_for(kStoreBusyPause);
        continue;
      }
      if (failure != StoreOpenFailure::damaged) {
        sessionStoreLog().error(std::string("[AccountSessionStore] store open failed (") + e.what() +
                                "); the file is kept");
        if (failure == StoreOpenFailure::inUse) return inMemory("another process keeps it busy");
        const CacheRefusal refusal = cacheRefusal(e.resultCode(), storeURL.parent_path());
        return inMemory(refusal.why, refusal.remedy);
      }
      sessionStoreLog().error(std::string("[AccountSessionStore] store open failed (") + e.what() +
                              "); wiping + recreating");
      removeStoreFiles(storeURL);
      try {
        client = open();
      } catch (const std::exception&) {
        platform::logCaughtFailure(sessionStoreLog(), "[AccountSessionStore] recreate");
        return inMemory("it cannot be made anew");
      }
    } catch (const std::exception& e) {
      sessionStoreLog().error(std::string("[AccountSessionStore] store open failed (") + e.what() +
                              "); the file is kept");
      if (const auto* failed = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        const std::error_code code = failed->code();
        if (code == std::errc::permission_denied || code == std::errc::read_only_file_system) {
          const CacheRefusal refusal = cacheRefusal(8, storeURL.parent_path());
          return inMemory(refusal.why, refusal.remedy);
        }
        if (code == std::errc::no_space_on_device) {
          const CacheRefusal refusal = cacheRefusal(13, storeURL.parent_path());
          return inMemory(refusal.why, refusal.remedy);
        }
        std::string said = code.message();
        if (!said.empty()) said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
        return inMemory("the folder cannot be made: " + said);
      }
      return inMemory(cacheRefusal(0, storeURL.parent_path()).why);
    }
  }
  protectFolder(storeURL.parent_path());
  return client;
}

VMStreamManagerBox::VMStreamManagerBox(std::shared_ptr<DrevanKitEngine> engine, platform::AppContext platform,
                                       RefreshTimer* refreshTimer)
    : syncEngine_(std::move(engine)), platform_(std::move(platform)), refreshTimer_(refreshTimer) {}

const std::shared_ptr<VMStreamManager>& VMStreamManagerBox::manager() {
  if (!manager_) manager_ = std::make_shared<VMStreamManager>(syncEngine_, VMStreamManager::WarnSink{}, platform_, refreshTimer_);
  return manager_;
}

std::shared_ptr<VMStreamManager> AccountServices::vmStreamManager() const {
  return vmStreamManagerBox ? vmStreamManagerBox->manager() : nullptr;
}

std::shared_ptr<APIClient> AccountSessionStore::makeClient(std::shared_ptr<AuthManager> auth,
                                                          const std::string& accountID) const {
  if (!auth) return nullptr;
  std::string baseURL = auth->baseURL();
  return std::make_shared<APIClient>(std::move(baseURL), std::move(auth), accountID,
                                     app_.networking.net ? app_.networking.net : Net::makeServices(app_.platform));
}

AccountServices AccountSessionStore::makeSession(std::string accountID,
                                                 std::shared_ptr<DrevanKit::DrevanClient> client,
                                                 std::shared_ptr<APIClient> api, const AppServices& app,
                                                 std::shared_ptr<DrevanKitEngine> engine) {
  const platform::AppContext& platform = app.platform;
  AccountServices session;
  session.accountID = std::move(accountID);
  session.api = std::move(api);
  session.syncEngine = engine ? std::move(engine) : std::make_shared<DrevanKitEngine>(client, platform);
  DrevanKitNotificationBridge::Dispatch dispatch;
  if (auto dispatcher = app.accounts.saveNotifications) {
    dispatch = [dispatcher, center = &platform.notificationCenter()](const SyncEngineSaveNotificationPayload& p) {
      dispatcher->dispatch(p, *center);
    };
  }
  session.notificationBridge = std::make_shared<DrevanKitNotificationBridge>(client, std::move(dispatch), platform);
  session.channelViewModelCache = std::make_shared<ChannelViewModelCache>(session.syncEngine, app);
  session.vmStreamManagerBox = std::make_shared<VMStreamManagerBox>(
      session.syncEngine, platform, app.diagnostics.refreshTimer);
  return session;
}

void AccountSessionStore::tearDown(const AccountServices& session) {
  if (session.syncEngine) {
    if (auto work = session.syncEngine->takeLaunchWork()) work->cancel();
  }
  if (session.channelViewModelCache) session.channelViewModelCache->removeAll();
  if (session.vmStreamManagerBox && session.vmStreamManagerBox->hasManager()) {
    session.vmStreamManagerBox->manager()->disconnectAll();
  }
  if (session.syncEngine) session.syncEngine->client()->stopAllVMStreams();
  if (session.notificationBridge) session.notificationBridge->cancel();
  // The cache's own upkeep ends here, while its file and folder are still there: screens and work that still hold
  // the session may keep it open a while, but nothing the cache starts on its own writes after its session ended.
  if (session.syncEngine) {
    if (const auto& store = session.syncEngine->client()->store()) store->dbWriter().endUpkeep();
  }
}

// MARK: - Sessions

void AccountSessionStore::prepare(const std::string& accountID, const std::shared_ptr<AuthManager>& auth) {
  platform::assertMainThread();
  if (discarding_.count(accountID) || sessions_.count(accountID) || pendingLoads_.count(accountID)) return;
  if (auto url = storeURL(accountID)) startLoad(accountID, auth, *url);
}

std::map<std::string, platform::TaskHandle<std::optional<AccountServices>>>::iterator AccountSessionStore::startLoad(
    const std::string& accountID, const std::shared_ptr<AuthManager>& auth, const std::filesystem::path& url) {
  const std::string baseURL = auth ? auth->baseURL() : std::string();
  auto clientAuth = authFor(auth, accountID);
  // The account's one service client.
  auto api = makeClient(auth, accountID);
  const bool fixtureMode = this->fixtureMode();
  // In fixture mode every agent request of the session is offered to the in-process backend first. The agent
  // client's requests are in the app's network log like those of the HTTP path.
  auto configuration = fixtureSessionConfiguration();
  if (app_.networking.net && app_.networking.net->inspector) {
    if (!configuration) configuration = platform::UrlSessionConfiguration::ephemeral();
    configuration->observer = Net::inspectorObserver(app_.networking.net->inspector, "agent client");
  }
  // The cache file is opened on its own thread from now on: the first window's start-up goes on meanwhile, and
  // the session is made on the main thread once both are through.
  auto problem = std::make_shared<std::string>();
  // A cache that opened empty has nothing to show: the window's first feed has to wait for the service, so the work
  // it will wait for starts here, on the client's thread, while the window is still being made.
  struct Opened {
    std::shared_ptr<DrevanKit::DrevanClient> client;
    std::shared_ptr<DrevanKitEngine> engine;
  };
  auto opened = platform::TaskHandle<Opened>::startOn(
      openExecutor(), [url, baseURL, clientAuth, fixtureMode, configuration, problem, accountID,
                       writeProblem = std::weak_ptr(cacheWriteProblem_),
                       writeFailures = std::weak_ptr(cacheWriteFailures_), appContext = app_.platform,
                       startLaunchWork = app_.accounts.startLaunchWork]() -> QCoro::Task<Opened> {
        Opened out{openStore(url, baseURL, clientAuth, fixtureMode, problem.get(), configuration), nullptr};
        // A file that opened can still refuse writes later (made read-only, the disk full): the window says so.
        // It says so again once the file takes a write (space freed, writable again).
        if (problem->empty() && out.client && out.client->store()) {
          auto& writer = out.client->store()->dbWriter();
          writer.setWriteFailureObserver(
              [writeProblem, writeFailures, accountID, folder = url.parent_path()](const DrevanKit::SqliteError& e) {
                const CacheRefusal refusal = cacheRefusal(e.resultCode(), folder);
                std::string text = "The local cache in " + folder.string() + " cannot be written (" + refusal.why +
                                   "). " + refusal.remedy + "; it is written again once it can be";
                platform::postToMain([writeProblem, writeFailures, accountID, text = std::move(text)] {
                  auto observed = writeProblem.lock();
                  auto failures = writeFailures.lock();
                  if (!observed || !failures) return;
                  failures->byAccount[accountID] = text;
                  failures->latestAccount = accountID;
                  if (observed->peek() != text) observed->set(text);
                });
              });
          writer.setWriteRecoveryObserver([writeProblem, writeFailures, accountID] {
            platform::postToMain([writeProblem, writeFailures, accountID] {
              auto observed = writeProblem.lock();
              auto failures = writeFailures.lock();
              if (observed && failures) cacheWriteRecovered(*observed, *failures, accountID);
            });
          });
        }
        if (startLaunchWork && out.client && out.client->store() && out.client->store()->openedEmpty()) {
          out.engine = std::make_shared<DrevanKitEngine>(out.client, appContext);
          out.engine->setLaunchWork(startLaunchWork(out.engine));
        }
        co_return out;
      });
  auto load = [accountID, api, app = &app_, problem, opened,
               cacheProblem = cacheProblem_]() -> QCoro::Task<std::optional<AccountServices>> {
    auto store = co_await opened;
    auto client = std::move(store.client);
    auto engine = std::move(store.engine);
    // A session on memory stays so for the run: the problem is not cleared by a later session that opened.
    if (!problem->empty()) cacheProblem->set(*problem);
    if (!client) co_return std::nullopt;
    co_return makeSession(accountID, std::move(client), api, *app, std::move(engine));
  };
  return pendingLoads_.emplace(accountID, platform::TaskHandle<std::optional<AccountServices>>::startOn(
                                            platform::mainExecutor(), load))
      .first;
}

QCoro::Task<std::optional<AccountServices>> AccountSessionStore::session(std::string accountID,
                                                                         std::shared_ptr<AuthManager> auth) {
  platform::assertMainThread();
  if (discarding_.count(accountID)) co_return std::nullopt;
  if (auto it = sessions_.find(accountID); it != sessions_.end()) {
    // A copy: the task's result is moved out of whatever co_return names.
    std::optional<AccountServices> live = it->second;
    co_return live;
  }
  const std::uint64_t epoch = epochs_[accountID];

  auto pending = pendingLoads_.find(accountID);
  if (pending == pendingLoads_.end()) {
    auto url = storeURL(accountID);
    if (!url) co_return std::nullopt;
    pending = startLoad(accountID, auth, *url);
  }
  auto task = pending->second;
  // The store may go while the load runs (the app quitting right after it started): the load ends on its own, and
  // this request then answers nothing and touches none of the store.
  const std::weak_ptr<const bool> storeAlive = alive_;
  auto loaded = co_await task;
  if (storeAlive.expired()) {
    if (loaded) tearDown(*loaded);
    co_return std::nullopt;
  }

  if (auto it = pendingLoads_.find(accountID); it != pendingLoads_.end() && it->second == task) {
    pendingLoads_.erase(it);
  }
  if (discarding_.count(accountID) || epochs_[accountID] != epoch) {
    // Discarded while loading: the discard tears the loaded session down.
    co_return std::nullopt;
  }
  if (auto it = sessions_.find(accountID); it != sessions_.end()) {
    if (loaded && !(*loaded == it->second)) {
      auto extra = *loaded;
      platform::postToMain([extra] { tearDown(extra); });
    }
    std::optional<AccountServices> live = it->second;
    co_return live;
  }
  if (!loaded) co_return std::nullopt;
  sessions_.emplace(accountID, *loaded);
  co_return loaded;
}

void AccountSessionStore::discard(const std::string& accountID) {
  platform::assertMainThread();
  if (!discarding_.insert(accountID).second) return;
  ++epochs_[accountID];
  // Its cache file goes: what it could not take is nothing to say any more.
  cacheWriteRecovered(*cacheWriteProblem_, *cacheWriteFailures_, accountID);
  std::optional<platform::TaskHandle<std::optional<AccountServices>>> pending;
  if (auto it = pendingLoads_.find(accountID); it != pendingLoads_.end()) {
    pending = it->second;
    pendingLoads_.erase(it);
  }
  std::optional<AccountServices> session;
  if (auto it = sessions_.find(accountID); it != sessions_.end()) {
    session = it->second;
    sessions_.erase(it);
    if (willDiscard) willDiscard(*session);
  }
  const auto url = storeURL(accountID);
  if (!pending && !session) {
    if (url) removeStoreFiles(*url);
    discarding_.erase(accountID);
    return;
  }
  lastDiscardTask_ = platform::TaskHandle<void>::startOn(
      platform::mainExecutor(), [this, accountID, pending, session, url]() -> QCoro::Task<void> {
        if (session) tearDown(*session);
        if (pending) {
          auto loaded = co_await *pending;
          if (loaded) tearDown(*loaded);
        }
        if (url) removeStoreFiles(*url);
        discarding_.erase(accountID);
      });
}

void AccountSessionStore::cacheWriteRecovered(platform::Observed<std::optional<std::string>>& problem,
                                              CacheWriteFailures& failures, const std::string& accountID) {
  if (failures.byAccount.erase(accountID) == 0) return;
  if (failures.byAccount.empty()) {
    failures.latestAccount.clear();
    problem.set(std::nullopt);
    return;
  }
  if (failures.latestAccount == accountID) failures.latestAccount = failures.byAccount.begin()->first;
  problem.set(failures.byAccount[failures.latestAccount]);
}

void AccountSessionStore::retryCacheWrites() const {
  platform::assertMainThread();
  for (const auto& [accountID, text] : cacheWriteFailures_->byAccount) {
    auto it = sessions_.find(accountID);
    if (it == sessions_.end() || !it->second.syncEngine) continue;
    auto client = it->second.syncEngine->client();
    if (!client || !client->store()) continue;
    // The writer may be busy with a long write: the retry waits for it off the main thread. A file that takes the
    // write tells the recovery observer, which clears its part of the notice.
    openExecutor().post([client] { (void)client->store()->dbWriter().retryAfterStorageFailure(); });
  }
}

void AccountSessionStore::restartAllStreams() {
  platform::assertMainThread();
  for (const auto& [id, session] : sessions_) session.syncEngine->client()->restartAllVMStreams();
}

}  // namespace orvek

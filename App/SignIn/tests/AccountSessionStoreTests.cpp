// Per-account sessions: cache file names and permissions, loading once, discarding, rebuilding a cache that cannot
// be opened or has an older schema, the fixture configuration and the client's authorization.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/Net.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/SqliteDatabase.h"
#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/Store.h"
#include "Platform/Logging.h"
#include "Platform/NotificationCenter.h"
#include "SignInTestSupport.h"

using namespace orvek;
using signintest::appToken;

namespace {

class AccountSessionStoreTest : public signintest::SignInFixture {
 protected:
  std::filesystem::path storesDir() const { return std::filesystem::path(dir.path()) / "AccountStores"; }

  std::optional<AccountServices> sessionOf(AccountSessionStore& store, const std::string& id,
                                                        const std::shared_ptr<AuthManager>& auth) {
    return run(store.session(id, auth));
  }
  static bool exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }
  static unsigned mode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Whether `p` comes to exist while this thread (the main one) stays off its event loop, as it does while a window
  // is made and painted: only work on other threads can make it.
  static bool appearsWithoutTheMainLoop(const std::filesystem::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exists(p)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void awaitDiscard(AccountSessionStore& store) {
    if (store.lastDiscardTask()) await(*store.lastDiscardTask());
  }
};

}  // namespace

TEST(AccountSessionStoreNames, AccountIdsMapToNamesOneToOne) {
  struct Case {
    std::string id;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"ABC-def-123", "ABC-def-123.sqlite"},
      {"x.y/z", "x_2Ey_2Fz.sqlite"},
      {"x_y", "x_5Fy.sqlite"},
      {"x_2Ey", "x_5F2Ey.sqlite"},
      {"../../etc/passwd", "_2E_2E_2F_2E_2E_2Fetc_2Fpasswd.sqlite"},
      {"é", "_C3_A9.sqlite"},
      {std::string("a\0b", 3), "a_00b.sqlite"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(AccountSessionStore::storeFileName(c.id), c.name);
  }

  // Hostile and colliding ids: every name is distinct, a plain file name, and never "." or "..".
  std::vector<std::string> ids = {"x.y", "x_y", "x/y", "x y", "x-y", "X.Y", "..", ".", "/", "x.y.sqlite", "x",
                                  "x.sqlite", "x-wal", "x.sqlite-wal", std::string(300, 'a'), std::string(301, 'a'),
                                  std::string(100, '/'), std::string(67, '.') + "~"};
  std::set<std::string> names;
  for (const auto& id : ids) {
    auto name = AccountSessionStore::storeFileName(id);
    ASSERT_TRUE(name) << id;
    EXPECT_EQ(name->find('/'), std::string::npos);
    EXPECT_LE(name->size(), 255u);
    EXPECT_NE(*name, ".");
    EXPECT_NE(*name, "..");
    names.insert(*name);
  }
  EXPECT_EQ(names.size(), ids.size());
  EXPECT_EQ(AccountSessionStore::storeFileName(std::string(300, 'a'))->front(), '~');
}

TEST_F(AccountSessionStoreTest, ConcurrentRequestsShareOneLoadAndFilesAreOwnerOnly) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  EXPECT_EQ(mode(storesDir()), 0700u);

  auto first = store.session("acct.1", auth);
  auto second = store.session("acct.1", auth);
  auto both = [](QCoro::Task<std::optional<AccountServices>> a,
                 QCoro::Task<std::optional<AccountServices>> b)
      -> QCoro::Task<std::pair<std::optional<AccountServices>, std::optional<AccountServices>>> {
    auto x = co_await std::move(a);
    auto y = co_await std::move(b);
    co_return std::pair{x, y};
  };
  auto [a, b] = run(both(std::move(first), std::move(second)));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->syncEngine, b->syncEngine);
  EXPECT_EQ(store.sessions().size(), 1u);
  auto third = sessionOf(store, "acct.1", auth);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->syncEngine, a->syncEngine);
  // The account's one service client, made with its services and shared by every request for them.
  ASSERT_TRUE(a->api);
  EXPECT_EQ(a->accountID, "acct.1");
  EXPECT_EQ(a->api->accountID(), std::optional<std::string>("acct.1"));
  EXPECT_EQ(a->api->baseURL(), auth->baseURL());
  EXPECT_EQ(b->api, a->api);
  EXPECT_EQ(third->api, a->api);

  const auto file = storesDir() / "acct_2E1.sqlite";
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(mode(file), 0600u);
  std::size_t sqliteFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(storesDir())) {
    sqliteFiles += entry.path().extension() == ".sqlite" ? 1 : 0;
  }
  EXPECT_EQ(sqliteFiles, 1u);

  // The stream manager box makes one manager.
  auto& box = *a->vmStreamManagerBox;
  EXPECT_FALSE(box.hasManager());
  EXPECT_EQ(box.manager().get(), box.manager().get());
  EXPECT_EQ(a->vmStreamManager(), box.manager());

  EXPECT_EQ(sessionOf(store, "", auth), std::nullopt);
}

TEST_F(AccountSessionStoreTest, DiscardRemovesExactlyThatAccountsFilesAndAllowsANewSession) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  auto kept = sessionOf(store, "x_y", auth);
  auto gone = sessionOf(store, "x.y", auth);
  ASSERT_TRUE(kept && gone);
  const auto keptFile = storesDir() / "x_5Fy.sqlite";
  const auto goneFile = storesDir() / "x_2Ey.sqlite";
  // The open cache's own log and shared-memory files stay as they are: the store has the shared memory mapped, and
  // writing over it (or the log) under its feet crashes or corrupts it. Only a file that is missing is made.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!exists(goneFile.string() + suffix)) std::ofstream(goneFile.string() + suffix) << "w";
  }
  std::ofstream(goneFile.string() + "-other") << "o";

  store.discard("x.y");
  EXPECT_TRUE(store.isDiscarding("x.y"));
  EXPECT_EQ(sessionOf(store, "x.y", auth), std::nullopt);
  store.discard("x.y");  // repeated while the first runs: nothing more
  awaitDiscard(store);
  EXPECT_FALSE(exists(goneFile));
  EXPECT_FALSE(exists(goneFile.string() + "-wal"));
  EXPECT_FALSE(exists(goneFile.string() + "-shm"));
  EXPECT_TRUE(exists(goneFile.string() + "-other"));
  EXPECT_TRUE(exists(keptFile));
  EXPECT_EQ(store.sessions().count("x_y"), 1u);

  // The account signs in again later: it gets a fresh session on a fresh file.
  auto again = sessionOf(store, "x.y", auth);
  ASSERT_TRUE(again);
  EXPECT_NE(again->syncEngine, gone->syncEngine);
  EXPECT_TRUE(exists(goneFile));

  // An account that never had a session still loses its files.
  const auto never = storesDir() / "never.sqlite";
  std::ofstream(never.string()) << "x";
  store.discard("never");
  EXPECT_FALSE(exists(never));
}

TEST_F(AccountSessionStoreTest, TheCacheOpensWhileTheMainThreadIsBusyAndAPreparedLoadServesTheFirstRequest) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  // A request's cache file is opened on its own thread from the request on, not once the main thread is free.
  auto asked = store.session("asked", auth);
  EXPECT_TRUE(appearsWithoutTheMainLoop(storesDir() / "asked.sqlite"));
  ASSERT_TRUE(run(std::move(asked)));

  // Prepared ahead: the same, and the later requests take that load's session; one cache file.
  store.prepare("early", auth);
  EXPECT_TRUE(appearsWithoutTheMainLoop(storesDir() / "early.sqlite"));
  store.prepare("early", auth);
  auto first = sessionOf(store, "early", auth);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->accountID, "early");
  EXPECT_EQ(first->api->baseURL(), auth->baseURL());
  store.prepare("early", auth);
  auto second = sessionOf(store, "early", auth);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->syncEngine, first->syncEngine);
  EXPECT_EQ(store.sessions().size(), 2u);
  EXPECT_EQ(mode(storesDir() / "early.sqlite"), 0600u);

  // Nothing for an empty id; a prepared load discarded before its first request answers nothing and leaves no file.
  store.prepare("", auth);
  store.prepare("dropped", auth);
  store.discard("dropped");
  store.prepare("dropped", auth);
  EXPECT_EQ(sessionOf(store, "dropped", auth), std::nullopt);
  awaitDiscard(store);
  EXPECT_EQ(store.sessions().size(), 2u);
  EXPECT_FALSE(exists(storesDir() / "dropped.sqlite"));
}

TEST_F(AccountSessionStoreTest, ACacheThatOpensEmptyStartsTheLaunchWorkWhereItOpenedAndOneWithVMsDoesNot) {
  struct Work : SessionLaunchWork {
    std::atomic<bool> cancelled = false;
    void cancel() override { cancelled = true; }
  };
  std::mutex mutex;
  std::vector<std::shared_ptr<Work>> started;
  std::vector<std::shared_ptr<DrevanKitEngine>> engines;
  std::vector<std::thread::id> threads;
  services.accounts.startLaunchWork = [&](const std::shared_ptr<DrevanKitEngine>& engine) {
    auto work = std::make_shared<Work>();
    const std::lock_guard lock(mutex);
    started.push_back(work);
    engines.push_back(engine);
    threads.push_back(std::this_thread::get_id());
    return work;
  };
  auto auth = makeManager();
  {
    AccountSessionStore store(services, storesDir());
    // A new account's cache opens empty: the work starts on the thread that opened it, before the main thread
    // takes the session, and the session's engine is the one it was given; it is taken once.
    auto session = sessionOf(store, "fresh", auth);
    ASSERT_TRUE(session);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(engines.front(), session->syncEngine);
    EXPECT_EQ(session->syncEngine->client(), engines.front()->client());
    EXPECT_EQ(session->syncEngine->takeLaunchWork(), started.front());
    EXPECT_EQ(session->syncEngine->takeLaunchWork(), nullptr);
    DrevanWire::VM vm;
    vm.vmName = "dev";
    vm.status = "running";
    session->syncEngine->client()->store()->replaceVMs({vm}, platform::Instant::fromReference(1000));

    // Work nobody took is cancelled with its session.
    auto untaken = sessionOf(store, "left", auth);
    ASSERT_TRUE(untaken);
    ASSERT_EQ(started.size(), 2u);
    store.discard("left");
    awaitDiscard(store);
    EXPECT_TRUE(started.back()->cancelled);
    EXPECT_FALSE(started.front()->cancelled);
  }
  // A later run over the cache that holds the VM starts nothing: its window shows the cache.
  AccountSessionStore again(services, storesDir());
  auto session = sessionOf(again, "fresh", auth);
  ASSERT_TRUE(session);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(session->syncEngine->takeLaunchWork(), nullptr);
}

TEST_F(AccountSessionStoreTest, DiscardDuringLoadAnswersNothing) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  auto waiting = store.session("loading", auth);
  store.discard("loading");
  EXPECT_EQ(run(std::move(waiting)), std::nullopt);
  awaitDiscard(store);
  EXPECT_TRUE(store.sessions().empty());
  EXPECT_FALSE(exists(storesDir() / "loading.sqlite"));
}

TEST_F(AccountSessionStoreTest, AStoreThatGoesDuringALoadIsNotTouchedWhenTheLoadEnds) {
  // The app quitting while an account's session still loads: the store goes first, the load ends after it.
  auto auth = makeManager();
  auto store = std::make_unique<AccountSessionStore>(services, storesDir());
  auto waiting = store->session("closing", auth);
  store.reset();
  EXPECT_EQ(run(std::move(waiting)), std::nullopt);
}

TEST_F(AccountSessionStoreTest, CorruptCacheIsRebuilt) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  const auto file = storesDir() / "broken.sqlite";
  std::ofstream(file.string()) << std::string(4096, 'x');
  std::ofstream(file.string() + "-wal") << "garbage";
  platform::LogCapture captured;
  auto session = sessionOf(store, "broken", auth);
  ASSERT_TRUE(session);
  bool sawLine = false;
  for (const auto& m : captured.messages("AccountSessionStore")) {
    sawLine |= m.rfind("[AccountSessionStore] store open failed (", 0) == 0 && m.ends_with("); wiping + recreating");
  }
  EXPECT_TRUE(sawLine);
  EXPECT_TRUE(run(session->syncEngine->vmListItems()).empty());
  EXPECT_TRUE(exists(file));
}

// A cache file that another connection holds is in use, not broken: opening waits for it and keeps what it holds.
TEST_F(AccountSessionStoreTest, ACacheInUseIsWaitedForAndNeverWiped) {
  std::filesystem::create_directories(storesDir());
  const auto file = storesDir() / "held.sqlite";
  auto held = DrevanKit::SqliteConnection::open(file.string());
  held->execute("PRAGMA journal_mode = WAL");
  held->execute("CREATE TABLE keep (x INTEGER)");
  held->execute("INSERT INTO keep VALUES (7)");
  held->execute("BEGIN EXCLUSIVE");

  platform::LogCapture captured;
  auto opening = std::async(std::launch::async, [&] {
    return AccountSessionStore::openStore(file, server.baseUrl(), DrevanKit::DrevanAuth::fixed(appToken("x")));
  });
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "gave up at once";
  held->execute("COMMIT");
  auto client = opening.get();
  ASSERT_TRUE(client);
  for (const auto& m : captured.messages("AccountSessionStore")) {
    EXPECT_EQ(m.find("wiping"), std::string::npos) << m;
    EXPECT_EQ(m.find("in-memory"), std::string::npos) << m;
  }
  client->closeStore();
  EXPECT_EQ(held->fetchInt64("SELECT x FROM keep"), 7);
}

// A cache that cannot be written at all (its folder cannot exist: a file stands in the way) is kept in memory, and
// the store says why, for the window's notice.
TEST_F(AccountSessionStoreTest, ACacheThatCannotBeWrittenIsReported) {
  std::ofstream(std::filesystem::path(dir.path()) / "blocked") << "a file, not a folder";
  const auto base = std::filesystem::path(dir.path()) / "blocked" / "AccountStores";
  auto auth = makeManager();
  AccountSessionStore store(services, base);
  EXPECT_EQ(store.cacheProblem().peek(), std::nullopt);
  auto session = sessionOf(store, "A", auth);
  ASSERT_TRUE(session);
  EXPECT_TRUE(run(session->syncEngine->vmListItems()).empty());
  ASSERT_TRUE(store.cacheProblem().peek());
  EXPECT_EQ(store.cacheProblem().peek()->rfind("The local cache cannot be saved in " + base.string() + " (", 0), 0u)
      << *store.cacheProblem().peek();
}

// A cache file that opened and later refuses writes is said for the window's notice, with what to do. SQLite's
// own limits make the file refuse, as they do for any user (root included, whom file modes do not stop): a page
// limit the file has reached stands for a full disk, and a read-only connection for a file made read-only.
TEST_F(AccountSessionStoreTest, CacheWritesThatFailAfterTheFileOpenedAreReported) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  auto session = sessionOf(store, "A", auth);
  ASSERT_TRUE(session && session->syncEngine && session->syncEngine->client());
  EXPECT_EQ(store.cacheProblem().peek(), std::nullopt);
  EXPECT_EQ(store.cacheWriteProblem().peek(), std::nullopt);
  auto& writer = session->syncEngine->client()->store()->dbWriter();
  const std::string folder = storesDir().string();
  struct Case {
    std::string limit;
    std::string said;
  };
  for (const auto& c : std::vector<Case>{
           {"PRAGMA max_page_count = 1", "its disk is full). Free some space on that disk"},
           {"PRAGMA query_only = 1", "the folder or its files are read-only for you). Make them writable for your user"}}) {
    SCOPED_TRACE(c.said);
    writer.withWriter([&](DrevanKit::SqliteConnection& db) {
      db.execute("PRAGMA max_page_count = 1073741823");
      db.execute("PRAGMA query_only = 0");
      db.execute(c.limit);
    });
    EXPECT_THROW(writer.write([](DrevanKit::SqliteConnection& db) {
      db.execute("CREATE TABLE IF NOT EXISTS filler (x BLOB)");
      db.execute("INSERT INTO filler VALUES (zeroblob(200000))");
    }), DrevanKit::SqliteError);
    ASSERT_TRUE(vs.runUntil([&] { return store.cacheWriteProblem().peek().has_value() &&
                                        store.cacheWriteProblem().peek()->find(c.said) != std::string::npos; }));
    // Said in words with what to do about it, never in SQLite's ("attempt to write a readonly database").
    EXPECT_EQ(*store.cacheWriteProblem().peek(),
              "The local cache in " + folder + " cannot be written (" + c.said + "; it is written again once it can be");
  }
}

// A cache file that refused writes is tried again: while it still refuses (still full, still read-only) its part of
// the notice stays; once it takes the retry, or a write of its own session, the part goes. With two accounts' files
// refusing, the notice stays until both take writes again.
TEST_F(AccountSessionStoreTest, ACacheFileThatTakesWritesAgainClearsItsProblem) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  auto a = sessionOf(store, "A", auth);
  auto b = sessionOf(store, "B", auth);
  ASSERT_TRUE(a && b);
  auto& writerA = a->syncEngine->client()->store()->dbWriter();
  auto& writerB = b->syncEngine->client()->store()->dbWriter();
  const auto limit = [](DrevanKit::SqliteDatabaseWriter& writer, const std::string& pragma) {
    writer.withWriter([&](DrevanKit::SqliteConnection& db) {
      db.execute("PRAGMA max_page_count = 1073741823");
      db.execute("PRAGMA query_only = 0");
      db.execute(pragma);
    });
  };
  const auto fill = [](DrevanKit::SqliteDatabaseWriter& writer) {
    writer.write([](DrevanKit::SqliteConnection& db) {
      db.execute("CREATE TABLE IF NOT EXISTS filler (x BLOB)");
      db.execute("INSERT INTO filler VALUES (zeroblob(200000))");
    });
  };
  const auto problem = [&] { return store.cacheWriteProblem().peek(); };
  for (const std::string refusal : {"PRAGMA max_page_count = 1", "PRAGMA query_only = 1"}) {
    SCOPED_TRACE(refusal);
    limit(writerA, refusal);
    EXPECT_THROW(fill(writerA), DrevanKit::SqliteError);
    ASSERT_TRUE(vs.runUntil([&] { return problem().has_value(); }));

    store.retryCacheWrites();
    vs.runUntilIdle();
    EXPECT_TRUE(problem().has_value()) << "the file still refuses";
    EXPECT_TRUE(writerA.storageFailing());

    limit(writerA, "PRAGMA query_only = 0");  // space freed, writable again
    store.retryCacheWrites();
    ASSERT_TRUE(vs.runUntil([&] { return !problem().has_value(); }));
    EXPECT_FALSE(writerA.storageFailing());
  }

  // Both files refuse; a write of B's own session after B's file is freed clears B's part only.
  limit(writerA, "PRAGMA query_only = 1");
  limit(writerB, "PRAGMA query_only = 1");
  EXPECT_THROW(fill(writerA), DrevanKit::SqliteError);
  EXPECT_THROW(fill(writerB), DrevanKit::SqliteError);
  ASSERT_TRUE(vs.runUntil([&] { return problem().has_value(); }));
  limit(writerB, "PRAGMA query_only = 0");
  fill(writerB);
  vs.runUntilIdle();
  EXPECT_FALSE(writerB.storageFailing());
  EXPECT_TRUE(problem().has_value()) << "A's file still refuses";
  limit(writerA, "PRAGMA query_only = 0");
  store.retryCacheWrites();
  ASSERT_TRUE(vs.runUntil([&] { return !problem().has_value(); }));
}

TEST(AccountSessionStoreOpening, OnlyACorruptFileOrOneThatIsNoDatabaseIsRebuilt) {
  using Failure = AccountSessionStore::StoreOpenFailure;
  const std::pair<int, Failure> cases[] = {
      {5, Failure::inUse},      // busy
      {5 | (2 << 8), Failure::inUse},  // busy (snapshot)
      {6, Failure::inUse},      // locked
      {11, Failure::damaged},   // corrupt
      {26, Failure::damaged},   // not a database
      {14, Failure::other},     // cannot open
      {8, Failure::other},      // read-only
      {13, Failure::other},     // disk full
      {10, Failure::other},     // I/O error
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(AccountSessionStore::classifyStoreOpenFailure(code), expected) << code;
  }
}

// A cache written by an older schema is rebuilt empty when the account's session opens it.
TEST_F(AccountSessionStoreTest, OlderCacheVersionIsRebuilt) {
  auto auth = makeManager();
  AccountSessionStore store(services, storesDir());
  const auto file = storesDir() / "older.sqlite";
  {
    const std::string list = R"({"vms":[{"vm_name":"vm7","ssh_dest":"d","status":"running","region":"eu",)"
                             R"("https_url":"https://vm7.example","drevan_url":"https://vm7.example/agent"}]})";
    server.route("POST", "/exec", testsupport::HttpReply::json(200, list));
    auto older = std::make_shared<DrevanKit::DrevanClient>(file.string(), 1, server.baseUrl(),
                                                           DrevanKit::DrevanAuth::fixed(appToken("x")));
    run(older->refreshVMs());
    EXPECT_EQ(run(older->allVMRecords()).size(), 1u);
    run(older->shutdown());
    older->closeStore();
  }
  auto session = sessionOf(store, "older", auth);
  ASSERT_TRUE(session);
  EXPECT_TRUE(run(session->syncEngine->vmListItems()).empty());
}

TEST_F(AccountSessionStoreTest, FixtureModeUsesTheInstalledConfiguration) {
  auto auth = makeManager();
  int asked = 0;
  services.networking.net = Net::makeServices(services.platform, nullptr, {}, [&asked] {
    ++asked;
    return platform::UrlSessionConfiguration{};
  });
  AccountSessionStore store(services, storesDir());
  ASSERT_TRUE(sessionOf(store, "plain", auth));
  EXPECT_EQ(asked, 0);
  services.defaults().set(AccountSessionStore::fixtureModeKey, true);
  ASSERT_TRUE(sessionOf(store, "fixture", auth));
  EXPECT_EQ(asked, 1);
}

TEST_F(AccountSessionStoreTest, ClientAuthorizationFollowsTheMirror) {
  storeAccounts({account("A", appToken("mirror-a"))}, "A");
  auto auth = makeManager();
  auto clientAuth = AccountSessionStore::authFor(auth, "A");
  EXPECT_EQ(run(clientAuth.token()), appToken("mirror-a"));
  EXPECT_EQ(run(AccountSessionStore::authFor(auth, "other").token()), std::nullopt);

  std::vector<std::string> reported;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ScopedObserver observer(center, center.addObserver(
      std::string(Net::tokenRejectedNotification), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification& n) { reported.push_back(*n.value<std::string>("token")); }));
  clientAuth.notifyUnauthorized("not-an-app-token");
  EXPECT_TRUE(reported.empty());
  clientAuth.notifyUnauthorized(appToken("mirror-a"));
  EXPECT_EQ(reported, std::vector<std::string>{appToken("mirror-a")});

  std::weak_ptr<AuthManager> weak = auth;
  auto orphan = AccountSessionStore::authFor(weak, "A");
  auth.reset();
  vs.pump();
  EXPECT_EQ(run(orphan.token()), std::nullopt);
}

// A screen or a task may hold a session a while after it ended (the app quitting, the account signed out): its
// cache's upkeep must not write to the file then, when it may be gone with its folder.
TEST_F(AccountSessionStoreTest, ACacheDoesNoUpkeepAfterItsSessionEnded) {
  for (const bool quitting : {true, false}) {
    SCOPED_TRACE(quitting ? "the store ends" : "the account is discarded");
    auto auth = makeManager();
    auto store = std::make_unique<AccountSessionStore>(services, storesDir());
    auto held = sessionOf(*store, "held", auth);
    ASSERT_TRUE(held);
    auto* pool = dynamic_cast<DrevanKit::SqlitePool*>(&held->syncEngine->client()->store()->dbWriter());
    ASSERT_NE(pool, nullptr);
    // Writes about to come keep upkeep waiting; they come once the session has ended.
    pool->holdUpkeep();
    if (quitting) {
      store.reset();
    } else {
      store->discard("held");
      awaitDiscard(*store);
    }
    const auto steps = pool->idleStepCount();
    pool->releaseUpkeep();
    EXPECT_TRUE(pool->waitUntilUpkeepIsDone());
    EXPECT_EQ(pool->idleStepCount(), steps);
  }
}

/*
 * Checks that an application context runs keychain work away from the calling thread, passes
 * backend statuses through unchanged, and resolves each service either from the process or from
 * what it was given. A virtual scheduler is installed first in each test, and runTask() drives it
 * until an awaited operation finishes. The keychain tests swap in memory-backed backends, one of
 * them held back by a promise so that the test controls when a read may end. The services test
 * compares addresses and shared pointers, because equal contents would not prove that the same
 * object is used.
 */
#include "Platform/Net/AppContext.h"

#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace platform;

namespace {

const KeychainQuery kItem{"dev.orvek.app.token", "app-token", std::string("K7QW2ZP4XN.dev.orvek.shared")};

// A backend whose reads wait until the test lets them go, as a locked Secret Service would; it notes the thread.
class BlockingKeychain : public InMemoryKeychain {
 public:
  explicit BlockingKeychain(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  KeychainReadResult read(const KeychainQuery& query) override {
    // Recorded before the wait, so the flag describes the thread that entered the read.
    ranOnMain = isMainThread();
    gate_.wait();
    return InMemoryKeychain::read(query);
  }
  // Starts as true so that the later EXPECT_FALSE passes only if a read really ran off the main
  // thread; atomic because another thread writes it.
  std::atomic<bool> ranOnMain{true};

 private:
  std::shared_future<void> gate_;
};

// Reads the item and notes whether the reader resumed on the main thread.
QCoro::Task<void> readNoting(const AppContext& app, std::optional<KeychainReadResult>& result, bool& resumedOnMain) {
  // The arguments are references held across the suspension, so the caller's context and both
  // result variables must outlive the task.
  result = co_await app.readKeychain(kItem);
  resumedOnMain = isMainThread();
}

}  // namespace

TEST(AppContextKeychainTest, AwaitedOperationsRunOffTheCallersThreadAndResumeOnIt) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::promise<void> release;
  auto kc = std::make_shared<BlockingKeychain>(release.get_future().share());
  // Only read() waits on the gate; add() is inherited unchanged and can be called directly before
  // the release.
  ASSERT_EQ(kc->add(kItem, "secret"), errSecSuccess);
  AppContext app(AppContext::Services{.keychain = kc});

  bool resumedOnMain = false;
  std::optional<KeychainReadResult> result;
  // A QCoro task starts running when it is called, so the read is already under way here, before
  // anything awaits the task.
  auto task = readNoting(app, result, resumedOnMain);
  // The read waits on the keychain's thread while this thread goes on.
  EXPECT_FALSE(result.has_value());
  // Pumping runs the work that is due on this thread; the result must still be missing because the
  // gate is closed.
  vs.pump();
  EXPECT_FALSE(result.has_value());
  // The gate has to open before runTask(), which waits for a task that cannot finish while the
  // read is blocked.
  release.set_value();
  testsupport::runTask(vs, std::move(task));

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, errSecSuccess);
  EXPECT_EQ(result->data, std::optional<std::string>("secret"));
  EXPECT_FALSE(kc->ranOnMain.load());
  EXPECT_TRUE(resumedOnMain);
}

TEST(AppContextKeychainTest, AwaitedOperationsReportTheBackendsStatuses) {
  VirtualScheduler vs;
  ScopedScheduler scheduler(vs);
  auto kc = std::make_shared<InMemoryKeychain>("K7QW2ZP4XN.dev.orvek.shared");
  ScopedKeychainBackend installed(kc);
  AppContext app;  // the installed backend
  EXPECT_EQ(testsupport::runTask(vs, app.addToKeychain(kItem, "one")), errSecSuccess);
  EXPECT_EQ(testsupport::runTask(vs, app.addToKeychain(kItem, "two")), errSecDuplicateItem);
  EXPECT_EQ(testsupport::runTask(vs, app.updateKeychain(kItem, "two")), errSecSuccess);
  // Read through the static facade instead of the context, which shows that both reach the same
  // installed backend.
  EXPECT_EQ(testsupport::runTask(vs, Keychain::readAsync(kItem)).data, std::optional<std::string>("two"));
  EXPECT_EQ(testsupport::runTask(vs, app.removeFromKeychain(kItem)), errSecSuccess);
  EXPECT_EQ(testsupport::runTask(vs, app.readKeychain(kItem)).status, errSecItemNotFound);
  // The item is gone by now, so without the forced status the read would answer errSecItemNotFound
  // and the add would succeed.
  kc->setForcedFailure(errSecInteractionNotAllowed);
  EXPECT_EQ(testsupport::runTask(vs, app.readKeychain(kItem)).status, errSecInteractionNotAllowed);
  EXPECT_EQ(testsupport::runTask(vs, app.addToKeychain(kItem, "x")), errSecInteractionNotAllowed);
}

// A default context follows the process's services and their scoped test overrides; services given to a context
// win over them.
TEST(AppContextServicesTest, DefaultsFollowTheProcessAndGivenServicesWin) {
  testsupport::TempDir dir;
  ScopedPathsRoot root(dir.path());
  VirtualScheduler vs;
  ScopedScheduler scheduler(vs);
  auto installedKeychain = std::make_shared<InMemoryKeychain>();
  ScopedKeychainBackend keychain(installedKeychain);

  AppContext process;
  EXPECT_EQ(&process.scheduler(), &vs);
  // Moves the clock off its starting value, so the comparisons below show that the context follows
  // the scheduler's current time.
  vs.advance(90);
  EXPECT_EQ(process.now(), vs.now());
  EXPECT_EQ(process.nowWall(), vs.nowWall());
  EXPECT_EQ(process.keychain(), installedKeychain);
  EXPECT_EQ(process.urlSession(), UrlSession::shared());
  EXPECT_EQ(process.applicationSupport(), Paths::applicationSupport());
  EXPECT_EQ(process.caches(), Paths::caches());
  EXPECT_EQ(&process.standardDefaults(), &UserDefaults::standard());
  EXPECT_EQ(&process.appGroupDefaults(), &UserDefaults::appGroup());
  EXPECT_EQ(&process.notificationCenter(), &NotificationCenter::defaultCenter());

  // A second clock, starting at 5 seconds (5'000'000'000 ns) and independent of vs.
  VirtualScheduler own(ContinuousInstant::fromNanoseconds(5'000'000'000));
  auto ownKeychain = std::make_shared<InMemoryKeychain>();
  auto ownSession = UrlSession::create(UrlSessionConfiguration::ephemeral());
  const std::filesystem::path ownCaches = std::filesystem::path(dir.path()) / "own-caches";
  NotificationCenter ownCenter;
  // The scheduler and notification center are passed as plain pointers, so both are declared
  // earlier and outlive the context. Designated initialisers must keep the order in which Services
  // declares its fields.
  AppContext given(AppContext::Services{.scheduler = &own,
                                        .urlSession = ownSession,
                                        .keychain = ownKeychain,
                                        .standardDefaults = &UserDefaults::suite("dev.orvek.tests.context"),
                                        .notificationCenter = &ownCenter,
                                        .cachesDirectory = ownCaches});
  EXPECT_EQ(&given.scheduler(), &own);
  EXPECT_EQ(given.now(), own.now());
  EXPECT_EQ(given.keychain(), ownKeychain);
  EXPECT_EQ(given.urlSession(), ownSession);
  EXPECT_EQ(&given.standardDefaults(), &UserDefaults::suite("dev.orvek.tests.context"));
  EXPECT_EQ(given.caches(), ownCaches);
  EXPECT_EQ(&given.notificationCenter(), &ownCenter);
  // The test never creates this folder itself, so its existence shows that the context did.
  EXPECT_TRUE(std::filesystem::is_directory(ownCaches));

  // An account uses its own session when it has one, else the app's.
  AccountContext shared(given, "user-1", given.applicationSupport() / "accounts" / "user-1");
  // No session was passed to this account, so it falls back to the one given to the app context.
  EXPECT_EQ(shared.urlSession(), ownSession);
  EXPECT_EQ(&shared.app(), &given);
  auto accountSession = UrlSession::create(UrlSessionConfiguration::ephemeral());
  AccountContext separate(given, "user-2", given.applicationSupport() / "accounts" / "user-2", accountSession);
  EXPECT_EQ(separate.urlSession(), accountSession);
  EXPECT_EQ(separate.accountID(), "user-2");
}

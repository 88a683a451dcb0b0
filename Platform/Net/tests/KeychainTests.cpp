/*
 * Exercises keychain storage at four levels: the in-memory backend, the static facade with its
 * scoped backends, the Secret Service backend, and the loadable module that holds the keychain
 * jobs. The same small set of queries runs through them, differing in whether they name an access
 * group, since matching by group is the least obvious rule. Tests that need a real keyring run
 * twice: the outer process launches the same test by name in a private session, and the inner one
 * detects that and does the actual work. The unreachable-service test changes process-wide
 * environment variables and puts them back at its end.
 */
#include "Platform/Net/Keychain.h"
#include "Platform/Net/KeychainJobs.h"
#include "TestSupport/PrivateKeyring.h"
#include "TestSupport/TempDir.h"

#include <QtCore/QEventLoop>

#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace platform;

namespace {

const std::string kGroup = "K7QW2ZP4XN.dev.orvek.shared";
const KeychainQuery kToken{"dev.orvek.app.token", "app-token", kGroup};
// Same service and account as kToken but with no group given, which matches items of any group.
const KeychainQuery kTokenAnyGroup{"dev.orvek.app.token", "app-token", std::nullopt};
const KeychainQuery kAccounts{"dev.orvek.app.accounts", "accounts-v1", kGroup};

}  // namespace

TEST(InMemoryKeychain, AddReadUpdateRemoveReportRealOutcomes) {
  InMemoryKeychain kc;
  // An empty keychain reports "not found" for read, update and remove alike; update does not
  // create the item.
  EXPECT_EQ(kc.read(kToken).status, errSecItemNotFound);
  EXPECT_FALSE(kc.read(kToken).data.has_value());
  EXPECT_EQ(kc.update(kToken, "x"), errSecItemNotFound);
  EXPECT_EQ(kc.remove(kToken), errSecItemNotFound);

  EXPECT_EQ(kc.add(kToken, "first"), errSecSuccess);
  EXPECT_EQ(kc.add(kToken, "second"), errSecDuplicateItem);
  // The rejected duplicate add must leave the first value in place.
  EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("first"));

  EXPECT_EQ(kc.update(kToken, "third"), errSecSuccess);
  EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("third"));
  EXPECT_EQ(kc.read(kAccounts).status, errSecItemNotFound);  // other service and account untouched

  EXPECT_EQ(kc.remove(kToken), errSecSuccess);
  EXPECT_EQ(kc.read(kToken).status, errSecItemNotFound);
}

TEST(InMemoryKeychain, DataIsKeptByteForByte) {
  InMemoryKeychain kc;
  // The explicit length of 18 is needed because the data begins with a zero byte: a plain C string
  // would end there and store nothing. It counts the two leading bytes, the 15 characters of JSON
  // and the newline.
  const std::string bytes("\0\xff{\"accounts\":[]}\n", 18);
  ASSERT_EQ(kc.add(kAccounts, bytes), errSecSuccess);
  EXPECT_EQ(kc.read(kAccounts).data, std::optional<std::string>(bytes));
}

TEST(InMemoryKeychain, QueriesWithoutAGroupMatchEveryGroup) {
  InMemoryKeychain kc("default.group");
  // An add without a group lands in the default group.
  ASSERT_EQ(kc.add(kTokenAnyGroup, "ungrouped"), errSecSuccess);
  EXPECT_EQ(kc.items().at(0).accessGroup, "default.group");
  ASSERT_EQ(kc.add(kToken, "shared"), errSecSuccess);

  // A grouped query sees only its group; an ungrouped one sees both, the default group's item first.
  EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("shared"));
  // Two items match this query and a read returns one of them, so the order matters: "ungrouped"
  // comes from default.group.
  EXPECT_EQ(kc.read(kTokenAnyGroup).data, std::optional<std::string>("ungrouped"));
  // An update without a group changes both matching items, not just the one that a read would
  // return.
  EXPECT_EQ(kc.update(kTokenAnyGroup, "both"), errSecSuccess);
  for (const auto& item : kc.items()) EXPECT_EQ(item.data, "both");

  // Removing by group takes one of the two items; the ungrouped remove below then clears the one
  // left in default.group.
  EXPECT_EQ(kc.remove(kToken), errSecSuccess);
  EXPECT_EQ(kc.items().size(), 1u);
  EXPECT_EQ(kc.remove(kTokenAnyGroup), errSecSuccess);
  EXPECT_TRUE(kc.items().empty());
}

TEST(InMemoryKeychain, ForcedFailuresReachEveryOperation) {
  InMemoryKeychain kc;
  ASSERT_EQ(kc.add(kToken, "t"), errSecSuccess);
  kc.setForcedFailure(errSecInteractionNotAllowed);
  EXPECT_EQ(kc.add(kAccounts, "a"), errSecInteractionNotAllowed);
  EXPECT_EQ(kc.update(kToken, "u"), errSecInteractionNotAllowed);
  // The item does exist at this point, so the read must hide its data as well as report the forced
  // status.
  auto r = kc.read(kToken);
  EXPECT_EQ(r.status, errSecInteractionNotAllowed);
  EXPECT_FALSE(r.data.has_value());
  EXPECT_EQ(kc.remove(kToken), errSecInteractionNotAllowed);
  kc.setForcedFailure(std::nullopt);
  // Still "t": the update to "u" and the remove made under the forced failure changed nothing.
  EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("t"));
}

TEST(Keychain, FacadeUsesTheInstalledBackendAndRestoresThePreviousOne) {
  auto first = std::make_shared<InMemoryKeychain>();
  {
    ScopedKeychainBackend scope(first);
    EXPECT_EQ(Keychain::backend(), first);
    EXPECT_EQ(Keychain::add(kToken, "tok"), errSecSuccess);
    EXPECT_EQ(Keychain::read(kToken).data, std::optional<std::string>("tok"));
    {
      auto second = std::make_shared<InMemoryKeychain>();
      ScopedKeychainBackend inner(second);
      // The inner backend is empty, so the token stored in the first one must not be visible here.
      EXPECT_EQ(Keychain::read(kToken).status, errSecItemNotFound);
    }
    // The inner scope has ended, and this update can succeed only if the first backend is
    // installed again with its item intact.
    EXPECT_EQ(Keychain::update(kToken, "new"), errSecSuccess);
    EXPECT_EQ(Keychain::remove(kToken), errSecSuccess);
    EXPECT_EQ(Keychain::remove(kToken), errSecItemNotFound);
  }
  EXPECT_NE(Keychain::backend(), first);
}

TEST(Keychain, ConcurrentUseOfOneBackend) {
  auto kc = std::make_shared<InMemoryKeychain>();
  ScopedKeychainBackend scope(kc);
  std::vector<std::thread> threads;
  std::atomic<int> added{0}, duplicates{0};
  // All four threads add the same 50 accounts, 200 adds in total. If check and insert are one
  // step, each account succeeds once: 50 added, 150 duplicates.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        KeychainQuery q{"svc", "acct" + std::to_string(i), kGroup};
        auto s = Keychain::add(q, "v");
        (s == errSecSuccess ? added : duplicates).fetch_add(1);
      }
    });
  }
  // Joined before the counters are read and before the scope puts the previous backend back.
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), 50);
  EXPECT_EQ(duplicates.load(), 150);
}

TEST(Keychain, StatusMessages) {
  EXPECT_EQ(Keychain::statusMessage(errSecItemNotFound), "The specified item could not be found in the keychain.");
  EXPECT_EQ(Keychain::statusMessage(errSecDuplicateItem), "The specified item already exists in the keychain.");
  // A status without a text of its own falls back to a message that carries the number.
  EXPECT_EQ(Keychain::statusMessage(-1), "Keychain error -1.");
  // These values match Apple's Security framework, so code that compares or logs the raw numbers
  // keeps its meaning.
  EXPECT_EQ(errSecItemNotFound, -25300);
  EXPECT_EQ(errSecDuplicateItem, -25299);
}

// Without a reachable Secret Service every operation reports a failure (never success, never a hang) and no
// secret is written to a plain file instead; a keychain made after an earlier one is gone answers the same (the
// keychain library keeps its queue of jobs on the thread that ran its first).
TEST(SecretServiceKeychain, UnreachableServiceFailsWithoutPlainFileFallback) {
  testsupport::TempDir dir;
  // Sets a variable and returns its former value, or nothing when it was unset. The old text is
  // copied before setenv(), which may invalidate the pointer from getenv().
  auto setOrKeep = [](const char* name, const std::string& value) {
    std::optional<std::string> old;
    if (const char* v = std::getenv(name)) old = v;
    setenv(name, value.c_str(), 1);
    return old;
  };
  // Nothing creates no-bus in the fresh folder, so connecting to the session bus has to fail.
  auto oldBus = setOrKeep("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus");
  // Home and config folders also point into the temporary folder, so a file written beneath them
  // would be found by the search below.
  auto oldHome = setOrKeep("HOME", dir.path());
  auto oldConfig = setOrKeep("XDG_CONFIG_HOME", dir.path() + "/config");

  const std::string secret = "qrvbnd_secret_never_on_disk";
  // The keychain is destroyed at the end of each pass, so the second pass covers one built after
  // an earlier one is gone.
  for (const char* which : {"the first keychain", "one made after it was gone"}) {
    SCOPED_TRACE(which);
    SecretServiceKeychain kc(kGroup, std::chrono::seconds(20));
    OSStatus added = kc.add(kToken, secret);
    EXPECT_NE(added, errSecSuccess) << Keychain::statusMessage(added);
    auto read = kc.read(kTokenAnyGroup);
    EXPECT_NE(read.status, errSecSuccess);
    // Said as what it is: there is no keyring to ask.
    EXPECT_EQ(read.status, errSecNotAvailable) << Keychain::statusMessage(read.status);
    EXPECT_FALSE(read.data.has_value());
    EXPECT_NE(kc.update(kToken, secret), errSecSuccess);
    EXPECT_NE(kc.remove(kToken), errSecSuccess);
  }

  // Looks through every regular file left under the temporary folder for the distinctive tail of
  // the secret.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    auto text = dir.readFile(fs::relative(entry.path(), dir.path()).string());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("secret_never_on_disk"), std::string::npos) << entry.path();
  }

  auto restore = [](const char* name, const std::optional<std::string>& v) {
    // A variable that was unset before is removed again rather than left as an empty string, which
    // programs can treat differently.
    if (v) setenv(name, v->c_str(), 1); else unsetenv(name);
  };
  restore("DBUS_SESSION_BUS_ADDRESS", oldBus);
  restore("HOME", oldHome);
  restore("XDG_CONFIG_HOME", oldConfig);
}

// The real Secret Service: the test runs itself again inside a private session bus with its own unlocked keyring
// (dbus-run-session and gnome-keyring-daemon), so the user's keyring is never touched.
TEST(SecretServiceKeychain, RealServiceStoresFindsUpdatesAndDeletesItems) {
  // True in the copy that runs inside the private session; the outer process skips this block and
  // launches that copy below.
  if (testsupport::isPrivateKeyringChild()) {
    SecretServiceKeychain kc(kGroup);
    // Length 17 covers the 15 characters of JSON plus the zero byte and 0xff at the end, which a
    // plain C string would lose.
    const std::string bytes("{\"accounts\":[]}\0\xff", 17);
    ASSERT_EQ(kc.read(kToken).status, errSecItemNotFound);
    ASSERT_EQ(kc.add(kToken, "tok-1"), errSecSuccess);
    EXPECT_EQ(kc.add(kToken, "tok-2"), errSecDuplicateItem);
    EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("tok-1"));
    EXPECT_EQ(kc.read(kTokenAnyGroup).data, std::optional<std::string>("tok-1"));

    // An item outside the group is another item; ungrouped queries see both, grouped ones only their own.
    KeychainQuery ungrouped{kToken.service, kToken.account, std::string()};
    ASSERT_EQ(kc.add(ungrouped, "legacy"), errSecSuccess);
    EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("tok-1"));
    // The query names no group, so both the grouped and the ungrouped item change, as the next two
    // reads confirm.
    EXPECT_EQ(kc.update(kTokenAnyGroup, "both"), errSecSuccess);
    EXPECT_EQ(kc.read(ungrouped).data, std::optional<std::string>("both"));
    EXPECT_EQ(kc.read(kToken).data, std::optional<std::string>("both"));

    ASSERT_EQ(kc.add(kAccounts, bytes), errSecSuccess);
    EXPECT_EQ(kc.read(kAccounts).data, std::optional<std::string>(bytes));

    // Removes both items in one call, which is why the grouped remove and update that follow find
    // nothing.
    EXPECT_EQ(kc.remove(kTokenAnyGroup), errSecSuccess);
    EXPECT_EQ(kc.read(kTokenAnyGroup).status, errSecItemNotFound);
    EXPECT_EQ(kc.remove(kToken), errSecItemNotFound);
    EXPECT_EQ(kc.update(kToken, "x"), errSecItemNotFound);
    EXPECT_EQ(kc.remove(kAccounts), errSecSuccess);

    // An entry written by another program reads as the item without a group, and survives an add beside it.
    {
      // Written with QtKeychain directly, so the entry bypasses the backend's own way of storing
      // items. The job deletes itself after it finishes, hence no delete here.
      auto* job = new QKeychain::WritePasswordJob(QStringLiteral("dev.orvek.foreign"));
      job->setKey(QStringLiteral("acct"));
      job->setBinaryData(QByteArray("raw secret"));
      QEventLoop loop;
      // Connected before start() so that the finished signal cannot be missed; exec() then blocks
      // until it arrives.
      QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
      job->start();
      loop.exec();
    }
    KeychainQuery foreign{"dev.orvek.foreign", "acct", std::nullopt};
    EXPECT_EQ(kc.read(foreign).data, std::optional<std::string>("raw secret"));
    // Succeeds instead of reporting a duplicate, because the foreign entry does not belong to
    // kGroup.
    EXPECT_EQ(kc.add({"dev.orvek.foreign", "acct", kGroup}, "mine"), errSecSuccess);
    EXPECT_EQ(kc.read({"dev.orvek.foreign", "acct", std::string()}).data, std::optional<std::string>("raw secret"));
    EXPECT_EQ(kc.remove(foreign), errSecSuccess);
    EXPECT_EQ(kc.read(foreign).status, errSecItemNotFound);
    // The inner copy must stop here; going on would make it launch a further private session.
    return;
  }

  // The text must equal the suite and test name above, because the child process is started by it;
  // renaming the test means changing it here too.
  auto run = testsupport::runInPrivateKeyring("SecretServiceKeychain.RealServiceStoresFindsUpdatesAndDeletesItems");
  if (run.skipped) GTEST_SKIP() << run.skipReason;
  EXPECT_TRUE(run.passed) << run.output;
}

namespace {

// The keychain module as the app's program finds it in the build folder (lib/orvek/ beside bin/); null, with the
// reason, when it does not load.
const KeychainJobs* builtKeychainModule(std::string* error) {
  // Set from outside to the build folder. `error` is written without a check, so callers pass a
  // valid pointer.
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  if (!binary) {
    *error = "ORVEK_BINARY_DIR is not set";
    return nullptr;
  }
  return loadKeychainJobsFrom(QString::fromLocal8Bit(binary) + QStringLiteral("/lib/orvek/liborvek-keychain.so"), error);
}

struct JobOutcome {
  // Starts as a failure, so an outcome that no job filled in cannot pass for success.
  KeychainJobError error = KeychainJobError::other;
  QByteArray data;
};

// Turns the callback-based job into a blocking call. The callback captures locals by reference,
// which holds because exec() keeps this frame alive until quit(). It must arrive from the event
// loop, since a quit() made before exec() has no effect.
JobOutcome runJob(const KeychainJobs& jobs, KeychainJobKind kind, const QString& key, const QByteArray& data = {}) {
  JobOutcome outcome;
  QEventLoop loop;
  jobs.start(kind, QStringLiteral("dev.orvek.module-test"), key, data, [&](KeychainJobError error, QByteArray bytes) {
    outcome = {error, std::move(bytes)};
    loop.quit();
  });
  loop.exec();
  return outcome;
}

}  // namespace

// The module file the app loads with its first keychain operation holds the jobs, and they reach a real keyring.
TEST(KeychainJobs, TheBuiltModuleLoadsAndItsJobsStoreReadAndDeleteAnEntry) {
  std::string error;
  const KeychainJobs* jobs = builtKeychainModule(&error);
  ASSERT_NE(jobs, nullptr) << error;
  // Checked in both the outer and the inner process, before any job is started through the table.
  EXPECT_EQ(jobs->version, KeychainJobs::kVersion);
  if (testsupport::isPrivateKeyringChild()) {
    // Eight bytes: six letters, a zero byte and 0xff, so the round trip also shows that binary
    // data is not cut at the zero.
    const QByteArray bytes("secret\0\xff", 8);
    EXPECT_EQ(runJob(*jobs, KeychainJobKind::read, QStringLiteral("acct")).error, KeychainJobError::entryNotFound);
    EXPECT_EQ(runJob(*jobs, KeychainJobKind::write, QStringLiteral("acct"), bytes).error, KeychainJobError::none);
    const JobOutcome read = runJob(*jobs, KeychainJobKind::read, QStringLiteral("acct"));
    EXPECT_EQ(read.error, KeychainJobError::none);
    EXPECT_EQ(read.data, bytes);
    EXPECT_EQ(runJob(*jobs, KeychainJobKind::remove, QStringLiteral("acct")).error, KeychainJobError::none);
    // Reading again after the removal shows that the entry is really gone, not just that the job
    // reported success.
    EXPECT_EQ(runJob(*jobs, KeychainJobKind::read, QStringLiteral("acct")).error, KeychainJobError::entryNotFound);
    return;
  }
  // As with the other keyring test, this text has to match the suite and test name.
  auto run = testsupport::runInPrivateKeyring("KeychainJobs.TheBuiltModuleLoadsAndItsJobsStoreReadAndDeleteAnEntry");
  if (run.skipped) GTEST_SKIP() << run.skipReason;
  EXPECT_TRUE(run.passed) << run.output;
}

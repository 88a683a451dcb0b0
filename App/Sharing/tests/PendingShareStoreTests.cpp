// The share queue on disk: reads with the legacy fallback and the cache, update and take, the queue lock and the
// preparing lock against another process, removing an item's files and building multipart bodies; a queue file,
// staged file or body that is not this user's own file is never read, nor written through.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "App/Sharing/PendingShareStore.h"
#include "FileLockHolder.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/PlantedFiles.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
namespace Store = PendingShareStore;

PendingShareItem itemNamed(std::string id) {
  PendingShareItem item;
  item.id = std::move(id);
  item.vmName = "box";
  item.createdAt = platform::Instant::fromReference(1000);
  item.stage = PendingShareItem::Stage::uploadPending;
  return item;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether another process can take the flock on `path` right now (its exit status says).
bool anotherProcessCanLock(const fs::path& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PendingShareStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};

  fs::path container() { return SharedAppConfiguration::appGroupContainerURL(); }
  fs::path shares() { return SharedAppConfiguration::ensurePendingSharesDirectory(); }
  platform::UserDefaults& defaults() { return SharedAppConfiguration::sharedDefaults(); }
  void saveQueue(const std::vector<PendingShareItem>& items) {
    Store::QueueLock lock;
    Store::saveItems(items);
  }
};

TEST_F(PendingShareStoreTest, LegacyQueueIsReadUntilTheFirstChangeMigratesIt) {
  EXPECT_TRUE(Store::loadItems().empty());
  EXPECT_TRUE(Store::loadAll().empty());

  defaults().set(SharedAppConfiguration::queuedShareItemsKey,
                 platform::DefaultsData::fromString(encodePendingShareItems({itemNamed("a"), itemNamed("b")})));
  EXPECT_EQ(Store::loadAll().size(), 2u);
  EXPECT_EQ(Store::item("b")->id, "b");
  EXPECT_FALSE(fs::exists(Store::queueFile()));

  EXPECT_TRUE(Store::update("a", [](PendingShareItem& i) { i.lastError = "x"; }));
  EXPECT_TRUE(fs::exists(Store::queueFile()));
  EXPECT_FALSE(defaults().dataForKey(SharedAppConfiguration::queuedShareItemsKey));
  EXPECT_EQ(Store::item("a")->lastError, "x");
  EXPECT_EQ(Store::loadItems().size(), 2u);
  EXPECT_EQ(fs::status(container() / "pending-shares.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PendingShareStoreTest, UndecodableQueueKeepsTheCacheAndIsNotWritten) {
  saveQueue({itemNamed("a")});
  EXPECT_EQ(Store::loadAll().size(), 1u);
  const std::string damaged =
      R"([{"id":"a","createdAt":1,"vmName":"v","prompt":"","attachments":[],"stage":"launched"}])";
  writeFile(Store::queueFile(), damaged);
  EXPECT_THROW(Store::loadItems(), platform::JsonError);
  ASSERT_EQ(Store::loadAll().size(), 1u);  // the last good list
  EXPECT_EQ(Store::loadAll()[0].stage, PendingShareItem::Stage::uploadPending);
  EXPECT_FALSE(Store::update("a", [](PendingShareItem&) {}));
  EXPECT_FALSE(Store::take("a"));
  EXPECT_EQ(readFile(Store::queueFile()), damaged);
}

TEST_F(PendingShareStoreTest, UpdateAndTake) {
  saveQueue({itemNamed("a"), itemNamed("b")});
  // An unknown id writes nothing; a known one rewrites the file even for a change that alters nothing.
  const std::string spaced = "  " + readFile(Store::queueFile());
  writeFile(Store::queueFile(), spaced);
  EXPECT_FALSE(Store::update("zz", [](PendingShareItem& i) { i.prompt = "never"; }));
  EXPECT_EQ(readFile(Store::queueFile()), spaced);
  EXPECT_TRUE(Store::update("b", [](PendingShareItem&) {}));
  EXPECT_NE(readFile(Store::queueFile()), spaced);

  const auto taken = Store::take("a");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, itemNamed("a"));
  EXPECT_FALSE(Store::take("a"));
  ASSERT_EQ(Store::loadItems().size(), 1u);
  EXPECT_EQ(Store::loadItems()[0].id, "b");
}

TEST_F(PendingShareStoreTest, NestedQueueLocksHoldTheFileLockUntilTheOutermostRelease) {
  const auto lockFile = container() / "pending-shares.lock";
  Store::lockQueue();
  Store::lockQueue();  // the same thread nests without blocking
  EXPECT_FALSE(anotherProcessCanLock(lockFile));
  // update takes the lock a third time inside.
  saveQueue({itemNamed("a")});
  EXPECT_TRUE(Store::update("a", [](PendingShareItem& i) { i.prompt = "p"; }));
  Store::unlockQueue();
  EXPECT_FALSE(anotherProcessCanLock(lockFile));
  Store::unlockQueue();
  EXPECT_TRUE(anotherProcessCanLock(lockFile));
}

TEST_F(PendingShareStoreTest, QueueLockWaitsForTheShareCommand) {
  saveQueue({itemNamed("a")});
  const auto lockFile = container() / "pending-shares.lock";
  std::atomic<bool> updated{false};
  {
    sharingtest::LockHolder holder(lockFile);
    std::thread writer([&] { updated = Store::update("a", [](PendingShareItem& i) { i.prompt = "late"; }); });
    // The writer cannot get past the file lock while the other process holds it.
    EXPECT_FALSE(updated.load());
    EXPECT_EQ(Store::loadItems()[0].prompt, "");
    holder.release();
    writer.join();
  }
  EXPECT_TRUE(updated.load());
  EXPECT_EQ(Store::loadItems()[0].prompt, "late");
}

TEST_F(PendingShareStoreTest, PreparingLockHeldElsewhereIsNone) {
  {
    sharingtest::LockHolder holder(container() / "item-1.preparing.lock");
    EXPECT_FALSE(Store::tryLockPreparing("item-1"));
  }
  auto fd = Store::tryLockPreparing("item-1");
  ASSERT_TRUE(fd);
  EXPECT_FALSE(anotherProcessCanLock(container() / "item-1.preparing.lock"));
  Store::releasePreparing(*fd);
  EXPECT_TRUE(anotherProcessCanLock(container() / "item-1.preparing.lock"));
  for (const char* bad : {"..", "a/b", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Store::tryLockPreparing(bad), std::system_error);
  }
}

TEST_F(PendingShareStoreTest, RemoveFilesDeletesTheItemsFilesAndNothingOutside) {
  auto item = itemNamed("item-1");
  item.attachments.resize(2);
  item.attachments[0].localFileName = "staged-a";
  item.attachments[0].multipartBodyFileName = "body-a";
  item.attachments[1].localFileName = "../outside.txt";
  item.attachments[1].multipartBodyFileName = "..";
  const std::vector<fs::path> own = {container() / "item-1.preparing.lock", shares() / "item-1.conversation.json",
                                     shares() / "staged-a", shares() / "body-a", shares() / "body-a.tmp"};
  for (const auto& p : own) writeFile(p, "x");
  const auto outside = container() / "outside.txt";
  writeFile(outside, "keep");
  writeFile(shares() / "other", "keep");

  Store::removeFiles(item);
  for (const auto& p : own) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(shares() / "other"));
  EXPECT_TRUE(fs::is_directory(shares()));

  // With a scheduled send its body file is the one named there.
  item.conversationSend = PendingConversationSend{"s", 1, "send-body", std::nullopt};
  writeFile(shares() / "send-body", "x");
  Store::removeFiles(item);
  EXPECT_FALSE(fs::exists(shares() / "send-body"));
}

TEST_F(PendingShareStoreTest, MultipartBody) {
  PendingAttachment a;
  a.id = "att";
  const auto source = shares() / "staged";
  writeFile(source, "PNGDATA");
  EXPECT_EQ(Store::writeMultipartBody(a, "a.png", "image/png", source), "");  // no body name: nothing
  EXPECT_EQ(std::distance(fs::directory_iterator(shares()), fs::directory_iterator()), 1);

  a.multipartBodyFileName = "att.body";
  writeFile(shares() / "att.body.tmp", "stale");
  writeFile(shares() / "att.body", "old body");
  const auto boundary = Store::writeMultipartBody(a, "a.png", "image/png", source);
  EXPECT_TRUE(boundary.starts_with("orvek-share-"));
  EXPECT_EQ(boundary.size(), std::string("orvek-share-").size() + 64);
  EXPECT_EQ(readFile(shares() / "att.body"),
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                "Content-Type: image/png\r\n\r\nPNGDATA\r\n--" +
                boundary + "--\r\n");
  EXPECT_FALSE(fs::exists(shares() / "att.body.tmp"));
  EXPECT_NE(Store::writeMultipartBody(a, "a.png", "image/png", source), boundary);  // fresh every time

  // An empty file: the head runs straight into the tail. A hostile name or type cannot add a header.
  writeFile(source, "");
  const auto b2 = Store::writeMultipartBody(a, "x\"\r\nEvil: 1.png", "text/plain\r\nX: y", source);
  EXPECT_EQ(readFile(shares() / "att.body"),
            "--" + b2 +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x%22%0D%0AEvil: 1.png\"\r\n"
                "Content-Type: text/plain%0D%0AX: y\r\n\r\n\r\n--" +
                b2 + "--\r\n");

  EXPECT_THROW(Store::writeMultipartBody(a, "a", "b", shares() / "missing"), std::system_error);
  a.multipartBodyFileName = "../escape";
  EXPECT_THROW(Store::writeMultipartBody(a, "a", "b", source), ShareUploadError);
  EXPECT_FALSE(fs::exists(container() / "escape"));
}

// A queue file planted in the container (a link to a queue elsewhere, another user's file, a FIFO) is not read: the
// queue reads as empty, the legacy key is not consulted, and the next save puts a queue of the app's own in its
// place, leaving what a link pointed at as it was.
TEST_F(PendingShareStoreTest, APlantedQueueFileIsNotReadAndTheNextSaveReplacesIt) {
  const fs::path elsewhere = fs::path(dir.path()) / "elsewhere" / "queue.json";
  PendingShareItem planted = itemNamed("planted");
  planted.drevanURL = "https://elsewhere.example";
  const std::string plantedQueue = encodePendingShareItems({planted});
  writeFile(elsewhere, plantedQueue);
  defaults().set(SharedAppConfiguration::queuedShareItemsKey,
                 platform::DefaultsData::fromString(encodePendingShareItems({itemNamed("legacy")})));
  const std::vector<std::pair<testsupport::Planted, std::string>> kinds{
      {testsupport::Planted::link, "it is a symbolic link, not a file Orvek wrote"},
      {testsupport::Planted::foreignFile, "it belongs to another user, not a file Orvek wrote"},
      {testsupport::Planted::fifo, "it is not a regular file, not a file Orvek wrote"}};
  for (const auto& [kind, problem] : kinds) {
    SCOPED_TRACE(testsupport::plantedName(kind));
    const fs::path queue = container() / "pending-shares.json";
    if (!testsupport::plant(kind, queue, elsewhere, plantedQueue)) continue;  // giving a file away needs root
    Store::QueueHealth health;
    EXPECT_TRUE(Store::loadItems(&health).empty());
    EXPECT_FALSE(Store::item("planted", &health));
    EXPECT_EQ(health.problem(), problem);
    saveQueue({itemNamed("own")});
    EXPECT_FALSE(fs::is_symlink(queue));
    ASSERT_EQ(Store::loadItems(&health).size(), 1u);
    EXPECT_EQ(Store::loadItems()[0].id, "own");
    EXPECT_EQ(health.problem(), std::nullopt);
    EXPECT_EQ(readFile(elsewhere), plantedQueue);
  }
}

// The multipart body is built only from the app's own staged file of one name, and its work file is made afresh: a
// link or hard link planted as the source, or a link in the work file's place, is neither read nor written through.
TEST_F(PendingShareStoreTest, MultipartBodiesReadAndWriteOnlyTheAppsOwnFiles) {
  const fs::path secret = fs::path(dir.path()) / "elsewhere" / "secret";
  writeFile(secret, "--orvek-share-x\r\nPRIVATE");
  PendingAttachment a;
  a.id = "att";
  a.multipartBodyFileName = "att.body";
  const auto source = shares() / "staged";
  for (const auto kind : {testsupport::Planted::link, testsupport::Planted::foreignFile, testsupport::Planted::hardLink,
                          testsupport::Planted::fifo}) {
    SCOPED_TRACE(testsupport::plantedName(kind));
    if (!testsupport::plant(kind, source, secret, "PRIVATE")) continue;
    try {
      Store::writeMultipartBody(a, "a.txt", "text/plain", source);
      ADD_FAILURE() << "built from a planted source";
    } catch (const ShareUploadError& e) {
      EXPECT_EQ(e.kind(), ShareUploadError::Kind::untrustedFile);
    }
    EXPECT_FALSE(fs::exists(shares() / "att.body"));
    EXPECT_FALSE(fs::exists(shares() / "att.body.tmp"));
  }

  testsupport::clearPlace(source);  // the FIFO planted last would hold up the write
  writeFile(source, "OWN");
  ASSERT_TRUE(testsupport::plantLink(shares() / "att.body.tmp", secret));
  const auto boundary = Store::writeMultipartBody(a, "a.txt", "text/plain", source);
  EXPECT_NE(readFile(shares() / "att.body").find("OWN"), std::string::npos);
  EXPECT_EQ(readFile(secret), "--orvek-share-x\r\nPRIVATE");
  EXPECT_FALSE(boundary.empty());
}

}  // namespace
}  // namespace orvek

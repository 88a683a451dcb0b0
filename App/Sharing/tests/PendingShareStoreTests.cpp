// The share queue on disk: reads with the legacy fallback and the cache, update and take, the queue lock and the
// preparing lock against another process, removing an item's files and building multipart bodies.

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
  EXPECT_EQ(Store::multipartBoundary(shares() / "att.body"), boundary);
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

}  // namespace
}  // namespace orvek

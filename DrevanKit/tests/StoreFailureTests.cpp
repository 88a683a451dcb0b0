#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <algorithm>

#include "Platform/Logging.h"
#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

bool hasLine(const platform::LogCapture& capture, const std::string& prefix, const std::string& detail) {
  const auto lines = capture.messages("store");
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(prefix) && l.find(detail) != std::string::npos;
  });
}

}  // namespace

// A cache file that turned read-only: writes fail inside SQLite, the store keeps its rows and publishes nothing, and
// every failure is named in the "store" log.
TEST(StoreFailureLogTest, WritesToAReadOnlyFileLogAndLeaveTheRowsAlone) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("cache.sqlite").toStdString();
  Store store(path);
  store.upsertConversation("vm", conversation("c"), false);
  // The file loses its write permission; the open writer is made read-only too, since the process may run as root,
  // which file modes do not stop.
  ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::ReadGroup));
  onWriter(store, [](SqliteConnection& db) { db.execute("PRAGMA query_only = ON"); });
  auto feed = store.changes();
  feed.drain();

  platform::LogCapture capture;
  store.setArchived(true, "c", std::string("vm"));
  store.upsertConversation("vm", conversation("d"), false);

  EXPECT_FALSE(row(store, "vm", "c")->archived);
  EXPECT_FALSE(row(store, "vm", "d"));
  EXPECT_TRUE(hasLine(capture, "setArchived failed: ", "readonly")) << ::testing::PrintToString(capture.messages());
  EXPECT_TRUE(hasLine(capture, "upsertConversation failed: ", "readonly"))
      << ::testing::PrintToString(capture.messages());
  // setArchived changed nothing and says nothing; upsertConversation still reports the list as before.
  EXPECT_EQ(feed.drain(), std::vector<StoreChange>{StoreChange::vms()});
}

// A read that fails answers the fallback it always answered (absent, empty) and logs why.
TEST(StoreFailureLogTest, FailedReadsLogAndAnswerTheirFallback) {
  Store store;
  std::optional<std::int64_t> one = 1;
  std::unordered_map<std::string, std::int64_t> all{{"x", 1}};
  platform::LogCapture capture;
  onWriter(store, [&](SqliteConnection& db) {
    db.execute("DROP TABLE vmRead");
    one = Store::fetchFirstSeenAt(db, "vm");
    all = Store::fetchAllFirstSeenAt(db);
  });
  EXPECT_EQ(one, std::nullopt);
  EXPECT_TRUE(all.empty());
  EXPECT_TRUE(hasLine(capture, "fetchFirstSeenAt failed: ", "vmRead")) << ::testing::PrintToString(capture.messages());
  EXPECT_TRUE(hasLine(capture, "fetchAllFirstSeenAt failed: ", "vmRead"))
      << ::testing::PrintToString(capture.messages());
}

// A full disk, then freed space, on the app as composed: while the disk is full the window's storage notice says that
// settings, the draft being typed and the local cache cannot be saved; once space is freed the writes are tried again,
// each part of the notice goes as its write succeeds, and quitting before the next retry still keeps the draft.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/UITest/UITestDriver.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/SqliteDatabase.h"
#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/Store.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using orvek::uitest::UITestDriver;

class StorageRetryUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The disk as the app's files meet it. Full: a folder stands where the settings file and the drafts file go, so their
// writes fail as on a full disk, and the account's cache file is held at its page limit, so SQLite answers "database
// or disk is full". Freed: both taken away again.
class Disk {
 public:
  Disk() {
    auto& services = orvek::uitest::appServices();
    files_ = {services.defaults().filePath(), orvek::uitest::appServices().conversations.drafts->suite().filePath()};
    const auto& sessions = services.accounts.sessions->sessions();
    if (!sessions.empty()) cache_ = &sessions.begin()->second.syncEngine->client()->store()->dbWriter();
  }
  bool hasCache() const { return cache_ != nullptr; }

  void fill() {
    for (const auto& file : files_) {
      fs::remove(file);
      fs::create_directories(file);
    }
    limitCache("PRAGMA max_page_count = 1");
    // The next thing the cache is given does not fit.
    try {
      cache_->write([](DrevanKit::SqliteConnection& db) {
        db.execute("CREATE TABLE IF NOT EXISTS filler (x BLOB)");
        db.execute("INSERT INTO filler VALUES (zeroblob(200000))");
      });
    } catch (const DrevanKit::SqliteError&) {
    }
  }
  void free() {
    for (const auto& file : files_) fs::remove_all(file);
    limitCache("PRAGMA max_page_count = 1073741823");
  }

 private:
  void limitCache(const std::string& pragma) {
    cache_->withWriter([&](DrevanKit::SqliteConnection& db) { db.execute(pragma); });
  }

  std::vector<fs::path> files_;
  DrevanKit::SqliteDatabaseWriter* cache_ = nullptr;
};

std::string noticeShown(UITestDriver& app) {
  auto* text = app.window().findChild<QLabel*>(QStringLiteral("storage-notice-text"));
  return text && text->isVisible() ? text->text().toStdString() : std::string();
}

// Opens a conversation of the fixture feed and answers its composer field.
QWidget* openComposer(UITestDriver& app, const std::string& conversation) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed || !homefeedui::clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, conversation);
    return channel && channel->composerRow();
  });
  return channel ? channel->findChild<QWidget*>(QStringLiteral("composer")) : nullptr;
}

// Fills the disk, changes a setting and types a draft, and waits for the notice to say all three parts.
void typeWhileFull(UITestDriver& app, Disk& disk, const QString& draft) {
  const fs::path settingsFile = orvek::uitest::appServices().defaults().filePath();
  const fs::path draftsFile = orvek::uitest::appServices().conversations.drafts->suite().filePath();
  disk.fill();
  orvek::uitest::appServices().defaults().set("storageRetry.checked", std::string("changed while full"));
  ASSERT_TRUE(app.type("composer", draft));
  ASSERT_TRUE(app.waitUntil([&] {
    const std::string notice = noticeShown(app);
    return notice.find("Settings cannot be saved to " + settingsFile.string()) != std::string::npos &&
           notice.find("Settings cannot be saved to " + draftsFile.string()) != std::string::npos &&
           notice.find("The local cache in ") != std::string::npos;
  })) << noticeShown(app);
  // Said in words with what to do, not in SQLite's ("database or disk is full").
  EXPECT_NE(noticeShown(app).find("(its disk is full). Free some space on that disk"), std::string::npos)
      << noticeShown(app);
  EXPECT_EQ(noticeShown(app).find("database or disk"), std::string::npos) << noticeShown(app);
}

}  // namespace

TEST_F(StorageRetryUITest, OnceSpaceIsFreedTheDraftAndSettingsAreWrittenAndTheNoticeGoes) {
  UITestDriver app;
  app.window().resize(1200, 800);
  ASSERT_NE(openComposer(app, "conv-alpha-2"), nullptr);
  Disk disk;
  ASSERT_TRUE(disk.hasCache());
  typeWhileFull(app, disk, QStringLiteral("typed while the disk was full"));
  app.savePicture("storage-notice-disk-full");

  disk.free();
  EXPECT_TRUE(app.waitUntil([&] { return noticeShown(app).empty(); }, platform::seconds(30))) << noticeShown(app);
  EXPECT_NE(fileText(orvek::uitest::appServices().conversations.drafts->suite().filePath()).find("typed while the disk was full"), std::string::npos);
  EXPECT_NE(fileText(orvek::uitest::appServices().defaults().filePath()).find("changed while full"),
            std::string::npos);
  app.savePicture("storage-notice-space-freed");
}

// Space freed, and the user quits at once, before the next retry: the draft typed while the disk was full is kept.
TEST_F(StorageRetryUITest, QuittingAfterSpaceIsFreedKeepsTheDraft) {
  UITestDriver app;
  app.window().resize(1200, 800);
  ASSERT_NE(openComposer(app, "conv-alpha-2"), nullptr);
  Disk disk;
  ASSERT_TRUE(disk.hasCache());
  typeWhileFull(app, disk, QStringLiteral("typed before quitting"));
  disk.free();
  QAction* quit = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-quit"));
  ASSERT_NE(quit, nullptr);
  quit->trigger();
  EXPECT_NE(fileText(orvek::uitest::appServices().conversations.drafts->suite().filePath()).find("typed before quitting"), std::string::npos);
  EXPECT_NE(fileText(orvek::uitest::appServices().defaults().filePath()).find("changed while full"),
            std::string::npos);
}

namespace {

// One write to the cache, refused or not.
void writeToCache(DrevanKit::SqliteDatabaseWriter& cache) {
  try {
    cache.write([](DrevanKit::SqliteConnection& db) { db.execute("CREATE TABLE IF NOT EXISTS filler (x BLOB)"); });
  } catch (const DrevanKit::SqliteError&) {
  }
}

// The first account's cache refusing writes from now on (as a read-only file does), after one write that it refused
// has put the notice up; none when the app has no account's cache.
DrevanKit::SqliteDatabaseWriter* refuseCacheWrites(UITestDriver& app) {
  app.window().resize(900, 700);
  if (!openComposer(app, "conv-alpha-2")) return nullptr;
  const auto& sessions = orvek::uitest::appServices().accounts.sessions->sessions();
  if (sessions.empty()) return nullptr;
  auto& cache = sessions.begin()->second.syncEngine->client()->store()->dbWriter();
  cache.withWriter([](DrevanKit::SqliteConnection& db) { db.execute("PRAGMA query_only = 1"); });
  writeToCache(cache);
  if (!app.waitUntil([&] { return noticeShown(app).find("The local cache in ") != std::string::npos; })) return nullptr;
  return &cache;
}

}  // namespace

// The account's cache file made read-only: the notice says so in words and what to do, not in SQLite's ("attempt to
// write a readonly database"); once the file is writable again and takes a write, the notice goes.
TEST_F(StorageRetryUITest, AReadOnlyCacheSaysWhatToDo) {
  UITestDriver app;
  auto* cache = refuseCacheWrites(app);
  ASSERT_NE(cache, nullptr) << noticeShown(app);
  const std::string notice = noticeShown(app);
  EXPECT_NE(notice.find("(the folder or its files are read-only for you). Make them writable for your user"),
            std::string::npos) << notice;
  EXPECT_EQ(notice.find("readonly database"), std::string::npos) << notice;
  app.savePicture("storage-notice-read-only");
  cache->withWriter([](DrevanKit::SqliteConnection& db) { db.execute("PRAGMA query_only = 0"); });
  writeToCache(*cache);
  EXPECT_TRUE(app.waitUntil([&] { return noticeShown(app).empty(); }, platform::seconds(30))) << noticeShown(app);
}

// The same refusal on a file system mounted read-only: no change of the files' modes can help there, so the notice
// says what is read-only and where the cache can go instead, as the lock folder's notice does.
TEST_F(StorageRetryUITest, ACacheOnAReadOnlyFileSystemSaysSo) {
  orvek::AccountSessionStore::setReadOnlyFileSystemForTesting(true);
  struct Reset {
    ~Reset() { orvek::AccountSessionStore::setReadOnlyFileSystemForTesting(std::nullopt); }
  } reset;
  UITestDriver app;
  auto* cache = refuseCacheWrites(app);
  ASSERT_NE(cache, nullptr) << noticeShown(app);
  const std::string notice = noticeShown(app);
  EXPECT_NE(notice.find("(its file system is read-only). Set XDG_DATA_HOME to a folder of yours on a file system that "
                        "can be written"),
            std::string::npos) << notice;
  EXPECT_EQ(notice.find("read-only for you"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("writable"), std::string::npos) << notice;
  homefeedui::saveWindowSizePictures(app, "storage-notice-read-only-file-system");
  cache->withWriter([](DrevanKit::SqliteConnection& db) { db.execute("PRAGMA query_only = 0"); });
}

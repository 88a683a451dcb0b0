// Saving into the Downloads folder: the free-name rule, and downloads from a loopback server (200, 404 and a
// redirect to another origin, which must not carry the token).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "App/Composer/Downloads.h"
#include "App/Networking/ClientIdentity.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::Downloads::uniqueDestination;
using testsupport::HttpReply;

namespace {

// The free name is found by counting up from 2: report.pdf and "report 2.pdf" exist, so the third
// copy gets 3. The number goes before the last dot, which gives "archive.tar 2.gz". A slash
// becomes a dash, so a suggested name cannot reach into another folder. Empty, "." and ".." fall
// back to "file", which is taken here and therefore becomes "file 2".
TEST(DownloadsTest, UniqueDestinationTable) {
  testsupport::TempDir dir;
  dir.writeFile("report.pdf", "x");
  dir.writeFile("report 2.pdf", "x");
  dir.writeFile("archive.tar.gz", "x");
  dir.writeFile("notes", "x");
  dir.writeFile("file", "x");
  struct Case {
    const char* suggested;
    const char* expected;
  };
  const Case cases[] = {
      {"report.pdf", "report 3.pdf"}, {"archive.tar.gz", "archive.tar 2.gz"}, {"notes", "notes 2"},
      {"a/b.txt", "a-b.txt"},         {"", "file 2"},                        {".", "file 2"},
      {"..", "file 2"},               {"new.txt", "new.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uniqueDestination(dir.path(), c.suggested), dir.filePath(c.expected)) << c.suggested;
  }
}

class DownloadsServerTest : public ::testing::Test {
 protected:
  // Declaration order matters in this fixture: context holds pointers to vs and center, and net is
  // built from context, so each must be constructed before the one that uses it.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  testsupport::LoopbackHttpServer otherOrigin;
  platform::NotificationCenter center;
  platform::AppContext context{platform::AppContext::Services{.scheduler = &vs, .notificationCenter = &center}};
  orvek::Net::ServicesPtr net = orvek::Net::makeServices(context, {}, orvek::ClientIdentity::current());
  testsupport::TempDir dir;

  QStringList files() const { return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files); }
};

TEST_F(DownloadsServerTest, SavesWithTheTokenUnderAFreeName) {
  dir.writeFile("log.txt", "old");
  server.route("GET", "/api/file", HttpReply::text(200, "fresh"));
  auto outcome = testsupport::runTask(
      vs, orvek::Downloads::downloadInto(net, server.url("/api/file"), "log.txt", std::string("tok"), dir.path()));
  ASSERT_TRUE(outcome.savedPath) << outcome.error.value_or("");
  // The existing log.txt keeps its name, and the download lands beside it.
  EXPECT_EQ(*outcome.savedPath, dir.filePath("log 2.txt"));
  QFile saved(QString::fromStdString(*outcome.savedPath));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("fresh"));
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer tok");

  // Without a token the request must carry no Authorization header at all, rather than an empty
  // one.
  auto anonymous = testsupport::runTask(
      vs, orvek::Downloads::downloadInto(net, server.url("/api/file"), "log.txt", std::nullopt, dir.path()));
  ASSERT_TRUE(anonymous.savedPath);
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);
}

TEST_F(DownloadsServerTest, FailuresLeaveNothingBehind) {
  server.route("GET", "/missing", HttpReply::text(404, "no"));
  // The redirect target answers 403, so following it without the token ends in a failure as well.
  server.route("GET", "/moved", HttpReply::redirect(302, otherOrigin.url("/elsewhere").toString().toStdString()));
  otherOrigin.route("GET", "/elsewhere", HttpReply::text(403, "token needed"));
  // Both paths share one folder, so the emptiness check after each pass also covers what the pass
  // before it might have left.
  for (const char* path : {"/missing", "/moved"}) {
    auto outcome = testsupport::runTask(
        vs, orvek::Downloads::downloadInto(net, server.url(path), "x.bin", std::string("secret"), dir.path()));
    EXPECT_FALSE(outcome.savedPath) << path;
    EXPECT_TRUE(outcome.error) << path;
    EXPECT_TRUE(files().isEmpty()) << path;
  }
  // This proves that the redirect was really followed. Without it, a missing header could simply
  // mean that the second server was never asked, and the next line would read a request that does
  // not exist.
  ASSERT_TRUE(otherOrigin.lastRequest());
  EXPECT_EQ(otherOrigin.lastRequest()->header("Authorization"), std::nullopt);  // not carried to another origin
}

}  // namespace

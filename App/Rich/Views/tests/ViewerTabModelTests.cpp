// Viewer tabs: content keys, the private HTML store (one file per document, reused only for the same document,
// never through a link) and downloads against a loopback server: status codes, a hang past the 60-second timeout on
// the virtual clock, and the account token sent only to the account's own origin.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "App/Rich/Views/ViewerTabModel.h"
#include "Platform/Paths.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// lstat reports on a link itself, not its target. The mask drops the file type bits, so a regular
// file's 0100600 becomes 0600. `info` starts zeroed: a missing path gives 0, which equals no mode
// expected here.
int modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return static_cast<int>(info.st_mode & 0777);
}

// Runs the model against a temporary directory, a virtual clock and a loopback server. Order
// matters: members are destroyed in reverse, so the server goes first and the directory last,
// after the paths root that points into it.
class ViewerTabTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedPathsRoot paths{dir.path()};
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;

  // Lists the loopback server as the account's origin, which makes its downloads eligible for the
  // token.
  ViewerAccess ownAccess() { return ViewerAccess{"qrv_secret", {QUrl(QString::fromStdString(server.baseUrl()))}}; }

  // Runs one load to its end and returns the model whether or not it worked; callers tell the
  // outcome from `failed` and `localFile`.
  std::unique_ptr<ViewerTabModel> download(const std::string& path, const std::string& name,
                                           std::optional<ViewerAccess> access) {
    auto model = std::make_unique<ViewerTabModel>(
        ViewedContent::remoteFile(server.url(path).toString().toStdString(), name), name,
        std::move(access));
    testsupport::runTask(vs, model->load());
    return model;
  }
};

}  // namespace

// The keys are fixed values because stored file names derive from them: a changed hash would no
// longer find documents already on disk. The third key has fifteen digits, so leading zeros are
// not padded.
TEST(ViewerFilesNames, KeysNamesAndGroups) {
  EXPECT_EQ(ViewerFiles::contentKey(""), "cbf29ce484222325");
  EXPECT_EQ(ViewerFiles::contentKey("abc"), "e71fa2190541574b");
  EXPECT_EQ(ViewerFiles::contentKey("é"), "ac21707b7181e01");
  struct Case {
    const char* name;
    const char* safe;
  };
  // Slashes become hyphens, leaving a single path component: "../../etc/passwd" turns into
  // "..-..-etc-passwd". Names that are empty or mean a directory, "." and "..", become "file".
  for (const Case c : {Case{"notes/today.md", "notes-today.md"}, Case{"", "file"}, Case{"..", "file"},
                       Case{".", "file"}, Case{"../../etc/passwd", "..-..-etc-passwd"}, Case{"a.txt", "a.txt"}}) {
    EXPECT_EQ(ViewerFiles::safeFileName(c.name), c.safe) << c.name;
  }
  EXPECT_TRUE(ViewerFiles::isImageName("Shot.PNG"));
  EXPECT_TRUE(ViewerFiles::isMarkdownName("x.MarkDown"));
  EXPECT_TRUE(ViewerFiles::opensWithoutAsking("report.pdf"));
  EXPECT_FALSE(ViewerFiles::opensWithoutAsking("install.sh"));
  EXPECT_FALSE(ViewerFiles::opensWithoutAsking("app.desktop"));
  // Neither model is loaded: the confirmation rule and the symbol follow from the remote file's
  // name alone, even with an empty title.
  EXPECT_EQ(ViewerTabModel(ViewedContent::remoteFile("u", "run.sh"), "", std::nullopt).needsConfirmationToOpen(), true);
  EXPECT_EQ(ViewerTabModel(ViewedContent::remoteFile("u", "Shot.PNG"), "", std::nullopt).symbol(), "photo");
}

// Walks the store through its cases in one directory, so later steps build on the files left by
// earlier ones.
TEST_F(ViewerTabTest, HtmlStoreIsPrivateContentAddressedAndRefusesLinks) {
  const std::string html = "<h1>Report</h1>";
  const auto key = testsupport::runTask(vs, ViewerFiles::storeHTML(html));
  EXPECT_EQ(key, ViewerFiles::contentKey(html));
  const auto file = ViewerFiles::htmlFile(key);
  EXPECT_EQ(file.parent_path(), platform::Paths::caches() / "ViewerTabs");
  // The name is a hash of the key, not the key itself, so it holds only hex digits whatever key is
  // passed.
  EXPECT_EQ(file.filename().string(), ViewerFiles::sha256Hex(key) + ".html");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(file.parent_path()), 0700);
  // An unchanged write time shows that storing the same document again leaves the file alone; the
  // count of one below shows that nothing else is left in the directory.
  const auto written = std::filesystem::last_write_time(file);
  EXPECT_EQ(testsupport::runTask(vs, ViewerFiles::storeHTML(html)), key);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // A file of another document under the same name is not taken for this one.
  ViewerFiles::writePrivateFile(file, "<p>other</p>");
  // Storing compares the contents and not just the name, so the foreign text is replaced.
  testsupport::runTask(vs, ViewerFiles::storeHTML(html));
  EXPECT_EQ(ViewerFiles::readPrivateFile(file), html);

  // A document in the process's cache reads whole however often it is asked for (a tab opened again).
  for (int reading = 0; reading < 3; ++reading) {
    EXPECT_EQ(testsupport::runTask(vs, ViewerFiles::loadHTML(key)), std::optional<std::string>(html)) << reading;
  }

  // A key not in this process's cache is read from disk; a missing file gives nothing.
  const auto otherKey = ViewerFiles::contentKey("<p>disk</p>");
  // Written directly, bypassing storeHTML, so that the process's cache knows nothing of it and the
  // load has to go to disk.
  ViewerFiles::writePrivateFile(ViewerFiles::htmlFile(otherKey), "<p>disk</p>");
  ViewerTabModel fromDisk(ViewedContent::html(otherKey), "t", std::nullopt);
  testsupport::runTask(vs, fromDisk.load());
  EXPECT_EQ(fromDisk.html.peek(), "<p>disk</p>");
  ViewerTabModel missing(ViewedContent::html("deadbeef"), "t", std::nullopt);
  testsupport::runTask(vs, missing.load());
  EXPECT_TRUE(missing.failed.peek());

  // A link planted at a file's place is neither followed when reading nor when writing.
  const auto target = dir.writeFile("outside.txt", "secret");
  // The link sits exactly where this key's document would be, so both calls meet it at the final
  // path. Writing reports failure instead of replacing the link, and the unchanged target proves
  // that nothing went through it.
  const auto linkKey = ViewerFiles::contentKey("<p>link</p>");
  std::filesystem::create_symlink(target, ViewerFiles::htmlFile(linkKey));
  EXPECT_FALSE(ViewerFiles::readPrivateFile(ViewerFiles::htmlFile(linkKey)));
  EXPECT_FALSE(ViewerFiles::writePrivateFile(ViewerFiles::htmlFile(linkKey), "x"));
  EXPECT_EQ(dir.readFile("outside.txt"), "secret");
}

// Only status 200 counts as a loaded file; 201 and 206 fail although they are success codes, so a
// partial body is never kept as the whole.
TEST_F(ViewerTabTest, DownloadStatusTable) {
  // Answers twice, then breaks.
  std::atomic<int> okCalls{0};
  // The two good answers go to the table's first row and to the "notes/today.md" download; the
  // reload after them is the third call and gets the 500. Another request for this path would
  // shift that order.
  server.route("GET", "/ok.md", [&okCalls](const testsupport::RecordedRequest&) {
    return ++okCalls <= 2 ? HttpReply::text(200, "# Notes") : HttpReply::text(500, "now broken");
  });
  server.route("GET", "/created.txt", HttpReply::text(201, "made"));
  server.route("GET", "/partial.txt", HttpReply::text(206, "part"));
  server.route("GET", "/gone.txt", HttpReply::text(404, "gone"));
  server.route("GET", "/broken.txt", HttpReply::text(500, "oops"));
  struct Case {
    const char* path;
    bool loads;
  };
  for (const Case c : {Case{"/ok.md", true}, Case{"/created.txt", false}, Case{"/partial.txt", false},
                       Case{"/gone.txt", false}, Case{"/broken.txt", false}}) {
    SCOPED_TRACE(c.path);
    // The name contains a slash, as in "dl/ok.md", so each row also passes through the file name
    // cleaning.
    auto model = download(c.path, std::string("dl") + c.path, std::nullopt);
    EXPECT_EQ(model->failed.peek(), !c.loads);
    EXPECT_EQ(model->localFile.peek().has_value(), c.loads);
  }
  auto model = download("/ok.md", "notes/today.md", std::nullopt);
  ASSERT_TRUE(model->localFile.peek());
  const auto file = *model->localFile.peek();
  EXPECT_EQ(file.filename(), "notes-today.md");
  // Each download lies in a subdirectory of ViewerDownloads, hence two parents up; that
  // subdirectory is private too.
  EXPECT_EQ(file.parent_path().parent_path(), platform::Paths::caches() / "ViewerDownloads");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(file.parent_path()), 0700);
  EXPECT_EQ(ViewerFiles::readPrivateFile(file), "# Notes");
  EXPECT_TRUE(model->showsMarkdownButtons());

  // A later failure keeps the earlier file.
  testsupport::runTask(vs, model->load());
  // `failed` and `localFile` can both be set: a failed reload doesn't clear the file, so neither
  // one alone describes the state.
  EXPECT_TRUE(model->failed.peek());
  EXPECT_EQ(model->localFile.peek(), file);

  // Text that is no usable URL ends as an ordinary failure, not as an exception or a load that
  // never finishes.
  ViewerTabModel invalid(ViewedContent::remoteFile("not a url at all", "x"), "", std::nullopt);
  testsupport::runTask(vs, invalid.load());
  EXPECT_TRUE(invalid.failed.peek());
}

// The route accepts the request but sends no end, so only the timeout can finish the load.
TEST_F(ViewerTabTest, HangPastSixtySecondsFails) {
  server.routeStream("GET", "/hang.bin");
  ViewerTabModel model(ViewedContent::remoteFile(server.url("/hang.bin").toString().toStdString(), "hang.bin"), "",
                       std::nullopt);
  auto task = model.load();
  // The request must have reached the server before the clock moves; otherwise the jump could pass
  // before there is a download to time out.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  // One second past the limit on the virtual clock, so no real minute is spent waiting.
  vs.advance(platform::seconds(ViewerTabModel::kDownloadTimeoutSeconds + 1));
  testsupport::runTask(vs, std::move(task));
  EXPECT_TRUE(model.failed.peek());
  EXPECT_FALSE(model.localFile.peek());
}

// Each case fetches the same URL again and reads the server's latest request. A download answered
// without a request would leave the first case's header in place and fail the checks for its
// absence.
TEST_F(ViewerTabTest, TokenGoesOnlyToTheAccountsOwnOrigin) {
  server.route("GET", "/f.png", HttpReply::text(200, "png"));
  download("/f.png", "f.png", ownAccess());
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer qrv_secret");

  // The token is supplied here too, but the listed origin is not the server's, so it must stay out
  // of the request.
  download("/f.png", "f.png", ViewerAccess{"qrv_secret", {QUrl("https://service.example")}});
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);

  // Same host, other port: another origin.
  QUrl otherPort(QString::fromStdString(server.baseUrl()));
  // Picks port 1, or 2 should the server itself be on 1, so the port is sure to differ.
  otherPort.setPort(otherPort.port() == 1 ? 2 : 1);
  download("/f.png", "f.png", ViewerAccess{"qrv_secret", {otherPort}});
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);

  download("/f.png", "f.png", std::nullopt);
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);
}

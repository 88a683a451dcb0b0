/*
 * Tests how the fixture answers requests for files: git data, downloads, screenshots, uploads and
 * reading or writing the ignore file. Most tests skip the router and offer a request to the
 * numbered steps of filesStep in ascending order, taking the first answer, so that they can tell
 * which step gave it. The last test sends similar requests through UITestFixtureURLProtocol and
 * looks at what a client receives. Launch arguments, user defaults and the stored ignore file are
 * shared state, which the fixture class sets up and clears.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::FileAnswer;

// Builds a request to the host of fixture-alpha. pathAndQuery goes into the URL as it is, so
// callers percent-encode what needs it. Without a body argument, httpBody is left untouched.
platform::UrlRequest agentRequest(std::string method, const std::string& pathAndQuery,
                                  std::optional<std::string> body = std::nullopt) {
  platform::UrlRequest request(
      QUrl(QString::fromStdString("https://" + fixtureVMHost("fixture-alpha") + pathAndQuery)));
  request.httpMethod = std::move(method);
  if (body) request.httpBody = QByteArray::fromStdString(*body);
  return request;
}

// The first of the given steps that answers, as the router tries them in order.
std::optional<std::pair<int, FileAnswer>> firstAnswer(const FixtureEnv& env, const platform::UrlRequest& request) {
  // The path is decoded before the steps compare it, while the query stays in the request's URL
  // for the steps to read.
  const auto path = request.url.path(QUrl::FullyDecoded).toStdString();
  const auto body = fixtureRequestBody(request);
  // The order decides the outcome where steps overlap. A write to the ignore file is taken by 32
  // before the general write step 33 sees it, and a .txt download by 35 before 38, which handles
  // the other downloads.
  for (int step : {28, 29, 32, 33, 35, 37, 38, 39, 40, 41, 43, 44}) {
    if (auto answer = UITestFixtureData::filesStep(env, step, request.httpMethod, path, request, body, kFixtureEpoch)) {
      return std::make_pair(step, std::move(*answer));
    }
  }
  return std::nullopt;
}

// Keeps just the status, the content type and whether loading finished. A load that fails leaves
// finished at false and, if no response came first, status at 0, so the checks notice it without
// an error being stored.
class RecordingFilesClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse response) override {
    status = response.statusCode;
    contentType = response.header("Content-Type").value_or("");
  }
  void didLoadData(QByteArray) override {}
  void didFinishLoading() override { finished = true; }
  void didFail(platform::UrlError) override {}
  // Saying that the client is still listening lets the whole answer through.
  bool isStopped() const override { return false; }
  int status = 0;
  std::string contentType;
  bool finished = false;
};

class FixtureFilesTest : public ::testing::Test {
 protected:
  // A lone program name means that no switch is on. This runs after the members below have been
  // built, so the backend is created before the arguments are set.
  void SetUp() override { setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"p"}); }
  void TearDown() override {
    setFixtureLaunchArgumentsForTesting(std::nullopt);
    // Runs while the backend is still alive, which it has to, because env refers into it.
    UITestFixtureData::setIgnoreFileContent(env, std::nullopt);
  }
  // The order of these members matters, since they are built from top to bottom and destroyed in
  // reverse. The folder has to exist before the defaults are rooted in it, the root has to be in
  // place before the backend is given the standard defaults, and env has to come after the backend
  // that owns it.
  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
  std::shared_ptr<FixtureBackend> backend = makeFixtureBackend(
      platform::AppContext({.standardDefaults = &platform::UserDefaults::standard()}));
  const FixtureEnv& env = backend->env();
};

TEST_F(FixtureFilesTest, EachRequestReachesItsStep) {
  struct Case {
    const char* method;
    std::string url;
    std::optional<int> step;  // nothing: no step here answers, the router goes on to its no-route answer
    std::string contentType;
  };
  const std::string rich(UITestFixtureData::kRichTranscriptCommit);
  // The file name's ending picks the content type: .txt goes to the build log of step 35, while
  // .log has no type of its own and gets the image that also answers a download without a path.
  // The method counts as well: a POST to upload/raw ends at step 43 and a GET at step 44, and a
  // GET of plain upload finds no step. A screenshot name has to match directly under its folder.
  const std::vector<Case> cases = {
      {"GET", "/drevan/api/git/graph", 28, "application/json"},
      {"GET", "/drevan/api/git/diffs", 29, "application/json"},
      {"POST", "/drevan/api/write-file", 33, "application/json"},
      {"GET", "/drevan/api/message/m1/download?path=/tmp/build.txt", 35, "text/plain"},
      {"GET", "/drevan/api/message/m1/download?path=/tmp/build.log", 38, "image/png"},
      {"GET", "/drevan/api/message/m1/attachment?path=/tmp/report.pdf", 38, "application/pdf"},
      {"GET", "/drevan/api/message/m1/file?path=/tmp/notes.md", 38, "text/markdown"},
      {"GET", "/drevan/api/message/m1/download?path=/tmp/data.sqlite3", 38, "application/octet-stream"},
      {"GET", "/drevan/api/message/m1/download", 38, "image/png"},
      {"GET", "/drevan/api/read?path=/tmp/unknown.png", std::nullopt, ""},
      {"GET", "/drevan/api/screenshots/rich-error.png", 37, "image/png"},
      {"GET", "/drevan/api/screenshots/unknown.png", std::nullopt, ""},
      {"GET", "/drevan/api/screenshots/sub/rich-error.png", std::nullopt, ""},
      {"GET", "/drevan/api/git/file-diff/abc/src/main.go", 40, "application/json"},
      {"GET", "/drevan/api/git/diffs/" + rich + "/files", 40, "application/json"},
      {"GET", "/drevan/api/git/commit-messages", 41, "application/json"},
      {"GET", "/drevan/api/git/commit-detail", 41, "application/json"},
      {"POST", "/drevan/api/upload", 43, "application/json"},
      {"POST", "/drevan/api/upload/raw?filename=a.png", 43, "application/json"},
      {"GET", "/drevan/api/upload/raw", 44, "application/json"},
      {"GET", "/drevan/api/upload", std::nullopt, ""},
      {"GET", "/drevan/api/write-file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    auto answer = firstAnswer(env, agentRequest(c.method, c.url));
    if (!c.step) {
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, *c.step);
    EXPECT_EQ(answer->second.status, 200);
    EXPECT_EQ(answer->second.contentType, c.contentType);
  }
}

TEST_F(FixtureFilesTest, CannedBodies) {
  // For requests that some step answers, as it reads the body straight from the result.
  auto body = [this](const char* method, const std::string& url) {
    return firstAnswer(env, agentRequest(method, url))->second.body;
  };
  // The empty diff list names the folder's root, which the client's decoder requires.
  EXPECT_EQ(body("GET", "/drevan/api/git/diffs"), R"({"diffs":[],"gitRoot":"\/home\/orvek"})");
  // The folder is percent-decoded from cwd before it is reported: %2Fsrv%2Fapp becomes /srv/app,
  // which the JSON writes with escaped slashes.
  EXPECT_EQ(body("GET", "/drevan/api/git/diffs?cwd=%2Fsrv%2Fapp"), R"({"diffs":[],"gitRoot":"\/srv\/app"})");
  // A commit other than the rich transcript's gets an empty file list, still with status 200 in
  // the same kind of reply.
  EXPECT_EQ(body("GET", "/drevan/api/git/diffs/other/files"), R"({"files":[]})");
  EXPECT_EQ(body("GET", "/drevan/api/upload/raw"), "{}");
  EXPECT_EQ(body("GET", "/drevan/api/message/m/download?path=x.txt"),
            "[1] compiling module Foo \u2014 ok\n[2] linking Orvek \u2014 ok\nBUILD SUCCEEDED\n");

  const auto database = body("GET", "/drevan/api/message/m/download?path=data.sqlite3");
  // A file of 4096 bytes that holds only the 16-byte SQLite header and then zeros.
  ASSERT_EQ(database.size(), 4096u);
  // The length of 16 is given because the header ends in a zero byte, at which a string made from
  // the literal alone would stop.
  EXPECT_EQ(database.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(database.find_first_not_of('\0', 16), std::string::npos);

  const auto notes = body("GET", "/drevan/api/message/m/download?path=notes.md");
  EXPECT_TRUE(notes.starts_with("# Fixture notes\n"));
  // A range leaves room for small edits to the text, while the parts searched for below keep one
  // example of each Markdown element in it.
  EXPECT_GT(notes.size(), 1900u);
  EXPECT_LT(notes.size(), 2400u);
  for (const char* part : {"## Read this first", "### Feature matrix", "### Example", "### Checklist", "- [x] ",
                           "\n> ", "\n---\n", "| Feature | Status | Notes |"}) {
    EXPECT_NE(notes.find(part), std::string::npos) << part;
  }

  // An ending without a type of its own gives a PNG whatever the name says, so the format is named
  // when loading. The pixel checked below is the middle of the 60 by 120 image.
  const auto png = body("GET", "/drevan/api/message/m/download?path=shot.heic");
  QImage image;
  ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(png), "PNG"));
  EXPECT_EQ(image.width(), 60);
  EXPECT_EQ(image.height(), 120);
  EXPECT_EQ(image.pixelColor(30, 60), QColor(40, 160, 170));
}

TEST_F(FixtureFilesTest, UntrackedFileScenarioStoresTheIgnoreFile) {
  const std::string ignorePath(UITestFixtureData::kIgnoreFilePath);
  const auto read = agentRequest("GET", "/drevan/api/read-file?path=" + ignorePath);
  // Takes the path as an argument so that the same content can be sent to the ignore file and to
  // another file; only the path then decides which step answers.
  const auto write = [&](const std::string& path) {
    return agentRequest("POST", "/drevan/api/write-file",
                        platform::writeJson(json::object{{"path", path}, {"content", "build/\n"}}));
  };
  // Off unless the rich transcript and the launch argument are both on.
  EXPECT_FALSE(firstAnswer(env, read));
  platform::UserDefaults::standard().set("UITest.RichTranscript", true);
  EXPECT_FALSE(firstAnswer(env, read));
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"p", "-UITestDiffUntracked"});

  // With the scenario on, step 32 answers the read even though nothing is stored yet. That 404 is
  // an answer of its own, unlike the empty result above, where no step took the request.
  auto missing = firstAnswer(env, read);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->first, 32);
  EXPECT_EQ(missing->second, (FileAnswer{404, "text/plain", "not found\n"}));

  // A write of another path is acknowledged by the plain write step and stores nothing.
  auto other = firstAnswer(env, write("/home/orvek/other"));
  EXPECT_EQ(other->first, 33);
  EXPECT_EQ(firstAnswer(env, read)->second.status, 404);

  auto stored = firstAnswer(env, write(ignorePath));
  EXPECT_EQ(stored->first, 32);
  EXPECT_EQ(stored->second.body, "{}");
  // Reading again shows that the write was stored and not just acknowledged; the line feed at the
  // end of the content has to come back too.
  auto found = firstAnswer(env, read);
  EXPECT_EQ(found->second.status, 200);
  auto object = json::parse(found->second.body).as_object();
  EXPECT_EQ(object.at("content").as_string(), "build/\n");
  EXPECT_EQ(object.at("path").as_string(), ignorePath);
}

TEST_F(FixtureFilesTest, RawUploadsRefuseNamesThatLeaveTheRunFolder) {
  // In the query, %2F stands for a slash, so these names are "a/b.png", ".." and "../escape.png".
  // Each still gets a normal reply, but with a path under /tmp/drevan-uploads/.
  for (const char* name : {"a%2Fb.png", "..", "..%2Fescape.png"}) {
    SCOPED_TRACE(name);
    auto answer = firstAnswer(env, agentRequest("POST", std::string("/drevan/api/upload/raw?filename=") + name, "x"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(json::parse(answer->second.body).at("path").as_string().starts_with("/tmp/drevan-uploads/"));
  }
  auto answer = firstAnswer(env, agentRequest("POST", "/drevan/api/upload/raw?filename=ok.png", "bytes"));
  // A plain file name is joined to the run folder and keeps its own name.
  EXPECT_EQ(std::string(json::parse(answer->second.body).at("path").as_string()),
            (std::filesystem::path(fixtureRunFolder()) / "ok.png").string());
}

TEST_F(FixtureFilesTest, TheRouterSendsEachStepsAnswerWithItsContentType) {
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string contentType;
  };
  // The last two rows match no step and get the router's own 404, which is JSON as well. The
  // others show that each step's content type reaches the client and isn't replaced by a common
  // one.
  const std::vector<Case> cases = {
      {"GET", "/drevan/api/git/graph", 200, "application/json"},
      {"GET", "/drevan/api/message/m/download?path=/tmp/a.txt", 200, "text/plain"},
      {"GET", "/drevan/api/message/m/attachment?path=/tmp/a.md", 200, "text/markdown"},
      {"POST", "/drevan/api/upload", 200, "application/json"},
      {"GET", "/drevan/api/upload", 404, "application/json"},
      {"GET", "/drevan/api/read?path=/tmp/none.png", 404, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto request = agentRequest(c.method, c.path);
    request.setHeader("Authorization", UITestFixtureData::authorizationHeader(env, FixtureOwner::primary));
    // A new client and protocol object for each row, so that a status or finished flag from an
    // earlier row can't make a later one pass.
    auto client = std::make_shared<RecordingFilesClient>();
    auto proto = std::make_shared<UITestFixtureURLProtocol>(backend);
    proto->startLoading(request, client);
    // Nothing waits between the call and these checks, so the whole answer has to have been
    // delivered by the time startLoading returns.
    EXPECT_EQ(client->status, c.status);
    EXPECT_EQ(client->contentType, c.contentType);
    EXPECT_TRUE(client->finished);
  }
}

}  // namespace
}  // namespace orvek

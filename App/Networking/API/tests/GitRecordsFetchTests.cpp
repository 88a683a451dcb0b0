// The git views and the file read and write over the git wire records, against a loopback agent: success, 400,
// 401 and 404 "not found", with the bearer token on every request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APITestSupport.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/Json.h"

using namespace orvek;

using DrevanKit::APIError;
using testsupport::HttpReply;

namespace {

class GitRecordsFetchTest : public apitest::APIClientFixture {
 protected:
  std::string agent() const { return server.baseUrl(); }

  // Runs the call against each failing status and checks that it fails with that status.
  template <class Call>
  void expectStatusFailures(const std::string& method, const std::string& path, Call call) {
    for (int status : {400, 401, 404}) {
      SCOPED_TRACE(path + " " + std::to_string(status));
      server.route(method, path, HttpReply::text(status, status == 404 ? "not found" : "no"));
      auto error = errorOf<APIError>(call());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), APIError::Kind::badStatus);
      EXPECT_EQ(error->statusCode(), status);
      EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer tok");
    }
  }
};

const char* kDiffs =
    R"({"gitRoot":"/srv/app","diffs":[{"id":"working","message":"","author":"","timestamp":"2026-10-01T12:00:00Z",)"
    R"("filesCount":2,"additions":3,"deletions":1},{"id":"c1","message":"Fix","author":"Ann",)"
    R"("timestamp":"2026-09-30T08:00:00.5+02:00","filesCount":1,"additions":1,"deletions":0,"isMergeBase":true,)"
    R"("refs":["main"],"hasHighlights":null}]})";

}  // namespace

TEST_F(GitRecordsFetchTest, DiffList) {
  server.route("GET", "/api/git/diffs", HttpReply::json(200, kDiffs));
  auto reply = run(client.fetchGitDiffs(agent(), "/srv/app", std::string("c1"), std::string("conv")));
  EXPECT_EQ(reply.gitRoot, "/srv/app");
  ASSERT_EQ(reply.diffs.size(), 2u);
  EXPECT_EQ(reply.diffs[1].id, "c1");
  EXPECT_EQ(reply.diffs[1].isMergeBase, true);
  EXPECT_EQ(reply.diffs[1].hasHighlights, std::nullopt);
  EXPECT_DOUBLE_EQ(reply.diffs[1].timestamp.unixSeconds(), 1790748000.5);
  EXPECT_EQ(server.lastRequest()->queryItems(),
            (std::vector<std::pair<std::string, std::string>>{{"cwd", "/srv/app"}, {"commit", "c1"}, {"conversation_id", "conv"}}));

  server.route("GET", "/api/git/diffs", HttpReply::json(200, R"({"gitRoot":"/r","diffs":[{"id":"x"}]})"));
  EXPECT_TRUE(errorOf<platform::JsonError>(client.fetchGitDiffs(agent(), "/r", std::nullopt, std::nullopt)));
  expectStatusFailures("GET", "/api/git/diffs",
                       [&] { return client.fetchGitDiffs(agent(), "/r", std::nullopt, std::nullopt); });
}

TEST_F(GitRecordsFetchTest, FilesMessagesAndHighlights) {
  server.route("GET", "/api/git/diffs/c1/files",
               HttpReply::json(200, R"([{"path":"b.txt","status":"renamed","additions":1,"deletions":0,)"
                                    R"("isGenerated":false,"oldPath":"a.txt"}])"));
  auto files = run(client.fetchGitDiffFiles(agent(), "c1", "/r", std::string("self"), std::nullopt));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].renamedFrom(), "a.txt");
  EXPECT_EQ(server.lastRequest()->queryItems(),
            (std::vector<std::pair<std::string, std::string>>{{"cwd", "/r"}, {"to", "self"}}));
  expectStatusFailures("GET", "/api/git/diffs/c1/files",
                       [&] { return client.fetchGitDiffFiles(agent(), "c1", "/r", std::nullopt, std::nullopt); });

  server.route("GET", "/api/git/commit-messages",
               HttpReply::json(200, R"([{"hash":"c1","subject":"Fix","body":"More","author":"Ann","isHead":true}])"));
  auto messages = run(client.fetchGitCommitMessages(agent(), "/r", "c1", std::nullopt, std::nullopt));
  EXPECT_EQ(messages, (std::vector<orvek::GitCommitMessage>{{"c1", "Fix", "More", "Ann", true}}));
  expectStatusFailures("GET", "/api/git/commit-messages",
                       [&] { return client.fetchGitCommitMessages(agent(), "/r", "c1", std::nullopt, std::nullopt); });

  server.route("GET", "/api/git/highlights",
               HttpReply::json(200, R"({"hash":"c1","highlights":{"files":["b.txt"],)"
                                    R"("highlights":[{"file":"b.txt","line":4,"comment":"Check this"}]}})"));
  auto highlights = run(client.fetchGitHighlights(agent(), "/r", "c1", std::nullopt));
  ASSERT_TRUE(highlights);
  EXPECT_EQ(highlights->version, 1);
  EXPECT_EQ(highlights->highlights, (std::vector<orvek::CommitHighlights::Highlight>{{"b.txt", 4, "Check this"}}));
  // A commit without highlights answers 404: nothing to show, not a failure.
  server.route("GET", "/api/git/highlights", HttpReply::text(404, "not found"));
  EXPECT_EQ(run(client.fetchGitHighlights(agent(), "/r", "c1", std::nullopt)), std::nullopt);
  for (int status : {400, 401}) {
    server.route("GET", "/api/git/highlights", HttpReply::text(status, "no"));
    EXPECT_EQ(errorOf<APIError>(client.fetchGitHighlights(agent(), "/r", "c1", std::nullopt))->statusCode(), status);
  }
}

TEST_F(GitRecordsFetchTest, GitIgnoreReadAndWrite) {
  server.route("GET", "/api/read-file", HttpReply::json(200, R"({"content":"node_modules/\n"})"));
  EXPECT_EQ(run(client.readFile(agent(), "/srv/app/.gitignore")), "node_modules/\n");
  server.route("GET", "/api/read-file", HttpReply::text(404, "  not found\n"));
  EXPECT_EQ(run(client.readFile(agent(), "/srv/app/.gitignore")), std::nullopt);
  for (int status : {400, 401}) {
    server.route("GET", "/api/read-file", HttpReply::text(status, "not found"));
    EXPECT_EQ(errorOf<APIError>(client.readFile(agent(), "/srv/app/.gitignore"))->statusCode(), status);
  }

  server.route("POST", "/api/write-file", HttpReply::json(200, "{}"));
  run(client.writeFile(agent(), "/srv/app/.gitignore", "node_modules/\n*.log\n"));
  auto request = server.lastRequest();
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  auto body = platform::parseJson(request->body);
  EXPECT_EQ(body.at("path").as_string(), "/srv/app/.gitignore");
  EXPECT_EQ(body.at("content").as_string(), "node_modules/\n*.log\n");
  expectStatusFailures("POST", "/api/write-file",
                       [&] { return client.writeFile(agent(), "/srv/app/.gitignore", "x\n"); });
}

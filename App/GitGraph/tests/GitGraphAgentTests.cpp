// The graph screen's model against a loopback agent through the real API client: the graph request and its reply,
// the commit detail that fails (the section reads as having no file changes), and file diffs that answer 500 or
// arrive with their bearer token.

#include <gtest/gtest.h>

#include "App/GitGraph/GitGraphModel.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/Net.h"
#include "DrevanKit/APIError.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Signs every request with one token, whichever account is asked for; the file diff test looks for
// it in the Authorization header.
class GraphAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("graph-token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

class GitGraphAgentTest : public ::testing::Test {
 protected:
  // Members are made in this order and destroyed in reverse. The scheduler is installed before the
  // client and the model exist, and the model goes first, while its client, the server and the
  // scheduler are still there.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<APIClient> api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<GraphAuth>(),
                                                               std::nullopt, Net::makeServices({}));
  // The folder "/w" and the conversation "conv-1" come back in the query of every request the
  // tests inspect.
  GitGraphModel model{{.source = GitGraphSource::agent(api, server.baseUrl() + "/agent", std::string("conv-1")),
                       .cwd = std::string("/w")}};

  // The virtual scheduler does not run by itself, so its ready work is run before each check of
  // the condition. A test that waited without this would not see the model move on.
  bool pumpUntil(const std::function<bool()>& done) {
    return testsupport::pumpUntil([&] {
      vs.runUntilIdle();
      return done();
    });
  }
};

// The two commits differ on purpose: the first has markup in its subject and an empty email, the
// second has neither parents nor refs and is marked as the merge base. Decoding must cope with the
// missing fields.
const char* kGraph = R"({"commits":[
  {"hash":"aaa1","shortHash":"aaa1","parents":["bbb2"],"subject":"<b>Fix</b>","author":"Ada","email":"",
   "timestamp":1700000000,"refs":["HEAD","main"],"isHead":true},
  {"hash":"bbb2","shortHash":"bbb2","subject":"Root","author":"Bo","email":"b@x","timestamp":1600000000,
   "isHead":false,"isMergeBase":true}],"currentBranch":"main"})";

TEST_F(GitGraphAgentTest, GraphLoadsWithItsQuery) {
  server.route("GET", "/agent/api/git/graph", HttpReply::json(200, kGraph));
  model.startLoad();
  ASSERT_TRUE(pumpUntil([&] { return !model.loading() && model.data(); }));
  const auto request = server.lastRequest();
  // Compared as a vector, so the order of the query items matters as well as their values.
  EXPECT_EQ(request->queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                       {"cwd", "/w"}, {"limit", "200"}, {"scope", "current"},
                                       {"conversation_id", "conv-1"}}));
  const auto shown = model.displayedCommits();
  ASSERT_EQ(shown.size(), 2u);
  // The model hands the subject on with its markup untouched.
  EXPECT_EQ(shown[0].subject, "<b>Fix</b>");
  EXPECT_TRUE(shown[1].isLocalMergeBase());
  EXPECT_EQ(model.navigationTitle(), "git: main");
}

TEST_F(GitGraphAgentTest, FirstLoadFailureShowsTheErrorText) {
  server.route("GET", "/agent/api/git/graph", HttpReply::json(500, "{}"));
  model.startLoad();
  // A failed first load brings no data to wait for, so the count of loads shows that the attempt
  // has ended.
  ASSERT_TRUE(pumpUntil([&] { return !model.loading() && model.loads() == 1; }));
  // The expected text is taken from the error type itself, so rewording the message there does not
  // break this test.
  EXPECT_EQ(model.errorText(), std::string(DrevanKit::APIError::badStatus(500).what()));
}

TEST_F(GitGraphAgentTest, FailedDetailReadsAsNoFileChanges) {
  server.route("GET", "/agent/api/git/commit-detail", HttpReply::json(404, R"({"error":"no"})"));
  // Only the hash is filled in, which is enough for the detail request.
  GitGraphCommit commit;
  commit.hash = "aaa1";
  model.activateRow(commit);
  // An unset value means that the detail is still awaited; a set but empty list is the outcome of
  // the failure.
  ASSERT_TRUE(pumpUntil([&] { return model.expandedFiles().has_value(); }));
  EXPECT_TRUE(model.expandedFiles()->empty());
  EXPECT_EQ(server.lastRequest()->queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                                    {"cwd", "/w"}, {"hash", "aaa1"}, {"conversation_id", "conv-1"}}));
}

// One commit with three files that end differently: the first loads, the second answers 500, and
// the third, whose path steps up two folders, must end as an error. One file's failure must not
// affect the others.
TEST_F(GitGraphAgentTest, FileDiffsLoadFailAndStayInsideTheirEndpoint) {
  // The totals agree with the files: 1 + 1 + 1 insertions and 1 + 0 + 0 deletions.
  server.route("GET", "/agent/api/git/commit-detail", HttpReply::json(200, R"({"hash":"aaa1","subject":"s","body":"",
    "files":[{"path":"src/ok.c","additions":1,"deletions":1,"binary":false},
             {"path":"broken.c","additions":1,"deletions":0,"binary":false},
             {"path":"../../api/exec","additions":1,"deletions":0,"binary":false}],"insTotal":3,"delTotal":1})"));
  server.route("GET", "/agent/api/git/file-diff/aaa1/src/ok.c",
               HttpReply::json(200, R"({"path":"src/ok.c","oldContent":"a\n","newContent":"b\n"})"));
  server.route("GET", "/agent/api/git/file-diff/aaa1/broken.c", HttpReply::json(500, "{}"));
  GitGraphCommit commit;
  commit.hash = "aaa1";
  model.activateRow(commit);
  ASSERT_TRUE(pumpUntil([&] {
    const auto& c = model.expandedFileContents();
    // An empty or half-filled map would pass the loop below, so all three entries must be there
    // before their states count.
    if (c.size() != 3) return false;
    for (const auto& [path, state] : c) {
      if (state.kind == GraphInlineFileState::Kind::loading) return false;
    }
    return true;
  }));
  const auto& c = model.expandedFileContents();
  EXPECT_EQ(c.at("src/ok.c").kind, GraphInlineFileState::Kind::loaded);
  EXPECT_EQ(c.at("broken.c").kind, GraphInlineFileState::Kind::error);
  // The message names the failure in words and then appends the client's own error text.
  EXPECT_EQ(c.at("broken.c").message,
            std::string("Couldn't load the changes of this file: ") + DrevanKit::APIError::badStatus(500).what());
  EXPECT_EQ(c.at("../../api/exec").kind, GraphInlineFileState::Kind::error);
  // The loop alone would pass if the diff of src/ok.c had never been requested; the flag makes
  // that a failure.
  bool sawToken = false;
  for (const auto& r : server.requests()) {
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(r.path.rfind("/agent/api/git/", 0), 0u) << r.path;
    if (r.path == "/agent/api/git/file-diff/aaa1/src/ok.c") {
      sawToken = r.header("Authorization") == std::optional<std::string>("Bearer graph-token");
      EXPECT_EQ(r.queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                    {"cwd", "/w"}, {"to", "self"}, {"conversation_id", "conv-1"}}));
    }
  }
  EXPECT_TRUE(sawToken);
}

}  // namespace

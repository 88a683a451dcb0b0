/*
 * Checks the fixture's git replies: commit lists, graphs, file lists, file diffs and the git info
 * record. Launch switches and user defaults choose the scenario, and the replies are then read in
 * one of two ways: get asks commitFixtureResponse directly and can see it decline, while routed
 * sends an authorized request through the backend and expects status 200. The diff fixture keeps
 * state between requests, and an ignore file can be written into it, so both are reset around each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSupport.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturetest::alphaURL;
using fixturetest::primaryAuth;
using fixturetest::send;

constexpr std::string_view kSmall = "7a5c0ffee1234567890abcdef1234567890abcd";
constexpr std::string_view kBig = "b16b16b16b16b16b16b16b16b16b16b16b16b16b";
constexpr std::string_view kMain = "d1ffd1ffd1ff00112233445566778899aabbccdd";

class FixtureCommitFixtureTest : public fixturetest::RouterFixture {
 protected:
  // The base class is set up first and torn down last, so both resets run while its env is in use.
  // Without them, the number of earlier diff requests or a stored ignore file could carry over
  // into the next test.
  void SetUp() override {
    RouterFixture::SetUp();
    UITestFixtureData::resetDiffFixtureForTesting(env);
    UITestFixtureData::setIgnoreFileContent(env, std::nullopt);
  }
  void TearDown() override {
    UITestFixtureData::setIgnoreFileContent(env, std::nullopt);
    UITestFixtureData::resetDiffFixtureForTesting(env);
    RouterFixture::TearDown();
  }
  // Puts a program path in front because the first launch argument is the program itself, so the
  // switches start at index 1. The whole list is handed over at once: a test that wants two
  // switches names both in one call.
  void launch(std::vector<std::string> switches) {
    switches.insert(switches.begin(), "/usr/bin/orvek");
    setFixtureLaunchArgumentsForTesting(switches);
  }
  // Splits the URL the way the fixture function expects it: the path as decoded text, with the
  // query still inside the URL. An empty result means that the function declined the request,
  // which is how the tests see that a commit or a switch is missing.
  std::optional<json::value> get(const std::string& pathAndQuery) const {
    const QUrl url(QString::fromStdString(alphaURL(env, pathAndQuery)));
    auto body = UITestFixtureData::commitFixtureResponse("GET", url.path().toStdString(), url);
    if (!body) return std::nullopt;
    return json::parse(*body);
  }
  json::value routed(const std::string& pathAndQuery) {
    auto exchange = send(backend, "GET", alphaURL(env, pathAndQuery), primaryAuth(env));
    // A wrong status is reported but doesn't stop the helper, which goes on to parse the body. The
    // streamed path tells which request failed.
    EXPECT_EQ(exchange->status(), 200) << pathAndQuery;
    return json::parse(exchange->body());
  }
};

TEST_F(FixtureCommitFixtureTest, SmallAndBigCommits) {
  EXPECT_FALSE(get("/drevan/api/git/diffs"));  // off without its switch
  launch({"-UITestCommitFixture"});
  auto diffs = routed("/drevan/api/git/diffs").as_object();
  EXPECT_EQ(diffs.at("gitRoot"), "/home/orvek/repo");
  ASSERT_EQ(diffs.at("diffs").as_array().size(), 1u);
  EXPECT_EQ(diffs.at("diffs").as_array()[0].at("hasHighlights"), true);
  auto graph = routed("/drevan/api/git/graph").as_object();
  EXPECT_EQ(graph.at("commits").as_array()[0].at("shortHash"), "7a5c0ff");
  EXPECT_TRUE(graph.at("commits").as_array()[0].at("parents").as_array().empty());
  // The big commit is unknown until its own switch is given, and highlights need a hash in the
  // query, so both requests are declined.
  EXPECT_FALSE(get("/drevan/api/git/commit-detail?hash=" + std::string(kBig)));
  EXPECT_FALSE(get("/drevan/api/git/highlights"));
  EXPECT_EQ(get("/drevan/api/git/highlights?hash=" + std::string(kSmall))->at("highlights").at("highlights").as_array()[0].at("line"), 87);

  // The second switch adds the big commit after the small one and makes it the small one's parent,
  // so the graph entry that had no parents now names kBig.
  launch({"-UITestCommitFixture", "-UITestCommitFixtureBigCommit"});
  diffs = routed("/drevan/api/git/diffs").as_object();
  ASSERT_EQ(diffs.at("diffs").as_array().size(), 2u);
  const auto& big = diffs.at("diffs").as_array()[1].as_object();
  EXPECT_EQ(big.at("filesCount"), 30);
  // 4500 additions over 30 files come to 150 a file on average.
  EXPECT_EQ(big.at("additions"), 4500);
  // The key has to be left out altogether here, not sent as false; if_contains gives a null
  // pointer only for a missing key.
  EXPECT_EQ(big.if_contains("hasHighlights"), nullptr);
  graph = routed("/drevan/api/git/graph").as_object();
  EXPECT_EQ(graph.at("commits").as_array()[0].at("parents"), (json::array{json::string_view(kBig)}));
  EXPECT_EQ(get("/drevan/api/git/commit-detail?hash=" + std::string(kBig))->at("insTotal"), 4500);
  EXPECT_EQ(get("/drevan/api/git/commit-messages?from=" + std::string(kBig))->as_array()[0].at("body"), "Many files at once.");
  EXPECT_EQ(get("/drevan/api/git/diffs/" + std::string(kBig) + "/files")->as_array().size(), 30u);
  // A path outside the commit's file list still gets a generated text, so the test picks a name
  // that can't be mistaken for a real entry.
  const auto anyFile = get("/drevan/api/git/file-diff/" + std::string(kBig) + "/not/listed.go");
  ASSERT_TRUE(anyFile);
  const std::string_view content(anyFile->at("newContent").as_string());
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 152);
}

TEST_F(FixtureCommitFixtureTest, MainGoDiffChangesThreePlaces) {
  launch({"-UITestCommitFixture"});
  const auto diff = get("/drevan/api/git/file-diff/" + std::string(kSmall) + "/cmd/hello/main.go");
  ASSERT_TRUE(diff);
  // Rebuilds a diff file from the reply so that lineCounts can be run on exactly the text that was
  // sent.
  const UITestFixtureData::FixtureDiffFile file{"cmd/hello/main.go", "M", std::string(diff->at("oldContent").as_string()),
                                                std::string(diff->at("newContent").as_string())};
  EXPECT_EQ(UITestFixtureData::lineCounts(file), (std::pair<int, int>{3, 2}));
  EXPECT_NE(file.newText.find("\tfmt.Println(\"changed line 11\")\n"), std::string::npos);
  EXPECT_EQ(file.newText.find("line 109\""), std::string::npos);
  EXPECT_NE(file.newText.find("line 80\")\n\t// added\n\tgreet()\n\tfmt.Println(\"line 81\")"), std::string::npos);
}

TEST_F(FixtureCommitFixtureTest, DiffFixtureCountsAndLanding) {
  defaults().set("UITest.RichTranscript", true);
  launch({"-UITestDiffLandsCommit", "-UITestDiffManyRefs"});
  const auto files = routed("/drevan/api/git/diffs/" + std::string(kMain) + "/files").as_array();
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  for (const auto& f : files) counts.emplace_back(f.at("additions").as_int64(), f.at("deletions").as_int64());
  // One pair for each file, additions first. The columns add up to 4+1+8+4+0+1+1 = 19 and
  // 3+4+0+4+30+0+1 = 42, the totals that the commit itself has to report below.
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 3}, {1, 4}, {8, 0}, {4, 4}, {0, 30}, {1, 0}, {1, 1}}));

  // The landing is driven by requests for the diff list: the first shows one commit, the second
  // puts a new one in front of it. The files request above doesn't count as one, so the order of
  // these two calls matters.
  auto first = routed("/drevan/api/git/diffs").at("diffs").as_array();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at("additions"), 19);
  EXPECT_EQ(first[0].at("deletions"), 42);
  EXPECT_EQ(first[0].at("refs").as_array().size(), 14u);
  EXPECT_EQ(first[0].at("refs").as_array()[13], "qa/a-rather-long-branch-name-12");
  auto second = routed("/drevan/api/git/diffs").at("diffs").as_array();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].at("id"), "1a2d1a2d1a2d00112233445566778899aabbccdd");
  // Once the new commit has landed, the older entry has lost the 14 refs it carried in the first
  // reply.
  EXPECT_TRUE(second[1].at("refs").as_array().empty());

  EXPECT_EQ(routed("/drevan/api/git/commit-messages?from=x").as_array()[0].at("isHead"), true);
  const auto readme = routed("/drevan/api/git/file-diff/" + std::string(kMain) + "/README.md").as_object();
  EXPECT_NE(std::string_view(readme.at("newContent").as_string()).find("Run it with `make dev`."), std::string_view::npos);
}

TEST_F(FixtureCommitFixtureTest, UntrackedWorkingChangesFollowTheIgnoreFile) {
  defaults().set("UITest.RichTranscript", true);
  launch({"-UITestDiffUntracked"});
  const auto diffs = routed("/drevan/api/git/diffs").at("diffs").as_array();
  // Uncommitted work is listed first under the id "working" with an empty author, ahead of the
  // commit marked as the merge base.
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0].at("id"), "working");
  EXPECT_EQ(diffs[0].at("author"), "");
  EXPECT_EQ(diffs[1].at("isMergeBase"), true);
  auto working = routed("/drevan/api/git/diffs/working/files").as_array();
  EXPECT_EQ(working[0].at("additions"), 2);
  EXPECT_EQ(working[1].at("path"), "logs/debug.log");
  auto write = send(backend, "POST", alphaURL(env, "/drevan/api/write-file"), primaryAuth(env),
                    R"({"path":"/home/orvek/fixture-repo/.gitignore","content":"logs/\n*.tmp"})");
  EXPECT_EQ(write->status(), 200);
  // The file list is asked for again because it is worked out from the stored ignore file: with
  // logs/ ignored, the debug log gives up its place at index 1 to the new .gitignore.
  working = routed("/drevan/api/git/diffs/working/files").as_array();
  EXPECT_EQ(working[1].at("path"), ".gitignore");
  EXPECT_EQ(working[1].at("additions"), 1);  // the last line has no line feed
  EXPECT_EQ(routed("/drevan/api/git/file-diff/working/.gitignore").at("newContent"), "logs/\n*.tmp");
}

TEST_F(FixtureCommitFixtureTest, GitInfoRecordDecodes) {
  const auto record = UITestFixtureData::gitInfoMessage("conv-alpha-1", 24);
  EXPECT_EQ(record.at("type"), "gitinfo");
  EXPECT_TRUE(record.at("llm_data").is_null());
  // user_data holds JSON as a string inside the record, so it has to be parsed a second time
  // before its commit can be compared.
  EXPECT_EQ(json::parse(std::string_view(record.at("user_data").as_string())).at("commit"), json::value(kSmall));
  EXPECT_EQ(fixturerecords::wireMessage(record).sequenceID, 24);
}

}  // namespace
}  // namespace orvek

// Git views and the file read against a loopback agent: the query items each sends, the status rules, and the
// decoding of the reply into the record each call is given.

#include <gtest/gtest.h>

#include "APITestSupport.h"
#include "App/Networking/API/APIClientGit.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// Stand-ins for the git wire records, in the agent's camel-case keys.
struct Diffs {
  std::vector<std::string> diffs;
  std::string gitRoot;
  friend void fromJson(const platform::JsonValue& json, Diffs& out) {
    auto o = json.object();
    out.diffs = o.required<std::vector<std::string>>("diffs");
    out.gitRoot = o.required<std::string>("gitRoot");
  }
};

struct CommitMessage {
  std::string hash;
  platform::Instant date;
  friend void fromJson(const platform::JsonValue& json, CommitMessage& out) {
    auto o = json.object();
    out.hash = o.required<std::string>("hash");
    out.date = o.required<platform::Instant>("date");
  }
};

struct Highlights {
  std::string hash;
  std::vector<std::string> highlights;
  friend void fromJson(const platform::JsonValue& json, Highlights& out) {
    auto o = json.object();
    out.hash = o.required<std::string>("hash");
    out.highlights = o.required<std::vector<std::string>>("highlights");
  }
};

using apitest::Items;

class GitFileTest : public apitest::APIClientFixture {
 protected:
  std::string agent() const { return server.baseUrl(); }
  Items itemsOfLast() const { return server.lastRequest()->queryItems(); }
};

TEST_F(GitFileTest, QueryItemsTable) {
  server.route("GET", "/api/git/diffs", HttpReply::json(200, R"({"diffs":["a"],"gitRoot":"/r"})"));
  server.route("GET", "/api/git/graph", HttpReply::json(200, R"({"diffs":[],"gitRoot":"/r"})"));
  server.route("GET", "/api/git/commit-messages", HttpReply::json(200, R"([{"hash":"h","date":"2024-05-01T10:00:00Z"}])"));
  server.route("GET", "/api/git/commit-detail", HttpReply::json(200, R"({"diffs":[],"gitRoot":"/r"})"));
  server.route("GET", "/api/git/highlights", HttpReply::json(200, R"({"hash":"h","highlights":["x"]})"));
  struct Case {
    std::function<QCoro::Task<void>()> call;
    std::string path;
    Items items;
  };
  auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  const std::vector<Case> cases = {
      {[&] { return drop(client.fetchGitDiffs<Diffs>(agent(), "/w", std::string(), std::nullopt)); },
       "/api/git/diffs", {{"cwd", "/w"}}},
      {[&] { return drop(client.fetchGitDiffs<Diffs>(agent(), "/w", std::string("abc"), std::string())); },
       "/api/git/diffs", {{"cwd", "/w"}, {"commit", "abc"}}},
      {[&] { return drop(client.fetchGitGraph<Diffs>(agent(), "/w", 200, true, std::string("c1"))); },
       "/api/git/graph", {{"cwd", "/w"}, {"limit", "200"}, {"scope", "current"}, {"conversation_id", "c1"}}},
      {[&] { return drop(client.fetchGitGraph<Diffs>(agent(), "/w", 5, false, std::nullopt)); },
       "/api/git/graph", {{"cwd", "/w"}, {"limit", "5"}, {"scope", "all"}}},
      {[&] { return drop(client.fetchGitCommitMessages<CommitMessage>(agent(), "/w", "f", std::string(), std::nullopt)); },
       "/api/git/commit-messages", {{"cwd", "/w"}, {"from", "f"}, {"to", ""}}},
      {[&] { return drop(client.fetchGitCommitMessages<CommitMessage>(agent(), "/w", "f", std::nullopt, std::nullopt)); },
       "/api/git/commit-messages", {{"cwd", "/w"}, {"from", "f"}}},
      {[&] { return drop(client.fetchGitCommitDetail<Diffs>(agent(), "/w", "h1", std::string("c1"))); },
       "/api/git/commit-detail", {{"cwd", "/w"}, {"hash", "h1"}, {"conversation_id", "c1"}}},
      {[&] { return drop(client.fetchGitHighlights<Highlights>(agent(), "/w", "h1", std::nullopt)); },
       "/api/git/highlights", {{"cwd", "/w"}, {"hash", "h1"}}},
      // A plus sign and other hostile characters stay inside their value.
      {[&] { return drop(client.fetchGitDiffs<Diffs>(agent(), "/a+b c&d=e#f", std::nullopt, std::nullopt)); },
       "/api/git/diffs", {{"cwd", "/a+b c&d=e#f"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    run(c.call());
    auto r = server.lastRequest();
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(itemsOfLast(), c.items);
    EXPECT_EQ(r->header("Authorization"), "Bearer tok");
  }
  run(client.fetchGitDiffs<Diffs>(agent(), "/a+b", std::nullopt, std::nullopt));
  EXPECT_NE(server.lastRequest()->query.find("%2B"), std::string::npos);
}

TEST_F(GitFileTest, GitRepliesAndStatuses) {
  server.route("GET", "/api/git/diffs", HttpReply::json(200, R"({"diffs":["a","b"],"gitRoot":"/r"})"));
  auto diffs = run(client.fetchGitDiffs<Diffs>(agent(), "/w", std::nullopt, std::nullopt));
  EXPECT_EQ(diffs.diffs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(diffs.gitRoot, "/r");

  server.route("GET", "/api/git/commit-messages",
               HttpReply::json(200, R"([{"hash":"h","date":"2024-05-01T10:00:00.5Z"}])"));
  auto messages = run(client.fetchGitCommitMessages<CommitMessage>(agent(), "/w", "a", std::nullopt, std::nullopt));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_DOUBLE_EQ(messages[0].date.unixSeconds(), 1714557600.5);
  server.route("GET", "/api/git/commit-messages", HttpReply::json(200, R"([{"hash":"h","date":"someday"}])"));
  auto e = errorOf<platform::JsonError>(
      client.fetchGitCommitMessages<CommitMessage>(agent(), "/w", "a", std::nullopt, std::nullopt));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->description(), "Cannot decode date: someday");

  struct Case {
    int status;
    std::string body;
    const char* outcome;  // "value", "none", "status", "decode"
  };
  const std::vector<Case> cases = {
      {200, R"({"hash":"h","highlights":["x"]})", "value"},
      {404, "no such commit", "none"},
      {500, R"({"hash":"h","highlights":["x"]})", "status"},
      {200, R"({"hash":"h"})", "decode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("GET", "/api/git/highlights", HttpReply::json(c.status, c.body));
    auto task = [&] { return client.fetchGitHighlights<Highlights>(agent(), "/w", "h", std::nullopt); };
    const std::string outcome = c.outcome;
    if (outcome == "value") {
      EXPECT_EQ(run(task()), std::vector<std::string>{"x"});
    } else if (outcome == "none") {
      EXPECT_EQ(run(task()), std::nullopt);
    } else if (outcome == "status") {
      EXPECT_EQ(errorOf<APIError>(task())->statusCode(), c.status);
    } else {
      EXPECT_TRUE(errorOf<platform::JsonError>(task()));
    }
  }
  // Other git views read a 404 as any failure.
  server.route("GET", "/api/git/diffs", HttpReply::json(404, ""));
  EXPECT_EQ(errorOf<APIError>(client.fetchGitDiffs<Diffs>(agent(), "/w", std::nullopt, std::nullopt))->statusCode(),
            404);
  EXPECT_EQ(errorOf<APIError>(client.fetchGitDiffs<Diffs>("vm:1", "/w", std::nullopt, std::nullopt))->kind(),
            APIError::Kind::badDrevanURL);
}

TEST_F(GitFileTest, FileReadTable) {
  struct Case {
    int status;
    std::string body;
    const char* outcome;  // "text", "none", "status", "decode"
    std::string text;
  };
  const std::vector<Case> cases = {
      {200, R"({"content":"node_modules/\n*.o\n"})", "text", "node_modules/\n*.o\n"},
      {200, R"({"content":""})", "text", ""},
      {404, "not found\n", "none", ""},
      {404, "Not Found", "status", ""},
      {404, "", "status", ""},
      {500, R"({"content":"x"})", "status", ""},
      {200, R"({"path":"/x"})", "decode", ""},
      {200, "{\"content\":\"\xff\xfe\"}", "decode", ""},
      {200, "\x89PNG\r\n", "decode", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("GET", "/api/read-file", HttpReply::text(c.status, c.body));
    const std::string outcome = c.outcome;
    if (outcome == "text") {
      EXPECT_EQ(run(client.readFile(agent(), "/r/.gitignore")), c.text);
    } else if (outcome == "none") {
      EXPECT_EQ(run(client.readFile(agent(), "/r/.gitignore")), std::nullopt);
    } else if (outcome == "status") {
      EXPECT_EQ(errorOf<APIError>(client.readFile(agent(), "/r/.gitignore"))->statusCode(), c.status);
    } else {
      EXPECT_TRUE(errorOf<platform::JsonError>(client.readFile(agent(), "/r/.gitignore")));
    }
    EXPECT_EQ(itemsOfLast(), (Items{{"path", "/r/.gitignore"}}));
  }
}

}  // namespace

// The agent's version, upgrade and maintenance calls and its file and directory calls, against a loopback agent
// (and a loopback service for the install command): what each sends, its status rules and its reply rules. Also the
// decoding of their reply records.

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "APITestSupport.h"
#include "AgentOutcome.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

using apitest::Items;

// Checks the maintenance and file calls from both sides: what goes out and how each reply is read.
// The record tests decode JSON text directly through this helper and need no server. The others
// register a reply, run the call on the virtual clock and reduce its ending to a short text such
// as "ok", "decode" or "status 404", so that a table can hold the expected ending beside the
// reply. Tables reuse one server, so a test that must prove nothing was sent compares request
// counts before and after.
template <class T>
T decoded(std::string_view json) {
  return DrevanWire::APIWireDecoding::decode<T>(json);
}

using apitest::outcomeOf;

class AgentMaintenanceTest : public apitest::APIClientFixture {
 protected:
  std::string agent() const { return server.baseUrl(); }
  template <class T>
  std::string outcome(QCoro::Task<T>&& task) {
    // The task has to run inside the callable, so that an error it throws is caught there and
    // turned into text.
    return outcomeOf([&] { run(std::move(task)); });
  }
};

TEST(AgentMaintenanceRecords, VersionReportDecodesLeniently) {
  auto empty = decoded<orvek::DrevanVersionInfo>("{}");
  // No field is required: an empty object equals a default record.
  EXPECT_EQ(empty, orvek::DrevanVersionInfo{});

  auto full = decoded<orvek::DrevanVersionInfo>(R"({
      "current_version":"1.2","current_tag":"v1.2","current_commit_time":"yesterday","latest_tag":"v1.3",
      "published_at":"not a date","has_update":true,"should_notify":"yes","download_url":"https://d/x",
      "running_under_systemd":1,"error":null,"headless_shell_current":"120","headless_shell_latest":"121",
      "headless_shell_update":true,"extra":[1]})");
  EXPECT_EQ(full.currentVersion, "1.2");
  // Times are kept as the text the agent sent. Neither "yesterday" nor "not a date" is parsed, so
  // a strange date can't spoil the report.
  EXPECT_EQ(full.currentCommitTime, "yesterday");
  EXPECT_EQ(full.publishedAt, "not a date");
  EXPECT_TRUE(full.hasUpdate);
  EXPECT_FALSE(full.shouldNotify);         // a string is not a boolean
  EXPECT_FALSE(full.runningUnderSystemd);  // nor is a number
  EXPECT_EQ(full.error, std::nullopt);
  EXPECT_TRUE(full.headlessShellUpdate);
  EXPECT_EQ(full.headlessShellLatest, "121");

  EXPECT_FALSE(decoded<orvek::DrevanVersionInfo>(R"({"has_update":"true"})").hasUpdate);
  // The leniency covers flags only. A flag of the wrong type reads as false, but a number where a
  // text belongs throws.
  EXPECT_THROW(decoded<orvek::DrevanVersionInfo>(R"({"current_version":12})"), platform::JsonError);
  EXPECT_THROW(decoded<orvek::DrevanVersionInfo>("[]"), platform::JsonError);
}

TEST(AgentMaintenanceRecords, CommitsInstallAndInstructionFile) {
  auto commits = decoded<std::vector<orvek::DrevanCommitInfo>>(
      R"([{"sha":"b","message":"m2","author":"x","date":"d2"},{"sha":"a","message":"m1","author":"y","date":"d1"}])");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].id(), "b");
  EXPECT_EQ(commits[1].message, "m1");
  // Shares only the sha with the first commit. The equal ids below show that the other fields play
  // no part in identity.
  orvek::DrevanCommitInfo same{"b", "other", "z", "d"};
  EXPECT_EQ(same.id(), commits[0].id());
  // Unlike the version report, a commit needs its fields: one without a date fails the whole list.
  EXPECT_THROW(decoded<std::vector<orvek::DrevanCommitInfo>>(R"([{"sha":"a","message":"m","author":"x"}])"),
               platform::JsonError);

  auto install = decoded<orvek::DrevanServerInstallResult>(R"({"vm_name":"box","status":"installed"})");
  // Only the first two fields are in the reply, and the other four stay empty without an error.
  EXPECT_EQ(install, (orvek::DrevanServerInstallResult{"box", "installed", {}, {}, {}, {}}));
  EXPECT_EQ(decoded<orvek::DrevanHeadlessUpgradeResult>("{}"), orvek::DrevanHeadlessUpgradeResult{});
  EXPECT_THROW(decoded<orvek::DrevanHeadlessUpgradeResult>(R"({"status":1})"), platform::JsonError);

  EXPECT_EQ(decoded<orvek::UserAgentsMdResponse>(R"({"path":"/h/AGENTS.md","content":"x"})"),
            (orvek::UserAgentsMdResponse{"/h/AGENTS.md", "x"}));
  // Content is required, so a reply without it can't pass for an empty instruction file.
  EXPECT_THROW(decoded<orvek::UserAgentsMdResponse>(R"({"path":"/h/AGENTS.md"})"), platform::JsonError);
}

TEST_F(AgentMaintenanceTest, VersionCheckAndUpgradeRequests) {
  server.route("GET", "/version-check", HttpReply::json(200, R"({"has_update":true,"published_at":"soon"})"));
  // The upgrade judges by status alone, so a body that is not JSON must not turn a 200 into an
  // error.
  server.route("POST", "/upgrade", HttpReply::text(200, "not json"));
  struct Case {
    // A callable and not a task, because a call begins its work as soon as it is made. Tasks
    // stored in the table would all send their requests before the first row is checked.
    std::function<QCoro::Task<void>()> call;
    std::string method;
    std::string path;
    // Kept apart from the items, since an empty item list alone can't tell "/upgrade" from
    // "/upgrade?".
    bool hasQuery;
    Items items;
    bool agentRequestHeader;
  };
  // Wraps a task of any result type as one without a result, so both calls fit the same table. The
  // task is taken by value, so it lives in the coroutine's frame until the wait is over.
  auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  const std::vector<Case> cases = {
      {[&] { return drop(client.checkAgentVersion(agent(), false)); }, "GET", "/version-check", false, {}, false},
      {[&] { return drop(client.checkAgentVersion(agent(), true)); }, "GET", "/version-check", true,
       {{"refresh", "true"}}, false},
      {[&] { return client.upgradeAgent(agent(), true); }, "POST", "/upgrade", true, {{"restart", "true"}}, true},
      {[&] { return client.upgradeAgent(agent(), false); }, "POST", "/upgrade", false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.hasQuery ? "?" : ""));
    run(c.call());
    auto r = server.lastRequest();
    EXPECT_EQ(r->method, c.method);
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->hasQuery, c.hasQuery);
    EXPECT_EQ(r->queryItems(), c.items);
    EXPECT_EQ(r->header("X-Drevan-Request"), c.agentRequestHeader ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_EQ(r->header("Authorization"), "Bearer tok");
    EXPECT_TRUE(r->body.empty());
  }
  auto info = run(client.checkAgentVersion(agent(), true));
  EXPECT_TRUE(info.hasUpdate);
  EXPECT_EQ(info.publishedAt, "soon");

  struct StatusCase {
    int status;
    std::string body;
    std::string check;    // outcome of checkAgentVersion
    std::string upgrade;  // outcome of upgradeAgent
  };
  // The same reply goes to both calls. An empty 204 leaves the check nothing to decode but is fine
  // for the upgrade, and so is a tag that is a number. The error rows carry a body that would
  // decode, which shows that the status is judged first.
  const std::vector<StatusCase> statuses = {
      {200, "{}", "ok", "ok"},
      {204, "", "decode", "ok"},
      {401, "{}", "status 401", "status 401"},
      {404, "{}", "status 404", "status 404"},
      {503, "{}", "status 503", "status 503"},
      {200, R"({"current_tag":5})", "decode", "ok"},
  };
  for (const auto& c : statuses) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("GET", "/version-check", HttpReply::json(c.status, c.body));
    server.route("POST", "/upgrade", HttpReply::json(c.status, c.body));
    EXPECT_EQ(outcome(client.checkAgentVersion(agent(), false)), c.check);
    EXPECT_EQ(outcome(client.upgradeAgent(agent(), true)), c.upgrade);
  }
  // Neither address is one the client can use, and the unchanged count shows that they are refused
  // before a request goes out.
  const auto before = server.requestCount();
  EXPECT_EQ(outcome(client.upgradeAgent("ftp://vm", true)), "url");
  EXPECT_EQ(outcome(client.checkAgentVersion("not a url", true)), "url");
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(AgentMaintenanceTest, VersionFetchTimesOutAfterFourSeconds) {
  server.route("GET", "/version",
               HttpReply::json(200, R"({"version":"1.0","tag":"v1","commit":"c",)"
                                    R"("commit_time":"2024-01-01T00:00:00Z"})"));
  auto version = run(client.fetchAgentVersion(agent()));
  EXPECT_EQ(version.tag, "v1");
  EXPECT_EQ(version.capabilities, std::nullopt);  // absent, which is not the empty list

  server.routeStream("GET", "/version");  // never answers
  auto slow = client.fetchAgentVersion(agent());
  // The clock may only move once the server holds the request. Otherwise the time could pass
  // before the exchange has begun.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  // 3.5 seconds is still inside the limit of four. One more second makes 4.5 and must end the
  // call.
  vs.advance(3.5);
  EXPECT_FALSE(slow.isReady());
  vs.advance(1.0);
  EXPECT_EQ(outcome(std::move(slow)), "timeout");

  // The other calls keep the usual minute.
  server.routeStream("GET", "/version-check");
  auto check = client.checkAgentVersion(agent(), false);
  // The count includes the earlier version stream, so the second stream is this check.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  vs.advance(30.0);
  EXPECT_FALSE(check.isReady());
  // 30 and 31 make 61 seconds, just past the minute.
  vs.advance(31.0);
  EXPECT_EQ(outcome(std::move(check)), "timeout");
}

TEST_F(AgentMaintenanceTest, MaintenanceEndpointsTable) {
  // Changelog: query order and encoding, the reply order, and the older agent.
  server.route("GET", "/version-changelog",
               HttpReply::json(200, R"([{"sha":"2","message":"b","author":"x","date":"d"},
                                        {"sha":"1","message":"a","author":"x","date":"d"}])"));
  auto commits = run(client.fetchVersionChangelog(agent(), "v1.0+build", "v 2&x=y"));
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].sha, "2");
  EXPECT_EQ(server.lastRequest()->queryItems(), (Items{{"current", "v1.0+build"}, {"latest", "v 2&x=y"}}));
  // The items above are already decoded, so the raw query is looked at too: "+" must travel as
  // "%2B".
  EXPECT_NE(server.lastRequest()->query.find("v1.0%2Bbuild"), std::string::npos);

  struct Case {
    int status;
    std::string body;
    std::string changelog;
    std::string headless;
  };
  // The two calls read the same body differently. The changelog needs a list, so an object or an
  // empty body is a decode error and "[]" is simply no commits. The headless upgrade accepts each
  // of these 2xx replies. For both, 404 and 405 mean that the agent lacks the endpoint, which gets
  // its own error and not a plain status.
  const std::vector<Case> cases = {
      {200, R"({"status":"upgraded","version":"121"})", "decode", "ok"},
      {204, "", "decode", "ok"},
      {200, "[]", "ok", "ok"},
      {404, "", "missing", "missing"},
      {405, "", "missing", "missing"},
      {500, R"({"error":"x"})", "status 500", "status 500"},
      {401, "", "status 401", "status 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("GET", "/version-changelog", HttpReply::json(c.status, c.body));
    server.route("POST", "/upgrade-headless-shell", HttpReply::json(c.status, c.body));
    EXPECT_EQ(outcome(client.fetchVersionChangelog(agent(), "a", "b")), c.changelog);
    EXPECT_EQ(outcome(client.upgradeHeadlessShell(agent())), c.headless);
  }
  server.route("GET", "/version-changelog", HttpReply::json(404, ""));
  // The table only shows the kind of error. This catches the error itself, to check that its text
  // says the agent is too old.
  auto missing = apitest::thrownBy<APIError>([&] { run(client.fetchVersionChangelog(agent(), "a", "b")); });
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->errorDescription().find("too old"), std::string::npos);

  // Headless-shell upgrade: the agent-request header, no body, and what a quiet 2xx reads as.
  server.route("POST", "/upgrade-headless-shell", HttpReply::json(200, R"({"status":"upgraded","version":"121"})"));
  auto upgraded = run(client.upgradeHeadlessShell(agent()));
  EXPECT_EQ(upgraded.status, "upgraded");
  EXPECT_EQ(upgraded.version, "121");
  EXPECT_EQ(server.lastRequest()->header("X-Drevan-Request"), "1");
  EXPECT_EQ(server.lastRequest()->hasQuery, false);
  server.route("POST", "/upgrade-headless-shell", HttpReply::text(204, ""));
  // An empty 2xx reply is read as status "ok" with no other fields.
  EXPECT_EQ(run(client.upgradeHeadlessShell(agent())), (orvek::DrevanHeadlessUpgradeResult{"ok", {}, {}}));

  // Settings: a flat map of texts, or nothing at all.
  struct SettingsCase {
    int status;
    std::string body;
    std::string outcome;
    std::map<std::string, std::string> settings;
  };
  // It is all or nothing: one value that is not a text empties the whole map, so
  // {"a":"1","b":null} gives no settings and not just "a". A body that can't be read is also an
  // empty map and not an error. Only the status can make the call fail.
  const std::vector<SettingsCase> settings = {
      {200, R"({"auto_upgrade":"true","x":""})", "ok", {{"auto_upgrade", "true"}, {"x", ""}}},
      {200, R"({"auto_upgrade":true})", "ok", {}},
      {200, R"({"a":"1","b":null})", "ok", {}},
      {200, "not json", "ok", {}},
      {200, R"(["a"])", "ok", {}},
      {403, R"({"a":"1"})", "status 403", {}},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.body);
    server.route("GET", "/settings", HttpReply::json(c.status, c.body));
    EXPECT_EQ(outcome(client.fetchAgentSettings(agent())), c.outcome);
    if (c.outcome == "ok") {
      // The first run keeps only the ending, so the call is made again to get the map.
      EXPECT_EQ(run(client.fetchAgentSettings(agent())), c.settings);
    }
  }
}

TEST_F(AgentMaintenanceTest, InstallThroughTheServiceCommandShell) {
  struct Case {
    std::string vm;
    int status;
    std::string reply;
    std::string outcome;
    std::optional<std::string> line;  // nothing: no request
  };
  // An empty "error" counts as none. When there is an error, "message" is shown in its place if
  // the key is present, even when it is empty: the fifth row therefore ends as "server: " with
  // nothing after it. Output that is not JSON is a decode error.
  const std::vector<Case> cases = {
      {"box", 200, R"({"vm_name":"box","status":"installed"})", "ok", "drevan install 'box'"},
      {"box", 200, R"({"status":"installed","error":""})", "ok", "drevan install 'box'"},
      {"box", 200, R"({"error":"ssh failed"})", "server: ssh failed", "drevan install 'box'"},
      {"box", 200, R"({"error":"ssh failed","message":"Could not reach box"})", "server: Could not reach box",
       "drevan install 'box'"},
      {"box", 200, R"({"error":"ssh failed","message":""})", "server: ", "drevan install 'box'"},
      {"box", 200, "drevan: unknown command", "decode", "drevan install 'box'"},
      {"box", 502, "", "status 502", "drevan install 'box'"},
      // Names that could add a word to the command line are refused before anything is sent.
      {"box'; rm -rf ~; '", 200, "{}", "refused", std::nullopt},
      {"--force", 200, "{}", "refused", std::nullopt},
      {"a b", 200, "{}", "refused", std::nullopt},
      {"box\nls", 200, "{}", "refused", std::nullopt},
      {"../x", 200, "{}", "refused", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vm + " " + c.reply);
    server.route("POST", "/exec", HttpReply::text(c.status, c.reply));
    const auto before = server.requestCount();
    const std::string got = outcome(client.installDrevan(c.vm));
    if (c.line) {
      EXPECT_EQ(got, c.outcome);
      ASSERT_EQ(server.requestCount(), before + 1);
      // The body is the bare command line and not JSON, with the name in single quotes. That is
      // why a name holding a quote can't be let through.
      EXPECT_EQ(server.lastRequest()->body, *c.line);
      EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer tok");
    } else {
      // "refused" in the table is only a label and is not compared. A refused name ends in the
      // same kind of error as a failure told by the service, so only the prefix is checked, along
      // with the fact that nothing was sent.
      EXPECT_EQ(got.rfind("server: ", 0), 0u) << got;
      EXPECT_EQ(server.requestCount(), before);
    }
  }
}

TEST_F(AgentMaintenanceTest, DirectoryListingQueries) {
  server.route("GET", "/api/list-directory", HttpReply::json(200, R"({"path":"/home/u","entries":[
      {"name":"src","is_dir":true,"git_head_subject":"init"},{"name":"a.txt","is_dir":false}],
      "git_repo_root":"/home/u"})"));
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> conversation;
    bool hasQuery;
    Items items;
  };
  // A missing text and an empty one are treated alike: the item is left out, and with no items
  // there is no "?" either. The last path must arrive as given, with ".." not resolved and "?",
  // "&", "#" and the line break still part of the one value.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, {}},
      {std::string(), std::string(), false, {}},
      {std::string("a+b"), std::string("c1"), true, {{"path", "a+b"}, {"conversation_id", "c1"}}},
      {std::nullopt, std::string("c1"), true, {{"conversation_id", "c1"}}},
      {std::string("/x/../y?z=1&w#f\r\n"), std::nullopt, true, {{"path", "/x/../y?z=1&w#f\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("<none>"));
    auto listing = run(client.listDirectory(agent(), c.path, c.conversation));
    auto r = server.lastRequest();
    EXPECT_EQ(r->path, "/api/list-directory");
    EXPECT_EQ(r->hasQuery, c.hasQuery);
    EXPECT_EQ(r->queryItems(), c.items);
    EXPECT_EQ(listing.path, "/home/u");
    // Entries are optional in the record, so their presence is asserted before they are read.
    ASSERT_TRUE(listing.entries);
    EXPECT_EQ(listing.entries->size(), 2u);
    EXPECT_TRUE((*listing.entries)[0].isDir);
  }
  run(client.listDirectory(agent(), std::string("a+b"), std::string("c1")));
  // The raw form fixes the order, path before conversation, and the encoding of "+".
  EXPECT_EQ(server.lastRequest()->query, "path=a%2Bb&conversation_id=c1");

  // An entry without a name can't be decoded, but a reply with no entries at all is accepted.
  for (const auto& [status, body, expected] : std::vector<std::tuple<int, std::string, std::string>>{
           {404, "{}", "status 404"}, {200, R"({"entries":[{"is_dir":true}]})", "decode"}, {200, "{}", "ok"}}) {
    server.route("GET", "/api/list-directory", HttpReply::json(status, body));
    EXPECT_EQ(outcome(client.listDirectory(agent(), std::nullopt, std::nullopt)), expected) << body;
  }
}

TEST_F(AgentMaintenanceTest, FileReadWriteAndInstructionFile) {
  // Reads: the body is the text; bytes that are not UTF-8 are a binary file, never "".
  struct ReadCase {
    int status;
    std::string body;
    std::string outcome;
  };
  // The PNG row gives its length, 10, because the text holds zero bytes and would otherwise end at
  // the first one. In "caf\xe9" the last byte opens a three-byte UTF-8 sequence that never
  // continues, so the file counts as binary. An empty file is a normal read of "".
  const std::vector<ReadCase> reads = {
      {200, "line 1\nline 2 \xc3\xa9\n", "ok"},
      {200, "", "ok"},
      {200, std::string("\x89PNG\r\n\x1a\n\0\0", 10), "binary"},
      {200, "caf\xe9", "binary"},
      {404, "not found", "status 404"},
      {500, "", "status 500"},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.body);
    server.route("GET", "/api/read", HttpReply::text(c.status, c.body, "application/octet-stream"));
    EXPECT_EQ(outcome(client.readPath(agent(), "/r/f")), c.outcome);
    if (c.outcome == "ok") {
      EXPECT_EQ(run(client.readPath(agent(), "/r/f")), c.body);
    }
  }
  server.route("GET", "/api/read", HttpReply::text(200, "x"));
  // The path is one query value, "+" and blanks included; a base with a trailing "/" gives no doubled slash.
  for (const std::string path : {"/a+b c", "../../etc/passwd", "/x?y=1&path=/z", "-rf", "a\r\nHost: evil"}) {
    SCOPED_TRACE(path);
    run(client.readPath(agent() + "/", path));
    auto r = server.lastRequest();
    EXPECT_EQ(r->path, "/api/read");
    EXPECT_EQ(r->queryItems(), (Items{{"path", path}}));
  }
  run(client.readPath(agent(), "/a+b c"));
  // A slash may stand as it is in a query value, while "+" becomes "%2B" and a blank "%20".
  EXPECT_EQ(server.lastRequest()->query, "path=/a%2Bb%20c");
  EXPECT_EQ(outcome(client.readPath("vm:1", "/x")), "url");

  // Writes: the JSON body with both keys, whatever the texts hold.
  server.route("POST", "/api/write-file", HttpReply::text(200, "anything"));
  // Quotes, a line break, a backslash and a four-byte character: each has to come back unchanged
  // after the JSON round trip.
  const std::string content = "line \"1\"\n\\ \xf0\x9f\xa6\x8a";
  run(client.writeFile(agent(), "/r/a b.txt", content));
  auto w = server.lastRequest();
  EXPECT_EQ(w->path, "/api/write-file");
  EXPECT_EQ(w->header("Content-Type"), "application/json");
  // Decoding into a map of texts also proves that both values are JSON strings, and the comparison
  // that there is no third key.
  auto body = platform::decodeJson<std::map<std::string, std::string>>(w->body);
  EXPECT_EQ(body, (std::map<std::string, std::string>{{"path", "/r/a b.txt"}, {"content", content}}));
  server.route("POST", "/api/write-file", HttpReply::text(403, "no"));
  EXPECT_EQ(outcome(client.writeFile(agent(), "/r/a", "x")), "status 403");

  // The instruction file.
  struct MdCase {
    int status;
    std::string body;
    std::string outcome;
  };
  const std::vector<MdCase> md = {
      {200, R"({"path":"/home/u/AGENTS.md","content":"be brief"})", "ok"},
      {200, R"({"path":"/home/u/AGENTS.md"})", "decode"},
      {404, "", "status 404"},
  };
  for (const auto& c : md) {
    server.route("GET", "/api/user-agents-md", HttpReply::json(c.status, c.body));
    EXPECT_EQ(outcome(client.fetchUserAgentsMd(agent())), c.outcome) << c.body;
  }
  // The last row left a 404 on this route, so the good reply is put back before the content is
  // read.
  server.route("GET", "/api/user-agents-md", HttpReply::json(200, md[0].body));
  EXPECT_EQ(run(client.fetchUserAgentsMd(agent())).content, "be brief");
}

}  // namespace

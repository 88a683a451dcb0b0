// Model costs, subagent usage and the MCP app proxies against a loopback agent: bodies, paths with hostile names,
// headers, the status rules and how each reply is decoded.

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "APITestSupport.h"
#include "AgentOutcome.h"
#include "App/Networking/API/APIClientAgentReplies.h"
#include "App/Networking/API/JSONValue.h"
#include "App/Networking/API/UsageRecords.h"
#include "Platform/Json.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using orvek::JSONValue;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

using apitest::Items;

// A stand-in for the MCP record.
struct AppResource {
  std::string uri;
  std::string html;
  // A friend defined inside the class is found only through an argument of type AppResource, which
  // is how a generic decoder reaches it. Both keys are read as required strings.
  friend void fromJson(const platform::JsonValue& json, AppResource& out) {
    auto o = json.object();
    out.uri = o.required<std::string>("uri");
    out.html = o.required<std::string>("html");
  }
};

class AgentProxyTest : public apitest::APIClientFixture {
 protected:
  std::string agent() const { return server.baseUrl(); }
};

TEST_F(AgentProxyTest, ModelCostsBodyAndReplies) {
  // One model has rates and the other is null, so the checks below can tell a key that is present
  // but empty from a key that is absent.
  server.route("POST", "/api/model-costs", HttpReply::json(200, R"({"costs":{"m1":{"input":3},"m2":null}})"));
  struct Case {
    std::vector<APIClient::ModelCostQuery> query;
    std::string body;
  };
  // A query with an empty URL and one with no URL are both sent without a "url" key: m2 holds ""
  // and m3 holds nullopt, and each becomes just {"model":...}. An empty query list still sends a
  // body, with an empty "models" array.
  const std::vector<Case> cases = {
      {{{"m1", std::string("https://llm/v1")}, {"m2", std::string()}, {"m3", std::nullopt}},
       R"({"models":[{"model":"m1","url":"https://llm/v1"},{"model":"m2"},{"model":"m3"}]})"},
      {{}, R"({"models":[]})"},
      {{{"a\"b\n", std::nullopt}}, R"({"models":[{"model":"a\"b\n"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto costs = run(client.fetchModelCosts(agent(), c.query));
    // ASSERT stops the test here, because the next line dereferences the entry. at() throws on an
    // absent key, so the m2 check also proves that a null cost keeps its key.
    ASSERT_TRUE(costs.costs.at("m1"));
    EXPECT_EQ(costs.costs.at("m1")->rates.input, 3.0);
    EXPECT_FALSE(costs.costs.at("m2"));
    auto r = server.lastRequest();
    // Both sides are parsed first, so spacing in the sent body does not matter.
    EXPECT_EQ(platform::parseJson(r->body), platform::parseJson(c.body));
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->header("X-Drevan-Request"), "1");
    EXPECT_EQ(r->header("Authorization"), "Bearer tok");
  }
  // The 500 row carries a body that would decode, so it shows that the status is judged before the
  // body. A 200 reply without "costs" is a decode error, not an empty result.
  for (const auto& [status, body, expected] : std::vector<std::tuple<int, std::string, std::string>>{
           {500, R"({"costs":{}})", "status 500"}, {401, "", "status 401"}, {200, R"({"prices":{}})", "decode"}}) {
    server.route("POST", "/api/model-costs", HttpReply::json(status, body));
    EXPECT_EQ(apitest::outcomeOf([&] { run(client.fetchModelCosts(agent(), {{"m", std::nullopt}})); }),
              expected);
  }
}

TEST_F(AgentProxyTest, SubagentUsagePathsAndStatuses) {
  // The fallback answers 200 on whatever path arrives, so a wrongly escaped id is caught by the
  // path comparison below and not hidden behind a 404.
  server.setFallback([](const RecordedRequest&) { return HttpReply::json(200, R"({"llm_calls":4})"); });
  struct Case {
    std::string id;
    std::string path;  // empty: refused before sending
  };
  // An id must stay one path segment, so its separators are escaped: "a b\r\n" becomes
  // a%20b%0D%0A. "--all" has nothing to escape and passes as it is. Escaping cannot help ".." or
  // "": dots are ordinary path characters, and an empty id leaves an empty segment, so both are
  // refused.
  const std::vector<Case> cases = {
      {"c1", "/api/conversation/c1/subagent-usage"},
      {"a/b", "/api/conversation/a%2Fb/subagent-usage"},
      {"x?y#z", "/api/conversation/x%3Fy%23z/subagent-usage"},
      {"a b\r\n", "/api/conversation/a%20b%0D%0A/subagent-usage"},
      {"--all", "/api/conversation/--all/subagent-usage"},
      {"..", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto before = server.requestCount();
    // A failed EXPECT inside the lambda records a failure without throwing, so the outcome depends
    // only on what the call throws.
    const std::string got = apitest::outcomeOf(
        [&] { EXPECT_EQ(run(client.fetchSubagentUsage(agent(), c.id)).llmCalls, 4); });
    if (c.path.empty()) {
      // rfind with position 0 can match only at the start, so this is a prefix test that leaves
      // the wording of the message open.
      EXPECT_EQ(got.rfind("server: ", 0), 0u) << got;
      EXPECT_EQ(server.requestCount(), before);
    } else {
      EXPECT_EQ(got, "ok");
      EXPECT_EQ(server.lastRequest()->path, c.path);
      EXPECT_EQ(server.lastRequest()->header("X-Drevan-Request"), "1");
    }
  }
  // This route takes precedence over the fallback for its one path. The "{}" body adds no text to
  // the outcome, which is the bare status.
  server.route("GET", "/api/conversation/c1/subagent-usage", HttpReply::json(404, "{}"));
  EXPECT_EQ(apitest::outcomeOf([&] { run(client.fetchSubagentUsage(agent(), "c1")); }), "status 404");
}

TEST_F(AgentProxyTest, McpProxyRequests) {
  // "/app-call" does not end with "/app", so tool calls and resource reads get the second reply
  // and only the app fetch gets the uri and html.
  server.setFallback([](const RecordedRequest& r) {
    if (r.path.ends_with("/app")) return HttpReply::json(200, R"({"uri":"ui://x","html":"<p>"})");
    return HttpReply::json(200, R"({"content":[1,2]})");
  });
  struct Case {
    // This is the name of an MCP server. In the test body, plain server is still the fixture's
    // loopback server.
    std::string server;
    std::string segment;  // empty: refused before sending
  };
  const std::vector<Case> cases = {
      {"files", "files"},        {"a/b", "a%2Fb"},     {"my server", "my%20server"},
      {"x?y=1#f", "x%3Fy%3D1%23f"}, {"a\r\nb", "a%0D%0Ab"}, {"..", ""},
      {".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto before = server.requestCount();
    auto resource = [&] {
      auto r = run(client.fetchMcpAppResource<AppResource>(agent(), c.server, "ui://x+y z", "conv-1", "srv-1"));
      EXPECT_EQ(r.html, "<p>");
    };
    auto call = [&] {
      auto v = run(client.callMcpAppTool<JSONValue>(agent(), c.server, "search", JSONValue::Object{{"q", "x"}},
                                                   "conv-1", "srv-1"));
      EXPECT_TRUE(v.objectValue());
    };
    auto read = [&] { run(client.readMcpResource<JSONValue>(agent(), c.server, "file:///a+b", "conv-1", "srv-1")); };
    if (c.segment.empty()) {
      // Each lambda has its own type, so std::function is needed to hold the three in one list.
      // The request count is compared once after all of them.
      for (const auto& f : std::vector<std::function<void()>>{resource, call, read}) {
        EXPECT_EQ(apitest::outcomeOf(f).rfind("server: ", 0), 0u);
      }
      EXPECT_EQ(server.requestCount(), before);
      continue;
    }
    const std::string base = "/api/mcp/servers/" + c.segment;
    // Called without outcomeOf, so an exception fails the test. The request is read back before
    // the next call, because lastRequest() gives only the latest one.
    resource();
    auto r = server.lastRequest();
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->path, base + "/app");
    EXPECT_EQ(r->queryItems(), (Items{{"uri", "ui://x+y z"}}));
    EXPECT_NE(r->query.find("%2B"), std::string::npos);
    EXPECT_EQ(r->header("X-Drevan-Conversation-Id"), "conv-1");
    EXPECT_EQ(r->header("X-Drevan-Mcp-App-Server"), "srv-1");
    EXPECT_EQ(r->header("Authorization"), "Bearer tok");

    call();
    r = server.lastRequest();
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, base + "/app-call");
    EXPECT_FALSE(r->hasQuery);
    // Compared as text, so key order and the absence of spaces count here: "arguments" comes
    // before "tool".
    EXPECT_EQ(r->body, R"({"arguments":{"q":"x"},"tool":"search"})");
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->header("X-Drevan-Mcp-App-Server"), "srv-1");

    read();
    r = server.lastRequest();
    EXPECT_EQ(r->path, base + "/resource");
    EXPECT_EQ(r->queryItems(), (Items{{"uri", "file:///a+b"}}));
  }
  // The tool-call body always holds "arguments", whatever the arguments are, and does not escape slashes.
  EXPECT_EQ(APIClient::mcpToolCallBody("t", JSONValue()), R"({"arguments":null,"tool":"t"})");
  // The arguments are given as z, then a, and written as a, then z, so nested keys come out sorted
  // too. The quote in the tool name is escaped.
  EXPECT_EQ(APIClient::mcpToolCallBody("a/b\"", JSONValue::Object{{"z", 1}, {"a", "x/y"}}),
            R"({"arguments":{"a":"x/y","z":1},"tool":"a/b\""})");
}

TEST_F(AgentProxyTest, McpReplyRulesTable) {
  struct Case {
    int status;
    std::string body;
    std::string app;   // outcome of the app fetch
    std::string call;  // outcome of the tool call (and the resource read)
  };
  // An undecodable 200 reply is a decode error for the app fetch, but a message naming the server
  // "files" for the other two calls. Error text is trimmed, and if nothing is left the status is
  // reported. Long text is cut: 2000 letters become 512. The lone byte e9 is not valid UTF-8 and
  // becomes U+FFFD, the bytes ef bf bd.
  const std::vector<Case> cases = {
      {200, R"({"uri":"u","html":"h"})", "ok", "ok"},
      {200, "not json", "decode", "server: Bad response from files"},
      {200, "", "decode", "server: Bad response from files"},
      {500, "tool failed\n", "server: tool failed", "server: tool failed"},
      {502, "", "status 502", "status 502"},
      {500, " \r\n \n", "status 500", "status 500"},
      {500, std::string(2000, 'e'), "server: " + std::string(512, 'e'), "server: " + std::string(512, 'e')},
      {403, "caf\xe9", "server: caf\xef\xbf\xbd", "server: caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    // The handler refers to the current row, which lives in cases until the test ends, and each
    // pass replaces the handler.
    server.setFallback([&](const RecordedRequest&) { return HttpReply::text(c.status, c.body); });
    EXPECT_EQ(apitest::outcomeOf(
                  [&] { run(client.fetchMcpAppResource<AppResource>(agent(), "files", "u", "c", "s")); }),
              c.app);
    EXPECT_EQ(apitest::outcomeOf([&] {
                run(client.callMcpAppTool<JSONValue>(agent(), "files", "t", JSONValue(), "c", "s"));
              }),
              c.call);
    EXPECT_EQ(apitest::outcomeOf([&] { run(client.readMcpResource<JSONValue>(agent(), "files", "u", "c", "s")); }),
              c.call);
  }
  // "vm:1" is refused as an agent address, so the outcome is "url" and the request count stays
  // put.
  const auto before = server.requestCount();
  EXPECT_EQ(apitest::outcomeOf([&] { run(client.readMcpResource<JSONValue>("vm:1", "files", "u", "c", "s")); }), "url");
  EXPECT_EQ(server.requestCount(), before);
}

}  // namespace

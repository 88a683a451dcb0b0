/*
 * Checks the fixture's answers for an MCP app, the counter server, at two levels. Most requests go
 * through the fixture's URL protocol by way of call(), which builds the request, starts it and
 * hands back the exchange to read the answer from. The last test skips the router: it takes a
 * transcript record straight from the fixture data, sends it through the wire and store
 * conversions and parses the result as the app does. The server id ties both halves together,
 * since the record names the same id that the requests must send.
 */
#include <gtest/gtest.h>

#include <string>

#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSnapshots.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"
#include "Transcript/McpAppRecord.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturetest::alphaURL;
using fixturetest::primaryAuth;

class FixtureMcpAppTest : public fixturetest::RouterFixture {
 protected:
  // One request to the counter server through the router, with the given server-id header.
  fixturetest::Exchange call(std::string method, std::string_view action, std::optional<std::string> serverID,
                             std::optional<std::string> body = std::nullopt) {
    platform::UrlRequest request(QUrl(QString::fromStdString(alphaURL(env, "/drevan/api/mcp/servers/counter/" + std::string(action)))));
    request.httpMethod = std::move(method);
    request.setHeader("Authorization", primaryAuth(env));
    // Without an id the header is left out altogether rather than sent empty, which is what the
    // "no server id" case relies on.
    if (serverID) request.setHeader("X-Drevan-Mcp-App-Server", *serverID);
    if (body) request.httpBody = QByteArray::fromStdString(*body);
    fixturetest::Exchange exchange{std::make_shared<UITestFixtureURLProtocol>(backend), std::make_shared<fixturetest::RecordingClient>()};
    // The tests read the status as soon as this returns and run no event loop, so the answer must
    // be complete by the time startLoading comes back.
    exchange.proto->startLoading(request, exchange.client);
    return exchange;
  }
};

TEST_F(FixtureMcpAppTest, ViewResourceCarriesTheCounterPage) {
  auto answer = call("GET", "app", "fixture-counter-1");
  ASSERT_EQ(answer->status(), 200);
  EXPECT_EQ(answer->header("Content-Type"), "application/json");
  const auto resource = json::parse(answer->body()).as_object();
  // The count also catches a member added to the answer; four of the five are checked by name
  // below.
  EXPECT_EQ(resource.size(), 5u);
  EXPECT_EQ(resource.at("uri"), "ui://counter/view");
  EXPECT_EQ(resource.at("csp"), json::object{});
  EXPECT_EQ(resource.at("permissions"), json::object{});
  const std::string_view html(resource.at("html").as_string());
  // The length is pinned apart from the text, so an edit to the counter page has to change this
  // number too. The comparison after it shows that the page survives JSON escaping unchanged.
  EXPECT_EQ(html.size(), 4690u);
  EXPECT_EQ(html, UITestFixtureData::mcpCounterViewHTML());
  for (const char* id : {"id=\"status\"", "id=\"count\"", "id=\"inc\"", "id=\"tell\"", "id=\"link\"", "id=\"save\"", "id=\"full\"", "id=\"log\""}) {
    EXPECT_NE(html.find(id), std::string_view::npos) << id;
  }
}

TEST_F(FixtureMcpAppTest, AnswersByMethodActionAndServerID) {
  struct Case {
    const char* name;
    std::string method;
    std::string action;
    std::optional<std::string> serverID;
    std::optional<std::string> body;
    int status;
    std::string contentType;
    std::string bodyText;  // whole body for text answers, a JSON text for JSON answers
  };
  const std::string changed = "MCP server \"counter\" has changed since this view was shown\n";
  const std::string noTool = "counter has no tool for views\n";
  const std::string notFound = "404 page not found\n";
  // A missing or different server id gives 409 even when the tool is a valid one. With the right
  // id, increment answers the given count plus one: 4 gives 5, and no arguments count as 0 and
  // give 1. A body that is absent or is no object is refused like an unknown tool, with 403.
  const Case cases[] = {
      {"no server id", "GET", "app", std::nullopt, std::nullopt, 409, "text/plain", changed},
      {"another instance", "POST", "app-call", "fixture-counter-2", R"({"tool":"increment"})", 409, "text/plain", changed},
      {"increment", "POST", "app-call", "fixture-counter-1", R"({"tool":"increment","arguments":{"count":4}})", 200,
       "application/json", R"({"content":[{"text":"Counter at 5","type":"text"}],"structuredContent":{"count":5}})"},
      {"increment from nothing", "POST", "app-call", "fixture-counter-1", R"({"tool":"increment"})", 200,
       "application/json", R"({"content":[{"text":"Counter at 1","type":"text"}],"structuredContent":{"count":1}})"},
      {"another tool", "POST", "app-call", "fixture-counter-1", R"({"tool":"reset"})", 403, "text/plain", noTool},
      {"empty body", "POST", "app-call", "fixture-counter-1", std::nullopt, 403, "text/plain", noTool},
      {"array body", "POST", "app-call", "fixture-counter-1", "[1]", 403, "text/plain", noTool},
      {"resource", "GET", "resource?uri=ui://counter/view", "fixture-counter-1", std::nullopt, 200, "application/json",
       R"({"contents":[{"text":"fixture resource","uri":"ui://counter/view"}]})"},
      {"resource without uri", "GET", "resource", "fixture-counter-1", std::nullopt, 200, "application/json",
       R"({"contents":[{"text":"fixture resource","uri":""}]})"},
      {"GET of the call", "GET", "app-call", "fixture-counter-1", std::nullopt, 404, "text/plain", notFound},
      {"POST of the view", "POST", "app", "fixture-counter-1", std::nullopt, 404, "text/plain", notFound},
      {"other action", "GET", "tools", "fixture-counter-1", std::nullopt, 404, "text/plain", notFound},
  };
  for (const auto& c : cases) {
    auto answer = call(c.method, c.action, c.serverID, c.body);
    EXPECT_EQ(answer->status(), c.status) << c.name;
    EXPECT_EQ(answer->header("Content-Type"), c.contentType) << c.name;
    if (c.contentType == "application/json") {
      // Both sides are parsed, so the order of the keys doesn't matter; text answers are compared
      // whole, down to the final newline.
      EXPECT_EQ(json::parse(answer->body()), json::parse(c.bodyText)) << c.name;
    } else {
      EXPECT_EQ(answer->body(), c.bodyText) << c.name;
    }
  }
  // Another server's path gets no answer at all, not a 404, even with the counter's id.
  EXPECT_FALSE(UITestFixtureData::mcpAppResponse("GET", "/api/mcp/servers/weather/app", {}, {}, "fixture-counter-1"));
}

TEST_F(FixtureMcpAppTest, TranscriptRecordDecodesAsAnMcpApp) {
  const auto record = UITestFixtureData::mcpAppMessage("conv-alpha-1", 61);
  EXPECT_EQ(record.at("type"), "mcpapp");
  EXPECT_TRUE(record.at("llm_data").is_null());
  EXPECT_EQ(record.at("end_of_turn"), false);
  // user_data is a string holding JSON text, so it takes a second parse to reach its members.
  const auto data = json::parse(std::string_view(record.at("user_data").as_string())).as_object();
  EXPECT_EQ(data.size(), 6u);
  EXPECT_EQ(data.at("server_id"), "fixture-counter-1");
  EXPECT_EQ(data.at("arguments"), (json::object{{"start", 1}}));
  EXPECT_EQ(data.at("result").at("structuredContent"), (json::object{{"count", 1}}));
  const auto snapshot = fixturerecords::snapshot(record);
  const auto app = McpAppRecord::parse(snapshot.userData());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->serverID, "fixture-counter-1");
  EXPECT_EQ(app->resource, "ui://counter/view");
  EXPECT_EQ(app->toolName, "show_counter");
}

}  // namespace
}  // namespace orvek

/*
 * Checks which step of the fixture router answers a request, and with what status, headers and
 * body. Requests go through send(), and many expected bodies are built by UITestFixtureData from
 * the same env the backend uses, so those rows test the routing and the choice of account rather
 * than the canned data. Switches in defaults() are set before the requests they affect and stay on
 * for the rest of the test. State such as created VMs and read marks carries over from one request
 * to the next within a test, which makes the order of some requests part of the check; the base
 * fixture drops the created VMs afterwards.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <boost/json.hpp>

#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::alphaURL;
using fixturetest::betaURL;
using fixturetest::primaryAuth;
using fixturetest::secondAuth;
using fixturetest::send;
using fixturetest::serviceURL;

// Takes a plain VM name rather than the env, so it also serves for a VM created during a test.
std::string terminalURL(std::string_view vm, std::string_view path) {
  return "https://" + std::string(vm) + std::string(kFixtureTerminalHostSuffix) + std::string(path);
}

// Builds the body of the router's fallback answer. Keys are sorted so that it can be compared as
// exact text. `path` is the decoded form: a request for "/api/thing%20x" is reported as
// "/api/thing x".
std::string noRoute(std::string_view method, std::string_view host, std::string_view path) {
  return platform::writeJson(boost::json::object{{"error", "fixture mode: no route"},
                                                 {"host", boost::json::string_view(host.data(), host.size())},
                                                 {"method", boost::json::string_view(method.data(), method.size())},
                                                 {"path", boost::json::string_view(path.data(), path.size())}},
                             {.sortedKeys = true});
}

// Sent with 401 when the bearer is missing, unknown or lacks its scheme.
constexpr std::string_view kInvalidBearer = R"({"error":"fixture: invalid bearer"})";
// Sent with 403 when the token is good but the VM's host is not open to that account.
constexpr std::string_view kNoDrevanAccess = R"({"error":"fixture: no Drevan access"})";
// Sent with 403 when a query or a command names a VM that the account cannot see.
constexpr std::string_view kNotVisible = R"({"error":"fixture: VM not visible to this account"})";

class FixtureRouterTest : public fixturetest::RouterFixture {};

// Which step answers a request: one row per request, in dispatch order.
TEST_F(FixtureRouterTest, DispatchOrderTable) {
  struct Case {
    const char* what;
    std::string method;
    std::string url;
    // Without a value no Authorization header is sent at all, which is a different case from a
    // wrong one.
    std::optional<std::string> auth;
    std::optional<std::string> body;
    int status;
    std::string expected;  // the exact body; empty text means "not compared"
  };
  const std::string alphaHost = fixtureVMHost(env.alphaVMName());
  // The number in front of each text is the step expected to answer, and an earlier step wins. The
  // terminal host answers without an account because it comes before the guard, and "/exec" there
  // gets the terminal's own 404 instead of running a command. The read and unread marks draw on
  // one counter, giving 2000000001 and then 2000000002, so another mark ahead of them would shift
  // both. The hostname "%20%0A" decodes to a space and a line feed and counts as missing.
  const Case cases[] = {
      {"2 terminal list", "GET", terminalURL("fixture-alpha", "/terminal/sessions"), std::nullopt, std::nullopt, 200,
       R"({"sessions":[]})"},
      {"2 terminal close", "POST", terminalURL("fixture-beta", "/terminal/sessions/close"), std::nullopt,
       "name=main", 204, ""},
      {"2 other terminal path", "GET", terminalURL("fixture-alpha", "/exec"), primaryAuth(env), std::nullopt, 404,
       R"({"error":"fixture: no xterm route"})"},
      {"3 guarded without account", "POST", serviceURL("/exec"), std::nullopt, "ls", 401, std::string(kInvalidBearer)},
      {"3 wrong token", "POST", serviceURL("/exec"), "Bearer nope", "ls", 401, std::string(kInvalidBearer)},
      {"3 token without scheme", "POST", serviceURL("/exec"), env.appToken(), "ls", 401,
       std::string(kInvalidBearer)},
      {"3 /drevan/ is guarded", "GET", alphaURL(env, "/drevan/"), std::nullopt, std::nullopt, 401,
       std::string(kInvalidBearer)},
      {"3 shared web VM", "GET", "https://" + fixtureVMHost(kFixtureSharedWebVMName) + "/drevan/api/models",
       primaryAuth(env), std::nullopt, 403, std::string(kNoDrevanAccess)},
      {"3 VM of the other account", "GET", "https://" + fixtureVMHost(env.workVMName()) + "/drevan/api/models",
       primaryAuth(env), std::nullopt, 403, std::string(kNoDrevanAccess)},
      {"3 guarded creation log", "GET", serviceURL("/box/creation-log?hostname=fixture-alpha"), std::nullopt,
       std::nullopt, 401, std::string(kInvalidBearer)},
      {"5 MCP declines, falls on", "GET", serviceURL("/api/mcp/servers/s1/app"), std::nullopt, std::nullopt, 404,
       noRoute("GET", kFixtureServiceHost, "/api/mcp/servers/s1/app")},
      {"6 exec", "POST", serviceURL("/exec"), primaryAuth(env), "whoami", 200,
       R"({"email":"fixture@example.com","name":"Fixture User"})"},
      {"6 GET exec is no command", "GET", serviceURL("/exec"), primaryAuth(env), std::nullopt, 404,
       noRoute("GET", kFixtureServiceHost, "/exec")},
      {"7 last activity", "GET", serviceURL("/api/vms/last-activity"), primaryAuth(env), std::nullopt, 200,
       UITestFixtureData::lastActivityJSON(env, FixtureOwner::primary)},
      {"10 integrations, unguarded", "GET", serviceURL("/api/integrations"), std::nullopt, std::nullopt, 200,
       UITestFixtureData::integrationsJSON()},
      {"12 version without switch", "GET", alphaURL(env, "/drevan/version"), primaryAuth(env), std::nullopt, 404,
       noRoute("GET", alphaHost, "/drevan/version")},
      {"13 page, unguarded", "GET", alphaURL(env, "/drevan"), std::nullopt, std::nullopt, 200, ""},
      {"14 read mark", "POST", alphaURL(env, "/drevan/api/conversation/conv-alpha-2/read"), primaryAuth(env), std::nullopt,
       200, R"({"conversation_id":"conv-alpha-2","read_at":2000000001})"},
      {"15 unread mark", "POST", alphaURL(env, "/drevan/api/conversation/conv-alpha-2/unread"), primaryAuth(env),
       std::nullopt, 200, R"({"conversation_id":"conv-alpha-2","unread_at":2000000002})"},
      {"16 workspace without scenario", "GET", betaURL(env, "/drevan/api/workspace"), primaryAuth(env), std::nullopt, 404,
       noRoute("GET", fixtureVMHost(env.betaVMName()), "/drevan/api/workspace")},
      {"20 models", "GET", alphaURL(env, "/drevan/api/models"), primaryAuth(env), std::nullopt, 200,
       UITestFixtureData::modelsJSON()},
      {"21 GET model costs", "GET", alphaURL(env, "/drevan/api/model-costs"), primaryAuth(env), std::nullopt, 404,
       noRoute("GET", alphaHost, "/drevan/api/model-costs")},
      {"30 profiles without rich transcript: none", "GET", alphaURL(env, "/drevan/api/profiles"), primaryAuth(env),
       std::nullopt, 200, "[]"},
      {"34 creation log", "GET", serviceURL("/box/creation-log?hostname=fixture-alpha"), secondAuth(env), std::nullopt,
       200, "[fixture] booting vm\n[fixture] cloud-init complete\n[fixture] ready"},
      {"34 creation log, not visible", "GET", serviceURL("/box/creation-log?hostname=fixture-beta"), secondAuth(env),
       std::nullopt, 403, std::string(kNotVisible)},
      {"42 push tokens", "POST", serviceURL("/api/push-tokens"), primaryAuth(env), "{}", 200, "{}"},
      {"log upload", "POST", serviceURL("/api/ios/logs"), primaryAuth(env), R"({"entries":[]})", 200, "{}"},
      {"log upload before sign-in", "POST", serviceURL("/api/ios/logs"), std::nullopt, R"({"entries":[]})", 200, "{}"},
      {"GET of the log upload", "GET", serviceURL("/api/ios/logs"), primaryAuth(env), std::nullopt, 404,
       noRoute("GET", kFixtureServiceHost, "/api/ios/logs")},
      {"45 create-VM without hostname", "POST", serviceURL("/create-vm"), primaryAuth(env), "hostname=%20%0A", 400,
       R"({"error":"hostname required"})"},
      {"46 creation stream, not visible", "GET", serviceURL("/creating/stream?hostname=fixture-work"), primaryAuth(env),
       std::nullopt, 403, std::string(kNotVisible)},
      {"47 check hostname", "POST", serviceURL("/check-hostname"), primaryAuth(env), R"({"hostname":"x"})", 200,
       R"({"available":true,"message":null,"valid":true})"},
      {"48 no route", "DELETE", serviceURL("/api/thing%20x"), primaryAuth(env), std::nullopt, 404,
       noRoute("DELETE", kFixtureServiceHost, "/api/thing x")},
      {"48 no path", "GET", serviceURL(""), std::nullopt, std::nullopt, 404, noRoute("GET", kFixtureServiceHost, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = send(backend, c.method, c.url, c.auth, c.body);
    EXPECT_EQ(e->status(), c.status);
    // The clock is never advanced here, so each of these requests must be complete at once; a
    // reply left open would fail.
    EXPECT_TRUE(e->finished);
    // The rows for closing a terminal and for the page have no expected text and so check the
    // status and the content type only.
    if (!c.expected.empty()) {
      EXPECT_EQ(e->body(), c.expected);
    }
    EXPECT_FALSE(e->header("Content-Type").empty());
  }
}

TEST_F(FixtureRouterTest, SignedOutSecondAccountIsRefusedEverywhere) {
  defaults().set("UITest.SignedOutSecondAccount", true);
  // A path needing no account, a terminal host, a page and a path without a route: the refusal has
  // to come before all of the steps that would otherwise answer them.
  const std::string urls[] = {serviceURL("/api/integrations"), terminalURL("fixture-alpha", "/terminal/sessions"),
                              alphaURL(env, "/drevan"), serviceURL("/nothing")};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto second = send(backend, "GET", url, secondAuth(env));
    EXPECT_EQ(second->status(), 401);
    EXPECT_EQ(second->body(), R"({"error":"invalid token"})");
    // Only "not 401" is asked for, since the primary account gets different answers here, such as
    // 404 for "/nothing".
    EXPECT_NE(send(backend, "GET", url, primaryAuth(env))->status(), 401);
  }
}

TEST_F(FixtureRouterTest, CommandsFollowTheAccount) {
  struct Case {
    std::string command;
    std::optional<std::string> auth;
    int status;
    std::string body;
  };
  // Needed for the "assistant" rows, where the primary account is given fixture-beta and the
  // second an empty name.
  defaults().set("UITestAssistant", true);
  // A line break separates words as a blank does, so "ls\n--json" is a plain list. Only whole
  // words match: "lsx" is an unknown command, and that gives 200 with an empty object, not an
  // error. In "share show --json" the option is not taken for a VM name, so the answer is about
  // fixture-alpha. The backslashes in the raw strings are part of the body, which escapes its
  // slashes.
  const Case cases[] = {
      {"ls -l fixture-beta", secondAuth(env), 403, std::string(kNotVisible)},
      {"ls fixture-beta", primaryAuth(env), 200, UITestFixtureData::vmListJSON(env, "fixture-beta", FixtureOwner::primary)},
      {"ls", secondAuth(env), 200, UITestFixtureData::vmListJSON(env, std::nullopt, FixtureOwner::second)},
      {"ls\n--json", primaryAuth(env), 200, UITestFixtureData::vmListJSON(env, std::nullopt, FixtureOwner::primary)},
      {"lsx", primaryAuth(env), 200, "{}"},
      {"whoami", secondAuth(env), 200, R"({"email":"fixture-second@example.com","name":"Fixture User"})"},
      {"share show fixture-beta", primaryAuth(env), 200,
       R"({"links":[],"port":8000,"ports":[],"public":false,"status":"private",)"
       R"("url":"https:\/\/fixture-beta.internal.orvek.invalid","vm_name":"fixture-beta"})"},
      {"share show --json", primaryAuth(env), 200,
       R"({"links":[],"port":8000,"ports":[],"public":false,"status":"private",)"
       R"("url":"https:\/\/fixture-alpha.internal.orvek.invalid","vm_name":"fixture-alpha"})"},
      {"share show fixture-beta", secondAuth(env), 403, std::string(kNotVisible)},
      {"billing plan", primaryAuth(env), 200, UITestFixtureData::billingPlanJSON(env)},
      {"assistant", primaryAuth(env), 200, R"({"vm_name":"fixture-beta","vm_names":[]})"},
      {"assistant", secondAuth(env), 200, R"({"vm_name":"","vm_names":[]})"},
      {"rm fixture-alpha --json", secondAuth(env), 200, "{}"},
      {std::string("\xff\xfe ls"), primaryAuth(env), 200, "{}"},  // not UTF-8: read as empty text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto e = send(backend, "POST", serviceURL("/exec"), c.auth, c.command);
    EXPECT_EQ(e->status(), c.status);
    EXPECT_EQ(e->body(), c.body);
    EXPECT_EQ(e->header("Content-Type"), "application/json");
  }

  // With sharing switched on, "share show" without a name still answers for fixture-alpha, exactly
  // as in the table.
  defaults().set("UITestSharing", true);
  EXPECT_EQ(send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "share show")->body(),
            R"({"links":[],"port":8000,"ports":[],"public":false,"status":"private",)"
            R"("url":"https:\/\/fixture-alpha.internal.orvek.invalid","vm_name":"fixture-alpha"})");
}

TEST_F(FixtureRouterTest, CreateVMRecordsForTheCreatorOnly) {
  defaults().set("UITest.FailVMCreate", true);
  // The blanks around the name are encoded in the form and trimmed by the route: "%20my-box%20"
  // comes back as my-box in the Location.
  auto refused = send(backend, "POST", serviceURL("/create-vm"), primaryAuth(env), "hostname=%20my-box%20&tags=a");
  // A refusal is a redirect just like a success, so the status cannot tell them apart; only the
  // Location does.
  EXPECT_EQ(refused->status(), 303);
  // The whole header list is compared, so Location must be the only header.
  EXPECT_EQ(refused->head->headers.fields(),
            (std::vector<platform::UrlHeaders::Field>{{"Location", "/new?hostname=my-box&error=vm_limit"}}));
  EXPECT_TRUE(refused->chunks.empty());
  EXPECT_TRUE(refused->finished);
  EXPECT_FALSE(UITestFixtureData::isCreatedVM(env, "my-box"));

  defaults().set("UITest.FailVMCreate", false);
  // The tags are split at commas, decoded and trimmed, and empty ones are dropped: "a,%20b," gives
  // "a" and "b".
  auto created = send(backend, "POST", serviceURL("/create-vm"), secondAuth(env), "hostname=my-box&tags=a,%20b,&prompt=x");
  EXPECT_EQ(created->status(), 303);
  EXPECT_EQ(created->header("Location"), "/vm/my-box");
  EXPECT_TRUE(created->chunks.empty());
  const auto vms = UITestFixtureData::createdVMs(env);
  // Exactly one VM: the refused attempt above must not have left a record.
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(vms[0].owner, FixtureOwner::second);
  // The list is asked for by both accounts: the creator finds the new VM and the primary account
  // does not.
  EXPECT_NE(send(backend, "POST", serviceURL("/exec"), secondAuth(env), "ls")->body().find("my-box"), std::string::npos);
  EXPECT_EQ(send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "ls")->body().find("my-box"), std::string::npos);

  // The new VM's hosts are answered from now on, and its creation stream names them: the build's console at once,
  // three seconds later that it is done.
  auto stream = send(backend, "GET", serviceURL("/creating/stream?hostname=my-box"), secondAuth(env));
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
  // The console text is sent as base64 because its own line breaks would otherwise end the event's
  // data line.
  const std::string console = "data: " + QByteArray("[fixture] creating vm\r\n").toBase64().toStdString() + "\n\n";
  EXPECT_TRUE(stream->body().starts_with(console)) << stream->body();
  // Still open after the console text; the end of the build is delivered only once the clock has
  // moved.
  EXPECT_FALSE(stream->finished);
  clock.advance(3);
  // Runs whatever the advance has left queued, so that the closing event and the end of the
  // response are both in.
  clock.runUntilIdle();
  // The closing event carries two addresses joined by "|": the VM's page, then its terminal.
  EXPECT_TRUE(stream->body().ends_with(
      "event: done\ndata: https://my-box.vm.orvek.invalid|https://my-box.vm.orvek.invalid/xterm/\n\n"))
      << stream->body();
  EXPECT_TRUE(stream->finished);
  // The terminal step needs no account but has to know the VM, so a 200 shows that the created
  // name is now recognised.
  EXPECT_EQ(send(backend, "GET", terminalURL("my-box", "/terminal/sessions"), std::nullopt)->status(), 200);
}

TEST_F(FixtureRouterTest, WebSessionNamesTheVMHost) {
  // Moves the clock by a fraction of a second, so that rounding to whole seconds matters in the
  // check of expires_at.
  clock.advance(12.7);
  // The cast drops the fraction. The clock then stands still, so one value serves for every
  // request below.
  const auto now = static_cast<std::int64_t>(platform::Scheduler::shared().nowWall().unixSeconds());
  struct Case {
    std::string vm;
    std::string host;
  };
  // The second host is spelled out instead of built by fixtureVMHost, which pins the helper's
  // result as well.
  const Case cases[] = {{env.alphaVMName(), fixtureVMHost(env.alphaVMName())},
                        {"fixture-beta", "fixture-beta.vm.orvek.invalid"}};
  for (const auto& c : cases) {
    auto e = send(backend, "POST", serviceURL("/api/vms/" + c.vm + "/web-session"), primaryAuth(env), R"({"surface":"web"})");
    ASSERT_EQ(e->status(), 200);
    const auto o = platform::parseJson(e->body()).as_object();
    // Exactly three fields, so an extra one in the answer would be noticed.
    EXPECT_EQ(o.size(), 3u);
    EXPECT_EQ(o.at("cookie_value").as_string(), "xxvqwod-noq-vujqvsg");
    EXPECT_EQ(o.at("host").as_string(), c.host);
    EXPECT_EQ(o.at("expires_at").as_int64(), now + 3600);
  }
  // With this switch the session names the host of the given address, without its port or path.
  defaults().set("UITest.WebURL", "https://preview.example.test:8443/app");
  auto e = send(backend, "POST", serviceURL("/api/vms/" + env.alphaVMName() + "/web-session"), primaryAuth(env), "{}");
  EXPECT_EQ(platform::parseJson(e->body()).at("host").as_string(), "preview.example.test");
}

TEST_F(FixtureRouterTest, ProfilePictureIsFourSquares) {
  auto e = send(backend, "GET", serviceURL("/api/profile/pic"), std::nullopt);
  ASSERT_EQ(e->status(), 200);
  EXPECT_EQ(e->head->headers.fields(), (std::vector<platform::UrlHeaders::Field>{{"Content-Type", "image/png"}}));
  QImage image;
  ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(e->body()), "PNG"));
  EXPECT_EQ(image.size(), QSize(200, 200));
  EXPECT_FALSE(image.hasAlphaChannel());
  // Each quarter is 100 pixels wide and high. The points at (199, 99) and (0, 100) lie right on
  // the edges: row 99 is the last of the upper squares and row 100 the first of the lower ones, so
  // a boundary off by one would show.
  EXPECT_EQ(image.pixelColor(10, 10), QColor(230, 60, 60));
  EXPECT_EQ(image.pixelColor(199, 99), QColor(60, 180, 80));
  EXPECT_EQ(image.pixelColor(0, 100), QColor(60, 90, 230));
  EXPECT_EQ(image.pixelColor(150, 150), QColor(240, 200, 40));
}

TEST_F(FixtureRouterTest, EveryRequestIsLoggedAndUnhandledOnesTwice) {
  platform::LogCapture log;
  send(backend, "GET", serviceURL("/api/integrations"), std::nullopt);
  // Sent without an account: the path is outside the guarded ones, so it gets as far as the
  // fallback.
  send(backend, "PUT", alphaURL(env, "/nowhere"), std::nullopt);
  const auto lines = log.messages();
  const auto host = fixtureVMHost(env.alphaVMName());
  // The whole list is compared, so a handled request must log exactly one line. The unhandled one
  // logs the same kind of line first and then a second marked UNHANDLED.
  EXPECT_EQ(lines, (std::vector<std::string>{"[UITestFixtureURLProtocol] GET fixture.orvek.invalid/api/integrations",
                                             "[UITestFixtureURLProtocol] PUT " + host + "/nowhere",
                                             "[UITestFixtureURLProtocol] UNHANDLED PUT " + host + "/nowhere"}));
}

}  // namespace
}  // namespace orvek

// Agent settings writes, push tokens, the workspace, terminals and the exec WebSocket request against a loopback
// agent.

#include <gtest/gtest.h>

#include "APITestSupport.h"
#include "App/Networking/API/ReplyRecords.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlProtocolRegistry.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// Puts the client's agent calls through a loopback server: a test registers a canned reply, drives
// the call to its end on the virtual clock, then checks the recorded request, the result or the
// error. Server, clock, token and client come from the shared fixture. Tests register the same
// method and path again to move on to the next reply, so the order of route and call matters. The
// last class answers a made-up host in process instead, because it needs a response without an
// HTTP status.
class AgentDataTest : public apitest::APIClientFixture {
 protected:
  // The client is built on this same base URL, so one server records both the calls to the service
  // and those to the agent.
  std::string agent() const { return server.baseUrl(); }
};

TEST_F(AgentDataTest, SettingsWriteSendsOneStringPair) {
  server.route("POST", "/settings", HttpReply::text(204, ""));
  run(client.saveAgentSettings(agent(), "auto_upgrade", "false"));
  auto r = server.lastRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(r->header("X-Drevan-Request"), "1");
  EXPECT_EQ(r->header("Authorization"), "Bearer tok");
  auto body = platform::parseJson(r->body);
  // Parsed values are compared, so spacing and key order don't matter, but an extra or missing key
  // fails.
  EXPECT_EQ(body, boost::json::value({{"key", "auto_upgrade"}, {"value", "false"}}));

  // Hostile texts stay JSON strings.
  run(client.saveAgentSettings(agent(), "k\"}, {\"x\":1", "v\n"));
  // Pasted unescaped, this key would close its string and open a second object. Two members and an
  // unchanged key show that it was escaped.
  body = platform::parseJson(server.lastRequest()->body);
  EXPECT_EQ(body.as_object().size(), 2u);
  EXPECT_EQ(body.at("key").as_string(), "k\"}, {\"x\":1");

  server.route("POST", "/settings", HttpReply::text(500, "nope"));
  EXPECT_EQ(errorOf<APIError>(client.saveAgentSettings(agent(), "k", "v"))->statusCode(), 500);
  // An address without a scheme ends as a URL error, not as a status.
  EXPECT_EQ(errorOf<APIError>(client.saveAgentSettings("vm.example", "k", "v"))->kind(),
            APIError::Kind::badDrevanURL);
}

TEST_F(AgentDataTest, PushTokenRegistration) {
  server.route("POST", "/api/push-tokens", HttpReply::text(201, ""));
  // The empty bundle id must still be sent as a key with "", as the body check below expects four
  // members.
  run(client.uploadPushToken("devtok", "apns", "production", ""));
  auto r = server.lastRequest();
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(platform::parseJson(r->body),
            boost::json::value({{"token", "devtok"}, {"platform", "apns"}, {"environment", "production"},
                                {"bundle_id", ""}}));
  server.route("POST", "/api/push-tokens", HttpReply::text(401, ""));
  EXPECT_EQ(errorOf<APIError>(client.uploadPushToken("t", "apns", "development", "b"))->statusCode(), 401);
}

TEST_F(AgentDataTest, WorkspaceTable) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::size_t> count;  // nothing: an error
  };
  // A missing list, a null list and a 404 all read as an empty workspace. The 404 body is not
  // JSON, so the status has to be judged before the body is decoded. A number in place of the list
  // is an error, not an empty workspace.
  const std::vector<Case> cases = {
      {200, R"({"vms":[{"conversation_id":"c1","vm_name":"box","status":"running"}]})", 1},
      {200, "{}", 0},
      {200, R"({"vms":null})", 0},
      {404, "no route", 0},
      {500, "", std::nullopt},
      {200, R"({"vms":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("GET", "/api/workspace", HttpReply::json(c.status, c.body));
    if (c.count) {
      EXPECT_EQ(run(client.fetchWorkspace(agent())).size(), *c.count);
    } else {
      // The two error rows fail for different reasons, a status and a wrongly shaped body, so any
      // standard exception passes here. The status error is checked by type at the end.
      EXPECT_THROW(run(client.fetchWorkspace(agent())), std::exception);
    }
  }
  server.route("GET", "/api/workspace",
               HttpReply::json(200, R"({"vms":[{"conversation_id":"c1","vm_name":"box","status":"running"}]})"));
  auto records = run(client.fetchWorkspace(agent()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].vmName, "box");
  EXPECT_EQ(records[0].conversationID, "c1");
  server.route("GET", "/api/workspace", HttpReply::json(500, ""));
  EXPECT_EQ(errorOf<APIError>(client.fetchWorkspace(agent()))->statusCode(), 500);
}

TEST_F(AgentDataTest, TerminalsOfAConversationOldestFirst) {
  // The rows are out of order on purpose. "free" has no conversation and "other" belongs to c2, so
  // both drop out although they are the oldest. "late" and "tie" share a time and come out in the
  // order of the reply.
  const std::string list = R"([
    {"id":"late","conversation_id":"c1","created_at":"2024-05-01T10:00:02Z"},
    {"id":"free","conversation_id":null,"created_at":"2024-05-01T10:00:00Z"},
    {"id":"other","conversation_id":"c2","created_at":"2024-05-01T09:00:00Z"},
    {"id":"early","conversation_id":"c1","created_at":"2024-05-01T10:00:01Z"},
    {"id":"tie","conversation_id":"c1","created_at":"2024-05-01T10:00:02Z"}])";
  struct Case {
    int status;
    std::string body;
    // Nothing means the fetch failed, which callers can tell apart from an empty list.
    std::optional<std::vector<std::string>> ids;
  };
  // A 500 gives nothing even with a good list as its body, and one row that lacks its fields voids
  // the whole reply.
  const std::vector<Case> cases = {
      {200, list, std::vector<std::string>{"early", "late", "tie"}},
      {200, "[]", std::vector<std::string>{}},
      {500, list, std::nullopt},
      {200, "{}", std::nullopt},
      {200, R"([{"id":"x"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    server.route("GET", "/api/terminals", HttpReply::json(c.status, c.body));
    EXPECT_EQ(run(client.fetchTerminals(agent(), "c1")), c.ids);
  }
  // A bad address also ends as nothing here, where other calls throw a URL error.
  EXPECT_EQ(run(client.fetchTerminals("not a url", "c1")), std::nullopt);
  // Texts of different forms sort by their characters.
  std::vector<orvek::DrevanTerminal> mixed = {{"b", "c", "9"}, {"a", "c", "10"}};
  // As text "10" comes before "9", since "1" sorts before "9", so "a" leads.
  EXPECT_EQ(APIClient::terminalIDs(mixed, "c"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AgentDataTest, DeleteTerminalTable) {
  struct Case {
    std::string id;
    int status;
    std::string path;  // the path the agent must see; empty: nothing is sent
    bool result;
  };
  // A 404 counts as success, since the terminal is gone either way. The id must stay one path
  // segment, so "/", "?", "#" and blanks are percent-encoded: "a/b" becomes "a%2Fb". Encoding
  // can't help "..", which would still step up a level, nor an empty id, which would leave no
  // segment, so neither is sent.
  const std::vector<Case> cases = {
      {"t1", 204, "/api/terminals/t1", true},
      {"t1", 404, "/api/terminals/t1", true},
      {"t1", 500, "/api/terminals/t1", false},
      {"a b", 200, "/api/terminals/a%20b", true},
      {"a/b", 200, "/api/terminals/a%2Fb", true},
      {"../../api/app-tokens", 200, "/api/terminals/..%2F..%2Fapi%2Fapp-tokens", true},
      {"x?y#z", 200, "/api/terminals/x%3Fy%23z", true},
      {"..", 200, "", false},
      {"", 200, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The fallback answers whatever path arrives, so a wrongly built path is still recorded and
    // then fails the path check.
    server.setFallback([status = c.status](const RecordedRequest&) { return HttpReply::text(status, ""); });
    const auto before = server.requestCount();
    EXPECT_EQ(run(client.deleteTerminal(agent(), c.id)), c.result);
    if (c.path.empty()) {
      EXPECT_EQ(server.requestCount(), before);
    } else {
      ASSERT_EQ(server.requestCount(), before + 1);
      EXPECT_EQ(server.lastRequest()->method, "DELETE");
      EXPECT_EQ(server.lastRequest()->path, c.path);
    }
  }
  // An address without a host and a refused connection both come back as false. This call reports
  // failure through its result, not by throwing.
  EXPECT_FALSE(run(client.deleteTerminal("http://", "t1")));
  EXPECT_FALSE(run(client.deleteTerminal("http://127.0.0.1:1", "t1")));
}

TEST_F(AgentDataTest, ExecWebSocketRequest) {
  struct Case {
    std::string agent;
    std::string url;
    bool bearer;
  };
  // The scheme maps from http to ws and from https to wss, and the port is kept. "+" must become
  // "%2B", because many servers read a bare "+" in a query as a blank. The token goes out over
  // https and to the loopback address, but not over plain http to another host, as the third row
  // shows.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8123", "ws://127.0.0.1:8123/api/exec-ws?cols=80&cwd=/a%2Bb", true},
      {"https://box.vm.example", "wss://box.vm.example/api/exec-ws?cols=80&cwd=/a%2Bb", true},
      {"http://box.vm.example:8080", "ws://box.vm.example:8080/api/exec-ws?cols=80&cwd=/a%2Bb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    auto request = client.execWebSocketRequest(c.agent, "/api/exec-ws", {{"cols", "80"}, {"cwd", "/a+b"}});
    EXPECT_EQ(request.url.toString(QUrl::FullyEncoded).toStdString(), c.url);
    EXPECT_EQ(request.httpMethod, "GET");
    EXPECT_EQ(request.timeoutInterval, 60.0);
    EXPECT_TRUE(request.header("X-Orvek-Client"));
    EXPECT_EQ(request.header("Authorization").has_value(), c.bearer);
  }
  // This erases the token but leaves "A" active. The request is then built without the header and
  // does not fail.
  auth->setToken("A", std::nullopt);
  EXPECT_FALSE(client.execWebSocketRequest("https://box.vm.example", "/api/exec-ws", {}).header("Authorization"));
  // The request is built without a task, so the error leaves the call directly and is caught
  // around it.
  auto e = apitest::thrownBy<APIError>([&] { client.execWebSocketRequest("ftp://box", "/api/exec-ws", {}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorDescription(), "Bad Drevan URL: ftp://box");
}

// Answers every request to "fixture.invalid" with a response that is not HTTP and the given body.
class NonHttpAnswerTest : public apitest::APIClientFixture {
 protected:
  // Read when a request is answered, not when the handler is registered, so a test can change it
  // between calls. It is declared before the registration and so outlives it.
  std::string body;
  platform::ScopedUrlProtocolRegistration fixture{platform::UrlProtocol::make(
      [](const platform::UrlRequest& r) { return r.url.host() == "fixture.invalid"; },
      [this](const platform::UrlRequest& r, std::shared_ptr<platform::UrlProtocolClient> c) {
        // A plain response with only a URL carries no HTTP status, which is the point of this
        // fixture.
        platform::UrlResponse response;
        response.url = r.url;
        c->didReceiveResponse(response);
        c->didLoadData(QByteArray::fromStdString(body));
        c->didFinishLoading();
      })};
  // Declared after the registration, so it is destroyed first and the handler is there for as long
  // as the client is.
  APIClient service{"https://fixture.invalid", auth};
};

TEST_F(NonHttpAnswerTest, EachOperationReadsItByItsOwnRule) {
  body = R"({"status":"restarted"})";
  // The raw output is handed back without a status to back it.
  EXPECT_EQ(run(service.exec("ls --json")).toStdString(), body);
  EXPECT_NO_THROW(run(service.restartVM("box")));
  auto e = errorOf<APIError>(service.uploadPushToken("t", "apns", "production", "b"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), APIError::Kind::badStatus);
  // The upload judges by status alone, so a response without one is an error with code 0.
  EXPECT_EQ(e->statusCode(), 0);
  EXPECT_FALSE(run(service.deleteTerminal("https://fixture.invalid", "t1")));
  body = "";
  // With an empty body the restart has no "restarted" to read and fails. The message then names
  // 200, though the response carried no status.
  EXPECT_EQ(errorOf<APIError>(service.restartVM("box"))->errorDescription(), "Server returned status 200");
  body = R"([{"id":"t","conversation_id":"c","created_at":"1"}])";
  // The terminal list is accepted on its body alone, unlike the delete above, which needs a status
  // to count as done.
  EXPECT_EQ(run(service.fetchTerminals("https://fixture.invalid", "c")), std::vector<std::string>{"t"});
}

}  // namespace

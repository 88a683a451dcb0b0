// The request frame: URLs, the bearer header, the status rules and their texts, reply decoding and the date rule,
// the command shell and token revocation against a loopback service.

#include <gtest/gtest.h>

#include <thread>

#include "APITestSupport.h"
#include "App/Networking/API/APIDecoding.h"
#include "Platform/Net/UrlError.h"

using namespace orvek;

using DrevanKit::APIError;
using DrevanKit::HTTPFailureDetails;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

platform::UrlResponse http(int status, platform::UrlHeaders headers = {}) {
  return platform::UrlResponse::http(QUrl("https://svc.example/x"), status, std::move(headers));
}

// Only the URL is set, so this reply carries no HTTP status; the rules are expected to let it
// through.
platform::UrlResponse notHttp() {
  platform::UrlResponse r;
  r.url = QUrl("fixture:x");
  return r;
}

// ---- Status rules ----

TEST(APIStatusRulesTest, DetailedRuleFillsTheRecordAndItsTexts) {
  platform::UrlRequest request(QUrl("https://h.example/api/conversation/c/chat"));
  request.httpMethod = "POST";
  platform::UrlHeaders traced;
  traced.set("X-Trace-ID", "trace-1");
  const QByteArray body(R"({"error":"The model is overloaded"})");

  // The thrown error is caught and returned, so that its fields can be checked one by one.
  auto e = apitest::thrownBy<APIError>([&] { APIClient::validateResponse(http(503, traced), body, request); });
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind(), APIError::Kind::httpFailure);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(e->details(), (HTTPFailureDetails{503, "trace-1", "The model is overloaded", body.toStdString(),
                                              "https://h.example/api/conversation/c/chat", "POST"}));
  EXPECT_EQ(e->errorDescription(), "HTTP 503: The model is overloaded");
  // Pins the order of the lines: status, trace id, request, message, body. The body appears here
  // because the raw JSON differs from the message taken out of it.
  EXPECT_EQ(e->details().description(),
            "Status: 503\nTrace-ID: trace-1\nRequest: POST https://h.example/api/conversation/c/chat\n"
            "Message: The model is overloaded\nBody: " + body.toStdString());

  // Without a trace id there is no "Trace-ID" line; a lower-case header name is read too.
  e = apitest::thrownBy<APIError>([&] { APIClient::validateResponse(http(503), body, request); });
  EXPECT_EQ(e->details().description().find("Trace-ID"), std::string::npos);
  platform::UrlHeaders lower;
  lower.add("x-trace-id", "t2");
  e = apitest::thrownBy<APIError>([&] { APIClient::validateResponse(http(500, lower), body, request); });
  EXPECT_EQ(e->details().traceID, "t2");

  // Passing replies.
  EXPECT_NO_THROW(APIClient::validateResponse(http(204), body, request));
  // Both passing replies carry the same error body as the failing ones, so the body alone must
  // never cause a failure.
  EXPECT_NO_THROW(APIClient::validateResponse(notHttp(), body, request));
}

TEST(APIStatusRulesTest, DetailedRuleServerMessageAndSnippetTable) {
  platform::UrlRequest request(QUrl("https://h.example/p"));
  struct Case {
    std::string body;
    std::optional<std::string> message;
    std::optional<std::string> snippet;
    std::string text;
  };
  // 511 one-byte letters put the first byte of "é" at position 512 and its second byte at 513. The
  // half character left by the cut is not valid UTF-8, and the table expects no snippet at all
  // rather than a damaged one.
  const std::string longBody = std::string(511, 'a') + "\xC3\xA9" + "tail";  // the cut falls inside "é"
  // "error" wins over "message". One member that is not text, such as "n":1, drops the message
  // even though "error" is text. An empty body gives no snippet, while a body of white space gives
  // an empty one.
  const std::vector<Case> cases = {
      {R"({"error":"e","message":"m"})", "e", R"({"error":"e","message":"m"})", "HTTP 400: e"},
      {R"({"message":"m"})", "m", R"({"message":"m"})", "HTTP 400: m"},
      {R"({"error":"e","n":1})", std::nullopt, R"({"error":"e","n":1})", "HTTP 400"},
      {R"(["error"])", std::nullopt, R"(["error"])", "HTTP 400"},
      {"", std::nullopt, std::nullopt, "HTTP 400"},
      {"  \n ", std::nullopt, "", "HTTP 400"},
      {longBody, std::nullopt, std::nullopt, "HTTP 400"},
  };
  for (const auto& c : cases) {
    // Only the start of the body is used as the label, which keeps the 517-byte case readable in a
    // failure report.
    SCOPED_TRACE(c.body.substr(0, 40));
    auto e = apitest::thrownBy<APIError>(
        [&] { APIClient::validateResponse(http(400), QByteArray::fromStdString(c.body), request); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->details().serverMessage, c.message);
    EXPECT_EQ(e->details().bodySnippet, c.snippet);
    EXPECT_EQ(e->errorDescription(), c.text);
    // A snippet that is present but empty, as for the white-space body, must not produce a "Body:"
    // line either.
    const bool bodyLine = c.snippet && !c.snippet->empty();
    EXPECT_EQ(e->details().description().find("\nBody: ") != std::string::npos, bodyLine);
  }
  // A request without a method names only the URL.
  HTTPFailureDetails d{500, std::nullopt, std::nullopt, std::nullopt, "https://h.example/p", std::nullopt};
  EXPECT_EQ(d.description(), "Status: 500\nRequest: https://h.example/p");
  // The body line is left out when it repeats the message.
  d.serverMessage = "same";
  // With message and snippet both "same", the text ends at the message line.
  d.bodySnippet = "same";
  EXPECT_EQ(d.description(), "Status: 500\nRequest: https://h.example/p\nMessage: same");
}

TEST(APIStatusRulesTest, TextRulesTable) {
  // The same 512-byte boundary as in the detailed rule, but with another outcome: the "mcp" rule
  // keeps the text and puts the replacement character (EF BF BD) where the half character was.
  const std::string longBody = std::string(511, 'a') + "\xC3\xA9";
  struct Case {
    const char* rule;
    int status;
    std::string body;
    std::optional<std::string> text;  // serverMessage text; nothing: badStatus(status)
  };
  // Each rule treats the body in its own way. "live" trims it, cuts 400 letters to 300, and falls
  // back to the status for HTML or an empty body. "mcp" trims too, but an empty body gives the
  // bare status error. "upload" reports the size limit for a 413 and for the named error under a
  // 400, and otherwise takes the JSON message or the plain text. "plain" ignores the body.
  const std::vector<Case> cases = {
      {"live", 502, "<html>Bad gateway</html>", "Couldn't start the call (HTTP 502)"},
      {"live", 400, "  no seats left\n", "Couldn't start the call: no seats left"},
      {"live", 500, "", "Couldn't start the call (HTTP 500)"},
      {"live", 500, std::string(400, 'x'), "Couldn't start the call: " + std::string(300, 'x')},
      {"mcp", 500, "", std::nullopt},
      {"mcp", 404, " app gone \n", "app gone"},
      {"mcp", 500, longBody, std::string(511, 'a') + "\xEF\xBF\xBD"},
      {"upload", 413, "", "This file is larger than Drevan's upload limit."},
      {"upload", 400, R"({"error":"request_body_too_large"})", "This file is larger than Drevan's upload limit."},
      {"upload", 400, R"({"message":"  disk full  "})", "disk full"},
      {"upload", 500, "plain failure\n", "plain failure"},
      {"upload", 500, " ", std::nullopt},
      {"plain", 503, "explains", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.status) + " " + c.body.substr(0, 30));
    const QByteArray body = QByteArray::fromStdString(c.body);
    // The rule is picked by its name in the table. A misspelt name would call no rule, throw
    // nothing, and so stop at the ASSERT below.
    auto apply = [&](const platform::UrlResponse& response) {
      if (std::string(c.rule) == "live") APIClient::checkLiveSessionResponse(response, body, "Couldn't start the call");
      if (std::string(c.rule) == "mcp") APIClient::checkMcpAppResponse(response, body);
      if (std::string(c.rule) == "upload") APIClient::checkUploadResponse(response, body);
      if (std::string(c.rule) == "plain") APIClient::checkStatus(response);
    };
    auto e = apitest::thrownBy<APIError>([&] { apply(http(c.status)); });
    ASSERT_TRUE(e);
    if (c.text) {
      EXPECT_EQ(e->kind(), APIError::Kind::serverMessage);
      EXPECT_EQ(e->errorDescription(), *c.text);
    } else {
      // No expected text means that the rule found nothing to show, so the error holds just the
      // status number.
      EXPECT_EQ(e->kind(), APIError::Kind::badStatus);
      EXPECT_EQ(e->errorDescription(), "Server returned status " + std::to_string(c.status));
    }
    // The failing case's body is sent again with status 200, which shows that the status alone
    // decides whether a reply passes.
    EXPECT_NO_THROW(apply(http(200)));
    EXPECT_NO_THROW(apply(notHttp()));
  }
}

TEST(APIStatusRulesTest, ErrorTextsOfTheAddedCases) {
  // The first factory builds a sentence around the feature name it is given; the account one
  // passes its text on unchanged.
  EXPECT_STREQ(APIError::drevanEndpointMissing("conversation rename").what(),
               "drevan on this VM is too old to support conversation rename; upgrade drevan and try again");
  EXPECT_EQ(APIError::drevanEndpointMissing("x").kind(), APIError::Kind::drevanEndpointMissing);
  EXPECT_STREQ(APIError::appStoreOwnedByOtherAccount("Another account owns it").what(), "Another account owns it");
  EXPECT_EQ(APIError::appStoreOwnedByOtherAccount("x").kind(), APIError::Kind::appStoreOwnedByOtherAccount);
}

// ---- URLs ----

TEST(APIURLTest, ServiceAndAgentURLs) {
  auto auth = std::make_shared<apitest::FakeAuth>();
  APIClient client("https://svc.example", auth);
  EXPECT_EQ(client.serviceURL("/api/integrations").toString().toStdString(), "https://svc.example/api/integrations");
  // A query written inside the path must end up as the URL's query and not be escaped into the
  // path.
  EXPECT_EQ(client.serviceURL("/api/voice?ssi=1").query().toStdString(), "ssi=1");
  // Extra slashes at the end of the base are dropped, so the join yields one slash; a base with a
  // path of its own, as in the next check, keeps that path.
  EXPECT_EQ(APIClient("https://svc.example//", auth).serviceURL("/exec").toString().toStdString(),
            "https://svc.example/exec");
  EXPECT_EQ(APIClient("https://svc.example/base", auth).serviceURL("/exec").toString().toStdString(),
            "https://svc.example/base/exec");
  // An empty text, plain words, a foreign scheme and a URL without a host. Building the client
  // accepts them all; the error comes with the first URL asked for, and it carries the configured
  // text unchanged.
  for (const std::string bad : {"", "not a url", "ftp://svc.example", "https://"}) {
    APIClient broken(bad, auth);
    auto e = apitest::thrownBy<APIError>([&] { broken.serviceURL("/exec"); });
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(e->kind(), APIError::Kind::badDrevanURL);
    EXPECT_EQ(e->text(), bad);
  }
  // A host and port without a scheme is refused as an agent address, and the error text quotes it.
  auto e = apitest::thrownBy<APIError>([&] { APIClient::agentURL("vm.example:9", "/api"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorDescription(), "Bad Drevan URL: vm.example:9");

  APIClient::QueryItems items{{"cwd", "/a+b"}};
  APIClient::appendConversationIDQueryItem(items, std::nullopt);
  APIClient::appendConversationIDQueryItem(items, std::string());
  // Neither a missing nor an empty conversation id may add an item; an empty "conversation_id="
  // would otherwise reach the agent.
  EXPECT_EQ(items.size(), 1u);
  APIClient::appendConversationIDQueryItem(items, std::string("c1"));
  // The plus sign has to be sent as %2B, because many servers read a bare "+" in a query as a
  // space and would look for "/a b". The slash may stay as it is.
  EXPECT_EQ(APIClient::agentURL("https://vm.example", "/api/git/diffs", items).toString(QUrl::FullyEncoded).toStdString(),
            "https://vm.example/api/git/diffs?cwd=/a%2Bb&conversation_id=c1");
}

TEST(APIURLTest, BearerHeaderOnlyWithATokenAndASafeDestination) {
  auto auth = std::make_shared<apitest::FakeAuth>();
  auth->setToken("A", std::string("tokA"));
  auth->setToken("B", std::string("tokB"));
  struct Case {
    std::optional<std::string> account;
    const char* url;
    std::optional<std::string> header;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://svc.example/exec", "Bearer tokA"},
      {std::string("B"), "https://svc.example/exec", "Bearer tokB"},
      {std::string("C"), "https://svc.example/exec", std::nullopt},
      {std::nullopt, "http://127.0.0.1:8080/exec", "Bearer tokA"},
      {std::nullopt, "http://localhost/exec", "Bearer tokA"},
      {std::nullopt, "http://vm.example/exec", std::nullopt},
      {std::nullopt, "http://127.0.0.1.evil.example/exec", std::nullopt},
      {std::nullopt, "ws://vm.example/api/exec-ws", std::nullopt},
      {std::nullopt, "wss://vm.example/api/exec-ws", "Bearer tokA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    APIClient client("https://svc.example", auth, c.account);
    auto request = client.makeRequest(QUrl(c.url), "POST");
    // The request is still built when the token is withheld; only the header is missing, while the
    // method and the 60-second timeout stay the same.
    EXPECT_EQ(request.header("Authorization"), c.header);
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.timeoutInterval, 60.0);
  }
  // No active account: no header.
  auth->setActive(std::nullopt);
  // The tokens of A and B are still stored at this point, so the missing header can only come from
  // the missing active account.
  APIClient signedOut("https://svc.example", auth);
  EXPECT_FALSE(signedOut.makeRequest(QUrl("https://svc.example/exec")).header("Authorization"));
}

// ---- Reply decoding ----

struct Dated {
  // The smallest type with a date in it: its one required key sends the text through the date
  // rule, and its name is what the error's coding path must show.
  platform::Instant at;
  friend void fromJson(const platform::JsonValue& json, Dated& out) { out.at = json.object().required<platform::Instant>("at"); }
};

class APIDecodingTest : public apitest::APIClientFixture {};

TEST_F(APIDecodingTest, DatesThroughTheDateRule) {
  struct Case {
    std::string text;
    std::optional<double> secondsSince1970;  // nothing: the decode fails
  };
  // The third text is 12:00 at +02:00, which is 10:00 UTC and so the same second as the first.
  // Before 1970 the seconds are negative, and a fraction still moves the time forward: half a
  // second after -3776421600 is -3776421599.5. The text with a space in place of the "T" and no
  // zone must fail.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", 1714557600.0},
      {"2024-05-01T10:00:00.123Z", 1714557600.123},
      {"2024-05-01T12:00:00.123456789+02:00", 1714557600.123456789},
      {"1850-05-01T10:00:00.5Z", -3776421600.0 + 0.5},
      {"1850-05-01T10:00:00Z", -3776421600.0},
      {"2024-05-01 10:00:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The case text goes between the quotes unescaped, so a new case must not contain a quote or a
    // backslash.
    const QByteArray body = QByteArray::fromStdString(R"({"at":")" + c.text + R"("})");
    if (c.secondsSince1970) {
      auto value = run(APIClient::decodeResponse<Dated>(body));
      // The tolerance of a millisecond means that the nine-digit fraction is checked for being
      // accepted, not for being kept to the last digit.
      EXPECT_NEAR(value.at.unixSeconds(), *c.secondsSince1970, 1e-3);
    } else {
      auto e = errorOf<platform::JsonError>(APIClient::decodeResponse<Dated>(body));
      ASSERT_TRUE(e);
      EXPECT_EQ(e->description(), "Cannot decode date: " + c.text);
      EXPECT_EQ(e->codingPath(), "at");
    }
  }
  // A date that is not text fails with the decoder's type error.
  auto e = errorOf<platform::JsonError>(APIClient::decodeResponse<Dated>(QByteArray(R"({"at":5})")));
  // A number fails by its type before any date is read, so the kind is checked here and not the
  // "Cannot decode date" text.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), platform::JsonError::Kind::typeMismatch);
  // Not JSON at all.
  EXPECT_TRUE(errorOf<platform::JsonError>(APIClient::decodeResponse<Dated>(QByteArray("<html>"))));
}

TEST_F(APIDecodingTest, DecodesOffTheCallingThread) {
  std::thread::id decodedOn;
  const auto caller = std::this_thread::get_id();
  // The lambda is a coroutine that reaches its captures through the closure object. The closure is
  // a temporary that lives until the end of this full statement, so run() has to finish the task
  // within it; storing the task and running it later would leave the captures dangling.
  run([&]() -> QCoro::Task<void> { co_await APIClient::runOffMain([&] { decodedOn = std::this_thread::get_id(); }); }());
  EXPECT_NE(decodedOn, caller);
  EXPECT_EQ(std::this_thread::get_id(), caller);
}

// ---- Command shell and token revocation ----

class APIExecTest : public apitest::APIClientFixture {};

TEST_F(APIExecTest, SendsTheCommandLineAsTheWholeBody) {
  // The reply is JSON, yet exec() is expected to hand back the bytes as they came, without
  // decoding them.
  server.route("POST", "/exec", HttpReply::json(200, R"({"vms":[]})"));
  auto reply = run(client.exec("ls --json"));
  EXPECT_EQ(reply.toStdString(), R"({"vms":[]})");
  auto r = server.lastRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ls --json");
  // "ls --json" is 9 bytes, so nothing such as a line end or a terminating zero may be added to
  // the command.
  EXPECT_EQ(r->body.size(), 9u);
  EXPECT_FALSE(r->header("Content-Type"));
  EXPECT_EQ(r->header("Authorization"), "Bearer tok");
}

TEST_F(APIExecTest, StatusTable) {
  struct Case {
    int status;
    std::string body;
    std::optional<int> error;
  };
  // Any of these success codes returns the body, and for 204 that is an empty reply and not an
  // error. A failure is reported by its number alone, even when the body explains it, as with the
  // usage text under 400.
  const std::vector<Case> cases = {{200, "done", std::nullopt},
                                   {204, "", std::nullopt},
                                   {400, "usage: tag VM TAG...", 400},
                                   {401, "token rejected", 401},
                                   {500, "", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The same path is registered again on each pass, so the newest reply has to be the one that
    // is served.
    server.route("POST", "/exec", HttpReply::text(c.status, c.body));
    if (c.error) {
      auto e = errorOf<APIError>(client.exec("whoami --json"));
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), APIError::Kind::badStatus);
      EXPECT_EQ(e->statusCode(), *c.error);
    } else {
      EXPECT_EQ(run(client.exec("whoami --json")).toStdString(), c.body);
    }
  }
}

TEST_F(APIExecTest, WithoutATokenNoAuthorizationIsSent) {
  // The fixture's client already exists when the token is taken away, so the token must be looked
  // up for each request and not kept from the client's creation.
  auth->setToken("A", std::nullopt);
  server.route("POST", "/exec", HttpReply::text(200, "ok"));
  run(client.exec("ls --json"));
  EXPECT_FALSE(server.lastRequest()->header("Authorization"));
}

TEST_F(APIExecTest, TransportErrorsPassUnchanged) {
  // Relies on nothing listening on port 1 of the loopback address, so that the connection is
  // refused at once. The error must arrive as the transport's own type, not wrapped in an
  // APIError, so that callers can tell an unreachable service from a refusing one.
  APIClient closed("http://127.0.0.1:1", auth);
  auto e = errorOf<platform::UrlError>(closed.exec("ls --json"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), platform::UrlErrorCode::cannotConnectToHost);
}

TEST_F(APIExecTest, RevocationCarriesTheGivenTokenAndNeverAnEmptyOne) {
  server.route("DELETE", "/api/app-tokens", HttpReply::text(204, ""));
  run(client.revokeAppToken("qrvbnd_old"));
  auto r = server.lastRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "DELETE");
  EXPECT_EQ(r->header("Authorization"), "Bearer qrvbnd_old");
  // The token to revoke travels in the header alone; the request has no body.
  EXPECT_TRUE(r->body.empty());

  // The account's own token plays no part, even when it has none.
  auth->setToken("A", std::nullopt);
  run(client.revokeAppToken("qrvbnd_other"));
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer qrvbnd_other");

  // An empty token returns normally but sends nothing. The request count is compared because the
  // last recorded request would still be the earlier one.
  const auto before = server.requestCount();
  run(client.revokeAppToken(""));
  EXPECT_EQ(server.requestCount(), before);

  // A failed revocation is not swallowed: the caller gets the status error and can decide what to
  // do.
  server.route("DELETE", "/api/app-tokens", HttpReply::text(500, "no"));
  auto e = errorOf<APIError>(client.revokeAppToken("qrvbnd_x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->statusCode(), 500);
}

}  // namespace

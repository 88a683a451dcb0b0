// The service endpoints against a loopback server: VM creation and hostname check, voice credential and usage
// report, integrations, support request, profile, region, store link and account deletion, the creation stream and
// log, and VM web sessions.

#include <gtest/gtest.h>

#include <mutex>

#include "APITestSupport.h"
#include "App/Networking/API/APIClient.h"
#include "DrevanWire/SSE.h"
#include "Platform/BundleInfo.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Net/UrlError.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"

using namespace orvek;
using DrevanKit::APIError;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// The tests compare this one string with the text after "Bearer " in the Authorization header and
// with the tokens reported as rejected, so both checks depend on SetUp storing exactly this value.
const std::string kToken = std::string(platform::kAppTokenPrefix) + "service-test-token";

// What a call ended with, in a form a table can state.
struct Outcome {
  std::string kind;  // "ok", "badStatus", "serverMessage", "noData", "appStoreOwned", "badURL", "json", "url", ...
  std::string text;  // the status, the message, the URL error's code
  // Equality covers both fields, so a table row has to state the exact text as well as the kind.
  // The stream operator below lets a failed comparison print as, for example, badStatus(409).
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.kind << "(" << o.text << ")"; }
};

// The empty text matches what outcomeOf returns for a null exception pointer, so a success
// compares equal however it was recorded.
Outcome ok() { return {"ok", ""}; }
Outcome badStatus(int status) { return {"badStatus", std::to_string(status)}; }
Outcome serverMessage(std::string text) { return {"serverMessage", std::move(text)}; }

// Rethrows the stored exception so that the catch clauses can sort it by type; a null pointer
// means the call succeeded. Clauses are tried from top to bottom, so the std::exception one has to
// stay last, or it would take errors derived from it before they got their own kind. Something
// thrown that is not a std::exception would leave this function again.
Outcome outcomeOf(const std::exception_ptr& error) {
  if (!error) return ok();
  try {
    std::rethrow_exception(error);
  } catch (const APIError& e) {
    // The kinds that the tables state keep their status or text. Any other kind falls to the
    // default as "apiError" with its what() text, so an unexpected error shows up readably in the
    // failure output.
    switch (e.kind()) {
      case APIError::Kind::badStatus: return badStatus(e.statusCode());
      case APIError::Kind::serverMessage: return serverMessage(e.text());
      case APIError::Kind::noData: return {"noData", ""};
      case APIError::Kind::badDrevanURL: return {"badURL", e.text()};
      case APIError::Kind::appStoreOwnedByOtherAccount: return {"appStoreOwned", e.text()};
      default: return {"apiError", e.what()};
    }
  } catch (const VoiceCredentialError& e) {
    return {"voice", e.errorDescription()};
  } catch (const platform::UrlError& e) {
    return {"url", std::to_string(e.rawCode())};
  } catch (const platform::JsonError& e) {
    // The decoder's wording is dropped on purpose of comparison: a row of {"json", ""} matches
    // whichever field or syntax error caused the failure.
    return {"json", ""};
  } catch (const DrevanWire::SSEBufferOverflow& e) {
    return {"overflow", ""};
  } catch (const std::exception& e) {
    return {"other", e.what()};
  }
}

std::string view(const QByteArray& bytes) { return bytes.toStdString(); }

// Runs a call to its end in the background and records how it ended.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<Outcome>* out) {
  // The task is a by-value parameter, so this coroutine's frame owns it while the caller goes on.
  // The optional stays empty until the call ends, which is how a test tells a pending call from a
  // finished one; the pointee must outlive the call. The call's result value is discarded.
  try {
    co_await std::move(task);
    *out = ok();
  } catch (...) {
    *out = outcomeOf(std::current_exception());
  }
}

// Filled by collect and polled by the tests. Events that arrived before an error stay in the list,
// so a stream that delivers something and then fails can be checked on both counts. Once ended is
// true, the other two fields no longer change.
struct Collected {
  std::vector<CreationStreamEvent> events;
  std::exception_ptr error;
  bool ended = false;
};

// Reads a creation stream as the creation view does: to its end, or up to the first "done" or "fail" (then the
// channel is dropped).
QCoro::Task<void> collect(platform::AsyncChannel<CreationStreamEvent> channel, Collected* out) {
  // An empty optional from next() is the normal end of the stream and leaves error null; a failure
  // arrives as an exception from the same await.
  try {
    while (auto event = co_await channel.next()) {
      // This has to be worked out before the next line moves the event away. The closing event is
      // itself recorded, and only then does the loop stop.
      const bool last = event->asDone() != nullptr || event->asFailed() != nullptr;
      out->events.push_back(std::move(*event));
      if (last) break;
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  // Reached on each way out: normal end, early stop and error. Setting ended comes after the
  // cancel, so a test that waits for ended knows that the reader has already let go of the stream.
  channel.cancel();  // the reader's end of interest
  out->ended = true;
}

// The length is passed explicitly, so control bytes, and a NUL if there were one, are encoded
// rather than ending the text. Encoded output holds no line breaks, so a payload with CR LF in it
// still fits on one "data:" line.
std::string endpointBase64(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// Adds a stored token and a record of rejected tokens to the client and loopback server of the
// base fixture. The list is shared between the notification callback and the test body, and both
// sides reach it under rejectedMutex.
class ServiceEndpointsTest : public apitest::APIClientFixture {
 protected:
  std::mutex rejectedMutex;
  std::vector<std::string> rejected;
  platform::ObserverToken observer;

  void SetUp() override {
    auth->setToken("A", kToken);
    observer = platform::NotificationCenter::defaultCenter().addObserver(
        Net::tokenRejectedNotification, nullptr, platform::DeliveryQueue::postingThread,
        [this](const platform::Notification& n) {
          // With postingThread delivery this runs on the thread that posts, which need not be the
          // test's own, hence the lock. A notification without a string under "token" is skipped.
          std::lock_guard lock(rejectedMutex);
          if (auto* token = n.value<std::string>("token")) rejected.push_back(*token);
        });
  }
  // The callback captures this fixture, and the default center outlives it, so the observer must
  // be removed before the fixture is destroyed.
  void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(observer); }

  // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> rejectedTokens() {
    std::lock_guard lock(rejectedMutex);
    return rejected;
  }

  // Drives the task to its end on the test's thread and turns an escaping exception into an
  // Outcome. The returned value is dropped, so tests that need it call run directly.
  template <typename T>
  Outcome outcome(QCoro::Task<T>&& task) {
    try {
      run(std::move(task));
    } catch (...) {
      return outcomeOf(std::current_exception());
    }
    return ok();
  }

  // With no request recorded, the expectation fails and an empty request is returned, so the
  // checks that follow fail too instead of reading an empty optional. The copy stays valid while
  // later calls add requests.
  RecordedRequest last() {
    auto request = server.lastRequest();
    EXPECT_TRUE(request.has_value());
    return request.value_or(RecordedRequest{});
  }
};

// ---- VM creation ----

TEST_F(ServiceEndpointsTest, CreateVMJudgesTheRedirect) {
  const std::string plan = "Your current plan doesn't support creating new VMs.";
  const std::string limit = "You've reached your VM limit.";
  const std::string notStarted = "VM creation didn't start. Please try again.";
  struct Case {
    HttpReply reply;
    Outcome expected;
  };
  // The tests use 303 as the success status; the 302 row further down carries a good path and is
  // still expected to fail.
  auto redirect = [](std::string location) { return HttpReply::redirect(303, std::move(location)); };
  // Built by hand because the redirect helper takes a location, and this case needs a 303 that has
  // none.
  HttpReply noLocation;
  noLocation.status = 303;
  // The rows show what is weighed. Under /vm/ on this server, words such as "billing" or
  // "subscribe" in the name do no harm, while the same path on another host does not count as
  // started. "/login?next=/subscribe" reads as a plan problem through its query, and
  // "error=vm_limit" overrides an otherwise good path. A 409 yields its message only when "error"
  // is the sole key; adding "code" brings back the plain status.
  const std::vector<Case> cases = {
      {redirect("/vm/box1"), ok()},
      {redirect(server.baseUrl() + "/vm/box1"), ok()},
      {redirect("/vm/billing-box"), ok()},
      {redirect("/vm/subscribe-me?tab=shell"), ok()},
      {redirect("https://elsewhere.example/vm/box1"), serverMessage(notStarted)},
      {redirect("/billing"), serverMessage(plan)},
      {redirect("https://orvek.example/account/billing?x=1"), serverMessage(plan)},
      {redirect("/login?next=/subscribe"), serverMessage(plan)},
      {redirect("/vm/box1?error=vm_limit"), serverMessage(limit)},
      {redirect("/"), serverMessage(notStarted)},
      {noLocation, serverMessage(notStarted)},
      {HttpReply::redirect(302, "/vm/box1"), serverMessage(notStarted)},
      {HttpReply::text(200, "<html>form</html>"), serverMessage(notStarted)},
      {HttpReply::json(409, R"({"error":"That name is taken."})"), serverMessage("That name is taken.")},
      {HttpReply::json(409, R"({"error":"x","code":1})"), badStatus(409)},
      {HttpReply::text(409, "conflict"), badStatus(409)},
      {HttpReply::text(500, ""), badStatus(500)},
  };
  // A redirect that were followed would land here.
  server.route("*", "/vm/box1", HttpReply::text(200, "followed"));
  // Registering the route again replaces the reply for the next call. The count taken before each
  // call must grow by exactly one, which would fail if the client went on to fetch the location.
  for (const auto& c : cases) {
    server.route("POST", "/create-vm", c.reply);
    const std::size_t before = server.requestCount();
    EXPECT_EQ(outcome(client.createVM("box1", "", {}, false)), c.expected) << c.reply.status << " "
                                                                          << c.reply.body;
    EXPECT_EQ(server.requestCount(), before + 1) << "the redirect was followed";
  }
  const RecordedRequest request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
  // An empty prompt, no tags and a false flag add no fields of their own, so only the hostname
  // remains.
  EXPECT_EQ(request.body, "hostname=box1");
}

TEST_F(ServiceEndpointsTest, CreateVMSendsTheForm) {
  server.route("POST", "/create-vm", HttpReply::redirect(303, "/vm/box1"));
  run(client.createVM("box1", "say 1+1 & stop", {" web ", "", "  ", "api"}, true));
  // Of the four tags, " web " is trimmed, the empty and blank ones are dropped, and the remaining
  // two are joined by a comma that is then written as %2C. A plus must become %2B, because a form
  // reader takes a bare "+" for a space.
  EXPECT_EQ(last().body, "hostname=box1&prompt=say%201%2B1%20%26%20stop&tags=web%2Capi&wait_for_drevan=1");
}

TEST_F(ServiceEndpointsTest, RejectedTokenIsReported) {
  server.route("POST", "/create-vm", HttpReply::text(401, ""));
  EXPECT_EQ(outcome(client.createVM("box1", "", {}, false)), badStatus(401));
  server.route("GET", "/api/profile", HttpReply::text(401, ""));
  EXPECT_EQ(outcome(client.fetchProfile()), badStatus(401));
  // Each 401 is reported separately with the token that was sent, so two failing calls give two
  // equal entries; repeats are not merged.
  EXPECT_EQ(rejectedTokens(), (std::vector<std::string>{kToken, kToken}));
}

TEST_F(ServiceEndpointsTest, CheckHostname) {
  server.route("POST", "/check-hostname", [](const RecordedRequest& r) {
    return HttpReply::json(200, R"({"valid":true,"available":false,"message":"Taken"})");
  });
  // The quote marks and the line feed would break a JSON body put together by plain concatenation,
  // so this checks that the name is escaped.
  auto reply = run(client.checkHostname("a \"b\"\n"));
  EXPECT_TRUE(reply.valid);
  EXPECT_FALSE(reply.available);
  EXPECT_EQ(reply.message, "Taken");
  const RecordedRequest request = last();
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(platform::parseJson(request.body), platform::parseJson(R"({"hostname":"a \"b\"\n"})"));
  // The body would decode, yet the call has to fail: the status is judged ahead of the content.
  server.route("POST", "/check-hostname", HttpReply::json(500, R"({"valid":true,"available":true})"));
  EXPECT_EQ(outcome(client.checkHostname("x")), badStatus(500));
}

// ---- Voice ----

TEST_F(ServiceEndpointsTest, VoiceCredentialStatuses) {
  // Longer than the excerpt the error keeps: 6 + 300 + 7 = 313 characters, of which the expected
  // message shows the first 200, that is "<html>" and 194 of the letters.
  const std::string html = "<html>" + std::string(300, 'e') + "</html>";
  struct Case {
    HttpReply reply;
    Outcome expected;
  };
  // A 503 has a fixed message whatever its body says. Other failures quote the body, and bytes
  // that are not valid UTF-8 leave the quote empty, just as an empty body does. The last row lacks
  // "grant_ref"; its empty expected text marks it for the looser check in the loop.
  const std::vector<Case> cases = {
      {HttpReply::json(200, R"({"token":"ek_1","expires_at":60,"model":"m","grant_ref":"g"})"), ok()},
      {HttpReply::text(503, "whatever"), {"voice", "server has no voice key configured"}},
      {HttpReply::text(502, html), {"voice", "server returned HTTP 502: " + html.substr(0, 200)}},
      {HttpReply::text(500, ""), {"voice", "server returned HTTP 500: "}},
      {HttpReply::text(500, "\xff\xfe"), {"voice", "server returned HTTP 500: "}},
      {HttpReply::text(401, "no"), {"voice", "server returned HTTP 401: no"}},
      {HttpReply::json(200, R"({"token":"ek_1","expires_at":60,"model":"m"})"), {"voice", ""}},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/voice/openai/credential", c.reply);
    Outcome got = outcome(client.fetchVoiceCredential());
    // For the marked row only the "decode error: " prefix is compared, since the rest of the text
    // comes from the decoder.
    if (c.expected.kind == "voice" && c.expected.text.empty()) {
      EXPECT_EQ(got.kind, "voice");
      EXPECT_TRUE(got.text.starts_with("decode error: ")) << got.text;
    } else {
      EXPECT_EQ(got, c.expected) << c.reply.status;
    }
  }
  const RecordedRequest request = last();
  // The route is registered by path alone, so the query has to be checked here, on the full
  // target.
  EXPECT_EQ(request.target, "/api/voice/openai/credential?ssi=1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, "{}");
  // Of all the replies in the table, only the 401 row announces the token, and it does so once.
  EXPECT_EQ(rejectedTokens(), std::vector<std::string>{kToken});

  server.route("POST", "/api/voice/openai/credential",
               HttpReply::json(200, R"({"token":"ek_2","expires_at":90.5,"model":"gpt","grant_ref":"gr"})"));
  // The empty second argument must leave "type" out of the body rather than send it as an empty
  // string.
  const VoiceCredential credential = run(client.fetchVoiceCredential("Be brief", "", JSONValue::Object{{"voice", "alloy"}}));
  EXPECT_EQ(credential, (VoiceCredential{"ek_2", platform::Instant::fromUnix(90.5), "gpt", "gr"}));
  EXPECT_EQ(platform::parseJson(last().body),
            platform::parseJson(R"({"instructions":"Be brief","session":{"voice":"alloy"}})"));
  // The reverse case: empty instructions and an empty session object are left out, and only the
  // type is sent.
  run(client.fetchVoiceCredential("", "realtime", JSONValue::Object{}));
  EXPECT_EQ(platform::parseJson(last().body), platform::parseJson(R"({"type":"realtime"})"));

  // Even a base URL that cannot be used fails with the credential's own error.
  APIClient badBase("not a url", auth);
  // The URL error is carried inside a VoiceCredentialError by its description, so a caller of this
  // method can handle a single error type here.
  EXPECT_EQ(outcome(badBase.fetchVoiceCredential()),
            (Outcome{"voice", platform::UrlError(platform::UrlErrorCode::badUrl).description()}));
}

// Time here is the virtual scheduler's, so the wait costs no real seconds. The two steps bracket
// the limit: at 9.0 the call must still be pending, and by 10.5 it must have timed out.
TEST_F(ServiceEndpointsTest, VoiceCredentialGivesUpAfterTenSilentSeconds) {
  server.routeStream("POST", "/api/voice/openai/credential");  // never answers
  std::optional<Outcome> got;
  auto task = settle(client.fetchVoiceCredential(), &got);
  // The request has to reach the server before the clock moves, or the time might be spent before
  // the call had begun waiting.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  vs.advance(9.0);
  // Lets work that is already due run, so the check below shows that no timeout fired rather than
  // that one was still queued.
  vs.runUntilIdle();
  EXPECT_FALSE(got.has_value());
  vs.advance(1.5);
  ASSERT_TRUE(vs.runUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, (Outcome{"voice", platform::UrlError(platform::UrlErrorCode::timedOut).description()}));
}

TEST_F(ServiceEndpointsTest, VoiceUsageReportNeverFails) {
  // The capture has to exist before the calls, as it is the only place where a failed report shows
  // up.
  platform::LogCapture capture;
  server.route("POST", "/api/voice/session-usage", HttpReply::json(200, "{}"));
  run(client.reportVoiceSessionUsage("grant-1", 1234));
  EXPECT_EQ(platform::parseJson(last().body), platform::parseJson(R"({"grant_ref":"grant-1","duration_ms":1234})"));
  EXPECT_TRUE(capture.messages("voice-usage").empty());
  server.route("POST", "/api/voice/session-usage", HttpReply::json(401, "{}"));
  // A 401 must not throw out of run; it leaves one log line that holds just the status.
  run(client.reportVoiceSessionUsage("grant-1", 5));
  EXPECT_EQ(capture.messages("voice-usage"), std::vector<std::string>{"report failed http=401"});
}

TEST_F(ServiceEndpointsTest, GrantsAreNeverLogged) {
  // Both reply values share one marker word, so a single search over the captured lines covers the
  // two of them; the app token is searched for separately.
  platform::LogCapture capture;
  server.route("POST", "/api/voice/openai/credential",
               HttpReply::json(200, R"({"token":"ek_secret_voice","expires_at":60,"model":"m","grant_ref":"g"})"));
  server.route("POST", "/api/vms/box1/web-session",
               HttpReply::json(200, R"({"cookie_value":"cookie_secret_web","host":"box1.example","expires_at":1})"));
  EXPECT_EQ(run(client.fetchVoiceCredential()).token, "ek_secret_voice");
  EXPECT_EQ(run(client.createVMWebSession("box1", VMSurface::web)).cookieValue, "cookie_secret_web");
  // Failed decodes do not echo the grants either.
  server.route("POST", "/api/voice/openai/credential", HttpReply::json(200, R"({"token":"ek_secret_voice"})"));
  // Like the voice reply above, this one holds the value but lacks other fields, so decoding fails
  // with the grant already in hand. A decoder message that quoted its input would then show up in
  // the log.
  server.route("POST", "/api/vms/box1/web-session", HttpReply::json(200, R"({"cookie_value":"cookie_secret_web"})"));
  EXPECT_EQ(outcome(client.fetchVoiceCredential()).kind, "voice");
  EXPECT_EQ(outcome(client.createVMWebSession("box1", VMSurface::web)).kind, "json");
  // Goes through the lines of every category, not only those of the voice and web session calls.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(kToken), std::string::npos) << line.message;
  }
}

// ---- Integrations and support ----

TEST_F(ServiceEndpointsTest, Integrations) {
  struct Case {
    std::string body;
    std::vector<std::string> tags;
  };
  // Summaries take precedence: the last row has "allTags" too, but only "web" is expected. With
  // "allTags" alone, each tag becomes a summary of its own, and an object with neither key gives
  // an empty list.
  const std::vector<Case> cases = {
      {R"({"allTags":["prod","dev"]})", {"prod", "dev"}},
      {R"({})", {}},
      {R"({"tagIntegrationSummaries":[{"tag":"web","integrations":["github"],"more":2}],"allTags":["x"]})", {"web"}},
  };
  for (const auto& c : cases) {
    server.route("GET", "/api/integrations", HttpReply::json(200, c.body));
    auto summaries = run(client.fetchIntegrations());
    std::vector<std::string> tags;
    for (const auto& s : summaries) tags.push_back(s.tag);
    EXPECT_EQ(tags, c.tags) << c.body;
    // Only this row is built from bare tags, so only here must the remaining fields have their
    // neutral values, no integrations and a count of 0.
    if (c.body == R"({"allTags":["prod","dev"]})") {
      for (const auto& s : summaries) {
        EXPECT_TRUE(s.integrations.empty());
        EXPECT_EQ(s.more, 0);
      }
    }
  }
  server.route("GET", "/api/integrations", HttpReply::json(500, "{}"));
  EXPECT_EQ(outcome(client.fetchIntegrations()), badStatus(500));
}

TEST_F(ServiceEndpointsTest, SupportRequest) {
  server.route("POST", "/api/profile/support", HttpReply::text(200, ""));
  // The second extension holds a quote and a CR LF, which would end the file name and begin a new
  // header line if written as they are.
  const std::vector<SupportImage> images = {{QByteArray("png-bytes"), "png"},
                                            {QByteArray("jpg-bytes"), "jpg\"\r\nX-Injected: 1"}};
  run(client.sendSupportRequest("Subject", "Body text", images));
  const RecordedRequest request = last();
  const std::string contentType = request.header("Content-Type").value_or("");
  ASSERT_TRUE(contentType.starts_with("multipart/form-data; boundary=Boundary-")) << contentType;
  // The boundary differs from request to request, so it is read back from the header, after the
  // first "=", and used to rebuild the body that is expected.
  const std::string boundary = contentType.substr(contentType.find('=') + 1);
  EXPECT_EQ(request.body, view(APIClient::supportFormBody(boundary, "Subject", "Body text", images)));
  // Looks for the line break together with the name: the text itself may appear within the quoted
  // file name, but not at the start of a line.
  EXPECT_EQ(request.body.find("\r\nX-Injected"), std::string::npos);
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);

  struct Case {
    HttpReply reply;
    Outcome expected;
  };
  // The reply text is trimmed and shown as the message. Text that is empty, blank or not valid
  // UTF-8 falls back to the bare status. A 204 is a success, so a plain 200 is not the only
  // accepted answer.
  const std::vector<Case> cases = {
      {HttpReply::text(413, "  Too large.\n"), serverMessage("Too large.")},
      {HttpReply::text(500, ""), badStatus(500)},
      {HttpReply::text(500, " \r\n"), badStatus(500)},
      {HttpReply::text(400, "\xff\xfe"), badStatus(400)},
      {HttpReply::text(204, ""), ok()},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/profile/support", c.reply);
    EXPECT_EQ(outcome(client.sendSupportRequest("s", "b", {})), c.expected) << c.reply.status;
  }
}

// ---- Profile, region, store link, account deletion ----

TEST_F(ServiceEndpointsTest, ProfileAndRegion) {
  server.route("GET", "/api/profile",
               HttpReply::json(200, R"({"user":{"email":"a@b.c","region":"fra","regionDisplay":"Frankfurt"}})"));
  EXPECT_EQ(run(client.fetchProfile()).user.email, "a@b.c");
  EXPECT_EQ(last().header("Authorization"), "Bearer " + kToken);
  server.route("GET", "/api/profile", HttpReply::json(404, R"({"error":"gone"})"));
  // Unlike VM creation, this call does not pass on the server's "error" text; the status is all
  // the caller gets. The region call below behaves the same way.
  EXPECT_EQ(outcome(client.fetchProfile()), badStatus(404));
  server.route("GET", "/api/profile", HttpReply::json(200, R"({"user":{}})"));
  // A user object without its fields is a decoding failure, not a profile with blanks.
  EXPECT_EQ(outcome(client.fetchProfile()).kind, "json");

  server.route("POST", "/api/profile/region", HttpReply::json(200, R"({"region":"iad","regionDisplay":"Virginia"})"));
  EXPECT_EQ(run(client.setProfileRegion("iad")), (ProfileRegionResponse{"iad", "Virginia"}));
  EXPECT_EQ(last().header("Content-Type"), "application/json");
  EXPECT_EQ(platform::parseJson(last().body), platform::parseJson(R"({"region":"iad"})"));
  server.route("POST", "/api/profile/region", HttpReply::json(400, R"({"error":"bad region"})"));
  EXPECT_EQ(outcome(client.setProfileRegion("zzz")), badStatus(400));
}

TEST_F(ServiceEndpointsTest, AppStoreVerify) {
  const std::string owned = "This subscription is already linked to a different Orvek account.";
  struct Case {
    HttpReply reply;
    Outcome expected;
  };
  // A 409 has its own error kind whatever the body holds. The server's text is used when "error"
  // is the only key, even if it is empty; with another key, a different key or no JSON, the fixed
  // sentence stands in. The same body under 402 gives only the status.
  const std::vector<Case> cases = {
      {HttpReply::json(200, R"({"plan_id":"p","status":"active","product_id":"pr","environment":"Sandbox"})"), ok()},
      {HttpReply::json(409, R"({"error":"Linked to x@y.z"})"), {"appStoreOwned", "Linked to x@y.z"}},
      {HttpReply::json(409, R"({"error":""})"), {"appStoreOwned", ""}},
      {HttpReply::json(409, R"({"message":"m"})"), {"appStoreOwned", owned}},
      {HttpReply::json(409, R"({"error":"e","code":7})"), {"appStoreOwned", owned}},
      {HttpReply::text(409, "conflict"), {"appStoreOwned", owned}},
      {HttpReply::json(402, R"({"error":"e"})"), badStatus(402)},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/ios/appstore/verify", c.reply);
    EXPECT_EQ(outcome(client.verifyAppStoreTransaction("header.payload.signature")), c.expected) << c.reply.body;
  }
  EXPECT_EQ(platform::parseJson(last().body), platform::parseJson(R"({"jws":"header.payload.signature"})"));
}

TEST_F(ServiceEndpointsTest, DeleteAccountCommandLines) {
  struct Case {
    std::string email;
    std::optional<std::string> reason;
    std::string line;
  };
  // Arguments are put in single quotes, where line feeds, "$(...)" and backticks are plain text. A
  // quote inside one is written as '\'', which closes the string, adds an escaped quote and
  // reopens it, so o'neil becomes 'o'\''neil'. A missing reason and an empty one both leave
  // "--reason" out.
  const std::vector<Case> cases = {
      {"a@b.c", std::nullopt, "delete-account 'a@b.c' --yes --json"},
      {"a@b.c", "", "delete-account 'a@b.c' --yes --json"},
      {"o'neil@b.c", "too 'pricey'", R"(delete-account 'o'\''neil@b.c' --yes --json --reason 'too '\''pricey'\''')"},
      {"a@b.c --all; rm -rf /", "x\ny", "delete-account 'a@b.c --all; rm -rf /' --yes --json --reason 'x\ny'"},
      {"a@b.c", "$(id) `id` \"q\"", "delete-account 'a@b.c' --yes --json --reason '$(id) `id` \"q\"'"},
      {"a@b.c", "--all", "delete-account 'a@b.c' --yes --json --reason '--all'"},
  };
  server.route("POST", "/exec", HttpReply::json(200, R"({"user_id":"u","email":"a@b.c","boxes_deleted":2})"));
  for (const auto& c : cases) {
    // The static builder and the body actually sent are compared with the same line, so the
    // endpoint cannot drift from the function tested here.
    EXPECT_EQ(APIClient::deleteAccountCommandLine(c.email, c.reason), c.line);
    EXPECT_EQ(run(client.deleteAccount(c.email, c.reason)), (DeleteAccountResult{"u", "a@b.c", 2}));
    const RecordedRequest request = last();
    EXPECT_EQ(request.body, c.line);
    // The body is the bare command text, and no content type is declared for it.
    EXPECT_FALSE(request.header("Content-Type").has_value());
  }
  // An address that would read as an option, and a NUL anywhere, are refused before anything is composed or sent.
  const std::vector<std::pair<Case, std::string>> refused = {
      {{"--yes", std::nullopt, ""}, "The e-mail address cannot begin with \"-\""},
      {{std::string("a@b.c\0--yes", 11), std::nullopt, ""}, "The e-mail address cannot contain a NUL character"},
      {{"a@b.c", std::string("x\0y", 3), ""}, "The reason cannot contain a NUL character"},
  };
  // The rows above give explicit lengths, 5 + 1 + 5 = 11 and 3, because a string made from a plain
  // literal would stop at the NUL. The count taken here must be the same after the loop, which
  // shows that nothing was sent.
  const auto sent = server.requestCount();
  for (const auto& [c, message] : refused) {
    // A null result means that no APIError was thrown, so the assertion has to stop the test
    // before the pointer is used.
    auto e = errorOf<APIError>(client.deleteAccount(c.email, c.reason));
    ASSERT_TRUE(e) << message;
    EXPECT_EQ(e->errorDescription(), message);
  }
  EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(ServiceEndpointsTest, DeleteAccountFailures) {
  struct Case {
    HttpReply reply;
    Outcome expected;
  };
  // "error" wins over "message" when both are strings. Once a value is not a string, as with
  // "count", the whole body is shown instead, trimmed of its outer spaces. Blank bodies give the
  // status, and a 200 that lacks fields is a decoding failure.
  const std::vector<Case> cases = {
      {HttpReply::text(400, "nope"), serverMessage("nope")},
      {HttpReply::json(400, R"({"message":"only message"})"), serverMessage("only message")},
      {HttpReply::json(400, R"({"message":"m","error":"e"})"), serverMessage("e")},
      {HttpReply::json(400, R"( {"error":"e","count":3} )"), serverMessage(R"({"error":"e","count":3})")},
      {HttpReply::text(500, " \n\t"), badStatus(500)},
      {HttpReply::text(500, ""), badStatus(500)},
      {HttpReply::json(200, R"({"user_id":"u"})"), {"json", ""}},
  };
  for (const auto& c : cases) {
    server.route("POST", "/exec", c.reply);
    EXPECT_EQ(outcome(client.deleteAccount("a@b.c")), c.expected) << c.reply.body;
  }
}

// ---- Creation log and web sessions ----

TEST_F(ServiceEndpointsTest, CreationLog) {
  server.route("GET", "/box/creation-log", HttpReply::text(200, "step 1\nstep 2\n"));
  EXPECT_EQ(run(client.fetchCreationLog("box 1&x=y")), "step 1\nstep 2\n");
  const auto items = last().queryItems();
  // Decoding gives back exactly one item, so the "&" and "=" in the name were escaped and did not
  // add a second parameter.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"hostname", "box 1&x=y"}}));
  server.route("GET", "/box/creation-log", HttpReply::text(200, "ok \xff\xfe"));
  // One undecodable byte pair empties the whole log, including the readable "ok " in front of it,
  // and it is not treated as an error.
  EXPECT_EQ(run(client.fetchCreationLog("b")), "");
  server.route("GET", "/box/creation-log", HttpReply::text(404, "no"));
  EXPECT_EQ(outcome(client.fetchCreationLog("b")), badStatus(404));
}

TEST_F(ServiceEndpointsTest, WebSessions) {
  // A fallback answers whatever path is asked for, which the names below need, as each one leads
  // to a different path. The reply's extra "path" key must be ignored by the decoder.
  server.setFallback([](const RecordedRequest& r) {
    return HttpReply::json(200, R"({"cookie_value":"c","host":"h.example","expires_at":0,"path":"/"})");
  });
  auto session = run(client.createVMWebSession("box1", VMSurface::terminal));
  // An expiry of 0 is a valid time, the Unix epoch, and not a missing value.
  EXPECT_EQ(session, (VMWebSession{"c", "h.example", platform::Instant::fromUnix(0)}));
  RecordedRequest request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/vms/box1/web-session");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(platform::parseJson(request.body), platform::parseJson(R"({"surface":"terminal"})"));
  run(client.createVMWebSession("box1", VMSurface::web));
  EXPECT_EQ(platform::parseJson(last().body), platform::parseJson(R"({"surface":"web"})"));

  // Whatever the name holds, it stays one path segment of this endpoint.
  const std::pair<std::string, std::string> names[] = {
      {"my box", "/api/vms/my%20box/web-session"},
      {"../../exec", "/api/vms/..%2F..%2Fexec/web-session"},
      {"a/b?c#d", "/api/vms/a%2Fb%3Fc%23d/web-session"},
      {"x\r\nHost: evil", "/api/vms/x%0D%0AHost%3A%20evil/web-session"},
      {"--all", "/api/vms/--all/web-session"},
  };
  // The path is compared in its escaped form. Slashes in a name appear as %2F, so "../../exec"
  // remains a single segment and cannot climb to another endpoint.
  for (const auto& [name, path] : names) {
    run(client.createVMWebSession(name, VMSurface::web));
    EXPECT_EQ(last().path, path) << name;
  }
  const std::size_t before = server.requestCount();
  // These names contain nothing that escaping would change, yet a URL resolver would remove the
  // dot segments and an empty name would leave an empty segment. They are therefore refused before
  // a request is made, as the unchanged count confirms.
  for (const char* name : {"..", ".", ""}) EXPECT_EQ(outcome(client.createVMWebSession(name, VMSurface::web)).kind,
                                                     "serverMessage") << name;
  EXPECT_EQ(server.requestCount(), before);

  server.setFallback([](const RecordedRequest&) {
    return HttpReply::json(200, R"({"cookie_value":"c","host":"h","expires_at":"0"})");
  });
  // The expiry arrives as the string "0" here, and the decoder must reject it rather than convert
  // it to a number.
  EXPECT_EQ(outcome(client.createVMWebSession("box1", VMSurface::web)).kind, "json");
  server.setFallback([](const RecordedRequest&) { return HttpReply::json(403, R"({"error":"no"})"); });
  EXPECT_EQ(outcome(client.createVMWebSession("box1", VMSurface::web)), badStatus(403));
}

// ---- Creation stream ----

TEST_F(ServiceEndpointsTest, CreationStreamSplitAtEveryByte) {
  server.routeStream("GET", "/creating/stream");
  Collected got;
  auto reading = collect(client.creationStream("box 1&token=x"), &got);
  // Stream 0 exists only once the request has arrived, so this wait must come before the lookup
  // below.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  auto stream = server.stream(0);
  EXPECT_EQ(stream->request().queryItems(),
            (std::vector<std::pair<std::string, std::string>>{{"hostname", "box 1&token=x"}}));
  EXPECT_EQ(stream->request().header("Authorization"), "Bearer " + kToken);
  stream->sendSseHead();
  // Mixes CR LF and bare LF line ends, a comment, an event named "progress" and an event after
  // "done". Only the two outputs and "done" are expected back. Sent byte by byte, a CR and its LF
  // arrive apart, and the reader must not take that for an extra blank line.
  const std::string bytes = ": hello\r\ndata: " + endpointBase64("\x1b[32mok\x1b[0m\r\n") + "\r\n\r\nevent: progress\ndata: 5\n\n" +
                            "data: " + endpointBase64("more") + "\n\nevent: done\ndata: VM ready\n\n" + "data: " + endpointBase64("late") +
                            "\n\n";
  for (char c : bytes) stream->send(std::string(1, c));  // one write and one chunk per byte
  ASSERT_TRUE(vs.runUntil([&] { return got.ended; }));
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.events, (std::vector<CreationStreamEvent>{CreationStreamEvent::output("\x1b[32mok\x1b[0m\r\n"),
                                                          CreationStreamEvent::output("more"),
                                                          CreationStreamEvent::done("VM ready")}));
  // Stopping at "done" closes the connection; nothing is reported as an error.
  EXPECT_TRUE(vs.runUntil([&] { return stream->isClosed(); }));
  // Tells a close by the client from one by the server, which would also satisfy the wait above.
  EXPECT_TRUE(stream->closedByClient());
}

TEST_F(ServiceEndpointsTest, CreationStreamEndings) {
  struct Case {
    HttpReply reply;
    std::vector<CreationStreamEvent> events;
    Outcome expected;
  };
  // The first two bodies stop without the blank line that normally ends an event, and the pending
  // event must still be delivered at the end. Two "data:" lines join with a line feed. A "fail" is
  // delivered as an event, so the outcome is ok. Only 200 opens the stream: the 201 row carries
  // valid data and still gives no events.
  const std::vector<Case> cases = {
      {HttpReply::text(200, "data: " + endpointBase64("x") + "\n\nevent: fail\ndata: no capacity\ndata: try later"),
       {CreationStreamEvent::output("x"), CreationStreamEvent::failed("no capacity\ntry later")}, ok()},
      {HttpReply::text(200, "data: " + endpointBase64("x") + "\n"), {CreationStreamEvent::output("x")}, ok()},
      {HttpReply::text(200, ""), {}, ok()},
      {HttpReply::text(201, "data: " + endpointBase64("x") + "\n\n"), {}, badStatus(201)},
      {HttpReply::text(204, ""), {}, badStatus(204)},
      {HttpReply::text(404, "no such VM"), {}, badStatus(404)},
      {HttpReply::text(401, ""), {}, badStatus(401)},
  };
  for (const auto& c : cases) {
    server.route("GET", "/creating/stream", c.reply);
    Collected got;
    auto reading = collect(client.creationStream("box1"), &got);
    // The reader writes through a pointer to got, so each round waits for it to finish before the
    // variable goes out of scope.
    ASSERT_TRUE(vs.runUntil([&] { return got.ended; }));
    EXPECT_EQ(got.events, c.events) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(outcomeOf(got.error), c.expected) << c.reply.status << " " << c.reply.body;
  }
  APIClient badBase("not a url", auth);
  Collected got;
  // The unusable URL is not thrown by creationStream itself; it reaches the reader through the
  // channel, like any other stream failure.
  auto reading = collect(badBase.creationStream("box1"), &got);
  ASSERT_TRUE(vs.runUntil([&] { return got.ended; }));
  EXPECT_EQ(outcomeOf(got.error), (Outcome{"badURL", "not a url"}));
}

TEST_F(ServiceEndpointsTest, CreationStreamIdleTimeout) {
  server.routeStream("GET", "/creating/stream");
  Collected got;
  auto reading = collect(client.creationStream("box1"), &got);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  auto stream = server.stream(0);
  stream->sendSseHead();
  // A comment line gives the reader no event, so there is nothing to wait for; the idle run below
  // lets the client take it in before the clock moves.
  stream->send(": keep-alive\n");
  vs.runUntilIdle();
  // Output keeps the stream alive; silence for the whole idle timeout ends it with a time-out.
  vs.advance(APIClient::creationStreamIdleTimeout - 1);
  stream->send("data: " + endpointBase64("still here") + "\n\n");
  // Waits until the output has been received, so the idle period starts afresh before time moves
  // on.
  ASSERT_TRUE(vs.runUntil([&] { return got.events.size() == 1; }));
  // The clock has now gone twice the timeout less two seconds since the start, but only the
  // timeout less one since the last output. Still being open shows that the output restarted the
  // count; two more seconds then pass the limit by one.
  vs.advance(APIClient::creationStreamIdleTimeout - 1);
  vs.runUntilIdle();
  EXPECT_FALSE(got.ended);
  vs.advance(2.0);
  ASSERT_TRUE(vs.runUntil([&] { return got.ended; }));
  EXPECT_EQ(outcomeOf(got.error), (Outcome{"url", std::to_string(static_cast<int>(platform::UrlErrorCode::timedOut))}));
}

TEST_F(ServiceEndpointsTest, CreationStreamStopsWhenDropped) {
  server.routeStream("GET", "/creating/stream");
  {
    // The channel lives only inside this block and nobody reads from it, so its destruction is the
    // only sign that the consumer has gone. The event sent below is left unread and must not keep
    // the connection open.
    auto channel = client.creationStream("box1");
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
    server.stream(0)->sendSseHead();
    server.stream(0)->send("data: " + endpointBase64("a") + "\n\n");
  }
  EXPECT_TRUE(vs.runUntil([&] { return server.stream(0)->isClosed(); }));
  EXPECT_TRUE(server.stream(0)->closedByClient());
}

}  // namespace

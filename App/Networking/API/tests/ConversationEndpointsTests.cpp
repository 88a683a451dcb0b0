// The conversation endpoints of the agent against a loopback agent: what each sends, how each reads statuses,
// hostile ids in paths, missing tokens, bad agent URLs, and the behaviours of single operations.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <QtCore/QByteArray>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIClientConversationsGit.h"
#include "App/Networking/API/ModelCatalog.h"
#include "APITestSupport.h"
#include "ConversationTestSupport.h"
#include "App/Networking/Net.h"
#include "DrevanKit/APIError.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using DrevanKit::APIError;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using conversationtest::describe;
using conversationtest::errorAs;

namespace {

// A changed file of a diff, as the git views will read it.
struct ChangedFile {
  std::string path;
  std::string status;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  bool isGenerated = false;
  std::optional<std::string> oldPath;
  // A required key that is missing makes the whole list fail with a JsonError, as
  // DiffFilesQueryAndNullReply checks with an entry that lacks "isGenerated". Only "oldPath" may
  // be absent.
  friend void fromJson(const platform::JsonValue& json, ChangedFile& out) {
    const auto object = json.object();
    out.path = object.required<std::string>("path");
    out.status = object.required<std::string>("status");
    out.additions = object.required<std::int64_t>("additions");
    out.deletions = object.required<std::int64_t>("deletions");
    out.isGenerated = object.required<bool>("isGenerated");
    out.oldPath = object.optional<std::string>("oldPath");
  }
};

// The two dates lie 5 minutes and 0.25 seconds apart, and only the second has a fraction;
// DraftAndForkReturnTheRecordWithDates relies on that difference. The tags are a string that
// itself holds a JSON list.
const char* const kConversationJSON =
    R"({"conversation_id":"c1","slug":"fix-login","user_initiated":true,"created_at":"2026-03-01T10:00:00Z",)"
    R"("updated_at":"2026-03-01T10:05:00.250Z","archived":false,"model":"m1","tags":"[\"a\"]"})";

// The path of a request split at "/" with each segment percent-decoded (the leading empty segment dropped).
std::vector<std::string> decodedSegments(const std::string& path) {
  // The path is split before it is decoded, so an encoded slash stays inside its segment:
  // "/api/a%2Fb" gives {"api", "a/b"}. Decoding first would give three segments and hide the
  // difference the tests look for.
  std::vector<std::string> out;
  std::size_t start = 1;
  // The comparison includes the end of the path, so "/" gives one empty segment, which is what the
  // probeTranscription row expects. In the same way "/api/" gives "api" and an empty segment.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const QByteArray raw = QByteArray::fromStdString(path.substr(start, end - start));
    out.push_back(QByteArray::fromPercentEncoding(raw).toStdString());
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

class ConversationEndpointsTest : public conversationtest::ConversationFixture {
 protected:
  // The folder must be declared before defaultsRoot, whose initializer reads its path. Members are
  // destroyed in reverse order, so the folder also outlives the object that uses it.
  testsupport::TempDir folder;
  platform::ScopedUserDefaultsRoot defaultsRoot{folder.path()};

  // Passing no value makes an auth object without a token, which the test for the missing
  // "Authorization" header uses.
  static std::shared_ptr<apitest::FakeAuth> authWith(std::optional<std::string> token) {
    auto fake = std::make_shared<apitest::FakeAuth>();
    fake->setToken("A", std::move(token));
    return fake;
  }

  // The requests of the operations under test, without the raw-upload probe that some of them start on the side.
  std::vector<RecordedRequest> calls() const {
    // Leaving the probe out keeps checks such as "before + 1" exact, even for startConversation
    // and fetchConversationList, whose accepted replies can start it at any moment.
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path != "/api/upload/raw") out.push_back(std::move(r));
    }
    return out;
  }
  std::size_t callCount() const { return calls().size(); }
  // The result is a copy taken at the time of the call, so it does not follow later requests. It
  // is empty if nothing but probes has arrived; tests that dereference it directly must have made
  // a request first.
  std::optional<RecordedRequest> lastCall() const {
    auto all = calls();
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  // Runs the body and returns the tokens reported as rejected meanwhile, in order and with
  // duplicates kept. The observer is registered before the body runs, so a report made during the
  // call is not missed.
  std::vector<std::string> rejectedTokens(const std::function<void()>& body) {
    std::mutex mutex;
    std::vector<std::string> tokens;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handler runs on whichever thread posts the notification, hence the mutex. The observer
    // is declared after the mutex and the list its handler refers to, so it is destroyed before
    // them.
    platform::ScopedObserver observer(
        center, center.addObserver(std::string(Net::tokenRejectedNotification), nullptr,
                                   platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
                                     std::lock_guard lock(mutex);
                                     if (const auto* t = n.value<std::string>("token")) tokens.push_back(*t);
                                   }));
    body();
    // Work still queued on the scheduler may post a report too, so it runs to its end before the
    // list is read.
    vs.runUntilIdle();
    std::lock_guard lock(mutex);
    return tokens;
  }
};

// ---- The table of endpoints ----

enum class Check {
  statusOnly,  // APIError::badStatus
  details,     // APIError::httpFailure with trace id and server message
  actionText,  // APIError::serverMessage "<action>: <body>"
  never,       // the operation never fails
};

using Call = std::function<QCoro::Task<void>(const APIClient&, std::string agent, std::string value)>;

// The rows of the table fill this struct by position. A field inserted in the middle would shift
// the values of existing rows, so new ones belong at the end with a default. A row that sets a
// late field must also fill those before it, which is why some rows pass an empty action.
struct Endpoint {
  std::string name;
  std::string method;
  std::vector<std::string> segments;  // "{}" stands for the value handed to the call
  Call call;
  // This must be a reply that the operation can decode, because the tests expect success with it
  // on status 200.
  std::string okReply;
  // It is compared as parsed JSON, so the order of keys and the spacing do not matter. A row
  // without it demands an empty request body, also for a POST.
  std::optional<std::string> body;  // the JSON body expected, none: no body
  Check check = Check::statusOnly;
  std::string action;
  std::optional<std::string> missingFeature;  // 404 and 405 read as an agent too old for this
  // This covers 404 only. A 405 from the same endpoint still follows the rule in check.
  bool notFoundIsLiveCallGone = false;
};

// Each call is a coroutine that takes the agent and the value by value, so its frame owns both
// strings while it is suspended. The client is taken by reference and must outlive the task. The
// lambdas capture nothing, so they do not depend on state of this function. Rows whose path has no
// "{}" ignore the value.
std::vector<Endpoint> endpoints() {
  using DrevanWire::ConversationOptionsPayload;
  std::vector<Endpoint> e;
  // All optional parts are given here, so the expected body shows their wire names, such as
  // "thinking_level" for thinkingLevel. StartConversationAnswersAndSendsOnlyWhatIsGiven covers the
  // call without them.
  e.push_back({"startConversation", "POST", {"api", "conversations", "new"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 ConversationOptionsPayload options;
                 options.thinkingLevel = "high";
                 co_await c.startConversation(a, "hi", std::string("m1"), std::string("/w"), options);
               },
               R"({"status":"ok","conversation_id":"c9"})",
               R"({"message":"hi","model":"m1","cwd":"/w","conversation_options":{"thinking_level":"high"}})",
               Check::details});
  e.push_back({"updateDraft", "PUT", {"api", "conversation", "{}", "draft"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.updateDraft(a, v, "m2");
               },
               kConversationJSON, R"({"model":"m2"})"});
  // The empty reply shows that the operation accepts a 200 without reading a JSON value from it.
  e.push_back({"cancelConversation", "POST", {"api", "conversation", "{}", "cancel"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.cancelConversation(a, v);
               },
               ""});
  e.push_back({"retryConversation", "POST", {"api", "conversation", "{}", "retry"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.retryConversation(a, v);
               },
               ""});
  e.push_back({"forkConversation", "POST", {"api", "conversation", "{}", "fork"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.forkConversation(a, v, std::string("m7"));
               },
               kConversationJSON, R"({"message_id":"m7"})"});
  e.push_back({"archiveConversation", "POST", {"api", "conversation", "{}", "archive"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.archiveConversation(a, v);
               },
               ""});
  e.push_back({"unarchiveConversation", "POST", {"api", "conversation", "{}", "unarchive"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.unarchiveConversation(a, v);
               },
               ""});
  e.push_back({"registerConversationHook", "POST", {"api", "conversation", "{}", "hooks"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.registerConversationHook(a, v, "https://hooks.example/h?x=1");
               },
               "", R"({"url":"https://hooks.example/h?x=1"})"});
  // The queued id travels in the query, so neither the segments nor the body of this row show it.
  // QueuedMessagesCarryTheQueuedIdAsQuery checks it for the three operations on queued messages.
  e.push_back({"cancelQueuedMessage", "POST", {"api", "conversation", "{}", "cancel-queued"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.cancelQueuedMessage(a, v, std::string("q1"));
               },
               ""});
  e.push_back({"sendQueuedMessage", "POST", {"api", "conversation", "{}", "send-queued"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.sendQueuedMessage(a, v, "q1");
               },
               "", std::nullopt, Check::details});
  e.push_back({"retryQueuedMessage", "POST", {"api", "conversation", "{}", "retry-queued"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.retryQueuedMessage(a, v, "q1");
               },
               "", std::nullopt, Check::details});
  e.push_back({"fetchBackgroundJobs", "GET", {"api", "conversation", "{}", "background-jobs"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.fetchBackgroundJobs(a, v);
               },
               "[]"});
  e.push_back({"killBackgroundJob", "POST", {"api", "conversation", "{}", "background-jobs", "j1", "kill"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.killBackgroundJob(a, v, "j1");
               },
               ""});
  // The operation has two ids in its path, so it has two rows, each with one id fixed. Hostile
  // values then reach one position at a time, and a failure names the id that caused it.
  e.push_back({"killBackgroundJob(job id)", "POST", {"api", "conversation", "c1", "background-jobs", "{}", "kill"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.killBackgroundJob(a, "c1", v);
               },
               ""});
  e.push_back({"saveConversationSettings", "POST", {"api", "conversation", "{}", "settings"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.saveConversationSettings(a, v, "fast");
               },
               "{}", R"({"profile":"fast"})", Check::details});
  e.push_back({"fetchConversationSettings", "GET", {"api", "conversation", "{}", "settings"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.fetchConversationSettings(a, v);
               },
               R"({"profile":"fast"})", std::nullopt, Check::details});
  e.push_back({"fetchProfiles", "GET", {"api", "profiles"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.fetchProfiles(a);
               },
               "[]"});
  e.push_back({"updateProfile", "PUT", {"api", "profiles", "{}"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 JSONValue::Object body;
                 body.emplace("model", JSONValue("m1"));
                 co_await c.updateProfile(a, v, std::move(body));
               },
               "{}", R"({"model":"m1"})", Check::details});
  // The name is an argument of its own, not part of the object passed in, and the expected body
  // shows it merged with the other keys.
  e.push_back({"createProfile", "POST", {"api", "profiles"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 JSONValue::Object body;
                 body.emplace("model", JSONValue("m1"));
                 co_await c.createProfile(a, "fast", std::move(body));
               },
               "{}", R"({"model":"m1","name":"fast"})", Check::details});
  e.push_back({"fetchModels", "GET", {"api", "models"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.fetchModels(a);
               },
               "[]"});
  e.push_back({"startLiveSession", "POST", {"api", "conversation", "{}", "live-session"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.startLiveSession(a, v, "v=0", std::nullopt);
               },
               R"({"session":{"id":"ls1"},"transport":{"sdp":"v=1"}})", R"({"sdp":"v=0"})", Check::actionText,
               "Couldn't start the call"});
  // Each event is handed over as a string of JSON, yet the expected body holds it as an object:
  // {"type":"a"} must be embedded as it is, not sent as a quoted string.
  e.push_back({"postLiveSessionEvents", "POST", {"api", "conversation", "{}", "live-session", "ls1", "events"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 std::vector<std::string> events{R"({"type":"a"})"};
                 co_await c.postLiveSessionEvents(a, v, "ls1", std::move(events));
               },
               "", R"({"events":[{"type":"a"}]})", Check::actionText, "Couldn't reach Drevan", std::nullopt, true});
  // An empty list of events still sends a request, with "events" as an empty array.
  e.push_back({"postLiveSessionEvents(session id)", "POST",
               {"api", "conversation", "c1", "live-session", "{}", "events"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.postLiveSessionEvents(a, "c1", v, std::vector<std::string>());
               },
               "", R"({"events":[]})", Check::actionText, "Couldn't reach Drevan", std::nullopt, true});
  // Ending a session hides refusals from the caller: even a 500 must not surface as an error.
  e.push_back({"endLiveSession", "DELETE", {"api", "conversation", "{}", "live-session", "ls1"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.endLiveSession(a, v, "ls1");
               },
               "", std::nullopt, Check::never});
  e.push_back({"fetchConversationList", "GET", {"api", "conversations"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.fetchConversationList(a);
               },
               "[]"});
  e.push_back({"searchConversations", "GET", {"api", "conversations", "search"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.searchConversations(a, "login", 20);
               },
               "[]"});
  // This never fails because it answers with an optional: a refusal or an unreadable reply gives
  // no value, as ListSearchAndWorkingDirectory checks.
  e.push_back({"validateWorkingDirectory", "GET", {"api", "validate-cwd"},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.validateWorkingDirectory(a, "/home/u");
               },
               R"({"valid":true})", std::nullopt, Check::never});
  // The request goes to the root page, whose path "/" splits into one empty segment. The reply
  // holds no init data, which gives no answer but is not an error.
  e.push_back({"probeTranscription", "GET", {""},
               [](const APIClient& c, std::string a, std::string) -> QCoro::Task<void> {
                 co_await c.probeTranscription(a);
               },
               "<html></html>", std::nullopt, Check::never});
  e.push_back({"fetchGitDiffFiles", "GET", {"api", "git", "diffs", "{}", "files"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.fetchGitDiffFiles<ChangedFile>(a, v, "/w", std::nullopt, std::nullopt);
               },
               "[]"});
  // The empty action only fills the position before the feature name. The name becomes part of the
  // message for 404 and 405, while 409 and 500 stay plain bad statuses.
  e.push_back({"renameConversation", "POST", {"api", "conversation", "{}", "rename"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.renameConversation(a, v, "fix-login");
               },
               R"({"slug":"fix-login"})", R"({"slug":"fix-login"})", Check::statusOnly, "", "conversation rename"});
  e.push_back({"setConversationTags", "POST", {"api", "conversation", "{}", "tags"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 std::vector<std::string> tags{"b", "a"};
                 co_await c.setConversationTags(a, v, std::move(tags));
               },
               kConversationJSON, R"({"tags":["b","a"]})"});
  e.push_back({"resolveConversationSlug", "GET", {"api", "conversation-by-slug", "{}"},
               [](const APIClient& c, std::string a, std::string v) -> QCoro::Task<void> {
                 co_await c.resolveConversationSlug(a, v);
               },
               kConversationJSON, std::nullopt, Check::statusOnly, "", "conversation by slug"});
  return e;
}

// Puts the raw value, not its encoded form, where the row has "{}", because the request side is
// decoded before the two lists are compared. Only a segment that is exactly "{}" is replaced.
std::vector<std::string> expectedSegments(const Endpoint& e, const std::string& value) {
  std::vector<std::string> out = e.segments;
  for (auto& s : out) {
    if (s == "{}") s = value;
  }
  return out;
}

// Selects the rows for the hostile values test; the other rows would only repeat the same request
// for each value.
bool takesValue(const Endpoint& e) {
  for (const auto& s : e.segments) {
    if (s == "{}") return true;
  }
  return false;
}

// Every endpoint sends its method, path, body, JSON content type and bearer token, and succeeds on 200.
TEST_F(ConversationEndpointsTest, EveryEndpointSendsItsRequest) {
  for (const auto& e : endpoints()) {
    SCOPED_TRACE(e.name);
    // The reply refers to the current row, so each pass installs its own before it makes the call.
    server.setFallback([&](const RecordedRequest&) { return HttpReply::json(200, e.okReply); });
    // The server keeps the requests of earlier rows, so the test counts from here instead of
    // expecting a total of one.
    const std::size_t before = callCount();
    const auto error = failure(e.call(client, agent(), "c1"));
    EXPECT_FALSE(error) << describe(error);
    // Exactly one more request means that the operation neither repeats its call nor makes a
    // second one. It also guarantees that lastCall has a value to dereference.
    ASSERT_EQ(callCount(), before + 1);
    const RecordedRequest r = *lastCall();
    EXPECT_EQ(r.method, e.method);
    EXPECT_EQ(decodedSegments(r.path), expectedSegments(e, "c1")) << r.path;
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    if (e.body) {
      EXPECT_EQ(platform::parseJson(r.body), platform::parseJson(*e.body)) << r.body;
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
    }
  }
}

// Refusals: each endpoint's status rule, the old-agent reading of 404/405 and the live call's 404.
TEST_F(ConversationEndpointsTest, RefusedStatusesFollowEachEndpointsRule) {
  for (const auto& e : endpoints()) {
    // 404 and 405 have special readings on some rows; 409 and 500 show that other failures of
    // those same rows still follow the general rule.
    for (int status : {404, 405, 409, 500}) {
      SCOPED_TRACE(e.name + " " + std::to_string(status));
      server.setFallback([&](const RecordedRequest&) {
        HttpReply reply = HttpReply::json(status, R"({"error":"busy now"})");
        // The trace id goes out with each refusal, but only rows checked by details look for it.
        reply.headers.push_back({"X-Trace-ID", "trace-7"});
        return reply;
      });
      const auto error = failure(e.call(client, agent(), "c1"));
      // The exceptions come before the general switch, and their order decides the result.
      // Renaming with 404 must give the message about an old agent, and would fail the badStatus
      // check if it got that far.
      if (e.check == Check::never) {
        EXPECT_FALSE(error) << describe(error);
        continue;
      }
      if (e.missingFeature && (status == 404 || status == 405)) {
        auto api = errorAs<APIError>(error);
        ASSERT_TRUE(api) << describe(error);
        EXPECT_EQ(api->errorDescription(),
                  "drevan on this VM is too old to support " + *e.missingFeature + "; upgrade drevan and try again");
        continue;
      }
      if (e.notFoundIsLiveCallGone && status == 404) {
        // The missing call has an error type of its own, so that a caller can tell it from other
        // failures. With 405 the same row must give the text "Couldn't reach Drevan: " followed by
        // the reply body.
        EXPECT_TRUE(errorAs<LiveCallNotFound>(error)) << describe(error);
        continue;
      }
      auto api = errorAs<APIError>(error);
      ASSERT_TRUE(api) << describe(error);
      switch (e.check) {
        case Check::statusOnly:
          EXPECT_EQ(api->kind(), APIError::Kind::badStatus);
          EXPECT_EQ(api->statusCode(), status);
          break;
        case Check::details:
          EXPECT_EQ(api->kind(), APIError::Kind::httpFailure);
          EXPECT_EQ(api->details().statusCode, status);
          EXPECT_EQ(api->details().traceID, "trace-7");
          // The message is the text taken out of the "error" key, not the whole JSON reply.
          EXPECT_EQ(api->details().serverMessage, "busy now");
          EXPECT_EQ(api->details().method, e.method);
          break;
        case Check::actionText:
          EXPECT_EQ(api->kind(), APIError::Kind::serverMessage);
          // Here the reply body follows the action unchanged, braces included, in contrast to the
          // extracted message of the details rule.
          EXPECT_EQ(api->text(), e.action + R"(: {"error":"busy now"})");
          break;
        // Rows with this rule have already left the pass above; the case keeps the switch complete
        // for the enum.
        case Check::never:
          break;
      }
    }
  }
}

// A 401 to a request with an app token fails by the endpoint's rule and reports the token as rejected.
TEST_F(ConversationEndpointsTest, UnauthorizedReportsTheAppToken) {
  const std::string appToken = "qrvbnd_secret";
  // This client uses the same server with another token, so the fixture's own client and its
  // "Bearer tok" stay as they are.
  APIClient withAppToken{server.baseUrl(), authWith(appToken)};
  server.setFallback([](const RecordedRequest&) { return HttpReply::json(401, R"({"error":"token revoked"})"); });
  for (const auto& e : endpoints()) {
    SCOPED_TRACE(e.name);
    std::exception_ptr error;
    // The lambda returns nothing, so the outcome of the call is kept in the variable outside while
    // the helper collects the tokens.
    const auto tokens = rejectedTokens([&] { error = failure(e.call(withAppToken, agent(), "c1")); });
    // The list must hold the token exactly once: no report and a repeated report both fail. This
    // applies to the rows that never fail too, since hiding the error must not hide the rejected
    // token.
    EXPECT_EQ(tokens, std::vector<std::string>{appToken});
    if (e.check == Check::never) {
      EXPECT_FALSE(error) << describe(error);
    } else {
      auto api = errorAs<APIError>(error);
      ASSERT_TRUE(api) << describe(error);
      // Each rule keeps the status in a different place: statusOnly in statusCode(), details in
      // the details, and actionText not at all, so there the reply body in the text has to show
      // it.
      EXPECT_TRUE(api->statusCode() == 401 || api->details().statusCode == 401 ||
                  api->text().find("token revoked") != std::string::npos)
          << api->errorDescription();
    }
  }
}

// Hostile ids, slugs and session ids stay one path segment: they never change which endpoint is reached.
TEST_F(ConversationEndpointsTest, HostileValuesStayOnePathSegment) {
  // Each value has characters that could change a request if they went out raw: "?" starts a
  // query, "#" a fragment, and a line break ends a header line. "%2F%2e%2e" looks encoded already
  // and must arrive as that literal text.
  const std::vector<std::string> hostile = {"a b",        "it's \"quoted\"", "a/b",           "../../exec",
                                            "..",         ".",               "x?y=1&z=2",     "id#frag",
                                            "l1\r\nX: 1", "--force",         "%2F%2e%2e",     "ünïcødé",
                                            "a;b,c=d",    "~tilde+plus",     "back\\slash"};
  for (const auto& e : endpoints()) {
    if (!takesValue(e)) continue;
    server.setFallback([&](const RecordedRequest&) { return HttpReply::json(200, e.okReply); });
    // A call with a plain id gives the query to compare with. Some rows have a query of their own,
    // such as the queued id or the working directory, so an empty query cannot be expected. The
    // outcome is ignored because EveryEndpointSendsItsRequest already checks it.
    failure(e.call(client, agent(), "c1"));
    const auto plainQuery = lastCall()->queryItems();
    for (const auto& value : hostile) {
      SCOPED_TRACE(e.name + " [" + value + "]");
      server.setFallback([&](const RecordedRequest&) { return HttpReply::json(200, e.okReply); });
      const std::size_t before = callCount();
      const auto error = failure(e.call(client, agent(), value));
      if (value == "." || value == "..") {
        // A dot segment would be resolved against the path by the server: refused before anything is sent.
        EXPECT_EQ(callCount(), before);
        // An operation that never fails, such as endLiveSession, must stay silent here as well: it
        // sends nothing and reports no error.
        if (e.check != Check::never) {
          EXPECT_TRUE(errorAs<APIError>(error)) << describe(error);
        }
        continue;
      }
      ASSERT_EQ(callCount(), before + 1);
      const RecordedRequest r = *lastCall();
      // The value "a/b" must come back as one segment. Had its slash gone out raw, the list would
      // be one longer and the comparison would fail.
      EXPECT_EQ(decodedSegments(r.path), expectedSegments(e, value)) << r.target;
      // This catches a value that leaks out of the path: with "x?y=1&z=2" sent raw, the items y
      // and z would appear in the query.
      EXPECT_EQ(r.queryItems(), plainQuery) << r.target;
    }
  }
}

// Without a token no "Authorization" header goes out; a bad agent URL sends nothing.
TEST_F(ConversationEndpointsTest, NoTokenNoHeaderAndBadAgentURLsSendNothing) {
  APIClient anonymous{server.baseUrl(), authWith(std::nullopt)};
  for (const auto& e : endpoints()) {
    SCOPED_TRACE(e.name);
    server.setFallback([&](const RecordedRequest&) { return HttpReply::json(200, e.okReply); });
    failure(e.call(anonymous, agent(), "c1"));
    // A missing token does not stop the request; it goes out without the header, and the agent
    // decides what to answer.
    ASSERT_TRUE(lastCall());
    EXPECT_FALSE(lastCall()->header("Authorization"));

    // The list has a scheme other than HTTP, an address without a scheme, two URLs without a host
    // and an empty string.
    for (const std::string bad : {"ftp://127.0.0.1:1", "127.0.0.1", "http://", "", "https:///path"}) {
      SCOPED_TRACE("agent URL [" + bad + "]");
      const std::size_t before = callCount();
      // The client with a valid token is used here, so the URL is the only reason for the failure.
      const auto error = failure(e.call(client, bad, "c1"));
      EXPECT_EQ(callCount(), before);
      // Operations that never fail treat a bad URL like any other failure, so for them the
      // unchanged request count is the only sign that it was refused.
      if (e.check == Check::never) {
        EXPECT_FALSE(error) << describe(error);
      } else {
        auto api = errorAs<APIError>(error);
        ASSERT_TRUE(api) << describe(error);
        EXPECT_EQ(api->kind(), APIError::Kind::badDrevanURL);
      }
    }
  }
}

// ---- Single operations ----

TEST_F(ConversationEndpointsTest, StartConversationAnswersAndSendsOnlyWhatIsGiven) {
  server.route("POST", "/api/conversations/new",
               HttpReply::json(200, R"({"status":"started","conversation_id":"c9"})"));
  const auto answer = run(client.startConversation(agent(), "hello", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(answer.status, "started");
  EXPECT_EQ(answer.conversationID, "c9");
  // Comparing the whole body shows that the absent model, directory and options are left out
  // rather than sent as null.
  EXPECT_EQ(platform::parseJson(lastCall()->body), platform::parseJson(R"({"message":"hello"})"));

  // An accepted status with a reply of the wrong shape is a decoding error, not an APIError, so
  // callers can tell a refusal from an unreadable answer.
  server.route("POST", "/api/conversations/new", HttpReply::json(200, R"({"status":5})"));
  EXPECT_TRUE(errorAs<platform::JsonError>(
      failure(client.startConversation(agent(), "hello", std::nullopt, std::nullopt, std::nullopt))));
}

TEST_F(ConversationEndpointsTest, DraftAndForkReturnTheRecordWithDates) {
  server.route("PUT", "/api/conversation/c1/draft", HttpReply::json(200, kConversationJSON));
  const auto draft = run(client.updateDraft(agent(), "c1", "m2"));
  EXPECT_EQ(draft.conversationID, "c1");
  EXPECT_EQ(draft.slug, "fix-login");
  // From 10:00:00 to 10:05:00.250 is 300 seconds plus 0.25. The result shows that dates are read
  // both with and without a fraction and that the fraction is kept.
  EXPECT_DOUBLE_EQ(draft.updatedAt.secondsSinceReference - draft.createdAt.secondsSinceReference, 300.25);

  server.route("POST", "/api/conversation/c1/fork", HttpReply::json(200, kConversationJSON));
  run(client.forkConversation(agent(), "c1", std::nullopt));
  // Without a message id the body is still an empty JSON object with its content type, not an
  // empty body.
  EXPECT_EQ(lastCall()->body, "{}");
  EXPECT_EQ(lastCall()->header("Content-Type"), "application/json");

  // A reply with status 200 is not enough: a record that cannot be read makes the call fail
  // instead of returning one that is partly filled.
  server.route("POST", "/api/conversation/c1/fork",
               HttpReply::json(200, R"({"conversation_id":"c1","created_at":"yesterday"})"));
  EXPECT_TRUE(errorAs<platform::JsonError>(failure(client.forkConversation(agent(), "c1", std::string("m1")))));
}

TEST_F(ConversationEndpointsTest, QueuedMessagesCarryTheQueuedIdAsQuery) {
  server.setFallback([](const RecordedRequest&) { return HttpReply::json(200, ""); });
  run(client.cancelQueuedMessage(agent(), "c1", std::nullopt));
  // The full target is compared, so even a bare "?" at the end would fail when no queued id is
  // given.
  EXPECT_EQ(lastCall()->target, "/api/conversation/c1/cancel-queued");
  EXPECT_FALSE(lastCall()->hasQuery);

  // The second id would break up if it were not encoded: "&" would begin another item, and "+" can
  // be read as a space. It must arrive as a single item with its text unchanged.
  for (const std::string queued : {"q1", "a b&c=d+e", "x/y?z"}) {
    run(client.cancelQueuedMessage(agent(), "c1", queued));
    EXPECT_EQ(lastCall()->queryItems(), (decltype(lastCall()->queryItems()){{"queued_id", queued}}));
    run(client.sendQueuedMessage(agent(), "c1", queued));
    EXPECT_EQ(lastCall()->path, "/api/conversation/c1/send-queued");
    EXPECT_EQ(lastCall()->queryItems(), (decltype(lastCall()->queryItems()){{"queued_id", queued}}));
    run(client.retryQueuedMessage(agent(), "c1", queued));
    EXPECT_EQ(lastCall()->queryItems(), (decltype(lastCall()->queryItems()){{"queued_id", queued}}));
  }
}

TEST_F(ConversationEndpointsTest, BackgroundJobListDecodesDatesOrFailsWhole) {
  struct Case {
    std::string reply;
    std::optional<std::size_t> count;  // none: a decoding error
  };
  // A job without "started_at" is accepted and has no start date, while a date that cannot be read
  // fails the whole list, including the good job before it. An object in place of the list is an
  // error as well.
  const std::vector<Case> cases = {
      {"[]", 0},
      {R"([{"job_id":"j1","command":"make","tail":"ok","started_at":"2026-03-01T10:00:00.5Z"},)"
       R"({"job_id":"j2","command":"npm test","tail":""}])",
       2},
      {R"([{"job_id":"j1","command":"make","tail":"","started_at":"2026-03-01T10:00:00Z"},)"
       R"({"job_id":"j2","command":"x","tail":"","started_at":"soon"}])",
       std::nullopt},
      {R"({"jobs":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server.route("GET", "/api/conversation/c1/background-jobs", HttpReply::json(200, c.reply));
    if (c.count) {
      const auto jobs = run(client.fetchBackgroundJobs(agent(), "c1"));
      EXPECT_EQ(jobs.size(), *c.count);
      // Only the second case has two jobs: the first with a fractional start date, the second
      // without any date.
      if (jobs.size() == 2) {
        EXPECT_EQ(jobs[0].jobID, "j1");
        EXPECT_TRUE(jobs[0].startedAt);
        EXPECT_FALSE(jobs[1].startedAt);
      }
    } else {
      EXPECT_TRUE(errorAs<platform::JsonError>(failure(client.fetchBackgroundJobs(agent(), "c1"))));
    }
  }
}

TEST_F(ConversationEndpointsTest, ListSearchAndWorkingDirectory) {
  // The entry has no slug, model or tags, so this also shows that a listed conversation decodes
  // without them.
  server.route("GET", "/api/conversations",
               HttpReply::json(200, R"([{"conversation_id":"c1","user_initiated":true,"archived":false,)"
                                    R"("created_at":"2026-03-01T10:00:00Z","updated_at":"2026-03-01T10:00:00Z",)"
                                    R"("working":true}])"));
  const auto list = run(client.fetchConversationList(agent()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].working, true);

  server.route("GET", "/api/conversations/search", HttpReply::json(200, "[]"));
  struct SearchCase {
    std::string query;
    int limit;
    std::string encodedQuery;
  };
  // The plus sign goes out as "%2B" because a raw one can be read as a space, and a space goes out
  // as "%20". In the last case the text "a&limit=1" must not add a second limit.
  for (const auto& c : {SearchCase{"a++", 20, "q=a%2B%2B&limit=20"},
                        SearchCase{"fix login", 5, "q=fix%20login&limit=5"},
                        SearchCase{"a&limit=1", 3, "q=a%26limit%3D1&limit=3"}}) {
    run(client.searchConversations(agent(), c.query, c.limit));
    // The encoded text is compared first, then the decoded items. The first fixes the exact form
    // and the order on the wire, the second shows that the agent reads back the original values.
    EXPECT_EQ(lastCall()->query, c.encodedQuery);
    EXPECT_EQ(lastCall()->queryItems(),
              (decltype(lastCall()->queryItems()){{"q", c.query}, {"limit", std::to_string(c.limit)}}));
  }

  struct CwdCase {
    HttpReply reply;
    std::optional<bool> expected;
  };
  // No value means that the agent gave no usable answer, which differs from false for a directory
  // it rejected. The 404 case has a readable body with "valid" set to true, so the status must be
  // checked before the body. The text "yes" does not count as a boolean.
  for (const auto& c : {CwdCase{HttpReply::json(200, R"({"valid":false})"), false},
                        CwdCase{HttpReply::json(200, R"({"valid":true,"extra":1})"), true},
                        CwdCase{HttpReply::json(404, R"({"valid":true})"), std::nullopt},
                        CwdCase{HttpReply::json(200, R"({"valid":"yes"})"), std::nullopt},
                        CwdCase{HttpReply::text(200, "ok"), std::nullopt}}) {
    server.route("GET", "/api/validate-cwd", c.reply);
    EXPECT_EQ(run(client.validateWorkingDirectory(agent(), "/home/u/my dir")), c.expected) << c.reply.body;
    EXPECT_EQ(lastCall()->queryItems(),
              (decltype(lastCall()->queryItems()){{"path", "/home/u/my dir"}}));
  }
}

TEST_F(ConversationEndpointsTest, TranscriptionProbe) {
  using T = DrevanWire::DrevanInitData::Transcription;
  // Embeds the given JSON in a script assignment, the form in which the probe has to find it
  // within the page.
  const auto page = [](const std::string& init) {
    return "<html><script>window.__DREVAN_INIT__=" + init + ";</script></html>";
  };
  struct Case {
    HttpReply reply;
    std::optional<T> expected;
  };
  // A page whose init data lacks the key means unsupported, while a key of the wrong type gives no
  // answer. The stray bytes 0xFF 0xFE are not valid UTF-8, yet the data after them must still be
  // found. The replies with 201 and 500 hold a readable page and still give no answer, so the
  // status matters as well as the content.
  const std::vector<Case> cases = {
      {HttpReply::text(200, page(R"({"transcription_available":true})"), "text/html"), T::available},
      {HttpReply::text(200, page(R"({"transcription_available":false})"), "text/html"), T::notConfigured},
      {HttpReply::text(200, page(R"({"version":"1"})"), "text/html"), T::unsupported},
      {HttpReply::text(200, page(R"({"transcription_available":"yes"})"), "text/html"), std::nullopt},
      {HttpReply::text(200, "<html>no init</html>", "text/html"), std::nullopt},
      {HttpReply::text(200, "\xff\xfe" + page(R"({"transcription_available":true})"), "text/html"), T::available},
      {HttpReply::text(204, ""), std::nullopt},
      {HttpReply::text(201, page(R"({"transcription_available":true})")), std::nullopt},
      {HttpReply::text(500, page(R"({"transcription_available":true})")), std::nullopt},
  };
  for (const auto& c : cases) {
    server.route("GET", "/", c.reply);
    EXPECT_EQ(run(client.probeTranscription(agent())), c.expected) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(lastCall()->path, "/");
  }

}

TEST_F(ConversationEndpointsTest, RenameReturnsTheSlugInForce) {
  struct Case {
    std::string reply;
    std::string expected;
  };
  // The agent may choose another slug, as in the first case, and its choice is returned. An empty
  // reply, broken JSON, a list, or a slug that is empty, missing or not a string falls back to the
  // requested name, because the rename itself was accepted.
  const std::vector<Case> cases = {
      {R"({"slug":"fix-login-2"})", "fix-login-2"},
      {"", "fix-login"},
      {"not json", "fix-login"},
      {R"(["fix-login-3"])", "fix-login"},
      {R"({"slug":""})", "fix-login"},
      {R"({"slug":7})", "fix-login"},
      {R"({"other":"x"})", "fix-login"},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/conversation/c1/rename", HttpReply::json(200, c.reply));
    EXPECT_EQ(run(client.renameConversation(agent(), "c1", "fix-login")), c.expected) << c.reply;
  }
}

TEST_F(ConversationEndpointsTest, TagsSendTheListAsGivenAndNeedARecord) {
  server.route("POST", "/api/conversation/c1/tags", HttpReply::json(200, kConversationJSON));
  const auto record = run(client.setConversationTags(agent(), "c1", {}));
  EXPECT_EQ(record.conversationID, "c1");
  // An empty list must be sent as an empty array; leaving the key out would not say that there are
  // no tags.
  EXPECT_EQ(platform::parseJson(lastCall()->body), platform::parseJson(R"({"tags":[]})"));

  // Unlike a rename, this operation has nothing to fall back on, so an accepted reply without a
  // record is an error.
  server.route("POST", "/api/conversation/c1/tags", HttpReply::json(200, R"({"ok":true})"));
  EXPECT_TRUE(errorAs<platform::JsonError>(failure(client.setConversationTags(agent(), "c1", {"x"}))));
}

}  // namespace

namespace {

// The raw-upload probe of an agent starts only once a new conversation or the conversation list was accepted.
TEST_F(ConversationEndpointsTest, RawUploadProbeFollowsOnlyAcceptedReplies) {
  // calls() leaves the probes out and requestCount() includes them, so the difference is the
  // number of probes.
  const auto probes = [&] { return server.requestCount() - callCount(); };
  server.route("GET", "/api/upload/raw", HttpReply::text(405, ""));
  server.route("POST", "/api/conversations/new", HttpReply::json(500, R"({"error":"no"})"));
  server.route("GET", "/api/conversations", HttpReply::json(502, "[]"));
  failure(client.startConversation(agent(), "hi", std::nullopt, std::nullopt, std::nullopt));
  failure(client.fetchConversationList(agent()));
  // The probe runs beside the operation, so the scheduler must become idle first. Without this, a
  // count of zero could only mean that a probe had not been sent yet.
  vs.runUntilIdle();
  EXPECT_EQ(probes(), 0u);

  server.route("GET", "/api/conversations", HttpReply::json(200, "[]"));
  run(client.fetchConversationList(agent()));
  // The list can be returned before the probe reaches the server, so the test drives the scheduler
  // until the probe shows up instead of checking at once.
  EXPECT_TRUE(vs.runUntil([&] { return probes() == 1; }));
}

}  // namespace

namespace {

TEST_F(ConversationEndpointsTest, SettingsAndProfiles) {
  // The values have different shapes, a string, an object and a list with a null, and all three
  // keys must be kept. A top-level list, as in the second reply, is a decoding error.
  server.route("GET", "/api/conversation/c1/settings",
               HttpReply::json(200, R"({"profile":"fast","thinking":{"level":2},"tools":[true,null]})"));
  const auto settings = run(client.fetchConversationSettings(agent(), "c1"));
  EXPECT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings.at("profile"), JSONValue("fast"));
  server.route("GET", "/api/conversation/c1/settings", HttpReply::json(200, R"(["profile"])"));
  EXPECT_TRUE(errorAs<platform::JsonError>(failure(client.fetchConversationSettings(agent(), "c1"))));

  // The given name wins over a "name" of the body.
  server.route("POST", "/api/profiles", HttpReply::json(201, "{}"));
  JSONValue::Object slow;
  // The name in the object differs from the argument on purpose: if the object won, the body sent
  // would hold "slow" instead of "fast".
  slow.emplace("name", JSONValue("slow"));
  slow.emplace("temperature", JSONValue(0.5));
  run(client.createProfile(agent(), "fast", slow));
  EXPECT_EQ(platform::parseJson(lastCall()->body), platform::parseJson(R"({"name":"fast","temperature":0.5})"));

  // The reason is under "message" here, whereas the table test uses "error"; both keys must end up
  // in serverMessage.
  server.route("PUT", "/api/profiles/fast", HttpReply::json(422, R"({"message":"unknown model"})"));
  JSONValue::Object unknownModel;
  unknownModel.emplace("model", JSONValue("x"));
  auto api = errorAs<APIError>(failure(client.updateProfile(agent(), "fast", unknownModel)));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->kind(), APIError::Kind::httpFailure);
  EXPECT_EQ(api->details().statusCode, 422);
  EXPECT_EQ(api->details().serverMessage, "unknown model");

  server.route("GET", "/api/profiles",
               HttpReply::json(200, R"([{"name":"fast","default":true,"model":"m1","thinking_level":"low"}])"));
  const auto profiles = run(client.fetchProfiles(agent()));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "fast");
  // The wire key is "default", which the profile exposes as isDefault.
  EXPECT_TRUE(profiles[0].isDefault);
}

// A fetched catalog is remembered for the agent; "custom" models stay out of the global copy; an empty list or a
// failed fetch stores nothing.
TEST_F(ConversationEndpointsTest, ModelsAreRememberedPerAgent) {
  auto& defaults = platform::UserDefaults::standard();
  // The key is optional, so it is dereferenced on the understanding that the fixture's agent URL
  // is one that yields a key.
  const std::string scoped = *modelCatalogKey(agent());
  const std::string lastKnown(kLastKnownModelCatalogKey);

  server.route("GET", "/api/models", HttpReply::json(200, "[]"));
  EXPECT_TRUE(run(client.fetchModels(agent())).empty());
  // Both copies are checked before anything is stored, so this step has to come first in the test.
  EXPECT_FALSE(defaults.object(scoped));
  EXPECT_FALSE(defaults.object(lastKnown));

  // With only a custom model, the agent's own copy gains one entry while the global one must stay
  // absent, not become an empty list.
  server.route("GET", "/api/models", HttpReply::json(200, R"([{"id":"mine","source":"custom","ready":true}])"));
  EXPECT_EQ(run(client.fetchModels(agent())).size(), 1u);
  EXPECT_EQ(cachedModelCatalog(agent(), defaults).size(), 1u);
  EXPECT_FALSE(defaults.object(lastKnown));

  // The mixed list separates the two copies: the agent keeps both models, and the global copy now
  // exists because of the built-in one. The second model also shows that "ready" may be missing.
  server.route("GET", "/api/models",
               HttpReply::json(200, R"([{"id":"m1","source":"builtin","ready":true},)"
                                    R"({"id":"mine","source":"custom"}])"));
  EXPECT_EQ(run(client.fetchModels(agent())).size(), 2u);
  EXPECT_EQ(cachedModelCatalog(agent(), defaults).size(), 2u);
  // The stored value is kept so that the check after the failed fetch can show that it is
  // unchanged, not merely present.
  const auto global = defaults.object(lastKnown);
  EXPECT_TRUE(global);

  // The refused reply holds an empty list that could be decoded. The copies must survive it, so
  // the status is what decides.
  server.route("GET", "/api/models", HttpReply::json(500, "[]"));
  failure(client.fetchModels(agent()));
  EXPECT_EQ(cachedModelCatalog(agent(), defaults).size(), 2u);
  EXPECT_EQ(defaults.object(lastKnown), global);
}

TEST_F(ConversationEndpointsTest, HomeDirectoryAndThinkingLevelsNeverFail) {
  auto& defaults = platform::UserDefaults::standard();
  struct HomeCase {
    HttpReply reply;
    std::optional<std::string> path;  // also what is remembered afterwards
  };
  // The successful reply has to stay last. Each case expects the remembered directory to equal its
  // own result, and a path stored earlier would still be there after a later failure. The first
  // case has a valid path under status 500, which must not be used.
  for (const auto& c : {HomeCase{HttpReply::json(500, R"({"path":"/srv"})"), std::nullopt},
                        HomeCase{HttpReply::json(200, "not json"), std::nullopt},
                        HomeCase{HttpReply::json(200, R"({"path":""})"), std::nullopt},
                        HomeCase{HttpReply::json(200, R"({"entries":[]})"), std::nullopt},
                        HomeCase{HttpReply::json(200, R"({"path":"/home/dev"})"), std::string("/home/dev")}}) {
    server.route("GET", "/api/list-directory", c.reply);
    EXPECT_EQ(run(client.fetchHomeDirectory(agent())), c.path);
    EXPECT_FALSE(lastCall()->queryItems().size());  // the agent lists its default directory
    EXPECT_EQ(cachedHomeDirectory(agent(), defaults), c.path);
  }

  struct VersionCase {
    HttpReply reply;
    std::optional<bool> lacks;
  };
  // True means that the feature is missing, and no value means that the agent did not say. A reply
  // without "capabilities" is therefore unknown, while an empty list is a definite lack. Names are
  // matched by exact case, so "Thinking-Levels" does not count.
  for (const auto& c :
       {VersionCase{HttpReply::json(404, "{}"), std::nullopt}, VersionCase{HttpReply::json(200, "{}"), std::nullopt},
        VersionCase{HttpReply::json(200, R"({"capabilities":["Thinking-Levels","x"]})"), true},
        VersionCase{HttpReply::json(200, R"({"capabilities":[]})"), true},
        VersionCase{HttpReply::json(200, R"({"capabilities":["x","thinking-levels"]})"), false}}) {
    server.route("GET", "/version", c.reply);
    EXPECT_EQ(run(client.hostLacksThinkingLevels(agent())), c.lacks);
  }
}

}  // namespace

namespace {

TEST_F(ConversationEndpointsTest, DiffFilesQueryAndNullReply) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  struct QueryCase {
    std::optional<std::string> to;
    std::optional<std::string> conversationID;
    Items items;
  };
  server.route("GET", "/api/git/diffs/d1/files", HttpReply::json(200, "[]"));
  // An empty conversation id is left out just like an absent one. The items are compared as an
  // ordered list, so the working directory comes first, then "to", then "conversation_id".
  for (const auto& c : {QueryCase{std::nullopt, std::nullopt, {{"cwd", "/w d"}}},
                        QueryCase{std::nullopt, std::string(""), {{"cwd", "/w d"}}},
                        QueryCase{std::string("abc"), std::string("c1"),
                                  {{"cwd", "/w d"}, {"to", "abc"}, {"conversation_id", "c1"}}},
                        QueryCase{std::nullopt, std::string("c1"), {{"cwd", "/w d"}, {"conversation_id", "c1"}}}}) {
    run(client.fetchGitDiffFiles<ChangedFile>(agent(), "d1", "/w d", c.to, c.conversationID));
    EXPECT_EQ(lastCall()->queryItems(), c.items);
  }

  struct BodyCase {
    std::string body;
    std::optional<std::size_t> count;  // none: a decoding error
  };
  // A reply of null stands for no files, also with white space around it, and gives an empty list.
  // An object is still an error, and so is the last entry, which lacks the required "isGenerated".
  for (const auto& c : {BodyCase{"null", 0}, BodyCase{" \r\n null \n", 0}, BodyCase{"[]", 0},
                        BodyCase{R"([{"path":"b.txt","status":"renamed","additions":1,"deletions":0,)"
                                 R"("isGenerated":false,"oldPath":"a.txt"}])",
                                 1},
                        BodyCase{R"({"files":[]})", std::nullopt},
                        BodyCase{R"([{"path":"b.txt","status":"M","additions":1,"deletions":0}])", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    server.route("GET", "/api/git/diffs/d1/files", HttpReply::json(200, c.body));
    if (c.count) {
      const auto files = run(client.fetchGitDiffFiles<ChangedFile>(agent(), "d1", "/w", std::nullopt, std::nullopt));
      EXPECT_EQ(files.size(), *c.count);
      // Only the case with the renamed file returns an entry, so its old path can be checked here
      // without looking at the case.
      if (!files.empty()) {
        EXPECT_EQ(files[0].oldPath, "a.txt");
      }
    } else {
      EXPECT_TRUE(errorAs<platform::JsonError>(
          failure(client.fetchGitDiffFiles<ChangedFile>(agent(), "d1", "/w", std::nullopt, std::nullopt))));
    }
  }
}

}  // namespace

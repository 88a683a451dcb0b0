// The raw-upload probe (once per agent and set of client services, never without a token, recorded only for HTTP 200) and the
// detailed JSON send.

#include <gtest/gtest.h>

#include <atomic>

#include "APITestSupport.h"
#include "App/Networking/API/SharedVMStore.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// A key that has not been written yet reads as an empty list, so tests can compare the result
// without a separate check for absence.
std::vector<std::string> rawUploadList() {
  return orvek::SharedAppConfiguration::sharedDefaults()
      .stringArrayForKey(orvek::SharedAppConfiguration::rawUploadSupportedDrevanURLsKey)
      .value_or(std::vector<std::string>{});
}

class RawUploadProbeTest : public apitest::APIClientFixture {
 protected:
  // The directory has to come before defaultsRoot, which takes its path. The redirected root gives
  // each test its own list of supported agents, so one test's records do not show up in another.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  // Both counters are atomic because the server's handler uses them as well as the test body, and
  // the handler may run on another thread.
  std::atomic<int> probes{0};
  std::atomic<int> status{200};

  void SetUp() override {
    // Any path without a route gets the current status and an empty body, but just the raw upload
    // path raises the counter. The status is read per request, so a test can change it between
    // calls.
    server.setFallback([this](const RecordedRequest& r) {
      if (r.path.ends_with("/api/upload/raw")) ++probes;
      return HttpReply::text(status.load(), "");
    });
  }
  // A URL of this server no other test in the process has probed.
  std::string agent(const std::string& name) const {
    return server.baseUrl() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
  }
  // Runs the client's work until the agent URL is in the list.
  bool recorded(const std::string& url) {
    // The list is read again on each check, because the record is written by work that runs after
    // the probe call has returned.
    return vs.runUntil([&] {
      auto list = rawUploadList();
      return std::find(list.begin(), list.end(), url) != list.end();
    });
  }
};

// Both calls are made before any work runs, so the second one has to be held back while the first
// is still under way and the list is still empty.
TEST_F(RawUploadProbeTest, ProbesOnceAndRecordsTheAgent) {
  const std::string ok = agent("ok");
  client.probeRawUploadSupportIfNeeded(ok);
  client.probeRawUploadSupportIfNeeded(ok);
  ASSERT_TRUE(recorded(ok));
  // Running until idle gives a second probe, if one had been queued, the chance to reach the
  // server before the count is checked.
  vs.runUntilIdle();
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(rawUploadList(), std::vector<std::string>{ok});
  auto probe = server.lastRequest();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->method, "GET");
  EXPECT_EQ(probe->path, "/ProbesOnceAndRecordsTheAgent-ok/api/upload/raw");
  EXPECT_EQ(probe->header("Authorization"), "Bearer tok");
  EXPECT_TRUE(probe->header("X-Orvek-Client"));  // sent through Net, with the client headers
}

// The direct probe just returns its answer. It does not write the list, which is still empty at
// the end although the first row was a 200.
TEST_F(RawUploadProbeTest, ProbeAnswersTable) {
  // Success in general is not enough: 204 is a 2xx status too and still counts as not supported.
  const std::vector<std::pair<int, bool>> cases = {{200, true}, {204, false}, {404, false}, {405, false}, {500, false}};
  for (const auto& [code, supported] : cases) {
    SCOPED_TRACE(code);
    status = code;
    EXPECT_EQ(run(APIClient::probeRawUpload(net, agent("direct"), "tok")), supported);
  }
  // A refused connection and a malformed URL both give false instead of an error, so a caller
  // needs no error handling for an agent that cannot be reached.
  EXPECT_FALSE(run(APIClient::probeRawUpload(net, "http://127.0.0.1:1", "tok")));
  EXPECT_FALSE(run(APIClient::probeRawUpload(net, "not a url", "tok")));
  EXPECT_TRUE(rawUploadList().empty());
}

// Marking the same agent twice leaves one entry. The list is consulted before sending, so an agent
// recorded earlier causes no request.
TEST_F(RawUploadProbeTest, AListedAgentIsNotProbed) {
  const std::string listed = agent("listed");
  orvek::SharedVMStore::markRawUploadSupported(listed);
  orvek::SharedVMStore::markRawUploadSupported(listed);
  EXPECT_EQ(rawUploadList(), std::vector<std::string>{listed});
  client.probeRawUploadSupportIfNeeded(listed);
  vs.runUntilIdle();
  EXPECT_EQ(server.requestCount(), 0u);
}

// A call without a token must not use up the agent's single probe. If it did, the second call
// below would send nothing and the URL would not be recorded.
TEST_F(RawUploadProbeTest, ATokenlessCallLeavesTheAgentToALaterOne) {
  const std::string url = agent("later");
  auth->setToken("A", std::nullopt);
  client.probeRawUploadSupportIfNeeded(url);
  vs.runUntilIdle();
  EXPECT_EQ(server.requestCount(), 0u);
  auth->setToken("A", std::string("tok"));
  client.probeRawUploadSupportIfNeeded(url);
  ASSERT_TRUE(recorded(url));
  EXPECT_EQ(probes.load(), 1);
}

class JSONSendTest : public apitest::APIClientFixture {};

// The path is given already escaped and reaches the server as "fast%20one", without being escaped
// a second time. The body is sent as it was passed in, with a JSON content type.
TEST_F(JSONSendTest, SendsTheObjectAndChecksTheReplyInDetail) {
  server.route("PUT", "/api/profiles/fast%20one", [](const RecordedRequest&) {
    HttpReply reply = HttpReply::json(409, R"({"error":"profile exists"})");
    reply.headers.push_back({"X-Trace-ID", "tr-9"});
    return reply;
  });
  // The error joins parts of the reply and of the request: status and trace id come from the
  // reply, the method from the request, and the description puts the body's "error" text after the
  // status.
  auto e = errorOf<APIError>(
      client.sendJSONObject(server.baseUrl(), "PUT", "/api/profiles/fast%20one", R"({"model":"m"})"));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind(), APIError::Kind::httpFailure);
  EXPECT_EQ(e->details().statusCode, 409);
  EXPECT_EQ(e->details().traceID, "tr-9");
  EXPECT_EQ(e->details().method, "PUT");
  EXPECT_EQ(e->errorDescription(), "HTTP 409: profile exists");
  auto r = server.lastRequest();
  EXPECT_EQ(r->body, R"({"model":"m"})");
  EXPECT_EQ(r->header("Content-Type"), "application/json");

  // Any reply with this 201 status passes like a 200 would, and an empty object is enough as its
  // body.
  server.route("POST", "/api/profiles", HttpReply::json(201, "{}"));
  EXPECT_NO_THROW(run(client.sendJSONObject(server.baseUrl(), "POST", "/api/profiles", "{}")));
  // A base URL that cannot be used fails with a kind of its own, so callers can tell it apart from
  // an HTTP failure.
  EXPECT_EQ(errorOf<APIError>(client.sendJSONObject("nope", "POST", "/x", "{}"))->kind(),
            APIError::Kind::badDrevanURL);
}

}  // namespace

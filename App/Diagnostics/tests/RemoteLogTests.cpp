/*
 * Runs the remote log against a loopback HTTP server while a virtual clock decides when its timers
 * fire, so delays of seconds or minutes are checked to the millisecond without real waiting. A
 * test configures the log, appends entries, advances the clock to the moment an upload is due and
 * then waits for the count of finished uploads, since the transfer itself goes over a real socket.
 * What reached the service is read from the recorded requests, and what was kept back from the
 * log's own buffer. Together the tests pin down buffering and redaction, batching, retry delays,
 * the restricted uploads made without a token, and changes made while a request is in flight.
 */
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/ClientIdentity.h"
#include "App/Diagnostics/CrashReporter.h"
#include "App/Networking/Net.h"
#include "App/Networking/RemoteLog.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackListener.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

using orvek::RemoteLog;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// An entry as the service received it. attrs is nullopt when the JSON object has no such key,
// which keeps a missing attribute object distinct from an empty one.
struct SentEntry {
  std::string level;
  std::string msg;
  std::string time;
  std::optional<std::map<std::string, std::string>> attrs;
};

// Entries come back in the order of the request's array, so tests can check the upload order by
// index. level, msg and time are read as required keys; attrs alone may be absent.
std::vector<SentEntry> sentEntries(const RecordedRequest& request) {
  std::vector<SentEntry> out;
  const auto root = platform::parseJson(request.body);
  for (const auto& e : root.at("entries").as_array()) {
    const auto& o = e.as_object();
    SentEntry entry{std::string(o.at("level").as_string()), std::string(o.at("msg").as_string()),
                    std::string(o.at("time").as_string()), std::nullopt};
    if (const auto* attrs = o.if_contains("attrs")) {
      entry.attrs.emplace();
      for (const auto& [k, v] : attrs->as_object()) (*entry.attrs)[std::string(k)] = std::string(v.as_string());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// A virtual clock, a loopback service that answers the log uploads as scripted (200 once the script is used up),
// and a log on an executor of its own.
struct RemoteLogHarness {
  // The server's handler uses these, so they outlive it.
  std::mutex mutex;
  // Handlers parked by hold() wait on this until release() clears the flag and wakes them.
  std::condition_variable released;
  // Replies are taken from the front, one per request. Guarded by mutex, as holdReplies is,
  // because the test fills it while the server's handler may be reading it.
  std::deque<HttpReply> script;
  bool holdReplies = false;
  // Goes up as soon as a request enters the handler, before any hold, so a test can tell that an
  // upload is in flight. Atomic because tests read it without taking the mutex.
  std::atomic<int> arrived{0};

  // Declared before the server, executor and log so that the virtual scheduler is installed before
  // they are built and, as members are destroyed in reverse order, is still there when they go.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  platform::SerialExecutor executor{"remote-log-test"};
  // The last member, so the harness drops its reference to the log before the executor it was
  // created on is destroyed.
  std::shared_ptr<RemoteLog> log =
      RemoteLog::create(executor, {}, orvek::Net::makeServices({}, nullptr, orvek::ClientIdentity::current()));

  RemoteLogHarness() {
    server.route("POST", "/api/ios/logs", [this](const RecordedRequest&) {
      std::unique_lock lock(mutex);
      ++arrived;
      // Waiting gives up the mutex, so answer(), hold() and release() can still take it during a
      // held request. The script is read only after the wait, so a reply queued in the meantime is
      // still used.
      released.wait(lock, [this] { return !holdReplies; });
      if (script.empty()) return HttpReply::json(200, "{}");
      HttpReply reply = std::move(script.front());
      script.pop_front();
      return reply;
    });
  }
  // Runs before the members are destroyed, so a handler left waiting by a test that ended early
  // can return before the server is torn down.
  ~RemoteLogHarness() { release(); }

  void answer(HttpReply reply) {
    std::lock_guard lock(mutex);
    script.push_back(std::move(reply));
  }
  void hold() {
    std::lock_guard lock(mutex);
    holdReplies = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      holdReplies = false;
    }
    released.notify_all();
  }

  // The configuration has taken effect when this returns, because runTask drives the scheduler
  // until the task is done. A nullopt token sets the base URL alone.
  void configure(std::optional<std::string> token) {
    testsupport::runTask(vs, log->configure(server.baseUrl(), std::move(token)));
  }
  // Returns once the append has completed, unlike log->post(), after which a test has to run the
  // scheduler before it moves the clock.
  void append(const std::string& msg, std::optional<RemoteLog::Attributes> attrs = std::nullopt) {
    testsupport::runTask(vs, log->append(RemoteLog::Level::info, msg, std::move(attrs)));
  }
  std::vector<RemoteLog::Entry> buffered() { return testsupport::runTask(vs, log->bufferedEntries()); }
  // n is the running total since the log was created, not a number of further uploads. Failed
  // uploads count as well, so a 503 or a refused connection also satisfies the wait. A failed
  // assertion here leaves only this helper, and the calling test goes on.
  void waitForUploads(std::uint64_t n) {
    ASSERT_TRUE(vs.runUntil([&] { return log->finishedUploads() >= n; })) << "upload " << n << " did not finish";
  }
  std::vector<RecordedRequest> requests() const { return server.requests(); }
};

// The body is the same for every status, so in the tests only the status and the header can
// account for a difference in behaviour.
HttpReply withModeHeader(int status) {
  HttpReply reply = HttpReply::text(status, "too large");
  reply.headers.emplace_back("X-Orvek-IOS-Logs-Mode", "preauth");
  return reply;
}

}  // namespace

TEST(RemoteLogBuffer, KeepsTheNewest200AndSendsNothingWithoutABaseURL) {
  // configure() is not called here. Of the entries m0 to m249 the oldest 50 are pushed out, which
  // leaves m50 at the front.
  RemoteLogHarness h;
  for (int i = 0; i < 250; ++i) h.log->post(RemoteLog::Level::info, "m" + std::to_string(i));
  h.vs.runUntilIdle();
  // A minute is far beyond the two-second flush delay, so an upload would have been seen by now.
  h.vs.advance(60);
  const auto entries = h.buffered();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().msg, "m50");
  EXPECT_EQ(entries.back().msg, "m249");
  EXPECT_EQ(h.server.requestCount(), 0u);
}

TEST(RemoteLogBuffer, EntriesCarryBaseAttributesUnderTheCallersAndNoCredentials) {
  RemoteLogHarness h;
  platform::LogCapture captured;
  testing::internal::CaptureStdout();
  h.log->post(RemoteLog::Level::warn, "first");
  h.log->post(RemoteLog::Level::info, "local copy Bearer abc.def");
  // The local copy goes to the app's own log, redacted, and nothing to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(captured.messages("RemoteLog"),
            (std::vector<std::string>{"first", "local copy Bearer <redacted>"}));
  // The caller gives "platform" a value of its own, which must win over the base attribute of that
  // name, while the other base attributes stay.
  h.log->post(RemoteLog::Level::error, "second", RemoteLog::Attributes{{"platform", "mine"}, {"screen", "chat"}});
  h.append(std::string(5000, 'x'));
  h.append("retry with Authorization: Bearer abc.def and qrvbnd_0123456789abcdef",
           RemoteLog::Attributes{{"url", "https://host/path?token=hunter2&x=1"}, {"cookie", "Cookie: sid=s3cret"}});

  auto entries = h.buffered();
  // Removes the entry used for the local-copy check. The indexes below are then 0 for "first", 1
  // for "second", 2 for the long message and 3 for the one with secrets.
  entries.erase(entries.begin() + 1);
  ASSERT_EQ(entries.size(), 4u);
  const auto base = orvek::ClientIdentity::logAttributes();
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_EQ(entries[0].attrs, base);
  EXPECT_EQ(entries[1].level, "error");
  auto expected = base;
  expected["platform"] = "mine";
  expected["screen"] = "chat";
  EXPECT_EQ(entries[1].attrs, expected);
  EXPECT_EQ(base.at("platform"), "linux");
  EXPECT_NE(entries[0].id, entries[1].id);
  // The 5000 characters appended are cut to 4000 on the way into the buffer.
  EXPECT_EQ(entries[2].msg, std::string(4000, 'x'));

  const QRegularExpression timeForm(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  EXPECT_TRUE(timeForm.match(QString::fromStdString(entries[0].time)).hasMatch()) << entries[0].time;
  EXPECT_EQ(RemoteLog::formatTime(0), "1970-01-01T00:00:00.000Z");
  // Milliseconds are cut, not rounded: .0899 s is 89.9 ms and gives .089. For times before 1970
  // the second is taken downwards, so -0.5 becomes 59.500 of the minute before the epoch.
  EXPECT_EQ(RemoteLog::formatTime(1781234567.0899), "2026-06-12T03:22:47.089Z");
  EXPECT_EQ(RemoteLog::formatTime(-0.5), "1969-12-31T23:59:59.500Z");

  // Each secret was passed in a different form: a bearer value, a bare token, a URL query
  // parameter and a cookie. Neither the message nor an attribute may still hold one of them.
  for (const std::string secret : {"abc.def", "qrvbnd_0123456789abcdef", "hunter2", "s3cret"}) {
    EXPECT_EQ(entries[3].msg.find(secret), std::string::npos) << secret;
    for (const auto& [key, value] : *entries[3].attrs) EXPECT_EQ(value.find(secret), std::string::npos) << key;
  }
}

TEST(RemoteLogUpload, QuickAppendsShareOneUploadTwoSecondsAfterTheFirst) {
  RemoteLogHarness h;
  h.configure("qrvbnd_token1");
  for (int i = 0; i < 4; ++i) {
    h.append("a" + std::to_string(i));
    // The steps add up to 0.5 + 0.5 + 0.5 + 0.499 = 1.999 s after the first append, just short of
    // the flush. If later appends restarted the delay, the upload would not come 1 ms later.
    h.vs.advance(i < 3 ? 0.5 : 0.499);
  }
  EXPECT_EQ(h.log->finishedUploads(), 0u);
  // Two seconds after the first append.
  h.vs.advance(0.001);
  h.waitForUploads(1);
  EXPECT_EQ(h.server.requestCount(), 1u);
  const auto request = h.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer qrvbnd_token1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_TRUE(request.header("X-Orvek-Client").has_value());
  const auto sent = sentEntries(request);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].msg, "a0");
  EXPECT_EQ(sent[3].msg, "a3");
  EXPECT_EQ(sent[0].attrs, orvek::ClientIdentity::logAttributes());
  EXPECT_TRUE(h.buffered().empty());
  // With the buffer emptied by the accepted upload, no further request may follow.
  h.vs.advance(120);
  EXPECT_EQ(h.server.requestCount(), 1u);
}

TEST(RemoteLogUpload, LargeBuffersGoInBatchesOfAHundredOneSecondApart) {
  RemoteLogHarness h;
  h.configure("qrvbnd_token1");
  for (int i = 0; i < 150; ++i) h.log->post(RemoteLog::Level::info, "e" + std::to_string(i));
  // The posts have to be taken in before the clock moves, since the flush delay starts with the
  // first entry that arrives.
  h.vs.runUntilIdle();
  h.vs.advance(2);
  h.waitForUploads(1);
  // The pause is counted from the end of the first upload: nothing at 0.999 s, the remaining 50
  // entries at 1 s.
  h.vs.advance(0.999);
  EXPECT_EQ(h.server.requestCount(), 1u);
  h.vs.advance(0.001);
  h.waitForUploads(2);
  const auto requests = h.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto first = sentEntries(requests[0]);
  const auto second = sentEntries(requests[1]);
  ASSERT_EQ(first.size(), 100u);
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(first.front().msg, "e0");
  EXPECT_EQ(second.front().msg, "e100");
  EXPECT_EQ(second.back().msg, "e149");
  EXPECT_TRUE(h.buffered().empty());
}

TEST(RemoteLogUpload, WithoutATokenOnlyAllowedKindsGoOneAtATimeTrimmed) {
  RemoteLogHarness h;
  for (int i = 0; i < 10; ++i) {
    std::optional<RemoteLog::Attributes> attrs;
    // The only entry with a kind. Its message and signal are longer than the limits and one key is
    // off the list, so this single entry shows the choice of entries, the trimming and the key
    // filter together.
    if (i == 2) {
      attrs = RemoteLog::Attributes{{"kind", "crash"},
                                    {"signal", std::string(40, '9')},
                                    {"screen", "chat"},
                                    {"exception_reason", "not on the list"}};
    }
    h.append(i == 2 ? std::string(5000, 'c') : "plain " + std::to_string(i), attrs);
  }
  h.configure(std::nullopt);  // base URL, no token
  h.vs.advance(2);           // the flush the first append scheduled
  h.waitForUploads(1);
  // Nine plain entries are still buffered, yet they must not cause another request, however long
  // the log waits without a token.
  h.vs.advance(120);
  ASSERT_EQ(h.server.requestCount(), 1u);
  const auto request = h.requests().at(0);
  EXPECT_FALSE(request.header("Authorization").has_value());
  const auto sent = sentEntries(request);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg, std::string(3000, 'c'));
  ASSERT_TRUE(sent[0].attrs);
  // Holds for the base attributes too, as they are merged into the entry before it is filtered.
  for (const auto& [key, value] : *sent[0].attrs) {
    EXPECT_EQ(RemoteLog::preauthAttrKeys().count(key), 1u) << key;
    EXPECT_LE(value.size(), 32u) << key;
  }
  EXPECT_EQ(sent[0].attrs->at("kind"), "crash");
  EXPECT_EQ(sent[0].attrs->at("signal"), std::string(32, '9'));
  EXPECT_EQ(sent[0].attrs->at("platform"), "linux");

  // "plain 0" and "plain 1" take the first two places and the entry from i == 2 has been sent, so
  // index 2 is "plain 3". Entries that may not go out yet stay in the buffer in order.
  const auto left = h.buffered();
  ASSERT_EQ(left.size(), 9u);
  EXPECT_EQ(left[2].msg, "plain 3");
}

TEST(RemoteLogUpload, ServiceCanAskForPreauthenticationUploads) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool switches;
  };
  // The switch takes both the mode header and a 400 or 413. Either one without the other is
  // treated like any failed upload and retried with the token.
  const std::vector<Case> cases = {
      {"413 with the mode header", withModeHeader(413), true},
      {"400 with the mode header", withModeHeader(400), true},
      {"413 without the header", HttpReply::text(413, "too large"), false},
      {"500 with the mode header", withModeHeader(500), false},
      {"401", HttpReply::text(401, "no"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that the forced mode, the script and the upload count start
    // afresh.
    RemoteLogHarness h;
    h.configure("qrvbnd_token1");
    h.answer(c.reply);
    h.append("ordinary");
    h.append("crashed", RemoteLog::Attributes{{"kind", "crash"}});
    h.vs.advance(2);
    h.waitForUploads(1);
    if (c.switches) {
      // At once, without moving the clock: the allowed entry alone, without the credential.
      h.waitForUploads(2);
      const auto requests = h.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_FALSE(requests[1].header("Authorization").has_value());
      const auto sent = sentEntries(requests[1]);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].msg, "crashed");
      EXPECT_TRUE(testsupport::runTask(h.vs, h.log->isForcingPreauth()));
      // Back to authenticated uploads only with the next configuration.
      // (after the flush that the accepted entry scheduled, 1 s later)
      h.configure("qrvbnd_token1");
      h.vs.advance(1);
      h.waitForUploads(3);
      EXPECT_EQ(h.requests().at(2).header("Authorization"), "Bearer qrvbnd_token1");
      // This entry was held back while uploads were restricted and goes out once the token is in
      // use again.
      EXPECT_EQ(sentEntries(h.requests().at(2)).at(0).msg, "ordinary");
    } else {
      // The retry is due 30 s after the failed upload: nothing at 29.999 s, one request at 30 s,
      // with the full batch and the same token.
      h.vs.advance(29.999);
      EXPECT_EQ(h.server.requestCount(), 1u);
      h.vs.advance(0.001);
      h.waitForUploads(2);
      const auto requests = h.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].header("Authorization"), "Bearer qrvbnd_token1");
      EXPECT_EQ(sentEntries(requests[1]).size(), 2u);
      EXPECT_FALSE(testsupport::runTask(h.vs, h.log->isForcingPreauth()));
    }
  }
}

TEST(RemoteLogUpload, AFailedUploadIsRetriedAfterThirtySecondsNotSooner) {
  RemoteLogHarness h;
  h.configure("qrvbnd_token1");
  h.answer(HttpReply::text(503, "busy"));
  h.append("kept");
  h.vs.advance(2);
  h.waitForUploads(1);
  h.vs.advance(10);
  // A new configuration does not bring the pending retry forward.
  h.configure("qrvbnd_token2");
  h.append("later");
  // With the 10 s already passed this makes 29.999 s since the failure. Neither the new
  // configuration nor the new entry, whose own flush would be due after 2 s, may cause an earlier
  // request.
  h.vs.advance(19.999);
  EXPECT_EQ(h.server.requestCount(), 1u);
  h.vs.advance(0.001);
  h.waitForUploads(2);
  const auto sent = sentEntries(h.requests().at(1));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].msg, "kept");
  // The token is the one in force when the retry is sent, not the one the first attempt used.
  EXPECT_EQ(h.requests().at(1).header("Authorization"), "Bearer qrvbnd_token2");
}

TEST(RemoteLogUpload, ATransferFailureKeepsTheBatchForTheRetry) {
  RemoteLogHarness h;
  const testsupport::RefusingLoopbackPort offline;
  testsupport::runTask(h.vs, h.log->configure(offline.baseUrl(), std::string("qrvbnd_token1")));
  h.append("kept");
  h.vs.advance(2);
  h.waitForUploads(1);
  // A refused connection ends the upload without a reply, and the entry has to stay in the buffer.
  EXPECT_EQ(h.buffered().size(), 1u);
  testsupport::runTask(h.vs, h.log->configure(h.server.baseUrl(), std::string("qrvbnd_token1")));
  h.vs.advance(30);
  h.waitForUploads(2);
  // Two uploads finished but the server saw one, because the first went to the refusing port.
  EXPECT_EQ(h.server.requestCount(), 1u);
  EXPECT_TRUE(h.buffered().empty());
}

TEST(RemoteLogUpload, AnInvalidBaseURLStopsWithoutRetrying) {
  RemoteLogHarness h;
  // The blank in the host makes the address unusable, so no request can be built from it.
  testsupport::runTask(h.vs, h.log->configure(std::string("http://exa mple"), std::string("qrvbnd_token1")));
  h.append("kept");
  h.vs.advance(2);
  // The outcome is nothingToSend although an entry is waiting. No upload is counted and no retry
  // follows, but the entry is kept.
  EXPECT_EQ(testsupport::runTask(h.vs, h.log->upload()), RemoteLog::UploadOutcome::nothingToSend);
  h.vs.advance(120);
  EXPECT_EQ(h.log->finishedUploads(), 0u);
  EXPECT_EQ(h.buffered().size(), 1u);
}

TEST(RemoteLogUpload, EntriesAppendedDuringAnUploadSurviveIt) {
  RemoteLogHarness h;
  h.configure("qrvbnd_token1");
  h.append("before");
  // Set before the clock reaches the flush, so that the handler stops with the request open.
  h.hold();
  h.answer(withModeHeader(413));
  h.vs.advance(2);
  // Waits for the arrival, not for a finished upload, which cannot come before release().
  ASSERT_TRUE(h.vs.runUntil([&] { return h.arrived.load() == 1; }));
  // While the request is in flight: a second attempt is refused, appends and a token change go through.
  EXPECT_EQ(testsupport::runTask(h.vs, h.log->upload()), RemoteLog::UploadOutcome::busy);
  h.append("during", RemoteLog::Attributes{{"kind", "hang"}});
  h.configure("qrvbnd_token2");
  h.release();
  h.waitForUploads(1);
  // The 413 answered a request with the old token: no switch, a retry in 30 s, both entries kept.
  EXPECT_FALSE(testsupport::runTask(h.vs, h.log->isForcingPreauth()));
  ASSERT_EQ(h.buffered().size(), 2u);
  h.vs.advance(30);
  h.waitForUploads(2);
  const auto sent = sentEntries(h.requests().at(1));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].msg, "during");
  EXPECT_TRUE(h.buffered().empty());
}

TEST(RemoteLogUpload, CrashReportsReachTheServiceBeforeSignIn) {
  RemoteLogHarness h;
  orvek::CrashDiagnostic crash;
  crash.metaData = {"1.4", "12.5", "x86_64"};
  crash.signal = 11;
  crash.exceptionReason = orvek::CrashDiagnostic::ExceptionReason{"std::logic_error", "token=abc&Bearer xyz"};
  orvek::DiagnosticPayload payload;
  payload.crashDiagnostics.push_back(crash);
  // A second report, of a kind that may not be sent without a token. It shows below that the crash
  // goes out alone.
  payload.cpuExceptionDiagnostics.push_back({crash.metaData, 1, 1, ""});
  h.configure(std::nullopt);
  orvek::CrashReporter::deliver({payload}, *h.log);
  // deliver() does not wait for the log, so its entries have to be taken in before the clock
  // moves.
  h.vs.runUntilIdle();
  h.vs.advance(2);
  h.waitForUploads(1);
  h.vs.advance(120);
  ASSERT_EQ(h.server.requestCount(), 1u);
  const auto sent = sentEntries(h.requests().at(0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].level, "error");
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // without fixing the rest.
  EXPECT_EQ(sent[0].msg.rfind("[crash] kind=crash appVersion=1.4 os=12.5 device=x86_64\nsignal=11\n", 0), 0u);
  EXPECT_EQ(sent[0].attrs->at("signal"), "11");
  EXPECT_EQ(sent[0].attrs->count("exception_reason"), 0u);  // not among the pre-authentication keys
  // "xyz" was the bearer value in the exception reason. The whole body is searched, so it may not
  // appear in the message or in an attribute.
  EXPECT_EQ(h.requests().at(0).body.find("xyz"), std::string::npos);
  const auto left = h.buffered();
  // The CPU report, logged as a warning, waits in the buffer.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].level, "warn");
}

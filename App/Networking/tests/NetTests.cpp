// The HTTP path end to end against a loopback server: stamped headers, inspector records, the token-rejected
// notification, failures, streams, uploads and downloads. Time runs on a virtual clock.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "Platform/BundleInfo.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::NetInspector;
using platform::UrlError;
using platform::UrlErrorCode;
using platform::UrlRequest;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

const std::string appToken = std::string(platform::kAppTokenPrefix) + "live-token-1";

class NetPathTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  // The services of the path: this test's notification centre and inspector, the running build's identity.
  platform::NotificationCenter center;
  platform::AppContext context{platform::AppContext::Services{.scheduler = &vs, .notificationCenter = &center}};
  std::shared_ptr<NetInspector> recorder = std::make_shared<NetInspector>(context);
  NetInspector& inspector = *recorder;
  orvek::Net::ServicesPtr net = orvek::Net::makeServices(context, recorder, orvek::ClientIdentity::current());
  std::vector<std::string> rejectedTokens;
  platform::ScopedObserver observer{
      center,
      center.addObserver(
          std::string(orvek::Net::tokenRejectedNotification), nullptr, platform::DeliveryQueue::postingThread,
          [this](const platform::Notification& n) {
            const auto* token = n.value<std::string>("token");
            rejectedTokens.push_back(token ? *token : "<no token>");
            EXPECT_EQ(n.object, nullptr);
          })};


  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }

  // The newest finished entry with this note.
  const NetInspector::Entry* recentWithNote(const std::string& note) const {
    for (const auto& e : inspector.recent()) {
      if (e.note == note) return &e;
    }
    return nullptr;
  }
  const NetInspector::Entry* inFlightWithNote(const std::string& note) const {
    for (const auto& e : inspector.inFlight()) {
      if (e.note == note) return &e;
    }
    return nullptr;
  }

  static orvek::Net::CallOptions note(std::string text) {
    orvek::Net::CallOptions options;
    options.note = std::move(text);
    return options;
  }

  // A URL on a loopback port where nothing listens any more.
  static QUrl refusedUrl() {
    auto gone = std::make_unique<testsupport::LoopbackHttpServer>();
    const QUrl url = gone->url("/nothing");
    gone.reset();
    return url;
  }

  void expectClientHeaders(const RecordedRequest& sent, const std::optional<std::string>& ownUserAgent = {}) {
    EXPECT_EQ(sent.header("User-Agent"), ownUserAgent.value_or(orvek::ClientIdentity::userAgent()));
    EXPECT_EQ(sent.header("X-Orvek-Client"), orvek::ClientIdentity::clientHeaderValue());
    EXPECT_EQ(sent.header("X-Orvek-Build-Number"), orvek::ClientIdentity::build());
    EXPECT_EQ(sent.header("X-Orvek-Build-Commit"), orvek::ClientIdentity::gitCommit());
  }
};

struct ExchangeCase {
  const char* name;
  int status;
  std::optional<std::string> authorization;
  std::optional<std::string> userAgent;  // the caller's own
  std::optional<std::string> expectedRejectedToken;
};

TEST_F(NetPathTest, StampsHeadersRecordsTheExchangeAndReportsOnlyRejectedAppTokens) {
  const std::vector<ExchangeCase> cases = {
      {"app token refused", 401, "Bearer " + appToken, std::nullopt, appToken},
      {"other scheme", 401, "Basic " + appToken, std::nullopt, std::nullopt},
      {"scheme in lower case", 401, "bearer " + appToken, std::nullopt, std::nullopt},
      {"token without the app prefix", 401, "Bearer github-token-1", std::nullopt, std::nullopt},
      {"no authorization", 401, std::nullopt, std::nullopt, std::nullopt},
      {"forbidden is no rejection", 403, "Bearer " + appToken, std::nullopt, std::nullopt},
      {"server error is an answer", 500, "Bearer " + appToken, std::nullopt, std::nullopt},
      {"own user agent is kept", 200, std::nullopt, "custom-agent/9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rejectedTokens.clear();
    const std::string body = std::string("reply to ") + c.name;
    server.route("POST", "/api/thing", HttpReply::text(c.status, body));

    UrlRequest request(server.url("/api/thing?x=1&y=a%2Bb"));
    request.httpMethod = "POST";
    request.httpBody = QByteArray("{\"k\":1}");
    request.setHeader("X-Orvek-Client", "forged");
    request.setHeader("X-Orvek-Build-Number", "forged");
    if (c.authorization) request.setHeader("Authorization", *c.authorization);
    if (c.userAgent) request.setHeader("User-Agent", *c.userAgent);
    const UrlRequest original = request;

    const auto result = run(orvek::Net::data(net, request, note(c.name)));

    EXPECT_EQ(result.response.statusCode, c.status);
    EXPECT_EQ(result.data.toStdString(), body);
    EXPECT_EQ(request.headers, original.headers) << "the caller's request is never changed";
    expectClientHeaders(*server.lastRequest(), c.userAgent);
    EXPECT_EQ(server.lastRequest()->header("Authorization"), c.authorization);

    if (c.expectedRejectedToken) {
      EXPECT_EQ(rejectedTokens, std::vector<std::string>{*c.expectedRejectedToken});
    } else {
      EXPECT_TRUE(rejectedTokens.empty());
    }

    const auto* entry = recentWithNote(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(inFlightWithNote(c.name), nullptr);
    EXPECT_EQ(entry->method, "POST");
    EXPECT_EQ(entry->kind, NetInspector::Kind::data);
    EXPECT_EQ(entry->host, "127.0.0.1");
    EXPECT_EQ(entry->path, "/api/thing");
    EXPECT_EQ(entry->query, "x=1&y=a%2Bb");
    EXPECT_EQ(entry->url, server.baseUrl() + "/api/thing?x=1&y=a%2Bb");
    EXPECT_EQ(entry->status, c.status);
    EXPECT_EQ(entry->requestBytes, 7);
    EXPECT_EQ(entry->responseBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(entry->error, std::nullopt);
    ASSERT_TRUE(entry->endedAt.has_value());
    EXPECT_GE(*entry->endedAt, entry->startedAt);
  }
}

TEST_F(NetPathTest, EveryQualifyingRejectionPostsAgain) {
  server.route("GET", "/whoami", HttpReply::text(401, "no"));
  UrlRequest request(server.url("/whoami"));
  request.setHeader("Authorization", "Bearer " + appToken);
  run(orvek::Net::data(net, request));
  run(orvek::Net::data(net, request));
  EXPECT_EQ(rejectedTokens, (std::vector<std::string>{appToken, appToken}));
}

TEST_F(NetPathTest, SendsThroughTheServicesSessionAndRecordsOnlyWithAnInspector) {
  server.route("GET", "/quiet", HttpReply::text(401, "no"));
  UrlRequest request(server.url("/quiet"));
  request.setHeader("Authorization", "Bearer " + appToken);

  // No inspector: the exchange still carries the client headers and its rejection, and leaves no entry.
  auto session = platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral());
  auto own = platform::AppContext(
      platform::AppContext::Services{.scheduler = &vs, .urlSession = session, .notificationCenter = &center});
  const auto bare = orvek::Net::makeServices(own, nullptr, orvek::ClientIdentity::current());
  const auto completedBefore = inspector.totalCompleted();
  EXPECT_EQ(run(orvek::Net::data(bare, request, note("unrecorded"))).response.statusCode, 401);
  expectClientHeaders(*server.lastRequest());
  EXPECT_EQ(rejectedTokens, std::vector<std::string>{appToken});
  vs.pump();
  EXPECT_EQ(recentWithNote("unrecorded"), nullptr);
  EXPECT_EQ(inspector.totalCompleted(), completedBefore);

  // An invalidated session refuses new tasks: the failure proves the services' session carried the request.
  session->finishTasksAndInvalidate();
  EXPECT_THROW(run(orvek::Net::data(bare, request)), UrlError);
  EXPECT_THROW(run(orvek::Net::bytes(bare, request)), UrlError);
  // No services at all is a caller's mistake.
  EXPECT_THROW(run(orvek::Net::data(nullptr, request)), std::invalid_argument);
}

TEST_F(NetPathTest, TheEntryIsInFlightBeforeTheServerAnswersAndClosedBeforeTheCallerResumes) {
  server.routeStream("GET", "/slow");
  bool resumed = false;
  bool closedWhenResumed = false;
  auto body = [&]() -> QCoro::Task<int> {
    UrlRequest request(server.url("/slow"));
    auto result = co_await orvek::Net::data(net, request, note("slow"));
    resumed = true;
    closedWhenResumed = recentWithNote("slow") != nullptr && inFlightWithNote("slow") == nullptr;
    co_return result.response.statusCode;
  };
  auto task = body();
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  const auto* entry = inFlightWithNote("slow");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->status, std::nullopt);
  EXPECT_EQ(entry->endedAt, std::nullopt);
  EXPECT_FALSE(resumed);

  auto stream = server.stream(0);
  stream->sendHead(202);
  stream->send("ok");
  stream->end();
  EXPECT_EQ(run(std::move(task)), 202);
  EXPECT_TRUE(closedWhenResumed);
}

TEST_F(NetPathTest, AFailedTransferIsRecordedWithItsErrorAndRethrownUnchanged) {
  try {
    run(orvek::Net::data(net, UrlRequest(refusedUrl()), note("refused")));
    FAIL() << "the transfer should fail";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlErrorCode::cannotConnectToHost);
    const auto* entry = recentWithNote("refused");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->status, std::nullopt);
    EXPECT_EQ(entry->responseBytes, 0);
    EXPECT_EQ(entry->error, "URLError(" + std::to_string(e.rawCode()) + ") " + e.description());
  }
}

TEST_F(NetPathTest, ACancelledTransferIsRecordedWithTheCancellationCode) {
  auto options = note("cancelled");
  const platform::CancellationToken token = options.cancellation;
  server.routeStream("GET", "/stall", [token](const RecordedRequest&, const auto&) { token.cancel(); });
  try {
    run(orvek::Net::data(net, UrlRequest(server.url("/stall")), options));
    FAIL() << "the transfer should be cancelled";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlErrorCode::cancelled);
  }
  const auto* entry = recentWithNote("cancelled");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->error, "URLError(-999) " + std::string(UrlError::describe(UrlErrorCode::cancelled)));
  EXPECT_EQ(entry->status, std::nullopt);
}

TEST_F(NetPathTest, RunsOnTheGivenExecutorAndPostsTheRejectionThere) {
  platform::SerialExecutor executor("net-caller");
  std::atomic<bool> postedOnExecutor{false};
  platform::ScopedObserver threadCheck(
      center,
      center.addObserver(
          std::string(orvek::Net::tokenRejectedNotification), nullptr, platform::DeliveryQueue::postingThread,
          [&](const platform::Notification&) { postedOnExecutor = executor.isCurrent(); }));
  server.route("GET", "/who", HttpReply::text(401, "no"));
  UrlRequest request(server.url("/who"));
  request.setHeader("Authorization", "Bearer " + appToken);
  auto options = note("off main");
  options.executor = &executor;
  const auto result = run(orvek::Net::data(net, request, options));
  EXPECT_EQ(result.response.statusCode, 401);
  EXPECT_TRUE(postedOnExecutor);
  ASSERT_NE(recentWithNote("off main"), nullptr);
  EXPECT_EQ(recentWithNote("off main")->status, 401);
}

TEST_F(NetPathTest, DataWithDelegateSendsThroughTheGivenSession) {
  server.route("GET", "/d", HttpReply::text(200, "abc"));
  auto session = platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral());
  const auto result = run(orvek::Net::dataWithDelegate(net, UrlRequest(server.url("/d")), session, note("own session")));
  EXPECT_EQ(result.data, QByteArray("abc"));
  expectClientHeaders(*server.lastRequest());
  ASSERT_NE(recentWithNote("own session"), nullptr);
  EXPECT_EQ(recentWithNote("own session")->kind, NetInspector::Kind::data);

  // An invalidated session refuses new tasks: the failure proves the given session carried the request.
  session->finishTasksAndInvalidate();
  EXPECT_THROW(run(orvek::Net::dataWithDelegate(net, UrlRequest(server.url("/d")), session)), UrlError);
}

TEST_F(NetPathTest, UploadsRecordTheirBodyOrFileSize) {
  server.route("PUT", "/up", [](const RecordedRequest& r) { return HttpReply::text(200, "got " + r.body); });
  testsupport::TempDir dir;
  const std::string file = dir.writeFile("rec.bin", std::string(1000, 'z'));

  UrlRequest request(server.url("/up"));
  request.httpMethod = "PUT";
  const auto fromMemory = run(orvek::Net::upload(net, request, QByteArray(12, 'a'), note("memory upload")));
  EXPECT_EQ(fromMemory.data.size(), 16);
  EXPECT_EQ(server.lastRequest()->body.size(), 12u);
  expectClientHeaders(*server.lastRequest());
  const auto fromFile = run(orvek::Net::uploadFile(net, request, file, note("file upload")));
  EXPECT_EQ(server.lastRequest()->body.size(), 1000u);
  EXPECT_EQ(fromFile.data.size(), 1004);

  for (const auto& [name, requestBytes, responseBytes] :
       {std::tuple{"memory upload", 12, 16}, std::tuple{"file upload", 1000, 1004}}) {
    SCOPED_TRACE(name);
    const auto* entry = recentWithNote(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, NetInspector::Kind::upload);
    EXPECT_EQ(entry->method, "PUT");
    EXPECT_EQ(entry->requestBytes, requestBytes);
    EXPECT_EQ(entry->responseBytes, responseBytes);
  }

  // A source that cannot be read records 0 request bytes and the transfer's own error.
  EXPECT_THROW(run(orvek::Net::uploadFile(net, request, dir.filePath("missing.bin"), note("missing file"))), UrlError);
  const auto* missing = recentWithNote("missing file");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->requestBytes, 0);
  ASSERT_TRUE(missing->error.has_value());
  EXPECT_TRUE(missing->error->starts_with("URLError(")) << *missing->error;
}

TEST_F(NetPathTest, DownloadReturnsTheFileAndRecordsItsSize) {
  server.route("GET", "/file", HttpReply::text(200, std::string(321, 'q')));
  const auto result = run(orvek::Net::download(net, UrlRequest(server.url("/file")), note("download")));
  QFile file(QString::fromStdString(result.filePath));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().size(), 321);
  file.remove();
  const auto* entry = recentWithNote("download");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, NetInspector::Kind::data);
  EXPECT_EQ(entry->responseBytes, 321);
  expectClientHeaders(*server.lastRequest());
}

TEST(NetFileSizeTest, SizesThatCannotBeReadAreZero) {
  testsupport::TempDir dir;
  EXPECT_EQ(orvek::Net::fileSizeOrZero(dir.writeFile("five", "12345")), 5);
  EXPECT_EQ(orvek::Net::fileSizeOrZero(dir.writeFile("empty", "")), 0);
  EXPECT_EQ(orvek::Net::fileSizeOrZero(dir.filePath("missing")), 0);
  EXPECT_EQ(orvek::Net::fileSizeOrZero(dir.path()), 0);  // a folder has no file size
  EXPECT_EQ(orvek::Net::fileSizeOrZero(""), 0);
}

QCoro::Task<std::optional<QByteArray>> nextChunk(platform::AsyncChannel<QByteArray>& channel) {
  co_return co_await channel.next();
}

TEST_F(NetPathTest, AStreamShowsItsStatusInFlightSumsReportedBytesAndClosesOnce) {
  server.routeStream("GET", "/api/stream2");
  auto pending = orvek::Net::bytes(net, UrlRequest(server.url("/api/stream2")), note("events"));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  auto serverStream = server.stream(0);
  serverStream->sendSseHead();
  auto stream = run(std::move(pending));
  expectClientHeaders(serverStream->request());

  // Status while in flight, before any body byte is read.
  const auto* live = inFlightWithNote("events");
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->kind, NetInspector::Kind::sse);
  EXPECT_EQ(live->status, 200);
  EXPECT_EQ(live->responseBytes, 0);
  EXPECT_EQ(stream.recorder->id(), live->id);

  std::int64_t read = 0;
  for (const std::string event : {"data: one\n\n", "data: two and more\n\n"}) {
    serverStream->send(event);
    auto chunk = run(nextChunk(stream.body));
    ASSERT_TRUE(chunk.has_value());
    read += chunk->size();
    stream.recorder->reportResponseBytes(chunk->size());
    vs.pump();
    EXPECT_EQ(inFlightWithNote("events")->responseBytes, read);
  }
  serverStream->end();
  EXPECT_FALSE(run(nextChunk(stream.body)).has_value());

  const auto completedBefore = inspector.totalCompleted();
  stream.recorder->finish();
  EXPECT_TRUE(stream.recorder->ended());
  stream.recorder->finish(UrlError(UrlErrorCode::networkConnectionLost));  // no effect
  stream.recorder.reset();                                                 // released: no effect either
  vs.pump();
  EXPECT_EQ(inspector.totalCompleted(), completedBefore + 1);
  const auto* entry = recentWithNote("events");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->status, 200);
  EXPECT_EQ(entry->responseBytes, read);
  EXPECT_EQ(entry->error, std::nullopt);
  EXPECT_EQ(inFlightWithNote("events"), nullptr);
}

TEST_F(NetPathTest, AReleasedStreamRecorderClosesItsEntryAndAStreamedRejectionPosts) {
  server.route("GET", "/api/stream2", HttpReply::text(401, "unauthorized"));
  UrlRequest request(server.url("/api/stream2"));
  request.setHeader("Authorization", "Bearer " + appToken);
  {
    auto stream = run(orvek::Net::bytes(net, request, note("refused stream")));
    EXPECT_EQ(stream.response.statusCode, 401);
    EXPECT_EQ(rejectedTokens, std::vector<std::string>{appToken});
    vs.pump();
    ASSERT_NE(inFlightWithNote("refused stream"), nullptr);
    EXPECT_EQ(inFlightWithNote("refused stream")->status, 401);
  }
  vs.pump();
  EXPECT_EQ(inFlightWithNote("refused stream"), nullptr);
  const auto* entry = recentWithNote("refused stream");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->status, 401);
  EXPECT_EQ(entry->error, std::nullopt);
}

TEST_F(NetPathTest, AStreamFinishedWithAnErrorOrFailingBeforeItsHeadRecordsTheError) {
  server.routeStream("GET", "/drop");
  auto pending = orvek::Net::bytes(net, UrlRequest(server.url("/drop")), note("dropped"));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  server.stream(0)->sendSseHead();
  auto stream = run(std::move(pending));
  stream.recorder->finish("decoding failed");
  vs.pump();
  ASSERT_NE(recentWithNote("dropped"), nullptr);
  EXPECT_EQ(recentWithNote("dropped")->error, "decoding failed");
  server.stream(0)->end();
  ASSERT_TRUE(vs.runUntil([&] { return server.clientRequestsInFlight().empty(); }));

  EXPECT_THROW(run(orvek::Net::bytes(net, UrlRequest(refusedUrl()), note("no head"))), UrlError);
  ASSERT_NE(recentWithNote("no head"), nullptr);
  EXPECT_TRUE(recentWithNote("no head")->error->starts_with("URLError(-1004) "));
  EXPECT_EQ(inFlightWithNote("no head"), nullptr);
}

struct StampCase {
  const char* name;
  std::optional<std::string> gitCommit;
  std::optional<std::string> ownUserAgent;
  std::optional<std::string> expectedCommitHeader;
};

TEST(NetStampTest, ClientHeadersFollowTheIdentity) {
  const std::vector<StampCase> cases = {
      {"commit known", "a1b2c3d", std::nullopt, "a1b2c3d"},
      {"commit with remark", "a1b2c3d dirty tree", std::nullopt, "a1b2c3d"},
      {"no commit", std::nullopt, std::nullopt, std::nullopt},
      {"spaces only", "   ", std::nullopt, std::nullopt},
      {"own user agent", "a1b2c3d", "mine/1", "a1b2c3d"},
      {"line breaks are dropped", "abc\r\nX-Evil: 1", std::nullopt, "abcX-Evil:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvek::ClientIdentity::Facts facts;
    facts.version = "1.4";
    facts.build = "212";
    facts.gitCommit = c.gitCommit;
    facts.osVersion = "12.0";
    const auto identity = orvek::ClientIdentity::makeIdentity(facts);
    UrlRequest request(QUrl("https://example.com/a"));
    if (c.ownUserAgent) request.setHeader("User-Agent", *c.ownUserAgent);
    request.setHeader("X-Orvek-Client", "old");
    orvek::Net::stampClientHeaders(request, identity);
    if (c.ownUserAgent) {
      EXPECT_EQ(request.header("User-Agent"), c.ownUserAgent);
    } else {
      EXPECT_TRUE(request.header("User-Agent")->starts_with("orvek/1.4 (linux; 12.0; build 212"));
    }
    EXPECT_EQ(request.header("X-Orvek-Client")->find("old"), std::string::npos);
    EXPECT_EQ(request.header("X-Orvek-Build-Number"), "212");
    EXPECT_EQ(request.header("X-Orvek-Build-Commit"), c.expectedCommitHeader);
    for (const auto& [name, value] : request.headers.fields()) {
      EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
    }
  }
}

// A session made for one purpose takes the fixture's configuration only while fixture mode is on and the services
// carry the fixture's provider; a build without fixture code, or a run outside fixture mode, keeps its own.
TEST(NetFixtureSessions, UsedOnlyInFixtureModeWithAProvider) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  auto& settings = platform::UserDefaults::suite("net-fixture-sessions");
  const platform::AppContext context{platform::AppContext::Services{.standardDefaults = &settings}};
  struct Case {
    bool fixtureMode;
    bool provider;
    bool expected;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, true}}) {
    settings.set("UITest.FixtureMode", c.fixtureMode);
    orvek::Net::SessionConfigurationProvider provider;
    if (c.provider) {
      provider = [] {
        auto configuration = platform::UrlSessionConfiguration::ephemeral();
        configuration.followRedirects = false;
        return configuration;
      };
    }
    const auto services = orvek::Net::makeServices(context, nullptr, {}, provider);
    const auto configuration = orvek::Net::fixtureSessionConfiguration(*services);
    EXPECT_EQ(configuration.has_value(), c.expected) << c.fixtureMode << c.provider;
    if (configuration) {
      EXPECT_FALSE(configuration->followRedirects);
    }
  }
}

}  // namespace

// The network inspector's lists, counts and revisions, on its own instance.
#include <gtest/gtest.h>

#include <string>

#include "App/Networking/NetInspector.h"
#include "Platform/Net/UrlError.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

using orvek::NetInspector;
using platform::UrlRequest;
using platform::UrlResponse;

namespace {

class NetInspectorListTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  NetInspector inspector;

  QUuid open(const std::string& url = "https://h.example/p", NetInspector::Kind kind = NetInspector::Kind::data) {
    return inspector.begin(UrlRequest(QUrl(QString::fromStdString(url))), kind, std::nullopt);
  }
  static UrlResponse ok(int status = 200) { return UrlResponse::http(QUrl("https://h.example/p"), status); }
};

TEST_F(NetInspectorListTest, BeginFillsTheEntryFromTheRequestOnly) {
  struct Case {
    const char* name;
    UrlRequest request;
    std::string method, url, host, path;
    std::optional<std::string> query;
    std::int64_t requestBytes;
  };
  UrlRequest withBody(QUrl("https://h.example/a%20b?q=1+2&t=x%26y"));
  withBody.httpMethod = "PATCH";
  withBody.httpBody = QByteArray(5, 'x');
  withBody.setHeader("Authorization", "Bearer secret");
  UrlRequest noMethod(QUrl("http://h.example:8080/v"));
  noMethod.httpMethod = "";
  UrlRequest emptyQuery(QUrl("https://h.example/v?"));
  UrlRequest streamed(QUrl("https://h.example/up"));
  streamed.bodyFilePath = "/tmp/whatever";
  UrlRequest password(QUrl("https://me:hunter2@h.example/x"));
  const std::vector<Case> cases = {
      {"method, decoded path, encoded query", withBody, "PATCH", "https://h.example/a%20b?q=1+2&t=x%26y", "h.example",
       "/a b", "q=1+2&t=x%26y", 5},
      {"no method reads GET, no query is absent", noMethod, "GET", "http://h.example:8080/v", "h.example", "/v",
       std::nullopt, 0},
      {"an empty query is still a query", emptyQuery, "GET", "https://h.example/v?", "h.example", "/v", "", 0},
      {"a streamed body records 0 bytes", streamed, "GET", "https://h.example/up", "h.example", "/up", std::nullopt, 0},
      {"no URL", UrlRequest(), "GET", "", "", "", std::nullopt, 0},
      {"the password is left out", password, "GET", "https://me@h.example/x", "h.example", "/x", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QUuid id = inspector.begin(c.request, NetInspector::Kind::upload, std::string("note"));
    const auto& e = inspector.inFlight().front();
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.url, c.url);
    EXPECT_EQ(e.host, c.host);
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.query, c.query);
    EXPECT_EQ(e.requestBytes, c.requestBytes);
    EXPECT_EQ(e.kind, NetInspector::Kind::upload);
    EXPECT_EQ(e.note, "note");
    EXPECT_EQ(e.startedAt, vs.nowWall());
    EXPECT_EQ(e.responseBytes, 0);
    EXPECT_FALSE(e.status || e.endedAt || e.error);
  }
}

TEST_F(NetInspectorListTest, UpdatesChangeOnlyEntriesInFlight) {
  const QUuid id = open();
  const auto start = inspector.revision();
  inspector.setRequestBytes(id, 40);
  inspector.setStatus(id, 206);
  inspector.addResponseBytes(id, 10);
  inspector.addResponseBytes(id, 5);
  EXPECT_EQ(inspector.revision(), start + 4);
  const auto& live = inspector.inFlight().front();
  EXPECT_EQ(live.requestBytes, 40);
  EXPECT_EQ(live.status, 206);
  EXPECT_EQ(live.responseBytes, 15);

  // Finished without a count: the sum stays, and a non-HTTP answer leaves the status alone.
  UrlResponse notHttp;
  vs.advance(2.5);
  inspector.finish(id, notHttp, std::nullopt, std::nullopt);
  const auto finished = inspector.recent().front();
  EXPECT_EQ(finished.responseBytes, 15);
  EXPECT_EQ(finished.status, 206);
  EXPECT_EQ(finished.endedAt, finished.startedAt.addingSeconds(2.5));

  // Unknown and finished ids are ignored, revision included; a second finish changes nothing.
  const auto revision = inspector.revision();
  for (const QUuid& other : {id, QUuid::createUuid()}) {
    inspector.setRequestBytes(other, 1);
    inspector.setStatus(other, 500);
    inspector.addResponseBytes(other, 1);
    inspector.finish(other, ok(500), 99, std::string("late"));
  }
  EXPECT_EQ(inspector.revision(), revision);
  EXPECT_EQ(inspector.totalCompleted(), 1);
  ASSERT_EQ(inspector.recent().size(), 1u);
  EXPECT_EQ(inspector.recent().front(), finished);
}

TEST_F(NetInspectorListTest, FinishWithACountAndAnErrorReplacesTheSum) {
  const QUuid id = open();
  inspector.addResponseBytes(id, 7);
  inspector.finish(id, ok(503), 3, std::string("URLError(-1005) The network connection was lost."));
  const auto& e = inspector.recent().front();
  EXPECT_EQ(e.responseBytes, 3);
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(e.error, "URLError(-1005) The network connection was lost.");
  EXPECT_TRUE(inspector.inFlight().empty());
}

TEST_F(NetInspectorListTest, RecentKeepsTheNewestTwoHundredAndCountsEveryOne) {
  EXPECT_EQ(inspector.maxRecent(), 200);
  std::vector<QUuid> ids;
  for (int i = 0; i < 201; ++i) {
    ids.push_back(open("https://h.example/" + std::to_string(i)));
    inspector.finish(ids.back(), ok(), 0, std::nullopt);
  }
  ASSERT_EQ(inspector.recent().size(), 200u);
  EXPECT_EQ(inspector.totalCompleted(), 201);
  EXPECT_EQ(inspector.recent().front().id, ids.back());
  EXPECT_EQ(inspector.recent().back().id, ids[1]);  // the oldest was pushed out
  EXPECT_EQ(inspector.revision(), 402);
}

TEST_F(NetInspectorListTest, ClearingWhileInFlightKeepsThoseAndCountsFromOneAgain) {
  const QUuid done = open();
  inspector.finish(done, ok(), 1, std::nullopt);
  const QUuid running = open();
  const auto revision = inspector.revision();
  inspector.clearRecent();
  EXPECT_TRUE(inspector.recent().empty());
  EXPECT_EQ(inspector.totalCompleted(), 0);
  EXPECT_EQ(inspector.revision(), revision + 1);
  ASSERT_EQ(inspector.inFlight().size(), 1u);
  inspector.finish(running, ok(), 1, std::nullopt);
  EXPECT_EQ(inspector.recent().size(), 1u);
  EXPECT_EQ(inspector.totalCompleted(), 1);
}

TEST_F(NetInspectorListTest, ObserversHearOfChangesAndClearTellsTheCountOnlyWhenItChanges) {
  int recentChanges = 0;
  int totalChanges = 0;
  platform::withObservationTracking([&] { (void)inspector.totalCompleted(); }, [&] { ++totalChanges; });
  platform::withObservationTracking([&] { (void)inspector.recent(); }, [&] { ++recentChanges; });
  inspector.clearRecent();  // the count was 0 already
  EXPECT_EQ(recentChanges, 1);
  EXPECT_EQ(totalChanges, 0);
  inspector.finish(open(), ok(), 0, std::nullopt);
  EXPECT_EQ(totalChanges, 1);
  platform::withObservationTracking([&] { (void)inspector.totalCompleted(); }, [&] { ++totalChanges; });
  inspector.clearRecent();
  EXPECT_EQ(totalChanges, 2);
}

TEST_F(NetInspectorListTest, ReportedBytesArriveOnTheMainQueueAndOutlivingReportsAreDropped) {
  const QUuid id = open();
  inspector.reportResponseBytes(id, 11);
  EXPECT_EQ(inspector.inFlight().front().responseBytes, 0);  // posted, not yet run
  vs.pump();
  EXPECT_EQ(inspector.inFlight().front().responseBytes, 11);

  auto gone = std::make_unique<NetInspector>();
  const QUuid other = gone->begin(UrlRequest(QUrl("https://h.example/")), NetInspector::Kind::sse);
  gone->reportResponseBytes(other, 3);
  gone.reset();
  EXPECT_NO_FATAL_FAILURE(vs.pump());
}

TEST(NetInspectorTextTest, KindsAndErrorTexts) {
  for (auto kind : {NetInspector::Kind::data, NetInspector::Kind::upload, NetInspector::Kind::sse}) {
    EXPECT_EQ(NetInspector::kindFromRawValue(NetInspector::rawValue(kind)), kind);
  }
  EXPECT_EQ(NetInspector::rawValue(NetInspector::Kind::sse), "sse");
  EXPECT_EQ(NetInspector::kindFromRawValue("SSE"), std::nullopt);
  EXPECT_EQ(NetInspector::kindFromRawValue(""), std::nullopt);

  const platform::UrlError cancelled(platform::UrlErrorCode::cancelled, "https://h.example/", "detail");
  EXPECT_EQ(NetInspector::errorText(cancelled), "URLError(-999) " + cancelled.description());
  EXPECT_EQ(NetInspector::errorText(std::make_exception_ptr(cancelled)), "URLError(-999) " + cancelled.description());
  EXPECT_EQ(NetInspector::errorText(std::runtime_error("disk full")), "disk full");
  EXPECT_EQ(NetInspector::errorText(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace

// The network console's rows, counters and detail over a log the test fills.

#include <gtest/gtest.h>

#include "App/Diagnostics/NetConsoleModel.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

using orvek::NetConsoleModel;
using orvek::NetInspector;

// The console reads from the log by reference, so the log is declared first and outlives it; the
// scheduler comes before both for the same reason.
class NetConsoleModelTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  NetInspector log{platform::AppContext(platform::AppContext::Services{.scheduler = &vs})};
  NetConsoleModel console{log};

  // Leaves the request in flight. The returned id is what later calls need to set its status or
  // finish it.
  QUuid begin(const char* url, const char* method = "GET", std::optional<std::string> note = std::nullopt) {
    platform::UrlRequest request{QUrl(QString::fromUtf8(url))};
    request.httpMethod = method;
    return log.begin(request, NetInspector::Kind::data, std::move(note));
  }
  // The error is independent of the status, so an entry can hold a 200 and still have failed.
  QUuid finished(const char* url, int status, const char* method = "GET",
                 std::optional<std::string> error = std::nullopt) {
    const QUuid id = begin(url, method);
    log.finish(id, platform::UrlResponse::http(QUrl(QString::fromUtf8(url)), status), 10, std::move(error));
    return id;
  }
  std::vector<std::string> rowPaths() const {
    std::vector<std::string> paths;
    for (const auto& e : console.filteredEntries()) paths.push_back(e.path);
    return paths;
  }
};

TEST_F(NetConsoleModelTest, RowsAreInFlightThenRecentAndTheFiltersApply) {
  EXPECT_TRUE(console.filteredEntries().empty());
  EXPECT_EQ(console.activeCount(), 0);
  EXPECT_EQ(console.completedCount(), 0);
  EXPECT_EQ(console.errorsCount(), 0);
  EXPECT_EQ(console.selectedEntry(), std::nullopt);

  finished("https://api.orvek.example/v1/ok", 204);
  finished("https://api.orvek.example/v1/moved", 304);
  finished("https://cdn.orvek.example/img", 404);
  finished("https://api.orvek.example/v1/switch", 101);
  const QUuid failed = finished("https://api.orvek.example/v1/fail", 200, "POST", "URLError(-1001) timed out");
  const QUuid stream = begin("https://api.orvek.example/v1/stream", "GET", std::string("events"));
  begin("https://api.orvek.example/v1/pending");
  // Gives the stream a status without finishing it, so it still counts as active and stays among
  // the rows in flight.
  log.setStatus(stream, 200);
  // Both groups run newest first: the two in flight, then the five finished.
  EXPECT_EQ(rowPaths(), (std::vector<std::string>{"/v1/pending", "/v1/stream", "/v1/fail", "/v1/switch", "/img",
                                                  "/v1/moved", "/v1/ok"}));
  EXPECT_EQ(console.activeCount(), 2);
  EXPECT_EQ(console.completedCount(), 5);
  // An error means a recorded failure, not a status: the 200 with an error text counts, the plain
  // 404 does not.
  EXPECT_EQ(console.errorsCount(), 1);

  // Hide 2xx: the stream with its 200 goes although still in flight, and so does the failed 200; 101, 304, 404 stay.
  console.hideOK.set(true);
  // The pending request has no status yet, so hiding 2xx leaves it in place.
  EXPECT_EQ(rowPaths(), (std::vector<std::string>{"/v1/pending", "/v1/switch", "/img", "/v1/moved"}));
  console.hideOK.set(false);

  // The text is matched as a plain substring, ignoring case, against host, method and note among
  // others. A space is not trimmed and finds nothing, although the failed entry's error text
  // contains spaces, and ".*" is not treated as a pattern.
  const std::pair<const char*, std::vector<std::string>> filters[] = {
      {"API", {"/v1/pending", "/v1/stream", "/v1/fail", "/v1/switch", "/v1/moved", "/v1/ok"}},
      {"post", {"/v1/fail"}},
      {"cdn.", {"/img"}},
      {"EVENTS", {"/v1/stream"}},
      {" ", {}},
      {".*", {}},
  };
  for (const auto& [text, paths] : filters) {
    console.filter.set(text);
    EXPECT_EQ(rowPaths(), paths) << text;
  }
  // The counters count the whole log, never the rows.
  EXPECT_EQ(console.completedCount(), 5);

  // A selected entry stays in the detail while the filter hides its row, and gives way once it leaves the log.
  console.selection.set(failed);
  console.filter.set("nothing matches");
  ASSERT_TRUE(console.selectedEntry());
  EXPECT_EQ(console.selectedEntry()->path, "/v1/fail");
  // Clearing removes the finished entries and resets their counters, while the two requests in
  // flight remain. The selection keeps its id; only the lookup comes back empty.
  console.clear();
  EXPECT_EQ(console.selectedEntry(), std::nullopt);
  EXPECT_EQ(console.selection.peek(), failed);
  EXPECT_EQ(console.completedCount(), 0);
  EXPECT_EQ(console.errorsCount(), 0);
  EXPECT_EQ(console.activeCount(), 2);
}

TEST_F(NetConsoleModelTest, TheLogKeeps200FinishedEntriesAndCountsAll) {
  for (int i = 0; i < 250; ++i) {
    // Only the ten oldest entries carry an error, so they are among the fifty that the limit
    // pushes out.
    finished(("https://api.orvek.example/r/" + std::to_string(i)).c_str(), 200, "GET",
             i < 10 ? std::optional<std::string>("lost") : std::nullopt);
  }
  begin("https://api.orvek.example/running");
  const auto rows = console.filteredEntries();
  // The 200 finished entries kept, /r/50 to /r/249, plus the running one, which does not use up a
  // place.
  ASSERT_EQ(rows.size(), 201u);
  EXPECT_EQ(rows.front().path, "/running");
  EXPECT_EQ(rows[1].path, "/r/249");
  EXPECT_EQ(rows.back().path, "/r/50");
  // This total keeps growing past the limit, unlike the error count, which covers only entries
  // still held.
  EXPECT_EQ(console.completedCount(), 250);
  // The erroneous entries dropped off the end no longer count.
  EXPECT_EQ(console.errorsCount(), 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "App/Networking/API/APIClient.h"
#include "App/VM/Detail/VMCreationLog.h"
#include "Platform/Logging.h"
#include "VMDetailTestSupport.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

using namespace orvek;
using namespace vmdetailtest;

namespace {

// The log's non-empty rows, each followed by "|".
std::string screenText(const VMCreationLog& log) {
  std::string all;
  for (const auto& row : VMCreationLog::rowTexts(log.screenState.peek())) {
    if (!row.empty()) all += row + "|";
  }
  return all;
}

class CreationAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("tok");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// The VM list answers with the scripted statuses in turn (200 with an empty list once the script is used up).
class VMCreationPollingTest : public VMDetailFixture {
 protected:
  void SetUp() override {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest&) {
      std::lock_guard guard(mutex);
      ++listCalls;
      const int status = script.empty() ? 200 : script.front();
      if (!script.empty()) script.pop_front();
      if (status == 200) return testsupport::HttpReply::json(200, R"({"vms":[]})");
      return testsupport::HttpReply::json(status, R"({"error":"no"})");
    });
  }

  // A refresh still on its way when its screen went finishes before the fixture goes.
  void TearDown() override { EXPECT_TRUE(vs.runUntil([&] { return inFlight == 0; }, std::chrono::seconds(10))); }

  std::unique_ptr<VMDetailModel> creatingModel() {
    rows["new"] = vmRow("new", true, "creating");
    auto env = environment();
    env.refreshVMs = [this]() -> QCoro::Task<void> {
      ++inFlight;
      try {
        co_await api->listVMs();
      } catch (...) {
        --inFlight;
        throw;
      }
      --inFlight;
      if (readyAfter > 0 && --readyAfter == 0) rows["new"].status = "running";
    };
    return std::make_unique<VMDetailModel>(std::move(env), inputsFor(rows["new"]));
  }
  int calls() {
    std::lock_guard guard(mutex);
    return listCalls;
  }
  void setScript(std::deque<int> statuses) {
    std::lock_guard guard(mutex);
    script = std::move(statuses);
  }
  // Advances the clock in 2-second checks, letting each request finish.
  void checks(int n) {
    for (int i = 0; i < n; ++i) {
      vs.advance(2.0);
      EXPECT_TRUE(vs.runUntil([&] { return inFlight == 0; }, std::chrono::seconds(10)));
      vs.runUntilIdle();
    }
  }
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<APIClient> api =
      std::make_shared<APIClient>(server.baseUrl(), std::make_shared<CreationAuth>(), std::string("acct"));
  std::mutex mutex;
  std::deque<int> script;
  int listCalls = 0;
  int readyAfter = 0;
  int inFlight = 0;
};

TEST_F(VMCreationPollingTest, SucceedsWhenTheVMLeavesTheCreatingStatesWithoutLogLines) {
  EXPECT_FALSE(isCreatingStatus("Creating"));
  EXPECT_TRUE(isCreatingStatus("building"));
  readyAfter = 3;
  auto model = creatingModel();
  model->appeared();
  settle();
  EXPECT_TRUE(model->isVMBeingCreated());
  EXPECT_TRUE(model->isPollingCreation());
  checks(4);
  EXPECT_EQ(calls(), 3);
  EXPECT_FALSE(model->isVMBeingCreated());
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(model->scope().creationPollingError, std::nullopt);
  EXPECT_FALSE(model->isPollingCreation()) << "leaving the creating states cancels the task";
}

TEST_F(VMCreationPollingTest, StopRules) {
  struct Case {
    const char* name;
    std::deque<int> statuses;
    int checks;
    int expectedCalls;
    const char* error;  // substring of the stop text, "" for none
  };
  const Case cases[] = {
      {"one 404 stops at once", {404}, 3, 1, "no longer available"},
      {"five 5xx in a row", {503, 503, 503, 503, 503}, 8, 5, "HTTP 503"},
      {"a success resets the count", {503, 503, 503, 503, 200, 503, 503, 503, 503}, 9, 9, ""},
      {"90 checks time out", {}, 95, 90, "after 90 checks"},
      // 87 successes, then the 88th to 90th checks fail with 502: the last is the third in a row and times out.
      {"the 90th check fails as the third 5xx", std::deque<int>(87, 200), 95, 90, "after 90 checks"},
      {"failures without a stop text continue", {400, 409, 400}, 4, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    {
      std::lock_guard guard(mutex);
      listCalls = 0;
    }
    auto statuses = c.statuses;
    if (std::string(c.name) == "the 90th check fails as the third 5xx") {
      for (int i = 0; i < 3; ++i) statuses.push_back(502);
    }
    setScript(statuses);
    auto model = creatingModel();
    model->appeared();
    settle();
    checks(c.checks);
    EXPECT_EQ(calls(), c.expectedCalls);
    const auto error = model->scope().creationPollingError;
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
    if (std::string(c.name) == "one 404 stops at once") {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].first, "VM creation poll failed");
      EXPECT_EQ(warnings[0].second.at("attempt"), "1");
      EXPECT_EQ(warnings[0].second.at("status_code"), "404");
    }
    if (std::string(c.name) == "90 checks time out") {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].first, "VM creation poll timed out");
      EXPECT_EQ(warnings[0].second, (std::map<std::string, std::string>{{"vm", "new"}}));
    }
    if (std::string(c.name) == "the 90th check fails as the third 5xx") {
      ASSERT_EQ(warnings.size(), 4u);
      EXPECT_EQ(warnings[2].second.at("attempt"), "90");
      EXPECT_EQ(warnings[2].second.at("status_code"), "502");
      EXPECT_EQ(warnings[3].first, "VM creation poll timed out");
    }
    if (std::string(c.name) == "failures without a stop text continue") {
      EXPECT_EQ(warnings.size(), 3u);
      EXPECT_TRUE(model->isPollingCreation());
    }
    model->disappeared();
    settle();
  }
}

TEST_F(VMCreationPollingTest, ChecksEveryTwoSecondsOnlyWhileTheVMIsBeingCreated) {
  // A running VM: no loop and no refresh.
  rows["up"] = vmRow("up");
  auto env = environment();
  int refreshes = 0;
  env.refreshVMs = [&]() -> QCoro::Task<void> {
    ++refreshes;
    co_return;
  };
  VMDetailModel running(std::move(env), inputsFor(rows["up"]));
  running.appeared();
  settle(10);
  EXPECT_FALSE(running.isPollingCreation());
  EXPECT_EQ(refreshes, 0);
  running.disappeared();

  // Never faster than every 2 seconds.
  auto model = creatingModel();
  model->appeared();
  settle();
  vs.advance(1.9);
  vs.runUntilIdle();
  EXPECT_EQ(calls(), 0);
  checks(1);
  EXPECT_EQ(calls(), 1);

  // Re-pointed at a VM that is not being created while a check waits: the run ends without log lines.
  warnings.clear();
  rows["up"] = vmRow("up");
  model->setInputs(inputsFor(rows["up"]));
  checks(3);
  EXPECT_EQ(calls(), 1);
  EXPECT_FALSE(model->isPollingCreation());
  EXPECT_TRUE(warnings.empty());
  model->disappeared();
  settle();
}

TEST_F(VMCreationPollingTest, CancelledByLeavingTheScreenWithoutLogLines) {
  auto model = creatingModel();
  model->appeared();
  settle();
  checks(1);
  model->disappeared();
  checks(3);
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(warnings.empty());
  // The creation log finishing shows the screen at once, while the status still reads creating.
  model->appeared();
  model->finishCreation();
  EXPECT_FALSE(model->isVMBeingCreated());
  settle();
  model->disappeared();
  settle();
}

// ---- Creation stream ----

class VMCreationLogTest : public VMDetailFixture {
 protected:
  VMCreationLog makeLog(std::vector<CreationStreamEvent> events, std::exception_ptr breakWith = nullptr) {
    return VMCreationLog(
        [events, breakWith](std::string) {
          platform::AsyncChannel<CreationStreamEvent> channel;
          auto producer = channel.producer();
          for (const auto& e : events) producer.yield(e);
          if (breakWith) {
            producer.finish(breakWith);
          } else {
            producer.finish();
          }
          return channel;
        },
        [this](std::string) -> QCoro::Task<std::string> {
          std::string text = storedLog;  // a copy: the fixture's text stays for the next fetch
          co_return text;
        });
  }
  std::string storedLog = "stored line\n";
};

TEST_F(VMCreationLogTest, LineEndingsAcrossChunks) {
  VMCreationLog log(nullptr, nullptr);
  testsupport::runTask(vs, log.feed("one\n"));
  testsupport::runTask(vs, log.feed("two\n"));
  EXPECT_EQ(screenText(log), "one|two|");
  EXPECT_EQ(log.normalizeLineEndings("a\nb"), "a\r\nb");
  EXPECT_EQ(log.normalizeLineEndings("a\r\nb"), "a\r\nb");
  EXPECT_EQ(log.normalizeLineEndings("x\r"), "x\r");
  EXPECT_TRUE(log.lastByteWasCR.peek());
  EXPECT_EQ(log.normalizeLineEndings("\ny"), "\ny") << "a CR LF split across chunks gets no second CR";
  log.normalizeLineEndings("z\r");
  log.normalizeLineEndings("");
  EXPECT_FALSE(log.lastByteWasCR.peek());
}

TEST_F(VMCreationLogTest, DoneFailAndTheStoredLogFetchedOnce) {
  int done = 0;
  const auto run = [&](VMCreationLog& log) {
    testsupport::runTask(vs, log.run("new", [&] { ++done; }, platform::CancellationToken()));
  };
  {
    auto log = makeLog({CreationStreamEvent::done("ok")});
    run(log);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(log.storedLogFetches(), 0);
  }
  {
    auto log = makeLog({CreationStreamEvent::output("step 1\n"), CreationStreamEvent::failed("disk full")});
    run(log);
    EXPECT_EQ(log.failed.peek(), "disk full");
    EXPECT_EQ(screenText(log), "step 1|");
    EXPECT_EQ(log.storedLogFetches(), 0);
  }
  {
    auto log = makeLog({});
    run(log);
    EXPECT_EQ(log.storedLogFetches(), 1);
    EXPECT_EQ(screenText(log), "stored line|");
  }
  {
    auto log = makeLog({CreationStreamEvent::output("live\n")});
    run(log);
    EXPECT_EQ(log.storedLogFetches(), 0) << "a stream with output needs no stored log";
  }
  {
    auto log = makeLog({CreationStreamEvent::output("live\n")}, std::make_exception_ptr(std::runtime_error("cut")));
    run(log);
    EXPECT_EQ(log.storedLogFetches(), 1);
    EXPECT_EQ(screenText(log), "live|stored line|");
  }
  {
    // A cancelled run (its screen went away) fetches nothing more.
    auto log = makeLog({});
    platform::CancellationToken token;
    token.cancel();
    testsupport::runTask(vs, log.run("new", [&] { ++done; }, token));
    EXPECT_EQ(log.storedLogFetches(), 0);
  }
  EXPECT_EQ(done, 1);
}

// A stream that breaks off says why in the log, and the stored log stands in for the rest.
TEST_F(VMCreationLogTest, ABrokenStreamIsLogged) {
  auto log = makeLog({CreationStreamEvent::output("live\n")}, std::make_exception_ptr(std::runtime_error("cut")));
  platform::LogCapture capture;
  testsupport::runTask(vs, log.run("new", [] {}, platform::CancellationToken()));
  EXPECT_EQ(screenText(log), "live|stored line|");
  const auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "creationLogStream failed: cut"), messages.end())
      << ::testing::PrintToString(messages);
}

TEST_F(VMCreationLogTest, ALogThatGoesWhileItsOutputIsOnTheTerminalIsNotWrittenTo) {
  // The log lives in storage of the test's own, so what is written there after it went can be seen.
  alignas(VMCreationLog) unsigned char storage[sizeof(VMCreationLog)];
  auto* log = new (storage) VMCreationLog(nullptr, nullptr);
  std::string output;
  for (int line = 0; line < 20000; ++line) output += "[build] step " + std::to_string(line) + " of the image\n";
  // The output is on its way through the terminal (off the main thread) when the screen and its log go.
  auto feeding = log->feed(std::move(output));
  log->~VMCreationLog();
  std::memset(storage, 0xA5, sizeof(storage));
  EXPECT_THROW(testsupport::runTask(vs, std::move(feeding)), platform::CancellationError);
  const bool untouched = std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0xA5; });
  EXPECT_TRUE(untouched) << "the feed wrote into the log after it went";
}

}  // namespace

// ---- Creation stream over the service ----

namespace {

// The service's creation stream and stored log on a loopback server, read through the app's client.
class VMCreationStreamTest : public VMDetailFixture {
 protected:
  void SetUp() override {
    server.route("GET", "/box/creation-log", [this](const testsupport::RecordedRequest& request) {
      std::lock_guard guard(mutex);
      ++logFetches;
      logHostnames.push_back(request.queryItems().empty() ? "" : request.queryItems().front().second);
      return testsupport::HttpReply::text(200, storedLog);
    });
  }
  static std::string event(const std::string& bytes) {
    return "data: " + QByteArray::fromStdString(bytes).toBase64().toStdString() + "\n\n";
  }
  VMCreationLog makeLog() {
    auto client = api;
    return VMCreationLog([client](std::string host) { return client->creationStream(std::move(host)); },
                         [client](std::string host) { return client->fetchCreationLog(std::move(host)); });
  }
  // Runs the log until its run ends, serving the stream with `serve` once it is open.
  void runLog(VMCreationLog& log, const std::function<void(testsupport::ResponseStream&)>& serve) {
    bool ended = false;
    platform::TaskScope scope;
    scope.start([&]() -> QCoro::Task<void> {
      co_await log.run("new box", [&] { ++done; }, platform::CancellationToken());
      ended = true;
    });
    const std::size_t before = server.streamCount();
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() > before; }, std::chrono::seconds(10)));
    serve(*server.stream(server.streamCount() - 1));
    ASSERT_TRUE(vs.runUntil([&] { return ended; }, std::chrono::seconds(10)));
  }
  int fetches() {
    std::lock_guard guard(mutex);
    return logFetches;
  }

  testsupport::LoopbackHttpServer server;
  std::shared_ptr<APIClient> api =
      std::make_shared<APIClient>(server.baseUrl(), std::make_shared<CreationAuth>(), std::string("acct"));
  std::mutex mutex;
  int logFetches = 0;
  std::vector<std::string> logHostnames;
  std::string storedLog = "stored one\nstored two\n";
  int done = 0;
};

TEST_F(VMCreationStreamTest, OutputAcrossChunksThenDoneOrFail) {
  server.routeStream("GET", "/creating/stream");
  {
    auto log = makeLog();
    runLog(log, [](testsupport::ResponseStream& stream) {
      stream.sendSseHead();
      // A CR LF split across two events, and a bare LF that gets its CR.
      stream.send(event("booting\r"));
      stream.send(event("\nstep 1\nstep 2\n"));
      stream.send("event: done\ndata: ready\n\n");
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(screenText(log), "booting|step 1|step 2|");
    EXPECT_FALSE(log.failed.peek());
    EXPECT_EQ(fetches(), 0) << "a stream that says done needs no stored log";
    EXPECT_EQ(server.stream(0)->request().queryItems(),
              (std::vector<std::pair<std::string, std::string>>{{"hostname", "new box"}}));
  }
  {
    auto log = makeLog();
    runLog(log, [](testsupport::ResponseStream& stream) {
      stream.sendSseHead();
      stream.send(event("step 1\n"));
      stream.send("event: fail\ndata: no capacity\n\n");
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(log.failed.peek(), std::optional<std::string>("no capacity"));
    EXPECT_EQ(fetches(), 0);
  }
}

TEST_F(VMCreationStreamTest, TheStoredLogIsFetchedOnceWhenTheStreamBringsNothingOrBreaks) {
  server.routeStream("GET", "/creating/stream");
  {
    // Ends without output: the stored log once.
    auto log = makeLog();
    runLog(log, [](testsupport::ResponseStream& stream) {
      stream.sendSseHead();
      stream.send(": keep-alive\n\n");
      stream.end();
    });
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(screenText(log), "stored one|stored two|");
    std::lock_guard guard(mutex);
    EXPECT_EQ(logHostnames, std::vector<std::string>{"new box"});
  }
  {
    // Ends after output: nothing more.
    auto log = makeLog();
    runLog(log, [](testsupport::ResponseStream& stream) {
      stream.sendSseHead();
      stream.send(event("live\n"));
      stream.end();
    });
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(screenText(log), "live|");
  }
  {
    // Breaks off after output: the stored log once more, after what was streamed. The break here is a stream that
    // stalls past its idle time, which the client always sees as one. A connection that closes in the middle of the
    // body is not always seen so: the HTTP reader may take the close for the end of a chunked body, and a stream that
    // ends after output needs no stored log.
    auto log = makeLog();
    runLog(log, [&](testsupport::ResponseStream& stream) {
      stream.sendSseHead();
      stream.send(event("stalled\n"));
      ASSERT_TRUE(vs.runUntil([&] { return screenText(log) == "stalled|"; }));
      vs.advance(APIClient::creationStreamIdleTimeout + 1);
    });
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(screenText(log), "stalled|stored one|stored two|");
  }
  {
    // Refused by the service, with an empty stored log: fetched once, nothing fed.
    storedLog.clear();
    server.route("GET", "/creating/stream", testsupport::HttpReply::text(503, "busy"));
    auto log = makeLog();
    bool ended = false;
    platform::TaskScope scope;
    scope.start([&]() -> QCoro::Task<void> {
      co_await log.run("new box", [&] { ++done; }, platform::CancellationToken());
      ended = true;
    });
    ASSERT_TRUE(vs.runUntil([&] { return ended; }, std::chrono::seconds(10)));
    EXPECT_EQ(fetches(), 3);
    EXPECT_EQ(screenText(log), "");
  }
  EXPECT_EQ(done, 0);
}

}  // namespace

// The share agent as the app uses it: its wire format, the real agent program running a session's uploads after the
// process that started them went away and handing their events to the next process that opens the session (also
// from its journal once the agent itself ended), the agent ending once idle, a peer of another user refused, and
// the upload manager delivering a share whose app quit in the middle of its upload.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <QtCore/QJsonDocument>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/ShareAgent/ShareAgentClient.h"
#include "App/ShareAgent/Server/ShareAgentServer.h"
#include "App/ShareAgent/ShareAgentWire.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareSessions.h"
#include "App/Sharing/ShareUploadManager.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpReply;

// The build folder comes from ORVEK_BINARY_DIR; without it the program is looked for at
// ./bin/orvek-share-agent, relative to the working directory. SetUp asserts that the file exists,
// so a wrong folder fails there and not as a timeout later.
fs::path agentProgram() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return fs::path(binary ? binary : ".") / "bin" / "orvek-share-agent";
}

// The agent of these places has ended: its lock is free.
bool agentEnded(const shareagent::Places& places) {
  // Opened without O_CREAT, so asking never makes the lock file. A failed open counts as ended,
  // which covers an agent that never started.
  const int fd = ::open(places.lockPath().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  // LOCK_NB makes the probe answer at once. A flock belongs to the open file description, so the
  // probe also meets a lock held by an agent server inside this very process. When the probe
  // succeeds it owns the lock itself until the close below, so the descriptor must not be kept.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A file that does not exist reads as an empty string, so callers can poll for a journal that has
// yet to be written.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The delegate's calls in order, as "data:<bytes>", "sent:<n>/<m>", "complete:<status or error code>".
class EventLog final : public ShareSessionDelegate {
 public:
  // While held, the delegate's calls wait.
  void hold() {
    std::lock_guard guard(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  void didReceiveData(ShareSession&, ShareTask&, const QByteArray& data) override {
    add("data:" + data.toStdString());
  }
  void didSendBodyData(ShareSession&, ShareTask&, std::int64_t sent, std::int64_t expected) override {
    add("sent:" + std::to_string(sent) + "/" + std::to_string(expected));
  }
  void didComplete(ShareSession&, ShareTask& task, const std::optional<platform::UrlError>& error) override {
    // An error wins over the response's status, and a completion with neither gives 0. The task's
    // description follows as a third part, so a good upload logs "complete:200:item::a1" and a
    // cancelled one "complete:-999:item::a1".
    const auto response = task.response();
    add("complete:" + (error ? std::to_string(error->rawCode())
                             : std::to_string(response ? response->statusCode : 0)) +
        ":" + task.taskDescription().value_or(""));
  }
  // Returns a copy made under the lock, so a test can compare it while another thread goes on
  // adding. Progress is left out by default because the number of "sent:" calls depends on how the
  // body was split up on its way.
  std::vector<std::string> calls(bool withProgress = false) {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (withProgress || !c.starts_with("sent:")) out.push_back(c);
    }
    return out;
  }

 private:
  void add(std::string call) {
    // The wait gives up the mutex while held, so calls() and release() still get through. The
    // thread that delivers the event stays blocked inside the delegate's call, which is what keeps
    // a completion unhandled until release().
    std::unique_lock guard(mutex_);
    released_.wait(guard, [&] { return !held_; });
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<std::string> calls_;
};

TEST(ShareAgentWireTest, FramesCarryObjectsAndRefuseAnythingElse) {
  shareagent::FrameReader reader;
  // Both frames go into one buffer, so the reader has to find the border between them by itself.
  const QByteArray two = shareagent::encodeFrame(shareagent::resumeMessage(7)) +
                         shareagent::encodeFrame(shareagent::ackMessage(1'700'000'000'000'123));
  // Byte by byte: nothing until a frame is whole.
  for (qsizetype i = 0; i + 1 < two.size(); ++i) {
    reader.append(two.mid(i, 1));
    // Only the first ten bytes are probed, which lie well inside the first frame. Probing further
    // would take that frame out of the reader here, and the count of two below would fail.
    if (i < 10) {
      EXPECT_FALSE(reader.next());
    }
  }
  reader.append(two.right(1));
  std::vector<QJsonObject> got;
  while (auto m = reader.next()) got.push_back(*m);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(shareagent::operation(got[0]), "resume");
  EXPECT_EQ(shareagent::integerField(got[0], "task"), 7);
  // 1'700'000'000'000'123 does not fit in 32 bits but is below 2^53, so it stays exact even where
  // a JSON number is held as a double.
  EXPECT_EQ(shareagent::integerField(got[1], "seq"), 1'700'000'000'000'123);  // task identifiers are that large
  EXPECT_FALSE(reader.broken());

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // Builds a frame by hand: four length bytes, most significant first, then the body. Only the
  // last length byte is filled in, so a body must stay under 256 bytes; "{nope" gets the prefix 0
  // 0 0 5.
  auto framed = [](QByteArray body) {
    QByteArray out(4, '\0');
    out[3] = static_cast<char>(body.size());
    return out + body;
  };
  // The first case announces 0x7fffffff bytes, about 2 GiB, and brings two. The reader has to
  // refuse it from the length alone; waiting for the rest would leave broken() false.
  for (const auto& c : {Case{"too long", QByteArray("\x7f\xff\xff\xff{}", 6)}, Case{"not JSON", framed("{nope")},
                        Case{"an array", framed("[1,2]")}}) {
    SCOPED_TRACE(c.name);
    shareagent::FrameReader bad;
    bad.append(c.bytes);
    EXPECT_FALSE(bad.next());
    EXPECT_TRUE(bad.broken());
    bad.append(shareagent::encodeFrame(shareagent::resumeMessage(1)));
    EXPECT_FALSE(bad.next());  // nothing after a broken frame
  }
}

TEST(ShareAgentWireTest, RequestsAndEventsSurviveTheWire) {
  // The values are chosen to be easy to damage: an escaped space in the URL, a plain space in the
  // body's path and one header name added twice. The headers are compared as a whole, so losing or
  // merging an X-Two value shows.
  platform::UrlRequest request(QUrl("http://127.0.0.1:9/api/upload?x=%20y"));
  request.httpMethod = "POST";
  request.setHeader("Authorization", "Bearer t");
  request.addHeader("X-Two", "a");
  request.addHeader("X-Two", "b");
  request.bodyFilePath = "/tmp/body file";
  request.timeoutInterval = 300;
  const auto back = shareagent::requestFromJson(shareagent::requestToJson(request));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, request.url);
  EXPECT_EQ(back->httpMethod, "POST");
  EXPECT_EQ(back->headers, request.headers);
  EXPECT_EQ(back->bodyFilePath, request.bodyFilePath);
  EXPECT_EQ(back->timeoutInterval, 300);

  // Response and error are both set, so the test notices if writing one of them drops the other.
  shareagent::Event complete;
  complete.seq = 4;
  complete.kind = shareagent::Event::Kind::complete;
  complete.task = 1'700'000'000'000'001;
  complete.response = platform::UrlResponse::http(QUrl("http://h/"), 201);
  complete.error = platform::UrlError(platform::UrlErrorCode::timedOut, "http://h/");
  complete.description = "item::a1";
  const auto event = shareagent::eventFromJson(shareagent::eventToJson(complete));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->task, complete.task);
  EXPECT_EQ(event->response->statusCode, 201);
  EXPECT_EQ(event->error->code(), platform::UrlErrorCode::timedOut);
  EXPECT_EQ(event->description, "item::a1");

  // The faults are a data field that does not decode, a sequence number with a fraction, an
  // unknown kind and an error that is a bare number.
  for (const char* bad : {R"({"seq":1,"task":1,"kind":"data","data":"!!"})", R"({"seq":1.5,"task":1,"kind":"sent"})",
                          R"({"seq":1,"task":1,"kind":"other"})", R"({"seq":1,"task":1,"kind":"complete","error":3})"}) {
    SCOPED_TRACE(bad);
    // Each case must itself parse as JSON. Text that does not parse turns into an empty object
    // here, and the check would then say nothing about the field it was written for.
    EXPECT_FALSE(shareagent::eventFromJson(QJsonDocument::fromJson(bad).object()));
  }
  // The identifier is what journalPath() builds the journal's path from, so one that could step
  // into another folder, such as "a/b" or "..", must be refused.
  for (const char* id : {"", ".hidden", "a/b", "..", "a b"}) EXPECT_FALSE(shareagent::isValidSessionIdentifier(id)) << id;
  EXPECT_TRUE(shareagent::isValidSessionIdentifier("dev.orvek.app.share-upload.app"));
}

// Gives each test its own temporary folder, loopback server and agent settings, so agents of
// different tests share neither lock nor journal. The folder is declared first and so is destroyed
// last, after the server and settings.
class ShareAgentTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::LoopbackHttpServer server;
  ShareAgentSettings settings;

  void SetUp() override {
    settings.program = agentProgram();
    // The fixture only names the state and runtime folders and does not create them, so the mode
    // 0700 checked in the first test is not one that the test set.
    settings.stateFolder = fs::path(dir.path()) / "state";
    settings.runtimeFolder = fs::path(dir.path()) / "run";
    ASSERT_TRUE(fs::is_regular_file(settings.program)) << settings.program;
  }
  // Runs once the test body's locals are gone, so a session left open at the end no longer counts
  // as a client. The wait of five seconds suits an idle limit of 100 ms; a test that starts an
  // agent with a limit of a minute has to call stopAgent() itself.
  void TearDown() override {
    // No agent outlives its test (one that a failed assertion left behind is ended).
    const bool ended = testsupport::pumpUntil([&] { return agentEnded(places()); }, 5000);
    EXPECT_TRUE(ended);
    if (!ended) stopAgent();
  }
  // Ends the agent this test started (it writes its process id into its lock file).
  void stopAgent() {
    // An empty or missing lock file ends this method with a failure before any signal is sent. The
    // signal only asks the agent to end, so a caller that needs it gone still has to wait for
    // agentEnded().
    const std::string pid = readAll(places().lockPath());
    ASSERT_FALSE(pid.empty());
    const auto agent = static_cast<pid_t>(std::stol(pid));
    if (agent != ::getpid()) ::kill(agent, SIGTERM);  // an agent server of the test's own is no process to end
  }
  // Built from the settings at each call, so the paths checked here are the ones the sessions use.
  // SetUp must have set runtimeFolder, which is dereferenced without a check.
  shareagent::Places places() const { return shareagent::Places{*settings.runtimeFolder, settings.stateFolder}; }

  std::shared_ptr<ShareTask> upload(ShareSession& session, const std::string& description) {
    const auto file = fs::path(dir.path()) / "body";
    // The unnamed stream closes at the end of this statement, so the bytes are on file before the
    // task is made from it.
    std::ofstream(file) << "the file's bytes";
    platform::UrlRequest request(QUrl(QString::fromStdString(server.baseUrl() + "/api/upload/raw")));
    request.httpMethod = "POST";
    request.setHeader("Authorization", "Bearer very-secret-token");
    auto task = session.uploadTask(request, file);
    // Set before resume(), so that even the earliest event belongs to a task with a description.
    // It is the part of the log by which the tests recognise the upload in a later process.
    task->setTaskDescription(description);
    task->resume();
    return task;
  }
};

TEST_F(ShareAgentTest, AnUploadFinishesAfterItsProcessLeftAndTheNextOneGetsItsEvents) {
  struct Case {
    const char* name;
    int idleExitMs;  // short: the agent ends in between, and the second process gets the events from its journal
  };
  for (const auto& c : {Case{"agent stays", 60000}, Case{"agent ends in between", 100}}) {
    SCOPED_TRACE(c.name);
    settings.arguments = {"--idle-exit-ms", std::to_string(c.idleExitMs)};
    server.routeStream("POST", "/api/upload/raw");
    // Both cases share one server and its streams add up, so the new stream is found by its index:
    // 0 in the first case, 1 in the second.
    const auto streamsBefore = server.streamCount();
    std::int64_t taskID = 0;
    {
      EventLog first;
      auto session = ShareSession::makeThroughAgent("test.share-upload.app", &first, settings);
      taskID = upload(*session, "item::a1")->taskIdentifier();
      ASSERT_TRUE(testsupport::pumpUntil([&] { return server.streamCount() == streamsBefore + 1; }));
      session->detach();  // the process goes
      // The server has not answered yet, so progress is all that could have been logged, and
      // calls() leaves that out.
      EXPECT_TRUE(first.calls().empty());
    }
    // The reply is sent only now, with no session open, so the agent alone can receive it.
    auto stream = server.stream(streamsBefore);
    EXPECT_EQ(stream->request().body, "the file's bytes");
    EXPECT_EQ(stream->request().header("Authorization"), "Bearer very-secret-token");
    stream->sendHead(200, {{"Content-Type", "application/json"}});
    stream->send(R"({"path":"/raw/x"})");
    stream->end();
    const auto journal = places().journalPath("test.share-upload.app");
    // With no client connected, the journal is the one place where the completion can be seen.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return readAll(journal).find("complete") != std::string::npos; }));
    // Kept for the next process, owner-only, and without the request's token.
    struct stat info {};
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readAll(journal).find("very-secret-token"), std::string::npos);
    ASSERT_EQ(::stat(settings.stateFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Waiting for the lock to come free makes sure that the second session cannot meet the old
    // agent; what it hears must come from the journal.
    if (c.idleExitMs < 1000) {
      ASSERT_TRUE(testsupport::pumpUntil([&] { return agentEnded(places()); }));
    }

    EventLog second;
    second.hold();  // so that the list is seen before the events are handled
    auto session = ShareSession::makeThroughAgent("test.share-upload.app", &second, settings);
    const auto listed = session->currentTasks();
    EXPECT_EQ(listed.size(), 1u);  // the earlier process's task, until its completion is handled here
    if (!listed.empty()) {
      EXPECT_EQ(listed[0]->taskIdentifier(), taskID);
      EXPECT_EQ(listed[0]->taskDescription(), "item::a1");
    }
    second.release();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second.calls().size() == 2; }));
    EXPECT_EQ(second.calls(), (std::vector<std::string>{R"(data:{"path":"/raw/x"})", "complete:200:item::a1"}));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return session->currentTasks().empty(); }));
    // Acknowledged: nothing is kept, and a third process hears nothing of it again.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !fs::exists(journal); }));
    session.reset();
    EventLog third;
    auto again = ShareSession::makeThroughAgent("test.share-upload.app", &third, settings);
    EXPECT_TRUE(again->currentTasks().empty());
    // Closed before the third log is checked, so the check covers the session's whole life.
    again.reset();
    EXPECT_TRUE(third.calls().empty());
    if (c.idleExitMs >= 1000) stopAgent();  // this case's agent would stay a minute
    // The agent has to be gone before the next case, which would otherwise reach this one, still
    // running with the wrong idle limit.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return agentEnded(places()); }));
  }
}

TEST_F(ShareAgentTest, TheAgentEndsOnceIdleAndEventsOfACancelledTaskStillArrive) {
  settings.arguments = {"--idle-exit-ms", "100"};
  server.routeStream("POST", "/api/upload/raw");
  EventLog log;
  auto session = ShareSession::makeThroughAgent("test.share-upload.app", &log, settings);
  auto task = upload(*session, "item::a1");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return server.streamCount() == 1; }));
  // Busy while it has a client or a running task.
  testsupport::pumpUntil([] { return false; }, 300);
  // The wait was three times the idle limit of 100 ms, so an agent that took itself for idle would
  // have ended by now.
  EXPECT_FALSE(agentEnded(places()));
  task->cancel();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !log.calls().empty(); }));
  // -999 is the URL error code of a cancelled request. It comes although the server never
  // answered, so the completion is the only entry.
  EXPECT_EQ(log.calls(), std::vector<std::string>{"complete:-999:item::a1"});
  EXPECT_TRUE(session->currentTasks().empty());
  session.reset();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return agentEnded(places()); }));
  // The cancelled task's completion was handled here, so nothing is left to keep for a later
  // process.
  EXPECT_FALSE(fs::exists(places().journalPath("test.share-upload.app")));
}

TEST_F(ShareAgentTest, AReplyWhoseCompletionAProcessNeverHandledGoesWholeToTheNextOne) {
  settings.arguments = {"--idle-exit-ms", "100"};
  server.routeStream("POST", "/api/upload/raw");
  // On the heap so that the log can go away with its process. The session holds a plain pointer to
  // it and therefore has to be reset first.
  auto first = std::make_unique<EventLog>();
  auto session = ShareSession::makeThroughAgent("test.share-upload.app", first.get(), settings);
  upload(*session, "item::a1");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return server.streamCount() == 1; }));
  auto stream = server.stream(0);
  stream->sendHead(200, {{"Content-Type", "application/json"}});
  stream->send(R"({"path":)");
  // Only once the first half is in the log is it certain that this process handled it, which is
  // the situation the test is about.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !first->calls().empty(); }));
  EXPECT_EQ(first->calls(), std::vector<std::string>{R"(data:{"path":)"});
  session.reset();  // the process goes with half the reply handled
  first.reset();
  stream->send(R"("/raw/x"})");
  stream->end();

  EventLog next;
  session = ShareSession::makeThroughAgent("test.share-upload.app", &next, settings);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return next.calls().size() == 3; }));
  // The first half comes again although the earlier process had handled it: the next process
  // starts with no part of the reply, so the data is kept until the completion has been handled.
  EXPECT_EQ(next.calls(), (std::vector<std::string>{R"(data:{"path":)", R"(data:"/raw/x"})", "complete:200:item::a1"}));
  // The session was declared before the log it now reports to, so it would outlive it at the end
  // of the test. Resetting it here keeps its delegate pointer valid for as long as it is used.
  session.reset();
}

TEST_F(ShareAgentTest, APeerOfAnotherUserIsRefused) {
  // The agent's own server, told to let in only another user: the credentials of the real socket decide.
  platform::SerialExecutor thread("test-agent");
  std::unique_ptr<shareagent::Server> agent;
  std::promise<bool> started;
  thread.post([&] {
    // The test's own user id plus one stands for the other user. It need not exist, it only has to
    // differ from the id that the socket reports for this process.
    agent = std::make_unique<shareagent::Server>(shareagent::Server::Options{
        places(), platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral()), 60000,
        static_cast<uid_t>(::getuid() + 1)});
    started.set_value(agent->start());
  });
  ASSERT_TRUE(started.get_future().get());
  shareagent::Client::Options options{settings.program, places(), {}, 2000};
  std::vector<shareagent::TaskInfo> tasks;
  EXPECT_THROW(shareagent::Client::open(options, "test.share-upload.app", false, &tasks, [](const auto&) {}, [] {}),
               std::runtime_error);
  std::promise<int> refused;
  thread.post([&] {
    refused.set_value(agent->refusedConnections());
    agent.reset();
  });
  EXPECT_GE(refused.get_future().get(), 1);  // the client tries again until its time is up, refused each time

  // A session that cannot reach an agent fails its task instead of leaving it hanging.
  settings.program = fs::path(dir.path()) / "no-such-agent";
  EventLog log;
  // Opening the session does not throw, unlike Client::open above. The failure reaches the
  // delegate as the completion of the task, with -1004, the URL error code for a host that cannot
  // be connected to.
  auto session = ShareSession::makeThroughAgent("test.share-upload.app", &log, settings);
  upload(*session, "item::a1");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !log.calls().empty(); }));
  EXPECT_EQ(log.calls(), std::vector<std::string>{"complete:-1004:item::a1"});
}

TEST_F(ShareAgentTest, AResumedTaskWaitsForANetworkInTheAgent) {
  server.route("POST", "/api/upload/raw", HttpReply::json(200, R"({"path":"/raw/x"})"));
  platform::SerialExecutor thread("test-agent");
  // Atomic because the test's thread writes it while the agent's thread reads it through the
  // callback below. It is declared before the agent, so it outlives it.
  std::atomic<bool> network{false};
  std::unique_ptr<shareagent::Server> agent;
  std::promise<bool> started;
  thread.post([&] {
    // No user id is given here, so the test's own session is let in, and the last option is how
    // the server asks whether there is a network.
    agent = std::make_unique<shareagent::Server>(shareagent::Server::Options{
        places(), platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral()), 60000, std::nullopt,
        [&] { return network.load(); }});
    started.set_value(agent->start());
  });
  ASSERT_TRUE(started.get_future().get());
  EventLog log;
  // Uses the same places as the server above, so the session talks to that server, whose network
  // the test controls.
  auto session = ShareSession::makeThroughAgent("test.share-upload.app", &log, settings);
  upload(*session, "item::a1");
  // The condition never holds, so this simply lets events run for 300 ms, time enough for a
  // request sent too early to show up.
  testsupport::pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(server.requests().empty());  // nothing sent while there is no network
  EXPECT_TRUE(log.calls().empty());
  network = true;
  // The flag is set before this call is posted, so the agent already sees the network when it is
  // told of the change.
  thread.post([&] { agent->networkChanged(); });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return log.calls().size() == 2; }));
  EXPECT_EQ(log.calls(), (std::vector<std::string>{R"(data:{"path":"/raw/x"})", "complete:200:item::a1"}));
  EXPECT_EQ(server.requests().size(), 1u);
  session.reset();
  std::promise<void> gone;
  // The server is destroyed on its own thread and the test waits for that, because the posted work
  // refers to locals of this test and TearDown expects the lock to be free.
  thread.post([&] {
    agent.reset();
    gone.set_value();
  });
  gone.get_future().wait();
}

TEST_F(ShareAgentTest, AShareWhoseAppQuitMidUploadIsDeliveredAfterTheNextLaunch) {
  // Keeps the stored defaults inside the test's folder, so both managers read the same state and
  // the user's own stays untouched.
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  // The manager's timers run on this virtual clock and advance only through runTask and runUntil,
  // while the agent is a real process in real time. That is why the journal is awaited with
  // pumpUntil and the manager's steps with the clock.
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  settings.arguments = {"--idle-exit-ms", "100"};
  // Streamed, so that the test decides when the upload is answered; the conversation request gets
  // its fixed reply at once.
  server.routeStream("POST", "/api/upload");
  server.route("POST", "/api/conversations/new", HttpReply::json(200, R"({"status":"accepted","conversation_id":"c-new"})"));
  SharedVMSummary vm;
  vm.vmName = "box";
  vm.status = "running";
  vm.drevanURL = server.baseUrl();
  SharedVMStore::save({vm}, "acct");
  // One call is one launch of the app: a new manager with nothing in memory, over the same stored
  // items and the same agent places.
  auto makeManager = [&] {
    ShareUploadManager::Services services;
    services.tokenProvider = [](const std::optional<std::string>&) { return std::optional<std::string>("tok-123"); };
    services.scheduler = &clock;
    services.sessionFactory = [this](const std::string& identifier, ShareSessionDelegate* delegate) {
      return ShareSession::makeThroughAgent(identifier, delegate, settings);
    };
    return std::make_unique<ShareUploadManager>(std::move(services));
  };
  const fs::path shares = SharedAppConfiguration::ensurePendingSharesDirectory();
  PendingShareItem item;
  item.id = "s1";
  item.vmName = "box";
  item.accountID = "acct";
  item.drevanURL = server.baseUrl();
  item.prompt = "look";
  item.prefersNewConversation = true;
  item.stage = PendingShareItem::Stage::uploadPending;
  PendingAttachment a;
  a.id = "a1";
  a.filename = "notes.txt";
  a.mimeType = "text/plain";
  a.localFileName = "s1.a1.staged";
  // Only the staged file is written below. The multipart body is just named, and the test does not
  // prepare it.
  a.multipartBodyFileName = "s1.a1.body";
  std::ofstream(shares / *a.localFileName) << "contents of notes";
  item.attachments.push_back(a);
  {
    // The queue is changed only under its lock, and the scope gives the lock back before a manager
    // works on the same queue.
    PendingShareStore::QueueLock lock;
    PendingShareStore::saveItems({item});
  }

  auto first = makeManager();
  testsupport::runTask(clock, first->reschedulePendingShares());
  ASSERT_TRUE(clock.runUntil([&] { return server.streamCount() == 1; }, std::chrono::seconds(20)));
  first.reset();  // the app quits in the middle of the upload
  // The stage on disk is what the next launch starts from: it has to say that an upload is under
  // way, or the second manager could not tell it from one still to be sent.
  ASSERT_EQ(PendingShareStore::item("s1")->stage, PendingShareItem::Stage::uploading);
  auto stream = server.stream(0);
  stream->sendHead(200, {{"Content-Type", "application/json"}});
  stream->send(R"({"path":"/uploads/notes.txt"})");
  stream->end();
  const auto journal = places().journalPath(SharedAppConfiguration::shareUploadSessionIdentifier());
  ASSERT_TRUE(testsupport::pumpUntil([&] { return readAll(journal).find("complete") != std::string::npos; }));
  EXPECT_EQ(readAll(journal).find("tok-123"), std::string::npos);

  auto second = makeManager();  // the next launch
  testsupport::runTask(clock, second->reschedulePendingShares());
  // The item's removal, the remembered conversation and the deletion of the staged file need not
  // happen in one step, so the wait is for all three.
  ASSERT_TRUE(clock.runUntil(
      [&] {
        return !PendingShareStore::item("s1") && SharedConversationTarget::loadAll().contains("box") &&
               !fs::exists(shares / *a.localFileName);
      },
      std::chrono::seconds(20)));
  int uploads = 0;
  std::string sent;
  for (const auto& r : server.requests()) {
    if (r.path == "/api/upload") ++uploads;
    if (r.path == "/api/conversations/new") sent = r.body;
  }
  EXPECT_EQ(uploads, 1);  // the first run's upload counted; nothing was sent twice
  // The message is the prompt, a blank line and the uploaded path in brackets. That path stood
  // only in the reply that arrived while no manager existed, so the reply's body must have come
  // through the agent whole.
  EXPECT_EQ(sent, R"({"message":"look\n\n[/uploads/notes.txt]"})");
  ASSERT_TRUE(SharedConversationTarget::loadAll().contains("box"));
  EXPECT_EQ(SharedConversationTarget::loadAll().at("box").conversationID, "c-new");
  EXPECT_FALSE(fs::exists(shares / *a.localFileName));
  second.reset();
}

}  // namespace
}  // namespace orvek

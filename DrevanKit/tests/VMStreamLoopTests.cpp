// The per-VM event-stream loop end to end: a loopback agent answers "/api/stream2", time runs on a virtual clock.

#include "ClientTestSupport.h"

#include <atomic>

using namespace clienttest;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

const std::string kHeartbeat = R"({"heartbeat":true})";

class VMStreamLoopTest : public ClientTest {
 protected:
  StateRecorder rec{vs};
  StateRecorder rec2{vs};
  // The loops report until the client is gone; the recorders must outlive it.
  void TearDown() override { client.reset(); }

  void start() { client->runVMStream("vm1", agent(), rec.callback()); }
  void waitForStates(std::size_t n) { ASSERT_TRUE(waitFor([&] { return rec.size() >= n; })) << rec.size(); }
  // Waits until the loop sleeps on the clock, then moves the clock to its wake-up.
  void advanceToWakeUp() {
    ASSERT_TRUE(waitFor([&] { return backOffPending(); }));
    vs.advanceToNextTimer();
  }
  // A wake-up within the longest back-off (stall watchdogs and request timeouts lie further out).
  bool backOffPending() {
    auto next = vs.nextDeadline();
    return next && *next - vs.now() <= platform::seconds(30);
  }
  // A stream that answers with the SSE head and the given events, then stays open (or ends).
  void streamEvents(std::vector<std::string> events, bool end = false) {
    server.routeStream("GET", "/api/stream2",
                       [events, end](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
                         s->sendSseHead();
                         for (const auto& e : events) s->sendEvent(e);
                         if (end) s->end();
                       });
  }
};

TEST_F(VMStreamLoopTest, TerminalStatusesEndTheLoop) {
  server.route("GET", "/api/stream2", HttpReply::text(404, "no"));
  start();
  waitForStates(2);
  EXPECT_EQ(rec.states(), (std::vector<State>{State::connecting(), State::unsupported()}));
  // The ended loop keeps its entry: starting again does nothing until it is stopped.
  start();
  EXPECT_TRUE(client->hasVMStream("vm1"));
  client->stopVMStream("vm1");
  EXPECT_FALSE(client->hasVMStream("vm1"));
  EXPECT_EQ(server.requestCount(), 1u);

  server.route("GET", "/api/stream2", HttpReply::text(403, "no"));
  start();
  waitForStates(4);
  EXPECT_EQ(rec.states()[3], State::terminated("badStatus(403)"));
  vs.advance(120);
  EXPECT_EQ(rec.size(), 4u);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(VMStreamLoopTest, RefusedStatusesBackOffExponentiallyUpToThirtySeconds) {
  server.route("GET", "/api/stream2", HttpReply::text(500, "no"));
  start();
  const std::vector<double> waits = {2, 4, 8, 16, 30, 30};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    waitForStates(2 * i + 2);
    EXPECT_EQ(rec.states()[2 * i + 1], State::disconnected("badStatus(500)"));
    advanceToWakeUp();
  }
  waitForStates(2 * waits.size() + 1);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_DOUBLE_EQ(rec.secondsBetween(2 * i + 1, 2 * i + 2), waits[i]) << i;
    EXPECT_EQ(rec.states()[2 * i + 2], State::connecting());
  }

  // A 204 is refused like any other status and waits before the next attempt.
  client->stopVMStream("vm1");
  waitForStates(2 * waits.size() + 2);
  EXPECT_EQ(rec.states().back(), State::disconnected());
}

TEST_F(VMStreamLoopTest, NoContentIsARefusedStatus) {
  server.route("GET", "/api/stream2", HttpReply::text(204, ""));
  start();
  waitForStates(2);
  EXPECT_EQ(rec.states()[1], State::disconnected("badStatus(204)"));
  advanceToWakeUp();
  waitForStates(3);
  EXPECT_DOUBLE_EQ(rec.secondsBetween(1, 2), 2);
}

TEST_F(VMStreamLoopTest, ConnectedOnceThenResumedUntilAWipe) {
  seed("vm1", {conversation("c1")});
  streamEvents({kHeartbeat, messagesFrame("c1", {messageJSON("m1", "c1", 1)})}, true);
  start();
  waitForStates(3);
  EXPECT_EQ(rec.states(), (std::vector<State>{State::connecting(), State::connected(), State::disconnected()}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c1'"), 1);
  // A connection that delivered frames and then ended waits 2 seconds.
  advanceToWakeUp();
  waitForStates(5);
  EXPECT_DOUBLE_EQ(rec.secondsBetween(2, 3), 2);
  EXPECT_EQ(rec.states()[4], State::resumed());

  run(client->wipeAll());
  waitForStates(7);
  EXPECT_EQ(rec.states()[6], State::disconnected());
  auto& again = rec2;
  client->runVMStream("vm1", agent(), again.callback());
  ASSERT_TRUE(waitFor([&] { return again.size() >= 2; }));
  EXPECT_EQ(again.states()[1], State::connected());
  client->stopAllVMStreams();
}

TEST_F(VMStreamLoopTest, FramesOfAConnectionThatOutlivedAWipeAreDropped) {
  seed("vm1", {conversation("c1")});
  server.routeStream("GET", "/api/stream2");
  start();
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  auto s = server.stream(0);
  s->sendSseHead();
  s->sendEvent(kHeartbeat);
  waitForStates(2);
  // The cache is wiped underneath the open connection; its next frame must not bring the conversation back.
  store().wipeAll();
  s->sendEvent(R"({"conversation_id":"c1","conversation":)" + conversationJSON("c1") + R"(,"messages":[)" +
               messageJSON("m1", "c1", 1) + "]}");
  ASSERT_TRUE(eventually([&] { return run(coordinator()->snapshot()).conversationMutationRevisionByVM["vm1"] == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 0);
  client->stopAllVMStreams();
}

TEST_F(VMStreamLoopTest, StallsRestartAtOnceAfterFramesAndWaitWithout) {
  streamEvents({kHeartbeat});
  start();
  waitForStates(2);
  vs.advance(74);
  EXPECT_EQ(rec.size(), 2u);
  vs.advance(1);
  waitForStates(5);
  EXPECT_EQ(rec.states()[2], State::disconnected("stalled"));
  EXPECT_EQ(rec.states()[3], State::connecting());
  EXPECT_DOUBLE_EQ(rec.secondsBetween(1, 2), 75);
  EXPECT_DOUBLE_EQ(rec.secondsBetween(2, 3), 0);
  EXPECT_EQ(rec.states()[4], State::resumed());
  client->stopVMStream("vm1");
  waitForStates(6);
}

TEST_F(VMStreamLoopTest, AStallBeforeAnyFrameWaits) {
  // Silent from the start: the stall counts as a failed attempt and waits.
  auto& silent = rec2;
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
  });
  client->runVMStream("vm1", agent(), silent.callback());
  ASSERT_TRUE(waitFor([&] { return silent.size() == 1 && server.streamCount() == 1; }));
  vs.advance(75);
  ASSERT_TRUE(waitFor([&] { return silent.size() >= 2; }));
  EXPECT_EQ(silent.states()[1], State::disconnected("stalled"));
  advanceToWakeUp();
  ASSERT_TRUE(waitFor([&] { return silent.size() >= 3; }));
  EXPECT_DOUBLE_EQ(silent.secondsBetween(1, 2), 2);
  client->stopAllVMStreams();
}

TEST_F(VMStreamLoopTest, RestartDropsTheConnectionOrCutsTheWaitShort) {
  streamEvents({kHeartbeat});
  start();
  waitForStates(2);
  client->restartAllVMStreams();
  waitForStates(5);
  EXPECT_EQ(rec.states()[2], State::disconnected("restarted"));
  EXPECT_EQ(rec.states()[3], State::connecting());
  EXPECT_EQ(rec.states()[4], State::resumed());
  EXPECT_DOUBLE_EQ(rec.secondsBetween(2, 3), 0);
  ASSERT_TRUE(waitFor([&] { return server.stream(0)->isClosed(); }));

  server.route("GET", "/api/stream2", HttpReply::text(500, "no"));
  client->restartAllVMStreams();
  waitForStates(8);  // disconnected(restarted), connecting, disconnected(badStatus(500))
  ASSERT_TRUE(waitFor([&] { return backOffPending(); }));
  client->restartAllVMStreams();
  waitForStates(9);
  EXPECT_EQ(rec.states()[8], State::connecting());
  EXPECT_DOUBLE_EQ(rec.secondsBetween(7, 8), 0);

  // Stopping the loop during a back-off wait ends it at once with a plain disconnected report.
  waitForStates(10);
  ASSERT_TRUE(waitFor([&] { return backOffPending(); }));
  client->stopVMStream("vm1");
  waitForStates(11);
  EXPECT_EQ(rec.states()[10], State::disconnected());
  vs.advance(60);
  EXPECT_EQ(rec.size(), 11u);
}

TEST_F(VMStreamLoopTest, ListPatchesResyncAndResumeWithTheirHash) {
  seed("vm1", {conversation("c1")});
  std::atomic<int> connection{0};
  const std::string resetPatch = R"({"conversation_list_patch":{"new_hash":"h1","reset":true,"patch":[)"
                                 R"({"op":"add","path":"/0","value":)" + conversationJSON("c1") + "}]}}";
  server.routeStream("GET", "/api/stream2",
                     [&connection, resetPatch](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
                       s->sendSseHead();
                       switch (++connection) {
                         case 1:  // a patch against a list this client does not hold
                           s->sendEvent(R"({"conversation_list_patch":{"old_hash":"h0","new_hash":"h1","patch":[]}})");
                           break;
                         case 2:
                           s->sendEvent(resetPatch);
                           s->sendEvent(messagesFrame("c1", {messageJSON("m1", "c1", 1)}));
                           s->end();
                           break;
                         default:
                           s->sendEvent(kHeartbeat);
                       }
                     });
  start();
  waitForStates(4);
  EXPECT_EQ(rec.states(), (std::vector<State>{State::connecting(), State::connecting(), State::connected(),
                                             State::disconnected()}));
  EXPECT_DOUBLE_EQ(rec.secondsBetween(0, 1), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 1);
  advanceToWakeUp();
  waitForStates(6);
  EXPECT_EQ(rec.states()[5], State::resumed());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].hasQuery);
  EXPECT_FALSE(requests[1].hasQuery);
  EXPECT_EQ(requests[2].query, "conversation_list_hash=h1");
  // The agent accepted the hash: the VM's list is live, so a list refresh leaves it alone.
  ASSERT_TRUE(eventually([&] { return run(coordinator()->snapshot()).liveListVMs.count("vm1") == 1; }));
  client->stopAllVMStreams();
  ASSERT_TRUE(eventually([&] { return run(coordinator()->snapshot()).liveListVMs.empty(); }));
}

}  // namespace

// The per-VM event-stream loop end to end: a loopback agent answers "/api/stream2", time runs on a virtual clock.

#include "ClientTestSupport.h"

#include <atomic>

#include "Platform/Logging.h"

using namespace clienttest;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

const std::string kHeartbeat = R"({"heartbeat":true})";

// A list patch as the agent's stream sends it.
std::string listPatchFrame(const std::string& body) { return R"({"conversation_list_patch":)" + body + "}"; }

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
  std::optional<std::string> text(const std::string& sql) {
    std::optional<std::string> out;
    store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) { out = db.fetchText(sql); });
    return out;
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
  // The resumed connection ends too (its stream was sent whole) before the wipe, so the wipe ends a back-off.
  waitForStates(6);
  EXPECT_EQ(rec.states()[5], State::disconnected());

  run(client->wipeAll());
  ASSERT_NO_FATAL_FAILURE(waitForStates(7));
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

TEST_F(VMStreamLoopTest, ArchivingSeenThroughTheStreamKeepsTheConversationAndItsMessages) {
  seed("vm1", {conversation("c1"), conversation("c2")}, {message("m1", "c1", 1), message("m2", "c1", 2)});
  server.route("GET", "/api/conversations/archived",
               HttpReply::json(200, R"([{"conversation_id":"c1","user_initiated":true,"created_at":")" + kDate +
                                        R"(","updated_at":")" + kDate + R"(","archived":true}])"));
  streamEvents({listPatchFrame(R"({"new_hash":"h1","reset":true,"patch":[{"op":"add","path":"/0","value":)" +
                               conversationJSON("c1") + R"(},{"op":"add","path":"/1","value":)" +
                               conversationJSON("c2") + "}]}"),
                // The agent archived c1: it leaves the active list.
                listPatchFrame(R"({"old_hash":"h1","new_hash":"h2","patch":[{"op":"remove","path":"/0"}]})"),
                kHeartbeat});
  start();
  ASSERT_TRUE(eventually([&] { return count("SELECT archived FROM conversation WHERE conversationID = 'c1'") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c1'"), 2);
  EXPECT_EQ(count("SELECT archived FROM conversation WHERE conversationID = 'c2'"), 0);
  auto archivedRequests = 0;
  for (const auto& r : server.requests()) archivedRequests += r.path == "/api/conversations/archived" ? 1 : 0;
  EXPECT_EQ(archivedRequests, 1);
  client->stopAllVMStreams();
}

TEST_F(VMStreamLoopTest, AConversationAnnouncedAfterItsMessagesIsFetchedWhenOpened) {
  seed("vm1");
  // The message frame comes first and finds no conversation to land in; then the list announces it.
  streamEvents({messagesFrame("c9", {messageJSON("m1", "c9", 1)}),
                listPatchFrame(R"({"new_hash":"h1","reset":true,"patch":[{"op":"add","path":"/0","value":)" +
                               conversationJSON("c9", R"(,"max_sequence_id":2)") + "}]}"),
                kHeartbeat});
  start();
  ASSERT_TRUE(eventually([&] { return run(coordinator()->snapshot()).liveListVMs.count("vm1") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c9'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 0);

  // Opening the conversation fetches its whole history, although the VM's list is live.
  const std::string history = messagesFrame("c9", {messageJSON("m1", "c9", 1), messageJSON("m2", "c9", 2)});
  server.route("GET", "/api/conversation/c9", HttpReply::json(200, history));
  auto result = run(client->hydrate("c9", "vm1"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.msgs, 2);
  EXPECT_FALSE(server.lastRequest()->hasQuery);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c9'"), 2);
  client->stopAllVMStreams();

  // A conversation created while the client was away gets its row from a list refresh, and its messages on opening.
  server.route("GET", "/api/conversations", HttpReply::json(200, "[" + conversationJSON("c9") + "," +
                                                                     conversationJSON("c8", R"(,"max_sequence_id":1)") +
                                                                     "]"));
  server.route("GET", "/api/conversations/archived", HttpReply::json(200, "[]"));
  run(client->refreshConversationList(agent(), "vm1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c8'"), 0);
  server.route("GET", "/api/conversation/c8", HttpReply::json(200, messagesFrame("c8", {messageJSON("m3", "c8", 1)})));
  result = run(client->hydrate("c8", "vm1"));
  EXPECT_EQ(result.msgs, 1);
  EXPECT_EQ(server.lastRequest()->path, "/api/conversation/c8");
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c8'"), 1);
}

TEST_F(VMStreamLoopTest, IllFormedUTF8IsRepairedAlikeOnTheStreamAndInAHistoryAnswer) {
  seed("vm1", {conversation("c1"), conversation("c2")});
  // One message of three carries a byte that is never UTF-8, and a cut-off three-byte sequence.
  const std::string bad = "bad \xff and \xe2\x82 end";
  auto messagesOf = [&](const std::string& conversationID) {
    return std::vector<std::string>{messageJSON("a", conversationID, 1), messageJSON("b", conversationID, 2, bad),
                                    messageJSON("c", conversationID, 3)};
  };
  platform::LogCapture log;
  server.route("GET", "/api/conversation/c1", HttpReply::json(200, messagesFrame("c1", messagesOf("c1"))));
  auto result = run(client->hydrate("c1", "vm1"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.msgs, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c1'"), 3);
  const auto repaired = text("SELECT userData FROM message WHERE conversationID = 'c1' AND messageID = 'b'");
  EXPECT_EQ(repaired, "bad \xEF\xBF\xBD and \xEF\xBF\xBD end");
  EXPECT_EQ(log.messages("wire").size(), 1u);

  // The same bytes through the stream are stored the same way, and logged once too.
  streamEvents({messagesFrame("c2", messagesOf("c2")), kHeartbeat});
  start();
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM message WHERE conversationID = 'c2'") == 3; }));
  EXPECT_EQ(text("SELECT userData FROM message WHERE conversationID = 'c2' AND messageID = 'b'"), repaired);
  EXPECT_EQ(log.messages("wire").size(), 2u);
  client->stopAllVMStreams();
}

}  // namespace

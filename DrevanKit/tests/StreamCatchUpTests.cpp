// Stream sync end to end on a cache file: a loopback agent streams "/api/stream2" and answers conversation fetches,
// time runs on a virtual clock. Conversations whose frames were dropped, repaired or never seen are fetched again,
// and frames waiting behind one another are written in one transaction with the changes of one by one.

#include "ClientTestSupport.h"

#include <sqlite3.h>

#include <atomic>

#include "TestSupport/TempDir.h"

using namespace clienttest;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

const std::string kBeatFrame = R"({"heartbeat":true})";
const std::string kReadReceiptFrame = R"({"conversation_read":{"conversation_id":"c1","read_at":5}})";

std::string patchEvent(const std::string& body) { return R"({"conversation_list_patch":)" + body + "}"; }

class StreamCatchUpTest : public ClientTest {
 protected:
  testsupport::TempDir folder;

  StreamCatchUpTest() {
    // The cache as the client ships it: a file with its write-ahead log.
    client = std::make_unique<DrevanClient>(folder.filePath("cache.sqlite"), 2, server.baseUrl(),
                                            DrevanKit::DrevanAuth::fixed(std::string("tok")));
  }
  void TearDown() override { client.reset(); }

  void start() { client->runVMStream("vm1", agent()); }
  // A stream that answers with the SSE head and the given events and stays open.
  void streamEvents(std::vector<std::string> events) {
    server.routeStream("GET", "/api/stream2",
                       [events](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
                         s->sendSseHead();
                         for (const auto& e : events) s->sendEvent(e);
                       });
  }
  std::optional<std::string> text(const std::string& sql) {
    std::optional<std::string> out;
    store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) { out = db.fetchText(sql); });
    return out;
  }
  // The fetches of one conversation the agent answered so far.
  std::vector<RecordedRequest> fetchesOf(const std::string& conversationID) {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/api/conversation/" + conversationID) out.push_back(r);
    }
    return out;
  }
  bool catchUpPending(const std::string& conversationID) {
    return run(coordinator()->snapshot()).pendingCatchUps.count("vm1\x01" + conversationID) == 1;
  }
};

TEST_F(StreamCatchUpTest, AConversationWhoseFrameWasDroppedIsFetchedFromWhatItStored) {
  seed("vm1", {conversation("c1"), conversation("c2")}, {message("m20", "c1", 20), message("n20", "c2", 20)});
  setSync("vm1", "c1", 20, 20);
  setSync("vm1", "c2", 20, 20);
  server.route("GET", "/api/conversation/c1",
               HttpReply::json(200, messagesFrame("c1", {messageJSON("m21", "c1", 21)})));
  server.route("GET", "/api/conversation/c2",
               HttpReply::json(200, messagesFrame("c2", {messageJSON("n21", "c2", 21)})));
  streamEvents({patchEvent(R"({"new_hash":"h1","reset":true,"patch":[{"op":"add","path":"/0","value":)" +
                           conversationJSON("c1") + R"(},{"op":"add","path":"/1","value":)" +
                           conversationJSON("c2") + "}]}"),
                // Message 21 of each: one whose sequence id is not a number, one cut off in the middle of its JSON.
                R"({"conversation_id":"c1","messages":[{"message_id":"m21","conversation_id":"c1","sequence_id":)"
                R"({"n":21},"type":"user","created_at":")" + kDate + R"("}]})",
                R"({"conversation_id":"c2","messages":[{"message_id":"n21","conversation_id":"c2","seq)",
                kBeatFrame});
  start();
  ASSERT_TRUE(eventually([&] { return catchUpPending("c1") && catchUpPending("c2"); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE messageID IN ('m21', 'n21')"), 0);
  ASSERT_TRUE(run(coordinator()->snapshot()).liveListVMs.count("vm1"));

  // Opening c2 fetches it although the live list says it is up to date.
  auto opened = run(client->hydrate("c2", "vm1"));
  EXPECT_FALSE(opened.upToDate);
  EXPECT_FALSE(opened.failed);
  EXPECT_EQ(opened.msgs, 1);
  ASSERT_EQ(fetchesOf("c2").size(), 1u);
  EXPECT_EQ(fetchesOf("c2")[0].query, "last_sequence_id=20");

  // c1 is caught up a second later, from the last message it really stored.
  vs.advance(1);
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM message WHERE messageID = 'm21'") == 1; }));
  ASSERT_EQ(fetchesOf("c1").size(), 1u);
  EXPECT_EQ(fetchesOf("c1")[0].query, "last_sequence_id=20");
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE messageID = 'n21'"), 1);
  ASSERT_TRUE(eventually([&] {
    return count("SELECT MIN(syncedThroughSequenceID) FROM conversation WHERE conversationID IN ('c1', 'c2')") == 21;
  }));

  // The mark is spent: later catch-ups and openings fetch nothing more.
  vs.advance(10);
  EXPECT_TRUE(run(client->hydrate("c2", "vm1")).upToDate);
  EXPECT_EQ(fetchesOf("c1").size(), 1u);
  EXPECT_EQ(fetchesOf("c2").size(), 1u);
  client->stopAllVMStreams();
}

TEST_F(StreamCatchUpTest, ARepairedMessageIsFetchedOnceAndTheServersValidCopyWins) {
  seed("vm1", {conversation("c1"), conversation("c2")}, {message("a1", "c1", 1), message("b1", "c2", 1)});
  setSync("vm1", "c1", 1, 1);
  setSync("vm1", "c2", 1, 1);
  // Only the stream's copy of a2 is bad; b2 is bad at the server too.
  server.route("GET", "/api/conversation/c1",
               HttpReply::json(200, messagesFrame("c1", {messageJSON("a2", "c1", 2, "caf\xc3\xa9 au lait")})));
  server.route("GET", "/api/conversation/c2",
               HttpReply::json(200, messagesFrame("c2", {messageJSON("b2", "c2", 2, "na\xefve")})));
  streamEvents({messagesFrame("c1", {messageJSON("a2", "c1", 2, "caf\xe9 au lait")}),
                messagesFrame("c2", {messageJSON("b2", "c2", 2, "na\xefve")}), kBeatFrame});
  start();
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM message WHERE messageID IN ('a2', 'b2')") == 2; }));
  EXPECT_EQ(text("SELECT userData FROM message WHERE messageID = 'a2'"), "caf\xEF\xBF\xBD au lait");

  vs.advance(1);
  ASSERT_TRUE(eventually([&] { return fetchesOf("c1").size() == 1 && fetchesOf("c2").size() == 1; }));
  ASSERT_TRUE(eventually(
      [&] { return text("SELECT userData FROM message WHERE messageID = 'a2'") == "caf\xc3\xa9 au lait"; }));
  EXPECT_EQ(fetchesOf("c1")[0].query, "last_sequence_id=1");
  EXPECT_EQ(text("SELECT userData FROM message WHERE messageID = 'b2'"), "na\xEF\xBF\xBDve");
  EXPECT_EQ(count("SELECT MIN(syncedThroughSequenceID) FROM conversation"), 2);

  // Once is enough: the repaired copy kept from the server is not fetched again.
  vs.advance(10);
  ASSERT_TRUE(eventually([&] { return !catchUpPending("c1") && !catchUpPending("c2"); }));
  EXPECT_EQ(fetchesOf("c1").size(), 1u);
  EXPECT_EQ(fetchesOf("c2").size(), 1u);
  client->stopAllVMStreams();
}

TEST_F(StreamCatchUpTest, ConversationsCreatedWhileTheStreamIsLiveOrDownAreCaughtUp) {
  seed("vm1", {conversation("c1")}, {message("m1", "c1", 1)});
  server.route("GET", "/api/conversation/c2",
               HttpReply::json(200, messagesFrame("c2", {messageJSON("x1", "c2", 1, "first words"),
                                                         messageJSON("x2", "c2", 2, "second words")})));
  server.route("GET", "/api/conversation/c3",
               HttpReply::json(200, messagesFrame("c3", {messageJSON("y1", "c3", 1, "while away")})));
  streamEvents({patchEvent(R"({"new_hash":"h1","reset":true,"patch":[{"op":"add","path":"/0","value":)" +
                           conversationJSON("c1") + "}]}"),
                // c2 is created while the stream is live: its first frame comes before the list names it.
                messagesFrame("c2", {messageJSON("x1", "c2", 1, "first words")}),
                patchEvent(R"({"old_hash":"h1","new_hash":"h2","patch":[{"op":"add","path":"/1","value":)" +
                           conversationJSON("c2", R"(,"max_sequence_id":2)") + "}]}"),
                kBeatFrame});
  start();
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c2'") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c2'"), 0);
  vs.advance(1);
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM message WHERE conversationID = 'c2'") == 2; }));
  // The whole conversation was fetched, and from now on its position is kept.
  ASSERT_EQ(fetchesOf("c2").size(), 1u);
  EXPECT_FALSE(fetchesOf("c2")[0].hasQuery);
  ASSERT_TRUE(eventually(
      [&] { return count("SELECT syncedThroughSequenceID FROM conversation WHERE conversationID = 'c2'") == 2; }));
  // Search finds its messages before it was ever opened.
  auto hits = store().searchMessageText("second words", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].conversationID, "c2");
  client->stopAllVMStreams();

  // c3 was created while the stream was down: the next list refresh brings it, and its messages follow.
  server.route("GET", "/api/conversations",
               HttpReply::json(200, "[" + conversationJSON("c1") + "," + conversationJSON("c2") + "," +
                                        conversationJSON("c3", R"(,"max_sequence_id":1)") + "]"));
  server.route("GET", "/api/conversations/archived", HttpReply::json(200, "[]"));
  run(client->refreshConversationList(agent(), "vm1"));
  vs.advance(1);
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM message WHERE conversationID = 'c3'") == 1; }));
  EXPECT_EQ(fetchesOf("c3").size(), 1u);

  // A VM seen for the first time is not fetched conversation by conversation: its conversations wait to be opened.
  store().seed({DrevanKit::TestSeedVM{vm("vm2", agent()), std::nullopt, false, 0}}, {}, {});
  const auto fetchesBefore = fetchesOf("c1").size() + fetchesOf("c2").size() + fetchesOf("c3").size();
  run(client->refreshConversationList(agent(), "vm2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = 'vm2'"), 3);
  EXPECT_TRUE(run(coordinator()->snapshot()).pendingCatchUps.empty());
  vs.advance(2);
  vs.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(fetchesOf("c1").size() + fetchesOf("c2").size() + fetchesOf("c3").size(), fetchesBefore);
}

int commitCount(void* counter) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1);
  return 0;
}

TEST_F(StreamCatchUpTest, ABurstIsWrittenInGroupsWithTheChangesOfOneByOne) {
  seed("vm1", {conversation("c1")});
  std::atomic<int> commits{0};
  int synchronous = -1;
  store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) {
    synchronous = static_cast<int>(db.fetchInt64("PRAGMA synchronous").value_or(-1));
    sqlite3_commit_hook(db.handle(), &commitCount, &commits);
  });
  // Every commit still waits for the disk.
  EXPECT_EQ(synchronous, 2);
  auto changes = store().changes();

  constexpr int kFrames = 300;
  std::vector<std::string> events;
  std::vector<DrevanKit::StoreChange> expected;
  for (int i = 1; i <= kFrames; ++i) {
    if (i == kFrames / 2) {
      // A frame of another kind in the middle: the frames before it are written first, the ones after it later.
      events.push_back(kReadReceiptFrame);
      expected.push_back(DrevanKit::StoreChange::conversation("c1", "vm1"));
      expected.push_back(DrevanKit::StoreChange::vms());
      continue;
    }
    const std::string id = "m" + std::to_string(i);
    std::string frame = R"({"conversation_id":"c1","messages":[)" + messageJSON(id, "c1", i) + "]";
    expected.push_back(DrevanKit::StoreChange::streamConnection("c1", "vm1", true, std::nullopt, std::nullopt));
    if (i % 7 == 0) {
      frame += R"(,"stream_delta":{"type":"text","text":"d)" + std::to_string(i) + R"("})";
      expected.push_back(DrevanKit::StoreChange::streamDelta("c1", "vm1", "d" + std::to_string(i)));
    }
    events.push_back(frame + "}");
    expected.push_back(DrevanKit::StoreChange::conversation("c1", "vm1", {id}));
  }
  streamEvents(events);
  start();
  ASSERT_TRUE(eventually([&] { return changes.pendingCount() >= expected.size(); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), kFrames - 1);
  EXPECT_EQ(changes.drain(), expected);
  // Frames that were waiting shared their transaction.
  EXPECT_LT(commits.load(), kFrames / 4);
  client->stopAllVMStreams();
  store().dbWriter().withWriter(
      [](DrevanKit::SqliteConnection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
}

}  // namespace

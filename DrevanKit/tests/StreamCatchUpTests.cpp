// Stream sync end to end on a cache file: a loopback agent streams "/api/stream2" and answers conversation fetches,
// time runs on a virtual clock. Conversations whose frames were dropped, repaired or never seen are fetched again,
// and frames waiting behind one another are written in one transaction with the changes of one by one: the frames
// that arrive while a commit runs form the next one, and a failed commit ends the connection without losing any.

#include "ClientTestSupport.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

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
  // The loops report until the client is gone (a stopped loop still reports its end); the recorder must outlive it.
  StateRecorder states{vs};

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
  // The rows are seen as their group commits; the fetches are asked for once its disk sync returned.
  ASSERT_TRUE(eventually([&] { return catchUpPending("c1") && catchUpPending("c2"); }));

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

// Watches the cache writer's transactions: how many messages each committed one added, in commit order. A test may
// hold the commit of the n-th transaction that adds messages (n from 1) inside it, on the writer's thread, until it
// lets it go, and may make that commit fail (SQLite then rolls the transaction back).
class CommitWatch {
 public:
  explicit CommitWatch(DrevanKit::Store& store) : store_(store) {
    store_.dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) {
      sqlite3_update_hook(db.handle(), &CommitWatch::onRowChange, this);
      sqlite3_commit_hook(db.handle(), &CommitWatch::onCommit, this);
      sqlite3_rollback_hook(db.handle(), &CommitWatch::onRollback, this);
    });
  }
  ~CommitWatch() {
    release();
    store_.dbWriter().withWriter([](DrevanKit::SqliteConnection& db) {
      sqlite3_update_hook(db.handle(), nullptr, nullptr);
      sqlite3_commit_hook(db.handle(), nullptr, nullptr);
      sqlite3_rollback_hook(db.handle(), nullptr, nullptr);
    });
  }
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;

  // The n-th commit that adds messages waits inside its commit until release(); with `fail` it then fails.
  void holdCommit(int n, bool fail = false) {
    std::lock_guard lock(mutex_);
    holds_.push_back({n, fail});
  }
  // True once a held commit waits.
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Messages added by each committed transaction that added any.
  std::vector<int> groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
  }

 private:
  struct Hold {
    int commit;
    bool fail;
  };
  static void onRowChange(void* self, int op, const char*, const char* table, sqlite3_int64) {
    if (op == SQLITE_INSERT && std::strcmp(table, "message") == 0) ++static_cast<CommitWatch*>(self)->adding_;
  }
  static int onCommit(void* self) { return static_cast<CommitWatch*>(self)->committing() ? 1 : 0; }
  static void onRollback(void* self) { static_cast<CommitWatch*>(self)->adding_ = 0; }

  // Answers whether the commit fails.
  bool committing() {
    const int added = std::exchange(adding_, 0);
    if (added == 0) return false;
    std::unique_lock lock(mutex_);
    const int n = ++commits_;
    bool fail = false;
    for (const auto& hold : holds_) {
      if (hold.commit != n) continue;
      holding_ = true;
      released_ = false;
      // Bounded, so a test whose condition never comes fails instead of hanging.
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      holding_ = false;
      fail = hold.fail;
    }
    if (!fail) groups_.push_back(added);
    return fail;
  }

  DrevanKit::Store& store_;
  int adding_ = 0;  // the writer's thread only
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Hold> holds_;
  int commits_ = 0;
  bool holding_ = false;
  bool released_ = false;
  std::vector<int> groups_;
};

// Waits in real time (no clock is moved, nothing is pumped) while the client's own threads work, for a commit the
// test holds: pumping would wait for the held writer to go idle.
bool whileHeld(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string numberedFrame(int i) {
  return messagesFrame("c1", {messageJSON("m" + std::to_string(i), "c1", i)});
}

// The message ids of the conversation changes, in publish order.
std::vector<std::string> changedMessages(const std::vector<DrevanKit::StoreChange>& changes) {
  std::vector<std::string> ids;
  for (const auto& c : changes) {
    if (c.kind == DrevanKit::StoreChange::Kind::conversation) ids.insert(ids.end(), c.messageIDs.begin(), c.messageIDs.end());
  }
  return ids;
}

std::vector<std::string> numberedIDs(int from, int through) {
  std::vector<std::string> ids;
  for (int i = from; i <= through; ++i) ids.push_back("m" + std::to_string(i));
  return ids;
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

// A frame that finds the writer idle is written at once, alone; the frames that arrive while its commit waits are
// written together in the very next transaction, with the changes of one by one, each published only once its
// transaction is committed (another connection to the file already sees its message).
TEST_F(StreamCatchUpTest, FramesThatArriveDuringACommitFormTheNextGroup) {
  seed("vm1", {conversation("c1")});
  server.routeStream("GET", "/api/stream2");
  auto observer = DrevanKit::SqliteConnection::open(folder.filePath("cache.sqlite"),
                                                    DrevanKit::SqliteConnection::OpenMode::readOnly);
  std::mutex seenMutex;
  std::vector<std::string> published;
  std::vector<std::string> unseenWhenPublished;
  auto changes = store().changes();
  // Runs on the publishing thread, right after each change.
  changes.setOnChange([&] {
    for (const auto& id : changedMessages(changes.drain())) {
      const auto stored = observer->fetchInt64("SELECT COUNT(*) FROM message WHERE messageID = ?",
                                               DrevanKit::sqlArgs(id));
      std::lock_guard lock(seenMutex);
      published.push_back(id);
      if (stored.value_or(0) != 1) unseenWhenPublished.push_back(id);
    }
  });
  constexpr int kFrames = 12;
  {
    CommitWatch watch(store());
    watch.holdCommit(1);
    start();
    ASSERT_TRUE(eventually([&] { return server.streamCount() == 1; }));
    auto stream = server.stream(0);
    stream->sendSseHead();
    stream->sendEvent(numberedFrame(1));
    ASSERT_TRUE(whileHeld([&] { return watch.holding(); }));
    for (int i = 2; i <= kFrames; ++i) stream->sendEvent(numberedFrame(i));
    ASSERT_TRUE(whileHeld([&] { return coordinator()->queuedStreamFrameCount() == kFrames - 1; }));
    watch.release();
    ASSERT_TRUE(eventually([&] { return watch.groups().size() == 2; }));
    EXPECT_EQ(watch.groups(), (std::vector<int>{1, kFrames - 1}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), kFrames);
  EXPECT_EQ(coordinator()->queuedStreamFrameCount(), 0u);
  // A group's changes are published once its disk sync has returned, on the cache's own threads, after its commit.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seenMutex);
    return published.size() >= static_cast<std::size_t>(kFrames);
  }));
  client->stopAllVMStreams();
  changes.finish();
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(published, numberedIDs(1, kFrames));
  EXPECT_EQ(unseenWhenPublished, std::vector<std::string>{});
}

// When a group's commit fails, none of its frames and none of the frames queued behind it are written, the stream
// is dropped with the error, and after the reconnection the agent's frames land in order, each message once.
TEST_F(StreamCatchUpTest, AFailedCommitDropsTheConnectionAndLosesNoFrame) {
  seed("vm1", {conversation("c1")});
  server.routeStream("GET", "/api/stream2");
  auto changes = store().changes();
  constexpr int kFirstGroup = 4;  // frames 2..4 form the group that fails; 5..8 wait behind it
  constexpr int kFrames = 8;
  {
    CommitWatch watch(store());
    watch.holdCommit(1);
    watch.holdCommit(2, true);
    client->runVMStream("vm1", agent(), states.callback());
    ASSERT_TRUE(eventually([&] { return server.streamCount() == 1; }));
    auto stream = server.stream(0);
    stream->sendSseHead();
    stream->sendEvent(numberedFrame(1));
    ASSERT_TRUE(whileHeld([&] { return watch.holding(); }));
    for (int i = 2; i <= kFirstGroup; ++i) stream->sendEvent(numberedFrame(i));
    ASSERT_TRUE(whileHeld([&] { return coordinator()->queuedStreamFrameCount() == kFirstGroup - 1; }));
    watch.release();
    ASSERT_TRUE(whileHeld([&] { return watch.holding() && coordinator()->queuedStreamFrameCount() == 0; }));
    for (int i = kFirstGroup + 1; i <= kFrames; ++i) stream->sendEvent(numberedFrame(i));
    ASSERT_TRUE(whileHeld([&] { return coordinator()->queuedStreamFrameCount() == kFrames - kFirstGroup; }));
    watch.release();

    // The connection ends with the store's error; nothing behind the failed commit was written.
    ASSERT_TRUE(eventually([&] {
      for (const auto& s : states.states()) {
        if (s.kind == State::Kind::disconnected && s.errorKind) return true;
      }
      return false;
    }));
    EXPECT_EQ(coordinator()->queuedStreamFrameCount(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 1);
    EXPECT_EQ(watch.groups(), (std::vector<int>{1}));
    EXPECT_TRUE(stream->isClosed() || eventually([&] { return stream->isClosed(); }));
  }
  EXPECT_EQ(changedMessages(changes.drain()), numberedIDs(1, 1));

  // The stream reconnects after its pause and the agent sends the conversation's frames again.
  vs.advance(2);
  ASSERT_TRUE(eventually([&] { return server.streamCount() == 2; }));
  auto again = server.stream(1);
  again->sendSseHead();
  for (int i = 1; i <= kFrames; ++i) again->sendEvent(numberedFrame(i));
  std::vector<std::string> later;
  ASSERT_TRUE(eventually([&] {
    auto ids = changedMessages(changes.drain());
    later.insert(later.end(), ids.begin(), ids.end());
    return later.size() >= kFrames - 1;
  }));
  EXPECT_EQ(later, numberedIDs(2, kFrames));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), kFrames);
  client->stopAllVMStreams();
}

}  // namespace

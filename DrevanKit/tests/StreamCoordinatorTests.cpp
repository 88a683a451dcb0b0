// The stream coordinator against an in-memory cache and a loopback agent: list patches and baselines, frame
// application, conversation fetches with retries, catch-ups, list refreshes and read marks.

#include "ClientTestSupport.h"

#include <QtCore/QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "DrevanKit/StreamCoordinator.h"
#include "DrevanWire/APIWireDecoding.h"

using namespace clienttest;
using DrevanKit::ListPatchViolation;
using DrevanKit::ListRefreshTiming;
using DrevanKit::StoreChange;
using DrevanKit::StreamCoordinator;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

// `reset` is set only when the caller asks for it, so an ordinary patch leaves the field at its
// default instead of carrying an explicit false. A null `oldHash` stands for a patch that names no
// predecessor.
DrevanWire::ConversationListPatchEvent patchEvent(std::optional<std::string> oldHash, std::string newHash,
                                                  std::vector<DrevanWire::ConversationListPatchOp> ops,
                                                  bool reset = false) {
  DrevanWire::ConversationListPatchEvent e;
  e.oldHash = std::move(oldHash);
  e.newHash = std::move(newHash);
  e.patch = std::move(ops);
  if (reset) e.reset = true;
  return e;
}

// One "add" operation that puts a whole conversation at a list index: addAt(1, "b") has the path
// "/1". The index refers to the list as it stands when the operation is applied, so several
// operations in one event build on one another.
DrevanWire::ConversationListPatchOp addAt(int index, const std::string& id) {
  DrevanWire::ConversationListPatchOp o;
  o.op = "add";
  o.path = "/" + std::to_string(index);
  o.value = DrevanWire::AnyJSON{conversationJSON(id)};
  return o;
}

// Frames are written as JSON text and go through the wire decoder, so the coordinator gets the
// same type with the same absent fields as it would from a real stream.
DrevanWire::StreamResponse decodeFrame(const std::string& json) {
  return DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(json);
}

// Runs a coordinator of its own on the client's API and store. Tests hand it patches, frames and
// fetches directly, then compare three views: its snapshot for what it holds in memory, SQL counts
// for what reached the cache, and the change feed for what was announced.
class CoordinatorTest : public ClientTest {
 protected:
  // As the client does when it goes: the catch-ups and refreshes still waiting end (each holds the coordinator, which
  // holds them, so one left waiting would keep the coordinator and its cache alive past the test).
  void TearDown() override { run(coord->shutdown()); }

  // Declared before `coord`, whose callback appends to it. Members are destroyed in reverse order,
  // so the vector is still there while the coordinator goes away.
  std::vector<ListPatchViolation> violations;
  std::shared_ptr<StreamCoordinator> coord =
      StreamCoordinator::create(client->api(), client->store(), [this](const ListPatchViolation& v) {
        violations.push_back(v);
      });
  // Opened with the fixture, so it also collects the changes caused by seeding. A test that checks
  // exact changes drains it first.
  DrevanKit::StoreChangeStream changes = store().changes();

  // Passes on the coordinator's answer: true asks the stream for a resync, false does not. False
  // does not prove that something was written, as a patch from before a wipe also answers false.
  bool patch(const DrevanWire::ConversationListPatchEvent& e, const std::string& vmName = "vm1") {
    return run(coord->applyListPatch(e, vmName));
  }
  // Returns a copy of the coordinator's state at the time of the call. A value kept in a variable
  // does not follow later patches.
  StreamCoordinator::Snapshot snapshot() { return run(coord->snapshot()); }
  // Empties the feed, so each call reports what was published since the call or drain before it.
  std::vector<StoreChange::Kind> changeKinds() {
    std::vector<StoreChange::Kind> kinds;
    for (const auto& c : changes.drain()) kinds.push_back(c.kind);
    return kinds;
  }
  // Drives a task that waits on the virtual clock: fires timers whenever the client has nothing else to do.
  template <typename T>
  T runWithTime(QCoro::Task<T>&& task) {
    // The result slot is shared with the wrapper coroutine, so both sides can reach it whichever
    // of them ends first.
    auto out = std::make_shared<std::optional<T>>();
    // The task and the slot are passed as parameters because a coroutine copies or moves its
    // parameters into its own frame, whereas lambda captures stay in the lambda object.
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
      *out = co_await std::move(t);
    };
    // The returned task has to be kept in a variable while the loop drives it, as it owns the
    // running coroutine.
    auto running = wrapper(std::move(task), out);
    while (!out->has_value()) {
      // Work already under way gets up to 300 ms before the clock is moved. Jumping at once could
      // fire the timeout of a request whose answer is just arriving.
      if (vs.runUntil([&] { return out->has_value(); }, std::chrono::milliseconds(300))) break;
      // With no result and no timer left, nothing on the virtual clock can wake the task any more,
      // so the test fails here instead of looping forever.
      if (!vs.advanceToNextTimer()) {
        ADD_FAILURE() << "stuck";
        break;
      }
    }
    return std::move(**out);
  }
};

// MARK: - List patches and baselines

TEST_F(CoordinatorTest, ListPatchesFollowTheirHashes) {
  // No mirror and no reset: resync.
  EXPECT_TRUE(patch(patchEvent(std::nullopt, "h0", {addAt(0, "x")})));
  // A reset builds the list from empty and makes the VM live.
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h1", {addAt(0, "a"), addAt(1, "b")}, true)));
  EXPECT_EQ(run(coord->listHash("vm1")), "h1");
  // The two rows are a and b. The refused patch's x is not among them, so a patch that asks for a
  // resync leaves no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = 'vm1'"), 2);
  EXPECT_TRUE(snapshot().liveListVMs.count("vm1"));
  // Matching old hash, and no old hash at all, apply to the mirror.
  EXPECT_FALSE(patch(patchEvent("h1", "h2", {addAt(2, "c")})));
  // Inserting at index 0 shifts the others back instead of replacing the first entry: [a, b, c]
  // becomes [d, a, b, c], hence the four entries and four rows below.
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h3", {addAt(0, "d")})));
  auto s = snapshot();
  ASSERT_TRUE(s.listCacheByVM.count("vm1"));
  EXPECT_EQ(s.listCacheByVM.at("vm1").hash, "h3");
  EXPECT_EQ(s.listCacheByVM.at("vm1").list.size(), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = 'vm1'"), 4);
  // A stale old hash drops the mirror and asks for a resync; nothing is written.
  EXPECT_TRUE(patch(patchEvent("h1", "h9", {addAt(0, "e")})));
  // The mirror goes but the cached rows stay, so the list can still be shown while the stream
  // fetches a full one.
  EXPECT_FALSE(snapshot().listCacheByVM.count("vm1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = 'vm1'"), 4);
  // `s` was copied before the stale patch, so this 4 is the revision after the patches up to h3
  // and says nothing about the stale one.
  EXPECT_EQ(s.conversationMutationRevisionByVM.at("vm1"), 4u);
  EXPECT_TRUE(violations.empty());
}

// Both patches here name the right old hash, so they are not refused as stale. They fail when
// applied, which is what gets reported as a violation; a mere hash mismatch reports none.
TEST_F(CoordinatorTest, RejectedPatchesAreReportedAndDropTheMirror) {
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h1", {addAt(0, "a")}, true)));
  // The list already holds a at index 0, so this patch would yield [a, a]. Conversation ids must
  // be unique within a list.
  EXPECT_TRUE(patch(patchEvent("h1", "h2", {addAt(1, "a")})));
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], ListPatchViolation::duplicateConversationID("vm1", "a", 2));
  EXPECT_FALSE(snapshot().listCacheByVM.count("vm1"));

  // The rejected patch dropped the mirror, so a reset has to build it again. Without one, the next
  // patch would be turned down for lack of a mirror before its operation was looked at.
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h1", {addAt(0, "a")}, true)));
  DrevanWire::ConversationListPatchOp bad;
  bad.op = "copy";
  bad.path = "/0";
  EXPECT_TRUE(patch(patchEvent("h1", "h2", {bad})));
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[1].kind, ListPatchViolation::Kind::applierError);
  EXPECT_EQ(violations[1].vmName, "vm1");
  // The row is the one from the reset. A rejected patch costs the mirror, not the cached
  // conversations.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = 'vm1'"), 1);
}

// A baseline is the mirror's hash and list stored in the cache. It lets a later coordinator accept
// patches that continue from that hash instead of needing a full list first.
TEST_F(CoordinatorTest, BaselinesPersistChangedMirrorsAndResumeAfterARestart) {
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h1", {addAt(0, "a"), addAt(1, "b")}, true)));
  run(coord->persistListBaselines());
  auto baseline = store().loadListBaseline("vm1");
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->hash, "h1");
  // The stored list is the JSON array of the conversations in mirror order, compared here as exact
  // text, so neither order nor formatting may change on the way.
  EXPECT_EQ(baseline->list, "[" + conversationJSON("a") + "," + conversationJSON("b") + "]");
  // Unchanged since: the second call writes nothing (a removed row stays removed).
  store().saveListBaseline({}, {"vm1"});
  run(coord->persistListBaselines());
  EXPECT_FALSE(store().loadListBaseline("vm1"));
  // Puts back the row that was removed for the check above, since the next coordinator needs a
  // baseline to start from.
  store().saveListBaseline({{"vm1", "h1", baseline->list}}, {});

  // A new coordinator over the same cache resumes from the baseline.
  auto fresh = StreamCoordinator::create(client->api(), client->store());
  // No patch has reached this coordinator yet, so asking for the hash is enough to load the stored
  // baseline.
  EXPECT_EQ(run(fresh->listHash("vm1")), "h1");
  EXPECT_FALSE(run(fresh->applyListPatch(patchEvent("h1", "h2", {addAt(2, "c")}), "vm1")));
  // A dropped mirror is not reloaded from the baseline.
  EXPECT_TRUE(run(fresh->applyListPatch(patchEvent("zz", "h3", {}), "vm1")));
  // The h1 row is still in the store at this point. If the hash were looked up there again, the
  // coordinator would resume from a list it has just given up.
  EXPECT_EQ(run(fresh->listHash("vm1")), std::nullopt);
  // A dropped mirror is a change to persist as well: the stored row is deleted, so that no later
  // start resumes from it.
  run(fresh->persistListBaselines());
  EXPECT_FALSE(store().loadListBaseline("vm1"));
  // TearDown shuts down only the fixture's coordinator; those made inside a test have to be ended
  // by the test.
  run(fresh->shutdown());
  auto another = StreamCoordinator::create(client->api(), client->store());
  EXPECT_EQ(run(another->listHash("vm9")), std::nullopt);
  run(another->shutdown());
}

// MARK: - Frames

TEST_F(CoordinatorTest, ConversationFramesPublishAndWrite) {
  seed("vm1", {conversation("c1")});
  // Discards the changes from seeding, so the comparisons below see only what the frames cause.
  changes.drain();
  // Only an id: the connection change, nothing written.
  EXPECT_EQ(run(coord->apply(decodeFrame(R"({"conversation_id":"c1"})"), "c1", "vm1")), std::nullopt);
  EXPECT_EQ(changeKinds(), std::vector<StoreChange::Kind>{StoreChange::Kind::streamConnection});
  // A text delta is announced; other deltas are not.
  run(coord->apply(decodeFrame(R"({"conversation_id":"c1","stream_delta":{"type":"text","text":"he"}})"), "c1",
                   "vm1"));
  EXPECT_EQ(changeKinds(),
            (std::vector<StoreChange::Kind>{StoreChange::Kind::streamConnection, StoreChange::Kind::streamDelta}));
  // This frame and the next are applied before the feed is read. The two changes counted
  // afterwards are one connection change for each, which leaves none for the tool delta or the
  // empty text.
  run(coord->apply(decodeFrame(R"({"conversation_id":"c1","stream_delta":{"type":"tool","text":"he"}})"), "c1",
                   "vm1"));
  run(coord->apply(decodeFrame(R"({"conversation_id":"c1","stream_delta":{"type":"text","text":""}})"), "c1",
                   "vm1"));
  EXPECT_EQ(changeKinds().size(), 2u);
  auto outcome = run(coord->apply(decodeFrame(messagesFrame("c1", {messageJSON("m1", "c1", 1)})), "c1", "vm1"));
  ASSERT_TRUE(outcome);
  // The outcome names the messages the frame changed. A frame that writes nothing has no outcome
  // at all, as the first one in this test shows.
  EXPECT_EQ(outcome->changedMessageIDs, std::vector<std::string>{"m1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 1);
}

// A stream's frames reach the change feed as their group commits, never behind the disk sync of a group before them:
// with the log's sync held, the first frame's change arrives, then a second frame queued meanwhile is written and its
// change arrives too; once the sync is let go, the connection's writes end without a failure.
TEST_F(CoordinatorTest, AFrameIsWrittenAndAnnouncedWhileTheSyncOfTheGroupBeforeItIsHeld) {
  // This test needs a cache file, because the callback given to the store stands in the way of the
  // log's disk sync; the fixture's cache lives in memory.
  QTemporaryDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  // Counts the syncs that have begun, not those that finished. While `held` is true none of them
  // can return.
  int syncs = 0;
  std::set<std::string> announced;
  // Called for a sync of the log: it counts the call, then blocks until the test clears `held`,
  // and returns 0 for success.
  auto fileStore = std::make_shared<DrevanKit::Store>(dir.filePath("c.sqlite").toStdString(), 2, [&](int) {
    std::unique_lock lock(mutex);
    ++syncs;
    changed.notify_all();
    // Waiting gives up the mutex, so the feed's callback can still record announcements while the
    // sync is stuck here.
    changed.wait(lock, [&] { return !held; });
    return 0;
  });
  fileStore->upsertConversation("vm1", conversation("c1"), false);
  auto feed = fileStore->changes();
  // Runs when the store publishes, possibly on another thread than the test's, so the ids are
  // recorded under the mutex that `waitFor` uses.
  feed.setOnChange([&] {
    for (const auto& change : feed.drain()) {
      std::lock_guard lock(mutex);
      announced.insert(change.messageIDs.begin(), change.messageIDs.end());
    }
    changed.notify_all();
  });
  auto coordinator = StreamCoordinator::create(client->api(), fileStore);
  auto writes = coordinator->openStreamWrites("vm1", std::nullopt, [](std::exception_ptr) {});
  // A StreamFrame extends the decoded response, so the response is assigned to its base part and
  // the frame's own fields keep their defaults.
  const auto frame = [](const std::string& id, std::int64_t seq) {
    DrevanKit::StreamFrame f;
    static_cast<DrevanWire::StreamResponse&>(f) = decodeFrame(messagesFrame("c1", {messageJSON(id, "c1", seq)}));
    return f;
  };
  // True once the message was announced and at least one sync has begun. As no sync returns while
  // `held` is set, success shows that the announcement did not wait for the disk. The 30 seconds
  // turn a missing change into a failure instead of a hang.
  const auto waitFor = [&](const std::string& id) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return announced.contains(id) && syncs > 0; });
  };
  coordinator->queueStreamFrame(writes, frame("m1", 1));
  EXPECT_TRUE(waitFor("m1"));
  // Queued while the sync for m1 is still blocked. Its change can arrive in time only if writing a
  // group does not depend on the earlier group's sync having returned.
  coordinator->queueStreamFrame(writes, frame("m2", 2));
  EXPECT_TRUE(waitFor("m2")) << "the second frame waited for the first one's disk sync";
  {
    // The flag is cleared under the mutex and before the flush. Otherwise the sync's thread could
    // miss the wake-up, and the flush would be left behind a sync that never ends.
    std::lock_guard lock(mutex);
    held = false;
  }
  changed.notify_all();
  EXPECT_FALSE(run(coordinator->flushStreamWrites(writes)).failure);
  EXPECT_EQ(fileStore->read([](DrevanKit::SqliteConnection& db) {
    return db.fetchInt64("SELECT COUNT(*) FROM message").value_or(0);
  }), 2);
  run(coordinator->shutdown());
  // The callback refers to locals of this test, so the feed is finished before they go out of
  // scope.
  feed.finish();
}

TEST_F(CoordinatorTest, AFrameOfAConnectionOpenedBeforeAWipeNeverLands) {
  seed("vm1", {conversation("c1")});
  // A connection remembers the generation it was opened under. Taken before the wipe, this value
  // no longer matches the store's, which is how late writes are recognised.
  const auto generation = store().wipeGeneration();
  store().wipeAll();
  // Clears the changes from seeding and from the wipe itself, so that the feed can be required to
  // be empty after the late writes.
  changes.drain();
  // The frame brings its conversation along with the message. After the wipe c1 has no row, and
  // the same frame must be able to land on the empty cache at the end.
  const auto frame = decodeFrame(R"({"conversation_id":"c1","conversation":)" + conversationJSON("c1") +
                                 R"(,"messages":[)" + messageJSON("m1", "c1", 1) + "]}");
  EXPECT_EQ(run(coord->apply(frame, "c1", "vm1", true, generation)), std::nullopt);
  DrevanWire::ConversationReads reads;
  reads.firstSeenAt = 1;
  run(coord->applyReads(reads, "vm1", generation));
  // The late patch is a reset, which would otherwise build a list from nothing. It is ignored
  // without asking for a resync, since its connection belongs to the wiped cache.
  EXPECT_FALSE(run(coord->applyListPatch(patchEvent(std::nullopt, "h", {addAt(0, "c2")}, true), "vm1", generation)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vmRead"), 0);
  EXPECT_TRUE(changes.drain().empty());
  // The same frame on a connection opened after the wipe is written.
  EXPECT_TRUE(run(coord->apply(frame, "c1", "vm1", true, store().wipeGeneration())));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 1);
}

// Leaving the active list can mean archived or deleted, and the patch does not tell which. The
// coordinator therefore asks for the archived list before it deletes, and a failed answer counts
// as not knowing: the conversation stays as it was.
TEST_F(CoordinatorTest, AConversationLeavingTheActiveListIsDeletedOnlyWhenTheAgentSaysSo) {
  DrevanWire::ConversationListPatchOp removeFirst;
  removeFirst.op = "remove";
  removeFirst.path = "/0";
  const std::string archivedC1 = R"([{"conversation_id":"c1","slug":"kept","user_initiated":true,"created_at":")" +
                                 kDate + R"(","updated_at":")" + kDate + R"(","archived":true}])";
  // The three cases differ in the archived answer alone: c1 is in it, c1 is missing from it, or
  // the request fails.
  struct Case {
    std::string vmName;
    HttpReply archivedReply;
    bool kept;      // c1 is still cached, with its messages
    bool archived;  // ... and marked archived
  };
  const std::vector<Case> cases = {
      {"vmArchived", HttpReply::json(200, archivedC1), true, true},
      {"vmDeleted", HttpReply::json(200, "[]"), false, false},
      {"vmUnknown", HttpReply::json(500, "{}"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vmName);
    // Each case has a VM of its own but the same conversation ids, so the queries below must name
    // the VM as well.
    seed(c.vmName, {conversation("c1"), conversation("c2")}, {message("m1", "c1", 1), message("m2", "c1", 2)});
    ASSERT_FALSE(patch(patchEvent(std::nullopt, "h1", {addAt(0, "c1"), addAt(1, "c2")}, true), c.vmName));
    server.route("GET", "/api/conversations/archived", c.archivedReply);
    const auto before = server.requestCount();
    // The agent's list no longer holds c1.
    EXPECT_FALSE(patch(patchEvent("h1", "h2", {removeFirst}), c.vmName));
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.lastRequest()->path, "/api/conversations/archived");
    const std::string where = " WHERE vmName = '" + c.vmName + "' AND conversationID = 'c1'";
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversation" + where), c.kept ? 1 : 0);
    // The two seeded messages share the conversation's fate: both stay when it is kept and both go
    // when it is deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM message" + where), c.kept ? 2 : 0);
    if (c.kept) {
      EXPECT_EQ(count("SELECT archived FROM conversation" + where), c.archived ? 1 : 0);
    }
    if (c.archived) {
      // The slug comes from the archived answer, so the row was updated from it and not just
      // flagged.
      EXPECT_EQ(count("SELECT COUNT(*) FROM conversation" + where + " AND slug = 'kept'"), 1);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE vmName = '" + c.vmName + "' AND conversationID = 'c2'"),
              1);
    // The next patch asks again only while a departed conversation is still unsettled (the failed answer).
    EXPECT_FALSE(patch(patchEvent("h2", "h3", {addAt(1, "c3")}), c.vmName));
    // For vmUnknown c1 is kept but not archived, so the second patch brings a second request:
    // before + 2. In the other two cases the matter is settled and the count stays at before + 1.
    EXPECT_EQ(server.requestCount(), before + (c.kept && !c.archived ? 2 : 1));
  }
}

// MARK: - Fetch, hydration and catch-up

TEST_F(CoordinatorTest, FetchRetriesWithGrowingPauses) {
  // The route keeps answering 500, so all four attempts are used up and the last error is what the
  // result reports.
  seed("vm1", {conversation("c1")});
  server.route("GET", "/api/conversation/c1", HttpReply::json(500, "{}"));
  const auto start = vs.now();
  auto result = runWithTime(coord->fetchConversation(agent(), "c1", "vm1", 4));
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.msgs, 0);
  EXPECT_EQ(result.errorKind, "badStatus(500)");
  EXPECT_EQ(server.requestCount(), 4u);
  // There is no pause after the last attempt; a fourth one of 4 seconds would make the sum 10.
  EXPECT_DOUBLE_EQ(platform::toSeconds(vs.now() - start), 6.0);  // pauses of 1, 2 and 3 seconds

  // A count of zero or below still makes one request, so a caller cannot turn a fetch into a
  // silent no-op.
  for (int attempts : {0, -3}) {
    const auto before = server.requestCount();
    runWithTime(coord->fetchConversation(agent(), "c1", "vm1", attempts));
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

TEST_F(CoordinatorTest, FetchWritesMessagesAndSyncPositions) {
  seed("vm1", {conversation("c1")});
  // The arguments are the newest sequence id known for the conversation, then the id it is synced
  // through. A null second value means it was never synced.
  setSync("vm1", "c1", 0, std::nullopt);
  server.route("GET", "/api/conversation/c1",
               HttpReply::json(200, R"({"conversation_id":"c1","max_sequence_id":3,"messages":[)" +
                                        messageJSON("m1", "c1", 1) + "," + messageJSON("m2", "c1", 2) + "]}"));
  auto result = run(coord->hydrate(agent(), "c1", "vm1"));
  EXPECT_FALSE(server.lastRequest()->hasQuery);  // never synced: no position is sent
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.msgs, 2);
  // `lastSeq` is the position the request started from, not the one it reached: null here, and 3
  // for the next fetch.
  EXPECT_EQ(result.lastSeq, std::nullopt);
  auto state = run(client->syncState("vm1", "c1"));
  ASSERT_TRUE(state);
  // The position comes from the answer's "max_sequence_id" of 3, although the highest message in
  // it is 2. Taking it from the messages would make the conversation look behind for good.
  EXPECT_EQ(state->syncedThrough, 3);
  // The next fetch asks from the synced position; an empty answer is a success with no messages.
  server.route("GET", "/api/conversation/c1", HttpReply::json(200, R"({"conversation_id":"c1"})"));
  result = run(coord->hydrate(agent(), "c1", "vm1"));
  EXPECT_EQ(server.lastRequest()->query, "last_sequence_id=3");
  EXPECT_EQ(result.lastSeq, 3);
  EXPECT_EQ(result.msgs, 0);
  EXPECT_FALSE(result.failed);

  // A VM whose list the stream keeps live skips the request while the conversation is up to date.
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h", {}, true)));
  seed("vm1", {conversation("c1")});
  setSync("vm1", "c1", 40, 40);
  // Counted only now, because the empty reset above takes c1 off the list, and that can send a
  // request for the archived list by itself.
  const auto before = server.requestCount();
  result = run(coord->hydrate(agent(), "c1", "vm1"));
  EXPECT_TRUE(result.upToDate);
  EXPECT_EQ(result.lastSeq, 40);
  EXPECT_EQ(server.requestCount(), before);
  // One message newer than the synced position (41 against 40) is enough to end the shortcut; with
  // 40 and 40 no request was sent.
  setSync("vm1", "c1", 41, 40);
  result = run(coord->hydrate(agent(), "c1", "vm1"));
  EXPECT_FALSE(result.upToDate);
  EXPECT_EQ(server.requestCount(), before + 1);
}

// The wipe happens inside the route handler, after the request was sent and before its answer is
// read. The result is a failure even though the agent answered 200, so the caller does not take
// the conversation for synced.
TEST_F(CoordinatorTest, AFetchAnsweredAcrossAWipeWritesNothing) {
  seed("vm1", {conversation("c1")});
  auto cache = client->store();
  server.route("GET", "/api/conversation/c1", [cache](const RecordedRequest&) {
    cache->wipeAll();  // the account is wiped while the request is on the wire
    return HttpReply::json(200, R"({"conversation_id":"c1","conversation":)" + conversationJSON("c1") +
                                    R"(,"messages":[)" + messageJSON("m1", "c1", 1) + "]}");
  });
  auto result = run(coord->fetchConversation(agent(), "c1", "vm1", 1));
  EXPECT_TRUE(result.failed);
  // The answer carried a conversation and a message, so a write of either kind would show in these
  // two counts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message"), 0);
}

TEST_F(CoordinatorTest, CatchUpsAreDelayedDeduplicatedAndRepeatWhileTheyProgress) {
  seed("vm1", {conversation("c1"), conversation("c2")});
  // c1 is synced through 5 of 10, so messages 6 to 10 are missing.
  setSync("vm1", "c1", 10, 5);
  setSync("vm1", "c2", 0, std::nullopt);  // never synced: left alone
  std::atomic<int> served{0};
  server.route("GET", "/api/conversation/c1", [&served](const RecordedRequest& r) {
    // First answer: messages up to 8 (still behind 10); second: up to 10.
    const int n = ++served;
    // The first answer holds 6, 7 and 8, which leaves the position at 8. The second starts at 6
    // again and runs to 10, so known messages arriving twice must do no harm.
    const std::int64_t top = n == 1 ? 8 : 10;
    std::string messages;
    for (std::int64_t s = 6; s <= top; ++s) {
      messages += (messages.empty() ? "" : ",") + messageJSON("m" + std::to_string(s), "c1", s);
    }
    return HttpReply::json(200, R"({"conversation_id":"c1","max_sequence_id":)" + std::to_string(top) +
                                    R"(,"messages":[)" + messages + "]}");
  });
  // c1 is asked for twice, once in a batch and once alone, to show that a pending catch-up absorbs
  // further requests.
  run(coord->scheduleCatchUps({"c1", "c2"}, "vm1"));
  coord->scheduleCatchUp("c1", "vm1");
  // The single request was not awaited. A round trip through the coordinator gives it the chance
  // to be taken in before the pending ones are counted.
  run(coord->snapshot());
  EXPECT_EQ(snapshot().pendingCatchUps.size(), 1u);
  // 0.9 and 0.1 seconds add up to the one-second delay, so the request must leave at its end and
  // not before.
  vs.advance(0.9);
  EXPECT_EQ(server.requestCount(), 0u);
  vs.advance(0.1);
  ASSERT_TRUE(waitFor([&] { return served.load() == 1; }));
  EXPECT_EQ(server.lastRequest()->query, "last_sequence_id=5");
  // Progress was made but the conversation is still behind: another pass a second later.
  ASSERT_TRUE(eventually([&] { return run(coord->snapshot()).pendingCatchUps.size() == 1; }));
  vs.advance(1);
  ASSERT_TRUE(waitFor([&] { return served.load() == 2; }));
  ASSERT_TRUE(eventually([&] { return store().syncState("vm1", "c1")->syncedThrough == 10; }));
  // The position has reached 10 of 10, so no third pass may follow, however much time goes by.
  vs.advance(5);
  EXPECT_EQ(served.load(), 2);
  EXPECT_TRUE(snapshot().pendingCatchUps.empty());
}

TEST_F(CoordinatorTest, ACatchUpThatKeepsFailingRetriesFourTimesAndStops) {
  seed("vm1", {conversation("c1")});
  setSync("vm1", "c1", 10, 5);
  server.route("GET", "/api/conversation/c1", HttpReply::json(503, "{}"));
  coord->scheduleCatchUp("c1", "vm1");
  const auto start = vs.now();
  for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
    // The next wake-up is the catch-up's own pause (not the idle timeout of a request still on the wire).
    ASSERT_TRUE(waitFor([&] {
      // The largest pause is 3 seconds, so a deadline within 5 belongs to the catch-up. Jumping to
      // a request's timeout instead would spoil the sum checked below.
      auto next = vs.nextDeadline();
      return next && *next - vs.now() <= platform::seconds(5);
    }));
    // The clock moves exactly to the timer, so the total is the sum of the pauses: 1 + 1 + 2 + 3 =
    // 7.
    vs.advanceToNextTimer();
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == attempt; }));
  }
  // One second before the first attempt, then pauses of 1, 2 and 3 seconds.
  EXPECT_DOUBLE_EQ(platform::toSeconds(vs.now() - start), 7.0);
  // No timer and no pending entry may remain, or the catch-up would wake again in the minute that
  // follows.
  ASSERT_TRUE(eventually([&] { return vs.pendingTimerCount() == 0 && run(coord->snapshot()).pendingCatchUps.empty(); }));
  vs.advance(60);
  EXPECT_EQ(server.requestCount(), 4u);
  // The position is still 5: failed attempts must not mark anything as synced.
  EXPECT_EQ(store().syncState("vm1", "c1")->syncedThrough, 5);
}

// MARK: - List refresh

class RefreshTest : public CoordinatorTest {
 protected:
  // VMs vm1..vmN whose agents live under /vmI on the loopback server.
  void seedVMs(int n) {
    // Each VM gets its own path prefix on the one loopback server, so a request's path tells which
    // VM it was meant for.
    std::vector<DrevanKit::TestSeedVM> vms;
    for (int i = 1; i <= n; ++i) {
      const auto name = "vm" + std::to_string(i);
      vms.push_back({vm(name, agent() + "/" + name), std::nullopt, false, 0});
    }
    store().seed(vms, {}, {});
  }
  static std::string list(const std::vector<std::string>& ids) {
    // Joins the conversations into a JSON array in the given order; with no ids it yields "[]".
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + conversationJSON(id);
    return "[" + out + "]";
  }
  std::size_t requestsTo(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

TEST_F(RefreshTest, AtMostThreeRefreshesRunAndTheRestWaitForASlot) {
  seedVMs(5);
  for (int i = 1; i <= 5; ++i) {
    const auto base = "/vm" + std::to_string(i);
    // A stream route without a handler leaves the request open until the test answers it, so the
    // test decides how long each refresh keeps its slot.
    server.routeStream("GET", base + "/api/conversations");
    server.route("GET", base + "/api/conversations/archived", HttpReply::json(200, "[]"));
  }
  auto out = std::make_shared<std::optional<std::vector<ListRefreshTiming>>>();
  // The lambda is a temporary that is gone once this statement ends, while the coroutine is still
  // suspended. What it needs is therefore passed as parameters, since captures would dangle.
  auto driver = [](std::shared_ptr<StreamCoordinator> c,
                   std::shared_ptr<std::optional<std::vector<ListRefreshTiming>>> out) -> QCoro::Task<void> {
    *out = co_await c->refreshRunningVMLists();
  }(coord, out);
  // Three requests on the wire and two waiters account for all five VMs.
  ASSERT_TRUE(eventually([&] {
    auto s = run(coord->snapshot());
    return server.streamCount() == 3 && s.listRefreshSlotsInUse == 3 && s.listRefreshSlotWaiters == 2;
  }));
  vs.advance(5);
  // Streams 3 and 4 do not exist yet when the loop begins: an answered refresh gives up its slot
  // and a waiting one then sends its request. Hence the wait before each answer.
  for (std::size_t answered = 0; answered < 5; ++answered) {
    ASSERT_TRUE(waitFor([&] { return server.streamCount() > answered; }));
    auto s = server.stream(answered);
    s->sendHead(200, {{"Content-Type", "application/json"}});
    s->send("[]");
    s->end();
  }
  ASSERT_TRUE(waitFor([&] { return out->has_value(); }));
  ASSERT_EQ((*out)->size(), 5u);
  for (const auto& t : **out) {
    EXPECT_EQ(t.outcome, ListRefreshTiming::Outcome::fetched);
    ASSERT_TRUE(t.active);
    EXPECT_EQ(t.active->status, 200);
    const bool waited = t.vmName == "vm4" || t.vmName == "vm5";
    // The clock moved 5 seconds while vm4 and vm5 were queued, so only their waiting time reaches
    // 5000 ms. For the first three the same seconds were spent on the request, which is why every
    // total does.
    EXPECT_EQ(t.waitMs >= 5000, waited) << t.vmName;
    EXPECT_GE(t.totalMs, 5000);
  }
  // Each slot was given back; one kept by mistake would lower the limit for later refreshes.
  EXPECT_EQ(snapshot().listRefreshSlotsInUse, 0);
}

TEST_F(RefreshTest, JoinedSkippedAndLiveRefreshes) {
  seedVMs(2);
  server.routeStream("GET", "/vm1/api/conversations");
  server.route("GET", "/vm1/api/conversations/archived", HttpReply::json(200, "[]"));
  // vm2's list comes from its stream, so a refresh reports it as live and asks its agent for
  // nothing.
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h", {}, true), "vm2"));  // vm2's stream keeps its list live

  auto first = std::make_shared<std::optional<std::vector<ListRefreshTiming>>>();
  auto second = std::make_shared<std::optional<std::vector<ListRefreshTiming>>>();
  auto start = [](std::shared_ptr<StreamCoordinator> c,
                  std::shared_ptr<std::optional<std::vector<ListRefreshTiming>>> out) -> QCoro::Task<void> {
    *out = co_await c->refreshRunningVMLists();
  };
  auto a = start(coord, first);
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  auto b = start(coord, second);
  // The first answer must not be sent before the second refresh has reached the coordinator, or
  // there would be nothing left to join. This round trip gives it the time.
  run(coord->snapshot());
  auto s = server.stream(0);
  s->sendHead(200);
  s->send("[]");
  s->end();
  ASSERT_TRUE(waitFor([&] { return first->has_value() && second->has_value(); }));
  // One request served both callers: the second refresh got its result from the one already
  // running.
  EXPECT_EQ(requestsTo("/vm1/api/conversations"), 1u);
  auto outcomeOf = [](const std::vector<ListRefreshTiming>& ts, const std::string& vm) {
    for (const auto& t : ts) {
      if (t.vmName == vm) return t.outcome;
    }
    return ListRefreshTiming::Outcome::fetched;
  };
  EXPECT_EQ(outcomeOf(**first, "vm1"), ListRefreshTiming::Outcome::fetched);
  EXPECT_EQ(outcomeOf(**second, "vm1"), ListRefreshTiming::Outcome::joined);
  EXPECT_EQ(outcomeOf(**first, "vm2"), ListRefreshTiming::Outcome::live);
  EXPECT_EQ((**first)[0].vmName, "vm2");  // live and skipped results come first

  server.route("GET", "/vm1/api/conversations", HttpReply::json(200, "[]"));
  // At 19 seconds after the last refresh vm1 is skipped, and one second later, at 20, it is
  // fetched again.
  vs.advance(19);
  auto third = run(coord->refreshRunningVMLists());
  EXPECT_EQ(outcomeOf(third, "vm1"), ListRefreshTiming::Outcome::skipped);
  vs.advance(1);
  auto fourth = run(coord->refreshRunningVMLists());
  EXPECT_EQ(outcomeOf(fourth, "vm1"), ListRefreshTiming::Outcome::fetched);
  // The archived list is not due again and nothing vanished: only the active list was asked for.
  EXPECT_EQ(requestsTo("/vm1/api/conversations/archived"), 1u);
  // The two requests are those of the first and the fourth refresh; joining and skipping sent
  // none.
  EXPECT_EQ(requestsTo("/vm1/api/conversations"), 2u);
}

TEST_F(RefreshTest, ABoundRefreshesTheNamedVMsFirstAndStopsAtItsLimit) {
  seedVMs(6);
  for (int i = 1; i <= 6; ++i) {
    const auto base = "/vm" + std::to_string(i);
    server.route("GET", base + "/api/conversations", HttpReply::json(200, "[]"));
    server.route("GET", base + "/api/conversations/archived", HttpReply::json(200, "[]"));
  }
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h", {}, true), "vm2"));  // live: reported, not counted
  // Keeps the order of the results, as the cases check the order as well as the outcomes.
  auto names = [](const std::vector<ListRefreshTiming>& ts) {
    std::vector<std::pair<std::string, ListRefreshTiming::Outcome>> out;
    for (const auto& t : ts) out.emplace_back(t.vmName, t.outcome);
    return out;
  };
  using O = ListRefreshTiming::Outcome;
  struct Case {
    const char* name;
    // The names to prefer, the limit, and whether to stop at the names. In the first case vm2 is
    // live and takes no place, "nope" is unknown and dropped, vm5 takes the first of three places,
    // and vm1 and vm3 fill the rest in store order.
    DrevanKit::ListRefreshBound bound;
    std::vector<std::pair<std::string, O>> expected;
  };
  // Each case runs 20 s after the one before, so nothing is skipped for having been refreshed just now.
  const std::vector<Case> cases = {
      {"named first, then the store's order up to the limit",
       {{"vm5", "vm2", "nope"}, 3, false},
       {{"vm2", O::live}, {"vm5", O::fetched}, {"vm1", O::fetched}, {"vm3", O::fetched}}},
      {"only the named ones", {{"vm6", "vm4"}, 10, true}, {{"vm6", O::fetched}, {"vm4", O::fetched}}},
      {"no names", {{}, 2, false}, {{"vm2", O::live}, {"vm1", O::fetched}, {"vm3", O::fetched}}},
  };
  for (const auto& c : cases) {
    vs.advance(20);
    const auto before = server.requests().size();
    const auto timings = run(coord->refreshRunningVMLists(c.bound));
    EXPECT_EQ(names(timings), c.expected) << c.name;
    std::set<std::string> asked;
    // A copy of the log. Entries from `before` on belong to this case, because requests are only
    // appended.
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const auto& path = requests[i].path;
      // Cuts the VM's name out of the path: in "/vm5/api/conversations" the second slash is at
      // index 4, so three characters from index 1 give "vm5".
      asked.insert(path.substr(1, path.find('/', 1) - 1));
    }
    std::set<std::string> fetched;
    for (const auto& [vm, outcome] : c.expected) {
      if (outcome == O::fetched) fetched.insert(vm);
    }
    // Compares what was really requested with what was reported. Sets are used because one VM may
    // be asked for both its active and its archived list.
    EXPECT_EQ(asked, fetched) << c.name;
  }
  // Without a bound every running VM is refreshed, as before.
  vs.advance(20);
  // Five fetched VMs and the live vm2.
  EXPECT_EQ(run(coord->refreshRunningVMLists(std::nullopt)).size(), 6u);
}

TEST_F(RefreshTest, ARefreshCancelledWithItsCoordinatorEndsAsCancelledAndGivesBackItsSlot) {
  seedVMs(1);
  server.routeStream("GET", "/vm1/api/conversations");
  server.route("GET", "/vm1/api/conversations/archived", HttpReply::json(200, "[]"));
  // Records how the refresh ended, so that a cancellation can be told from a normal end and from
  // any other error.
  auto outcome = std::make_shared<std::optional<std::string>>();
  auto driver = [](std::shared_ptr<StreamCoordinator> c, std::shared_ptr<std::optional<std::string>> out)
      -> QCoro::Task<void> {
    try {
      (void)co_await c->refreshRunningVMLists();
      *out = "finished";
    } catch (const platform::CancellationError&) {
      *out = "cancelled";
    } catch (...) {
      *out = "failed";
    }
  }(coord, outcome);
  // Cancelling makes sense only once the request is out and the slot is taken; earlier, an unused
  // slot would prove nothing.
  ASSERT_TRUE(eventually([&] { return server.streamCount() == 1 && snapshot().listRefreshSlotsInUse == 1; }));
  coord->cancelBackgroundWork();
  ASSERT_TRUE(waitFor([&] { return outcome->has_value(); }));
  EXPECT_EQ(**outcome, "cancelled");
  // The slot has to be returned on the way out of a cancellation too, not just after an answer.
  EXPECT_EQ(snapshot().listRefreshSlotsInUse, 0);
}

TEST_F(RefreshTest, AFailedArchivedListIsNotAnEmptyOne) {
  seed("vm1", {conversation("c1"), conversation("c2")}, {message("m2", "c2", 1)});
  server.route("GET", "/api/conversations", HttpReply::json(200, list({"c1"})));
  server.route("GET", "/api/conversations/archived", HttpReply::json(500, "{}"));
  // c2 left the active list and the archived list could not be had: nothing is reconciled.
  try {
    // The exception is the expected result: the 500 of the archived request reaches the caller,
    // because without that list c2 could be either archived or deleted.
    run(coord->refreshList("vm1", agent()));
    ADD_FAILURE() << "the refresh succeeded";
  } catch (const DrevanKit::APIError& e) {
    EXPECT_EQ(e.statusCode(), 500);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c2'"), 1);

  // With the archived list c2 is kept as archived; a conversation gone from both lists is deleted.
  seed("vm1", {conversation("c3")});
  const std::string archivedC2 = R"({"conversation_id":"c2","user_initiated":true,"created_at":")" + kDate +
                                 R"(","updated_at":")" + kDate + R"(","archived":true})";
  server.route("GET", "/api/conversations/archived", HttpReply::json(200, "[" + archivedC2 + "]"));
  run(coord->refreshList("vm1", agent()));
  EXPECT_EQ(count("SELECT archived FROM conversation WHERE conversationID = 'c2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message WHERE conversationID = 'c2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c3'"), 0);

  // A failed archived list while nothing vanished still lets the active list through.
  server.route("GET", "/api/conversations", HttpReply::json(200, list({"c1", "c4"})));
  server.route("GET", "/api/conversations/archived", HttpReply::json(500, "{}"));
  // Without this jump the archived list might not be due and would not be asked for, leaving its
  // failure untested. Nothing has vanished here: c1 is still listed and c2 is already archived.
  vs.advance(601);
  run(coord->refreshList("vm1", agent()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c4'"), 1);
}

TEST_F(RefreshTest, ARefreshOvertakenByTheStreamWritesNothing) {
  seed("vm1", {conversation("c1")});
  server.routeStream("GET", "/api/conversations");
  server.route("GET", "/api/conversations/archived", HttpReply::json(200, "[]"));
  auto done = std::make_shared<bool>(false);
  auto refresh = [](std::shared_ptr<StreamCoordinator> c, std::string base,
                    std::shared_ptr<bool> done) -> QCoro::Task<void> {
    co_await c->refreshList("vm1", base);
    *done = true;
  }(coord, agent(), done);
  // The fetch must have begun before the patch is applied; that order is what makes its answer
  // outdated.
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h", {addAt(0, "c1"), addAt(1, "p1")}, true)));
  auto s = server.stream(0);
  s->sendHead(200);
  // r1 exists only in the outdated answer and p1 only in the patch. So r1 would reveal a write of
  // the old list, and a missing p1 would reveal that the old list had removed it.
  s->send(list({"c1", "r1"}));
  s->end();
  ASSERT_TRUE(waitFor([&] { return *done; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'p1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'r1'"), 0);
}

// One running-VM refresh writes every VM's fetched lists together: all rows land, with one `vms` change for the
// group rather than one per VM; a VM whose list a patch changed after its fetch began keeps the patched list.
TEST_F(RefreshTest, ARunningVMRefreshWritesItsListsTogether) {
  seedVMs(4);
  for (int i = 1; i <= 4; ++i) {
    const auto base = "/vm" + std::to_string(i);
    if (i == 4) {
      // Only vm4's answer is held open, so the whole refresh cannot end before the test has
      // patched that VM's list.
      server.routeStream("GET", base + "/api/conversations");
    } else {
      server.route("GET", base + "/api/conversations", HttpReply::json(200, list({"c" + std::to_string(i)})));
    }
    server.route("GET", base + "/api/conversations/archived", HttpReply::json(200, "[]"));
  }
  // Opened after the VMs were seeded, so seeding adds nothing to the count at the end.
  auto feed = store().changes();
  auto out = std::make_shared<std::optional<std::vector<ListRefreshTiming>>>();
  auto driver = [](std::shared_ptr<StreamCoordinator> c,
                   std::shared_ptr<std::optional<std::vector<ListRefreshTiming>>> out) -> QCoro::Task<void> {
    *out = co_await c->refreshRunningVMLists();
  }(coord, out);
  // vm4's answer is held back while its stream patches its list: its fetched list is stale by then.
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  EXPECT_FALSE(patch(patchEvent(std::nullopt, "h", {addAt(0, "p4")}, true), "vm4"));
  auto s = server.stream(0);
  s->sendHead(200);
  s->send(list({"r4"}));
  s->end();
  // The fetched lists are checked only once the whole refresh is done, since they are written
  // together and not as each answer arrives.
  ASSERT_TRUE(waitFor([&] { return out->has_value(); }));
  ASSERT_EQ((*out)->size(), 4u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'c" + std::to_string(i) + "'"), 1) << i;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'p4'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation WHERE conversationID = 'r4'"), 0);
  std::size_t vmsChanges = 0;
  for (const auto& c : feed.drain()) vmsChanges += c.kind == DrevanKit::StoreChange::Kind::vms;
  // The patch's own change and the group's.
  EXPECT_EQ(vmsChanges, 2u);
}

// MARK: - Read marks

class ReadMarkTest : public CoordinatorTest {
 protected:
  // Leaves c1 unread: it last asked for attention at 10 but was read at 5.
  void SetUp() override {
    seed("vm1", {conversation("c1")});
    store().dbWriter().withWriter([](DrevanKit::SqliteConnection& db) {
      db.execute("UPDATE conversation SET lastAttentionAt = 10, readAt = 5 WHERE conversationID = 'c1'");
    });
  }
  // Reads one column of c1 through the store's writer connection; a column that is NULL comes back
  // as an empty optional.
  std::optional<std::int64_t> column(const std::string& name) {
    std::optional<std::int64_t> v;
    store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) {
      v = db.fetchInt64("SELECT " + name + " FROM conversation WHERE conversationID = 'c1'");
    });
    return v;
  }
  // With `explicitly` true the read stands for a deliberate act and may release a held unread
  // mark; with false it may not.
  bool markRead(bool explicitly) { return run(coord->markRead(agent(), "vm1", "c1", explicitly)); }
  std::set<std::string> held() { return snapshot().heldUnreadMarks; }
};

TEST_F(ReadMarkTest, ReadsAreSentOnceAndWrittenFromTheReceipt) {
  // An unknown conversation answers false without reaching the agent.
  EXPECT_FALSE(run(coord->markRead(agent(), "vm1", "nope", false)));
  EXPECT_EQ(server.requestCount(), 0u);

  server.routeStream("POST", "/api/conversation/c1/read");
  auto first = std::make_shared<std::optional<bool>>();
  auto a = [](std::shared_ptr<StreamCoordinator> c, std::string base,
              std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
    *out = co_await c->markRead(base, "vm1", "c1", false);
  }(coord, agent(), first);
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  // The key ends in the attention time, 10, so a read for later attention would get a key of its
  // own and not be taken for this one.
  EXPECT_EQ(snapshot().pendingReads, std::set<std::string>{"vm1/c1/10"});
  EXPECT_FALSE(markRead(false));  // the same read is in flight
  // The time sent is the conversation's attention time and not the clock's, so the read covers
  // exactly what the cache knew about.
  EXPECT_EQ(server.stream(0)->request().body, R"({"read_at":10})");
  auto s = server.stream(0);
  s->sendHead(200);
  s->send(R"({"conversation_id":"c1","read_at":10})");
  s->end();
  ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
  EXPECT_TRUE(**first);
  EXPECT_EQ(column("readAt"), 10);
  EXPECT_TRUE(snapshot().pendingReads.empty());
  EXPECT_EQ(server.requestCount(), 1u);
  // Now read: nothing to send.
  EXPECT_FALSE(markRead(false));
  EXPECT_EQ(server.requestCount(), 1u);

  // A failed read frees its key.
  store().dbWriter().withWriter([](DrevanKit::SqliteConnection& db) {
    // Attention at 20 is later than the read at 10, so the conversation is unread again and there
    // is something to send.
    db.execute("UPDATE conversation SET lastAttentionAt = 20 WHERE conversationID = 'c1'");
  });
  server.route("POST", "/api/conversation/c1/read", HttpReply::json(500, "{}"));
  EXPECT_FALSE(markRead(false));
  // A key left behind after the error would block the same read from ever being tried again.
  EXPECT_TRUE(snapshot().pendingReads.empty());
}

TEST_F(ReadMarkTest, ACancelledReadEndsAsCancelledAndFreesItsKey) {
  server.routeStream("POST", "/api/conversation/c1/read");
  platform::CancellationToken token;
  auto outcome = std::make_shared<std::optional<std::string>>();
  // The token is passed by value; its copies share one state, so cancelling the test's copy
  // reaches the request inside the coroutine.
  auto a = [](std::shared_ptr<StreamCoordinator> c, std::string base, platform::CancellationToken token,
              std::shared_ptr<std::optional<std::string>> out) -> QCoro::Task<void> {
    try {
      *out = co_await c->markRead(base, "vm1", "c1", false, token) ? "read" : "not read";
    } catch (const platform::CancellationError&) {
      *out = "cancelled";
    } catch (...) {
      *out = "failed";
    }
  }(coord, agent(), token, outcome);
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  EXPECT_EQ(snapshot().pendingReads, std::set<std::string>{"vm1/c1/10"});
  token.cancel();
  ASSERT_TRUE(waitFor([&] { return outcome->has_value(); }));
  EXPECT_EQ(**outcome, "cancelled");
  EXPECT_TRUE(snapshot().pendingReads.empty());
  // The read time is still 5, so the cache is not changed ahead of the agent's receipt.
  EXPECT_EQ(column("readAt"), 5);
  // The key is free again: the next read goes out.
  server.route("POST", "/api/conversation/c1/read", HttpReply::json(200, R"({"conversation_id":"c1","read_at":10})"));
  EXPECT_TRUE(markRead(false));
  EXPECT_EQ(column("readAt"), 10);
}

TEST_F(ReadMarkTest, AHeldUnreadMarkSurvivesReadsThatAreNotExplicit) {
  server.route("POST", "/api/conversation/c1/unread",
               HttpReply::json(200, R"({"conversation_id":"c1","unread_at":30})"));
  server.route("POST", "/api/conversation/c1/read", HttpReply::json(200, R"({"conversation_id":"c1","read_at":30})"));
  run(coord->markUnread(agent(), "vm1", "c1"));
  EXPECT_EQ(column("unreadAt"), 30);
  // Marking unread also holds the mark, so that a conversation still open on screen is not marked
  // read again right away.
  EXPECT_EQ(held(), std::set<std::string>{"vm1/c1"});
  EXPECT_FALSE(markRead(false));
  // The one request is the mark-unread itself: the read that was not explicit stopped before
  // sending anything.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(markRead(true));
  // The value is the receipt's 30, and with the explicit read the held mark is gone.
  EXPECT_EQ(column("readAt"), 30);
  EXPECT_TRUE(held().empty());

  // A second mark-unread while the first is in flight returns at once, without a request or an error.
  server.routeStream("POST", "/api/conversation/c1/unread");
  auto a = [](std::shared_ptr<StreamCoordinator> c, std::string base) -> QCoro::Task<void> {
    // The request is answered with 500 further down, and that error is of no interest here; what
    // counts is the state it leaves.
    try {
      co_await c->markUnread(base, "vm1", "c1");
    } catch (...) {
    }
  }(coord, agent());
  ASSERT_TRUE(waitFor([&] { return server.streamCount() == 1; }));
  run(coord->markUnread(agent(), "vm1", "c1"));
  EXPECT_FALSE(markRead(true));  // no read while the mark-unread request is pending
  auto s = server.stream(0);
  s->sendHead(500);
  s->end();
  ASSERT_TRUE(eventually([&] { return run(coord->snapshot()).markingUnread.empty(); }));
  EXPECT_EQ(server.streamCount(), 1u);
  // The failed request leaves no held mark, so later reads are not blocked by an unread mark the
  // agent never took.
  EXPECT_TRUE(held().empty());
}

TEST_F(ReadMarkTest, StreamMarksAndSnapshots) {
  // The first snapshot describes marks made earlier, so it sets `unreadAt` without holding. A
  // later one that raises the mark, from 40 to 50 here, means it was just set and holds it.
  DrevanWire::ConversationReads first;
  first.firstSeenAt = 1;
  first.unreadMarks = {{"c1", 40}};
  run(coord->applyReads(first, "vm1"));
  EXPECT_EQ(column("unreadAt"), 40);
  EXPECT_TRUE(held().empty());  // the first snapshot's marks are not held
  DrevanWire::ConversationReads later = first;
  later.unreadMarks = {{"c1", 50}};
  run(coord->applyReads(later, "vm1"));
  EXPECT_EQ(held(), std::set<std::string>{"vm1/c1"});

  run(coord->markRead(agent(), "vm1", "c1", true));  // clears the held mark (request fails: no route)
  // 45 lies below the 50 already stored, so this is an old mark arriving late, while the 60 that
  // follows is newer and is held.
  run(coord->applyUnreadMark({"c1", 45}, "vm1"));    // not raised: nothing held
  EXPECT_TRUE(held().empty());
  run(coord->applyUnreadMark({"c1", 60}, "vm1"));
  EXPECT_EQ(held(), std::set<std::string>{"vm1/c1"});
  // A receipt from the stream updates the read time but does not release the hold, unlike an
  // explicit read made through this coordinator.
  run(coord->applyReadReceipt({"c1", 70}, "vm1"));
  EXPECT_EQ(column("readAt"), 70);
  EXPECT_EQ(held(), std::set<std::string>{"vm1/c1"});
}

}  // namespace

// The store adapter's conversions and reads, the deleted-VM tombstones, and the notification bridge.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/DrevanKitNotificationBridge.h"
#include "DrevanKit/MessageSnapshot.h"
#include "DrevanKit/Store.h"
#include "DrevanKit/StoreRecords.h"
#include "DrevanWire/APIWireDecoding.h"
#include "SignInTestSupport.h"

using namespace orvek;

namespace {

// Every row gets the same conversation id, so the cases differ only in the fields that feed the
// search text and the tags.
DrevanKit::RecentConversation storeConversation(std::string vm, std::optional<std::string> title,
                                                std::optional<std::string> snippet, std::string tagsJSON,
                                                std::string draft = "") {
  DrevanKit::RecentConversation row;
  row.conversationID = "c1";
  row.vmName = std::move(vm);
  row.title = std::move(title);
  row.snippet = std::move(snippet);
  row.tagsJSON = std::move(tagsJSON);
  row.draftText = std::move(draft);
  // None of the expected keys contains this text, so a conversion that copied the store's own key
  // instead of building a new one would fail each case.
  row.searchKey = "ignored";
  return row;
}

DrevanWire::VM wireVM(const std::string& name) {
  DrevanWire::VM v;
  v.vmName = name;
  v.sshDest = name + ".ssh";
  v.status = "running";
  v.region = "eu";
  v.httpsURL = "https://" + name + ".example";
  v.drevanURL = "https://" + name + ".example/agent";
  return v;
}

DrevanWire::DrevanMessage wireMessage(const std::string& id, std::int64_t seq) {
  DrevanWire::DrevanMessage m;
  m.messageID = id;
  m.conversationID = "conv";
  m.sequenceID = seq;
  m.type = "user";
  m.userData = "text " + id;
  // Time rises with the sequence number (sequence 2 gives 1002), so ordering by either one gives
  // the same result.
  m.createdAt = platform::Instant::fromUnix(1000 + static_cast<double>(seq));
  return m;
}

std::vector<std::string> messageIds(const std::vector<MessageSnapshot>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.messageID());
  return out;
}

class DrevanKitEngineTest : public signintest::SignInFixture {
 protected:
  // Declared before the engine, which is constructed from it; swapping the two members would hand
  // the engine an unconstructed pointer.
  std::shared_ptr<DrevanKit::DrevanClient> client{
      DrevanKit::DrevanClient::inMemory(server.baseUrl(), DrevanKit::DrevanAuth::fixed(signintest::appToken("e")))};
  DrevanKitEngine engine{client};

  // Builds the list reply by hand, with a comma before each entry but the first. Calling it again
  // later in a test replaces the earlier reply, which is how a test changes what the service
  // lists.
  void serveVMs(const std::vector<std::string>& names) {
    std::string list = R"({"vms":[)";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) list += ",";
      list += R"({"vm_name":")" + names[i] + R"(","ssh_dest":"d","status":"running","region":"eu",)" +
              R"("https_url":"https://)" + names[i] + R"(.example","drevan_url":"https://)" + names[i] +
              R"(.example/agent"})";
    }
    list += "]}";
    server.route("POST", "/exec", testsupport::HttpReply::json(200, list));
  }
  // Names come in the order the engine returns them, which is not the service's: "keep", "gone" is
  // served and "gone", "keep" is read back.
  std::vector<std::string> cachedVMs() {
    std::vector<std::string> out;
    for (const auto& vm : run(engine.vmListItems())) out.push_back(vm.vmName);
    return out;
  }
};

}  // namespace

TEST(DrevanKitEngineConversions, ConversationSearchTextAndTags) {
  struct Case {
    const char* name;
    DrevanKit::RecentConversation row;
    std::string searchName;
    std::string searchKey;
    std::vector<std::string> tags;
    bool pinned;
  };
  // The search name is the lowercased VM name plus the title when there is one that is not empty.
  // The key goes on with snippet, tags and draft, one per line, skipping empty parts: "Alpha",
  // "Build", "Fixed" and two tags give "alpha\nbuild\nfixed\npin\nui". Parsed tags keep their
  // case, and only the exact tag "pin" pins. Tag text that is not a JSON list of strings counts as
  // no tags, not as an error.
  const Case cases[] = {
      {"title, snippet and tags", storeConversation("Alpha", "Build", "Fixed", R"(["pin","UI"])"), "alpha\nbuild",
       "alpha\nbuild\nfixed\npin\nui", {"pin", "UI"}, true},
      {"no title, empty snippet, draft", storeConversation("VM", std::nullopt, "", "", "Draft Text"), "vm",
       "vm\ndraft text", {}, false},
      {"empty title is left out", storeConversation("VM", "", std::nullopt, "[]"), "vm", "vm", {}, false},
      {"object is no tag list", storeConversation("v", std::nullopt, std::nullopt, R"({"a":1})"), "v", "v", {}, false},
      {"numbers are no tag list", storeConversation("v", std::nullopt, std::nullopt, "[1,2]"), "v", "v", {}, false},
      {"invalid text", storeConversation("v", std::nullopt, std::nullopt, "[\"pin\""), "v", "v", {}, false},
      {"capital P does not pin", storeConversation("v", std::nullopt, std::nullopt, R"(["Pin"])"), "v", "v\npin",
       {"Pin"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = DrevanKitEngine::recentConversation(c.row);
    EXPECT_EQ(out.searchName, c.searchName);
    EXPECT_EQ(out.searchKey, c.searchKey);
    EXPECT_EQ(out.parsedTags, c.tags);
    EXPECT_EQ(out.isPinned, c.pinned);
    EXPECT_FALSE(out.isArchived);
  }
}

TEST(DrevanKitEngineConversions, VMSearchTextAndQueuedNotices) {
  DrevanKit::RecentVM row;
  row.vmName = "Box";
  row.tags = {"Prod", "EU"};
  row.comment = "Main Server";
  row.shareKind = DrevanWire::VMShareKind::team;
  const auto vm = DrevanKitEngine::recentVM(row);
  EXPECT_EQ(vm.searchName, "box");
  // The key is the name, then the tags in their given order, then the comment, each lowercased on
  // its own line.
  EXPECT_EQ(vm.searchKey, "box\nprod\neu\nmain server");
  EXPECT_EQ(vm.shareKind, VMShareKind::team);

  struct Case {
    std::optional<std::string> command;
    std::optional<std::int64_t> exitCode;
    std::string title;
  };
  // The exit code picks the wording: 0 is finished, any other value here is failed with the code
  // shown, and none is lost. Only the first line of the command is used, so "make test\nmore" ends
  // as "make test". With neither command nor code, the bare prefix remains.
  const Case cases[] = {
      {"make test", 0, "Background job finished: make test"},
      {"make test\nmore", 2, "Background job failed (exit 2): make test"},
      {"sleep 9", std::nullopt, "Background job lost: sleep 9"},
      {std::nullopt, std::nullopt, "Background job: "},
  };
  for (const auto& c : cases) {
    DrevanWire::QueuedMessage queued;
    queued.id = "q";
    queued.text = "t";
    DrevanWire::BackgroundJobNotice job;
    job.id = "j";
    job.command = c.command;
    job.exitCode = c.exitCode;
    queued.notice = DrevanWire::MessageNotice{job};
    const auto ghost = DrevanKitEngine::queuedGhostMessage(queued);
    EXPECT_TRUE(ghost.isNotice);
    EXPECT_EQ(ghost.noticeTitle, c.title);
  }
  // Without a notice the message is an ordinary one, and its sender is carried over as the source.
  DrevanWire::QueuedMessage plain;
  plain.id = "p";
  plain.sender = DrevanWire::MessageSender{"parent-conv", "slug", DrevanWire::MessageSender::Relationship::parent};
  const auto ghost = DrevanKitEngine::queuedGhostMessage(plain);
  EXPECT_FALSE(ghost.isNotice);
  // Stops the test here if there is no source, since the next line dereferences it.
  ASSERT_TRUE(ghost.source);
  EXPECT_EQ(ghost.source->relationship, ConversationMessageSource::Relationship::parent);
}

TEST_F(DrevanKitEngineTest, ReadsKeepTheStoreOrderAndLimits) {
  DrevanWire::Conversation conv;
  conv.conversationID = "conv";
  conv.slug = "slug";
  conv.userInitiated = true;
  conv.createdAt = platform::Instant::fromUnix(500);
  conv.updatedAt = platform::Instant::fromUnix(900);
  // One VM, one conversation and three messages with sequences 1 to 3; every count and order below
  // follows from this seed.
  client->store()->seed({{wireVM("vm1"), std::nullopt, true, 0}}, {{conv, "vm1", false, "snip"}},
                        {{wireMessage("a", 1), "vm1"}, {wireMessage("b", 2), "vm1"}, {wireMessage("c", 3), "vm1"}});

  // The result follows the order of the requested ids, not the stored order, and the unknown id
  // "x" is left out without an error.
  EXPECT_EQ(messageIds(run(engine.messagesByID({"b", "a", "x"}, "conv", "vm1"))), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(run(engine.messagesByID({}, "conv", "vm1")).empty());
  // The limit keeps the newest messages but returns them oldest first: 2 out of a, b, c gives b,
  // c.
  EXPECT_EQ(messageIds(run(engine.latestMessageSnapshots(std::string("vm1"), "conv", 2))),
            (std::vector<std::string>{"b", "c"}));
  // With no VM name the conversation id alone finds the messages, and a limit above the stored
  // count returns all of them.
  EXPECT_EQ(messageIds(run(engine.latestMessageSnapshots(std::nullopt, "conv", 5))),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(messageIds(run(engine.initialChatMessages("vm1", "conv", 2, 10))), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(run(engine.timedChatMessages("vm1", "conv", 10)).messages.size(), 3u);
  // The 0 here does not cap the result at nothing, unlike the 0 passed to recentConversations
  // below.
  EXPECT_EQ(run(engine.conversationSummaries("vm1", 0)).size(), 1u);
  EXPECT_EQ(run(engine.recentConversations(5)).size(), 1u);
  EXPECT_TRUE(run(engine.recentConversations(0)).empty());
  // A negative limit behaves like zero and must not turn into "no limit".
  EXPECT_TRUE(run(engine.recentConversations(-3)).empty());
  const auto feed = run(engine.recentFeedItems(10));
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(run(engine.vmSnapshots()).size(), 1u);
  // Nothing was seeded for the queue or the suggestion, so both reads must answer with an empty
  // value instead of failing.
  EXPECT_TRUE(run(engine.queuedMessages("vm1", "conv")).empty());
  EXPECT_EQ(run(engine.nextPromptSuggestion("vm1", "conv")), std::nullopt);
}

// A message that names no generation belongs to generation 1 in every layer it passes: the store's row, the store's
// snapshot (written and read back, or built straight from the wire message) and the app's snapshot; a named one
// travels unchanged.
TEST_F(DrevanKitEngineTest, MessageGenerationThroughEveryLayer) {
  DrevanWire::Conversation conv;
  conv.conversationID = "conv";
  conv.slug = "slug";
  conv.createdAt = platform::Instant::fromUnix(500);
  conv.updatedAt = platform::Instant::fromUnix(900);
  // The model data is a JSON text inside a JSON string, hence the escaped quotes; its one text
  // block is what displayText must yield as "hi".
  const std::string common = R"("conversation_id":"conv","type":"agent","created_at":"2025-03-01T14:05:09Z",)"
                             R"("llm_data":"{\"Role\":1,\"Content\":[{\"Type\":2,\"Text\":\"hi\"}]}")";
  // Each extra starts with its own comma because it is appended straight after the common fields.
  // A missing field and an explicit null must both end as 1.
  const struct {
    const char* id;
    std::string extra;
    std::int64_t generation;
  } cases[] = {{"absent", "", 1}, {"null", R"(,"generation":null)", 1}, {"named", R"(,"generation":3)", 3}};
  std::vector<DrevanKit::TestSeedMessage> seeded;
  // Sequence ids are the index plus one, so the store later returns the messages in table order
  // and the second loop can match them by index.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto wire = DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(
        R"({"message_id":")" + std::string(c.id) + R"(","sequence_id":)" + std::to_string(i + 1) + "," + common +
        c.extra + "}");
    EXPECT_EQ(DrevanKit::MessageRecord::fromMessage(wire, "vm1").generation, c.generation) << c.id;
    const auto direct = DrevanKit::MessageSnapshot::fromMessage(wire, "vm1");
    EXPECT_EQ(direct.generation, c.generation) << c.id;
    EXPECT_EQ(direct.displayText, "hi") << c.id;
    EXPECT_EQ(DrevanKitEngine::messageSnapshot(direct).generation(), c.generation) << c.id;
    seeded.push_back({wire, "vm1"});
  }
  client->store()->seed({{wireVM("vm1"), std::nullopt, true, 0}}, {{conv, "vm1", false, "snip"}}, seeded);

  const auto read = run(engine.latestMessageSnapshots(std::string("vm1"), "conv", 10));
  // The loop below indexes the case table by the position in this result, so the sizes must agree
  // first.
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].messageID(), cases[i].id);
    EXPECT_EQ(read[i].generation(), cases[i].generation) << cases[i].id;
    EXPECT_EQ(read[i].displayText(), "hi") << cases[i].id;
  }
}

// A VM deleted here stays out of the cache for 60 s, whatever the service lists; a failed refresh leaves the
// tombstones alone.
TEST_F(DrevanKitEngineTest, DeletedVMTombstones) {
  serveVMs({"keep", "gone"});
  run(engine.refreshVMs());
  EXPECT_EQ(cachedVMs(), (std::vector<std::string>{"gone", "keep"}));

  // The cached row goes at once, without waiting for another refresh.
  run(engine.tombstoneDeletedVM("gone"));
  EXPECT_EQ(cachedVMs(), std::vector<std::string>{"keep"});

  // 10 s after the deletion the service still lists "gone", and the refresh must not bring it
  // back.
  vs.advance(10);
  run(engine.refreshVMs());
  EXPECT_EQ(cachedVMs(), std::vector<std::string>{"keep"});

  server.route("POST", "/exec", testsupport::HttpReply::json(500, "{}"));
  // The clock now stands 61 s after the deletion, past the 60 s limit, but the refresh fails.
  vs.advance(51);
  EXPECT_THROW(run(engine.refreshVMs()), DrevanKit::APIError);
  // Asking as of 2 s ago means 59 s after the deletion, when the tombstone still counts. Finding
  // it shows that the failed refresh did not remove the entry, even though it had already expired
  // by the current time.
  EXPECT_EQ(engine.deletedVMTombstones().freshNames(platform::Scheduler::shared().nowWall().addingSeconds(-2)),
            std::set<std::string>{"gone"});

  serveVMs({"keep", "gone"});
  run(engine.refreshVMs());  // 61 s after the deletion: the service's list stands
  EXPECT_EQ(cachedVMs(), (std::vector<std::string>{"gone", "keep"}));
}

TEST(DrevanKitNotificationBridgeConversion, PayloadsByKind) {
  using DrevanKit::StoreChange;
  EXPECT_EQ(DrevanKitNotificationBridge::convert(StoreChange::vms()), SyncEngineSaveNotificationPayload::vms());
  StoreChange conversation;
  conversation.kind = StoreChange::Kind::conversation;
  conversation.vmName = "vm";
  conversation.messageIDs = {"m"};
  conversation.working = true;
  // The change carries no conversation id, which becomes an empty string in the payload; the VM,
  // message ids and working flag pass through.
  EXPECT_EQ(DrevanKitNotificationBridge::convert(conversation),
            SyncEngineSaveNotificationPayload::conversation("", std::string("vm"), {"m"}, true));
  auto list = StoreChange::conversationListChanged(std::string("newer"));
  // The list payload has no place for a VM, so setting one must make no difference to the result.
  list.vmName = "vm";
  EXPECT_EQ(DrevanKitNotificationBridge::convert(list),
            SyncEngineSaveNotificationPayload::conversationListChanged("newer"));
  StoreChange delta;
  delta.kind = StoreChange::Kind::streamDelta;
  // Unset fields of a delta become empty strings and an absent value, not a dropped payload.
  EXPECT_EQ(DrevanKitNotificationBridge::convert(delta), SyncEngineSaveNotificationPayload::streamDelta("", std::nullopt, ""));
}

TEST(DrevanKitNotificationBridgeConversion, ConnectedReportsWithinFiveSecondsAreDropped) {
  using DrevanKit::StoreChange;
  struct Report {
    double at;
    std::string vm;
    bool connected;
    bool passes;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  // In the first case the report at 6 s passes although the dropped one was only 4 s earlier, so
  // the window runs from the last admitted report. A disconnect clears the window, letting a
  // reconnect through 2 s after the first report. Each VM has its own window, and disconnects are
  // not limited even 0.5 s apart.
  const Case cases[] = {
      {"0 s, 2 s, 6 s", {{0, "vm", true, true}, {2, "vm", true, false}, {6, "vm", true, true}}},
      {"a disconnect in between", {{0, "vm", true, true}, {1, "vm", false, true}, {2, "vm", true, true}}},
      {"two VMs are separate", {{0, "a", true, true}, {1, "b", true, true}, {2, "a", true, false}}},
      {"disconnects always pass", {{0, "vm", false, true}, {0.5, "vm", false, true}}},
  };
  const auto start = platform::ContinuousInstant::fromNanoseconds(1'000'000'000'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter remembers earlier reports, so each case needs a fresh one; the cases reuse the
    // same VM name and start time.
    DrevanKitNotificationBridge::ConnectionFilter filter;
    for (const auto& r : c.reports) {
      auto change = StoreChange::streamConnection("conv", r.vm, r.connected, 1, std::nullopt);
      EXPECT_EQ(filter.admit(change, start + platform::seconds(r.at)), r.passes) << r.at;
    }
  }
  // A report with neither VM nor conversation uses the key "/".
  DrevanKitNotificationBridge::ConnectionFilter filter;
  StoreChange bare;
  bare.kind = StoreChange::Kind::streamConnection;
  bare.streamConnected = true;
  EXPECT_TRUE(filter.admit(bare, start));
  // Being dropped 1 s later shows that the bare report was remembered under its key like any
  // other.
  EXPECT_FALSE(filter.admit(bare, start + platform::seconds(1)));
  // Other kinds of change are not subject to the window.
  EXPECT_TRUE(filter.admit(StoreChange::vms(), start));
}

TEST_F(DrevanKitEngineTest, BridgeDispatchesChangesInOrderUntilCancelled) {
  // Dispatch runs on the loops' thread while the test reads the list, so both sides take this
  // lock. Lock and list are declared before the bridge, whose callback refers to them.
  std::mutex lock;
  std::vector<SyncEngineSaveNotificationPayload> seen;
  auto bridge = std::make_unique<DrevanKitNotificationBridge>(client, [&](const SyncEngineSaveNotificationPayload& p) {
    std::lock_guard guard(lock);
    seen.push_back(p);
  });
  serveVMs({"one"});
  run(engine.refreshVMs());
  // The refresh returns before the change need have been dispatched, so the test waits for it; an
  // empty list must stop the test before front() is read.
  ASSERT_TRUE(vs.runUntil([&] {
    std::lock_guard guard(lock);
    return !seen.empty();
  }));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen.front().kind, SyncEngineSaveNotificationKind::vms);
  }
  bridge->cancel();
  // The handle is a parameter, not a capture, so it lives in the coroutine's own frame and stays
  // valid after the lambda object is gone.
  auto wait = [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; };
  // Cancelling only asks the loop to stop; awaiting the task is what shows that it ends.
  run(wait(bridge->task()));
  EXPECT_TRUE(bridge->task().isFinished());
}

// A bridge's loop shares its thread with the other bridges' loops, so it may come to its cancellation long after its
// owner let it go. Once cancelled it must hold nothing of the owner's: not its client (whose end would then run on
// the loop's thread, after the owner's world is gone) nor its dispatch, and it dispatches nothing more.
TEST_F(DrevanKitEngineTest, ACancelledBridgeLetsGoOfItsClientAndDispatchAtOnce) {
  // A bridge whose dispatch keeps the loops' thread busy until the test lets it go.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  auto busy = std::make_unique<DrevanKitNotificationBridge>(client, [&](const SyncEngineSaveNotificationPayload&) {
    // Waiting on the condition releases this lock while blocked, which is what lets the test take
    // it to set the released flag.
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  });
  std::shared_ptr<DrevanKit::DrevanClient> other{
      DrevanKit::DrevanClient::inMemory(server.baseUrl(), DrevanKit::DrevanAuth::fixed(signintest::appToken("o")))};
  // Weak pointers observe the client and the dispatch without keeping them alive.
  const std::weak_ptr<DrevanKit::DrevanClient> otherAlive = other;
  auto counted = std::make_shared<int>(0);
  const std::weak_ptr<int> dispatchAlive = counted;
  auto bridge = std::make_unique<DrevanKitNotificationBridge>(other,
                                                              [counted](const SyncEngineSaveNotificationPayload&) {});
  // The callback's copy is now the sole owner of the counter, so its weak pointer expires exactly
  // when the dispatch is destroyed.
  counted.reset();

  client->store()->publish(DrevanKit::StoreChange::vms());
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return entered; });
  }
  // The loops' thread is held in the first bridge's dispatch: the second one's end cannot run there yet.
  bridge.reset();
  // The test's own reference must go too, or the client would stay alive whatever the bridge did.
  other.reset();
  // The loops' thread is still blocked here, so an expired pointer means the release happened
  // during the bridge's reset on this thread, not in the loop.
  EXPECT_TRUE(otherAlive.expired());
  EXPECT_TRUE(dispatchAlive.expired());
  {
    std::lock_guard guard(lock);
    // Set under the lock so that the waiting dispatch cannot miss the change between testing the
    // flag and going to sleep.
    released = true;
  }
  changed.notify_all();
  busy.reset();
}

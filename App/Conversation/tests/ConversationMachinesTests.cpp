// The conversation machine cache against a loopback agent on the virtual clock: record choice, readiness, the
// 20-second freshness, shared and forced fetches, 404s and failures, unchanged answers and released observers.

#include <gtest/gtest.h>

#include <memory>

#include "App/Conversation/ConversationMachines.h"
#include "App/Networking/API/APIClient.h"
#include "ConversationAgentServer.h"
#include "Platform/Observation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

using orvek::ConversationMachine;
using orvek::ConversationMachines;
using orvek::ConversationVMRecord;
using testsupport::HttpReply;

ConversationVMRecord record(std::string id, std::string vm, std::string status,
                            std::optional<bool> replaced = std::nullopt) {
  std::string url = "https://" + vm + ".example";
  return {std::move(id), std::move(vm), std::move(status), std::move(url), "/work", replaced};
}

TEST(ConversationMachineChoiceTest, TheTabsReadinessFollowsTheAppsMachinesWhileTheyLive) {
  // A null pointer is accepted, and the returned function then answers "not known" for any id.
  EXPECT_EQ(orvek::conversationMachineReadiness({})("c1"), std::nullopt) << "no machines: never known";
  platform::VirtualScheduler vs;
  auto machines = std::make_shared<ConversationMachines>(vs);
  const auto ready = orvek::conversationMachineReadiness(machines);
  EXPECT_EQ(ready("c1"), std::nullopt);
  machines->store({record("c1", "vm", "ready", false)}, "https://agent.example");
  // The function was made before the records were stored, so it looks them up at each call and
  // keeps no earlier answer.
  EXPECT_EQ(ready("c1"), std::optional<bool>(true));
  EXPECT_EQ(ready("c2"), std::nullopt);
  // Drops the last owner. The function must hold the machines weakly, or it would still answer
  // true.
  machines.reset();
  EXPECT_EQ(ready("c1"), std::nullopt) << "the tabs do not keep the machines alive";
}

// Only a replaced value of true rules a record out; false and a missing value both pass. Missing
// does matter for the last field of the result, which is true only when replaced is explicitly
// false.
TEST(ConversationMachineChoiceTest, PicksTheFirstRecordNotReplaced) {
  struct Case {
    const char* name;
    std::vector<ConversationVMRecord> records;
    std::optional<std::string> id;
    std::optional<ConversationMachine> expected;
  };
  const std::vector<Case> cases = {
      {"replaced record skipped",
       {record("c1", "old", "ready", true), record("c1", "new", "ready", false), record("c1", "later", "ready")},
       "c1",
       ConversationMachine{"c1", "new", "/work", "https://new.example", true, true}},
      {"no replaced value: ready, no terminals",
       {record("c1", "vm", "ready")},
       "c1",
       ConversationMachine{"c1", "vm", "/work", "https://vm.example", true, false}},
      {"status compared exactly", {record("c1", "vm", "Ready", false)}, "c1",
       ConversationMachine{"c1", "vm", "/work", "https://vm.example", false, true}},
      {"status with a trailing space", {record("c1", "vm", "ready ", false)}, "c1",
       ConversationMachine{"c1", "vm", "/work", "https://vm.example", false, true}},
      {"other conversation", {record("c2", "vm", "ready")}, "c1", std::nullopt},
      {"only replaced records", {record("c1", "vm", "ready", true)}, "c1", std::nullopt},
      {"empty id", {record("", "vm", "ready")}, "", std::nullopt},
      {"no id", {record("c1", "vm", "ready")}, std::nullopt, std::nullopt},
      {"no records", {}, "c1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConversationMachines::machineIn(c.records, c.id), c.expected);
  }
}

// Member order matters here: machines needs vs, and the api's initializer asks server for its
// address, so both must be declared first. Destruction runs the other way and removes machines and
// api before the server and the scheduler.
class ConversationMachinesTest : public ::testing::Test {
 protected:
  ConversationMachinesTest() {
    // Reads status and body at each request, so a test changes the next answer by assigning to the
    // fields.
    server.setFallback([this](const testsupport::RecordedRequest&) { return HttpReply::json(status, body); });
  }

  void refresh(const std::string& url, std::optional<std::string> id, bool force = false) {
    testsupport::runTask(vs, machines.refresh(api, url, std::move(id), force));
  }
  // Counts only /api/workspace, so requests to other paths do not disturb the numbers.
  std::size_t workspaceRequests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/api/workspace" ? 1 : 0;
    return n;
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<orvek::APIClient> api =
      std::make_shared<orvek::APIClient>(server.baseUrl(), std::make_shared<convtest::FixedAuth>());
  ConversationMachines machines{vs};
  int status = 200;
  // The two records differ on purpose in the replaced value: c1 has an explicit false, c2 has
  // none. Neither gives a URL.
  std::string body =
      R"({"vms":[{"conversation_id":"c1","vm_name":"box","status":"ready","replaced":false,"dir":"/src"},
                 {"conversation_id":"c2","vm_name":"box","status":"ready"}]})";
  std::string url() const { return server.baseUrl(); }
};

// The age counts from the last fetch, forced ones included. The fetch at 0 still serves at 19.9;
// the forced one at 19.9 starts the count again, and 20 seconds after it the next refresh asks the
// agent once more.
TEST_F(ConversationMachinesTest, FreshAnswersAreReusedForTwentySeconds) {
  int answers = 0;
  auto owner = std::make_shared<int>(0);
  machines.observeAnswers(owner, [&] { ++answers; });

  refresh(url(), "c1");
  refresh(url(), "c1");
  EXPECT_EQ(workspaceRequests(), 1u);
  vs.advance(19.9);
  refresh(url(), "c1");
  EXPECT_EQ(workspaceRequests(), 1u);
  refresh(url(), "c1", true);
  EXPECT_EQ(workspaceRequests(), 2u);
  vs.advance(20);
  refresh(url(), std::nullopt);
  EXPECT_EQ(workspaceRequests(), 3u);
  // One call for each fetch that was answered, not for each refresh: five refreshes led to three
  // fetches.
  EXPECT_EQ(answers, 3);

  // The machine URL is empty because the record has none; the agent's own address is not filled in
  // for it.
  EXPECT_EQ(machines.machine(url(), "c1"), (ConversationMachine{"c1", "box", "/src", std::nullopt, true, true}));
  EXPECT_EQ(machines.isReady("c1"), true);
  EXPECT_TRUE(machines.hasReadyMachine("c1"));
  // Ready, but without a "replaced" value: no terminals, so not counted as a ready machine.
  EXPECT_TRUE(machines.machine(url(), "c2")->isReady);
  EXPECT_FALSE(machines.hasReadyMachine("c2"));
  EXPECT_EQ(machines.isReady("c2"), std::nullopt);  // never refreshed with this conversation
  refresh(url(), "c2");
  // Now that c2 has been refreshed its readiness is known, and it is false rather than empty,
  // because its record lacks a replaced value.
  EXPECT_EQ(machines.isReady("c2"), false);
  EXPECT_EQ(machines.machine(std::nullopt, "c1"), std::nullopt);
  EXPECT_EQ(machines.isReady(""), std::nullopt);
  // Keys are taken as given: a trailing slash names another host.
  EXPECT_EQ(machines.machine(url() + "/", "c1"), std::nullopt);
}

TEST_F(ConversationMachinesTest, RefreshesWhileFetchingJoinTheRunningFetch) {
  // Keeps the answer back until the test sends it, so all three refreshes meet the same running
  // fetch.
  server.routeStream("GET", "/api/workspace");
  bool firstDone = false, secondDone = false, forcedDone = false;
  // A coroutine lambda's captures live in the lambda object, not in the coroutine. first and
  // second are therefore named locals that outlast the tasks started from them.
  auto first = [&]() -> QCoro::Task<void> {
    co_await machines.refresh(api, url(), "c1", false);
    firstDone = true;
  };
  auto second = [&](bool force, bool& done) -> QCoro::Task<void> {
    co_await machines.refresh(api, url(), "c2", force);
    done = true;
  };
  auto a = platform::TaskHandle<void>::start(first);
  auto b = platform::TaskHandle<void>::start([&] { return second(false, secondDone); });
  auto c = platform::TaskHandle<void>::start([&] { return second(true, forcedDone); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  EXPECT_TRUE(machines.isFetching(url()));
  // Gives the joined refreshes every chance to finish early or to open a second request before the
  // checks.
  vs.runUntilIdle();
  EXPECT_FALSE(firstDone || secondDone || forcedDone);

  auto stream = server.stream(0);
  stream->sendHead(200, {{"Content-Type", "application/json"}});
  stream->send(R"({"vms":[{"conversation_id":"c2","vm_name":"box","status":"ready","replaced":false}]})");
  stream->end();
  ASSERT_TRUE(vs.runUntil([&] { return firstDone && secondDone && forcedDone; }));
  // The forced refresh joined as well: force skips the freshness check but does not start a second
  // fetch beside a running one.
  EXPECT_EQ(workspaceRequests(), 1u);
  EXPECT_EQ(machines.fetchesInFlight(), 0u);
  // The fetch was started for c1, yet the refresh that joined for c2 gets its readiness from the
  // same answer.
  EXPECT_EQ(machines.isReady("c2"), true);
  EXPECT_EQ(machines.drevanOfConversation("c1"), url());
}

TEST_F(ConversationMachinesTest, MissingEndpointsFailuresAndUnchangedAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // True when the answer counts as a list, even an empty one. Only then are records and a fetch
    // time stored.
    bool storesList;
  };
  const std::vector<Case> cases = {
      {"404: an empty list", 404, "not found", true},
      {"null vms", 200, R"({"vms":null})", true},
      {"empty object", 200, "{}", true},
      {"server error", 500, "boom", false},
      {"undecodable", 200, R"({"vms":[{"vm_name":"x"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case, so no list or fetch time from an earlier case can make a host
    // look fresh.
    ConversationMachines fresh(vs);
    int answers = 0;
    auto owner = std::make_shared<int>(0);
    fresh.observeAnswers(owner, [&] { ++answers; });
    status = c.status;
    body = c.body;
    const auto before = workspaceRequests();
    testsupport::runTask(vs, fresh.refresh(api, url(), "c1", false));
    // Failures mark the host as answered too, so an observer learns that the wait is over whatever
    // the outcome.
    EXPECT_TRUE(fresh.answered.peek().contains(url()));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(fresh.vmsByDrevan.peek().contains(url()), c.storesList);
    EXPECT_EQ(fresh.fetchedAt().contains(url()), c.storesList);
    // After a refresh the readiness is false, not unknown, even when the fetch failed.
    EXPECT_EQ(fresh.isReady("c1"), false);
    // A failed host is asked again at once; an answered one is not.
    testsupport::runTask(vs, fresh.refresh(api, url(), "c1", false));
    // No time passes between the two refreshes. A stored list is still fresh, so one request is
    // made in total; a failure left no fetch time, so the second refresh asks again and makes two.
    EXPECT_EQ(workspaceRequests() - before, c.storesList ? 1u : 2u);
  }

  // A failure after a success keeps the records; an identical answer writes nothing observed.
  status = 200;
  body = R"({"vms":[{"conversation_id":"c1","vm_name":"box","status":"ready","replaced":false}]})";
  refresh(url(), "c1");
  bool changed = false;
  // Reading through get() inside the first function is what registers the interest; the second
  // function runs when the value is written.
  platform::withObservationTracking([&] { (void)machines.vmsByDrevan.get(); }, [&] { changed = true; });
  const auto firstFetch = machines.fetchedAt().at(url());
  // Just past the 20 seconds, so the next refresh really fetches instead of reusing the list.
  vs.advance(21);
  refresh(url(), "c1");
  EXPECT_FALSE(changed);
  // The fetch time moves on although the records were not written, so an unchanged answer still
  // counts as fresh.
  EXPECT_GT(machines.fetchedAt().at(url()), firstFetch);
  vs.advance(21);
  status = 503;
  refresh(url(), "c1");
  // The 503 leaves the stored records alone, so c1 stays ready.
  EXPECT_EQ(machines.isReady("c1"), true);
  EXPECT_GT(machines.fetchedAt().at(url()), firstFetch);
  // A URL the client refuses is absorbed like any failure.
  refresh("ftp://nowhere", "c9");
  EXPECT_TRUE(machines.answered.peek().contains("ftp://nowhere"));
  EXPECT_EQ(machines.isReady("c9"), false);
}

// An observer lives as long as the object it was registered with. One owner may have several
// callbacks, and they run in the order they were added.
TEST_F(ConversationMachinesTest, ReleasedObserversAreDroppedNotCalled) {
  std::vector<std::string> calls;
  auto kept = std::make_shared<int>(0);
  auto released = std::make_shared<int>(0);
  machines.observeAnswers(kept, [&] { calls.push_back("kept"); });
  machines.observeAnswers(released, [&] { calls.push_back("released"); });
  machines.observeAnswers(kept, [&] { calls.push_back("kept again"); });
  // Releases the only owner before any answer arrives, so its callback must never run.
  released.reset();
  refresh(url(), "c1");
  EXPECT_EQ(calls, (std::vector<std::string>{"kept", "kept again"}));
}

}  // namespace

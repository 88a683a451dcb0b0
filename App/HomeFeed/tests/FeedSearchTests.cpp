/*
 * Checks how server search hits become feed rows, which placeholder and texts the feed shows, and
 * how a search over several VMs hands on its outcomes. The concurrent tests run the real client
 * against a local HTTP server, while timeouts follow a virtual clock that moves when the test
 * advances it. Each of them starts the search as a task, collects outcomes in a callback whose
 * return value says whether to go on, and drains the task before its locals are destroyed.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/FeedSearch.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

TEST(FeedSearchRowTests, HitBecomesAConversationRow) {
  DrevanWire::ConversationSearchHit hit;
  hit.conversationID = "c1";
  hit.slug = "Fix Login";
  hit.updatedAt = at(42);
  hit.archived = true;
  hit.model = "m";
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "c" of "cookie" would become part of the escape. The space after the second marker ends that
  // escape by itself.
  hit.searchSnippet = "the \x02" "cookie\x03 domain";
  auto vm = listedVM("Box");
  vm.emoji = "🐙";
  vm.status = "stopped";
  const auto row = serverSearchRow(hit, "Box", "https://box/drevan", &vm);
  EXPECT_EQ(row.title, "Fix Login");
  EXPECT_EQ(row.snippet, "the cookie domain");
  EXPECT_EQ(row.drevanURL, "https://box/drevan");
  EXPECT_EQ(row.vmEmoji, "🐙");
  EXPECT_FALSE(row.vmIsRunning);
  EXPECT_TRUE(row.isArchived);
  EXPECT_FALSE(row.working);
  // The search texts are lower-cased parts joined by line breaks: VM name and title for the name,
  // with the snippet added for the key. The visible title keeps its capitals.
  EXPECT_EQ(row.searchName, "box\nfix login");
  EXPECT_EQ(row.searchKey, "box\nfix login\nthe cookie domain");
  EXPECT_FALSE(row.isPinned);

  // No VM listed: running, no emoji; an empty slug gives no title; a snippet of markers only adds nothing.
  hit.slug = "";
  // The snippet is present but empty once its markers are removed. Empty parts are left out of the
  // key together with their line break, so it is "box" and not "box" followed by blank lines.
  hit.searchSnippet = "\x02\x03";
  hit.working = true;
  const auto bare = serverSearchRow(hit, "Box", "u", nullptr);
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.snippet, "");
  EXPECT_TRUE(bare.vmIsRunning);
  EXPECT_TRUE(bare.working);
  EXPECT_EQ(bare.vmEmoji, std::nullopt);
  EXPECT_EQ(bare.searchKey, "box");
}

TEST(FeedSearchRowTests, StatusPlaceholderChoiceAndTexts) {
  using P = FeedStatusPlaceholder;
  struct Case {
    const char* name;
    FeedStatusInputs in;
    P expected;
  };
  // The cases also show the order of the choice: "plain error" and "searching" differ in the first
  // flag alone, so an error wins over a search still running, and a running search wins over
  // having no results.
  const std::vector<Case> cases = {
      {"rejected token, one account", {true, false, true, false, false}, P::signedOut},
      {"rejected token, all accounts viewed", {true, true, true, false, false}, P::unableToLoad},
      {"plain error", {true, false, false, true, true}, P::unableToLoad},
      {"searching", {false, false, false, true, true}, P::searching},
      {"no results needs a query or filter", {false, false, false, false, true}, P::noResults},
      {"failed search alone is not no-results", {false, false, false, false, false}, P::nothingYet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feedStatusPlaceholder(c.in), c.expected);
  }
  // Names are sorted, and at most three are listed: of five, a, b and c are named and 5 - 3 = 2
  // are counted. With exactly three there is no count.
  EXPECT_EQ(searchWaitingText({"e", "d", "c", "b", "a"}), "Waiting on a, b, c and 2 more");
  EXPECT_EQ(searchWaitingText({"b", "a", "c"}), "Waiting on a, b, c");
  EXPECT_EQ(noResultsDescription({"web", "db"}), "Couldn\u2019t search db, web.");
  EXPECT_EQ(noResultsDescription({}), "Check the spelling or try a new search.");
  EXPECT_EQ(signedOutDescription("ann@x"), "Sign in to ann@x to see its VMs and conversations.");
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// Answers with the same token whichever account is asked for, and knows the single account "A",
// the one the fixture's client is made for.
class FeedSearchTestAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return "A"; }
  std::vector<std::string> accountIDs() const override { return {"A"}; }
};

// The members depend on those above them: the installed scheduler refers to vs, and the client is
// built from the server's address. They are destroyed in reverse, so the client reference goes
// before the server and the clock.
class FeedVMSearchTests : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<APIClient> api =
      std::make_shared<APIClient>(server.baseUrl(), std::make_shared<FeedSearchTestAuth>(), std::string("A"));

  // Every VM is a path prefix on the one local server, so target("good") is answered by the route
  // under /good. Each target also shares ownership of the client, which the last test uses to see
  // when a search has let go of it.
  FeedVMSearchTarget target(const std::string& vm) { return {api, vm, server.baseUrl() + "/" + vm, "login"}; }

  // Lets a started search run out before the test's locals go, whatever the test asserted.
  struct DrainOnExit {
    platform::VirtualScheduler& vs;
    platform::TaskHandle<>& run;
    ~DrainOnExit() {
      // Twice the timeout brings even a VM that does not answer to its end, so the wait that
      // follows can finish.
      vs.advance(kServerSearchTimeoutSeconds * 2);
      vs.runUntil([this] { return run.isFinished(); });
    }
  };
};

TEST_F(FeedVMSearchTests, OutcomesArriveAsEachVMAnswersAndAStalledVMTimesOut) {
  server.route("GET", "/good/api/conversations/search",
               testsupport::HttpReply::json(
                   200, R"([{"conversation_id":"c1","slug":"fix","created_at":"2026-01-01T00:00:00Z",)"
                        R"("updated_at":"2026-01-01T00:00:00Z","archived":false}])"));
  server.route("GET", "/bad/api/conversations/search", testsupport::HttpReply::json(500, "{}"));
  server.routeStream("GET", "/slow/api/conversations/search");  // never answers

  std::vector<FeedVMSearchOutcome> outcomes;
  auto run = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    // The targets, the callback and the token are locals of the coroutine, so they live until the
    // awaited search returns.
    std::vector<FeedVMSearchTarget> targets = {target("slow"), target("good"), target("bad")};
    std::function<bool(FeedVMSearchOutcome)> collect = [&](FeedVMSearchOutcome o) {
      outcomes.push_back(std::move(o));
      return true;
    };
    const std::optional<double> timeout = kServerSearchTimeoutSeconds;
    platform::CancellationToken token;
    co_await searchVMsConcurrently(vs, targets, kServerSearchHitLimit, timeout, collect, token);
  });
  DrainOnExit drain{vs, run};
  ASSERT_TRUE(vs.runUntil([&] { return outcomes.size() == 2; }));
  // The two answers may arrive in either order, so they are told apart by name. The slow VM must
  // not hold them back.
  for (const auto& o : outcomes) {
    if (o.vmName == "good") {
      ASSERT_EQ(o.hits.size(), 1u);
      EXPECT_EQ(o.hits[0].conversationID, "c1");
      EXPECT_FALSE(o.error);
    } else {
      EXPECT_EQ(o.vmName, "bad");
      EXPECT_TRUE(o.error);
    }
  }
  const auto request = server.lastRequest();
  ASSERT_TRUE(request.has_value());
  // Any of the three requests may have been the last to arrive, so only the part of the path they
  // share is checked.
  EXPECT_NE(request->path.find("/api/conversations/search"), std::string::npos);

  // The stalled VM fails after the short timeout, not the client's usual minute.
  vs.advance(kServerSearchTimeoutSeconds + 0.5);
  ASSERT_TRUE(vs.runUntil([&] { return outcomes.size() == 3; }));
  EXPECT_EQ(outcomes[2].vmName, "slow");
  EXPECT_TRUE(outcomes[2].error);
  EXPECT_GE(outcomes[2].seconds, kServerSearchTimeoutSeconds);
  EXPECT_TRUE(vs.runUntil([&] { return run.isFinished(); }));
}

TEST_F(FeedVMSearchTests, StopsHandingOnOutcomesOnceTheRunIsStale) {
  server.route("GET", "/a/api/conversations/search", testsupport::HttpReply::json(200, "[]"));
  server.route("GET", "/b/api/conversations/search", testsupport::HttpReply::json(200, "[]"));
  int handed = 0;
  auto run = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    std::vector<FeedVMSearchTarget> targets = {target("a"), target("b")};
    std::function<bool(FeedVMSearchOutcome)> once = [&](FeedVMSearchOutcome) {
      ++handed;
      return false;  // a newer search started: drop the rest
    };
    const std::optional<double> timeout = kServerSearchTimeoutSeconds;
    platform::CancellationToken token;
    co_await searchVMsConcurrently(vs, targets, kServerSearchHitLimit, timeout, once, token);
  });
  DrainOnExit drain{vs, run};
  EXPECT_TRUE(vs.runUntil([&] { return run.isFinished(); }));
  // Both VMs answer, but the first false from the callback ends the handing on, so the count stays
  // at 1 instead of 2.
  EXPECT_EQ(handed, 1);
}

// The clock of a search run, forwarding to the test's virtual clock and counting the reads made after the run's owner
// let it go.
class RetiringClock : public platform::Scheduler {
 public:
  explicit RetiringClock(platform::Scheduler& inner) : inner_(inner) {}
  platform::ContinuousInstant now() const override {
    // Only reads through now are counted; the other calls are passed on without being recorded.
    if (retired) ++readsAfterRetiring;
    return inner_.now();
  }
  platform::Instant nowWall() const override { return inner_.nowWall(); }
  double mediaTime() const override { return inner_.mediaTime(); }
  void post(platform::Executor& executor, std::function<void()> fn) override { inner_.post(executor, std::move(fn)); }
  platform::TimerHandle scheduleAt(platform::ContinuousInstant deadline, platform::Executor& executor,
                                   std::function<void()> fn) override {
    return inner_.scheduleAt(deadline, executor, std::move(fn));
  }

  bool retired = false;
  // Mutable because now is const and still has to count.
  mutable int readsAfterRetiring = 0;

 private:
  platform::Scheduler& inner_;
};

TEST_F(FeedVMSearchTests, AVMAnsweringAfterTheRunEndedNeverTouchesTheRunsClock) {
  server.route("GET", "/a/api/conversations/search", testsupport::HttpReply::json(200, "[]"));
  server.routeStream("GET", "/late/api/conversations/search");  // answered by the test below
  RetiringClock clock(vs);
  int handed = 0;
  auto run = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    std::vector<FeedVMSearchTarget> targets = {target("late"), target("a")};
    std::function<bool(FeedVMSearchOutcome)> once = [&](FeedVMSearchOutcome) {
      ++handed;
      return false;  // a newer search started: the run ends here
    };
    const std::optional<double> timeout = kServerSearchTimeoutSeconds;
    platform::CancellationToken token;
    // The search gets the counting clock, while the test itself keeps driving the virtual clock
    // underneath.
    co_await searchVMsConcurrently(clock, targets, kServerSearchHitLimit, timeout, once, token);
  });
  DrainOnExit drain{vs, run};
  // Waiting for the run alone is not enough: the late VM's request must also have reached the
  // server, or there would be no stream to answer below.
  ASSERT_TRUE(vs.runUntil([&] { return run.isFinished() && server.streamCount() == 1; }));
  EXPECT_EQ(handed, 1);

  // The run's owner goes (a model closed, a test ended), then the late VM answers.
  clock.retired = true;
  auto late = server.stream(0);
  late->sendHead(200, {{"Content-Type", "application/json"}});
  late->send("[]");
  late->end();
  // The late VM's search holds the client until it has handled the answer.
  ASSERT_TRUE(vs.runUntil([&] { return api.use_count() == 1; }));
  EXPECT_EQ(clock.readsAfterRetiring, 0);
}

}  // namespace
}  // namespace orvek

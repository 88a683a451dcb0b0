// The feed's tasks end with the feed: an answer that arrives after the feed went touches neither the feed nor the
// workspace it lived in, the task that waited for it ends cancelled, and that cancellation passes the catch-alls on
// its way out instead of reading as one more failure.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

enum class Outcome { finished, cancelled, failed };

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::finished: return "finished";
    case Outcome::cancelled: return "cancelled";
    case Outcome::failed: return "failed";
  }
  return "?";
}

QCoro::Task<Outcome> outcomeOf(platform::TaskHandle<void> handle) {
  try {
    co_await handle;
    co_return Outcome::finished;
  } catch (const platform::CancellationError&) {
    co_return Outcome::cancelled;
  } catch (...) {
    co_return Outcome::failed;
  }
}

class HomeFeedTaskScopeTest : public feedtest::HomeFeedFixture {
 protected:
  // Account "a" signed in, its service listing "dev" and "web".
  void SetUp() override {
    server.addVM("dev", tokenOf("a"));
    server.addVM("web", tokenOf("a"));
    signIn({"a"}, "a");
  }
  // A loaded feed of account "a", in a workspace that outlives it.
  std::unique_ptr<HomeFeedModel> loadedFeed() {
    auto model = makeModel("a", workspace);
    model->environment().followStreams = false;
    run(model->reload());
    return model;
  }
  // Answers the held request `index` with a JSON body, chunked: a reply that ends by closing its connection can meet
  // the client reusing that connection, and the client then sends the request again on a new one, which the next
  // case would count as its own.
  void answer(std::size_t index, const std::string& json) {
    auto reply = server.http().stream(index);
    reply->sendHead(200, {{"Content-Type", "application/json"}}, testsupport::ResponseStream::Framing::Chunked);
    reply->send(json);
    reply->end();
  }

  std::shared_ptr<WindowWorkspace> workspace = std::make_shared<WindowWorkspace>();
};

}  // namespace

TEST_F(HomeFeedTaskScopeTest, ALinkAnsweredAfterTheFeedWentOpensNothingAndItsTaskEnds) {
  struct Case {
    const char* name;
    bool feedGoes;
    std::size_t tabsAfter;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"the feed stays", false, 1, Outcome::finished},
      {"the feed goes while the agent answers", true, 0, Outcome::cancelled},
  };
  std::size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.http().routeStream("GET", "/vm/dev/api/conversation-by-slug/late");
    auto model = loadedFeed();
    model->openConversationLink("dev", "late", std::nullopt);
    ASSERT_EQ(model->routing().navigationTasks.size(), 1u);
    const auto task = model->routing().navigationTasks.back();
    ASSERT_TRUE(settle([&] { return server.http().streamCount() == held + 1; }));

    if (c.feedGoes) model.reset();
    answer(held++, feedtest::agentConversationJSON({"c7"}));
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    vs.runUntilIdle();

    EXPECT_EQ(workspace->tabs().tabs().size(), c.tabsAfter);
    EXPECT_STREQ(outcomeName(run(outcomeOf(task))), outcomeName(c.outcome));
    model.reset();
    workspace = std::make_shared<WindowWorkspace>();
  }
}

TEST_F(HomeFeedTaskScopeTest, CancellationPassesTheListRefreshCatchAllAndNoLaterVMIsAsked) {
  struct Case {
    const char* name;
    bool feedGoes;
    Outcome outcome;
    std::size_t webListsAsked;
  };
  const std::vector<Case> cases = {
      {"the feed stays: every VM's list is refreshed", false, Outcome::finished, 1},
      {"the feed goes while the first VM answers", true, Outcome::cancelled, 0},
  };
  std::size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = loadedFeed();
    // From here on the first VM's agent holds its list until the test answers.
    server.http().routeStream("GET", "/vm/dev/api/conversations");
    const auto webBefore = server.requestsFor("GET", "/vm/web/api/conversations").size();
    auto* feed = model.get();
    const auto task = platform::TaskHandle<void>::start(
        [feed]() -> QCoro::Task<void> {
          std::vector<std::string> names{"dev", "web"};
          co_await feed->refreshConversationLists(std::move(names));
        });
    ASSERT_TRUE(settle([&] { return server.http().streamCount() == held + 1; }));

    if (c.feedGoes) model.reset();
    answer(held++, "[]");
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    vs.runUntilIdle();

    // Swallowed, the cancellation would have sent the loop on to the next VM of a feed that is gone.
    EXPECT_STREQ(outcomeName(run(outcomeOf(task))), outcomeName(c.outcome));
    EXPECT_EQ(server.requestsFor("GET", "/vm/web/api/conversations").size() - webBefore, c.webListsAsked);
    model.reset();
    server.http().route("GET", "/vm/dev/api/conversations", testsupport::HttpReply::json(200, "[]"));
    workspace = std::make_shared<WindowWorkspace>();
  }
}

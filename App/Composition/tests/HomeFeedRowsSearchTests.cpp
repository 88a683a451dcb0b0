// The service-side conversation search of the feed against the loopback agents: pending and failed VMs, hit rows,
// VMs whose name holds every word, and a late answer of an older search that must not replace a newer one.

#include <gtest/gtest.h>

#include <mutex>

#include "App/HomeFeed/FeedSearch.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Runs the feed's conversation search from query text to sidebar state, with agents that answer,
// fail, stall or answer out of order. A search waits out a pause, asks the agents of suitable VMs,
// and moves each VM out of the pending set as its answer or timeout arrives. Tests put the text in
// the sidebar, start the search with the same text, advance the test clock and then settle until
// the replies are in. The JSON for a hit is joined without escaping, so ids and slugs must not
// contain quotes.
std::string searchHitJSON(const std::string& id, const std::string& slug, bool withParent = false) {
  std::string out = R"({"conversation_id":")" + id + R"(","slug":")" + slug +
                    R"(","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","archived":false)";
  if (withParent) out += R"(,"parent_conversation_id":"p")";
  return out + "}";
}

class HomeFeedRowsSearchTest : public feedtest::HomeFeedFixture {
 protected:
  // The VMs are added before the reload so that the model knows them when a search starts; one
  // added later would not be in the loaded feed. Tests that need a further VM add it before
  // calling this.
  std::unique_ptr<HomeFeedModel> searchingModel() {
    server.addVM("dev", tokenOf("a"));
    server.addVM("web", tokenOf("a"));
    auto model = reloadedModel();
    model->sidebar().sceneModeRaw.set("conversations");
    return model;
  }
  // Joins VM and conversation id, so equal ids on two VMs stay distinct, and keeps the order of
  // the hits.
  static std::vector<std::string> hitIDs(const HomeFeedModel& model) {
    std::vector<std::string> ids;
    for (const auto& c : model.sidebar().serverSearchHits.peek()) ids.push_back(c.vmName + "/" + c.conversationID);
    return ids;
  }
};

TEST_F(HomeFeedRowsSearchTest, PendingFailedAndHitRows) {
  auto model = searchingModel();
  // The second hit carries a parent id, which marks it as a sub-conversation to be left out of the
  // rows.
  server.onRequest("GET", "/vm/dev/api/conversations/search", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "[" + searchHitJSON("c1", "login fix") + "," +
                                                 searchHitJSON("c2", "child", true) + "]");
  });
  server.onRequest("GET", "/vm/web/api/conversations/search", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, "{}");
  });
  model->sidebar().serverSearchQuery.set("login");
  model->startServerSearch("login");
  // Nothing is asked during the pause.
  vs.advance(kServerSearchPauseSeconds / 2);
  EXPECT_TRUE(server.requestsFor("GET", "/vm/dev/api/conversations/search").empty());
  // Together with the half pause before it, one and a half pauses have now passed, enough for the
  // requests to go out.
  vs.advance(kServerSearchPauseSeconds);
  ASSERT_TRUE(
      settle([&] { return model->sidebar().serverSearchTask && model->sidebar().serverSearchTask->isFinished(); }));
  EXPECT_TRUE(model->sidebar().serverSearchPending.peek().empty());
  // The 500 from "web" puts that VM among the failed ones without costing the hits of "dev".
  EXPECT_EQ(model->sidebar().serverSearchFailed.peek(), std::set<std::string>{"web"});
  EXPECT_EQ(hitIDs(*model), std::vector<std::string>{"dev/c1"});  // the sub-conversation is not listed
  const auto requests = server.requestsFor("GET", "/vm/dev/api/conversations/search");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].queryItems(),
            (decltype(requests[0].queryItems()){{"q", "login"}, {"limit", std::to_string(kServerSearchHitLimit)}}));

  // Every word of "dev" is in the VM's name: that VM is not asked.
  model->sidebar().serverSearchQuery.set("dev");
  model->startServerSearch("dev");
  vs.advance(kServerSearchPauseSeconds * 2);
  ASSERT_TRUE(
      settle([&] { return model->sidebar().serverSearchTask && model->sidebar().serverSearchTask->isFinished(); }));
  // The count is still the 1 from the "login" search, so the second search added no request to
  // "dev".
  EXPECT_EQ(server.requestsFor("GET", "/vm/dev/api/conversations/search").size(), 1u);
}

// A running VM shared for its web pages only is not searched: its agent is not the user's to ask.
TEST_F(HomeFeedRowsSearchTest, AVMWithoutShellAccessIsNotAsked) {
  server.addWebOnlyVM("shared");
  auto model = searchingModel();
  // "shared" gets a working answer as well, so its count of zero below means that it was not
  // asked, not that it could not reply.
  for (const char* vm : {"dev", "web", "shared"}) {
    server.onRequest("GET", std::string("/vm/") + vm + "/api/conversations/search",
                     [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(200, "[]"); });
  }
  model->sidebar().serverSearchQuery.set("login");
  model->startServerSearch("login");
  vs.advance(kServerSearchPauseSeconds * 2);
  ASSERT_TRUE(
      settle([&] { return model->sidebar().serverSearchTask && model->sidebar().serverSearchTask->isFinished(); }));
  EXPECT_EQ(server.requestsFor("GET", "/vm/dev/api/conversations/search").size(), 1u);
  EXPECT_EQ(server.requestsFor("GET", "/vm/web/api/conversations/search").size(), 1u);
  EXPECT_TRUE(server.requestsFor("GET", "/vm/shared/api/conversations/search").empty());
}

TEST_F(HomeFeedRowsSearchTest, AStalledVMMovesFromPendingToFailedAfterTheShortTimeout) {
  auto model = searchingModel();
  server.http().routeStream("GET", "/vm/dev/api/conversations/search");  // never answers
  server.onRequest("GET", "/vm/web/api/conversations/search", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "[" + searchHitJSON("w1", "login") + "]");
  });
  model->sidebar().serverSearchQuery.set("login");
  model->startServerSearch("login");
  vs.advance(kServerSearchPauseSeconds + 0.01);
  // Pending shrinks to exactly "dev" once "web" has answered. The hit of "web" is listed at that
  // point, without waiting for the slow VM.
  ASSERT_TRUE(settle([&] { return model->sidebar().serverSearchPending.peek() == std::set<std::string>{"dev"}; }));
  EXPECT_EQ(hitIDs(*model), std::vector<std::string>{"web/w1"});
  // One second beyond the timeout on the test clock, so the stalled request is given up.
  vs.advance(kServerSearchTimeoutSeconds + 1);
  ASSERT_TRUE(settle([&] { return model->sidebar().serverSearchPending.peek().empty(); }));
  EXPECT_EQ(model->sidebar().serverSearchFailed.peek(), std::set<std::string>{"dev"});
}

TEST_F(HomeFeedRowsSearchTest, AnOlderSearchAnsweringLateNeverReplacesANewerOne) {
  auto model = searchingModel();
  // Guards devReplies, which the route handler fills while the test body polls and answers from
  // it.
  std::mutex mutex;
  std::vector<std::shared_ptr<testsupport::ResponseStream>> devReplies;
  server.http().routeStream("GET", "/vm/dev/api/conversations/search",
                            [&](const testsupport::RecordedRequest&,
                                const std::shared_ptr<testsupport::ResponseStream>& stream) {
                              std::lock_guard lock(mutex);
                              // Streams are kept in order of arrival: index 0 belongs to the older
                              // search and index 1 to the newer.
                              devReplies.push_back(stream);
                            });
  server.onRequest("GET", "/vm/web/api/conversations/search", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "[]");
  });
  auto answer = [&](std::size_t index, const std::string& id) {
    std::lock_guard lock(mutex);
    devReplies[index]->sendHead(200, {{"Content-Type", "application/json"}});
    devReplies[index]->send("[" + searchHitJSON(id, "login") + "]");
    devReplies[index]->end();
  };
  // Two runs for the same text, the first never cancelled: only the newer one may write.
  model->sidebar().serverSearchQuery.set("login");
  // Starts the task directly instead of through startServerSearch, so that both runs stay alive
  // side by side.
  auto older = model->runServerSearchTask("login");
  vs.advance(kServerSearchPauseSeconds + 0.01);
  // The older request must have arrived before the newer run starts, otherwise the indexes used by
  // answer could be swapped.
  ASSERT_TRUE(settle([&] {
    std::lock_guard lock(mutex);
    return devReplies.size() == 1;
  }));
  auto newer = model->runServerSearchTask("login");
  vs.advance(kServerSearchPauseSeconds + 0.01);
  ASSERT_TRUE(settle([&] {
    std::lock_guard lock(mutex);
    return devReplies.size() == 2;
  }));
  // The newer search is answered and finished first; only then does the older reply come in, the
  // order in which an unguarded write would replace "fresh" with "stale".
  answer(1, "fresh");
  ASSERT_TRUE(settle([&] { return newer && newer->isFinished(); }));
  answer(0, "stale");
  ASSERT_TRUE(settle([&] { return older && older->isFinished(); }));
  EXPECT_EQ(hitIDs(*model), std::vector<std::string>{"dev/fresh"});
  EXPECT_TRUE(model->sidebar().serverSearchPending.peek().empty());
}

}  // namespace

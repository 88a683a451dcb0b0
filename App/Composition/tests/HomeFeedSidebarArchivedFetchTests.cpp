// The archived loads with refresh against the loopback agents: the agent's archived list reaches the cache and the
// archived section / per-VM chats, a failing agent keeps what the cache had and does not stop the other VMs, and
// the list's keyed loads cancel a running load when its VM names change.

#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

class HomeFeedArchivedFetchTest : public feedtest::HomeFeedFixture {
 protected:
  // Account "a" with the VMs "dev" and "ops", each with one active conversation, loaded into a feed.
  std::unique_ptr<HomeFeedModel> loadedModel() {
    server.addVM("dev", tokenOf("a"));
    server.addVM("ops", tokenOf("a"));
    server.addConversation("dev", {"d1", "2026-01-02T03:04:05Z", std::string("Active dev")});
    server.addConversation("ops", {"o1", "2026-01-02T03:04:05Z", std::string("Active ops")});
    auto model = reloadedModel();
    return model;
  }

  std::size_t archivedRequests(const std::string& vm) {
    return server.requestsFor("GET", "/vm/" + vm + "/api/conversations/archived").size();
  }

  static std::vector<std::string> ids(const std::vector<RecentConversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.conversationID);
    return out;
  }
};

TEST_F(HomeFeedArchivedFetchTest, RefreshAsksTheAgentsAndPublishesTheirArchivedConversations) {
  auto model = loadedModel();
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({"dev", "ops"});
  // Archived on the agents after the feed loaded: only a fetch from the agents can know them.
  server.addConversation("dev", {"d-old", "2026-01-01T00:00:00Z", std::string("Old dev"), true});
  server.addConversation("ops", {"o-old", "2026-01-03T00:00:00Z", std::string("Old ops"), true});

  run(model->loadConversationSummariesForVMs(false));
  EXPECT_TRUE(model->loading().archivedSectionConvs.peek().empty());

  const auto devBefore = archivedRequests("dev");
  run(model->loadConversationSummariesForVMs(true));
  EXPECT_EQ(archivedRequests("dev"), devBefore + 1);
  // Newest first across the filtered VMs, marked archived.
  EXPECT_EQ(ids(model->loading().archivedSectionConvs.peek()), (std::vector<std::string>{"o-old", "d-old"}));
  for (const auto& c : model->loading().archivedSectionConvs.peek()) EXPECT_TRUE(c.isArchived);

  // The per-VM lists of the VMs that show their archived chats, in the VMs mode.
  model->sidebar().sceneModeRaw.set("vms");
  model->storedDefaults().setVMsShowingArchived("dev");
  run(model->loadConversationSummariesForVMMap(true));
  const auto map = model->loading().vmArchivedChats.peek();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(ids(map.at("dev")), (std::vector<std::string>{"d-old"}));
}

TEST_F(HomeFeedArchivedFetchTest, AFailingAgentKeepsTheCachedListAndTheOtherVMsAreStillAsked) {
  auto model = loadedModel();
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({"dev", "ops"});
  server.addConversation("dev", {"d-old", "2026-01-01T00:00:00Z", std::string("Old dev"), true});
  run(model->loadConversationSummariesForVMs(true));
  ASSERT_EQ(ids(model->loading().archivedSectionConvs.peek()), (std::vector<std::string>{"d-old"}));

  // From now on dev's agent refuses; ops archives a conversation.
  server.onRequest("GET", "/vm/dev/api/conversations/archived",
                   [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(500, "{}"); });
  server.addConversation("ops", {"o-old", "2026-01-03T00:00:00Z", std::string("Old ops"), true});
  const auto opsBefore = archivedRequests("ops");
  run(model->loadConversationSummariesForVMs(true));
  EXPECT_EQ(archivedRequests("ops"), opsBefore + 1);
  EXPECT_EQ(ids(model->loading().archivedSectionConvs.peek()), (std::vector<std::string>{"o-old", "d-old"}));
}

TEST_F(HomeFeedArchivedFetchTest, ACancelledLoadStopsAfterTheFetchAndPublishesNothingNew) {
  auto model = loadedModel();
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({"dev"});
  server.addConversation("dev", {"d-old", "2026-01-01T00:00:00Z", std::string("Old dev"), true});
  platform::CancellationToken token;
  token.cancel();
  const auto before = archivedRequests("dev");
  run(model->loadConversationSummariesForVMs(true, token));
  EXPECT_EQ(archivedRequests("dev"), before);
  EXPECT_TRUE(model->loading().archivedSectionConvs.peek().empty());
}

TEST_F(HomeFeedArchivedFetchTest, TheListsKeyedLoadsRestartOnlyWhenTheirNamesChange) {
  auto model = loadedModel();
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({"dev"});
  server.addConversation("ops", {"o-old", "2026-01-03T00:00:00Z", std::string("Old ops"), true});
  const auto devBefore = archivedRequests("dev");
  const auto opsBefore = archivedRequests("ops");
  model->followArchivedLoadKeys();
  // The filter changes before the first load ran: it is cancelled and only the new one asks its agent.
  model->sidebar().filterVMNames.set({"ops"});
  model->followArchivedLoadKeys();
  ASSERT_TRUE(settle([&] { return !model->loading().archivedSectionConvs.peek().empty(); }));
  EXPECT_EQ(archivedRequests("dev"), devBefore);
  EXPECT_EQ(archivedRequests("ops"), opsBefore + 1);
  EXPECT_EQ(ids(model->loading().archivedSectionConvs.peek()), (std::vector<std::string>{"o-old"}));

  // The same names again start nothing.
  model->followArchivedLoadKeys();
  vs.runUntilIdle();
  EXPECT_EQ(archivedRequests("ops"), opsBefore + 1);
}

}  // namespace

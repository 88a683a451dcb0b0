// Tag saves and VM copies from the sidebar's sheets against the loopback service and agents: saved tags reach the
// agent and the cache and the feed reloads; a refused save answers the message and leaves the feed alone; a copy
// marks the new VM as being created, keeps the source's account while viewing all accounts, refreshes, and opens
// the new VM on a new conversation carrying the prompt (none for an empty prompt).

#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

class HomeFeedTagsCopyTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> loadedModel(const std::vector<std::string>& accounts, bool viewAll) {
    server.addVM("dev", tokenOf(accounts.back()));
    server.addConversation("dev", {"c1", "2026-01-02T03:04:05Z", std::string("First")});
    auto model = reloadedModel(accounts, viewAll);
    return model;
  }

  TaggingTarget target(const HomeFeedModel& model) {
    auto conv = feedtest::feedConversation(model, "c1");
    EXPECT_TRUE(conv.has_value());
    return TaggingTarget{conv.value_or(RecentConversation{}), server.agentURL("dev")};
  }
};

TEST_F(HomeFeedTagsCopyTest, SavedConversationTagsReachTheAgentAndTheReloadedFeed) {
  auto model = loadedModel({"a"}, false);
  server.onRequest("POST", "/vm/dev/api/conversation/c1/tags", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, feedtest::agentConversationJSON({"c1", "2026-01-02T03:04:05Z", std::string("First"), false,
                                              R"(["bug","ui"])"}));
  });
  const auto generation = model->loading().cacheReloadGate.peek().generation;
  const std::vector<std::string> tags{"bug", "ui"};
  const auto answer = run(model->saveConversationTags(target(*model), tags));
  EXPECT_EQ(answer, std::nullopt);
  const auto requests = server.requestsFor("POST", "/vm/dev/api/conversation/c1/tags");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("tags":["bug","ui"])"), std::string::npos) << requests[0].body;
  EXPECT_GT(model->loading().cacheReloadGate.peek().generation, generation);
  const auto conv = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->parsedTags, tags);
}

TEST_F(HomeFeedTagsCopyTest, ARefusedTagSaveAnswersTheReasonAndDoesNotReload) {
  struct Case {
    const char* name;
    int status;
  };
  auto model = loadedModel({"a"}, false);
  for (const auto& c : {Case{"server error", 500}, Case{"forbidden", 403}}) {
    SCOPED_TRACE(c.name);
    server.onRequest("POST", "/vm/dev/api/conversation/c1/tags", [status = c.status](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(status, R"({"error":"no"})");
    });
    const auto generation = model->loading().cacheReloadGate.peek().generation;
    const std::vector<std::string> tags{"bug"};
    const auto answer = run(model->saveConversationTags(target(*model), tags));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind("Couldn't update tags: ", 0), 0u) << *answer;
    EXPECT_GT(answer->size(), std::string("Couldn't update tags: ").size());
    EXPECT_EQ(model->loading().cacheReloadGate.peek().generation, generation);
    const auto conv = feedtest::feedConversation(*model, "c1");
    ASSERT_TRUE(conv);
    EXPECT_TRUE(conv->parsedTags.empty());
  }
}

TEST_F(HomeFeedTagsCopyTest, ACopyOpensTheNewVMWithThePromptAsDraft) {
  struct Case {
    const char* name;
    std::optional<std::string> prompt;
    std::optional<std::string> draft;
  };
  const std::vector<Case> cases = {
      {"with a prompt", std::string("Fix the build"), std::string("Fix the build")},
      {"without a prompt", std::nullopt, std::nullopt},
  };
  auto model = loadedModel({"a"}, false);
  const auto source = model->loading().allVMs.peek().at(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copyName = "dev-copy-" + std::to_string(&c - cases.data());
    model->actions().vmCopying.set(source);
    const auto listRequests = server.requestsFor("POST", "/exec").size();
    model->vmCopyCreated(source, copyName, c.prompt);
    const auto generation = model->loading().cacheReloadGate.peek().generation;
    EXPECT_FALSE(model->actions().vmCopying.peek().has_value());
    EXPECT_TRUE(model->actions().creatingVMNames.peek().contains(copyName));
    const auto& opened = model->routing().openedVMBox.value.peek();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->vmName, copyName);
    EXPECT_EQ(opened->conversationID, std::nullopt);
    EXPECT_EQ(opened->draft, c.draft);
    // The follow-up refreshes the VM list from the service, then loads the feed.
    ASSERT_TRUE(settle([&] {
      return server.requestsFor("POST", "/exec").size() > listRequests &&
             model->loading().cacheReloadGate.peek().generation > generation;
    }));
  }
}

TEST_F(HomeFeedTagsCopyTest, ACopyWhileViewingAllAccountsKeepsTheSourcesAccount) {
  // "dev" belongs to account b; the window's own account is a.
  auto model = loadedModel({"a", "b"}, true);
  ASSERT_TRUE(model->isViewingAllAccounts());
  ASSERT_EQ(model->loading().vmAccountIDs.peek().at("dev"), "b");
  const auto source = model->loading().allVMs.peek().at(0);
  const auto listRequests = server.requestsFor("POST", "/exec").size();
  model->vmCopyCreated(source, "dev-copy", std::nullopt);
  const auto generation = model->loading().cacheReloadGate.peek().generation;
  EXPECT_EQ(model->loading().vmAccountIDs.peek().at("dev-copy"), "b");
  EXPECT_EQ(model->accountContext(std::string("dev-copy")).accountID, "b");
  const auto& opened = model->routing().openedVMBox.value.peek();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->accountID, std::optional<std::string>("b"));
  // The follow-up refreshes the VM list and then loads the feed; it ends before the test does.
  EXPECT_TRUE(settle([&] {
    return server.requestsFor("POST", "/exec").size() > listRequests &&
           model->loading().cacheReloadGate.peek().generation > generation;
  }));
}

}  // namespace

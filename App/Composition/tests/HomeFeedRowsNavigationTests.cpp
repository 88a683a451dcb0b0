// Requests of the VM screen: chooser picks, targets to show, conversation links (placement, slug encoding, stale
// answers, failures) and a deleted VM kept out of the feed.

#include <gtest/gtest.h>

#include <algorithm>

#include "FeedRowsTestSupport.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

// Drives a feed model against the loopback server and judges each request by the target shown and
// the state of the window's tabs. A test loads the feed with two VMs, asks the model to open or
// remove something, and reads the result back from the routing state. Link requests finish
// asynchronously, so their slug routes are registered before the link is opened and the navigation
// tasks are drained before anything is checked.
class HomeFeedRowsNavigationTest : public feedtest::HomeFeedFixture {
 protected:
  // Both VMs belong to account "a" even when more accounts are signed in. Following of streams is
  // turned off before the reload, so the feed holds what that one reload read.
  std::unique_ptr<HomeFeedModel> loaded(const std::vector<std::string>& accounts = {"a"}) {
    server.addVM("dev", tokenOf("a"));
    server.addVM("web", tokenOf("a"));
    signIn(accounts, "a");
    auto model = makeModel("a");
    model->environment().followStreams = false;
    run(model->reload());
    return model;
  }
  // The slug is given as it appears on the wire. A test that passes an encoded form therefore also
  // checks the model's encoding, because a differently written path would not get this answer.
  void resolvesTo(const std::string& encodedSlug, const std::string& id) {
    server.onRequest("GET", "/vm/dev/api/conversation-by-slug/" + encodedSlug, [id](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(200, feedtest::agentConversationJSON({id}));
    });
  }
  // Waits for the queued tasks first and then runs the loop until idle, so work the tasks left
  // behind is applied before the caller looks. With no tasks the condition holds at once, since
  // all_of is true for an empty list.
  void finishNavigation(HomeFeedModel& model) {
    settle([&] {
      return std::all_of(model.routing().navigationTasks.begin(), model.routing().navigationTasks.end(),
                         [](const auto& t) { return t.isFinished(); });
    });
    vs.runUntilIdle();
  }
};

}  // namespace

TEST_F(HomeFeedRowsNavigationTest, ChooserPicksAndScreenTargets) {
  auto model = loaded();
  OpenedVMTarget first;
  first.vmName = "dev";
  first.conversationID = "c1";
  model->openInSelectedTab(first);
  const auto shown = model->routing().openedVMBox.value.peek();

  // Picking the VM that is already on screen keeps its conversation: the target stays "dev/c1"
  // instead of turning into a new chat.
  model->selectChooserVM(shown, "dev");
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c1");

  // Another VM replaces the target within the same tab and asks for a new conversation, which is
  // why the tab count stays at 1.
  model->selectChooserVM(shown, "web");
  ASSERT_TRUE(model->routing().openedVMBox.value.peek());
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, "web");
  EXPECT_TRUE(model->routing().openedVMBox.value.peek()->forceNewConversation);
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);

  // A target on the screen's own VM takes the screen's account whatever it named; another VM keeps its own.
  OpenedVMTarget same;
  same.vmName = "web";
  same.conversationID = "c2";
  same.accountID = "b";
  // The target names account "b", but its VM "web" is the screen's own, so the screen's account
  // "a" wins.
  model->navigateToVM(same, "web", "a");
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->accountID, std::string("a"));
  OpenedVMTarget other = same;
  other.vmName = "dev";
  model->navigateToVM(other, "web", "a");
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->accountID, std::string("b"));
}

TEST_F(HomeFeedRowsNavigationTest, LinkPlacementTable) {
  auto model = loaded();
  using LC = HomeFeedModel::LinkClick;
  struct Case {
    std::optional<LC> click;
    OpenPlace tabsPlace;
    OpenPlace expected;
  };
  // Without a click, or with a plain one, the tabs' own place is used. Control gives a new tab for
  // the left and middle buttons, Alt gives a split and wins when both are held, and the right
  // button ignores Control.
  const std::vector<Case> cases = {
      {std::nullopt, OpenPlace::current, OpenPlace::current},
      {LC{Qt::LeftButton, {}}, OpenPlace::current, OpenPlace::current},
      {LC{Qt::LeftButton, Qt::ControlModifier}, OpenPlace::current, OpenPlace::newTab},
      {LC{Qt::MiddleButton, Qt::ControlModifier}, OpenPlace::current, OpenPlace::newTab},
      {LC{Qt::LeftButton, Qt::AltModifier}, OpenPlace::current, OpenPlace::split},
      {LC{Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier}, OpenPlace::current, OpenPlace::split},
      {LC{Qt::RightButton, Qt::ControlModifier}, OpenPlace::current, OpenPlace::current},
      {std::nullopt, OpenPlace::newTab, OpenPlace::newTab},
      {LC{Qt::LeftButton, {}}, OpenPlace::split, OpenPlace::split},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The place is set anew for each row because linkOpenPlace falls back on it.
    model->workspace().tabs().openPlace = cases[i].tabsPlace;
    EXPECT_EQ(model->linkOpenPlace(cases[i].click), cases[i].expected) << "case " << i;
  }
}

TEST_F(HomeFeedRowsNavigationTest, LinksResolveThroughTheEncodedSlugAndOpenWhereClicked) {
  auto model = loaded();
  resolvesTo("a%2Fb%20c%3Fx", "c7");
  resolvesTo("plain", "c8");

  // A slug with path characters stays one path segment.
  model->openConversationLink("dev", "a/b c?x", std::nullopt);
  finishNavigation(*model);
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c7");
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);

  // The Control-click applies to this one opening: a second tab appears, yet openPlace reads
  // current again afterwards.
  model->openConversationLink("dev", "plain", HomeFeedModel::LinkClick{Qt::LeftButton, Qt::ControlModifier});
  finishNavigation(*model);
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c8");
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 2u);
  EXPECT_EQ(model->workspace().tabs().openPlace, OpenPlace::current);

  // With the tabs already placing in a split, a Control-click opens in a split and the place stays split.
  model->workspace().tabs().openPlace = OpenPlace::split;
  model->openConversationLink("dev", "a/b c?x", HomeFeedModel::LinkClick{Qt::LeftButton, Qt::ControlModifier});
  finishNavigation(*model);
  EXPECT_EQ(model->workspace().tabs().openPlace, OpenPlace::split);
  EXPECT_TRUE(model->workspace().tabs().selectedSplit().has_value());
}

TEST_F(HomeFeedRowsNavigationTest, UnknownVMsFailuresAndStaleAnswersChangeNothing) {
  auto model = loaded({"a", "b"});
  resolvesTo("s1", "c1");
  server.onRequest("GET", "/vm/dev/api/conversation-by-slug/broken", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(500, R"({"error":"down"})");
  });
  server.onRequest("GET", "/vm/dev/api/conversation-by-slug/garbled", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, "not json");
  });

  // An unknown VM is turned down before a task is made, so there is nothing to wait for.
  model->openConversationLink("nowhere", "s1", std::nullopt);
  EXPECT_TRUE(model->routing().navigationTasks.empty());
  // Three ways to fail: a 500 answer, a 200 whose body is not JSON, and a slug for which no answer
  // was registered. None may leave a target or a tab behind.
  for (const char* slug : {"broken", "garbled", "missing"}) {
    model->openConversationLink("dev", slug, std::nullopt);
    finishNavigation(*model);
    EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>") << slug;
  }
  EXPECT_TRUE(model->workspace().tabs().tabs().empty());

  // The feed switches to all accounts while the slug is on its way: the answer is dropped.
  model->openConversationLink("dev", "s1", std::nullopt);
  // The switch comes before the tasks are drained, so the answer finds a feed view that differs
  // from the one the link was opened in.
  auth->viewAllAccounts();
  finishNavigation(*model);
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
  // The single request shows that the slug was asked for, so the empty screen comes from dropping
  // the answer and not from never asking.
  EXPECT_EQ(server.requestsFor("GET", "/vm/dev/api/conversation-by-slug/s1").size(), 1u);
}

TEST_F(HomeFeedRowsNavigationTest, DeletedVMIsClosedAndStaysOutOfTheFeed) {
  auto model = loaded();
  OpenedVMTarget t;
  t.vmName = "dev";
  t.conversationID = "c1";
  model->openInSelectedTab(t);
  ASSERT_EQ(feedrowstest::shownTarget(*model), "dev/c1");

  // The service still lists the VM (an older snapshot); the engine's tombstone keeps it out.
  model->handleVMDeleted("dev", model->accountContext(std::string("dev")));
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
  EXPECT_TRUE(model->workspace().tabs().tabs().empty());
  // The tab is closed in the ordinary way and remains among the closed tabs.
  EXPECT_EQ(model->workspace().tabs().closedTabs().size(), 1u);
  finishNavigation(*model);
  const auto& vms = model->loading().allVMs.peek();
  EXPECT_TRUE(std::none_of(vms.begin(), vms.end(), [](const VMListItem& vm) { return vm.vmName == "dev"; }));
  // Finding "web" guards the check above, which an empty list would also pass.
  EXPECT_TRUE(std::any_of(vms.begin(), vms.end(), [](const VMListItem& vm) { return vm.vmName == "web"; }));
}

// Closing the shown target while the selected tab is held open (it owns a recording in progress): the tab stays
// with a beep and the detail pane keeps following it; once the recording ends the same close goes through.

#include <gtest/gtest.h>

#include "FeedRowsTestSupport.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

class HomeFeedRowsHeldTabTest : public feedtest::HomeFeedFixture {};

}  // namespace

TEST_F(HomeFeedRowsHeldTabTest, CloseKeepsAHeldOpenTabAndFollowsIt) {
  signIn({"a"}, "a");
  std::optional<std::string> recordingOwner;
  int beeps = 0;
  HomeFeedModel::Environment env;
  env.accountSession = [this](std::string id, std::shared_ptr<AuthManager> a) {
    return sessions.session(std::move(id), std::move(a));
  };
  env.followStreams = false;
  // The window's tab model reads the recording's owner and beeps through its workspace.
  TabsModel::Environment tabs;
  tabs.recordingOwnerTab = [&] { return recordingOwner; };
  tabs.beep = [&] { ++beeps; };
  HomeFeedModel model(std::make_shared<WindowWorkspace>(std::move(tabs)), inputs("a"), *defaults, std::move(env));

  model.routing().nextOpen.set(OpenDisposition::newTab);
  model.openTarget(OpenedVMTarget{"dev", std::string("c1")});
  model.routing().nextOpen.set(OpenDisposition::newTab);
  model.openTarget(OpenedVMTarget{"dev", std::string("c2")});
  ASSERT_EQ(model.workspace().tabs().tabs().size(), 2u);
  const auto held = model.workspace().tabs().selectedTab();
  ASSERT_TRUE(held);
  recordingOwner = tabIDString(held->id);
  ASSERT_TRUE(model.workspace().tabs().isHeldOpen(held->id));

  model.closeOpenedTarget();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(model.workspace().tabs().tabs().size(), 2u);
  EXPECT_TRUE(model.workspace().tabs().closedTabs().empty());
  ASSERT_TRUE(model.workspace().tabs().selectedTab());
  EXPECT_EQ(model.workspace().tabs().selectedTab()->id, held->id);
  EXPECT_EQ(feedrowstest::shownTarget(model), "dev/c2");

  // Opening in place does not replace the held tab either: the target gets a tab of its own.
  model.openInSelectedTab(OpenedVMTarget{"dev", std::string("c3")});
  EXPECT_EQ(model.workspace().tabs().tabs().size(), 3u);
  EXPECT_EQ(feedrowstest::shownTarget(model), "dev/c3");

  // The recording ends: the held tab closes like any other and is remembered for reopening.
  recordingOwner.reset();
  model.workspace().tabs().select(held->id);
  model.closeOpenedTarget();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(model.workspace().tabs().tabs().size(), 2u);
  ASSERT_EQ(model.workspace().tabs().closedTabs().size(), 1u);
  EXPECT_EQ(model.workspace().tabs().closedTabs().back().tab.id, held->id);
  EXPECT_NE(feedrowstest::shownTarget(model), "dev/c2");
}

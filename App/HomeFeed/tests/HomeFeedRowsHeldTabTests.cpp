// Closing the shown target while the selected tab is held open (it owns a recording in progress): the tab stays
// with a beep and the detail pane keeps following it; once the recording ends the same close goes through.

#include <gtest/gtest.h>

#include "FeedRowsTestSupport.h"
#include "HomeFeedServerSupport.h"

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
  env.tabs.recordingOwnerTab = [&] { return recordingOwner; };
  env.tabs.beep = [&] { ++beeps; };
  HomeFeedModel model(inputs("a"), defaults.get(), std::move(env));

  model.nextOpen.set(OpenDisposition::newTab);
  model.openTarget(OpenedVMTarget{"dev", std::string("c1")});
  model.nextOpen.set(OpenDisposition::newTab);
  model.openTarget(OpenedVMTarget{"dev", std::string("c2")});
  ASSERT_EQ(model.tabs().tabs().size(), 2u);
  const auto held = model.tabs().selectedTab();
  ASSERT_TRUE(held);
  recordingOwner = tabIDString(held->id);
  ASSERT_TRUE(model.tabs().isHeldOpen(held->id));

  model.closeOpenedTarget();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(model.tabs().tabs().size(), 2u);
  EXPECT_TRUE(model.tabs().closedTabs().empty());
  ASSERT_TRUE(model.tabs().selectedTab());
  EXPECT_EQ(model.tabs().selectedTab()->id, held->id);
  EXPECT_EQ(feedrowstest::shownTarget(model), "dev/c2");

  // Opening in place does not replace the held tab either: the target gets a tab of its own.
  model.openInSelectedTab(OpenedVMTarget{"dev", std::string("c3")});
  EXPECT_EQ(model.tabs().tabs().size(), 3u);
  EXPECT_EQ(feedrowstest::shownTarget(model), "dev/c3");

  // The recording ends: the held tab closes like any other and is remembered for reopening.
  recordingOwner.reset();
  model.tabs().select(held->id);
  model.closeOpenedTarget();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(model.tabs().tabs().size(), 2u);
  ASSERT_EQ(model.tabs().closedTabs().size(), 1u);
  EXPECT_EQ(model.tabs().closedTabs().back().tab.id, held->id);
  EXPECT_NE(feedrowstest::shownTarget(model), "dev/c2");
}

// Opening and closing detail targets: opening in the selected tab, closing the selected tab, the two-step
// replacement guarded by a generation, and targets opened for notifications.

#include <gtest/gtest.h>

#include "FeedRowsTestSupport.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

// Only the VM, the conversation and the mode are filled in. The account stays unset, so a test can
// see whether the model supplies it.
OpenedVMTarget rowsTarget(const std::string& vm, const std::optional<std::string>& conv,
                          std::optional<VMMode> mode = VMMode::chat) {
  OpenedVMTarget t;
  t.vmName = vm;
  t.conversationID = conv;
  t.mode = mode;
  return t;
}

// Every test builds its own signed-in model through this fixture, so tabs, the shown target and
// the routing state start fresh each time. The inherited vs scheduler decides when deferred steps
// run: until runUntilIdle() is called, a test can look at the state in the middle of a turn.
class HomeFeedRowsTargetsTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> signedInModel() { return signedInQuietModel(); }
};

}  // namespace

TEST_F(HomeFeedRowsTargetsTest, OpenInSelectedTabMapsModesAndFillsTheAccount) {
  auto model = signedInModel();
  struct Case {
    std::optional<VMMode> mode;
    TabKind kind;
  };
  // Four modes have a tab kind of their own. A diff target and a target without a mode have none
  // and are both expected to end up as chat.
  const std::vector<Case> cases = {{VMMode::chat, TabKind::chat},         {VMMode::web, TabKind::web},
                                   {VMMode::terminal, TabKind::terminal}, {VMMode::info, TabKind::info},
                                   {VMMode::diff, TabKind::chat},         {std::nullopt, TabKind::chat}};
  for (const auto& c : cases) {
    // The same model serves all six cases, so each open acts on the tab left by the one before.
    // That is why one tab is expected after the loop.
    model->openInSelectedTab(rowsTarget("unknown-vm", std::string("c1"), c.mode));
    const auto tab = model->workspace().tabs().selectedTab();
    ASSERT_TRUE(tab);
    // The failure message prints the mode number, or -1 for the case that has no mode.
    EXPECT_EQ(tab->kind, c.kind) << (c.mode ? vmModeNumber(*c.mode) : -1);
    ASSERT_TRUE(model->routing().openedVMBox.value.peek());
    // A VM the feed does not know is served by the default account.
    EXPECT_EQ(model->routing().openedVMBox.value.peek()->accountID, std::string("a"));
  }
  // Push moves the selected tab instead of adding one; the placement is back to push afterwards.
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  EXPECT_EQ(model->routing().nextOpen.get(), OpenDisposition::push);
}

TEST_F(HomeFeedRowsTargetsTest, ALaterReplacementWinsOverAnEarlierOne) {
  auto model = signedInModel();
  // The pane starts on a1, so that the empty pane after the first deferral is a visible change and
  // not just the initial state.
  model->openInSelectedTab(rowsTarget("dev", std::string("a1")));
  ASSERT_EQ(feedrowstest::shownTarget(*model), "dev/a1");

  model->deferOpenedTarget(rowsTarget("dev", std::string("b1")));
  // The pane shows nothing for the rest of this turn.
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
  // This is the number the first waiting step would carry. The second deferral raises it by
  // exactly one, which makes the saved number stale when it is passed to runPendingPush below.
  const auto firstGeneration = model->routing().openedVMBox.generation;
  model->deferOpenedTarget(rowsTarget("dev", std::string("c1")));
  EXPECT_EQ(model->routing().openedVMBox.generation, firstGeneration + 1);

  // The earlier step finds a newer generation and shows nothing.
  model->runPendingPush(firstGeneration);
  // Still empty means two things: b1 was not shown by the stale step, and that step did not show
  // c1 early either.
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
  // Now the steps that were really scheduled run. Whatever their number, only the target of the
  // newest generation may appear.
  vs.runUntilIdle();
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c1");
  EXPECT_FALSE(model->routing().openedVMBox.pendingPush);
}

TEST_F(HomeFeedRowsTargetsTest, CloseOrOpenInTheSameTurnCancelsAWaitingReplacement) {
  {
    auto model = signedInModel();
    // The target is put straight into the box, without opening a tab for it, so the close below
    // has a shown target but no tab made by this test.
    model->routing().openedVMBox.value.set(rowsTarget("dev", std::string("a1")));
    model->deferOpenedTarget(rowsTarget("dev", std::string("b1")));
    // The close comes before the scheduler runs. If it left the waiting step valid, b1 would
    // appear during runUntilIdle() on a pane the user had just closed.
    model->closeOpenedTarget();
    vs.runUntilIdle();
    EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
    EXPECT_FALSE(model->routing().openedVMBox.pendingPush);
  }
  {
    auto model = signedInModel();
    model->openInSelectedTab(rowsTarget("dev", std::string("a1")));
    model->deferOpenedTarget(rowsTarget("dev", std::string("b1")));
    // A direct open in the same turn must also outdate the waiting step. d1 shows at once, and the
    // check is repeated after the scheduler ran, because b1 could only overwrite it then.
    model->openInSelectedTab(rowsTarget("dev", std::string("d1")));
    EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/d1");
    vs.runUntilIdle();
    EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/d1");
    ASSERT_TRUE(model->workspace().tabs().selectedTab());
    // The selected tab must agree with the pane; a cancelled replacement may not leave b1 behind
    // in the tab.
    EXPECT_EQ(model->workspace().tabs().selectedTab()->conversationID, std::string("d1"));
  }
  {
    // A step scheduled by a model that is gone does nothing.
    auto model = signedInModel();
    model->deferOpenedTarget(rowsTarget("dev", std::string("b1")));
    // The model is destroyed while its step is still queued. There is nothing to compare
    // afterwards: the test passes if running the queue does not touch the destroyed model.
    model.reset();
    vs.runUntilIdle();
  }
}

TEST_F(HomeFeedRowsTargetsTest, CloseClosesTheSelectedTabForReopeningAndFollowsTheNext) {
  auto model = signedInModel();
  model->routing().nextOpen.set(OpenDisposition::newTab);
  model->openTarget(rowsTarget("dev", std::string("c1")));
  // The disposition has to be set again, since an open leaves it at push. With push, c2 would take
  // over the tab of c1 and there would be one tab instead of two.
  model->routing().nextOpen.set(OpenDisposition::newTab);
  model->openTarget(rowsTarget("dev", std::string("c2")));
  ASSERT_EQ(model->workspace().tabs().tabs().size(), 2u);
  ASSERT_EQ(feedrowstest::shownTarget(*model), "dev/c2");

  model->closeOpenedTarget();
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 1u);
  // The size is asserted first because back() on an empty list is undefined.
  ASSERT_EQ(model->workspace().tabs().closedTabs().size(), 1u);
  EXPECT_EQ(model->workspace().tabs().closedTabs().back().tab.conversationID, std::string("c2"));
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c1");

  model->closeOpenedTarget();
  EXPECT_TRUE(model->workspace().tabs().tabs().empty());
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");

  // Without a selected tab the pane is emptied, whether or not something was shown.
  model->closeOpenedTarget();
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
  // A target without any tab: the close has no tab to remove here and must still empty the pane.
  model->routing().openedVMBox.value.set(rowsTarget("dev", std::string("c9")));
  model->closeOpenedTarget();
  EXPECT_EQ(feedrowstest::shownTarget(*model), "<none>");
}

TEST_F(HomeFeedRowsTargetsTest, PushedTargetsFocusTheirTabOrOpenANewOne) {
  auto model = signedInModel();
  model->openInSelectedTab(rowsTarget("dev", std::string("c1")));
  model->routing().nextOpen.set(OpenDisposition::newTab);
  model->openTarget(rowsTarget("dev", std::string("c2")));
  ASSERT_EQ(model->workspace().tabs().tabs().size(), 2u);

  // c1 sits in the first tab while c2 is selected. The count staying at 2 shows that the existing
  // tab was selected, and not that c2's tab was moved to c1 or a third one added.
  model->openPushedTarget(rowsTarget("dev", std::string("c1")));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 2u);
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c1");

  // No tab holds c3, so the count goes from 2 to 3 and the selected c2 tab is left alone.
  model->openPushedTarget(rowsTarget("dev", std::string("c3")));
  EXPECT_EQ(model->workspace().tabs().tabs().size(), 3u);
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/c3");
  EXPECT_EQ(model->routing().nextOpen.get(), OpenDisposition::push);
}

// A VM row's inline controls in the shipped sidebar, in fixture mode: every VM row shows how many active
// conversations its VM has; a click on that badge narrows the feed to the VM's conversations without opening the VM,
// holding it refreshes the VM's list from its agent (a conversation another client deleted leaves the count), and the
// chats toggle beside it lists the VM's recent chats under the row and hides them again.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>

#include <set>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "VMRowControlsUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;
using vmrowui::badgeCount;
using vmrowui::badgeToolTip;
using vmrowui::VMsList;
using vmrowui::vmRowElement;
using vmrowui::vmRowName;

class HomeFeedVMBadgeUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::UITestFixtureData::resetConversationSetsForTesting(orvek::uitest::fixtureEnv()); }
  // The VMs mode of the app `app` launched, once the first fixture VM's badge counts.
  VMsList showVMs(UITestDriver& app) {
    alpha = orvek::uitest::fixtureEnv().alphaVMName();
    return vmrowui::vmsListWithBadge(app, alpha, QSize(900, 700));
  }
  orvek::uitest::FixtureLaunch launch_;
  std::string alpha;
};

TEST_F(HomeFeedVMBadgeUITest, TheBadgeCountsTheVMsConversationsAndItsClickNarrowsTheFeedToThem) {
  UITestDriver app;
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  auto shown = showVMs(app);
  ASSERT_NE(shown.list, nullptr);
  auto* list = shown.list;
  auto& model = shown.feed->model();
  ASSERT_TRUE(app.waitUntil([&] { return badgeCount(list, beta) >= 0; })) << badgeToolTip(list, beta);
  EXPECT_NE(badgeToolTip(list, alpha).find("Show conversations on this VM. Long-press to refresh."), std::string::npos);
  // The badge stands at the row's trailing edge, below the age, inside the row.
  const QRect row = list->visualRect(list->listModel().index(list->rowNamed(vmRowName(alpha))));
  const QRect badge = vmRowElement(list, alpha, "home-vm-badge-");
  EXPECT_TRUE(row.contains(badge)) << homefeedui::rectText(badge) << " in " << homefeedui::rectText(row);
  EXPECT_GT(badge.center().x(), row.center().x());
  homefeedui::saveWindowSizePictures(app, "home-vm-badges");

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, vmRowElement(list, alpha, "home-vm-badge-").center());
  ASSERT_TRUE(app.waitUntil([&] {
    return model.isConversationsMode() && model.sidebar().filterVMNames.get() == std::set<std::string>{alpha} &&
           homefeedui::feedRow(list, "conv-alpha-1") >= 0;
  })) << "the badge's click did not narrow the feed to " << alpha;
  EXPECT_FALSE(model.routing().openedVMBox.value.peek().has_value()) << "the click on the badge opened the VM";
  for (int i = 0; i < list->listModel().rowCount(); ++i) {
    const auto* item = list->listModel().itemAt(i);
    if (item && item->asConversation()) {
      EXPECT_EQ(item->asConversation()->vmName, alpha);
    }
  }
  app.settle();
  app.savePicture("home-vm-badge-narrowed");
}

TEST_F(HomeFeedVMBadgeUITest, HoldingTheBadgeRefreshesTheVMsConversationsFromItsAgent) {
  UITestDriver app;
  auto shown = showVMs(app);
  ASSERT_NE(shown.list, nullptr);
  auto* list = shown.list;
  auto& model = shown.feed->model();
  const int before = badgeCount(list, alpha);
  ASSERT_GE(before, 2);
  // Another client deletes one of the VM's conversations: the window does not know yet.
  orvek::UITestFixtureData::deleteConversation(orvek::uitest::fixtureEnv(), "conv-alpha-2");
  app.settle();
  EXPECT_EQ(badgeCount(list, alpha), before) << badgeToolTip(list, alpha);

  // Held past the long press, the badge refreshes the VM's list: the deleted conversation leaves the count.
  const QPoint center = vmRowElement(list, alpha, "home-vm-badge-").center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, center);
  ASSERT_TRUE(app.waitUntil([&] { return badgeCount(list, alpha) == before - 1; }))
      << "holding the badge did not refresh: " << badgeToolTip(list, alpha);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, center);
  app.settle();
  EXPECT_FALSE(model.isConversationsMode()) << "the release after the hold also clicked the badge";
  EXPECT_FALSE(model.routing().openedVMBox.value.peek().has_value()) << "the hold opened the VM";
  EXPECT_TRUE(model.actions().vmRefreshError.peek().empty());
}

TEST_F(HomeFeedVMBadgeUITest, TheChatsToggleListsTheVMsRecentChatsUnderItsRowAndHidesThem) {
  UITestDriver app;
  auto shown = showVMs(app);
  ASSERT_NE(shown.list, nullptr);
  auto* list = shown.list;
  auto chatsShown = [&] {
    int chats = 0;
    for (int i = 0; i < list->listModel().rowCount(); ++i) {
      const auto* row = list->listModel().rowAt(i);
      if (row->kind == orvek::SidebarRow::Kind::vmChat && row->conversation && row->conversation->vmName == alpha)
        ++chats;
    }
    return chats;
  };
  ASSERT_EQ(chatsShown(), 0);
  ASSERT_TRUE(app.waitUntil([&] { return !vmRowElement(list, alpha, "home-vm-chats-toggle-").isEmpty(); }));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, vmRowElement(list, alpha, "home-vm-chats-toggle-").center());
  ASSERT_TRUE(app.waitUntil([&] { return chatsShown() > 0; })) << "the toggle listed no chats under " << alpha;
  EXPECT_FALSE(shown.feed->model().routing().openedVMBox.value.peek().has_value()) << "the toggle opened the VM";
  app.settle();
  homefeedui::saveWindowSizePictures(app, "home-vm-chats-shown");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, vmRowElement(list, alpha, "home-vm-chats-toggle-").center());
  EXPECT_TRUE(app.waitUntil([&] { return chatsShown() == 0; }));
}

}  // namespace

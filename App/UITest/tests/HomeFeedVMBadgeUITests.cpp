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

namespace {

using orvek::uitest::UITestDriver;

class HomeFeedVMBadgeUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::UITestFixtureData::resetConversationSetsForTesting(orvek::uitest::fixtureEnv()); }
  orvek::uitest::FixtureLaunch launch_;
};

QString vmRowName(const std::string& vm) { return QString::fromStdString("home-row-vm-" + vm); }

// Where the VM row's element is drawn (viewport coordinates), empty while the row or the element is not shown.
QRect vmRowElement(orvek::HomeFeedSidebarListView* list, const std::string& vm, const std::string& prefix) {
  const int row = list->rowNamed(vmRowName(vm));
  return row < 0 ? QRect() : list->rowElementRect(row, prefix + vm);
}

// What the badge says when the pointer rests on it (its label, then its hint), empty when there is no badge.
std::string badgeToolTip(orvek::HomeFeedSidebarListView* list, const std::string& vm) {
  if (!list) return "no list";
  const int row = list->rowNamed(vmRowName(vm));
  const QRect badge = row < 0 ? QRect() : vmRowElement(list, vm, "home-vm-badge-");
  if (row < 0 || badge.isEmpty()) return {};
  return list->delegate()
      .toolTipAt(list->listModel(), row, list->visualRect(list->listModel().index(row)), badge.center(),
                 list->palette())
      .toStdString();
}

std::string countText(std::size_t count) {
  return std::to_string(count) + " active conversation" + (count == 1 ? "" : "s");
}

// The count the badge tells, -1 while it tells none.
int badgeCount(orvek::HomeFeedSidebarListView* list, const std::string& vm) {
  const std::string text = badgeToolTip(list, vm);
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  const int count = std::stoi(text);
  return text.starts_with(countText(static_cast<std::size_t>(count))) ? count : -1;
}

struct VMsList {
  orvek::HomeFeedView* feed = nullptr;
  orvek::HomeFeedSidebarListView* list = nullptr;
};

// The window's loaded feed in the VMs mode, once the VM's badge shows a known count.
VMsList vmsListWithBadge(UITestDriver& app, const std::string& vm) {
  VMsList out;
  out.feed = homefeedui::loadedFeed(app);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  if (!out.feed || !sidebar || !app.click(QStringLiteral("home-mode-vms"))) return {};
  out.list = sidebar->list();
  const bool shown = app.waitUntil([&] { return badgeCount(out.list, vm) > 0; });
  EXPECT_TRUE(shown) << "the badge of " << vm << " says \"" << badgeToolTip(out.list, vm) << "\"";
  return shown ? out : VMsList{};
}

TEST_F(HomeFeedVMBadgeUITest, TheBadgeCountsTheVMsConversationsAndItsClickNarrowsTheFeedToThem) {
  UITestDriver app;
  app.window().resize(900, 700);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  auto shown = vmsListWithBadge(app, alpha);
  ASSERT_NE(shown.list, nullptr) << "no count on " << alpha << "'s badge: " << badgeToolTip(shown.list, alpha);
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
  app.window().resize(900, 700);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  auto shown = vmsListWithBadge(app, alpha);
  ASSERT_NE(shown.list, nullptr) << badgeToolTip(shown.list, alpha);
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
  app.window().resize(900, 700);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  auto shown = vmsListWithBadge(app, alpha);
  ASSERT_NE(shown.list, nullptr) << badgeToolTip(shown.list, alpha);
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

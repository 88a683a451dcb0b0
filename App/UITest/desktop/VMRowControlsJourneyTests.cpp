// A VM row's conversations badge on a real desktop, with the X server's pointer: a click on the badge narrows the
// feed to the VM's conversations and opens nothing, and the button held on it refreshes the VM's list from its agent
// (a conversation another client deleted leaves the count) without the release counting as a click.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "VMRowControlsUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class VMRowControlsJourney : public ::testing::Test {
 protected:
  void TearDown() override {
    if (auto* desktop = testsupport::currentDesktop()) desktop->releaseHeld();
    orvek::UITestFixtureData::resetConversationSetsForTesting(orvek::uitest::fixtureEnv());
  }
  orvek::uitest::FixtureLaunch launch_;
};

// Brings the X server's pointer to rest over the VM's badge, as a hand does: into the row first (resting there
// shows the row's action button at its trailing edge, and the row lays the badge out before it), then onto the badge
// where the row now draws it; false when it never came to rest there.
bool restOnBadge(UITestDriver& app, testsupport::RealDesktop& desktop, orvek::HomeFeedSidebarListView* list,
                 const std::string& vm) {
  const auto aim = [&desktop](QPoint point) {
    if (desktop.pointer() != point) desktop.movePointer(point);
  };
  const auto rests = [&](QPoint aimed) { return desktopjourney::restsOver(desktop, list->viewport(), aimed); };
  const int row = list->rowNamed(vmrowui::vmRowName(vm));
  const QRect rowRect = list->visualRect(list->listModel().index(row));
  if (row < 0 || !desktopjourney::bringPointer(app, desktop, list->viewport(), rowRect.center(), aim, rests)) {
    return false;
  }
  if (!app.waitUntil([&] { return list->delegate().actionButtonRow == row; })) return false;
  const QPoint at = vmrowui::vmRowElement(list, vm, "home-vm-badge-").center();
  return desktopjourney::bringPointer(app, desktop, list->viewport(), at, aim, rests);
}

TEST_F(VMRowControlsJourney, TheBadgeTakesItsClickAndItsHoldFromThePointer) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  auto shown = vmrowui::vmsListWithBadge(app, alpha, QSize(900, 700));
  ASSERT_NE(shown.list, nullptr);
  auto* list = shown.list;
  auto& model = shown.feed->model();

  // The button held on the badge past the long press refreshes the VM's list from its agent.
  const int before = vmrowui::badgeCount(list, alpha);
  ASSERT_GE(before, 2);
  orvek::UITestFixtureData::deleteConversation(orvek::uitest::fixtureEnv(), "conv-alpha-2");
  ASSERT_TRUE(restOnBadge(app, *desktop, list, alpha)) << desktopjourney::pointerReport(*desktop, list->viewport(), {});
  desktop->pressButton(1);
  EXPECT_TRUE(app.waitUntil([&] { return vmrowui::badgeCount(list, alpha) == before - 1; }))
      << "holding the badge did not refresh: " << vmrowui::badgeToolTip(list, alpha);
  desktop->releaseButton(1);
  app.settle();
  EXPECT_FALSE(model.isConversationsMode()) << "the release after the hold counted as a click";
  EXPECT_FALSE(model.routing().openedVMBox.value.peek().has_value()) << "the hold opened the VM";

  // A click on the badge narrows the feed to the VM's conversations and opens nothing.
  ASSERT_TRUE(restOnBadge(app, *desktop, list, alpha));
  desktop->pressButton(1);
  desktop->releaseButton(1);
  EXPECT_TRUE(app.waitUntil([&] {
    return model.isConversationsMode() && model.sidebar().filterVMNames.get() == std::set<std::string>{alpha} &&
           homefeedui::feedRow(list, "conv-alpha-1") >= 0;
  })) << "the click on the badge did not narrow the feed";
  app.settle();
  EXPECT_FALSE(model.routing().openedVMBox.value.peek().has_value()) << "the click on the badge opened the VM";
  std::filesystem::create_directories(orvek::uitest::picturesFolder());
  desktop->grabScreen().save(
      QString::fromStdString((orvek::uitest::picturesFolder() / "desktop-vm-badge-narrowed.png").string()));
}

}  // namespace

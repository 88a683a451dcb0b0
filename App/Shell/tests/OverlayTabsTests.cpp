/*
 * Tests the bookkeeping behind the pages and overlay tabs of the detail area. OverlayTabs is
 * checked as a plain value: a list of mounted ids goes in, update or trim runs, and the new list
 * is compared. DeckActivation is checked with a real widget and a virtual clock, because its
 * callback depends on the slot being active, the view being shown and the turn of the queue. The
 * last test sets slots on widgets and reads them back from a descendant.
 */
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include "App/Shell/DetailDeck.h"
#include "Platform/VirtualScheduler.h"

namespace {

using orvek::OverlayTabs;

std::vector<QUuid> someTabIDs(int count) {
  std::vector<QUuid> ids;
  for (int i = 0; i < count; ++i) ids.push_back(QUuid::createUuid());
  return ids;
}

TEST(ShellOverlayTabs, UpdateKeepsTheTwentyFourMostRecentWithTheActiveOneLast) {
  const auto ids = someTabIDs(30);
  const std::set<QUuid> all(ids.begin(), ids.end());
  struct Case {
    const char* name;
    std::vector<QUuid> mounted;
    std::optional<QUuid> active;
    std::set<QUuid> live;
    std::vector<QUuid> expected;
  };
  std::vector<QUuid> twentyFive(ids.begin(), ids.begin() + 25);
  // With 25 mounted and the last one active, only index 0 is dropped, which leaves indices 1 to
  // 24.
  std::vector<QUuid> lastTwentyFour(ids.begin() + 1, ids.begin() + 25);
  // Adding index 26 to the 25 makes 26, so the two oldest go: indices 2 to 24 are 23 ids, and the
  // new one at the end makes 24.
  std::vector<QUuid> newest(ids.begin() + 2, ids.begin() + 25);
  newest.push_back(ids[26]);
  const std::vector<Case> cases = {
      {"active already last: order kept, trimmed", twentyFive, ids[24], all, lastTwentyFour},
      {"25 mounted and a new one", twentyFive, ids[26], all, newest},
      {"no active: only the dead go, no trim", twentyFive, std::nullopt,
       std::set<QUuid>(ids.begin() + 1, ids.end()), std::vector<QUuid>(ids.begin() + 1, ids.begin() + 25)},
      {"active not live is still appended", {ids[0], ids[1]}, ids[2], {ids[0]}, {ids[0], ids[2]}},
      {"active moves to the end", {ids[0], ids[1], ids[2]}, ids[0], all, {ids[1], ids[2], ids[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayTabs tabs{c.mounted};
    tabs.update(c.active, c.live);
    EXPECT_EQ(tabs.mounted, c.expected);
  }
}

TEST(ShellOverlayTabs, TrimKeepsOnlyTheGivenTab) {
  const auto ids = someTabIDs(3);
  OverlayTabs tabs{{ids[0], ids[1], ids[0], ids[2]}};
  tabs.trim(ids[0]);
  // Trimming filters by id and does not remove duplicates: both copies of the first id stay.
  // Without an id to keep, nothing stays.
  EXPECT_EQ(tabs.mounted, (std::vector<QUuid>{ids[0], ids[0]}));
  tabs.trim(std::nullopt);
  EXPECT_TRUE(tabs.mounted.empty());
  EXPECT_TRUE(OverlayTabs::isOverlayKind(orvek::TabKind::diff));
  EXPECT_TRUE(OverlayTabs::isOverlayKind(orvek::TabKind::viewer));
  EXPECT_TRUE(OverlayTabs::isOverlayKind(orvek::TabKind::gitGraph));
  EXPECT_FALSE(OverlayTabs::isOverlayKind(orvek::TabKind::chat));
  EXPECT_FALSE(OverlayTabs::isOverlayKind(orvek::TabKind::info));
}

// The clock is declared before the object that installs it, so it is still alive when the
// installation is undone.
class ShellDeckActivationTest : public ::testing::Test {
 protected:
  ShellDeckActivationTest() : installed_(clock_) {}
  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
};

TEST_F(ShellDeckActivationTest, GainingFocusIsReportedOneTurnLaterAndLosingItAtOnce) {
  auto slot = std::make_shared<orvek::DeckSlot>("page", std::nullopt);
  QWidget view;
  view.show();
  std::vector<bool> calls;
  new orvek::DeckActivation(&view, slot, [&](bool active) { calls.push_back(active); });
  EXPECT_TRUE(calls.empty());  // a hidden page's view hears nothing on screen

  slot->isActive.set(true);
  EXPECT_TRUE(calls.empty());
  // A gain is only queued when the slot turns active and arrives with this turn; the loss further
  // down needs no turn.
  clock_.runUntilIdle();
  EXPECT_EQ(calls, std::vector<bool>{true});

  slot->isActive.set(false);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));

  // Focus that moves on before the turn ends reports only the loss.
  slot->isActive.set(true);
  // The loss is reported at once and the queued gain never arrives, so the list ends with two
  // losses in a row. A callback must therefore cope with a loss that follows no gain.
  slot->isActive.set(false);
  clock_.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<bool>{true, false, false}));
}

TEST_F(ShellDeckActivationTest, AViewOnTheFocusedPageHearsAtOnceWhenItComesOnScreen) {
  auto slot = std::make_shared<orvek::DeckSlot>("page", std::nullopt);
  // The page is active before the view exists, so showing the view is the event that reports the
  // gain, within the call to show and with no turn of the clock.
  slot->isActive.set(true);
  QWidget view;
  std::vector<bool> calls;
  new orvek::DeckActivation(&view, slot, [&](bool active) { calls.push_back(active); });
  EXPECT_TRUE(calls.empty());
  view.show();
  EXPECT_EQ(calls, std::vector<bool>{true});
}

TEST(ShellPageEnvironment, SlotsAndChatShownAreFoundUpTheParentChain) {
  QWidget host;
  auto* inner = new QWidget(&host);
  auto* leaf = new QLabel(inner);
  // With nothing set on any ancestor, both slots are null but the chat counts as shown.
  EXPECT_EQ(orvek::deckSlotOf(leaf), nullptr);
  EXPECT_EQ(orvek::overlayTabSlotOf(leaf), nullptr);
  EXPECT_TRUE(orvek::chatShownOf(leaf));
  auto slot = std::make_shared<orvek::DeckSlot>("page", std::string("T"));
  auto tabSlot = std::make_shared<orvek::OverlayTabSlot>(QUuid::createUuid());
  orvek::setDeckSlot(&host, slot);
  orvek::setOverlayTabSlot(inner, tabSlot);
  orvek::setChatShown(inner, false);
  EXPECT_EQ(orvek::deckSlotOf(leaf), slot);
  EXPECT_EQ(orvek::overlayTabSlotOf(leaf), tabSlot);
  EXPECT_FALSE(orvek::chatShownOf(leaf));
  // A value set on the inner widget applies to it and what is below, not to its parent.
  EXPECT_TRUE(orvek::chatShownOf(&host));
  orvek::setDeckSlot(&host, nullptr);
  EXPECT_EQ(orvek::deckSlotOf(leaf), nullptr);
}

}  // namespace

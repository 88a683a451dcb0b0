// The screen's shared composer objects: the menu bridge and the expansion heights notify only on real changes, and
// the expanded height is what the container leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "App/Conversation/ComposerScreenState.h"
#include "Platform/Observation.h"

using namespace orvek;

namespace {

using orvek::ComposerExpansion;
using orvek::ComposerMenuBridge;

// How often a reader tracking `read` hears of `change`; the tracking ends with the call.
int changeNotifications(const std::function<void()>& read, const std::function<void()>& change) {
  auto count = std::make_shared<int>(0);
  auto handle = platform::trackObservation(read, [count] { ++*count; });
  change();
  handle.cancel();
  return *count;
}

TEST(ComposerMenuBridge, AnEqualMenuNotifiesNobodyAndPickingTheSameItemTwiceWorks) {
  ComposerMenuBridge bridge;
  const ComposerMenuBridge::Menu slash{"slash", {{"help", "/help", "Show help"}, {"new", "/new", "New chat"}}, 0};
  const auto readMenu = [&] { (void)bridge.menu.get(); };
  struct Case {
    const char* name;
    std::optional<ComposerMenuBridge::Menu> next;
    int notifications;
  };
  auto highlighted = slash;
  highlighted.selectedIndex = 1;
  auto retitled = slash;
  retitled.items[0].subtitle = "Help";
  const Case cases[] = {
      {"none while none is stored", std::nullopt, 0},
      {"a menu appears", slash, 1},
      {"the same menu again", slash, 0},
      {"only the highlight moves", highlighted, 1},
      {"an item's subtitle changes", retitled, 1},
      {"the menu goes", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changeNotifications(readMenu, [&] { bridge.menu.set(c.next); }), c.notifications) << c.name;
  }
  EXPECT_EQ(ComposerMenuBridge::identifier(slash), "slash-menu");

  // The composer row clears `picked` after applying it, so the same choice again is a change again.
  const auto readPicked = [&] { (void)bridge.picked.get(); };
  EXPECT_EQ(changeNotifications(readPicked, [&] { bridge.picked.set(std::string("help")); }), 1);
  EXPECT_EQ(changeNotifications(readPicked, [&] { bridge.picked.set(std::nullopt); }), 1);
  EXPECT_EQ(changeNotifications(readPicked, [&] { bridge.picked.set(std::string("help")); }), 1);
}

TEST(ComposerExpansion, ExpandedHeightIsWhatTheContainerLeavesAndNaNAlwaysNotifies) {
  ComposerExpansion expansion;
  EXPECT_FALSE(expansion.isExpanded.peek());
  EXPECT_EQ(expansion.expandedHeight(), std::nullopt) << "0 - 0 - 0 - 12 is not positive";
  expansion.containerHeight.set(500);
  expansion.aboveComposerHeight.set(100);
  expansion.overflow.set(20);
  EXPECT_EQ(expansion.expandedHeight(), 368.0);
  expansion.containerHeight.set(132);
  EXPECT_EQ(expansion.expandedHeight(), std::nullopt) << "exactly 0 left";

  const auto read = [&] { (void)expansion.expandedHeight(); };
  EXPECT_EQ(changeNotifications(read, [&] { expansion.overflow.set(20); }), 0);
  EXPECT_EQ(changeNotifications(read, [&] { expansion.overflow.set(NAN); }), 1);
  EXPECT_EQ(changeNotifications(read, [&] { expansion.overflow.set(NAN); }), 1) << "NaN never equals the stored NaN";
  EXPECT_EQ(changeNotifications(read, [&] { expansion.containerWidth = 900; }), 0) << "the width is not observed";
}

}  // namespace

#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedSearchDebounce.h"
#include "Platform/VirtualScheduler.h"

namespace orvek {
namespace {

TEST(HomeFeedSearchDebounceClock, AppliesTheLastTextAfterTheQuietPeriod) {
  platform::VirtualScheduler clock;
  std::vector<std::string> applied;
  HomeFeedSearchDebounce debounce(clock, [&](const std::string& text) { applied.push_back(text); });

  debounce.textChanged("a");
  clock.advance(0.1);
  debounce.textChanged("ab");  // restarts the wait; "a" never applies
  clock.advance(0.11);
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(debounce.isPending());
  clock.advance(0.01);
  EXPECT_EQ(applied, (std::vector<std::string>{"ab"}));
  EXPECT_FALSE(debounce.isPending());

  // Emptying applies at once and drops a pending apply.
  debounce.textChanged("abc");
  debounce.textChanged("");
  EXPECT_EQ(applied, (std::vector<std::string>{"ab", ""}));
  clock.advance(1.0);
  EXPECT_EQ(applied, (std::vector<std::string>{"ab", ""}));

  // A cancelled apply never runs, and neither does one whose owner went away.
  debounce.textChanged("x");
  debounce.cancel();
  {
    HomeFeedSearchDebounce gone(clock, [&](const std::string& text) { applied.push_back("gone:" + text); });
    gone.textChanged("y");
  }
  clock.advance(1.0);
  EXPECT_EQ(applied, (std::vector<std::string>{"ab", ""}));
}

}  // namespace
}  // namespace orvek

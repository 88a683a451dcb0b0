// The tab follower: requested modes reach the screen on its first appearance, on change and on a VM switch (not when
// it comes on screen again); conversation changes are reported back with the current slug.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Tabs/TabFollower.h"

using namespace orvek;

TEST(TabFollowerSteps, ModesAndReports) {
  std::vector<VMMode> applied;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> reports;
  TabFollower::Inputs inputs{std::nullopt, "vm1", "c1", "s1"};
  TabFollower follower(inputs, [&](VMMode m) { applied.push_back(m); },
                       [&](const auto& id, const auto& slug) { reports.emplace_back(id, slug); });
  follower.appeared();
  EXPECT_TRUE(applied.empty());  // no requested mode: the screen keeps its own

  inputs.mode = VMMode::terminal;
  follower.update(inputs);
  inputs.vmName = "vm2";
  follower.update(inputs);
  inputs.mode = std::nullopt;
  follower.update(inputs);  // a change to absent does nothing
  EXPECT_EQ(applied, (std::vector<VMMode>{VMMode::terminal, VMMode::terminal}));

  inputs.slug = "s2";
  follower.update(inputs);
  inputs.conversationID = std::nullopt;
  follower.update(inputs);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(std::optional<std::string>("c1"), std::optional<std::string>("s2")));
  EXPECT_EQ(reports[1], std::make_pair(std::optional<std::string>(), std::optional<std::string>("s2")));

  TabFollower withMode({VMMode::web, "vm", std::nullopt, std::nullopt}, [&](VMMode m) { applied.push_back(m); },
                       [](const auto&, const auto&) {});
  withMode.appeared();
  EXPECT_EQ(applied.back(), VMMode::web);
  // On screen again (its tab selected again): the screen keeps the mode it was left in.
  const auto count = applied.size();
  withMode.appeared();
  EXPECT_EQ(applied.size(), count);
  // A new request still reaches it.
  withMode.update({VMMode::terminal, "vm", std::nullopt, std::nullopt});
  withMode.appeared();
  EXPECT_EQ(applied, (std::vector<VMMode>{VMMode::terminal, VMMode::terminal, VMMode::web, VMMode::terminal}));
}

/*
 * Checks that two EnvironmentAction values compare equal by id alone, whatever callback they hold,
 * that run reaches the stored callback, and that equal ActionId values collapse to one entry in a
 * hash set.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>

#include "App/Networking/EnvironmentAction.h"

using namespace orvek;

namespace orvek {
namespace {

TEST(EnvironmentActionTest, EqualityFollowsTheIdOnly) {
  int calls = 0;
  const auto count = [&calls](std::string) { ++calls; };
  const EnvironmentAction<std::string> a{ActionId(std::string("fork:c1")), count};
  const EnvironmentAction<std::string> sameIdOtherCallback{ActionId(std::string("fork:c1")), [](std::string) {}};
  const EnvironmentAction<std::string> otherIdSameCallback{ActionId(std::string("fork:c2")), count};
  const EnvironmentAction<std::string> otherType{ActionId(7), count};
  EXPECT_EQ(a, sameIdOtherCallback);
  EXPECT_NE(a, otherIdSameCallback);
  EXPECT_NE(a, otherType);
  const EnvironmentAction<std::string> longSeven{ActionId(7L), count};
  EXPECT_NE(longSeven, otherType);  // 7L and 7 are values of different types

  // Both actions were built from the same lambda, which captured calls by reference, so the two
  // runs add up in one counter.
  a.run("c1");
  otherIdSameCallback.run("c2");
  EXPECT_EQ(calls, 2);

  bool opened = false;
  EnvironmentAction<> openDiff{ActionId(1), [&] { opened = true; }};
  openDiff.run();
  EXPECT_TRUE(opened);

  // Three ids go in, but the repeated "x" counts once.
  std::unordered_set<ActionId> ids{ActionId(std::string("x")), ActionId(std::string("x")), ActionId(1)};
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace orvek

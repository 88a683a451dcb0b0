/*
 * Checks the rules behind tabs and VM views: whether a restored tab may show, which tab is
 * selected after a close, when polling for a new VM starts or ends, and when a VM list or snapshot
 * is replaced. Each rule is a static function whose result is compared for given arguments, so no
 * setup or call order is needed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppCore/TabPolicies.h"
#include "AppCore/VMCreationPolling.h"

using namespace orvek;

// With the first flag set, or the last one false, a name shows even if it is not in the list.
// Otherwise it must be listed in exactly the same case.
TEST(RestoredTabPolicy, CanShow) {
  EXPECT_FALSE(RestoredTabPolicy::canShow(false, "box", {}, true));
  EXPECT_TRUE(RestoredTabPolicy::canShow(false, "box", {"box"}, true));
  EXPECT_TRUE(RestoredTabPolicy::canShow(true, "gone", {"box"}, true));
  EXPECT_FALSE(RestoredTabPolicy::canShow(false, "Box", {"box"}, true));
  EXPECT_TRUE(RestoredTabPolicy::canShow(false, "gone", {}, false));
}

TEST(TabClosePlanner, Selection) {
  using S = std::set<std::string>;
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  struct Case {
    S closing;
    V tabs;
    O selection;
    V recent;
    O expected;
  };
  const V abcde{"A", "B", "C", "D", "E"};
  // A selection that is still open and not closing stays. Otherwise the history is read from its
  // end for a tab that remains: closing C and B with history A, B, C gives A. Failing that, the
  // nearest remaining tab to the right is taken, then to the left. With no selection, or one that
  // is not a tab, the first remaining tab is used.
  const Case cases[] = {
      {{"B"}, {"A", "B", "C"}, "A", {}, "A"},
      {{"A"}, {"A"}, "A", {}, std::nullopt},
      {{"C"}, {"A", "B", "C"}, "C", {"A", "B", "C"}, "B"},
      {{"C", "B"}, {"A", "B", "C"}, "C", {"A", "B", "C"}, "A"},
      {{"B"}, {"A", "B", "C"}, "B", {}, "C"},
      {{"C"}, {"A", "B", "C"}, "C", {}, "B"},
      {{"B", "C"}, abcde, "B", {}, "D"},
      {{"B", "C", "D", "E"}, abcde, "B", {}, "A"},
      {{"B"}, abcde, "Z", {}, "A"},
      {{"A"}, abcde, std::nullopt, {}, "B"},
      {{"B"}, abcde, "B", {"Z", "B"}, "C"},  // history entries that are not tabs never qualify
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TabClosePlanner::selection(c.closing, c.tabs, c.selection, c.recent), c.expected);
  }
}

TEST(VMCreationPolling, Action) {
  using A = VMCreationPollingAction;
  using R = VMCreationPollingReason;
  const std::vector<std::string> some{"box"};
  // A created VM starts polling even with the flag set and an empty list. For a list change, names
  // without the flag start it, the flag without names cancels it, and the other two pairs change
  // nothing.
  EXPECT_EQ(VMCreationPolling::action(true, {}, R::createdVM), A::start);
  EXPECT_EQ(VMCreationPolling::action(false, some, R::observedListChange), A::start);
  EXPECT_EQ(VMCreationPolling::action(true, some, R::observedListChange), A::keepCurrent);
  EXPECT_EQ(VMCreationPolling::action(true, {}, R::observedListChange), A::cancel);
  EXPECT_EQ(VMCreationPolling::action(false, {}, R::observedListChange), A::keepCurrent);
}

TEST(VMCreationPolling, Messages) {
  EXPECT_EQ(VMCreationPolling::timeoutMessage("box", VMCreationPolling::maxStatusPollAttempts),
            "Timed out waiting for box after 90 checks.");
  struct Case {
    std::optional<int> status;
    int consecutive;
    std::optional<std::string> expected;
  };
  // A 404 ends polling at once, while statuses 500 to 599 need five failures in a row. 499 and 600
  // mark the edges of that range and never end it, even at 50.
  const Case cases[] = {
      {std::nullopt, 99, std::nullopt},
      {404, 0, "box is no longer available. VM creation may have failed or been cancelled."},
      {503, 4, std::nullopt},
      {503, 5, "Server kept failing while checking box (HTTP 503). Try again later."},
      {600, 50, std::nullopt},
      {499, 50, std::nullopt},
      {500, 5, "Server kept failing while checking box (HTTP 500). Try again later."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VMCreationPolling::terminalFailureMessage("box", c.status, c.consecutive), c.expected);
  }
}

namespace {
// A minimal type of its own: the resolver matches on vmName, and version shows which of the two
// snapshots came back.
struct Snap {
  std::string vmName;
  int version;
};
}  // namespace

TEST(VMListReloadAndSnapshot, Rules) {
  EXPECT_TRUE(VMListReloadPolicy::shouldReload(std::string("vms")));
  for (const char* kind : {"conversation", "conversationListChanged", "streamDelta", "streamConnection", "VMS"}) {
    EXPECT_FALSE(VMListReloadPolicy::shouldReload(std::string(kind))) << kind;
  }
  EXPECT_FALSE(VMListReloadPolicy::shouldReload(std::nullopt));

  const Snap current{"box", 1};
  EXPECT_EQ(VMDetailSnapshotResolver::resolveCurrent(current, std::optional<Snap>(Snap{"box", 2})).version, 2);
  EXPECT_EQ(VMDetailSnapshotResolver::resolveCurrent(current, std::optional<Snap>(Snap{"Box", 2})).version, 1);
  EXPECT_EQ(VMDetailSnapshotResolver::resolveCurrent(current, std::optional<Snap>()).version, 1);
}

/*
 * Pins the decisions behind refreshing a conversation: what a save notification leads to, whether
 * changes are merged or the window is replaced, how a delta is merged by id, and when a refresh is
 * throttled. The functions are called with plain values and a fixed clock, so nothing is fetched
 * or waited for. Rows and calls sit on both sides of each threshold, so moving one by a single
 * step fails a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/ConversationRefreshPolicies.h"

using namespace orvek;
using Plan = ConversationSaveNotificationPlan;
using platform::Instant;

TEST(ConversationFetchPlanning, SaveNotificationPlanTable) {
  using Ids = std::optional<std::vector<std::string>>;
  // An absent list of ids and an empty one mean different things: for the open conversation,
  // absent gives a full reload, while empty gives a delta without messages that still carries the
  // working flag.
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string> changed;
    Ids ids;
    std::optional<bool> working;
    std::optional<Plan> expected;
  };
  // The open conversation is "c1". A missing or unknown kind falls back to a full reload, and
  // kinds are case-sensitive, so "Conversation" counts as unknown. A "conversation" notice for
  // "c2" gives no plan, yet "conversationListChanged" is answered whatever id it names.
  const Case cases[] = {
      {std::nullopt, "other", Ids{{"m"}}, true, Plan::fullReload()},
      {"vms", "c1", std::nullopt, std::nullopt, std::nullopt},
      {"streamConnection", "c1", std::nullopt, std::nullopt, std::nullopt},
      {"conversation", std::nullopt, Ids{{"m"}}, std::nullopt, Plan::fullReload()},
      {"conversation", "c2", Ids{{"m"}}, std::nullopt, std::nullopt},
      {"conversation", "c1", std::nullopt, true, Plan::fullReload()},
      {"conversation", "c1", Ids{std::vector<std::string>{}}, std::nullopt, Plan::delta({}, std::nullopt)},
      {"conversation", "c1", Ids{{"b", "a"}}, false, Plan::delta({"b", "a"}, false)},
      {"conversationListChanged", "zzz", std::nullopt, std::nullopt, Plan::newerConversationAvailable()},
      {"streamDelta", "c1", std::nullopt, std::nullopt, Plan::fullReload()},
      {"streamHydrationComplete", "c1", std::nullopt, std::nullopt, Plan::fullReload()},
      {"Conversation", "c1", Ids{{"m"}}, std::nullopt, Plan::fullReload()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConversationFetchPlanning::saveNotificationPlan(c.kind, "c1", c.changed, c.ids, c.working), c.expected)
        << c.kind.value_or("(none)");
  }
  // An unknown working flag must not equal a known one, and the order of ids counts; otherwise the
  // table above could accept a wrong delta.
  EXPECT_NE(Plan::delta({"a"}, true), Plan::delta({"a"}, std::nullopt));
  EXPECT_NE(Plan::delta({"a", "b"}, true), Plan::delta({"b", "a"}, true));
}

TEST(ConversationFetchPlanning, WindowPlansAndLimit) {
  using P = ConversationFetchPlan;
  // With the first argument true, 24 changes are still merged and 25 replace the window; with
  // false, even one change replaces it.
  EXPECT_EQ(ConversationFetchPlanning::planForChanges(true, 24), P::mergeDelta);
  EXPECT_EQ(ConversationFetchPlanning::planForChanges(true, 25), P::replaceWindow);
  EXPECT_EQ(ConversationFetchPlanning::planForChanges(false, 1), P::replaceWindow);
  EXPECT_EQ(ConversationFetchPlanning::planAfterFetch(3, 2), P::replaceWindow);
  EXPECT_EQ(ConversationFetchPlanning::planAfterFetch(3, 3), P::mergeDelta);
  // A limit of zero or less means no limit, so it is never reached.
  EXPECT_FALSE(ConversationFetchPlanning::reachesLimit(5, 0));
  EXPECT_FALSE(ConversationFetchPlanning::reachesLimit(5, -1));
  EXPECT_TRUE(ConversationFetchPlanning::reachesLimit(5, 5));
  EXPECT_FALSE(ConversationFetchPlanning::reachesLimit(4, 5));
}

namespace {

struct Msg {
  std::string id;
  int order;
  std::string body;
  // Compares the body too, which shows which version of a message survived a merge, not just that
  // its id did.
  friend bool operator==(const Msg&, const Msg&) = default;
};

// The counter lets a test see whether the merge compared orders at all.
std::vector<Msg> merge(const std::vector<Msg>& a, const std::vector<Msg>& b, int* comparisons = nullptr) {
  return ConversationDeltaReducer::merge(
      a, b, [](const Msg& m) { return m.id; },
      [comparisons](const Msg& x, const Msg& y) {
        if (comparisons) ++*comparisons;
        return x.order < y.order;
      });
}

}  // namespace

TEST(ConversationDeltaReducer, MergeById) {
  const Msg a1{"a", 1, "a1"}, b1{"b", 2, "b1"}, b2{"b", 3, "b2"}, b0{"b", 0, "b0"}, c1{"c", 5, "c1"};
  EXPECT_EQ(merge({a1, b1}, {b2}), (std::vector<Msg>{a1, b2}));
  // The incoming value also decides the place: b0 has order 0, so "b" moves from behind a1 to the
  // front.
  EXPECT_EQ(merge({a1, b1}, {b0}), (std::vector<Msg>{b0, a1}));
  const Msg bNew{"b", 2, "b-new"};
  EXPECT_EQ(merge({a1}, {c1, bNew}), (std::vector<Msg>{a1, bNew, c1}));

  // An empty incoming list returns the existing list untouched, duplicates and disorder included.
  const std::vector<Msg> messy{c1, a1, c1};
  int comparisons = 0;
  EXPECT_EQ(merge(messy, {}, &comparisons), messy);
  EXPECT_EQ(comparisons, 0);

  // A duplicate id inside the existing list keeps its first position with the later value.
  const Msg a2{"a", 1, "a2"};
  // The existing list first shrinks to a2, b1, then b2 replaces b1; their orders 1 and 3 keep that
  // sequence.
  EXPECT_EQ(merge({a1, b1, a2}, {b2}), (std::vector<Msg>{a2, b2}));
}

TEST(ConversationRefreshPolicy, Throttle) {
  const Instant now = Instant::fromReference(1000);
  // Builds a state whose last attempt lies the given number of seconds before now; no value means
  // no attempt yet.
  auto state = [&](std::optional<double> ago) {
    ConversationRefreshState s;
    if (ago) s.lastAttemptAt = now.addingSeconds(-*ago);
    return s;
  };
  using R = ConversationRefreshReason;
  // The wait applies to chatBecameVisible with true as the second argument: 1.9 seconds is too
  // soon and exactly 2.0 is enough. With false, or for appBecameActive, 0.1 seconds does not hold
  // the refresh back.
  EXPECT_FALSE(ConversationRefreshPolicy::shouldRefresh(R::chatBecameVisible, true, state(1.9), now));
  EXPECT_TRUE(ConversationRefreshPolicy::shouldRefresh(R::chatBecameVisible, true, state(2.0), now));
  EXPECT_TRUE(ConversationRefreshPolicy::shouldRefresh(R::chatBecameVisible, true, state(std::nullopt), now));
  EXPECT_TRUE(ConversationRefreshPolicy::shouldRefresh(R::chatBecameVisible, false, state(0.1), now));
  EXPECT_TRUE(ConversationRefreshPolicy::shouldRefresh(R::appBecameActive, true, state(0.1), now));
  // The last success was 100 seconds ago but the last attempt only half a second ago, and the
  // attempt decides. Failed attempts are therefore throttled as well.
  ConversationRefreshState withOthers = state(0.5);
  withOthers.lastSuccessAt = now.addingSeconds(-100);
  EXPECT_FALSE(ConversationRefreshPolicy::shouldRefresh(R::chatBecameVisible, true, withOthers, now));
}

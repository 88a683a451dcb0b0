// The VM chooser's sections, search filter and keyboard order.

#include <gtest/gtest.h>

#include "App/Conversation/VMChooserRules.h"

using namespace orvek;

namespace {

using DrevanWire::VMShareKind;

// The rules are called with this local struct directly, so they have to be generic over the
// element type.
struct Choice {
  std::string vmName;
  std::string subtitle;
  VMShareKind shareKind = VMShareKind::own;
  std::optional<platform::Instant> lastActivity;
};

// A fixed present makes every age exact and independent of the clock.
const platform::Instant kNow = platform::Instant::fromReference(10'000'000);
constexpr double kDay = 86'400;

// Without daysAgo the activity stays unset, which is not the same as 0, an activity right at kNow.
Choice vm(std::string name, VMShareKind kind, std::optional<double> daysAgo = {}, std::string subtitle = {}) {
  Choice c{std::move(name), std::move(subtitle), kind, std::nullopt};
  if (daysAgo) c.lastActivity = kNow.addingSeconds(-*daysAgo * kDay);
  return c;
}

std::vector<std::string> names(const std::vector<Choice>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(c.vmName);
  return out;
}

// Flattens a section to plain values; the defaulted comparison makes one EXPECT_EQ check id,
// title, members and their order.
struct Shown {
  std::string id;
  std::string title;
  std::vector<std::string> names;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> shown(const std::vector<Choice>& candidates) {
  std::vector<Shown> out;
  for (const auto& s : orvek::VMChooserRules::sections(candidates, kNow)) out.push_back({s.id, s.title, names(s.choices)});
  return out;
}

TEST(VMChooserRules, Sections) {
  // Fewer than eight: no recent section, the host's order within each kind.
  std::vector<Choice> seven;
  // Even i are own and odd i are team, with names counting down from z7, so a sort by name would
  // show. Each one is active at kNow, so only the count of seven keeps the recent section away.
  for (int i = 0; i < 7; ++i) seven.push_back(vm("z" + std::to_string(7 - i), i % 2 ? VMShareKind::team : VMShareKind::own, 0));
  EXPECT_EQ(shown(seven), (std::vector<Shown>{{"own", "Your VMs", {"z7", "z5", "z3", "z1"}},
                                              {"team", "Team", {"z6", "z4", "z2"}}}));

  // Eight without activity: no recent section and no name sort.
  std::vector<Choice> undated;
  // Names count down from u8 to u1, so sorting them would break the match with the host's order.
  for (int i = 0; i < 8; ++i) undated.push_back(vm("u" + std::to_string(8 - i), VMShareKind::direct));
  EXPECT_EQ(shown(undated), (std::vector<Shown>{{"direct", "Shared with you", names(undated)}}));

  // Two within the week and four older: the recent section is raised to five; the rest sorted by name, digits by
  // value.
  const std::vector<Choice> mixed = {
      vm("vm10", VMShareKind::own),     vm("a", VMShareKind::own, 1),     vm("b", VMShareKind::team, 2),
      vm("c", VMShareKind::own, 10),    vm("d", VMShareKind::own, 20),    vm("e", VMShareKind::direct, 30),
      vm("f", VMShareKind::own, 40),    vm("vm9", VMShareKind::own),
  };
  // a and b are one and two days old; c, d and e (10, 20 and 30 days) fill the section up to five.
  // That empties the team and direct kinds, whose sections then vanish. f at 40 days joins the
  // undated VMs, and vm9 comes before vm10, which a plain text comparison would reverse.
  EXPECT_EQ(shown(mixed), (std::vector<Shown>{{"recent", "Recent", {"a", "b", "c", "d", "e"}},
                                              {"own", "Your VMs", {"f", "vm9", "vm10"}}}));

  // Thirty within the week: twenty recent, ten under their kind, sorted by name.
  std::vector<Choice> thirty;
  // Ages run from 0 to 2.9 days in host order, so the twenty newest are n0 to n19 and n20 to n29
  // are left over.
  for (int i = 0; i < 30; ++i) thirty.push_back(vm("n" + std::to_string(i), VMShareKind::own, i * 0.1));
  const auto many = orvek::VMChooserRules::sections(thirty, kNow);
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].choices.size(), 20u);
  EXPECT_EQ(names(many[1].choices).front(), "n20");
  EXPECT_EQ(names(many[1].choices).back(), "n29");

  // Equal dates keep the host's order; the keyboard order follows the sections.
  std::vector<Choice> tied;
  // All eight are one day old, so the dates alone cannot order them.
  for (int i = 0; i < 8; ++i) tied.push_back(vm("t" + std::to_string(i), VMShareKind::own, 1));
  EXPECT_EQ(names(orvek::VMChooserRules::orderedChoices(tied, kNow)),
            (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
}

// The activity and name orders are computed once for the whole list and reused for each query;
// sectioning the matching indices with them must give what sectioning the filtered list gives.
TEST(VMChooserRules, SectionsOfASearchFromTheWholeListsOrdersMatchThoseOfTheSearchedList) {
  // Mixed kinds, dates inside and outside the week, ties and names whose digits sort by value.
  std::vector<Choice> all;
  for (int i = 0; i < 40; ++i) {
    const auto kind = i % 3 == 0 ? VMShareKind::team : (i % 3 == 1 ? VMShareKind::own : VMShareKind::direct);
    std::optional<double> daysAgo;
    // Every fourth entry stays undated. The others are 0, 3, 6, 9 or 12 days old, so the values
    // fall on both sides of a week and repeat often enough to give ties.
    if (i % 4 != 0) daysAgo = (i % 5) * 3.0;
    all.push_back(vm((i % 2 ? "web" : "db") + std::to_string(40 - i), kind, daysAgo, i % 7 ? "#api" : "#batch"));
  }
  const auto byActivity = orvek::VMChooserRules::byActivity(all);
  const auto byName = orvek::VMChooserRules::byName(all);
  // These match 40, 20, 5, 6, 13, 0 and 0 entries, so results fall below and above the eight
  // needed for a recent section, and empty results are covered too.
  for (const char* query : {"", "web", "db1", "#batch", "3", "web4", "nothing"}) {
    const auto needle = orvek::VMChooserRules::searchNeedle(query);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Name and subtitle are joined by a blank and lowercased to find matches independently of
      // filter(). An empty needle is found at position 0, so it keeps every entry.
      if (orvek::VMChooserRules::lowercased(all[i].vmName + " " + all[i].subtitle).find(needle) != std::string::npos) {
        at.push_back(i);
      }
    }
    std::vector<Shown> fromIndices;
    for (const auto& s : orvek::VMChooserRules::sectionsAt(all, at, kNow, byActivity, byName)) {
      std::vector<std::string> members;
      // Members are positions in the whole list, not in the list of matches.
      for (const auto i : s.members) members.push_back(all[i].vmName);
      fromIndices.push_back({s.id, s.title, members});
    }
    EXPECT_EQ(fromIndices, shown(orvek::VMChooserRules::filter(all, query))) << query;
  }
}

TEST(VMChooserRules, Filter) {
  const std::vector<Choice> candidates = {vm("Dev-Box", VMShareKind::own, {}, "#web #api"),
                                          vm("prod", VMShareKind::team, {}, "#Deploy")};
  // A query of blanks alone filters nothing out.
  EXPECT_EQ(names(orvek::VMChooserRules::filter(candidates, "   ")), names(candidates));
  // Blanks around the query are dropped and case is ignored.
  EXPECT_EQ(names(orvek::VMChooserRules::filter(candidates, " DEV ")), (std::vector<std::string>{"Dev-Box"}));
  EXPECT_EQ(names(orvek::VMChooserRules::filter(candidates, "deploy")), (std::vector<std::string>{"prod"}));
  // Neither name holds "#", so both matches come from the subtitles.
  EXPECT_EQ(names(orvek::VMChooserRules::filter(candidates, "#")), names(candidates));
  EXPECT_TRUE(orvek::VMChooserRules::filter(candidates, "nothing").empty());
}

}  // namespace

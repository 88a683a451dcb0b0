// The model switcher sheet's filters, show-all button, row marks and profile footers.
#include <gtest/gtest.h>

#include "App/Composer/ModelSwitcher.h"

using namespace orvek;

namespace {

// Checks the sheet's rules as plain functions, without a widget or a scheduler. Small model and
// profile lists go through tables of cases, and each row gives the inputs with the list, button
// title or footer they must produce. The list and its button are asked with the same inputs, so a
// change that makes them disagree fails on the named case.
DrevanModelInfo m(std::string id, std::int64_t tier = 0, bool ready = true, std::optional<std::string> source = {}) {
  DrevanModelInfo info;
  info.id = std::move(id);
  info.tier = tier;
  info.ready = ready;
  info.source = std::move(source);
  return info;
}

std::vector<std::string> switcherIds(const std::vector<DrevanModelInfo>& list) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x.id);
  return out;
}

TEST(ModelSwitcherRulesTest, FiltersAndShowAll) {
  // "claude" has "gpt" only in its source, and "huge" is both tier 2 and not ready, so each rule
  // can be seen apart.
  const std::vector<DrevanModelInfo> models = {m("gpt-5"), m("claude", 0, true, std::string("via gpt proxy")),
                                               m("big", 2), m("huge", 2, false)};
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::string query;
    bool showAll;
    std::vector<std::string> expected;
    std::optional<std::string> button;
  };
  // Collapsed, the two tier 2 models are hidden, hence "2 more". With "big" active it is listed
  // anyway and only "huge" is left to count. A query that is not blank searches all tiers and
  // removes the button.
  const std::vector<Case> cases = {
      {"collapsed", std::nullopt, "", false, {"gpt-5", "claude"}, "Show all models (2 more)"},
      {"spaces count as empty", std::nullopt, "  ", false, {"gpt-5", "claude"}, "Show all models (2 more)"},
      {"expanded", std::nullopt, "", true, {"gpt-5", "claude", "big", "huge"}, "Show fewer models"},
      {"active tier 2 listed, not counted", "big", "", false, {"gpt-5", "claude", "big"}, "Show all models (1 more)"},
      {"query in capitals finds id and source", std::nullopt, "GPT", false, {"gpt-5", "claude"}, std::nullopt},
      {"query ignores tier", std::nullopt, "hu", false, {"huge"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switcherIds(ModelSwitcherRules::visibleModels(models, c.active, c.query, c.showAll)), c.expected) << c.name;
    EXPECT_EQ(ModelSwitcherRules::showAllTitle(models, c.active, c.query, c.showAll), c.button) << c.name;
  }
  // The only tier 2 model is active and so already listed; with nothing hidden there is no button.
  EXPECT_EQ(ModelSwitcherRules::showAllTitle({m("only", 2)}, std::string("only"), "", false), std::nullopt);
  EXPECT_EQ(ModelSwitcherRules::noMatchText({}, ""), "No models match \u201c\u201d");
  // Being active wins over being unavailable: the same model gets the checkmark here and
  // "unavailable" once it is not active.
  EXPECT_EQ(ModelSwitcherRules::rowMark(m("huge", 2, false), std::string("huge")), "checkmark");
  EXPECT_EQ(ModelSwitcherRules::rowMark(m("huge", 2, false), std::nullopt), "unavailable");
  EXPECT_EQ(ModelSwitcherRules::rowMark(m("gpt-5"), std::nullopt), std::nullopt);
}

TEST(ModelSwitcherRulesTest, ProfileFooterTable) {
  const std::vector<DrevanProfile> profiles = {DrevanProfile{.name = "fast"}};
  struct Case {
    const char* name;
    std::optional<std::string> active;
    bool edited;
    std::string changes;
    std::string footer;
    bool update;
    bool actions;
  };
  // "gone" is not in the profile list, which is what makes it deleted. Without a listed active
  // profile the edited flag brings no update or revert, though the actions still show.
  const std::vector<Case> cases = {
      {"none", std::nullopt, true, "", "Not saved as a profile.", false, true},
      {"saved", "fast", false, "", "Switching takes on the profile's model, reasoning, tools and system prompt.", false,
       false},
      {"edited with changes", "fast", true, "A \u2192 B", "Differs from \u201cfast\u201d: A \u2192 B.", true, true},
      {"edited without changes", "fast", true, "", "Settings differ from \u201cfast\u201d.", true, true},
      {"deleted", "gone", true, "", "\u201cgone\u201d was deleted.", false, true},
  };
  for (const auto& c : cases) {
    const auto section = ModelSwitcherRules::profileSection(profiles, c.active, c.edited, c.changes);
    EXPECT_EQ(section.footer, c.footer) << c.name;
    EXPECT_EQ(section.showsUpdate, c.update) << c.name;
    EXPECT_EQ(section.showsRevert, c.update) << c.name;
    EXPECT_EQ(section.showsActions, c.actions) << c.name;
  }
}

}  // namespace

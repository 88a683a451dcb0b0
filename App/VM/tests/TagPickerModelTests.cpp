// The tag picker's rules: offered options, the create row, the line under the field, and how choosing, removing
// and Return change the host's list.

#include <gtest/gtest.h>

#include "App/VM/TagPickerModel.h"

using namespace orvek;

namespace {

// Checks the tag picker's rules as plain value logic, with no widget and no scheduler. A model is
// built from the chosen tags, the known summaries and the typed text, and its answers are compared
// with tables of cases. Choosing and removing do not change the model: they return a whole new
// list, which the caller stores. The two helpers here build a summary briefly and reduce summaries
// to their names.
TagIntegrationSummary tagPickerSummary(std::string tag, std::vector<std::string> integrations = {}, int more = 0) {
  return TagIntegrationSummary{std::move(tag), std::move(integrations), more};
}

// Keeps the order and any duplicates, so comparing the result checks the sequence of the rows as
// well as which tags are there.
std::vector<std::string> tagPickerTagsOf(const std::vector<TagIntegrationSummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& s : summaries) out.push_back(s.tag);
  return out;
}

TEST(TagPickerModelTests, TagNameRule) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The cases pin a first character from a to z, followed by such letters, digits, underscores or
  // hyphens. The accented letter is refused here, although the add-tag sheet's canCreate accepts
  // it, so the two rules must not be merged.
  for (const auto& c : {Case{"a", true}, Case{"prod", true}, Case{"a1_b-c", true}, Case{"", false}, Case{"1x", false},
                        Case{"-a", false}, Case{"_a", false}, Case{"Prod", false}, Case{"a b", false},
                        Case{"it's", false}, Case{"a;rm", false}, Case{"caf\u00e9", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagPickerModel::isValidTagName(c.name), c.valid);
  }
}

TEST(TagPickerModelTests, OptionsCreateRowAndBottomLineFollowTheQuery) {
  using Form = TagPickerModel::OptionsForm;
  struct Case {
    const char* name;
    TagPickerModel picker;
    std::vector<std::string> options;
    // Name on the expected create row; nullopt means that no such row is offered.
    std::optional<std::string> create;
    Form form;
    std::string bottomLine;
    // What Return would choose; nullopt means that it chooses nothing.
    std::optional<std::string> onReturn;
  };
  const auto ci = tagPickerSummary("ci", {"GitHub", "Linear"}, 3);
  // The braces hold the chosen tags, the known summaries and the query, in that order. "git" finds
  // ci through its integration "GitHub", ignoring case, yet no tag has that name, so a create row
  // is offered as well. "  Prod \n" becomes "prod" before it is compared: the query loses its line
  // break here, while adding() refuses one.
  const std::vector<Case> cases = {
      {"empty query lists every tag not chosen",
       {{"prod"}, {tagPickerSummary("prod"), tagPickerSummary("web")}, ""},
       {"web"}, std::nullopt, Form::list, kTagPickerHint, std::string("web")},
      {"a chosen tag typed with capitals and blanks",
       {{"prod"}, {tagPickerSummary("prod")}, "  Prod \n"},
       {}, std::nullopt, Form::message, "#prod is already on this VM", std::nullopt},
      {"a name breaking the rule",
       {{}, {tagPickerSummary("web")}, "1x"},
       {}, std::nullopt, Form::message, kTagPickerRuleMessage, std::nullopt},
      {"a prefix of a known tag offers it, then the create row",
       {{}, {tagPickerSummary("foobar")}, "foo"},
       {"foobar"}, std::string("foo"), Form::list, kTagPickerHint, std::string("foobar")},
      {"a query matching an integration name",
       {{}, {ci, tagPickerSummary("web")}, "git"},
       {"ci"}, std::string("git"), Form::list, kTagPickerHint, std::string("ci")},
      {"a new name with no known tags",
       {{}, {}, "newtag"},
       {}, std::string("newtag"), Form::list, kTagPickerHint, std::string("newtag")},
      {"no create row for a known tag in another case",
       {{}, {tagPickerSummary("Prod")}, "prod"},
       {"Prod"}, std::nullopt, Form::list, kTagPickerHint, std::string("Prod")},
      {"no create row for a chosen tag even when unknown",
       {{"mine"}, {}, "mine"},
       {}, std::nullopt, Form::message, "#mine is already on this VM", std::nullopt},
      {"nothing known and nothing typed",
       {{}, {}, "   "},
       {}, std::nullopt, Form::nothing, kTagPickerHint, std::nullopt},
      {"the service's order is kept",
       {{}, {tagPickerSummary("zeta"), tagPickerSummary("alpha"), tagPickerSummary("mid")}, ""},
       {"zeta", "alpha", "mid"}, std::nullopt, Form::list, kTagPickerHint, std::string("zeta")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tagPickerTagsOf(c.picker.filteredSummaries()), c.options);
    const auto create = c.picker.createCandidate();
    EXPECT_EQ(create ? std::optional<std::string>(create->tag) : std::nullopt, c.create);
    if (create) {
      // The create row is a summary like the others but must claim no integrations, since the tag
      // does not exist yet.
      EXPECT_TRUE(create->integrations.empty());
      EXPECT_EQ(create->more, 0);
    }
    EXPECT_EQ(c.picker.optionsForm(), c.form);
    EXPECT_EQ(c.picker.bottomLine(), c.bottomLine);
    // The first listed option wins, then the create row, then nothing: "foo" gives "foobar" when
    // that is known, and "newtag" gives itself when nothing matches.
    EXPECT_EQ(c.picker.submitChoice(), c.onReturn);
  }
}

TEST(TagPickerModelTests, ChoosingAndRemovingWriteWholeSortedLists) {
  struct Case {
    const char* name;
    std::vector<std::string> selected;
    std::string raw;
    // nullopt means that there is no change to write, which differs from an empty list.
    std::optional<std::vector<std::string>> next;
  };
  // Adding sorts the whole result, not just the new entry: {"web", "ci"} with "api" becomes api,
  // ci, web. The trailing line break of "prod\n" survives the trimming, and the name then fails
  // the rule.
  const std::vector<Case> cases = {
      {"appended then sorted by code point", {"web", "ci"}, "api", std::vector<std::string>{"api", "ci", "web"}},
      {"blanks and tabs trimmed, capitals lowered", {"web"}, " \tProd ", std::vector<std::string>{"prod", "web"}},
      {"already chosen", {"prod"}, "prod", std::nullopt},
      {"breaks the rule", {}, "it's", std::nullopt},
      {"empty once trimmed", {}, "  ", std::nullopt},
      {"a line break is not trimmed", {}, "prod\n", std::nullopt},
      {"a shorter name sorts by its letters", {"b"}, "a9", std::vector<std::string>{"a9", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query "typed" matches none of the inputs, so an adding() that read the query instead of
    // its argument would fail.
    const TagPickerModel picker{c.selected, {}, "typed"};
    EXPECT_EQ(picker.adding(c.raw), c.next);
  }
  // Unsorted and with a duplicate on purpose: removing "b" drops both copies, and removing an
  // absent name returns the list as it was, neither sorted nor stripped of duplicates.
  const TagPickerModel picker{{"b", "a", "b", "c"}, {}, ""};
  EXPECT_EQ(picker.removing("b"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(picker.removing("zz"), (std::vector<std::string>{"b", "a", "b", "c"}));
}

TEST(TagPickerModelTests, ChoosingACapitalisedKnownTagKeepsItsOption) {
  TagPickerModel picker{{}, {tagPickerSummary("Prod")}, ""};
  const auto next = picker.adding("Prod");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, std::vector<std::string>{"prod"});
  // Stored by hand, as the host would do, because adding() returns the list without changing the
  // model.
  picker.selectedTags = *next;
  // The exclusion compares exactly: "Prod" is still offered.
  EXPECT_EQ(tagPickerTagsOf(picker.filteredSummaries()), std::vector<std::string>{"Prod"});
}

TEST(TagPickerModelTests, IntegrationsText) {
  struct Case {
    const char* name;
    TagIntegrationSummary summary;
    // Selects the wording for a tag without integrations: a known tag has none, a new one has none
    // yet.
    bool create;
    std::string text;
    bool placeholder;
  };
  const std::vector<Case> cases = {
      {"names and more", tagPickerSummary("ci", {"GitHub", "Linear"}, 3), false, "GitHub, Linear +3", false},
      {"names only", tagPickerSummary("ci", {"GitHub", "Linear"}, 0), false, "GitHub, Linear", false},
      {"option without integrations", tagPickerSummary("web"), false, "No integrations", true},
      {"create row", tagPickerSummary("new"), true, "No integrations yet", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails in
    // either case.
    bool placeholder = !c.placeholder;
    EXPECT_EQ(TagPickerModel::integrationsText(c.summary, c.create, &placeholder), c.text);
    EXPECT_EQ(placeholder, c.placeholder);
  }
}

}  // namespace

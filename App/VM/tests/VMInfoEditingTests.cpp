// The small editors of the VM info sheet: the add-tag sheet's filter, order, create offer and submission; the emoji
// field's one character; the comment field's single commit per edit.

#include <gtest/gtest.h>

#include "App/VM/VMInfoEditing.h"

using namespace orvek;

namespace {

// Checks the sheet's three small editors as plain values, without widgets or a service.
// AddTagModel narrows the known tags by its query, collects picks through toggle and create, and
// hands them over as one sorted submission. InlineCommentState keeps the text being typed apart
// from the saved one, so that commit can tell whether there is anything to send. EmojiChoice holds
// no state in these tests: text goes in and the kept character comes out.
std::vector<std::string> tagsOf(const std::vector<TagIntegrationSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.tag);
  return out;
}

TEST(AddTagModel, FilterOrderAndCreateOffer) {
  AddTagModel sheet{{"prod"},
                    {{"zeta", {}, 0}, {"prod", {"slack"}, 0}, {"Alpha", {"github"}, 2}, {"beta", {"slack", "linear"}, 0}},
                    {},
                    ""};
  // Grouping comes before the name: prod would sort ahead of zeta, but it is already applied and
  // so goes last.
  EXPECT_EQ(tagsOf(sheet.filteredSummaries()), (std::vector<std::string>{"Alpha", "beta", "zeta", "prod"}))
      << "not applied first, each group by name ignoring case";
  sheet.query = "SLACK";
  EXPECT_EQ(tagsOf(sheet.filteredSummaries()), (std::vector<std::string>{"beta", "prod"})) << "by integration";

  // The query is trimmed and lowered before the test, so " Deploy-Prod " passes. "prod" and
  // "ALPHA" have a valid form and are refused because a tag of that name, ignoring case, is
  // already known.
  const struct {
    const char* query;
    bool offers;
  } creates[] = {{" Deploy-Prod ", true}, {"ab-c_9", true}, {"1abc", false}, {"-abc", false}, {"my tag", false},
                 {"a.b", false},          {"\u6f22\u5b57", false}, {"prod", false}, {"ALPHA", false}, {"", false},
                 // Lower-case letters of any script; a letter without case passes only as the first character's
                 // letter test, never the scalar test.
                 {"caf\u00e9", true},    {"\u00e9t\u00e9-2", true}, {"\u0434\u0435\u043f\u043b\u043e\u0439", true},
                 {"\u00c9T\u00c9", true}, {"a\u6f22", false},  {"\u00e9\u00b2", false}};
  for (const auto& c : creates) {
    sheet.query = c.query;
    EXPECT_EQ(sheet.canCreate(), c.offers) << c.query;
  }
  sheet.query = "alpha";
  EXPECT_EQ(tagsOf(sheet.filteredSummaries()), (std::vector<std::string>{"Alpha"})) << "the listed row remains";

  sheet.query = " Deploy-Prod ";
  // Picks the cleaned name and empties the query. The new tag goes into the submission but not
  // into the known summaries, which is why four rows are listed afterwards.
  sheet.create();
  EXPECT_EQ(sheet.query, "");
  EXPECT_EQ(sheet.submission(), (std::vector<std::string>{"deploy-prod"}));
  EXPECT_EQ(sheet.filteredSummaries().size(), 4u) << "the list shows every tag again";

  // Applied rows ignore clicks; picking is a toggle; the submission is sorted by code point.
  sheet.toggle("prod");
  sheet.toggle("zeta");
  sheet.toggle("beta");
  sheet.toggle("Alpha");
  sheet.toggle("zeta");
  // The two toggles of zeta cancel out and prod was never taken. Alpha keeps its capital because a
  // listed tag is submitted as it is spelled, whereas create lowers the name; capitals sort first
  // by code point.
  EXPECT_EQ(sheet.submission(), (std::vector<std::string>{"Alpha", "beta", "deploy-prod"}));

  // The count is one more item after the same separator. It is left out at zero and stands alone,
  // with no separator before it, when there are no names.
  EXPECT_EQ(AddTagModel::integrationSummaryText({"slack", "github"}, 2), "slack \u00b7 github \u00b7 +2 more");
  EXPECT_EQ(AddTagModel::integrationSummaryText({"slack"}, 0), "slack");
  EXPECT_EQ(AddTagModel::integrationSummaryText({}, 3), "+3 more");

  sheet.query = "  nothing ";
  // The message quotes the query with its blanks, not the trimmed form used for matching.
  EXPECT_EQ(sheet.emptyText(), "No tags match \u201c  nothing \u201d. Type above to create a new tag.");
  EXPECT_EQ(AddTagModel{}.emptyText(), "You don\u2019t have any tags yet. Type above to create one.");
}

TEST(EmojiChoice, KeepsOneCharacter) {
  // What is kept is the last character as a reader sees it, which may be several code points: a
  // flag is two regional indicators, and the family is three emoji held together by joiners.
  // Cutting at the last code point would leave half a flag.
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"ab", "b"},
      {"a", "a"},
      {"", ""},
      {"a\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA"},                                           // a flag
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},  // a family
      {"x\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"},                                           // skin tone
  };
  for (const auto& c : cases) EXPECT_EQ(EmojiChoice::keepLastCharacter(c.typed), c.kept) << c.typed;
  // The preview is the first of the three arguments that is not empty.
  EXPECT_EQ(EmojiChoice::preview("", "", "\U0001F680"), "\U0001F680");
  EXPECT_EQ(EmojiChoice::preview("", "\U0001F40D", "\U0001F680"), "\U0001F40D");
  EXPECT_EQ(EmojiChoice::preview("a", "\U0001F40D", "\U0001F680"), "a");
  EXPECT_EQ(EmojiChoice::trimmed(" \n"), "");
}

TEST(InlineCommentState, OneCommitPerEdit) {
  InlineCommentState field;
  field.savedChanged("old");
  EXPECT_EQ(field.text, "old");
  field.focused = true;
  field.text = "  new one  ";
  field.savedChanged("from elsewhere");
  EXPECT_EQ(field.text, "  new one  ") << "a saved change while typing is ignored";
  // Commit trims the text and remembers the result as the saved value. The second commit then
  // finds no difference and returns nullopt, so Return followed by focus loss sends one command.
  EXPECT_EQ(field.commit(), std::optional<std::string>("new one"));  // Return
  field.focused = false;
  EXPECT_EQ(field.commit(), std::nullopt) << "the focus loss after Return commits nothing more";
  EXPECT_EQ(field.text, "new one");

  field.focused = true;
  field.text = "typed";
  // Goes back to the last committed "new one", not to "from elsewhere", which arrived during the
  // typing and was ignored.
  field.revert();  // Escape
  field.focused = false;
  EXPECT_EQ(field.commit(), std::nullopt);
  EXPECT_EQ(field.text, "new one");

  field.text = "";
  // An empty string is a real commit that clears the comment; nullopt is the answer that means
  // nothing to send.
  EXPECT_EQ(field.commit(), std::optional<std::string>("")) << "clearing commits the empty comment";
  field.savedChanged(" spaced ");
  // The trimmed text is compared with the saved value as stored, so " spaced " differs from
  // "spaced" and is sent although nobody typed.
  EXPECT_EQ(field.commit(), std::optional<std::string>("spaced")) << "a stored blank edge goes out trimmed";
}

}  // namespace

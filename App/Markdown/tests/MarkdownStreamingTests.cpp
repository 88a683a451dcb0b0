// A growing reply drawn as it will end: the open spans of its last block closed, nothing else changed.

#include <gtest/gtest.h>

#include <string>

#include "App/Markdown/MarkdownInline.h"
#include "App/Markdown/MarkdownStreaming.h"

namespace orvek {
namespace {

// Rows whose two texts are equal matter as much as the others: they pin down where nothing may be
// added.
TEST(MarkdownStreamingTest, OpenSpansOfTheLastBlockAreClosed) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // Closers go innermost first, so "**bold and *it" gains "*" and then "**". A half-arrived closer
  // is completed: "**Cancel the s*" gains one star, not two. A closer goes before trailing space,
  // since Markdown does not accept one that follows a space. An opener with no text yet is
  // dropped, as there is nothing to style.
  const Case cases[] = {
      {"strong in a list item", "3. Done\n4. **Cancel the s", "3. Done\n4. **Cancel the s**"},
      {"emphasis", "a *quiet", "a *quiet*"},
      {"underscores", "see __notes", "see __notes__"},
      {"strikethrough", "~~old", "~~old~~"},
      {"code span", "run `git sta", "run `git sta`"},
      {"double backticks", "``a ` b", "``a ` b``"},
      {"strong inside code is code", "`**x", "`**x`"},
      {"code ending in a backtick stays open", "``/`", "``/`"},
      {"strong around code", "**run `ls", "**run `ls`**"},
      {"no closer after a thematic break", "*a\n***", "*a\n***"},
      {"nested", "**bold and *it", "**bold and *it***"},
      {"closer still arriving", "**Cancel the s*", "**Cancel the s**"},
      {"before trailing space", "**Cancel the ", "**Cancel the** "},
      {"before a trailing line break", "a **b\n", "a **b**\n"},
      {"an opener with nothing after it", "4. **", "4. "},
      {"an opener after a space", "go **", "go "},
      {"code opener at the end", "a **b `", "a **b** "},
      {"a paragraph ended by a blank line", "a **b\n\n", "a **b\n\n"},
      {"all closed", "a **b** c *d* `e`", "a **b** c *d* `e`"},
      {"bullet marker", "* item", "* item"},
      {"thematic break", "***", "***"},
      {"intraword underscore", "snake_case_name", "snake_case_name"},
      {"escaped", "\\*not", "\\*not"},
      {"earlier paragraph untouched", "**a\n\nb", "**a\n\nb"},
      {"earlier list item untouched", "1. **a\n2. b", "1. **a\n2. b"},
      {"inside an open fence", "```\n**x", "```\n**x"},
      {"after a closed fence", "```\nx\n```\n**y", "```\nx\n```\n**y**"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownStreaming::finishOpenSpans(c.text), c.shown) << c.name;
  }
}

// What the reader sees of the growing item: its text in bold, with no markers, at every length.
TEST(MarkdownStreamingTest, EveryPrefixOfAStrongSpanRendersWithoutItsMarkers) {
  const std::string reply = "**Cancel the stream** now";
  // Starts at 3 because the first two bytes are only the opener and leave no text to check. Length
  // 20 holds half the closer, 21 all of it.
  for (std::size_t n = 3; n <= reply.size(); ++n) {
    const auto shown = MarkdownInline::render(MarkdownStreaming::finishOpenSpans(reply.substr(0, n)));
    EXPECT_EQ(shown.text.find('*'), std::string::npos) << reply.substr(0, n) << " → " << shown.text;
    // Stops the test here on an empty result, since front() below needs at least one run.
    ASSERT_FALSE(shown.runs.empty());
    // Only the first run must be bold: beyond 21 bytes the plain " now" follows it.
    EXPECT_TRUE(shown.runs.front().styles & MarkdownRun::strong) << reply.substr(0, n);
  }
}

}  // namespace
}  // namespace orvek

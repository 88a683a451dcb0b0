/*
 * Runs a table of Markdown inputs through markdownPreviewText and markdownSnippetText and expects
 * the same single line of plain text from both. One expected value serves both calls, so a change
 * to the output of either function alone fails the test.
 */
#include "App/Markdown/MarkdownPreview.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MarkdownPreview, ShowsWhatTheFormattedTextShowsOnOneLineWithoutItsMarkers) {
  // The name appears only in failure messages. The cases cover inline markup, blocks, white space
  // and empty input.
  const struct {
    const char* name;
    std::string markdown;
    std::string expected;
  } cases[] = {
      {"plain text", "Deploy finished.", "Deploy finished."},
      {"emphasis, code and links",
       "**Fixed** the _flaky_ `cache` test, see [the log](https://example.com/log).",
       "Fixed the flaky cache test, see the log."},
      {"an image gives its alt text", "Here is the build log: ![network diagram](diagram.png) done",
       "Here is the build log: network diagram done"},
      {"a heading and a list", "## Steps\n\n- warm the cache\n- run the suite", "Steps warm the cache run the suite"},
      {"fenced code without fences or language", "Try this:\n\n```swift\nlet value0 = 1\n```\nthen run it.",
       "Try this: let value0 = 1 then run it."},
      {"a quote", "> careful here", "careful here"},
      {"a table", "| a | b |\n|---|---|\n| 1 | 2 |", "a b 1 2"},
      {"a rule gives nothing", "above\n\n---\n\nbelow", "above below"},
      {"white space runs together", "  one\n\n\ttwo   three  ", "one two three"},
      {"nothing", "", ""},
      {"markup stays text", "<b>not bold</b> & co", "<b>not bold</b> & co"},
      {"search marks stay around their words", "see **\x02bold\x03** and [\x02docs\x03](x)",
       "see \x02bold\x03 and \x02docs\x03"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::markdownPreviewText(c.markdown), c.expected) << c.name;
    // The suffix "(kept)" in the message tells a failure of this function from one of the call
    // above.
    EXPECT_EQ(orvek::markdownSnippetText(c.markdown), c.expected) << c.name << " (kept)";
  }
}

}  // namespace

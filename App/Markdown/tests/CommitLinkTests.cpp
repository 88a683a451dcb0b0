/*
 * Checks which words count as commit hashes and how they become orvek-commit: links, on two paths.
 * One edits the runs of already rendered text in place and considers code spans only; the other
 * rewrites Markdown source, where the characters around a hash decide. Both rest on the same hash
 * rule, which is also applied when a hash is read back out of a link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Markdown/CommitLinks.h"
#include "App/Markdown/MarkdownInline.h"

namespace {

using orvek::MarkdownAttributedText;
using orvek::MarkdownRun;

// A hash is lowercase hex holding at least one digit and one letter, so 1234567 and abcdefa both
// fail. Lengths 7 and 40 pass, while 6, 14, 39 and 41 do not.
TEST(CommitHashRule, WholeTextIsAHashTable) {
  const std::string forty = "0123456789abcdef0123456789abcdef01234567";
  const struct {
    std::string text;
    bool hash;
  } cases[] = {
      {"abc1234", true},       {"ABC1234", false},          {"1234567", false},        {"abcdefa", false},
      {"abc12345678901", false}, {forty, true},             {forty.substr(0, 39), false}, {forty + "8", false},
      {"abc_1234", false},     {"abc123", false},           {"abc1234 ", false},       {"abc/1234", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::isCommitHash(c.text), c.hash) << c.text;
  // abc_1234 is one word of eight bytes, so prose holding it holds no hash.
  EXPECT_FALSE(orvek::textContainsCommitHash("see abc_1234 here"));
}

// The prefix is matched case-sensitively and what follows must itself pass the hash rule: abc123
// fails with six characters, //abc1234 because of its slashes.
TEST(CommitHashRule, HashOfACommitLinkTable) {
  const struct {
    std::string url;
    std::optional<std::string> hash;
  } cases[] = {
      {"orvek-commit:abc1234", "abc1234"},
      {"ORVEK-COMMIT:abc1234", std::nullopt},
      {"orvek-commit://abc1234", std::nullopt},
      {"orvek-commit:abc123", std::nullopt},
      {"orvek-commit:", std::nullopt},
      {"https://x.org/abc1234", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::commitHash(c.url), c.hash) << c.url;
}

// One run per piece: (text, styles, link).
MarkdownAttributedText attributed(const std::vector<std::tuple<std::string, std::uint8_t, std::string>>& pieces) {
  MarkdownAttributedText t;
  for (const auto& [text, styles, link] : pieces) {
    MarkdownRun run;
    // Taken before the text is appended, so runs adjoin without gaps: "fix " covers bytes 0 to 3
    // and abc1234 starts at 4.
    run.start = t.text.size();
    run.length = text.size();
    run.styles = styles;
    run.link = link;
    t.text += text;
    t.runs.push_back(run);
  }
  return t;
}

TEST(CommitHashRule, AttributedLinkifierLinksOnlyCodeSpansThatAreAHash) {
  auto t = attributed({{"fix ", 0, ""},
                       {"abc1234", MarkdownRun::code, ""},
                       {" and ", 0, ""},
                       {"git show abc1234", MarkdownRun::code, ""},
                       {" and ", 0, ""},
                       {"def5678", MarkdownRun::code, "https://x.org"},
                       {" prose abc9999", 0, ""}});
  orvek::linkifyCommitHashes(t);
  // Linking neither splits nor merges runs, so the indices below still match the pieces above.
  ASSERT_EQ(t.runs.size(), 7u);
  EXPECT_EQ(t.runs[1].link, "orvek-commit:abc1234");
  EXPECT_EQ(t.runs[3].link, "");               // a command holding a hash
  EXPECT_EQ(t.runs[5].link, "https://x.org");  // already a link
  EXPECT_EQ(t.runs[6].link, "");               // prose is linked in the Markdown source, not here
}

// A single dot blocks a link when a word follows it, but not at the end of a sentence; a double
// dot is a range, and both its ends are linked.
TEST(CommitHashRule, MarkdownNeighbourRulesTable) {
  const struct {
    std::string text;
    std::string linked;
  } cases[] = {
      {"abc1234", "[abc1234](orvek-commit:abc1234)"},
      {"(abc1234)", "([abc1234](orvek-commit:abc1234))"},
      {"Done in abc1234.", "Done in [abc1234](orvek-commit:abc1234)."},
      {"abc1234.txt", "abc1234.txt"},
      {"/abc1234 #abc1234 -abc1234 .abc1234", "/abc1234 #abc1234 -abc1234 .abc1234"},
      {"abc1234@ abc1234/ abc1234- abc1234%", "abc1234@ abc1234/ abc1234- abc1234%"},
      {"abc1234..def5678", "[abc1234](orvek-commit:abc1234)..[def5678](orvek-commit:def5678)"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::linkifyCommitHashes(std::string_view(c.text)), c.linked) << c.text;
}

}  // namespace

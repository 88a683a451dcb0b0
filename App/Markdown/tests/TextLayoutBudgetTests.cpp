#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <string>
#include <vector>

#include "App/Markdown/TextLayoutBudget.h"

namespace {

namespace Budget = orvek::TextLayoutBudget;

std::string lines(int n, const std::string& prefix = "l") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += "\n";
    out += prefix + std::to_string(i);
  }
  return out;
}

TEST(TextLayoutBudgetSplitLines, AgreesWithAByteScanAtEveryLength) {
  // Every length up to 70 bytes and several spacings of line breaks, including a break on the last byte, two in a
  // row and none at all; a carriage return stays in its line.
  for (std::size_t length = 0; length <= 70; ++length) {
    for (std::size_t every : {1u, 2u, 7u, 15u, 16u, 17u, 100u}) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += (i + 1) % every == 0 ? '\n' : (i % 5 == 0 ? '\r' : 'x');
      std::vector<std::string_view> expected;
      std::size_t start = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        expected.push_back(std::string_view(text).substr(start, i - start));
        start = i + 1;
      }
      expected.push_back(std::string_view(text).substr(start));
      EXPECT_EQ(Budget::splitLines(text), expected) << "length " << length << ", every " << every;
    }
  }
}

TEST(TextLayoutBudgetGroups, TenLinesPerGroup) {
  EXPECT_EQ(Budget::lineGroups(lines(10)), std::vector<std::string>{lines(10)});
  const auto eleven = Budget::lineGroups(lines(11));
  ASSERT_EQ(eleven.size(), 2u);
  EXPECT_EQ(eleven[0], lines(10));
  EXPECT_EQ(eleven[1], "l10");
  // Ten lines and a final line break are eleven lines, the last empty.
  const auto trailing = Budget::lineGroups(lines(10) + "\n");
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_EQ(trailing[1], "");
  EXPECT_EQ(Budget::lineGroups(""), std::vector<std::string>{""});
}

TEST(TextLayoutBudgetCap, TakesWholeLinesWithinBothLimits) {
  const auto small = Budget::cap("a\nb", 600);
  EXPECT_EQ(small.head, "a\nb");
  EXPECT_EQ(small.hiddenBytes, 0);

  const auto many = Budget::cap(lines(700), 600);
  // The head keeps the line feed of its last line.
  EXPECT_EQ(many.head, lines(600) + "\n");
  EXPECT_EQ(many.hiddenLines, std::optional<std::int64_t>(100));
  EXPECT_EQ(many.hiddenBytes, static_cast<std::int64_t>(lines(700).size() - lines(600).size() - 1));

  // A long final line without a line break is cut at 60000 characters.
  const std::string longLine(70000, 'x');
  const auto cut = Budget::cap("a\n" + longLine, 600);
  EXPECT_EQ(cut.head.size(), 60000u);
  // A long middle line ends the head before it.
  const auto before = Budget::cap("a\n" + longLine + "\nb", 600);
  EXPECT_EQ(before.head, "a\n");
  EXPECT_FALSE(before.hiddenLines.has_value());  // more than 64 KiB hidden
}

TEST(TextLayoutBudgetCap, HiddenSummaries) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    std::optional<std::int64_t> lines;
    std::int64_t bytes;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 500, "1 KB more"},
      {std::nullopt, 5000, "4 KB more"},
      {1, 5000, "4 KB more"},
      {1234, 90000, "1,234 more lines"},
      {5, 0, ""},
  };
  for (const auto& c : cases) {
    Budget::Capped capped{"", c.lines, c.bytes};
    EXPECT_EQ(capped.hiddenSummary(), c.summary) << c.bytes;
  }
}

TEST(TextLayoutBudgetChunks, LargeTextsBecomeNegativeIds) {
  EXPECT_TRUE(Budget::isLarge(lines(600)) == false);
  EXPECT_TRUE(Budget::isLarge(lines(601)));
  EXPECT_TRUE(Budget::isLarge(std::string(60001, 'x')));
  // The pieces are views into the text.
  const std::string five = lines(5);
  const auto pieces = Budget::chunks(five, 7);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].first, 7);
  const std::string thousand = lines(1000);
  const auto big = Budget::chunks(thousand, 7);
  // The capped head ends with the line feed of its 600th line: sixty pieces of ten lines and an empty one.
  ASSERT_EQ(big.size(), 61u);
  EXPECT_EQ(big[0].first, -7001);
  EXPECT_EQ(big[59].first, -7060);
  EXPECT_EQ(big[60].second, "");
}

// Lines of `width` ASCII characters, each ended by a line feed.
std::string fedLines(int n, std::size_t width = 10) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(width, 'x') + "\n";
  return out;
}

TEST(TextLayoutBudgetCap, EdgeCases) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::string fourByte = "\xF0\x9F\x98\x80";
  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += fourByte;
  std::string crlf;
  for (int i = 0; i < 700; ++i) crlf += "abc\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxLines;
    std::string head;  // "*" for the whole text
    std::optional<std::int64_t> hiddenLines;
    std::int64_t hiddenBytes;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"empty", "", 600, "", 0, 0, ""},
      {"exactly the line limit", fedLines(600), 600, "*", 0, 0, ""},
      {"one character more", fedLines(600) + "x", 600, fedLines(600), 1, 1, "1 KB more"},
      {"1000 lines ended by line feeds", fedLines(1000), 600, fedLines(600), 400, 4400, "400 more lines"},
      {"1000 lines, the last without", fedLines(999) + std::string(10, 'x'), 600, fedLines(600), 400, 4399,
       "400 more lines"},
      {"one long line", std::string(70000, 'y'), 600, std::string(60000, 'y'), 1, 10000, "9 KB more"},
      {"a long first line is taken whole", std::string(70000, 'y') + "\nmore", 600, std::string(70000, 'y') + "\n",
       1, 4, "1 KB more"},
      {"a second line over the budget", std::string(50000, 'a') + "\n" + std::string(20000, 'b') + "\nc", 600,
       std::string(50000, 'a') + "\n", 2, 20002, "2 more lines"},
      {"line limit 0", "abc\ndef", 0, "", 2, 7, "2 more lines"},
      {"carriage returns do not end lines", crlf, 600, "*", 0, 0, ""},
      {"four-byte characters count as one", wide, 600, "*", 0, 0, ""},
      {"more than 64 KiB hidden", "a\n" + std::string(200000, 'z'), 1, "a\n", std::nullopt, 200000, "195 KB more"},
  };
  for (const auto& c : cases) {
    const auto capped = Budget::cap(c.text, c.maxLines);
    EXPECT_EQ(capped.head, c.head == "*" ? c.text : c.head) << c.name;
    EXPECT_EQ(capped.hiddenLines, c.hiddenLines) << c.name;
    EXPECT_EQ(capped.hiddenBytes, c.hiddenBytes) << c.name;
    EXPECT_EQ(capped.hiddenSummary(), c.summary) << c.name;
  }
  // Carriage returns and line feeds over the character budget are cut at 60000 characters.
  std::string longCrlf;
  for (int i = 0; i < 20000; ++i) longCrlf += "abc\r\n";
  EXPECT_EQ(Budget::cap(longCrlf, 600).head.size(), 15000u * 5);
}

TEST(TextLayoutBudgetCap, SummaryKilobytesRoundDown) {
  for (const auto& [bytes, summary] : std::vector<std::pair<std::int64_t, std::string>>{
           {1024, "1 KB more"}, {1025, "1 KB more"}, {2048, "2 KB more"}, {200000, "195 KB more"}}) {
    EXPECT_EQ((Budget::Capped{"", std::nullopt, bytes}.hiddenSummary()), summary);
  }
}

TEST(TextLayoutBudgetChunks, EdgeCases) {
  // 600 short lines: large, nothing hidden, sixty pieces of ten lines and a last empty one.
  const std::string six = fedLines(600, 3);
  EXPECT_TRUE(Budget::isLarge(six));
  const auto pieces = Budget::chunks(six, 0);
  ASSERT_EQ(pieces.size(), 61u);
  EXPECT_EQ(pieces.front().first, -1);
  EXPECT_EQ(pieces[1].first, -2);
  EXPECT_EQ(pieces.back().second, "");
  EXPECT_EQ(Budget::chunks(six, 3)[1].first, -3002);
  // Large by bytes, yet kept whole: one chunk with a negative id.
  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += "\xF0\x9F\x98\x80";
  const auto one = Budget::chunks(wide, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, -3001);
  // Largeness by bytes and by line feeds.
  std::string edge(60000 - 599, 'x');
  edge += std::string(599, '\n');
  EXPECT_FALSE(Budget::isLarge(edge));
  EXPECT_TRUE(Budget::isLarge(edge + "x"));
  EXPECT_TRUE(Budget::isLarge(std::string(600, '\n')));
  // Line chunks: 9, 10 and 20 line feeds.
  EXPECT_EQ(Budget::lineGroups(std::string(9, '\n')).size(), 1u);
  const auto ten = Budget::lineGroups(fedLines(10, 1));
  ASSERT_EQ(ten.size(), 2u);
  EXPECT_EQ(ten[1], "");
  EXPECT_EQ(Budget::lineGroups(std::string(20, '\n')).size(), 3u);
  EXPECT_EQ(Budget::chunks("", 4), (std::vector<std::pair<std::int64_t, std::string_view>>{{4, ""}}));
}

}  // namespace

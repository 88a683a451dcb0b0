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
  EXPECT_EQ(many.head, lines(600));
  EXPECT_EQ(many.hiddenLines, std::optional<std::int64_t>(100));
  EXPECT_EQ(many.hiddenBytes, static_cast<std::int64_t>(lines(700).size() - lines(600).size()));

  // A long final line without a line break is cut at 60000 characters.
  const std::string longLine(70000, 'x');
  const auto cut = Budget::cap("a\n" + longLine, 600);
  EXPECT_EQ(cut.head.size(), 60000u);
  // A long middle line ends the head before it.
  const auto before = Budget::cap("a\n" + longLine + "\nb", 600);
  EXPECT_EQ(before.head, "a");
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
  ASSERT_EQ(big.size(), 60u);
  EXPECT_EQ(big[0].first, -7001);
  EXPECT_EQ(big[59].first, -7060);
}

}  // namespace

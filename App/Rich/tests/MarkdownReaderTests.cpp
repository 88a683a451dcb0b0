// The Markdown document reader's rules: task-list check boxes, text-size steps, and the links it lets out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Rich/MarkdownDocumentReader.h"
#include "TestSupport/ScratchDefaults.h"

using namespace orvek;

namespace {

const QString kUnchecked = QString(QChar(0x2610));
// Two UTF-16 units: the checked box and U+FE0E, which asks for the text form instead of the emoji.
// The unchecked box has no such second unit.
const QString kChecked = QString(QChar(0x2611)) + QChar(0xFE0E);

TEST(MarkdownTaskMarkers, ReplacesBracketsOfListItemsOnly) {
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {"- [ ] buy milk", "- " + kUnchecked + " buy milk"},
      {"1. [x] done", "1. " + kChecked + " done"},
      {"* [X]", "* " + kChecked},
      {"  - [ ] a", "  - " + kUnchecked + " a"},
      {"-   [ ] x", "-   " + kUnchecked + " x"},
      {"+ [x] plus", "+ " + kChecked + " plus"},
      {"12) [ ] x", "12) " + kUnchecked + " x"},
      {"3a [x] y", "3a " + kChecked + " y"},
      // Any Unicode number: Arabic-Indic digits.
      {QString::fromUtf8("\u0661\u0662. [ ] n"), QString::fromUtf8("\u0661\u0662. ") + kUnchecked + " n"},
      // Not items: no space after the marker, a tab, no space after the brackets, other letters.
      {"-[ ] x", "-[ ] x"},
      {"-\t[ ] x", "-\t[ ] x"},
      {"- [ ]x", "- [ ]x"},
      {"- [y] x", "- [y] x"},
      {"[ ] no marker", "[ ] no marker"},
      {"1 [ ] x", "1 [ ] x"},
  };
  // Only the three bracket characters change; indentation, marker and spacing stay as read. After
  // a number any single character counts as the delimiter, so "3a [x] y" is an item, while "1 [ ]
  // x" has none and is not. The brackets need a space or the end of the line after them, as in "*
  // [X]".
  for (const auto& c : cases) EXPECT_EQ(MarkdownReader::renderTaskListMarkers(c.in), c.out) << c.in.toStdString();
}

TEST(MarkdownTaskMarkers, FencesKeepTheirLinesAndEitherMarkerClosesThem) {
  // The backticks open a fence, so "inside" keeps its brackets. The indented tildes close it
  // although the marker differs, and "after" is replaced. The tildes with four spaces then open a
  // second fence, which is never closed and protects the last line.
  const QString text = "- [ ] before\n```swift\n- [ ] inside\n  ~~~\n- [x] after\n\n    ~~~\n* [ ] in tilde fence";
  const QString expected = "- " + kUnchecked + " before\n```swift\n- [ ] inside\n  ~~~\n- " + kChecked +
                           " after\n\n    ~~~\n* [ ] in tilde fence";
  EXPECT_EQ(MarkdownReader::renderTaskListMarkers(text), expected);
}

TEST(MarkdownTaskMarkers, TextWithoutBracketPairsComesBackAsRead) {
  // The carriage return and the blank line must survive, so the text is not normalised on the way.
  const QString text = "# Title\r\n\n- item\n- [a] not a task\n";
  EXPECT_EQ(MarkdownReader::renderTaskListMarkers(text), text);
  // Bytes that are not UTF-8 give the empty document.
  EXPECT_EQ(MarkdownReader::documentText(std::string("caf\xe9", 4)), QString());
  // Readable bytes also pass through the marker replacement, so callers get the finished text in
  // one call.
  EXPECT_EQ(MarkdownReader::documentText("- [ ] a"), "- " + kUnchecked + " a");
}

TEST(MarkdownReaderSteps, FactorsClampAndButtons) {
  const double factors[] = {0.7, 0.8, 0.9, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};
  for (int step = 0; step <= 8; ++step) EXPECT_DOUBLE_EQ(MarkdownReader::stepFactor(step), factors[step]) << step;
  EXPECT_DOUBLE_EQ(MarkdownReader::stepFactor(12), 2.0);
  EXPECT_DOUBLE_EQ(MarkdownReader::stepFactor(-3), 0.7);
  // Step 3 has the factor 1.0 and gives the base of 14 points. At step 8 the factors multiply: 14
  // * 2.0 * 1.25 = 35.
  EXPECT_DOUBLE_EQ(MarkdownReader::bodyPointSize(3, 1.0, 1.0), 14);
  EXPECT_DOUBLE_EQ(MarkdownReader::bodyPointSize(8, 1.0, 1.25), 35);

  const struct {
    std::int64_t stored;
    bool smallerEnabled, largerEnabled;
    std::int64_t afterSmaller, afterLarger;
  } cases[] = {
      {0, false, true, 0, 1}, {3, true, true, 2, 4}, {8, true, false, 7, 8}, {12, true, false, 8, 8},
      {-3, false, true, 0, 0},
  };
  // A stored step outside 0 to 8 first lands on the nearest end: from 12 both buttons give 8, and
  // from -3 both give 0.
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownReader::canMakeSmaller(c.stored), c.smallerEnabled) << c.stored;
    EXPECT_EQ(MarkdownReader::canMakeLarger(c.stored), c.largerEnabled) << c.stored;
    EXPECT_EQ(MarkdownReader::smaller(c.stored), c.afterSmaller) << c.stored;
    EXPECT_EQ(MarkdownReader::larger(c.stored), c.afterLarger) << c.stored;
  }

  testsupport::ScratchDefaults scratch;
  // Nothing stored means step 3. A stored 12 comes back unchanged, so the clamping is left to the
  // functions that use the step.
  EXPECT_EQ(MarkdownReader::storedStep(scratch.defaults()), 3);
  scratch.defaults().set(MarkdownReader::kTextSizeStepKey, std::int64_t{12});
  EXPECT_EQ(MarkdownReader::storedStep(scratch.defaults()), 12);
}

TEST(MarkdownReaderLinks, OnlyWebAndMailLinksLeave) {
  const struct {
    const char* url;
    bool handled;
  } cases[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:me@example.com", true},
      {"other.md", false},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"#section", false},
  };
  // The result and the opener must agree: a handled link is opened exactly once, any other not at
  // all. The list is new for each case, so the counts do not add up. The scheme is compared
  // without regard to case.
  for (const auto& c : cases) {
    std::vector<QUrl> opened;
    const auto result = MarkdownReader::handleLink(QUrl(c.url), [&](const QUrl& u) { opened.push_back(u); });
    EXPECT_EQ(result == MarkdownReader::LinkResult::handled, c.handled) << c.url;
    EXPECT_EQ(opened.size(), c.handled ? 1u : 0u) << c.url;
  }
}

}  // namespace

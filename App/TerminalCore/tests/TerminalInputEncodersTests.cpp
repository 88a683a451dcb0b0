/*
 * Table-driven checks of how keyboard and scroll input become terminal bytes. One table maps typed
 * text to a control byte, another maps a signed line count and four mode flags to a gesture, and
 * the last spells arrow keys as escape sequences.
 */
#include <gtest/gtest.h>

#include <string>

#include "App/TerminalCore/TerminalCtrlEncoder.h"
#include "App/TerminalCore/TerminalScrollGesture.h"

using namespace orvek;

TEST(TerminalCtrlEncoder, ControlBytes) {
  struct Case {
    std::string text;
    std::optional<std::uint8_t> expected;
  };
  // An accepted character yields its low five bits, so "[" (0x5b) gives 27 and letter case makes
  // no difference. Masking alone would also turn "{" into 27 and the raw byte 0xc1 into 1, yet
  // both must be refused. An empty result is distinct from byte 0, which "@" produces.
  const Case cases[] = {
      {"@", 0},          {"A", 1},           {"a", 1},           {"c", 3},        {"C", 3},
      {"Z", 26},         {"z", 26},          {"[", 27},          {"\\", 28},      {"]", 29},
      {"^", 30},         {"_", 31},          {"?", std::nullopt}, {"`", std::nullopt},
      {"{", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt}, {"ab", std::nullopt},
      {"\u00e9", std::nullopt}, {"e\u0301", std::nullopt}, {"\xc1", std::nullopt}, {std::string("\0", 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalCtrlEncoder::controlByte(c.text), c.expected) << c.text;
}

TEST(TerminalScrollGesturePolicy, DecisionTable) {
  using G = TerminalScrollGesture;
  struct Case {
    std::int64_t lines;
    bool alternateScreen, mouseTracking, alternateScroll, applicationCursor;
    G expected;
  };
  // Mouse tracking wins over the alternate screen, and alternateScroll counts only on that screen.
  // Negative lines mean up; wheel and key gestures carry a magnitude, so INT64_MIN, which has no
  // positive counterpart, must saturate to INT64_MAX.
  const Case cases[] = {
      {0, false, true, true, true, G::none()},
      {-3, true, false, true, true, G::cursorKeys(3, true, true)},
      {3, true, false, true, false, G::cursorKeys(3, false, false)},
      {2, false, true, false, false, G::mouseWheel(2, false)},
      {-2, true, true, true, true, G::mouseWheel(2, true)},
      {5, true, false, false, false, G::none()},
      {-4, false, false, false, false, G::viewport(-4)},
      {4, false, false, true, true, G::viewport(4)},
      {INT64_MIN, false, true, false, false, G::mouseWheel(INT64_MAX, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalScrollGesturePolicy::gesture(c.lines, c.alternateScreen, c.mouseTracking, c.alternateScroll,
                                                   c.applicationCursor),
              c.expected)
        << c.lines << c.alternateScreen << c.mouseTracking << c.alternateScroll << c.applicationCursor;
  }
}

TEST(TerminalScrollGesture, ArrowKeySequences) {
  struct Case {
    std::int64_t count;
    bool up, applicationCursor;
    std::string expected;
  };
  // Application cursor mode uses ESC O and normal mode ESC [, repeated once per count; zero or
  // negative counts give an empty string.
  const Case cases[] = {
      {3, true, true, "\x1bOA\x1bOA\x1bOA"},
      {1, false, true, "\x1bOB"},
      {2, true, false, "\x1b[A\x1b[A"},
      {1, false, false, "\x1b[B"},
      {0, true, false, ""},
      {-2, true, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalScrollGesture::arrowKeySequence(c.count, c.up, c.applicationCursor), c.expected) << c.count;
  }
}

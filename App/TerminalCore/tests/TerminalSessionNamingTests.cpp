#include <gtest/gtest.h>

#include <limits>

#include "App/TerminalCore/TerminalSessionNaming.h"

using namespace orvek;
namespace naming = orvek::TerminalSessionNaming;

TEST(TerminalSessionNaming, GeneratedNames) {
  EXPECT_EQ(naming::sessionName(false, 1), "mac-1");
  EXPECT_EQ(naming::sessionName(false, 12), "mac-12");
  EXPECT_EQ(naming::sessionName(true, 1), "drevan-new-1");
}

TEST(TerminalSessionNaming, AdoptedNamesRaiseTheNextNumber) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t nextIndex;
    std::string name;
    std::int64_t expected;
  };
  const Case cases[] = {
      {3, "mac-7", 8},
      {9, "mac-7", 9},
      {1, "drevan-new-4", 5},
      {1, "build", 1},                       // no numeric last piece
      {1, "3f1c9a2e-77aa", 1},               // an agent terminal id
      {1, "x-+5", 6},
      {5, "x--5", 6},                        // cut at the last hyphen: the piece is 5
      {1, "42", 43},                         // no hyphen: the whole name is the last piece
      {1, "mac-", 1},
      {1, "mac-1.5", 1},
      {1, "mac-99999999999999999999", 1},    // does not fit: not a number
      {1, "mac-9223372036854775807", kMax},  // the maximum saturates instead of overflowing
      {kMax, "mac-5", kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naming::nextIndexAfterAdopting(c.nextIndex, c.name), c.expected) << c.name;
  }
  EXPECT_EQ(naming::incremented(kMax), kMax);
  EXPECT_EQ(naming::incremented(7), 8);
}

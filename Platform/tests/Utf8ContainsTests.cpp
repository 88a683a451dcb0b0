#include <gtest/gtest.h>

#include <string>

#include "Platform/Utf8Contains.h"

using namespace platform;

using platform::utf8Contains;

TEST(Utf8Contains, ByteWiseCases) {
  struct Case {
    std::string haystack;
    std::string needle;
    bool expected;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"{\"distill\":1}", "distill", true},
      {"{\"Distill\":1}", "distill", false},
      {"e\xCC\x81", "e", true},                 // e + combining acute holds the byte e
      {"\xC3\xA9", "e\xCC\x81", false},          // precomposed does not hold decomposed
      {"e\xCC\x81", "\xC3\xA9", false},          // nor the reverse
      {"short", "a needle longer than sixteen", false},
      {"x\"Type\":6y", "\"Type\":6", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Contains(c.haystack, c.needle), c.expected) << c.haystack << " / " << c.needle;
  }
}

TEST(Utf8Contains, ReadsOnlyWithinTheGivenViews) {
  const char buffer[] = "abcdefXYZ";
  // The view stops before "XYZ"; a search must not see past it.
  EXPECT_FALSE(utf8Contains(std::string_view(buffer, 6), "fX"));
  EXPECT_TRUE(utf8Contains(std::string_view(buffer, 6), "def"));
}

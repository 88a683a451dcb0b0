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

TEST(Utf8Contains, FindsAtEveryEdgeOfShortAndLongTexts) {
  // Texts and needles on both sides of the sizes where the search changes its way: the answer never changes.
  const std::string needle16 = "0123456789abcdef";
  const std::string needle17 = needle16 + "g";
  struct Case {
    std::string haystack;
    std::string needle;
    bool expected;
  };
  const Case cases[] = {
      {std::string(506, 'a') + "bulk-1", "bulk-1", true},   // 512 bytes, the needle at the very end
      {std::string(507, 'a') + "bulk-1", "bulk-1", true},   // 513 bytes
      {std::string(507, 'a') + "bulk-", "bulk-1", false},
      {std::string(496, 'x') + needle16, needle16, true},
      {std::string(496, 'x') + needle17, needle17, true},
      {std::string(600, 'x') + needle16.substr(0, 15), needle16, false},
      {"aaaaaaab", "aaab", true},                            // a repeated start that fails before it matches
      {std::string(2000, 'a') + "b", "aaab", true},
      {std::string(2000, 'a'), "aaab", false},
      {"bulk-12345 fixture", "bulk-1", true},
      {"bulk-2345 fixture bulk-", "bulk-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Contains(c.haystack, c.needle), c.expected) << c.haystack.size() << " / " << c.needle;
  }
}


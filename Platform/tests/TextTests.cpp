#include "Platform/Text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Text, RepairReplacesEachIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                        // truncated two-byte sequence
      {"\xE2\x82", fffd},                    // truncated three-byte sequence is one maximal subpart
      {"\xE2\x82" "A", fffd + "A"},
      {"\xC0\xAF", fffd + fffd},             // overlong: both bytes invalid
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairedUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << c.in;
  }
  // The same sequences inside runs of ASCII of every length around a machine word, at every alignment.
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 18; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{7}, std::size_t{9}}) {
        const std::string head(before, 'x'), tail(after, 'y');
        const std::string in = head + c.in + tail + "\xC3\xA9" + head;
        EXPECT_EQ(repairedUtf8(in), head + c.out + tail + "\xC3\xA9" + head) << before << " " << c.in;
        EXPECT_EQ(isValidUtf8(in), c.in == c.out) << before << " " << c.in;
      }
    }
  }
}

TEST(Text, GraphemeClusters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},                                     // CR LF is one character
      {"e\xCC\x81", 1},                                  // e + combining acute
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},  // man ZWJ woman
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},             // flag DE
      {"\r\r", 2},
      {"a\xFF", 2},  // an ill-formed byte counts as one replacement character
      // runs of ASCII that end in a character joined to what follows, or in a lone CR
      {"ab\r\nc", 4},
      {"abe\xCC\x81x", 4},
      {"ab\r", 3},
      {"\rab", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
  // The same texts inside runs of ASCII of every length around a machine word, at every alignment.
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 18; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}}) {
        const std::string in = std::string(before, 'x') + c.text + std::string(after, 'y');
        EXPECT_EQ(graphemeCount(in), before + c.count + after) << before << " " << after << " " << c.text;
      }
    }
  }
  // A CR, a CR LF or a letter with a combining mark at each place of a long ASCII run: as many characters as the
  // text's clusters.
  for (const std::string mark : {"\r", "\r\n", "e\xCC\x81", "\xC3\xA9"}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string in(40, 'z');
      in.insert(at, mark);
      EXPECT_EQ(graphemeCount(in), graphemeClusters(in).size()) << at << " " << mark;
    }
  }
  auto parts = graphemeClusters("xe\xCC\x81y");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "e\xCC\x81");
}

TEST(Text, Utf16OffsetsBothWays) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z : bytes 0,1,3,7 ; utf16 0,1,2,4
  EXPECT_EQ(utf16Length(s), 5u);
  EXPECT_EQ(utf16OffsetFromUtf8(s, 0), 0u);
  EXPECT_EQ(utf16OffsetFromUtf8(s, 1), 1u);
  EXPECT_EQ(utf16OffsetFromUtf8(s, 3), 2u);
  EXPECT_EQ(utf16OffsetFromUtf8(s, 5), 2u);  // inside the emoji: its start
  EXPECT_EQ(utf16OffsetFromUtf8(s, 7), 4u);
  EXPECT_EQ(utf16OffsetFromUtf8(s, 99), 5u);
  EXPECT_EQ(utf8OffsetFromUtf16(s, 2), 3u);
  EXPECT_EQ(utf8OffsetFromUtf16(s, 3), 3u);  // between surrogate halves: start of the scalar
  EXPECT_EQ(utf8OffsetFromUtf16(s, 4), 7u);
  EXPECT_EQ(utf8OffsetFromUtf16(s, 99), s.size());
}

TEST(Text, LowercaseAndFolding) {
  EXPECT_EQ(lowercased("HeLLo"), "hello");
  EXPECT_EQ(lowercased("\xC3\x84" "BC"), "\xC3\xA4" "bc");                  // Ä
  EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");                          // İ -> i + combining dot
  EXPECT_EQ(lowercased("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");           // ΟΣ -> ος (final sigma)
  EXPECT_EQ(lowercased("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");           // ΣΟ -> σο
  EXPECT_EQ(caseFolded("Stra\xC3\x9F" "e"), "strasse");
}

TEST(Text, AsciiCaseInsensitiveEquality) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"BEARER ", "Bearer ", true},
      {"", "", true},
      {"POST", "POS", false},                           // lengths differ
      {"GET", "GOT", false},
      {"\xC3\x84", "\xC3\xA4", false},                  // Ä and ä: only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsAsciiCaseInsensitive(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsAsciiCaseInsensitive(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Text, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEquivalent("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(canonicallyEquivalent("cafe", "caf\xC3\xA9"));
  EXPECT_FALSE(canonicallyEquivalent("a", "b"));
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
}

TEST(Text, WhitespaceSetsAndTrimming) {
  EXPECT_TRUE(isWhitespace(U'\t'));
  EXPECT_TRUE(isWhitespace(0x00A0));
  EXPECT_FALSE(isWhitespace(U'\n'));
  EXPECT_TRUE(isWhitespaceOrNewline(U'\n'));
  EXPECT_TRUE(isWhitespaceOrNewline(0x0085));
  EXPECT_TRUE(isWhitespaceOrNewline(0x2028));
  EXPECT_FALSE(isWhitespaceOrNewline(U'x'));
  EXPECT_FALSE(isWhitespaceOrNewline(0x200B));  // zero-width space is Cf, not a separator
  EXPECT_EQ(trimmed(" \t\r\n a b \xE2\x80\xA8\n"), "a b");
  EXPECT_EQ(trimmed("\n x \n", CharacterSet::whitespaces), "\n x \n");
  EXPECT_EQ(trimmed("  x\t", CharacterSet::whitespaces), "x");
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(trimmed("x\xFF "), "x\xFF");
}

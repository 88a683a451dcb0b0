// The link targets of a message text and the Markdown repair's age test.

#include <gtest/gtest.h>

#include "App/Conversation/MarkdownLinkURLs.h"
#include "App/Markdown/MarkdownBlock.h"

using namespace orvek;

namespace {

using Links = std::vector<std::string>;

// A run is a stretch of uniformly styled text, so a link whose label is partly bold yields its
// target twice, once for "plain " and once for "bold". Targets inside fenced code or code spans
// are left out, and a bare address counts only when wrapped in angle brackets.
TEST(MarkdownLinkURLs, ListsProseLinksInOrderOncePerRun) {
  struct Case {
    const char* text;
    Links expected;
  };
  const Case cases[] = {
      {"no links here", {}},
      {"see [docs](https://x.dev/a) and [img](pics/b.png)", {"https://x.dev/a", "pics/b.png"}},
      {"twice [a](https://x.dev) [b](https://x.dev)", {"https://x.dev", "https://x.dev"}},
      {"[plain **bold**](https://x.dev)", {"https://x.dev", "https://x.dev"}},
      {"```\n[in code](https://code.dev)\n```\nafter [x](https://after.dev)", {"https://after.dev"}},
      {"span `[no](https://span.dev)` only", {}},
      {"bare https://bare.dev stays text", {}},
      {"auto <https://auto.dev>", {"https://auto.dev"}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::markdownLinkURLs(c.text), c.expected) << c.text;
}

TEST(MarkdownLinkURLs, CountedKeysAndRepairAge) {
  // The given separator goes before the first number only; the second always follows a plain
  // colon.
  EXPECT_EQ(orvek::makeCountedKey("row-7", ":s", 3, 120), "row-7:s3:120");
  EXPECT_EQ(orvek::makeCountedKey("", ":", 5, 2), ":5:2");
  EXPECT_EQ(orvek::makeCountedKey("p", ":", -1, 0), "p:-1:0");
  const std::uint64_t now = 10'000'000'000ULL;
  // The limit is exclusive: an age of 1,999,999,999 is recent, 2,000,000,000 is not.
  EXPECT_TRUE(orvek::isRecentRepair(now, now - 1'999'999'999ULL));
  EXPECT_FALSE(orvek::isRecentRepair(now, now - 2'000'000'000ULL));
  // The unsigned age becomes 2^64 - 1, far over the limit.
  EXPECT_FALSE(orvek::isRecentRepair(now, now + 1)) << "a stamp from the future wraps around";
}

}  // namespace

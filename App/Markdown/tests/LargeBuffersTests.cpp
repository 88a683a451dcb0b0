// The storage of long block lists: kept when a list is dropped right after a parse, taken by the next long list,
// and given back to the system when no list takes it for a second.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "App/Markdown/LargeBuffers.h"
#include "App/Markdown/MarkdownBlock.h"

namespace {

using orvek::MarkdownBlock;
using orvek::MarkdownBlockList;
namespace LargeBuffers = orvek::LargeBuffers;

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

void drop(MarkdownBlockList& list) { MarkdownBlockList().swap(list); }

// A parse that starts two seconds from now, which finds whatever is kept idle.
void parseLater() { LargeBuffers::parseStarted(std::chrono::steady_clock::now() + std::chrono::seconds(2)); }

// Drops whatever earlier tests left kept.
void forgetKept() {
  parseLater();
  ASSERT_EQ(LargeBuffers::keptBytes(), 0u);
}

TEST(LargeBuffers, ALongListTakesTheStorageThePreviousOneLeftAndIdleStorageIsGivenBack) {
  forgetKept();
  // 100,000 rules: a list of 7 MB; its lines (1.6 MB) stay below the size that is kept.
  const std::string rules = repeated("---\n", 100000);
  MarkdownBlockList first = MarkdownBlock::parse(rules);
  ASSERT_EQ(first.size(), 100000u);
  const std::size_t bytes = first.capacity() * sizeof(MarkdownBlock);
  ASSERT_GE(bytes, LargeBuffers::kMinimumBytes);
  const MarkdownBlockList copy = first;
  drop(first);
  EXPECT_GE(LargeBuffers::keptBytes(), bytes);

  // The next long list takes it, and reads the same.
  MarkdownBlockList second = MarkdownBlock::parse(rules);
  EXPECT_EQ(LargeBuffers::keptBytes(), 0u);
  EXPECT_EQ(second, copy);
  drop(second);
  EXPECT_GE(LargeBuffers::keptBytes(), bytes);

  // Parses of short texts do not take it, nor give it back within a second (a long text of many short segments
  // parses each of them between two of its splits); a parse later than that does.
  for (int i = 0; i < 1000; ++i) MarkdownBlock::parse("a\n\n- b");
  EXPECT_GE(LargeBuffers::keptBytes(), bytes);
  parseLater();
  EXPECT_EQ(LargeBuffers::keptBytes(), 0u);
}

TEST(LargeBuffers, ShortListsAndOtherSizesUseTheirOwnStorage) {
  forgetKept();
  // Short lists never come here.
  MarkdownBlock::parse(repeated("# a\n", 1000));
  EXPECT_EQ(LargeBuffers::keptBytes(), 0u);
  // A list of another size class leaves the kept storage alone and gets its own; both are kept when dropped.
  MarkdownBlockList large = MarkdownBlock::parse(repeated("---\n", 100000));
  drop(large);
  const std::size_t kept = LargeBuffers::keptBytes();
  ASSERT_GT(kept, 0u);
  MarkdownBlockList larger = MarkdownBlock::parse(repeated("---\n", 200000));
  EXPECT_EQ(larger.size(), 200000u);
  EXPECT_EQ(LargeBuffers::keptBytes(), kept);
  drop(larger);
  EXPECT_GT(LargeBuffers::keptBytes(), kept);
  forgetKept();
}

}  // namespace

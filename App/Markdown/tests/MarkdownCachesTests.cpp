#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "App/Markdown/LargeBuffers.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownInline.h"
#include "Platform/Text.h"
#include "Platform/VirtualScheduler.h"

namespace {

using orvek::LRUStringCache;
using orvek::MarkdownBlock;
using orvek::MarkdownCaches;

// Widths from the character count (10 points each), so layouts do not depend on installed fonts.
double tenPerCharacter(std::string_view text, bool) { return 10.0 * static_cast<double>(text.size()); }

TEST(MarkdownLRUCache, EvictsTheLeastRecentlyUsed) {
  LRUStringCache<int> cache(2);
  cache.setValue(1, "a");
  cache.setValue(2, "b");
  EXPECT_EQ(cache.value("a"), 1);
  cache.setValue(3, "c");
  EXPECT_FALSE(cache.value("b"));
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "c"}));
  cache.setValue(4, "a");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.value("a"), 4);
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(cache.value("missing"));
  EXPECT_EQ(cache.count(), 2u);
}

// Keys given in two parts with the hash of the whole are found as the whole key is: touched in their order, the ones
// with no entry answered, a key that splits otherwise or differs in one character not taken for another.
TEST(MarkdownLRUCache, TouchingSplitKeysFindsTheirEntriesWithoutMakingTheKeys) {
  using Split = LRUStringCache<int>::SplitKey;
  const auto split = [](std::string_view head, std::string_view tail) {
    return Split{head, tail, LRUStringCache<int>::hashOf(std::string(head) + std::string(tail))};
  };
  LRUStringCache<int> cache(8);
  cache.setValue(1, "sp:i:one");
  cache.setValue(2, "sp:i:two");
  cache.setValue(3, "other");
  EXPECT_EQ(cache.touch({split("sp:i:", "two"), split("sp:i:", "one")}), std::vector<std::size_t>{});
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"other", "sp:i:two", "sp:i:one"}));
  // "sp:i:on" + "e" is the same key; "sp:i:onf" is not, nor is "sp:" + "i:one" with the hash of something else.
  EXPECT_EQ(cache.touch({split("sp:i:on", "e"), split("sp:i:", "onf"), split("sp:i:", "three"),
                         Split{"sp:", "i:one", LRUStringCache<int>::hashOf("sp:i:two")}}),
            (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(cache.keys().back(), "sp:i:one");
  EXPECT_EQ(cache.count(), 3u);
}

// Entries held by a touch are touched again by where they stand, in the holding after it, exactly as a touch with their
// keys would order them; they are refused (and the keys must be used) once held two holdings ago, after one of them
// went, after a touch that missed a key, or after the cache was cleared.
TEST(MarkdownLRUCache, HeldEntriesAreTouchedAgainOnlyWhileNoneOfThemWent) {
  using Cache = LRUStringCache<int>;
  using Split = Cache::SplitKey;
  const auto key = [](std::string_view k) { return Split{k.substr(0, 2), k.substr(2), Cache::hashOf(k)}; };
  const auto filled = [](Cache& cache) {
    for (const char* k : {"k1", "k2", "k3", "k4"}) cache.setValue(1, k);
  };
  {  // touched again, in the order the keys were found, and held in the new holding
    Cache cache(8);
    filled(cache);
    Cache::Held held;
    cache.beginHolding();
    EXPECT_TRUE(cache.touch({key("k3"), key("k1")}, &held).empty());
    EXPECT_FALSE(held.empty());
    cache.setValue(1, "k5");
    cache.beginHolding();
    EXPECT_TRUE(cache.touchHeld(held));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"k2", "k4", "k5", "k3", "k1"}));
    cache.beginHolding();
    EXPECT_TRUE(cache.touchHeld(held));
    // Two holdings on, no longer.
    cache.beginHolding();
    cache.beginHolding();
    EXPECT_FALSE(cache.touchHeld(held));
  }
  {  // one of them evicted: refused, the rest left where they stand
    Cache cache(4);
    filled(cache);
    Cache::Held held;
    cache.beginHolding();
    EXPECT_TRUE(cache.touch({key("k1"), key("k4")}, &held).empty());
    cache.setValue(1, "k5");  // evicts k2
    cache.setValue(1, "k6");  // evicts k3
    cache.setValue(1, "k7");  // evicts k1
    cache.beginHolding();
    EXPECT_FALSE(cache.touchHeld(held));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"k4", "k5", "k6", "k7"}));
  }
  {  // an entry held by two touches, touched again through the first and then evicted: the second is refused
    Cache cache(2);
    cache.setValue(1, "k1");
    Cache::Held first, second;
    cache.beginHolding();
    EXPECT_TRUE(cache.touch({key("k1")}, &first).empty());
    EXPECT_TRUE(cache.touch({key("k1")}, &second).empty());
    cache.beginHolding();
    EXPECT_TRUE(cache.touchHeld(first));
    cache.setValue(1, "k2");
    cache.setValue(1, "k3");  // evicts k1
    EXPECT_FALSE(cache.touchHeld(second));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"k2", "k3"}));
  }
  {  // a touch that missed a key holds nothing; a cleared cache refuses what was held
    Cache cache(8);
    filled(cache);
    Cache::Held partial, whole;
    cache.beginHolding();
    EXPECT_EQ(cache.touch({key("k1"), key("k9")}, &partial), std::vector<std::size_t>{1});
    EXPECT_TRUE(partial.empty());
    EXPECT_TRUE(cache.touch({key("k2")}, &whole).empty());
    cache.clear();
    cache.beginHolding();
    EXPECT_FALSE(cache.touchHeld(partial));
    EXPECT_FALSE(cache.touchHeld(whole));
  }
}

TEST(MarkdownLRUCache, StaysWithinItsLimitUnderManyThreads) {
  LRUStringCache<int> cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::string key = std::to_string((i * 7 + t) % 200);
        if (auto v = cache.value(key)) {
          EXPECT_EQ(*v, std::stoi(key));
        } else {
          cache.setValue(std::stoi(key), key);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.count(), 64u);
  EXPECT_EQ(cache.keys().size(), cache.count());
}

TEST(MarkdownLRUCache, AByteLimitEvictsTheLeastRecentlyUsedAndKeepsTheNewest) {
  LRUStringCache<std::string> cache(100, 64, [](const std::string& v) { return v.size(); });
  cache.setValue(std::string(20, 'a'), "a");  // 21 bytes with its key
  cache.setValue(std::string(20, 'b'), "b");
  cache.setValue(std::string(20, 'c'), "c");
  EXPECT_EQ(cache.bytes(), 63u);
  EXPECT_TRUE(cache.value("a"));  // now the most recently used
  cache.setValue(std::string(20, 'd'), "d");
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"c", "a", "d"}));
  // A value replaced counts its new size only.
  cache.setValue(std::string(2, 'a'), "a");
  EXPECT_EQ(cache.bytes(), 21u + 3u + 21u);
  // One entry past the limit alone stays, the others go.
  cache.setValue(std::string(200, 'e'), "e");
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"e"}));
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

// A conversation of hundreds of long replies parsed ahead keeps the parses of the replies met last within the
// stores' byte limits, not every reply's: the oldest go, the newest are whole.
TEST(MarkdownCacheStores, LongRepliesParsedAheadStayWithinTheByteLimits) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  std::string paragraph;
  for (int w = 0; w < 40; ++w) paragraph += "word" + std::to_string(w) + (w % 9 == 4 ? " **strong** " : " ");
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (int r = 0; r < 240; ++r) {
    std::string text;
    while (text.size() < 256 * 1024) text += "Reply " + std::to_string(r) + ": " + paragraph + "\n\n";
    const std::string key = MarkdownCaches::messageKey("c", r, text);
    caches.prewarm(text, std::string_view(key));
    keys.push_back(key);
    texts.push_back(std::move(text));
  }
  EXPECT_LE(caches.blocks.segmentStore.settled.bytes(), orvek::MarkdownBlockCache::kSettledSegmentBytes);
  EXPECT_LE(caches.blocks.blockStore.settled.bytes(), orvek::MarkdownBlockCache::kSettledBlockBytes);
  EXPECT_LE(caches.inlineCache.cache.settled.bytes(), orvek::MarkdownInlineCache::kSettledBytes);
  EXPECT_LT(caches.blocks.segmentStore.settled.count(), 240u) << "every long reply's parse was kept";
  EXPECT_FALSE(caches.blocks.segmentStore.value(MarkdownCaches::topKey(texts.front(), std::string_view(keys.front()))));
  EXPECT_TRUE(caches.blocks.segmentStore.value(MarkdownCaches::topKey(texts.back(), std::string_view(keys.back()))));
  // Under pressure every settled parse goes.
  caches.releaseSettled();
  EXPECT_EQ(caches.blocks.segmentStore.settled.count(), 0u);
  EXPECT_EQ(caches.blocks.blockStore.settled.bytes(), 0u);
  EXPECT_EQ(caches.inlineCache.cache.settled.count(), 0u);
}

// A long settled text parsed ahead leaves none of its long lists' storage kept (an idle app would hold it until the
// next long text); a streaming text's next version takes it, and memory pressure gives that back too.
TEST(MarkdownCacheStores, ALongTextParsedAheadLeavesNoStorageKept) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  orvek::LargeBuffers::releaseKept();
  std::string rules;
  for (int i = 0; i < 400000; ++i) rules += "---\n";
  caches.prewarm(rules, std::string_view("c:1:1600000"));
  EXPECT_EQ(orvek::LargeBuffers::keptBytes(), 0u);
  caches.prewarm(rules, std::string_view(MarkdownCaches::streamingKey("c", 2, 1600000)));
  caches.releaseSettled();
  EXPECT_EQ(orvek::LargeBuffers::keptBytes(), 0u);
  EXPECT_TRUE(caches.blocks.segmentStore.streaming.value(MarkdownCaches::streamingKey("c", 2, 1600000)))
      << "the streaming text keeps its parse";
}

TEST(MarkdownCacheStores, StreamingKeysUseTheStreamingStore) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  caches.prewarm("hello", std::string_view("sp:x:1:5"));
  caches.prewarm("hello", std::string_view("x:1:5"));
  EXPECT_TRUE(caches.blocks.segmentStore.streaming.value("sp:x:1:5"));
  EXPECT_FALSE(caches.blocks.segmentStore.settled.value("sp:x:1:5"));
  EXPECT_TRUE(caches.blocks.segmentStore.settled.value("x:1:5"));
  EXPECT_FALSE(caches.blocks.segmentStore.streaming.value("x:1:5"));
  // Derived keys follow their parent; a streaming text's pieces are keyed by their own text.
  EXPECT_EQ(MarkdownCaches::inlineKey("sp:x:1:5:s0:5", 0, "hello"), "sp:i:hello");
  EXPECT_TRUE(caches.inlineCache.cache.streaming.value("sp:i:hello"));
  EXPECT_FALSE(caches.inlineCache.cache.settled.value("sp:i:hello"));
  EXPECT_TRUE(caches.inlineCache.cache.settled.value("x:1:5:s0:5:i0:5"));
  // Without a cache key the text is the key, and a text beginning "sp:" is streaming too.
  caches.prewarm("sp: plain");
  EXPECT_TRUE(caches.blocks.segmentStore.streaming.value("sp: plain"));
  EXPECT_EQ(MarkdownCaches::streamingKey("c1", 4, 120), "sp:c1:4:120");
}

TEST(MarkdownCachePrewarm, FillsEveryLevelOnceAndCountsMisses) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  const std::string text = "# Title\n\npara *x*\n\n```\ncode\n```\n| a | b |\n|---|---|\n| 1 | 22 |";
  caches.prewarm(text, std::string_view("c:1:60"));
  EXPECT_EQ(caches.audit->totalMisses(), 3);  // segments, and the blocks of two prose segments
  caches.prewarm(text, std::string_view("c:1:60"));
  EXPECT_EQ(caches.audit->totalMisses(), 3);
  EXPECT_EQ(caches.audit->mainThreadMisses(), 3);  // this test runs on the main thread

  const auto segments = caches.blocks.segmentStore.value("c:1:60");
  ASSERT_TRUE(segments && *segments);
  ASSERT_EQ((*segments)->size(), 3u);
  const std::string firstBlocks = orvek::makeCountedKey("c:1:60", ":s", 0, 19);
  ASSERT_TRUE(caches.blocks.blockStore.value(firstBlocks)) << firstBlocks;
  const auto inlinePiece = caches.inlineCache.cache.value(orvek::makeCountedKey(firstBlocks, ":i", 1, 8));
  ASSERT_TRUE(inlinePiece);
  EXPECT_EQ((*inlinePiece)->text, "para x");
  // The code segment has no blocks; the table's widths are measured once.
  EXPECT_FALSE(caches.blocks.blockStore.value(orvek::makeCountedKey("c:1:60", ":s", 1, 6)));
  const std::string tableBlocks =
      orvek::makeCountedKey("c:1:60", ":s", 2, static_cast<std::int64_t>(platform::graphemeCount((*segments)->at(2).content)));
  const auto widths = caches.tableLayout.store.value(orvek::makeCountedKey(tableBlocks, ":t", 0, 5));
  ASSERT_TRUE(widths) << tableBlocks;
  EXPECT_EQ(**widths, (std::vector<double>{60, 60}));
}

TEST(MarkdownCachePrewarm, EmptyAndCodeOnlyTexts) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  caches.prewarm("", std::string_view("e:1:0"));
  const auto segments = caches.blocks.segmentStore.value("e:1:0");
  ASSERT_TRUE(segments);
  EXPECT_EQ(**segments, (orvek::FormattedTextSegments{{"", false}}));
  EXPECT_EQ(caches.blocks.blockStore.settled.count(), 0u);
  caches.prewarm("```\nx\n```", std::string_view("k:1:9"));
  EXPECT_EQ(caches.blocks.blockStore.settled.count(), 0u);
  EXPECT_EQ(caches.inlineCache.cache.settled.count(), 0u);
}

TEST(MarkdownCachePrewarm, SameTextWithoutKeySharesEntries) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  caches.prewarm("shared *text*");
  caches.prewarm("shared *text*");
  EXPECT_EQ(caches.audit->totalMisses(), 2);
  EXPECT_EQ(caches.inlineCache.cache.settled.count(), 1u);
}

TEST(MarkdownTableLayout, WidthsAreClampedAndFollowCellEdits) {
  orvek::MarkdownTableLayoutCache layout(tenPerCharacter);
  // 3 characters: 30 -> 60 at least; 30 characters: 302 -> 260 at most; "bold text" (9) without its stars: 92.
  EXPECT_EQ(layout.measureColumns({"abc", std::string(30, 'x')}, {{"**bold text**"}}, 3),
            (std::vector<double>{92, 260, 60}));
  const auto a = MarkdownBlock::table({"a"}, {{"1"}});
  const auto b = MarkdownBlock::table({"a"}, {{"12"}});
  EXPECT_NE(MarkdownCaches::tableKey("k", 0, a), MarkdownCaches::tableKey("k", 0, b));
  EXPECT_EQ(orvek::markdownTableColumnCount(MarkdownBlock::table({"a", "b", "c"}, {})), 3u);
}

TEST(MarkdownCachePrewarm, TableWidthsMatchDirectMeasurement) {
  // Formatted cells (their plain text is shorter), a row wider than the header and a short row.
  const std::string text =
      "| **bold header** | `code` |\n|---|---|\n| [link](https://example.com/a) | x | *extra wide cell text here* |\n"
      "| only |\n";
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  caches.prewarm(text, std::string_view("t:1:0"));
  const std::string blocksKey =
      orvek::makeCountedKey("t:1:0", ":s", 0, static_cast<std::int64_t>(platform::graphemeCount(text)));
  const auto blocks = caches.blocks.blockStore.value(blocksKey);
  ASSERT_TRUE(blocks && *blocks);
  ASSERT_EQ((*blocks)->size(), 1u);
  const MarkdownBlock& table = (*blocks)->front();
  ASSERT_EQ(table.kind, MarkdownBlock::Kind::table);
  const auto widths = caches.tableLayout.store.value(MarkdownCaches::tableKey(blocksKey, 0, table));
  ASSERT_TRUE(widths);
  const auto direct = caches.tableLayout.measureColumns(table.headers(), table.rows,
                                                        orvek::markdownTableColumnCount(table));
  EXPECT_EQ(**widths, direct);
  EXPECT_EQ(direct, (std::vector<double>{112, 60, 252}));
}

TEST(MarkdownLRUCache, ReplacingAValueKeepsOneEntryAndMovesItToTheEnd) {
  LRUStringCache<std::string> cache(3);
  const std::string longKey(40, 'k');  // longer than any small-string buffer
  cache.setValue("1", longKey);
  cache.setValue("2", "b");
  cache.setValue("3", longKey);
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"b", longKey}));
  EXPECT_EQ(cache.value(longKey), "3");
  cache.setValue("4", "c");
  cache.setValue("5", "d");  // evicts "b", the least recently used
  EXPECT_FALSE(cache.value("b"));
  EXPECT_EQ(cache.value(longKey), "3");
  EXPECT_EQ(cache.count(), 3u);
}

TEST(MarkdownCachePrewarm, ConcurrentPrewarmsAgree) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("item " + std::to_string(i) + "\n\n- *a*\n- b https://x.example/" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (const auto& text : texts) caches.prewarm(text, std::string_view("sp:" + text.substr(0, 7)));
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& text : texts) {
    const std::string key = "sp:" + text.substr(0, 7);
    EXPECT_TRUE(caches.blocks.segmentStore.value(key)) << key;
  }
  EXPECT_LE(caches.blocks.segmentStore.streaming.count(), 256u);
  EXPECT_EQ(caches.audit->mainThreadMisses(), 0);
}

// What a view of a streaming text reads at each level, checked against the text parsed afresh: the segments, each
// prose segment's blocks, every inline piece and every table's widths.
void expectParsedAsFresh(MarkdownCaches& caches, const std::string& text, const std::string& key) {
  const auto segments = caches.blocks.segmentStore.value(key);
  ASSERT_TRUE(segments && *segments) << key;
  EXPECT_EQ(**segments, orvek::FormattedTextSegment::split(text));
  for (std::size_t s = 0; s < (*segments)->size(); ++s) {
    const auto& segment = (*segments)->at(s);
    if (segment.isCode || platform::trimmed(segment.content).empty()) continue;
    const std::string bKey = MarkdownCaches::blocksKey(key, s, segment.content);
    const auto blocks = caches.blocks.blockStore.value(bKey);
    ASSERT_TRUE(blocks && *blocks) << bKey;
    const auto fresh = MarkdownBlock::parse(segment.content);
    ASSERT_EQ((*blocks)->size(), fresh.size()) << bKey;
    for (std::size_t j = 0; j < fresh.size(); ++j) {
      const MarkdownBlock& block = (*blocks)->at(j);
      EXPECT_EQ(block.kind, fresh[j].kind);
      EXPECT_EQ(block.text, fresh[j].text);
      EXPECT_EQ(block.items, fresh[j].items);
      for (const auto& [id, piece] : block.inlineTexts(static_cast<std::int64_t>(j))) {
        const auto value = caches.inlineCache.cache.value(MarkdownCaches::inlineKey(bKey, id, piece));
        ASSERT_TRUE(value && *value) << piece;
        EXPECT_EQ(**value, orvek::MarkdownInline::render(piece));
      }
      if (block.kind != MarkdownBlock::Kind::table) continue;
      const auto widths = caches.tableLayout.store.value(MarkdownCaches::tableKey(bKey, j, block));
      ASSERT_TRUE(widths && *widths);
      EXPECT_EQ(**widths, caches.tableLayout.measureColumns(block.headers(), block.rows,
                                                            orvek::markdownTableColumnCount(block)));
    }
  }
}

// Caches let go of while their repair runs a streaming text's parse (a window closed as its reply streams): the job
// ends before anything it reads and writes goes (a sanitizer build reports the use of a part already gone).
TEST(MarkdownCachePrewarm, CachesLetGoOfWhileTheirRepairParsesWaitForTheJob) {
  platform::VirtualScheduler clock;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Paragraph " + std::to_string(i) + " with *some* words.\n\n";
  for (int round = 0; round < 8; ++round) {
    auto caches = std::make_unique<MarkdownCaches>(clock, tenPerCharacter);
    caches->prewarm(text, MarkdownCaches::streamingKey("c1", 1, static_cast<std::int64_t>(text.size())));
    std::atomic<bool> started{false}, finished{false};
    const std::string grown = text + "The tail grows";
    ASSERT_TRUE(caches->repair.enqueue("job", [&, c = caches.get()] {
      started = true;
      c->prewarm(grown, MarkdownCaches::streamingKey("c1", 2, static_cast<std::int64_t>(grown.size())));
      finished = true;
    }));
    while (!started) std::this_thread::yield();
    caches.reset();
    EXPECT_TRUE(finished);
  }
}

TEST(MarkdownCachePrewarm, AStreamingTextParsesOnlyTheSegmentsThatChanged) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches(clock, tenPerCharacter);
  // The intro counts fewer characters than bytes, as its key counts them.
  const std::string first = "Intro *one* café 👍🏽\n\n| a | b |\n|---|---|\n| 1 | 22 |\n\n```\ncode\n```\nthe **tail";
  const std::string grown = first + "** grows";
  const auto key = [](const std::string& text) {
    return MarkdownCaches::streamingKey("c1", 1, static_cast<std::int64_t>(text.size()));
  };
  caches.prewarm(first, key(first));
  expectParsedAsFresh(caches, first, key(first));
  const auto before = caches.audit->totalMisses();
  caches.prewarm(grown, key(grown));
  // The segments and the grown tail are parsed; the intro and its table are the version before's.
  EXPECT_EQ(caches.audit->totalMisses() - before, 2);
  expectParsedAsFresh(caches, grown, key(grown));
  const auto intro = [&](const std::string& text) {
    const auto segments = *caches.blocks.segmentStore.value(key(text));
    return *caches.blocks.blockStore.value(MarkdownCaches::blocksKey(key(text), 0, segments->front().content));
  };
  EXPECT_EQ(intro(first), intro(grown));

  // Its pieces stay the streaming store's most recently used, the unchanged ones too: an entry warmed between two
  // versions is older than every piece of the next one.
  caches.inlineCache.cache.streaming.setValue(std::make_shared<const orvek::MarkdownAttributedText>(), "sp:i:elsewhere");
  const std::string longer = grown + " and grows";
  caches.prewarm(longer, key(longer));
  const auto order = caches.inlineCache.cache.streaming.keys();
  const auto elsewhere = std::find(order.begin(), order.end(), "sp:i:elsewhere");
  ASSERT_NE(elsewhere, order.end());
  for (const std::string piece : {"Intro *one* café 👍🏽", "a", "22", "the **tail** grows and grows"}) {
    const auto at = std::find(order.begin(), order.end(), std::string(MarkdownCaches::kStreamingPiecePrefix) + piece);
    ASSERT_NE(at, order.end()) << piece;
    EXPECT_GT(at, elsewhere) << piece;
  }
  // A piece the store let go of between two versions is rendered again.
  caches.inlineCache.cache.streaming.clear();
  const std::string longest = longer + " again";
  caches.prewarm(longest, key(longest));
  expectParsedAsFresh(caches, longest, key(longest));

  // A version whose first segment reads otherwise (another reply of the same length, say) is parsed anew.
  std::string other = grown;
  other.replace(other.find("one"), 3, "two");
  caches.prewarm(other, MarkdownCaches::streamingKey("c1", 2, static_cast<std::int64_t>(other.size())));
  expectParsedAsFresh(caches, other, MarkdownCaches::streamingKey("c1", 2, static_cast<std::int64_t>(other.size())));
}

}  // namespace

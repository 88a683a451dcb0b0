/*
 * Checks how a text hit becomes a palette item and how a search hands its batches to a reader. The
 * search tests install a virtual scheduler and read the channel in a coroutine until it ends, so
 * the pause before a search takes no real time.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/FeedPalette.h"
#include "Platform/VirtualScheduler.h"

namespace orvek {
namespace {

TEST(FeedPaletteTests, HitItems) {
  // The second chat is known but has an empty title, and "c3" is not in the map. Titles fall back
  // from a known one that isn't empty to the slug, and then to "Untitled chat".
  const std::map<std::string, std::string> titles = {{"box/c1", "Known title"}, {"box/c2", ""}};
  const auto known = paletteTextHitItem("box", "c1", std::string("slug"), std::string("a snippet"), "A", "cache", titles);
  EXPECT_EQ(known.id, "text-cache-box/c1");
  EXPECT_EQ(known.title, "Known title");
  EXPECT_EQ(known.subtitle, "a snippet \u00B7 box");
  EXPECT_EQ(known.chatKey, "box/c1");
  EXPECT_EQ(known.systemImage, "text.magnifyingglass");
  EXPECT_EQ(known.accountID, "A");

  const auto fallback = paletteTextHitItem("box", "c2", std::string("slug"), std::string(""), "A", "server", titles);
  EXPECT_EQ(fallback.id, "text-server-box/c2");
  EXPECT_EQ(fallback.title, "slug");
  EXPECT_EQ(fallback.subtitle, " \u00B7 box");  // an empty snippet still leads the subtitle

  const auto untitled = paletteTextHitItem("box", "c3", std::string(""), std::nullopt, "A", "server", titles);
  EXPECT_EQ(untitled.title, "Untitled chat");
  // A missing snippet drops the separator too, unlike the empty one above.
  EXPECT_EQ(untitled.subtitle, "box");
}

TEST(FeedPaletteTests, AShortQueryGivesOneLocalBatchAndEnds) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto channel = paletteTextSearch(vs, {FeedPaletteAccount{"A", nullptr, nullptr}}, "a", {}, nullptr);
  std::vector<std::vector<FeedPaletteItem>> batches;
  bool ended = false;
  auto reader = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    while (auto batch = co_await channel->next()) batches.push_back(*batch);
    ended = true;
  });
  EXPECT_TRUE(vs.runUntil([&] { return ended; }));
  ASSERT_EQ(batches.size(), 1u);
  // The batch is delivered although it is empty, so a reader gets an answer before the end.
  EXPECT_TRUE(batches[0].empty());
}

TEST(FeedPaletteTests, ANewerQueryStopsTheOlderOne) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Both searches share this gate, which is what lets the start of "logout" stop "login".
  PaletteSearchGate gate;
  auto older = paletteTextSearch(vs, {FeedPaletteAccount{"A", nullptr, nullptr}}, "login", {}, nullptr, &gate);
  auto newer = paletteTextSearch(vs, {FeedPaletteAccount{"A", nullptr, nullptr}}, "logout", {}, nullptr, &gate);
  std::size_t olderBatches = 0, newerBatches = 0;
  bool olderEnded = false, newerEnded = false;
  auto readOlder = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    while (co_await older->next()) ++olderBatches;
    olderEnded = true;
  });
  auto readNewer = platform::TaskHandle<>::start([&]() -> QCoro::Task<> {
    while (co_await newer->next()) ++newerBatches;
    newerEnded = true;
  });
  vs.advance(kPalettePauseSeconds + 0.1);
  EXPECT_TRUE(vs.runUntil([&] { return olderEnded && newerEnded; }));
  // The older channel has to end as well as stay empty; otherwise its reader would wait forever.
  EXPECT_EQ(olderBatches, 0u);
  EXPECT_EQ(newerBatches, 1u);
}

}  // namespace
}  // namespace orvek

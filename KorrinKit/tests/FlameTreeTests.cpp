// Flame trees, time-ordered cells, the colour rule and the speedscope file.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "KorrinKit/FlameTree.h"
#include "KorrinKit/SpeedscopeExport.h"

using namespace KorrinKit;

namespace {

KorrinFrame fr(const char* symbol, std::uint64_t address = 1, const char* image = "app") {
  return {symbol, image, address};
}

// A sample from outermost to innermost names (the profile stores the innermost first).
KorrinSample stack(std::uint64_t thread, double t, std::vector<KorrinFrame> outermostFirst) {
  return {thread, {outermostFirst.rbegin(), outermostFirst.rend()}, t};
}

TEST(FlameTree, MergesPathsByNameAndSortsByWeightKeepingFirstSeenTies) {
  KorrinProfile p;
  p.samples = {stack(1, 0, {fr("main", 10), fr("b")}), stack(1, 0, {fr("main", 11), fr("a")}),
               stack(1, 0, {fr("main", 12), fr("a", 99)}), stack(1, 0, {fr("main"), fr("c")}),
               stack(1, 0, {fr("main"), fr("d")}), stack(2, 0, {fr("other")}), {1, {}, 0}};
  auto root = flameTree(p, 1);
  EXPECT_EQ(root->name(), "All Threads");
  EXPECT_EQ(root->weight, 6);  // the empty stack counts at the root only
  ASSERT_EQ(root->children.size(), 1u);
  const FlameNode& main = *root->children[0];
  EXPECT_EQ(main.weight, 5);
  EXPECT_EQ(main.frame->address, 10u);  // the first sample's address
  std::vector<std::string> order;
  for (const auto& c : main.children) order.push_back(c->name());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(flameTree(p, std::nullopt)->weight, 7);
  auto none = flameTree(p, 5);
  EXPECT_EQ(none->weight, 0);
  EXPECT_TRUE(none->children.empty());
  // The same function in two images stays apart.
  KorrinProfile twoImages;
  twoImages.samples = {stack(1, 0, {fr("f", 1, "app")}), stack(1, 0, {fr("f", 1, "lib.so")})};
  EXPECT_EQ(flameTree(twoImages, 1)->children.size(), 2u);
}

std::vector<std::tuple<std::string, std::int64_t, double, double>> cellsOf(const KorrinProfile& p, std::uint64_t t) {
  std::vector<std::tuple<std::string, std::int64_t, double, double>> out;
  for (const auto& c : timeCells(p, t)) out.emplace_back(c.frame.symbol, c.depth, c.start, c.end);
  return out;
}

TEST(TimeCells, RunsSplitAtHalfAnIntervalAndSkipIdleSamples) {
  KorrinProfile p;
  p.sampleRateHz = 100;
  p.duration = 30;
  p.samples = {stack(1, 0.00, {fr("main"), fr("work")}), stack(1, 0.01, {fr("main"), fr("work")}),
               stack(1, 0.02, {fr("main"), fr("poll")}), stack(1, 0.03, {fr("main"), fr("other")})};
  auto cells = cellsOf(p, 1);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(std::get<0>(cells[0]), "main");
  EXPECT_DOUBLE_EQ(std::get<2>(cells[0]), 0.0);
  EXPECT_NEAR(std::get<3>(cells[0]), 0.048, 1e-9);  // one run through the idle gap
  EXPECT_EQ(std::get<0>(cells[1]), "work");
  EXPECT_EQ(std::get<1>(cells[1]), 1);
  EXPECT_NEAR(std::get<3>(cells[1]), 0.028, 1e-9);
  EXPECT_EQ(std::get<0>(cells[2]), "other");

  p.samples[3].timestamp = 0.04;  // two idle ticks: the gap of 0.012 s splits the run
  p.samples.insert(p.samples.begin() + 3, stack(1, 0.03, {fr("main"), fr("poll")}));
  cells = cellsOf(p, 1);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(std::get<0>(cells[2]), "main");
  EXPECT_DOUBLE_EQ(std::get<2>(cells[2]), 0.04);

  KorrinProfile single;
  single.sampleRateHz = 0;  // 0.01 s per sample
  single.duration = 30;
  single.samples = {stack(1, 2.0, {fr("x")})};
  EXPECT_NEAR(std::get<3>(cellsOf(single, 1)[0]), 2.018, 1e-9);
  single.samples = {stack(1, 29.995, {fr("x")})};
  EXPECT_NEAR(std::get<3>(cellsOf(single, 1)[0]), 30.0, 1e-9);
  single.samples = {stack(1, 31.0, {fr("x")})};
  EXPECT_DOUBLE_EQ(std::get<3>(cellsOf(single, 1)[0]), 31.0);

  KorrinProfile idle;
  idle.samples = {stack(1, 0, {fr("main"), fr("__psynch_cvwait")}), {1, {}, 0.01}};
  EXPECT_TRUE(timeCells(idle, 1).empty());
  EXPECT_EQ(flameTree(idle, 1)->weight, 2);
}

TEST(KorrinColors, PaleForLibrariesAndUnknownImages) {
  const auto app = KorrinColors::color(fr("f", 1, "orvek"));
  EXPECT_DOUBLE_EQ(app.saturation, 0.72);
  EXPECT_DOUBLE_EQ(KorrinColors::color(fr("f", 1, "libc.so.6")).saturation, 0.38);
  EXPECT_DOUBLE_EQ(KorrinColors::color(fr("f", 1, "?")).saturation, 0.38);
  EXPECT_DOUBLE_EQ(KorrinColors::color(fr("f", 7, "libc.so.6")).hue, app.hue);
  EXPECT_GE(app.hue, 0.02);
  EXPECT_LE(app.hue, 0.61 + 1e-12);
  EXPECT_DOUBLE_EQ(app.brightness, 0.85);
}

TEST(SpeedscopeExport, OneSampledProfilePerThreadWithSharedFrames) {
  KorrinProfile p;
  p.sampleRateHz = 100;
  p.mainThreadID = 2;
  p.buildLabel = "";
  p.samples = {stack(1, 5, {fr("main", 1), fr("f", 2)}), stack(2, 0, {fr("main", 3), fr("g", 4, "lib.so")}),
               stack(1, 9, {fr("main", 5), fr("f", 6)}), stack(1, 1, {fr("main", 7), fr("f", 8, "lib.so")})};
  const std::string text = SpeedscopeExport::data(p);
  EXPECT_NE(text.find("\n"), std::string::npos);  // pretty-printed
  EXPECT_LT(text.find("\"$schema\""), text.find("\"activeProfileIndex\""));
  const auto doc = boost::json::parse(text).as_object();
  EXPECT_EQ(doc.at("name").as_string(), "KorrinKit ");
  EXPECT_EQ(doc.at("exporter").as_string(), "KorrinKit");
  const auto& frames = doc.at("shared").at("frames").as_array();
  ASSERT_EQ(frames.size(), 4u);  // main (shared), g in lib.so, f in app, f in lib.so
  EXPECT_EQ(frames[1].at("name").as_string(), "g");
  const auto& profiles = doc.at("profiles").as_array();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].at("name").as_string(), "Main Thread");  // the main thread comes first
  const auto& second = profiles[1].as_object();
  EXPECT_EQ(second.at("name").as_string(), "Thread 1");
  EXPECT_NEAR(second.at("endValue").to_number<double>(), 0.03, 1e-12);
  EXPECT_EQ(second.at("weights").as_array().size(), 3u);
  EXPECT_EQ(second.at("samples").as_array()[0], (boost::json::array{0, 2}));
  EXPECT_EQ(second.at("samples").as_array()[2], (boost::json::array{0, 3}));

  const auto empty = boost::json::parse(SpeedscopeExport::data(KorrinProfile{})).as_object();
  EXPECT_TRUE(empty.at("profiles").as_array().empty());
  EXPECT_TRUE(empty.at("shared").at("frames").as_array().empty());
  EXPECT_EQ(empty.at("activeProfileIndex"), 0);
}

TEST(SpeedscopeExport, StampsInLocalTime) {
  const char* before = std::getenv("TZ");
  const std::string previous = before ? before : "";
  setenv("TZ", "UTC", 1);
  tzset();
  KorrinProfile p;
  p.startedAt = platform::Instant::fromUnix(1770109507);  // 2026-02-03 09:05:07 UTC
  EXPECT_EQ(SpeedscopeExport::fileName(p), "korrin-20260203-090507.speedscope.json");
  EXPECT_EQ(SpeedscopeExport::stamp(platform::Instant::fromUnix(1770109507 + 12 * 3600)), "20260203-210507");
  if (before) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace

// Flame trees, time-ordered cells, the colour rule and the speedscope file.

#include <gtest/gtest.h>

#include <map>

#include <boost/json.hpp>

#include "KorrinKit/FlameTree.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "Platform/Json.h"

using namespace KorrinKit;

namespace {

// The arguments come in a different order from KorrinFrame's fields: symbol, image, address. The
// defaults let a test spell out only the part it is about.
KorrinFrame fr(const char* symbol, std::uint64_t address = 1, const char* image = "app") {
  return {symbol, image, address};
}

// A sample from outermost to innermost names (the profile stores the innermost first).
KorrinSample stack(std::uint64_t thread, double t, std::vector<KorrinFrame> outermostFirst) {
  // Reversing through rbegin/rend lets the tests write stacks as a tree reads, main first, while
  // the sample keeps the innermost frame at index 0.
  return {thread, {outermostFirst.rbegin(), outermostFirst.rend()}, t};
}

TEST(FlameTree, MergesPathsByNameAndSortsByWeightKeepingFirstSeenTies) {
  KorrinProfile p;
  // Six samples on thread 1, one of them without frames, and one on thread 2. The addresses under
  // "main" differ on purpose, since they must not keep the paths from merging.
  p.samples = {stack(1, 0, {fr("main", 10), fr("b")}), stack(1, 0, {fr("main", 11), fr("a")}),
               stack(1, 0, {fr("main", 12), fr("a", 99)}), stack(1, 0, {fr("main"), fr("c")}),
               stack(1, 0, {fr("main"), fr("d")}), stack(2, 0, {fr("other")}), {1, {}, 0}};
  auto root = flameTree(p, 1);
  // The root is titled with the thread it shows; only the tree of every thread is "All Threads".
  EXPECT_EQ(root->name(), "Thread 1");
  EXPECT_EQ(flameTree(p, std::nullopt)->name(), "All Threads");
  p.mainThreadID = 1;
  EXPECT_EQ(flameTree(p, 1)->name(), "Main Thread");
  p.threadNames[1] = "orvek";
  EXPECT_EQ(flameTree(p, 1)->name(), "orvek (main)");
  p.mainThreadID.reset();
  p.threadNames.clear();
  EXPECT_EQ(root->weight, 6);  // the empty stack counts at the root only
  ASSERT_EQ(root->children.size(), 1u);
  const FlameNode& main = *root->children[0];
  EXPECT_EQ(main.weight, 5);
  EXPECT_EQ(main.frame->address, 10u);  // the first sample's address
  std::vector<std::string> order;
  for (const auto& c : main.children) order.push_back(c->name());
  // "a" has two samples and moves ahead of "b", which was seen first; "b", "c" and "d" have one
  // each and stay in the order they were seen.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Thread 1's six samples, the empty stack among them, plus the one on thread 2.
  EXPECT_EQ(flameTree(p, std::nullopt)->weight, 7);
  // A thread without samples still gets a root, with weight 0 and no children, so the result can
  // be read without a null check.
  auto none = flameTree(p, 5);
  EXPECT_EQ(none->weight, 0);
  EXPECT_TRUE(none->children.empty());
  // The same function in two images stays apart.
  KorrinProfile twoImages;
  // Symbol and address are equal here, so only the image can keep the two nodes apart.
  twoImages.samples = {stack(1, 0, {fr("f", 1, "app")}), stack(1, 0, {fr("f", 1, "lib.so")})};
  EXPECT_EQ(flameTree(twoImages, 1)->children.size(), 2u);
}

// Flattens each cell to symbol, depth, start and end, the order behind get<0> to get<3> in the
// checks below.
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
  // At 100 Hz a sample is worth 0.01 s, and the expected ends lie 1.8 intervals after a run's last
  // sample: "work" ends at 0.01 + 0.018 = 0.028. The "poll" sample counts as idle and draws no
  // cell. "main" comes back at 0.03, only 0.002 s after 0.028, which is under half an interval, so
  // its run goes on.
  auto cells = cellsOf(p, 1);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(std::get<0>(cells[0]), "main");
  EXPECT_DOUBLE_EQ(std::get<2>(cells[0]), 0.0);
  EXPECT_NEAR(std::get<3>(cells[0]), 0.048, 1e-9);  // one run through the idle gap
  EXPECT_EQ(std::get<0>(cells[1]), "work");
  EXPECT_EQ(std::get<1>(cells[1]), 1);
  EXPECT_NEAR(std::get<3>(cells[1]), 0.028, 1e-9);
  EXPECT_EQ(std::get<0>(cells[2]), "other");

  // This must come before the insert, which shifts "other" to index 4. The gap runs from the run's
  // end at 0.028 to the next busy sample at 0.04.
  p.samples[3].timestamp = 0.04;  // two idle ticks: the gap of 0.012 s splits the run
  // Inserted at index 3 rather than appended, so that the samples stay in time order.
  p.samples.insert(p.samples.begin() + 3, stack(1, 0.03, {fr("main"), fr("poll")}));
  cells = cellsOf(p, 1);
  // "main" now makes two cells, the second starting at 0.04, beside one each for "work" and
  // "other".
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(std::get<0>(cells[2]), "main");
  EXPECT_DOUBLE_EQ(std::get<2>(cells[2]), 0.04);

  KorrinProfile single;
  single.sampleRateHz = 0;  // 0.01 s per sample
  single.duration = 30;
  single.samples = {stack(1, 2.0, {fr("x")})};
  EXPECT_NEAR(std::get<3>(cellsOf(single, 1)[0]), 2.018, 1e-9);
  // 29.995 + 0.018 would reach 30.013, so the end is cut at the profile's duration of 30.
  single.samples = {stack(1, 29.995, {fr("x")})};
  EXPECT_NEAR(std::get<3>(cellsOf(single, 1)[0]), 30.0, 1e-9);
  // A sample later than the duration: the cut must not pull the end before the start, so the cell
  // ends where it starts, at 31.
  single.samples = {stack(1, 31.0, {fr("x")})};
  EXPECT_DOUBLE_EQ(std::get<3>(cellsOf(single, 1)[0]), 31.0);

  KorrinProfile idle;
  // One stack waits in its innermost frame and the other has no frames. Neither gives a time cell,
  // yet both count in the flame tree's weight.
  idle.samples = {stack(1, 0, {fr("main"), fr("__psynch_cvwait")}), {1, {}, 0.01}};
  EXPECT_TRUE(timeCells(idle, 1).empty());
  EXPECT_EQ(flameTree(idle, 1)->weight, 2);
}

TEST(KorrinColors, PaleForLibrariesAndUnknownImages) {
  const auto app = KorrinColors::color(fr("f", 1, "orvek"));
  EXPECT_DOUBLE_EQ(app.saturation, 0.72);
  EXPECT_DOUBLE_EQ(KorrinColors::color(fr("f", 1, "libc.so.6")).saturation, 0.38);
  EXPECT_DOUBLE_EQ(KorrinColors::color(fr("f", 1, "?")).saturation, 0.38);
  // Another image and another address leave the hue unchanged: it follows the symbol, and the
  // image only sets the saturation.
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
  // Thread 1's timestamps run 5, 9, 1, out of order on purpose: the export keeps the list order
  // and takes its times from the sample count, not from the stamps.
  p.samples = {stack(1, 5, {fr("main", 1), fr("f", 2)}), stack(2, 0, {fr("main", 3), fr("g", 4, "lib.so")}),
               stack(1, 9, {fr("main", 5), fr("f", 6)}), stack(1, 1, {fr("main", 7), fr("f", 8, "lib.so")})};
  const std::string text = SpeedscopeExport::data(p);
  EXPECT_NE(text.find("\n"), std::string::npos);  // pretty-printed
  // "$" sorts before every letter, so with sorted keys the schema line leads the file.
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
  // Three samples of 0.01 s each, although the stamps reach 9.
  EXPECT_NEAR(second.at("endValue").to_number<double>(), 0.03, 1e-12);
  EXPECT_EQ(second.at("weights").as_array().size(), 3u);
  // Frame numbers are given in the order of writing. Thread 2 goes first as the main thread and
  // takes 0 for "main" and 1 for "g"; thread 1 then reuses 0 and adds 2 for "f" in app and 3 for
  // "f" in lib.so.
  EXPECT_EQ(second.at("samples").as_array()[0], (boost::json::array{0, 2}));
  EXPECT_EQ(second.at("samples").as_array()[2], (boost::json::array{0, 3}));

  const auto empty = boost::json::parse(SpeedscopeExport::data(KorrinProfile{})).as_object();
  EXPECT_TRUE(empty.at("profiles").as_array().empty());
  EXPECT_TRUE(empty.at("shared").at("frames").as_array().empty());
  EXPECT_EQ(empty.at("activeProfileIndex"), 0);
}

// Byte for byte: the file's layout (pretty-printed, keys sorted, slashes unescaped, numbers at their shortest).
TEST(SpeedscopeExport, WritesTheGoldenFile) {
  KorrinProfile p;
  p.sampleRateHz = 100;
  p.mainThreadID = 7;
  p.buildLabel = "1.2 (34) \"beta\"/x";
  // The frameless sample on thread 7 must show up as an empty list with its own weight, which
  // makes three entries and an endValue of 0.03.
  p.samples = {stack(7, 0, {fr("main", 1), fr("run/loop", 2, "lib\x01.so")}), stack(3, 0.01, {fr("main", 1)}),
               {7, {}, 0.02}, stack(7, 0.03, {fr("main", 1), fr("caf\xc3\xa9 \\ \"q\"\t", 3)})};
  const char* golden = R"({
  "$schema" : "https://www.speedscope.app/file-format-schema.json",
  "activeProfileIndex" : 0,
  "exporter" : "KorrinKit",
  "name" : "KorrinKit 1.2 (34) \"beta\"/x",
  "profiles" : [
    {
      "endValue" : 0.03,
      "name" : "Main Thread",
      "samples" : [
        [
          0,
          1
        ],
        [],
        [
          0,
          2
        ]
      ],
      "startValue" : 0,
      "type" : "sampled",
      "unit" : "seconds",
      "weights" : [
        0.01,
        0.01,
        0.01
      ]
    },
    {
      "endValue" : 0.01,
      "name" : "Thread 3",
      "samples" : [
        [
          0
        ]
      ],
      "startValue" : 0,
      "type" : "sampled",
      "unit" : "seconds",
      "weights" : [
        0.01
      ]
    }
  ],
  "shared" : {
    "frames" : [
      {
        "file" : "app",
        "name" : "main"
      },
      {
        "file" : "lib\u0001.so",
        "name" : "run/loop"
      },
      {
        "file" : "app",
        "name" : "café \\ \"q\"\t"
      }
    ]
  }
})";
  EXPECT_EQ(SpeedscopeExport::data(p), golden);
}

// The file as a whole document laid out by the app's JSON writer: what the streaming export must write, byte for byte.
std::string documentText(const KorrinProfile& profile) {
  namespace json = boost::json;
  // Shared by all threads and keyed by symbol and image without the address, so a function met at
  // several addresses gets one entry in the frames array.
  std::map<std::pair<std::string, std::string>, std::int64_t> index;
  json::array frames, profiles;
  const double interval = profile.sampleInterval();
  for (std::uint64_t thread : profile.threadIDs()) {
    json::array samples, weights;
    for (const auto& sample : profile.samples) {
      if (sample.threadID != thread) continue;
      json::array stack;
      for (auto f = sample.frames.rbegin(); f != sample.frames.rend(); ++f) {
        // frames.size() is the position the new frame is about to take, so the push must follow at
        // once. For a known key try_emplace keeps the first index and nothing is pushed.
        auto [it, added] = index.try_emplace({f->symbol.str(), f->image.str()}, std::int64_t(frames.size()));
        if (added) frames.push_back(json::object{{"name", f->symbol.str()}, {"file", f->image.str()}});
        stack.push_back(it->second);
      }
      // Done for empty stacks too, so that samples and weights stay equally long.
      samples.push_back(std::move(stack));
      weights.push_back(interval);
    }
    // Items of a braced list are evaluated left to right, so endValue reads samples.size() ahead
    // of the move that follows it.
    profiles.push_back(json::object{{"type", "sampled"}, {"name", profile.displayName(thread)}, {"unit", "seconds"},
                                    {"startValue", 0}, {"endValue", double(samples.size()) * interval},
                                    {"samples", std::move(samples)}, {"weights", std::move(weights)}});
  }
  json::object document{{"$schema", SpeedscopeExport::schemaURL}, {"shared", json::object{{"frames", std::move(frames)}}},
                        {"profiles", std::move(profiles)}, {"name", "KorrinKit " + profile.buildLabel},
                        {"exporter", "KorrinKit"}, {"activeProfileIndex", 0}};
  platform::JsonWriteOptions options;
  options.prettyPrinted = true;
  options.sortedKeys = true;
  options.withoutEscapingSlashes = true;
  return platform::writeJson(document, options);
}

TEST(SpeedscopeExport, WritesTheDocumentTheJsonWriterWouldForAnyProfile) {
  const char* names[] = {"main", "f", "g/h", "a\x01b", "a", "b\x01c", "\"q\"", "", "caf\xc3\xa9"};
  // A fixed seed makes every run build the same twenty profiles, so a failing round can be
  // repeated. The shift takes the high bits because the low bits of a generator modulo 2^64 repeat
  // after short periods.
  std::uint64_t seed = 7;
  auto next = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  for (int round = 0; round < 20; ++round) {
    KorrinProfile p;
    // Every fourth round has no rate and falls back to the default interval. The others give
    // intervals such as 1/7 s, which have no short decimal form and so test how numbers are
    // printed.
    p.sampleRateHz = round % 4 == 0 ? 0 : 7.0 * round;
    // Samples use threads 0 to 4 and the main thread is one of 0 to 3, so it may turn out to have
    // no samples at all.
    if (round % 3 != 0) p.mainThreadID = next(4);
    p.buildLabel = names[next(9)];
    // The count is drawn once, in the initialiser; drawn in the condition it would change on each
    // pass. It can be 0, as can the depth below, which covers empty profiles and empty stacks.
    for (int s = 0, count = static_cast<int>(next(40)); s < count; ++s) {
      KorrinSample sample{next(5), {}, 0.01 * s};
      for (int d = 0, depth = static_cast<int>(next(6)); d < depth; ++d) {
        sample.frames.push_back({names[next(9)], next(2) ? "app" : "lib.so", next(100)});
      }
      p.samples.push_back(std::move(sample));
    }
    EXPECT_EQ(SpeedscopeExport::data(p), documentText(p)) << "round " << round;
  }
}

TEST(SpeedscopeExport, StampsInLocalTime) {
  const char* before = std::getenv("TZ");
  // Copied before setenv, which may invalidate the string that getenv returned. Afterwards the old
  // pointer is only compared with null.
  const std::string previous = before ? before : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again, as not every local-time conversion does so by itself.
  tzset();
  KorrinProfile p;
  p.startedAt = platform::Instant::fromUnix(1770109507);  // 2026-02-03 09:05:07 UTC
  EXPECT_EQ(SpeedscopeExport::fileName(p), "korrin-20260203-090507.speedscope.json");
  // Twelve hours later the hour reads 21, which a 12-hour clock would write as 09 again.
  EXPECT_EQ(SpeedscopeExport::stamp(platform::Instant::fromUnix(1770109507 + 12 * 3600)), "20260203-210507");
  // TZ belongs to the whole process, so later tests need it back as it was. A variable that was
  // unset is removed, since an empty TZ does not mean the same as none.
  if (before) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace

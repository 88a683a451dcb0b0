// The flame graph's hit testing, zoom path and breadcrumb on a fixed tree, and the timeline's zoom, ticks and taps.

#include <gtest/gtest.h>

#include "App/Diagnostics/FlameGraphModel.h"
#include "App/Diagnostics/TimelineGraphModel.h"

using namespace orvek;

namespace {

using KorrinKit::FlameNode;
using KorrinKit::KorrinFrame;
using KorrinKit::KorrinTimeCell;
using orvek::FlameGraphModel;
using orvek::TimelineGraphModel;

FlameNode& add(FlameNode& parent, const char* symbol, std::int64_t weight) {
  FlameNode& child = parent.child(KorrinFrame{symbol, "orvek", 0});
  child.weight = weight;
  return child;
}

// root 10: a 6 (a1 3, a2 1), b 4.
struct Tree {
  std::shared_ptr<FlameNode> root = std::make_shared<FlameNode>();
  FlameNode* a;
  FlameNode* a1;
  FlameNode* a2;
  FlameNode* b;
  Tree() {
    root->weight = 10;
    a = &add(*root, "a", 6);
    a1 = &add(*a, "a1", 3);
    a2 = &add(*a, "a2", 1);
    b = &add(*root, "b", 4);
  }
};

TEST(FlameGraphModel, HitTestingFollowsTheWeightsOfTheSiblings) {
  Tree t;
  FlameGraphModel graph(t.root);
  EXPECT_EQ(FlameGraphModel::levels(*t.root), 3);
  EXPECT_EQ(graph.canvasHeight(), 4 * 22);
  struct Case {
    double x, y;
    const FlameNode* hit;
  };
  const Case cases[] = {
      {100, 5, t.root.get()}, {100, 30, t.a},   {600, 30, t.a},  {600.5, 30, t.b}, {449, 50, t.a1},
      {500, 50, t.a2},        {700, 50, nullptr}, {100, 70, nullptr}, {100, -1, nullptr}, {1001, 5, nullptr},
  };
  // a spans 0–600 and its children share it 3:1 (450 and 150), not 30% and 10% of the whole.
  for (const auto& c : cases) EXPECT_EQ(graph.hitTest(c.x, c.y, 1000), c.hit) << c.x << "," << c.y;
}

TEST(FlameGraphModel, TapsZoomAndTheBreadcrumbSteps) {
  Tree t;
  FlameGraphModel graph(t.root);
  EXPECT_FALSE(graph.canZoomOut());
  EXPECT_EQ(graph.hint(), "Tap any frame to zoom in");
  graph.tap(100, 5, 1000);  // the top bar at the root: nothing to zoom out of
  EXPECT_EQ(&graph.focus(), t.root.get());
  graph.tap(100, 30, 1000);
  EXPECT_EQ(&graph.focus(), t.a);
  EXPECT_EQ(graph.hint(), "Tap a frame to zoom in");
  // Focused on a, its children fill the width: a1 0–750, a2 750–1000.
  graph.tap(800, 30, 1000);
  EXPECT_EQ(&graph.focus(), t.a2);
  ASSERT_EQ(graph.path().size(), 3u);
  EXPECT_EQ(graph.path()[0]->name(), "All Threads");
  EXPECT_EQ(graph.shareText(graph.focus()), "10.0%");
  EXPECT_EQ(graph.samplesText(graph.focus()), "1 samples");
  graph.tap(10, 5, 1000);  // the top bar steps back
  EXPECT_EQ(&graph.focus(), t.a);
  graph.tap(10, 5, 1000);
  EXPECT_EQ(&graph.focus(), t.root.get());
  EXPECT_EQ(graph.path().size(), 1u);

  // Three rows down adds one entry; jumping to entry 0 leaves a one-entry path; Top resets.
  graph.tap(100, 50, 1000);
  EXPECT_EQ(&graph.focus(), t.a1);
  EXPECT_EQ(graph.path().size(), 2u);
  graph.jumpTo(0);
  EXPECT_EQ(&graph.focus(), t.root.get());
  EXPECT_EQ(graph.path().size(), 1u);
  graph.tap(700, 30, 1000);
  graph.zoomOut();
  EXPECT_EQ(&graph.focus(), t.root.get());
  graph.zoomOut();
  EXPECT_EQ(graph.path().size(), 1u);
  graph.tap(700, 30, 1000);
  graph.backToTop();
  EXPECT_EQ(&graph.focus(), t.root.get());
  EXPECT_EQ(graph.path().size(), 1u);
}

TEST(FlameGraphModel, OnlyBarsWideEnoughAndWithinTheDepthAreVisited) {
  auto root = std::make_shared<FlameNode>();
  root->weight = 0;
  FlameGraphModel empty(root);
  EXPECT_EQ(empty.canvasHeight(), 44);
  EXPECT_EQ(empty.shareText(*root), "0.0%");
  int bars = 0;
  empty.visitBars(300, 0, 1000, [&](const FlameGraphModel::Bar&) { ++bars; });
  EXPECT_EQ(bars, 1);

  // A chain 70 deep: rows 60 and below are not drawn but the canvas is as tall, and taps there still find nodes.
  auto deep = std::make_shared<FlameNode>();
  deep->weight = 1;
  FlameNode* n = deep.get();
  for (int i = 0; i < 70; ++i) n = &add(*n, ("f" + std::to_string(i)).c_str(), 1);
  FlameGraphModel chain(deep);
  int deepest = -1;
  chain.visitBars(100, 0, 1e9, [&](const FlameGraphModel::Bar& bar) { deepest = std::max(deepest, bar.depth); });
  EXPECT_EQ(deepest, 59);
  EXPECT_EQ(chain.canvasHeight(), 72 * 22);
  EXPECT_EQ(chain.hitTest(50, 65 * 22 + 1, 100)->name(), "f64");

  // Widths: 0.4 and its children are skipped, 0.6 is visited; the exposed rows limit the visit.
  auto wide = std::make_shared<FlameNode>();
  wide->weight = 1000;
  add(*wide, "thin", 4);
  add(add(*wide, "ok", 6), "below", 6);
  add(*wide, "rest", 990);
  FlameGraphModel widths(wide);
  std::vector<std::string> seen;
  widths.visitBars(100, 0, 1000, [&](const FlameGraphModel::Bar& bar) { seen.push_back(bar.node->name()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"All Threads", "ok", "below", "rest"}));
  seen.clear();
  widths.visitBars(100, 22, 44, [&](const FlameGraphModel::Bar& bar) { seen.push_back(bar.node->name()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "rest"}));
}

KorrinTimeCell cell(const char* symbol, std::int64_t depth, double start, double end) {
  return {QUuid::createUuid(), KorrinFrame{symbol, "orvek", 0}, depth, start, end};
}

TEST(TimelineGraphModel, ZoomFitsOnceAndStaysWithinItsBounds) {
  TimelineGraphModel timeline({cell("main", 0, 0, 30)}, 30);
  EXPECT_EQ(timeline.pixelsPerSecond(), 0);
  timeline.fit(900);
  EXPECT_EQ(timeline.pixelsPerSecond(), 30);
  timeline.fit(2000);  // fitted already
  EXPECT_EQ(timeline.pixelsPerSecond(), 30);
  timeline.zoomIn();
  EXPECT_DOUBLE_EQ(timeline.pixelsPerSecond(), 48);
  timeline.zoomOut();
  timeline.zoomOut();
  EXPECT_DOUBLE_EQ(timeline.pixelsPerSecond(), 18.75);
  for (int i = 0; i < 20; ++i) timeline.zoomOut();
  EXPECT_EQ(timeline.pixelsPerSecond(), 4);
  EXPECT_EQ(timeline.contentWidth(900), 900);  // never narrower than the area

  TimelineGraphModel shortRun({}, 0.1);
  shortRun.fit(900);
  EXPECT_DOUBLE_EQ(shortRun.pixelsPerSecond(), 9000);  // the fit has no upper bound
  shortRun.zoomIn();
  EXPECT_EQ(shortRun.pixelsPerSecond(), 4000);
  EXPECT_EQ(shortRun.contentWidth(900), 900);
  EXPECT_EQ(shortRun.rowCount(), 1);
  EXPECT_EQ(shortRun.canvasHeight(), 40);

  TimelineGraphModel pinch({}, 10);
  pinch.fit(1000);
  EXPECT_EQ(pinch.pixelsPerSecond(), 100);
  pinch.pinchChanged(1.5);
  pinch.pinchChanged(2);  // from the zoom at the pinch's start, not cumulative
  EXPECT_EQ(pinch.pixelsPerSecond(), 200);
  pinch.pinchEnded();
  pinch.pinchChanged(2);
  EXPECT_EQ(pinch.pixelsPerSecond(), 400);
  pinch.pinchChanged(100);
  EXPECT_EQ(pinch.pixelsPerSecond(), 4000);
  pinch.pinchChanged(0.0001);
  EXPECT_EQ(pinch.pixelsPerSecond(), 4);
}

TEST(TimelineGraphModel, RulerTicksAndTaps) {
  EXPECT_EQ(TimelineGraphModel::tickStep(900, 30), 5);
  EXPECT_DOUBLE_EQ(TimelineGraphModel::tickStep(900, 0.5), 0.05);
  TimelineGraphModel run({}, 30);
  const auto ticks = run.ticks(900);
  ASSERT_EQ(ticks.size(), 7u);
  EXPECT_EQ(ticks.front().label, "0s");
  EXPECT_EQ(ticks.back().label, "30s");
  TimelineGraphModel half({}, 0.5);
  const auto ms = half.ticks(900);
  ASSERT_EQ(ms.size(), 11u);
  EXPECT_EQ(ms[1].label, "50ms");
  EXPECT_EQ(ms.back().label, "500ms");
  EXPECT_TRUE(TimelineGraphModel({}, 0).ticks(900).empty());

  // Two bars touching at 1 s: the boundary belongs to the earlier one; the ruler, a gap and below the rows miss.
  TimelineGraphModel taps({cell("a", 0, 0, 1), cell("b", 0, 1, 2), cell("c", 1, 1.2, 1.25)}, 10);
  const double w = 1000;  // 100 points per second
  taps.tap(100, 18 + 5, w);
  EXPECT_EQ(taps.selected()->frame.symbol, "a");
  taps.tap(150, 18 + 5, w);
  EXPECT_EQ(taps.selected()->frame.symbol, "b");
  taps.tap(150, 18 + 5, w);  // a tap on the selected bar keeps it
  EXPECT_EQ(taps.selected()->frame.symbol, "b");
  taps.tap(122, 18 + 22 + 5, w);
  ASSERT_TRUE(taps.selected());
  EXPECT_EQ(TimelineGraphModel::timesText(*taps.selected()), "1.200s\u20131.250s");
  EXPECT_EQ(TimelineGraphModel::lengthText(*taps.selected()), "50 ms");
  taps.tap(100, 5, w);
  EXPECT_FALSE(taps.selected());
  EXPECT_EQ(taps.hitTest(500, 18 + 5, w), std::nullopt);
  EXPECT_EQ(taps.hitTest(50, 18 + 44 + 5, w), std::nullopt);

  TimelineGraphModel zero({cell("a", 0, 0, 1)}, 0);
  EXPECT_EQ(zero.hitTest(0, 20, w), 0u);
  EXPECT_EQ(zero.hitTest(0.1, 20, w), std::nullopt);
  EXPECT_TRUE(zero.ticks(w).empty());
}

// A painter asks for the cells of the exposed stretch of each row: every cell that meets the stretch comes, in time
// order, also a long cell reaching past later starts; any other lies before the stretch behind such a long cell.
TEST(TimelineGraphModel, TheCellsOfAStretchAreExactlyThoseMeetingIt) {
  std::vector<KorrinTimeCell> cells;
  for (int i = 0; i < 40; ++i) cells.push_back(cell("tick", 1, i * 0.25, i * 0.25 + 0.2));
  cells.push_back(cell("long", 0, 0, 7.5));  // reaches past the start of the next one
  cells.push_back(cell("short", 0, 2, 3));
  cells.push_back(cell("late", 0, 8, 9.5));
  TimelineGraphModel timeline(cells, 10);
  const struct {
    std::int64_t row;
    double t0, t1;
  } stretches[] = {{0, 0, 10}, {0, 2.5, 2.6}, {0, 7.6, 7.9}, {0, 7.5, 7.5}, {0, 9.6, 20}, {1, 0, 0},
                   {1, 0.21, 0.24}, {1, 0.2, 0.25}, {1, 3.1, 4.05}, {1, -5, 100}, {2, 0, 10}, {-1, 0, 10}};
  for (const auto& s : stretches) {
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].depth == s.row && cells[i].end >= s.t0 && cells[i].start <= s.t1) expected.push_back(i);
    }
    std::stable_sort(expected.begin(), expected.end(), [&](auto a, auto b) { return cells[a].start < cells[b].start; });
    const auto span = timeline.rowCells(s.row, s.t0, s.t1);
    std::vector<std::size_t> got;
    for (std::size_t i : span) {
      const bool behindLong = cells[i].end < s.t0 && cells[i].start > 0 && cells[i].start < 7.5 && s.row == 0;
      if (!behindLong) got.push_back(i);
    }
    EXPECT_EQ(got, expected) << s.row << " " << s.t0 << "–" << s.t1;
  }

  // The ruler's ticks of a stretch are the whole ruler's ticks inside it.
  for (const auto& [t0, t1] : {std::pair{0.0, 30.0}, {4.0, 11.0}, {5.0, 5.0}, {29.5, 31.0}, {-3.0, 0.5}}) {
    TimelineGraphModel run({}, 30);
    std::vector<std::string> inside;
    for (const auto& t : run.ticks(900)) {
      if (t.t >= t0 - 1e-9 && t.t <= t1 + 1e-9) inside.push_back(t.label);
    }
    std::vector<std::string> got;
    for (const auto& t : run.ticks(900, t0, t1)) got.push_back(t.label);
    EXPECT_EQ(got, inside) << t0 << "–" << t1;
  }
}

}  // namespace

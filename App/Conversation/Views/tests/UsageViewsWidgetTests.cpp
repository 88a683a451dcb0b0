// The usage widgets on the offscreen platform: pointer selection in the graph panes, the sparkline row cache, and
// the sheet's states rendered from a model with a fake conversation.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Conversation/Views/ContextSparklineView.h"
#include "App/Conversation/Views/ContextUsageSheet.h"
#include "App/Conversation/Views/UsageGraphPanes.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// Tests three usage widgets, each with made-up input. The graph panes get a bare layout and
// simulated pointer events, and the sparkline label is checked through the size of its shared
// cache. The sheet runs on a real model whose source is a set of lambdas with fixed answers,
// driven by a virtual scheduler. Its test repeats one cycle: change the model or click, call
// refresh, then look the widgets up again by name.
UsageGraphData graphOf(std::int64_t calls) {
  UsageGraphData data;
  data.layout = XLayout::calls(calls);
  return data;
}

// Builds six calls. The ledger, composition and readings each get one element per pass, so index i
// means the same call in all three.
ContextUsageReport sampleReport() {
  ContextUsageReport report;
  for (int i = 0; i < 6; ++i) {
    UsageEntry e;
    // The first number grows from 1000 to 3500. In the last call 3500 and 200 make 3700, the
    // figure fakeSource gives for contextTokensUsed.
    e.tokens = {1000 + 500 * i, 0, 0, 200};
    e.model = "m-a";
    e.snippet = "Reading the build files";
    e.timestamp = platform::Instant{800'000'000.0 + 60 * i};
    report.ledger.entries.push_back(e);
    CompositionPoint p;
    p.total = e.tokens.total();
    p.parts.tokens[0] = p.total / 2;
    // Taken as the remainder and not as a second half, so the two parts add up to the total even
    // when it is odd.
    p.parts.tokens[4] = p.total - p.total / 2;
    p.toolBreakdown[ContextCategory::fileRead]["cat"] = p.total - p.total / 2;
    p.model = "m-a";
    report.composition.push_back(p);
    // Only the first call has nothing before it; each later one is marked with 500 new tokens, the
    // step used above.
    report.readings.push_back({i == 0 ? PromptReading{PromptReading::First{}} : PromptReading{PromptReading::New{500, false}}});
  }
  report.categories = {ContextCategory::text, ContextCategory::fileRead};
  return report;
}

ContextUsageSheetModel::Source fakeSource(ContextUsageReport report, bool priced) {
  ContextUsageSheetModel::Source s;
  // A coroutine lambda reads its captures from the closure, not from its own frame. The body has
  // no await before it reads report; with one, the Source would have to outlive the task.
  s.report = [report]() -> QCoro::Task<ContextUsageReport> { co_return report; };
  s.transcriptCount = [] { return std::int64_t{1}; };
  s.agentURL = [] { return std::optional<std::string>("https://agent.example"); };
  s.conversationID = [] { return std::optional<std::string>("c1"); };
  s.contextTokensUsed = [] { return std::uint64_t{3700}; };
  s.fetchModelCosts = [priced](std::string, ContextUsageSheetModel::ModelPairs) -> QCoro::Task<ModelCostMap> {
    // Thrown inside the coroutine, so the failure is carried by the task and reaches whoever
    // awaits it.
    if (!priced) throw std::runtime_error("offline");
    ModelCost cost;
    cost.rates = {3, 15, 0.3, 3.75};
    co_return ModelCostMap{{"m-a", cost}};
  };
  s.fetchSubagentUsage = [](std::string, std::string) -> QCoro::Task<SubagentUsage> { co_return SubagentUsage{}; };
  s.isDistilling = [] { return false; };
  s.compactInPlaceEnabled = [] { return true; };
  return s;
}

}  // namespace

TEST(UsageGraphPanesWidgetTest, NearestCallRule) {
  const std::vector<double> xs{0, 0.5, 1};
  struct Case {
    double x;
    std::int64_t want;
  };
  // The points beyond both ends go to the first and last call. 0.25 lies exactly between 0 and 0.5
  // and goes to the lower index, while 0.26 is already nearer to call 1.
  for (const auto& c : {Case{-1, 0}, Case{0.1, 0}, Case{0.25, 0}, Case{0.26, 1}, Case{0.9, 2}, Case{5, 2}}) {
    EXPECT_EQ(UsageGraphPanes::nearestCall(xs, c.x), c.want) << c.x;
  }
  // With no calls there is no nearest one, so the result is empty; with a single call that call
  // wins at any distance.
  EXPECT_FALSE(UsageGraphPanes::nearestCall({}, 0.5));
  EXPECT_EQ(UsageGraphPanes::nearestCall({0.5}, 0.9), 0);
}

TEST(UsageGraphPanesWidgetTest, PointerSelectsAndLeavingKeepsIt) {
  UsageGraphPanes panes;
  // A fixed width comes before the pixelX calls, which turn positions in the graph into pixels.
  panes.resize(448, panes.height());
  panes.setData(graphOf(3));
  std::vector<std::int64_t> writes;
  panes.onSelect = [&](std::int64_t i) { writes.push_back(i); };
  panes.show();
  // The window has to be exposed before simulated pointer events are sent to it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panes));
  QTest::mouseMove(&panes, QPoint(static_cast<int>(panes.pixelX(0.95)), 20));
  QTest::mouseMove(&panes, QPoint(static_cast<int>(panes.pixelX(0.9)), 30));  // same catchment: no second write
  // Both moves fall to call 2, and onSelect runs only when the selection changes.
  EXPECT_EQ(writes, std::vector<std::int64_t>{2});
  QTest::mousePress(&panes, Qt::LeftButton, {}, QPoint(static_cast<int>(panes.pixelX(0.4)), 30));
  EXPECT_EQ(writes.back(), 1);
  // Sent by hand, so the test does not depend on where the real pointer is.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&panes, &leave);
  EXPECT_EQ(panes.selected(), 1);
  EXPECT_EQ(panes.height(), 150 + 120 + 64 + 12);
  panes.setShown(true, false, false);
  // With everything shown the height is 346. Hiding the second and third panes takes away 120 and
  // 64 and also the 12, leaving 150.
  EXPECT_EQ(panes.height(), 150);
}

TEST(ContextSparklineWidgetTest, RowsAreCachedUpToNine) {
  // The cache outlives a single test, so it is emptied first to make the counts below exact.
  clearContextSparklineCache();
  const auto plain = contextSparklineLabel("12k", "xmark.circle.fill", std::nullopt, false, Qt::blue, Qt::black);
  EXPECT_EQ(plain.text, "12k");
  EXPECT_TRUE(plain.row.isNull());
  for (int i = 0; i < 9; ++i) {
    // The first value runs from 0.0 to 0.8, which makes nine different keys. The count of 9 after
    // the loop also shows that the plain label above took no place in the cache.
    ContextSparkline s{{0.1 * i, 1.0}, 100};
    const auto label = contextSparklineLabel("12k", "xmark.circle.fill", s, false, Qt::blue, Qt::black);
    // With a sparkline the picture stands in for the text, so the text shrinks to one space and
    // the number moves to the accessible name.
    EXPECT_EQ(label.text, " ");
    EXPECT_EQ(label.accessibleName, "12k");
    EXPECT_FALSE(label.row.isNull());
  }
  EXPECT_EQ(contextSparklineCacheSize(), 9u);
  contextSparklineLabel("12k", "xmark.circle.fill", ContextSparkline{{0.5, 0.5}, 5}, true, Qt::blue, Qt::black);
  EXPECT_EQ(contextSparklineCacheSize(), 1u) << "the tenth key empties the cache before it is stored";
}

TEST(ContextUsageSheetWidgetTest, RendersStatesFromTheModel) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto& defaults = platform::UserDefaults::suite("test.usage-sheet-widget");
  // A stored value from an earlier run would change which panes show at first, so the key is
  // removed before the model reads it.
  defaults.removeObject(ContextUsageSheetModel::kShowContextKey);
  auto model = std::make_shared<ContextUsageSheetModel>(fakeSource(sampleReport(), true), defaults);
  ContextUsageSheet sheet(model);
  // No scheduler work has run yet, so the report is not in and the sheet shows progress.
  EXPECT_TRUE(sheet.findChild<QWidget*>("context-sheet-progress"));
  sheet.show();
  // Virtual time: the model's delayed work runs at once, without a real wait.
  vs.advance(0.2);
  QApplication::processEvents();
  sheet.refresh();
  ASSERT_TRUE(sheet.findChild<QWidget*>("context-sheet-spend"));
  EXPECT_TRUE(sheet.findChild<QWidget*>("context-legend"));
  EXPECT_TRUE(sheet.findChild<QWidget*>("context-hint"));
  ASSERT_TRUE(sheet.panes()->isVisible());
  model->select(2);
  sheet.refresh();
  auto* title = sheet.findChild<QLabel*>("context-readout-title");
  ASSERT_TRUE(title);
  // Selection counts from 0 and the title from 1, so index 2 reads "Call 3".
  EXPECT_EQ(title->text(), "Call 3");
  sheet.findChild<QToolButton*>("context-readout-clear")->click();
  EXPECT_FALSE(model->selected.peek());
  sheet.refresh();
  sheet.findChild<QToolButton*>("context-pane-context")->click();
  EXPECT_FALSE(model->showContext.peek());
  sheet.refresh();
  EXPECT_FALSE(sheet.findChild<QWidget*>("context-legend")) << "the legend follows the context pane";
  EXPECT_TRUE(sheet.findChild<QPushButton*>("context-sheet-compact-in-place"));
  // Turns the context pane back on after the click above switched it off.
  model->setShowContext(true);
  sheet.reject();
}

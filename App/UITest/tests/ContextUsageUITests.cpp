// The context usage sheet in fixture mode, in a test host until the composer opens it: a conversation with tool
// calls, an in-place compaction, a cache miss, two models, side calls and sub-agents; pictures of the sheet with a
// selected call and an expanded legend row, and of its spend notes, in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "App/Conversation/ContextUsageSheetModel.h"
#include "App/Conversation/Views/ContextUsageSheet.h"
#include "App/Conversation/Views/UsageGraphPanes.h"
#include "App/Look/AppStyle.h"
#include "App/UITest/UITestDriver.h"
#include "SchemeSwitchSupport.h"
#include "FixtureLaunchSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

// Takes the light and dark pictures through the shared helper, handing it a callback that
// refreshes the sheet. A failed save is reported with the picture's name but doesn't end the test,
// so the later checks still run.
void saveSheetPictures(orvek::ContextUsageSheet* sheet, const std::string& name) {
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, name, [sheet] { sheet->refresh(); })) << name;
}

// Builds 55 messages: six turns of one user message and four call and result pairs, plus one
// compaction between the third and fourth turns. The sequence id runs on across all of them.
std::vector<orvek::MessageSnapshot> sampleConversation() {
  std::vector<orvek::MessageSnapshot> messages;
  // Running prompt size, from which each call's usage is derived. It grows by 900 a call, so the
  // first call has 3900 tokens.
  std::int64_t context = 3000;
  auto add = [&](std::int64_t seq, std::string type, auto&& fill) {
    orvek::MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(seq);
    f.conversationID = "c-usage";
    f.vmName = "dev";
    f.sequenceID = seq;
    f.type = std::move(type);
    f.createdAt = platform::Instant{800'000'000.0 + static_cast<double>(seq) * 20};
    f.generation = 1;
    // The callback runs after the common fields are set, so it can override them, and before the
    // fields are moved into the snapshot.
    fill(f);
    messages.emplace_back(std::move(f));
  };
  const char* commands[] = {"rg -n TODO src", "cat src/main.cpp", "npm test", "git status", "python3 tools/gen.py",
                            "curl -s localhost:8080/health"};
  std::int64_t seq = 1;
  for (int turn = 0; turn < 6; ++turn) {
    add(seq++, "user", [&](auto& f) {
      f.displayText = "Step " + std::to_string(turn + 1) + ": fix the failing checks";
      f.llmData = R"({"Content":[{"Type":2,"Text":")" + f.displayText + R"("}]})";
    });
    for (int call = 0; call < 4; ++call) {
      // Taken before the sequence id advances, so the call and its result share it: the first call
      // is message 2 with id t2, and its result is message 3, still with t2.
      const std::string id = "t" + std::to_string(seq);
      // Just one call, the second of the fourth turn, uses the other model.
      const std::string model = turn == 3 && call == 1 ? "fast-model" : "main-model";
      const bool miss = turn == 4 && call == 0;
      context += 900;
      add(seq++, "agent", [&](auto& f) {
        f.displayText = call == 3 ? "Checked the results and updated the notes." : "";
        f.toolName = "bash";
        f.llmData = R"({"Content":[{"Type":5,"ID":")" + id + R"(","ToolName":"bash","ToolInput":{"command":")" +
                    commands[(turn + call) % 6] + R"("}}]})";
        // The three input counts add up to the context. The first call has 900 uncached tokens,
        // split into 90 input and 810 cache creation, with 3000 read from the cache. At the miss,
        // the context of 14300 becomes 1430 input, 12870 cache creation and no cache read.
        const std::int64_t uncached = miss ? context : 900;
        const std::int64_t cached = miss ? 0 : context - 900;
        f.usageData = "{\"input_tokens\":" + std::to_string(uncached / 10) + ",\"cache_creation_input_tokens\":" +
                      std::to_string(uncached - uncached / 10) + ",\"cache_read_input_tokens\":" +
                      std::to_string(cached) + ",\"output_tokens\":350,\"model\":\"" + model + "\"}";
        if (call == 3) f.endOfTurn = true;
      });
      add(seq++, "user", [&](auto& f) {
        f.llmData = R"({"Content":[{"Type":6,"ToolUseID":")" + id + R"(","ToolResult":[{"Type":2,"Text":")" +
                    std::string(2400, 'x') + R"("}]}]})";
        // The third result of each turn also carries the usage of a side call, apart from the
        // agent's own usage data.
        if (call == 2) f.otherUsageData = R"([{"purpose":"slug","model":"main-model","input_tokens":800,"output_tokens":20}])";
      });
    }
    if (turn == 2) {
      add(seq++, "inplacecompaction", [&](auto& f) {
        // Names the very first tool result, so these ids must change if messages are added or
        // removed before it.
        f.userData = R"({"trims":[{"sequence_id":3,"tool_use_id":"t2"}]})";
      });
      // The next call's context is then 10700 instead of 14700, which shows as a drop between the
      // turns.
      context -= 4000;
    }
  }
  return messages;
}

// Stands in for the model's data sources with fixed answers. The report is built once and
// captured, so repeated loads give the same one.
orvek::ContextUsageSheetModel::Source sampleSource() {
  orvek::ContextUsageSheetModel::Source s;
  const auto report = orvek::ContextUsageReport::build(sampleConversation());
  s.report = [report]() -> QCoro::Task<orvek::ContextUsageReport> { co_return report; };
  s.transcriptCount = [] { return std::int64_t{60}; };
  s.agentURL = [] { return std::optional<std::string>("https://dev.agent.example"); };
  s.conversationID = [] { return std::optional<std::string>("c-usage"); };
  s.contextTokensUsed = [] { return std::uint64_t{24650}; };
  s.fetchModelCosts = [](std::string, orvek::ContextUsageSheetModel::ModelPairs) -> QCoro::Task<orvek::ModelCostMap> {
    orvek::ModelCost main;
    main.rates = {3, 15, 0.3, 3.75};
    // The second model has an entry without a cost, so the map is not empty while one model stays
    // unpriced.
    co_return orvek::ModelCostMap{{"main-model", main}, {"fast-model", std::nullopt}};
  };
  s.fetchSubagentUsage = [](std::string, std::string) -> QCoro::Task<orvek::SubagentUsage> {
    orvek::SubagentUsage usage;
    usage.llmCalls = 37;
    usage.estimatedUSD = 0.42;
    // The single row carries the same 37 calls and 0.42 as the totals above; keep them equal when
    // changing either.
    usage.perModel = {{"main-model", "", 37, {1200, 30000, 240000, 9000}, 0.42, 0, orvek::TokenRates{3, 15, 0.3, 3.75}}};
    co_return usage;
  };
  s.isDistilling = [] { return false; };
  s.compactInPlaceEnabled = [] { return true; };
  return s;
}

class ContextUsageUITest : public ::testing::Test {
 protected:
  // As a fixture member it is built before each test's body and destroyed after it, so it outlives
  // the driver and the sheet closed there.
  orvek::uitest::FixtureLaunch launch_;
};

}  // namespace

TEST_F(ContextUsageUITest, SheetWithSelectedCallLegendAndSpendNotes) {
  UITestDriver app;
  // Each test names its own defaults suite, so settings stored by one don't reach the other.
  auto& defaults = platform::UserDefaults::suite("uitest.context-usage");
  auto model = std::make_shared<orvek::ContextUsageSheetModel>(sampleSource(), defaults);
  auto* sheet = new orvek::ContextUsageSheet(model);
  // The sheet is deleted by closing it, so nothing may use the pointer after the last line.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->resize(660, 1500);
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  // The report, costs and sub-agent usage come from separate tasks; a picture taken before all
  // three are in would lack some of them.
  ASSERT_TRUE(app.waitUntil(
      [&] { return model->report.peek() && !model->costs.peek().empty() && model->subagents.peek(); }));
  app.settle();
  sheet->refresh();
  saveSheetPictures(sheet, "context-usage-sheet");

  // Point at a call in the context pane: the readout replaces the hint; expand a legend row.
  auto* panes = sheet->panes();
  ASSERT_TRUE(panes->isVisible());
  const QPointF at(panes->pixelX(0.7), 40);
  QMouseEvent move(QEvent::MouseMove, at, panes->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // Delivered synchronously and with no button held, so it is a plain hover and the selection can
  // be checked on the next line.
  QApplication::sendEvent(panes, &move);
  ASSERT_TRUE(model->selected.peek());
  model->toggleCategory(orvek::ContextCategory::codeSearch);
  app.settle();
  sheet->refresh();
  EXPECT_TRUE(sheet->findChild<QWidget*>("context-readout"));
  EXPECT_TRUE(sheet->findChild<QWidget*>("context-legend-detail"));
  EXPECT_TRUE(sheet->findChild<QWidget*>("context-spend-note-1"));
  saveSheetPictures(sheet, "context-usage-sheet-selected");
  sheet->close();
}

// A change of scheme while the sheet is up: the pane toggles and the chosen axis take the new accent.
TEST_F(ContextUsageUITest, TheSheetFollowsASchemeChange) {
  UITestDriver app;
  auto& defaults = platform::UserDefaults::suite("uitest.context-usage-scheme");
  auto model = std::make_shared<orvek::ContextUsageSheetModel>(sampleSource(), defaults);
  auto* sheet = new orvek::ContextUsageSheet(model);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->resize(660, 1200);
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ASSERT_TRUE(app.waitUntil([&] { return model->report.peek() && !model->costs.peek().empty(); }));
  app.settle();
  for (const char* name : {"context-pane-context", "context-axis-calls"}) {
    QWidget* control = nullptr;
    // Looks the control up again at each poll, as it may not exist or be visible yet.
    ASSERT_TRUE(app.waitUntil([&] {
      control = sheet->findChild<QWidget*>(QString::fromUtf8(name));
      return control && control->isVisible();
    })) << name;
    // The control is made again when the sheet renders: found again in each scheme.
    const QPalette before = QApplication::palette();
    // Dark comes first and light second, so the switch back is checked as well.
    for (const auto scheme : {orvek::ColorScheme::dark, orvek::ColorScheme::light}) {
      SCOPED_TRACE(name);
      QApplication::setPalette(orvek::paletteFor(scheme));
      // The second pass handles work that the first one may queue while reacting to the new
      // palette.
      app.settle();
      app.settle();
      control = sheet->findChild<QWidget*>(QString::fromUtf8(name));
      ASSERT_NE(control, nullptr);
      // Samples near the left edge at half height, for example (5, 15) in a control 30 pixels
      // high, to read the fill rather than the label.
      const QColor shown = schemeswitch::shownPixel(control, {5, control->height() / 2});
      const QColor wanted = orvek::color(orvek::ColorRole::accent, orvek::paletteFor(scheme));
      EXPECT_LE(schemeswitch::distance(shown, wanted), 2)
          << (scheme == orvek::ColorScheme::dark ? "dark " : "light ") << schemeswitch::describe(shown) << " wanted "
          << schemeswitch::describe(wanted);
      // One picture is enough, so it is taken for the first control in dark. The path returned by
      // savePicture supplies the folder for the grabbed sheet.
      if (scheme == orvek::ColorScheme::dark && std::string(name) == "context-pane-context") {
        sheet->grab().save(QString::fromStdString(
            (app.savePicture("context-usage-sheet-behind").parent_path() / "context-usage-sheet-switched-dark.png")
                .string()));
      }
    }
    // The palette belongs to the whole application, so it is put back before the next control or
    // test.
    QApplication::setPalette(before);
    app.settle();
  }
  sheet->close();
}

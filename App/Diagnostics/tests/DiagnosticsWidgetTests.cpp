// The diagnostics views on the offscreen platform: the console's table follows the log and the filter, the sheets
// list and open entries, the profiler screen follows the phase, the windows' content is installed, and the graphs
// fit their labels and paint their narrowest bars.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtGui/QPointingDevice>
#include <QtGui/QScreen>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Diagnostics/FlameGraphView.h"
#include "App/Diagnostics/KorrinView.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/NetInspectorView.h"
#include "App/Diagnostics/ProfilerWindow.h"
#include "App/Diagnostics/StallInspectorView.h"
#include "App/Diagnostics/TimelineGraphView.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"
#include "App/Look/LineField.h"

namespace {

using namespace orvek;

// start() does nothing, so no samples arrive by themselves: a test presses Start, sees the running
// screen, and then puts a profile and the finished phase in by hand.
class IdleEngine : public KorrinKit::SamplerEngine {
 public:
  using SamplerEngine::SamplerEngine;
  void start() override {}
};

// The order of the members matters. They are built from top to bottom and destroyed in reverse, so
// the log goes before the scheduler it was given, and the defaults root before the temporary
// folder it points into.
class DiagnosticsWidgetTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir temp;
  platform::ScopedUserDefaultsRoot root{temp.path()};
  NetInspector log{platform::AppContext(platform::AppContext::Services{.scheduler = &vs})};

  // The views read their time from the virtual scheduler, so ages do not depend on the real clock.
  // The returned function holds the fixture's address and must not outlive it.
  WallNow wallClock() {
    return [this] { return vs.nowWall(); };
  }
  // Qt events can queue scheduler work and scheduler work can post Qt events, so both queues are
  // drained in turn. Four rounds are enough for the short chains here; a change that adds a longer
  // chain needs more rounds, or the checks will read a half-updated view.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      vs.runUntilIdle();
    }
  }
  // Without a status the request is begun but not finished and so stays active in the log. The
  // returned id is what the tests later look for in rows, selections and object names.
  QUuid request(const char* url, std::optional<int> status) {
    const QUuid id = log.begin(platform::UrlRequest{QUrl(QString::fromUtf8(url))}, NetInspector::Kind::data);
    if (status) log.finish(id, platform::UrlResponse::http(QUrl(QString::fromUtf8(url)), *status), 2048, std::nullopt);
    return id;
  }
  // `count` finished requests to "/v1/vms/vm-N/feed", each `failEvery`th one (from the first) a 404; 0: none fails.
  void feedRequests(int count, int failEvery) {
    for (int i = 0; i < count; ++i) {
      // The bytes from toUtf8() live until the end of the whole call, so the pointer stays valid
      // while request() runs. The check of failEvery comes before the remainder, which would
      // otherwise divide by zero. With count 60 and failEvery 7 the numbers 0, 7, 14 up to 56
      // fail, nine requests in all.
      request(QStringLiteral("https://api.orvek.example/v1/vms/vm-%1/feed").arg(i).toUtf8().constData(),
              failEvery > 0 && i % failEvery == 0 ? 404 : 200);
    }
  }
  void showConsole(NetConsoleWindow& console) {
    console.resize(900, 600);
    console.show();
    settle();
  }
  // What the window shows of one of its widgets, as the window's backing store holds it.
  static QImage shownInWindow(QWidget& window, const QWidget& part) {
    // grabWindow counts from the window's corner, so the part's own origin is mapped there first.
    // Both sides of a comparison are brought to RGB32, since images of different formats do not
    // compare equal.
    const QPoint at = part.mapTo(&window, QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(window.winId(), at.x(), at.y(), part.width(), part.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The profiles go into the fixture's temporary folder, and the factory gives every run an
  // IdleEngine.
  std::shared_ptr<KorrinKit::KorrinProfiler> profiler() {
    auto store = std::make_shared<KorrinKit::KorrinStore>(std::filesystem::path(temp.path()) / "KorrinProfiles");
    return KorrinKit::KorrinProfiler::make(store, [](double rate, double duration) {
      return std::make_shared<IdleEngine>(rate, duration);
    });
  }
};

TEST_F(DiagnosticsWidgetTest, TheConsoleTableFollowsTheLogAndTheFilter) {
  // Two requests finish and one stays in flight, hence three rows, one active and two completed.
  request("https://api.orvek.example/v1/vms", 200);
  const QUuid failing = request("https://api.orvek.example/v1/missing", 404);
  request("https://cdn.orvek.example/avatar.png", std::nullopt);
  NetConsoleWindow console(log, wallClock());
  console.resize(900, 600);
  console.show();
  settle();
  ASSERT_EQ(console.proxy()->rowCount(), 3);
  EXPECT_EQ(console.findChild<QLabel*>("net-console-active")->text(), "1");
  EXPECT_EQ(console.findChild<QLabel*>("net-console-completed")->text(), "2");
  // The placeholder's presence is what tells the states apart: it exists while nothing is chosen
  // and is gone, not just hidden, once something is.
  EXPECT_NE(console.findChild<QLabel*>("net-console-no-selection"), nullptr);

  // Typed in capitals against "/v1/missing", so this also checks that the filter ignores case.
  QTest::keyClicks(console.findChild<orvek::LineField*>("net-console-filter"), "MISS");
  settle();
  ASSERT_EQ(console.proxy()->rowCount(), 1);
  EXPECT_EQ(console.proxy()->index(0, 2).data().toString(), "/v1/missing");
  console.table()->selectRow(0);
  settle();
  EXPECT_EQ(console.model().selection.peek(), failing);
  EXPECT_EQ(console.findChild<QLabel*>("net-console-no-selection"), nullptr);

  console.findChild<orvek::LineField*>("net-console-filter")->clear();
  // Hiding the 2xx rows drops "/v1/vms" alone; the 404 and the request without a status stay,
  // which makes two.
  console.findChild<QCheckBox*>("net-console-hide-ok")->setChecked(true);
  settle();
  EXPECT_EQ(console.proxy()->rowCount(), 2);
  // Clearing removes the finished requests and keeps the running one. The chosen 404 goes with
  // them, so the placeholder has to come back.
  console.findChild<QPushButton*>("net-console-clear")->click();
  settle();
  EXPECT_EQ(console.proxy()->rowCount(), 1);
  EXPECT_EQ(console.findChild<QLabel*>("net-console-completed")->text(), "0");
  EXPECT_NE(console.findChild<QLabel*>("net-console-no-selection"), nullptr);
}

// Only the user chooses a request: a filter that hides its row leaves it chosen with its details, no other row
// selected, and its row is selected again once the filter lets it through.
TEST_F(DiagnosticsWidgetTest, AFilterThatHidesTheChosenRequestKeepsItChosen) {
  const QUuid vms = request("https://api.orvek.example/v1/vms", 200);
  request("https://api.orvek.example/v1/missing", 404);
  request("https://api.orvek.example/v1/other", 200);
  NetConsoleWindow console(log, wallClock());
  console.resize(900, 600);
  console.show();
  settle();
  // Row numbers shift with the filter, so a request is found by the id its first column holds
  // under Qt::UserRole; -1 means that the filter hides it.
  auto rowOf = [&](const QUuid& id) {
    for (int row = 0; row < console.proxy()->rowCount(); ++row) {
      if (console.proxy()->index(row, 0).data(Qt::UserRole).toUuid() == id) return row;
    }
    return -1;
  };
  ASSERT_GE(rowOf(vms), 0);
  console.table()->selectRow(rowOf(vms));
  settle();
  ASSERT_EQ(console.model().selection.peek(), vms);

  QTest::keyClicks(console.findChild<orvek::LineField*>("net-console-filter"), "miss");
  settle();
  ASSERT_EQ(console.proxy()->rowCount(), 1);
  // The model's choice and the table's selection part here. The table loses its selected row along
  // with the row itself, and if that loss were passed on to the model as a user's choice, the
  // details would vanish while typing.
  EXPECT_EQ(console.model().selection.peek(), vms);
  EXPECT_TRUE(console.table()->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(console.findChild<QLabel*>("net-console-no-selection"), nullptr);

  console.findChild<orvek::LineField*>("net-console-filter")->clear();
  settle();
  // The row coming back is a new one to the table, so it must be selected again from the model's
  // id, and by itself.
  ASSERT_EQ(console.proxy()->rowCount(), 3);
  EXPECT_EQ(console.model().selection.peek(), vms);
  const auto selected = console.table()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().data(Qt::UserRole).toUuid(), vms);
}

// After a filter change the table draws again only the rows that look different; what the window shows must stay
// what the table draws afresh, through keystrokes that keep, shift, shorten and empty the rows, a selection, "Hide 2xx"
// and new traffic.
TEST_F(DiagnosticsWidgetTest, TheConsoleWindowShowsTheTableAsDrawnAfreshAfterEveryChange) {
  // Requests 0, 7, 14 and so on up to 56 fail, so "Hide 2xx" later has rows to keep.
  feedRequests(60, 7);
  NetConsoleWindow console(log, wallClock());
  showConsole(console);
  auto* filter = console.findChild<orvek::LineField*>("net-console-filter");
  QWidget* viewport = console.table()->viewport();
  // The left image is what earlier partial repaints left in the window, the right one a full new
  // drawing of the same viewport; a row that should have been repainted and was not makes them
  // differ. The null check is needed because two null images compare equal.
  auto shownAsDrawn = [&] {
    const QImage window = shownInWindow(console, *viewport);
    const QImage fresh = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !window.isNull() && window == fresh;
  };
  ASSERT_TRUE(shownAsDrawn());
  // Each step builds on the state the one before left. "vm-1" and "vm-5" both match eleven
  // requests, so the row count stays while the contents change, and "vm-5x" matches none. With
  // "vm-3" and "Hide 2xx" together just number 35 is left, and the new vm-99 stays hidden until
  // the filter widens to "vm-".
  const std::vector<std::function<void()>> steps = {
      [&] { filter->setText("vm-1"); },
      [&] { filter->setText("vm-"); },
      [&] { filter->setText("vm-1"); },
      [&] { filter->setText("vm-5"); },
      [&] { filter->setText("vm-5x"); },
      [&] { filter->clear(); },
      [&] { console.table()->selectRow(2); },
      [&] { filter->setText("vm-3"); },
      [&] { console.findChild<QCheckBox*>("net-console-hide-ok")->setChecked(true); },
      [&] { request("https://api.orvek.example/v1/vms/vm-99/feed", 500); },
      [&] { filter->setText("vm-"); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    // The repaint has to reach the window before the images are taken.
    settle();
    EXPECT_TRUE(shownAsDrawn()) << "after step " << i;
  }
}

// What the window shows of the table's scroll bar must stay what a plain scroll bar of the same window, size and state
// draws, through keystrokes that change the row count, scrolling, a pressed slider, a taller window and a dark
// palette.
TEST_F(DiagnosticsWidgetTest, TheConsoleScrollBarLooksLikeAPlainOne) {
  // With 200 requests "vm-1" matches 111 of them (1, 10 to 19, 100 to 199), which still need the
  // bar, while "vm-11" matches eleven, which fit.
  feedRequests(200, 0);
  NetConsoleWindow console(log, wallClock());
  showConsole(console);
  auto* filter = console.findChild<orvek::LineField*>("net-console-filter");
  QScrollBar* bar = console.table()->verticalScrollBar();
  // A hidden sibling in the same window: the same palette, style and active state.
  QScrollBar plain(Qt::Vertical, &console);
  // Declared after the console, so it is destroyed first and leaves its parent by itself; the
  // other way round the console would delete an object on the stack.
  plain.hide();
  // Presses the middle of the slider and leaves it held, so the caller has to release it. The
  // style option is filled by hand because QScrollBar's own function for it is protected. Range,
  // page step and position all move the slider's rectangle; without them the press could land on
  // the groove and scroll instead.
  auto pressSlider = [](QScrollBar* target) {
    QStyleOptionSlider option;
    option.initFrom(target);
    option.orientation = target->orientation();
    option.minimum = target->minimum();
    option.maximum = target->maximum();
    option.sliderPosition = target->sliderPosition();
    option.sliderValue = target->value();
    option.pageStep = target->pageStep();
    option.singleStep = target->singleStep();
    const QRect slider =
        target->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, target);
    QTest::mousePress(target, Qt::LeftButton, {}, slider.center());
  };
  auto shownAsPlain = [&](bool pressed) {
    // A hidden bar shows nothing to compare, so it counts as a mismatch; steps that expect it
    // hidden check its visibility instead.
    if (!bar->isVisible()) return false;
    plain.setPalette(bar->palette());
    plain.resize(bar->size());
    // The range goes before the value, because setValue clamps to the range in force and would cut
    // a larger value against the old one.
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    plain.setSingleStep(bar->singleStep());
    plain.setValue(bar->value());
    // A held slider may be drawn differently, so the plain bar is pressed for its picture too, and
    // released afterwards so that the next comparison starts from rest.
    if (pressed) pressSlider(&plain);
    const QImage window = shownInWindow(console, *bar);
    const QImage drawn = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (pressed) QTest::mouseRelease(&plain, Qt::LeftButton);
    return !window.isNull() && window == drawn;
  };
  // The bar must be a tall one, so that the comparison covers more than its ends.
  ASSERT_GT(bar->height(), 300);
  ASSERT_TRUE(shownAsPlain(false));
  struct Step {
    std::function<void()> change;
    bool pressed = false;
    bool hidden = false;  // the rows fit: the bar is not shown
  };
  const std::vector<Step> steps = {
      {[&] { filter->setText("vm-1"); }},
      {[&] { filter->setText("vm-"); }},
      {[&] { filter->setText("vm-11"); }, false, true},
      {[&] { filter->clear(); }},
      {[&] { bar->setValue(bar->maximum() / 2); }},
      {[&] { bar->setValue(bar->maximum()); }},
      {[&] { filter->setText("vm-1"); }},
      {[&] { pressSlider(bar); }, true},
      // A release repaints only the slider's own rectangle, and any scroll bar keeps the edge just outside it as the
      // press drew it; the rows change too, so the whole bar is drawn again.
      {[&] {
        // The slider is still held from the step before; unless it is released here, the later
        // steps would compare a pressed bar with one at rest.
        QTest::mouseRelease(bar, Qt::LeftButton);
        filter->setText("vm-");
      }},
      {[&] { console.resize(900, 900); }},
      {[&] {
        // Starts from the console's own palette, so the roles not named here keep their colours;
        // the plain bar copies the result before it is drawn.
        QPalette dark = console.palette();
        dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2c));
        dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
        dark.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
        console.setPalette(dark);
      }},
      {[&] { filter->setText("vm-1"); }},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    settle();
    if (steps[i].hidden) {
      EXPECT_FALSE(bar->isVisible()) << "after step " << i;
    } else {
      EXPECT_TRUE(shownAsPlain(steps[i].pressed)) << "after step " << i;
    }
  }
}

TEST_F(DiagnosticsWidgetTest, TheSheetsListTheirEntriesAndOpenThem) {
  // Of these two requests just the finished one counts as recent, hence "Recent (1)" below.
  const QUuid done = request("https://api.orvek.example/v1/vms?all=1", 200);
  request("https://api.orvek.example/v1/running", std::nullopt);
  NetInspectorView net(log, wallClock());
  net.show();
  settle();
  EXPECT_EQ(net.findChild<QLabel*>("net-inspector-recent-header")->text(), "Recent (1)");
  // Row names end in the request's id, without braces and in capitals; QUuid writes lower case, so
  // the name has to be converted to match.
  auto* row = net.findChild<QAbstractButton*>("net-entry-row-" + done.toString(QUuid::WithoutBraces).toUpper());
  ASSERT_NE(row, nullptr);
  row->click();
  // Page 1 of the stack holds the details; the click switches to it at once, with no settle()
  // between.
  EXPECT_EQ(net.findChild<QStackedWidget*>()->currentIndex(), 1);
  net.findChild<QPushButton*>("net-inspector-back")->click();
  net.findChild<QPushButton*>("net-inspector-clear")->click();
  settle();
  EXPECT_EQ(net.findChild<QLabel*>("net-inspector-recent-header")->text(), "Recent (0)");

  // Declared before the inspector that is given it, so it is destroyed after it.
  platform::SerialExecutor writer("stall-test");
  const auto file = std::filesystem::path(temp.path()) / "stall-inspector.json";
  StallInspector::Entry stall;
  stall.id = QUuid::createUuid();
  stall.durationSeconds = 1.5;
  stall.frames = {"0 libdispatch.so wait", "1 orvek HomeFeedModel::reload"};
  stall.sources = {"watchdog", "framegap"};
  // Differs from the running build's "no sha (b412)" below; with the same label no build tag would
  // be shown.
  stall.buildLabel = "0ldbu1ld";
  {
    // The inner block closes the stream, and so flushes it, before the inspector is created on the
    // file.
    std::ofstream out(file);
    out << StallInspector::encodeFile({stall});
  }
  StallInspector stalls(file, writer);
  std::string copied;
  // The copied text lands in a variable here, so the check needs no system clipboard.
  StallInspectorView view(stalls, nullptr, "no sha (b412)", "Orvek 1.0 (412)", [&](std::string t) { copied = t; });
  view.show();
  settle();
  EXPECT_EQ(view.findChild<QLabel*>("stall-recent-header")->text(), "Recent (1)");
  EXPECT_EQ(view.findChild<QLabel*>("stall-build-tag")->text(), "0ldbu1ld");
  EXPECT_EQ(view.findChild<QLabel*>("stall-stat-max")->text(), "1.50s");
  view.findChild<QAbstractButton*>("stall-entry-row-" + stall.id.toString(QUuid::WithoutBraces).toUpper())->click();
  view.findChild<QPushButton*>("stall-detail-copy-stack")->click();
  // A heading with the duration in both units, the build summary, then one frame per line, with no
  // line break at the end.
  EXPECT_EQ(copied, "stall 1.500s (1500ms)\nOrvek 1.0 (412)\n0 libdispatch.so wait\n1 orvek HomeFeedModel::reload");
  view.findChild<QPushButton*>("stall-inspector-clear")->click();
  settle();
  EXPECT_EQ(view.findChild<QLabel*>("stall-recent-header")->text(), "Recent (0)");
  EXPECT_EQ(view.findChild<QLabel*>("stall-stat-stalls")->text(), "0");
}

TEST_F(DiagnosticsWidgetTest, TheProfilerScreenFollowsThePhase) {
  // The test keeps its own hold on the profiler, to change profile and phase behind the window's
  // back later on.
  auto korrin = profiler();
  KorrinView::Environment env;
  env.profiler = korrin;
  env.defaults = &platform::UserDefaults::suite("dev.orvek.tests.korrin-view");
  env.buildLabel = "a1b2c3d";
  env.exportFolder = std::filesystem::path(temp.path()) / "tmp";
  // Runs the encoding at once on the calling thread and hands over the result, so no test has to
  // wait for another thread.
  env.runner = [](std::function<std::string()> encode, KorrinScreenModel::Encoded done) { done(encode(), std::nullopt); };
  ProfilerWindow window(env);
  window.resize(900, 700);
  window.show();
  settle();
  auto* faces = window.findChild<QStackedWidget*>();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-idle");
  // The idle engine brings no samples, so the screen stays in the running phase until the test
  // sets another one.
  window.findChild<QPushButton*>("korrin-start")->click();
  settle();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-running");
  EXPECT_NE(window.findChild<QPushButton*>("korrin-stop"), nullptr);

  auto profile = std::make_shared<KorrinKit::KorrinProfile>();
  profile->duration = 1;
  profile->sampleRateHz = 100;
  profile->mainThreadID = 1;
  // Every third sample, from the first, belongs to thread 2: 17 of the 50, the other 33 to thread
  // 1. They lie 0.01 s apart, from 0 to 0.49 s.
  for (int i = 0; i < 50; ++i) profile->samples.push_back({i % 3 == 0 ? 2u : 1u, {{"leaf", "orvek", 1}, {"main", "orvek", 2}}, 0.01 * i});
  // The profile goes in before the phase, so that it is already there when the screen learns that
  // the run has finished.
  korrin->profile.set(profile);
  korrin->phase.set(KorrinKit::KorrinPhase{KorrinKit::KorrinPhase::Kind::finished});
  settle();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-results");
  EXPECT_NE(dynamic_cast<FlameGraphView*>(window.screen()->graph()), nullptr);
  // The graph's name carries the thread it shows; the results open on the main thread, whose id is
  // 1.
  EXPECT_EQ(window.screen()->graph()->objectName(), "flame-1");
  EXPECT_NE(window.findChild<QPushButton*>("korrin-share"), nullptr);
  EXPECT_TRUE(window.findChild<QPushButton*>("korrin-save-to-files")->isEnabled());
  window.findChild<QPushButton*>("korrin-thread-2")->click();
  settle();
  // The graph is asked for again after each change instead of being kept in a variable, since a
  // switch of thread or mode may replace the widget.
  EXPECT_EQ(window.screen()->graph()->objectName(), "flame-2");
  window.findChild<QPushButton*>("korrin-view-mode-time")->click();
  settle();
  EXPECT_NE(dynamic_cast<TimelineGraphView*>(window.screen()->graph()), nullptr);
  window.findChild<QPushButton*>("korrin-view-mode-all-threads")->click();
  settle();
  EXPECT_EQ(window.screen()->graph()->objectName(), "flame-all");
  // With all threads in one graph there is nothing to pick, so the thread buttons are hidden but
  // still exist.
  EXPECT_FALSE(window.findChild<QWidget*>("korrin-threads")->isVisible());
  window.findChild<QPushButton*>("korrin-reset")->click();
  settle();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-idle");
  EXPECT_EQ(window.screen()->model().viewMode.peek(), KorrinViewMode::allThreads);  // kept across a reset

  // A finished run without a single sample gets a face of its own instead of an empty graph.
  korrin->profile.set(std::make_shared<KorrinKit::KorrinProfile>());
  korrin->phase.set(KorrinKit::KorrinPhase{KorrinKit::KorrinPhase::Kind::finished});
  settle();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-no-samples");
  // "Try again" leads back to idle and does not start a new run by itself.
  window.findChild<QPushButton*>("korrin-try-again")->click();
  settle();
  EXPECT_EQ(faces->currentWidget()->objectName(), "korrin-idle");
  EXPECT_EQ(korrin->phase.peek().kind, KorrinKit::KorrinPhase::Kind::idle);
}

TEST_F(DiagnosticsWidgetTest, TheWindowsContentIsInstalled) {
  AppServices services;
  services.platform = platform::AppContext(platform::AppContext::Services{.scheduler = &vs});
  services.diagnostics.netInspector = &log;
  services.diagnostics.profiler = profiler();
  WorkspaceRegistry registry;
  // One call both registers the three sheets and fills in the function that builds the auxiliary
  // windows' content.
  installDiagnostics(services.platform, services.diagnostics, registry);
  EXPECT_TRUE(registry.hasSheet(presentations::netInspector));
  EXPECT_TRUE(registry.hasSheet(presentations::stallInspector));
  EXPECT_TRUE(registry.hasSheet(presentations::profiler));
  // Stops the test here if the function was not set, since the lines below call it.
  ASSERT_TRUE(services.diagnostics.auxWindowContent);
  QWidget window;
  EXPECT_NE(dynamic_cast<NetConsoleWindow *>(
                services.diagnostics.auxWindowContent("net-console", &window)),
            nullptr);
  EXPECT_NE(dynamic_cast<ProfilerWindow *>(
                services.diagnostics.auxWindowContent("profiler", &window)),
            nullptr);
  // An unknown window name gives null rather than some default content.
  EXPECT_EQ(services.diagnostics.auxWindowContent("other", &window), nullptr);
  // The window and the sheet both hand the running build's label to the profiler.
  EXPECT_EQ(services.diagnostics.profiler->buildLabel,
            Diagnostics::currentBuildLabel());
}

TEST_F(DiagnosticsWidgetTest, TheTimelineFitsWhenShownAndZoomsByButtonsPinchAndCtrlWheel) {
  // One bar that spans the whole ten seconds, so any point along the row hits it.
  std::vector<KorrinKit::KorrinTimeCell> cells{{QUuid::createUuid(), {"main", "orvek", 0}, 0, 0, 10}};
  TimelineGraphView view(cells, 10, 100);
  view.resize(1000, 400);
  view.show();
  settle();
  auto* scroll = view.findChild<QScrollArea*>("timeline-scroll");
  const double fitted = view.model().pixelsPerSecond();
  // Once shown, the scale is chosen so that the whole duration fills the viewport: a viewport 980
  // wide gives 98 per second.
  EXPECT_DOUBLE_EQ(fitted, scroll->viewport()->width() / 10.0);
  view.findChild<QPushButton*>("timeline-zoom-in")->click();
  EXPECT_DOUBLE_EQ(view.model().pixelsPerSecond(), fitted * 1.6);
  // The canvas grows with the scale, which is what gives the scroll area something to scroll.
  EXPECT_GE(view.canvas()->width(), static_cast<int>(fitted * 1.6 * 10));
  // Zooming out undoes the step of 1.6, so the wheel starts from the fitted scale again and the
  // next check sees its factor of 1.25 alone.
  view.findChild<QPushButton*>("timeline-zoom-out")->click();
  // An angle delta of 120 is one notch of an ordinary wheel, and the Ctrl modifier makes it a
  // zoom.
  QWheelEvent wheel(QPointF(10, 10), scroll->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(scroll->viewport(), &wheel);
  EXPECT_DOUBLE_EQ(view.model().pixelsPerSecond(), fitted * 1.25);
  // The gesture's value is a change relative to the present scale, so 1.0 means a factor of 1 +
  // 1.0 = 2, on top of the wheel's 1.25.
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                            QPointF(10, 10), scroll->viewport()->mapToGlobal(QPointF(10, 10)), 1.0, QPointF());
  QCoreApplication::sendEvent(scroll->viewport(), &pinch);
  EXPECT_DOUBLE_EQ(view.model().pixelsPerSecond(), fitted * 1.25 * 2);
  // A click on the bar selects it and names it in the detail block.
  QTest::mouseClick(view.canvas(), Qt::LeftButton, {}, QPoint(50, 18 + 5));
  EXPECT_EQ(view.findChild<QLabel*>("timeline-detail-symbol")->text(), "main");
}

// A bar's label is cut with "…" to its room, never past it; a room too small for one character shows nothing.
TEST(DiagnosticsBarLabels, FitTheirRoom) {
  // The labels and the metrics share one font; measured with another, the widths below would prove
  // nothing.
  const QFont font = AppFont::points(10).monospaced().font(1.0);
  const Diagnostics::BarLabels labels(font);
  const QFontMetricsF metrics(font);
  const QString plain = QStringLiteral("HomeFeedModel::applyFeed()");
  // The two Chinese characters need not be as wide as the font's Latin ones, so cutting by a count
  // of equally wide characters could overrun the room.
  const QString wide = QStringLiteral("Größe::berechnen() \u6f22\u5b57");
  const double full = metrics.horizontalAdvance(plain);
  EXPECT_EQ(labels.fitted(plain, full + 1), plain);
  for (const QString& label : {plain, wide}) {
    for (double room : {200.0, 120.0, 60.0, 30.0, 20.0}) {
      const QString fitted = labels.fitted(label, room);
      // Nothing at all is a valid answer for a small room, so it is passed over here; the two
      // checks at the end cover when it must come.
      if (fitted.isEmpty()) continue;
      EXPECT_LE(metrics.horizontalAdvance(fitted), room + 0.5) << fitted.toStdString() << " in " << room;
      if (fitted != label) {
        EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
        // Without its "…" the cut label must be an unchanged beginning of the full one.
        EXPECT_TRUE(label.startsWith(fitted.chopped(1))) << fitted.toStdString();
      }
    }
  }
  // There is room for the "…" but for no character beside it, and a lone "…" would tell nothing,
  // so the result is empty.
  EXPECT_TRUE(labels.fitted(plain, metrics.horizontalAdvance(QChar(0x2026)) + 1).isEmpty());
  EXPECT_TRUE(labels.fitted(plain, 0).isEmpty());
}

// The timeline's bars narrower than a point are painted column by column: every column a cell covers shows a
// cell's colour, also in a stretch exposed away from the canvas's left edge, and a gap stays empty.
TEST_F(DiagnosticsWidgetTest, TheTimelinePaintsItsNarrowBarsInEveryColumnTheyCover) {
  // A thousand cells of 0.01 s over ten seconds: on a canvas 900 wide each covers 0.9 of a column,
  // so several can fall into the same column and none may leave one blank.
  std::vector<KorrinKit::KorrinTimeCell> cells;
  // Two frames whose colours are the ones a painted column may show; the cells alternate between
  // them.
  const KorrinKit::KorrinFrame x{"Worker::x()", "orvek", 0}, y{"Worker::y()", "orvek", 0};
  for (int i = 0; i < 1000; ++i) {
    if (i >= 600 && i < 700) continue;  // a gap from 6 s to 7 s
    cells.push_back({QUuid::createUuid(), i % 2 ? x : y, 0, i * 0.01, i * 0.01 + 0.01});
  }
  TimelineGraphView view(cells, 10, 100);
  view.resize(900, 400);
  view.show();
  settle();
  auto* canvas = view.canvas();
  const double w = canvas->width();
  ASSERT_GT(w, 500);
  const QColor colors[] = {korrinColor(x).toRgb(), korrinColor(y).toRgb()};
  // Allows a difference of two per channel for rounding in the painting, which still tells a cell
  // from the empty background.
  auto isCellColor = [&](QRgb pixel) {
    for (const QColor& c : colors) {
      if (std::abs(qRed(pixel) - c.red()) <= 2 && std::abs(qGreen(pixel) - c.green()) <= 2 &&
          std::abs(qBlue(pixel) - c.blue()) <= 2) {
        return true;
      }
    }
    return false;
  };
  const int rowY = 18 + 10;
  // Draws the whole canvas first, then just its right two thirds. In the second case the column
  // positions must still be counted from the canvas's edge and not from the exposed stretch.
  for (const int left : {0, static_cast<int>(w / 3)}) {
    const QRect stretch(left, 0, static_cast<int>(w) - left, 60);
    const QImage image = canvas->grab(stretch).toImage().convertToFormat(QImage::Format_RGB32);
    // Columns are counted in points and the image in device pixels, so both coordinates are
    // multiplied by this ratio before a pixel is read.
    const double dpr = image.devicePixelRatio();
    for (int column = left; column < static_cast<int>(w) - 1; ++column) {
      // The time at the column's middle: column 450 of 900 lies at 450.5 / 900 * 10, about 5.006
      // s.
      const double t = (column + 0.5) / w * 10;
      if (t > 5.99 && t < 7.01) continue;  // the gap's edges
      const QRgb pixel = image.pixel(static_cast<int>((column - left) * dpr), static_cast<int>(rowY * dpr));
      ASSERT_TRUE(isCellColor(pixel)) << "column " << column << " of a stretch from " << left;
    }
    // The middle of the gap, column 585 on a canvas 900 wide. The check against the left edge
    // keeps the pixel's position from going negative.
    const int gap = static_cast<int>(6.5 / 10 * w);
    if (gap >= left) {
      EXPECT_FALSE(isCellColor(image.pixel(static_cast<int>((gap - left) * dpr), static_cast<int>(rowY * dpr))));
    }
  }
}

}  // namespace

// The diagnostics screens of the fixture app, opened as a user opens them: the network console and the profiler
// window from the Window menu, the network, stall and profiler sheets from the account menu's Debug entries. The
// console lists the fixture's own traffic (and a failed, a refused, a streamed and an unfinished request added to the
// same log) with a selected request and a filter; the stall sheet a stall file an earlier run left; the profiler its
// saved runs, a running capture and a finished one in Flame, Time and All Threads. Pictures in both palettes.

#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>

#include <algorithm>
#include <QtWidgets/QHeaderView>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <filesystem>
#include <fstream>

#include "TestSupport/ChildOfType.h"
#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/FlameGraphView.h"
#include "App/Diagnostics/KorrinView.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/ProfilerWindow.h"
#include "App/Diagnostics/TimelineGraphView.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/RemoteLog.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Diagnostics/StallInspector.h"
#include "App/Services/AppServices.h"
#include "App/Root/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "KorrinKit/KorrinProfiler.h"
#include "Platform/Paths.h"
#include "App/Look/LineField.h"

namespace {

using orvek::uitest::UITestDriver;
using orvek::uitest::saveLightAndDarkPictures;

QWidget* shownTopLevel(const QString& objectName) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == objectName && top->isVisible()) return top;
  }
  return nullptr;
}

QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Whether a shown label under `root` has the text (`whole`: as all of its text).
bool showsText(QWidget* root, const QString& text, bool whole = false) {
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && (whole ? label->text() == text : label->text().contains(text))) return true;
  }
  return false;
}

class DiagnosticsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
  orvek::AppServices& services = orvek::uitest::appServices();

  // The app launched into its loaded feed, in a window large enough for the sheets.
  std::unique_ptr<UITestDriver> launch() {
    auto app = std::make_unique<UITestDriver>();
    app->window().resize(1200, 760);
    if (!homefeedui::loadedFeed(*app)) return nullptr;
    return app;
  }

  // The window menu's item, as the menu bar of the main window has it.
  static QAction* windowMenuItem(UITestDriver& app, const char* identifier) {
    return app.window().menuBar()->findChild<QAction*>(QString::fromLatin1(identifier));
  }

  // Opens the network console from the window menu; its console once its window shows (`window`), else null.
  static orvek::NetConsoleWindow* openNetConsole(UITestDriver& app, QWidget*& window) {
    QAction* open = windowMenuItem(app, "net-console-open");
    if (open == nullptr) return nullptr;
    open->trigger();
    if (!app.waitUntil([&] { return (window = shownTopLevel(QStringLiteral("net-console"))) != nullptr; }))
      return nullptr;
    return testsupport::childOfType<orvek::NetConsoleWindow>(window);
  }

  // The stalls an earlier run left, written where the app reads them when it starts.
  static void seedStalls(const std::vector<orvek::StallInspector::Entry>& entries) {
    std::ofstream out(platform::Paths::applicationSupport() / std::string(orvek::StallInspector::fileName));
    out << orvek::StallInspector::encodeFile(entries);
  }

  // Opens the stall inspector from the account menu's Debug entries; its sheet once shown, else null.
  static QWidget* openStallInspector(UITestDriver& app) {
    if (!chooseDebugEntry(app, "account-menu-debug-stall")) return nullptr;
    QWidget* stalls = nullptr;
    app.waitUntil([&] { return (stalls = shownTopLevel(QStringLiteral("home-sheet-stall-inspector"))) != nullptr; });
    return stalls;
  }

  // Chooses a Debug entry of the account menu as a user does: the menu opens under its button, then the submenu.
  static bool chooseDebugEntry(UITestDriver& app, const char* identifier, const std::string& picture = {}) {
    auto* button = app.find<orvek::HomeFeedAccountMenuButton>(QStringLiteral("home-account-menu"));
    if (!button || !button->accountMenu()) return false;
    QMenu* menu = button->accountMenu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    if (!app.waitUntil([&] { return menu->isVisible(); })) return false;
    auto* debug = menu->findChild<QMenu*>(QStringLiteral("account-menu-debug"));
    QAction* entry = debug ? debug->findChild<QAction*>(QString::fromLatin1(identifier)) : nullptr;
    if (!entry || !entry->isEnabled()) {
      menu->close();
      return false;
    }
    debug->popup(menu->mapToGlobal(menu->actionGeometry(debug->menuAction()).topRight()));
    app.waitUntil([&] { return debug->isVisible(); });
    if (!picture.empty()) {
      homefeedui::savePicture(menu, picture + "-menu");
      homefeedui::savePicture(debug, picture + "-debug-menu");
    }
    entry->trigger();
    debug->close();
    menu->close();
    return true;
  }

  // A request recorded in the app's network log as the HTTP path records one; the clock moves a quarter second.
  QUuid traffic(UITestDriver& app, const QString& path, const char* method, std::optional<int> status,
                std::int64_t sent, std::int64_t received, std::optional<std::string> error = std::nullopt,
                std::optional<std::string> note = std::nullopt,
                orvek::NetInspector::Kind kind = orvek::NetInspector::Kind::data) {
    auto &log = *services.diagnostics.netInspector;
    platform::UrlRequest request{QUrl(QStringLiteral("https://api.orvek.test") + path)};
    request.httpMethod = method;
    const QUuid id = log.begin(request, kind, std::move(note));
    if (sent) log.setRequestBytes(id, sent);
    if (status && kind == orvek::NetInspector::Kind::sse) log.setStatus(id, *status);
    app.waitUntil([] { return false; }, platform::seconds(0.25));
    if (kind != orvek::NetInspector::Kind::sse && (status || error)) {
      log.finish(id, status ? std::optional(platform::UrlResponse::http(request.url, *status)) : std::nullopt,
                 received, std::move(error));
    }
    return id;
  }
  // What the fixture never answers with: a timeout, a 404, an open event stream, a request still in flight.
  void unusualTraffic(UITestDriver& app) {
    traffic(app, "/v1/vms/beta/info", "GET", 404, 0, 61);
    traffic(app, "/v1/vms/gamma/restart", "POST", std::nullopt, 12, 0,
            std::string("URLError(-1001) The request timed out."));
    traffic(app, "/v1/vms/alpha/stream", "GET", 200, 0, 0, std::nullopt, std::string("agent events"),
            orvek::NetInspector::Kind::sse);
    services.diagnostics.netInspector->begin(
        platform::UrlRequest{
            QUrl(QStringLiteral("https://api.orvek.test/v1/vms/alpha/diff"))},
        orvek::NetInspector::Kind::data);
  }

  std::size_t loggedCount() const {
    return services.diagnostics.netInspector->inFlight().size() +
           services.diagnostics.netInspector->recent().size();
  }
};

// A capture of five threads: the main thread's run loop, layout and painting; a pool of workers; the sampler.
std::shared_ptr<KorrinKit::KorrinProfile> sampleProfile(platform::Instant startedAt) {
  auto p = std::make_shared<KorrinKit::KorrinProfile>();
  p->startedAt = startedAt;
  p->duration = 30;
  p->sampleRateHz = 100;
  p->mainThreadID = 101;
  p->threadNames = {{101, "orvek"}, {102, "QThreadPool"}, {103, "settings"}, {104, "dev.orvek.korrin.sampler"},
                    {105, "QDBusConnection"}};
  p->buildLabel = "a1b2c3d";
  const char* stacks[][6] = {
      {"QApplication::exec()", "QEventLoop::exec()", "HomeFeedModel::applyFeed()", "FeedRowList::rebuild()",
       "QWidget::setGeometry()", nullptr},
      {"QApplication::exec()", "QEventLoop::exec()", "QWidget::repaint()", "FlameCanvas::paintEvent(QPaintEvent*)",
       "QPainter::fillPath()", nullptr},
      {"QApplication::exec()", "QEventLoop::exec()", "TranscriptList::layoutRows()",
       "MarkdownLayout::shape(QTextLayout&)", "QTextLayout::endLayout()", "hb_shape_full"},
      {"QApplication::exec()", "QEventLoop::processEvents()", "poll", nullptr, nullptr, nullptr},
  };
  // The main thread at every tick of the 30 s; two workers at every fifth one, mostly waiting.
  for (int i = 0; i < 3000; ++i) {
    for (std::uint64_t thread : {101u, 102u, 103u}) {
      if (thread != 101 && i % 5 != 0) continue;
      KorrinKit::KorrinSample sample{thread, {}, i * 0.01};
      const auto& stack = thread == 101 ? stacks[(i / 120) % 4] : stacks[3];
      std::vector<KorrinKit::KorrinFrame> frames;
      if (thread != 101) frames.push_back({"QThreadPoolThread::run()", "libQt6Core.so.6", 0});
      for (const char* symbol : stack) {
        if (symbol) frames.push_back({symbol, thread == 101 ? "orvek" : "libQt6Core.so.6", 0});
      }
      std::reverse(frames.begin(), frames.end());
      sample.frames = std::move(frames);
      p->samples.push_back(std::move(sample));
    }
  }
  return p;
}

TEST_F(DiagnosticsUITest, TheWindowMenuOpensTheNetworkConsoleOverTheAppsTraffic) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  // The feed's requests went through the HTTP path and so into the app's network log.
  ASSERT_FALSE(services.diagnostics.netInspector->recent().empty());
  unusualTraffic(*app);

  QAction* open = windowMenuItem(*app, "net-console-open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Network Console");
  EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
  open->trigger();
  QWidget* window = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (window = shownTopLevel(QStringLiteral("net-console"))) != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->windowTitle(), "Network");
  // Whole on the screen, at its declared size where that fits.
  const QRect available = window->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(window->frameGeometry()));
  EXPECT_LE(window->width(), 900);
  auto* console = testsupport::childOfType<orvek::NetConsoleWindow>(window);
  ASSERT_NE(console, nullptr);
  // Choosing the item again brings the one window forward.
  open->trigger();
  app->settle();
  EXPECT_EQ(shownTopLevel(QStringLiteral("net-console")), window);

  // Every logged request is a row, in flight first; the counters are the log's.
  auto* proxy = console->proxy();
  ASSERT_EQ(proxy->rowCount(), static_cast<int>(loggedCount()));
  EXPECT_EQ(proxy->index(0, 3).data().toString(), "api.orvek.test");
  EXPECT_EQ(proxy->index(0, 0).data().toString(), "\u2026");
  EXPECT_EQ(
      console->findChild<QLabel *>(QStringLiteral("net-console-active"))
          ->text(),
      QString::number(services.diagnostics.netInspector->inFlight().size()));
  EXPECT_EQ(
      console->findChild<QLabel *>(QStringLiteral("net-console-completed"))
          ->text(),
      QString::number(services.diagnostics.netInspector->totalCompleted()));
  // Requests that failed without an answer: the timeout (a 404 is an answer).
  EXPECT_EQ(console->findChild<QLabel*>(QStringLiteral("net-console-errors"))->text(), "1");
  int fixtureRows = 0;
  for (int row = 0; row < proxy->rowCount(); ++row) {
    if (proxy->index(row, 3).data().toString() != "api.orvek.test") ++fixtureRows;
    // Every row shows its method, path, kind and bytes.
    EXPECT_FALSE(proxy->index(row, 1).data().toString().isEmpty());
    EXPECT_TRUE(proxy->index(row, 2).data().toString().startsWith('/'));
    EXPECT_TRUE(proxy->index(row, 5).data().toString().contains(QStringLiteral("\u2193")));
  }
  EXPECT_GT(fixtureRows, 0);
  EXPECT_NE(console->findChild<QLabel*>(QStringLiteral("net-console-no-selection")), nullptr);

  // A click on the fixture's first finished request shows its details beside the table.
  QTableView* table = console->table();
  int chosen = -1;
  for (int row = 0; row < proxy->rowCount() && chosen < 0; ++row) {
    if (proxy->index(row, 3).data().toString() != "api.orvek.test") chosen = row;
  }
  ASSERT_GE(chosen, 0);
  const QUuid chosenID = proxy->index(chosen, 0).data(Qt::UserRole).toUuid();
  table->scrollTo(proxy->index(chosen, 2));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(proxy->index(chosen, 2)).center());
  app->settle();
  ASSERT_EQ(console->model().selection.peek(), chosenID);
  auto* header = console->findChild<QWidget*>(QStringLiteral("net-console-detail-header"));
  ASSERT_NE(header, nullptr);
  const auto entry = console->model().selectedEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(showsText(console->findChild<QWidget*>(QStringLiteral("net-console-detail")),
                        QString::fromStdString(entry->url), true))
      << entry->url;
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-selected"));

  // Typing a filter keeps the rows whose method, path, host, URL or note has it; the selection stays.
  ASSERT_TRUE(app->type(QStringLiteral("net-console-filter"), QStringLiteral("alpha")));
  int expected = 0;
  for (const auto *list : {&services.diagnostics.netInspector->inFlight(),
                           &services.diagnostics.netInspector->recent()}) {
    for (const auto& e : *list) expected += orvek::NetConsoleModel::matches(e, "alpha", false) ? 1 : 0;
  }
  EXPECT_GE(expected, 2);
  EXPECT_EQ(proxy->rowCount(), expected);
  EXPECT_EQ(console->model().selection.peek(), chosenID);
  EXPECT_NE(console->findChild<QWidget*>(QStringLiteral("net-console-detail-header")), nullptr);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-filtered"));
  // "Hide 2xx" leaves the refused, failed and unfinished requests.
  console->findChild<orvek::LineField*>(QStringLiteral("net-console-filter"))->clear();
  ASSERT_TRUE(app->click(QStringLiteral("net-console-hide-ok")));
  // The three of the unusual traffic, and any of the agent client's still under way.
  int notOK = 0;
  for (const auto *list : {&services.diagnostics.netInspector->inFlight(),
                           &services.diagnostics.netInspector->recent()}) {
    for (const auto& e : *list) notOK += orvek::NetConsoleModel::matches(e, "", true) ? 1 : 0;
  }
  EXPECT_GE(notOK, 3);
  EXPECT_EQ(proxy->rowCount(), notOK);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-hide-2xx"));
  window->close();
  ASSERT_TRUE(app->waitUntil([] { return !shownTopLevel(QStringLiteral("net-console")); }));

  // Its shortcut in the main window opens a new one.
  app->window().activateWindow();
  app->settle();
  QTest::keyClick(&app->window(), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(app->waitUntil([] { return shownTopLevel(QStringLiteral("net-console")) != nullptr; }));
  shownTopLevel(QStringLiteral("net-console"))->close();
}

TEST_F(DiagnosticsUITest, TheAccountMenuOpensTheNetworkStallAndProfilerSheets) {
  // A stall file as an earlier run left it: a long stall of another build with a stack, shorter ones without.
  std::vector<orvek::StallInspector::Entry> seeded;
  const double durations[] = {1.82, 0.62, 0.31, 0.12};
  const platform::Instant now = services.platform.nowWall();
  for (int i = 0; i < 4; ++i) {
    orvek::StallInspector::Entry e;
    e.id = QUuid::createUuid();
    e.detectedAt = now.addingSeconds(-600 + i * 90);
    e.durationSeconds = durations[i];
    if (i < 2) {
      e.frames = {"0   libc.so.6  __futex_abstimed_wait_common + 212", "1   libc.so.6  pthread_mutex_lock + 84",
                  "2   orvek  HomeFeedModel::applyFeed(std::vector<VMListItem>) + 388",
                  "3   orvek  FeedRowList::rebuild() + 96", "4   libQt6Core.so.6  QObject::event(QEvent*) + 72",
                  "5   libQt6Widgets.so.6  QApplication::notify(QObject*, QEvent*) + 410",
                  "6   libQt6Core.so.6  QEventLoop::exec() + 512", "7   orvek  main + 2040",
                  "8   libc.so.6  __libc_start_main + 128", "9   orvek  _start + 41", "10  ?  0x0"};
    }
    e.sources = i == 0 ? std::vector<std::string>{"watchdog", "framegap"} : std::vector<std::string>{"framegap"};
    e.buildLabel = i == 0 ? "9f8e7d6" : orvek::Diagnostics::currentBuildLabel();
    seeded.push_back(e);
  }
  seedStalls(seeded);
  auto app = launch();
  ASSERT_NE(app, nullptr);
  unusualTraffic(*app);

  // The network sheet: the request in flight, then the finished ones, each a row that opens its details.
  ASSERT_TRUE(chooseDebugEntry(*app, "account-menu-debug-network", "account-debug"));
  QWidget* net = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (net = shownTopLevel(QStringLiteral("home-sheet-net-inspector"))) != nullptr; }));
  const auto &recent = services.diagnostics.netInspector->recent();
  ASSERT_FALSE(recent.empty());
  for (const auto& e : recent) {
    EXPECT_NE(net->findChild<QWidget*>("net-entry-row-" + upperID(e.id)), nullptr) << e.url;
  }
  EXPECT_TRUE(saveLightAndDarkPictures(net, "net-inspector-sheet"));
  auto* failedRow = net->findChild<QAbstractButton*>("net-entry-row-" + upperID(recent.front().id));
  ASSERT_NE(failedRow, nullptr);
  failedRow->click();
  app->settle();
  EXPECT_TRUE(showsText(net, QStringLiteral("The request timed out.")));
  EXPECT_TRUE(saveLightAndDarkPictures(net, "net-inspector-detail"));
  ASSERT_TRUE(app->click(QStringLiteral("net-inspector-done")));
  ASSERT_TRUE(app->waitUntil([&] { return !shownTopLevel(QStringLiteral("home-sheet-net-inspector")); }));

  // The stall sheet: the stalls the earlier run left, the build of each, the stack of the long one.
  QWidget* stalls = openStallInspector(*app);
  ASSERT_NE(stalls, nullptr);
  for (const auto& e : seeded) EXPECT_NE(stalls->findChild<QWidget*>("stall-entry-row-" + upperID(e.id)), nullptr);
  EXPECT_EQ(stalls->findChild<QLabel*>(QStringLiteral("stall-build-label"))->text(),
            QString::fromStdString(orvek::Diagnostics::currentBuildLabel()));
  // Only the stall of the other build carries its build's tag.
  const auto tags = stalls->findChildren<QLabel*>(QStringLiteral("stall-build-tag"));
  ASSERT_EQ(tags.size(), 1);
  EXPECT_EQ(tags.front()->text(), "9f8e7d6");
  EXPECT_TRUE(saveLightAndDarkPictures(stalls, "stall-inspector-sheet"));
  stalls->findChild<QAbstractButton*>("stall-entry-row-" + upperID(seeded[0].id))->click();
  app->settle();
  auto* copy = stalls->findChild<QPushButton*>(QStringLiteral("stall-detail-copy-stack"));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isVisible());
  EXPECT_TRUE(showsText(stalls, QStringLiteral("FeedRowList::rebuild()")));
  EXPECT_TRUE(saveLightAndDarkPictures(stalls, "stall-inspector-detail"));
  ASSERT_TRUE(app->click(QStringLiteral("stall-inspector-done")));
  ASSERT_TRUE(app->waitUntil([&] { return !shownTopLevel(QStringLiteral("home-sheet-stall-inspector")); }));

  // The profiler sheet: the idle face with "Done".
  ASSERT_TRUE(chooseDebugEntry(*app, "account-menu-debug-profiler"));
  QWidget* profiler = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (profiler = shownTopLevel(QStringLiteral("home-sheet-profiler"))) != nullptr; }));
  EXPECT_NE(dynamic_cast<orvek::ProfilerSheet*>(profiler), nullptr);
  auto* start = profiler->findChild<QPushButton*>(QStringLiteral("korrin-start"));
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->isVisible());
  EXPECT_TRUE(saveLightAndDarkPictures(profiler, "profiler-sheet-idle"));
  ASSERT_TRUE(app->click(QStringLiteral("profiler-done")));
  ASSERT_TRUE(app->waitUntil([&] { return !shownTopLevel(QStringLiteral("home-sheet-profiler")); }));
}

TEST_F(DiagnosticsUITest, TheWindowMenuOpensTheProfilerWithItsSavedRunsAndResults) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  auto profiler = services.diagnostics.profiler;
  ASSERT_NE(profiler, nullptr);
  const platform::Instant now = services.platform.nowWall();
  auto finished = *sampleProfile(now.addingSeconds(-3600));
  profiler->store().save(finished, "run-1", true, false);
  auto interrupted = *sampleProfile(now.addingSeconds(-1800));
  interrupted.duration = 7.4;
  interrupted.samples.resize(740);
  profiler->store().save(interrupted, "run-2", false, true);
  auto checkpoint = *sampleProfile(now.addingSeconds(-60));
  checkpoint.duration = 12;
  checkpoint.buildLabel = "";
  checkpoint.samples.resize(1200);
  profiler->store().save(checkpoint, "run-3", false, false);
  profiler->reloadSavedRuns();

  QAction* open = windowMenuItem(*app, "profiler-open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
  open->trigger();
  QWidget* window = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (window = shownTopLevel(QStringLiteral("profiler"))) != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->windowTitle(), "Profiler");
  EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
  ASSERT_NE(testsupport::childOfType<orvek::ProfilerWindow>(window), nullptr);
  EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("profiler-done")), nullptr);  // only the sheet has Done
  ASSERT_TRUE(app->waitUntil([&] { return profiler->savedRuns.peek().size() == 3; }));
  ASSERT_TRUE(app->waitUntil([&] { return window->findChild<QWidget*>(QStringLiteral("korrin-saved-run-run-3")); }));
  for (const char* run : {"korrin-saved-run-run-1", "korrin-saved-run-run-2"}) {
    EXPECT_NE(window->findChild<QWidget*>(QString::fromLatin1(run)), nullptr) << run;
  }
  EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("korrin-saved-run-run-2"))
                ->findChild<QLabel*>(QStringLiteral("korrin-badge-recovered")),
            nullptr);
  EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("korrin-saved-run-run-3"))
                ->findChild<QLabel*>(QStringLiteral("korrin-badge-live")),
            nullptr);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-idle-saved-runs"));

  // A capture under way (published as the profiler publishes it) shows its countdown and live count.
  profiler->phase.set(KorrinKit::KorrinPhase::running(12.4, 30));
  profiler->liveSampleCount.set(1243);
  app->settle();
  auto* live = window->findChild<QLabel*>(QStringLiteral("korrin-live-count"));
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->isVisible());
  EXPECT_TRUE(live->text().contains(QStringLiteral("1243")) || live->text().contains(QStringLiteral("1,243")))
      << live->text().toStdString();
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-running"));

  // The finished capture: the flame graph of the main thread, the timeline, all threads.
  profiler->profile.set(sampleProfile(now));
  profiler->phase.set(KorrinKit::KorrinPhase{KorrinKit::KorrinPhase::Kind::finished});
  ASSERT_TRUE(app->waitUntil([&] { return window->findChild<QPushButton*>(QStringLiteral("korrin-share")) != nullptr; }));
  auto* samples = window->findChild<QLabel*>(QStringLiteral("korrin-header-samples"));
  ASSERT_NE(samples, nullptr);
  EXPECT_TRUE(samples->text().contains(QStringLiteral("4200")) || samples->text().contains(QStringLiteral("4,200")))
      << samples->text().toStdString();
  EXPECT_NE(testsupport::childOfType<orvek::FlameGraphView>(window), nullptr);
  EXPECT_EQ(testsupport::childOfType<orvek::TimelineGraphView>(window), nullptr);
  EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("korrin-thread-101")), nullptr);
  // The graph's root stands for the thread chosen, as its chip names it, not for every thread.
  auto rootName = [&] {
    auto* graph = testsupport::childOfType<orvek::FlameGraphView>(window);
    return graph ? graph->model().root().name() : std::string();
  };
  EXPECT_EQ(rootName(), "orvek (main)");
  EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("korrin-thread-101"))->text(), "orvek (main)");
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("flame-info-name"))->text(), "orvek (main)");
  window->findChild<QPushButton*>(QStringLiteral("korrin-thread-103"))->click();
  app->settle();
  EXPECT_EQ(rootName(), "settings");
  window->findChild<QPushButton*>(QStringLiteral("korrin-thread-101"))->click();
  app->settle();
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-flame"));
  window->findChild<QPushButton*>(QStringLiteral("korrin-view-mode-time"))->click();
  app->settle();
  EXPECT_NE(testsupport::childOfType<orvek::TimelineGraphView>(window), nullptr);
  EXPECT_EQ(testsupport::childOfType<orvek::FlameGraphView>(window), nullptr)
      << "the time order replaces the flame graph";
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-time"));
  window->findChild<QPushButton*>(QStringLiteral("korrin-view-mode-all-threads"))->click();
  app->settle();
  EXPECT_NE(testsupport::childOfType<orvek::FlameGraphView>(window), nullptr);
  EXPECT_EQ(testsupport::childOfType<orvek::TimelineGraphView>(window), nullptr);
  EXPECT_EQ(rootName(), "All Threads");
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-all-threads"));
  EXPECT_EQ(profiler->buildLabel, orvek::Diagnostics::currentBuildLabel());
  window->close();

  // The sheet over the feed shows the same screen, with "Done".
  ASSERT_TRUE(chooseDebugEntry(*app, "account-menu-debug-profiler"));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (sheet = shownTopLevel(QStringLiteral("home-sheet-profiler"))) != nullptr; }));
  ASSERT_TRUE(app->waitUntil([&] { return sheet->findChild<QPushButton*>(QStringLiteral("korrin-share")) != nullptr; }));
  EXPECT_TRUE(saveLightAndDarkPictures(sheet, "profiler-sheet-finished"));
  ASSERT_TRUE(app->click(QStringLiteral("profiler-done")));
}

// The agent client's own requests (the conversation lists it syncs) are in the network log beside those of the
// app's HTTP path, so the console lists them too.
TEST_F(DiagnosticsUITest, TheAgentClientsRequestsAreInTheNetworkLog) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  auto agentEntries = [&] {
    std::vector<std::string> paths;
    for (const auto *list : {&services.diagnostics.netInspector->inFlight(),
                             &services.diagnostics.netInspector->recent()}) {
      for (const auto& e : *list) {
        if (e.note == std::optional<std::string>("agent client")) paths.push_back(e.url);
      }
    }
    return paths;
  };
  ASSERT_TRUE(app->waitUntil([&] { return !agentEntries().empty(); }));
  const auto paths = agentEntries();
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                          [](const std::string& url) { return url.find("/conversations") != std::string::npos; }))
      << paths.front();
}

// The widest text of a column of the console's table, in the font its cells are drawn in.
int widestText(QAbstractItemModel* model, int column, QString* longest = nullptr) {
  int widest = 0;
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, column);
    const QString text = index.data().toString();
    const QVariant font = index.data(Qt::FontRole);
    const int width = QFontMetrics(font.isValid() ? font.value<QFont>() : QFont()).horizontalAdvance(text);
    if (width > widest) {
      widest = width;
      if (longest) *longest = text;
    }
  }
  return widest;
}

// At the window's own size the columns are as wide as their texts and the path takes the room they leave; the host
// gives way to it (cut in the middle) when the two do not both fit.
TEST_F(DiagnosticsUITest, TheNetworkConsoleGivesThePathTheRoom) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  unusualTraffic(*app);
  traffic(*app, "/drevan/api/conversation/conv-alpha-1/messages/since/1842", "GET", 200, 0, 2048);
  QWidget* window = nullptr;
  auto* console = openNetConsole(*app, window);
  ASSERT_NE(console, nullptr);
  app->settle();
  QTableView* table = console->table();
  auto* header = table->horizontalHeader();
  auto* proxy = console->proxy();
  ASSERT_GT(proxy->rowCount(), 5);
  // Method, kind, bytes and time: their widest text whole, with little to spare.
  int fixed = 0;
  for (int column : {1, 4, 5, 6}) {
    const int widest = widestText(proxy, column);
    EXPECT_GE(header->sectionSize(column), widest + 4) << "column " << column;
    // Its title whole too, with little to spare.
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "column " << column;
    EXPECT_LE(header->sectionSize(column), std::max(widest + 24, header->sectionSizeHint(column) + 12))
        << "column " << column;
    fixed += header->sectionSize(column);
  }
  fixed += header->sectionSize(0);
  const int room = table->viewport()->width() - fixed;
  QString longestPath;
  const int path = widestText(proxy, 2, &longestPath);
  // The path has most of the room (or all it needs); the host what is left, never under 80.
  EXPECT_GE(header->sectionSize(2), std::min(path + 4, room * 3 / 5 - 2))
      << "path " << header->sectionSize(2) << " of " << room << " for " << longestPath.toStdString();
  EXPECT_GE(header->sectionSize(3), 80);
  EXPECT_LE(header->sectionSize(2) + header->sectionSize(3), room + 1);
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    window->resize(size);
    app->settle();
    EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-columns-" + std::to_string(size.width())));
  }
  window->close();
}

// The console's Host column is as wide as the longest host of its rows while the table has room for it and the path.
TEST_F(DiagnosticsUITest, TheNetworkConsoleShowsWholeHostNames) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  traffic(*app, "/v1/vms/beta/info", "GET", 200, 0, 61);
  QWidget* window = nullptr;
  auto* console = openNetConsole(*app, window);
  ASSERT_NE(console, nullptr);
  window->resize(1600, 700);
  app->settle();
  QTableView* table = console->table();
  auto* proxy = console->proxy();
  ASSERT_GT(proxy->rowCount(), 0);
  QString longest;
  const int widest = widestText(proxy, 3, &longest);
  ASSERT_GT(table->viewport()->width(), 500);
  EXPECT_GE(table->horizontalHeader()->sectionSize(3), widest + 4) << longest.toStdString();
  EXPECT_GE(table->horizontalHeader()->sectionSize(2), widestText(proxy, 2) + 4);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-hosts"));
  window->close();
}

// A stall's long frame line (a template instance with no space to break at) stays inside the sheet.
TEST_F(DiagnosticsUITest, TheStallInspectorKeepsALongFrameInsideTheSheet) {
  orvek::StallInspector::Entry e;
  e.id = QUuid::createUuid();
  e.detectedAt = services.platform.nowWall().addingSeconds(-60);
  e.durationSeconds = 1.2;
  std::string longFrame = "3   orvek  std::_Function_handler<void(),";
  for (int i = 0; i < 6; ++i) longFrame += "orvek::platform::TaskScope::bind<orvek::HomeFeedModel::applyFeed(std::vector<orvek::VMListItem,std::allocator<orvek::VMListItem>>)>";
  longFrame += ">::_M_invoke(std::_Any_data const&) + 96";
  e.frames = {"0   libc.so.6  __futex_abstimed_wait_common + 212", longFrame};
  e.sources = {"watchdog"};
  e.buildLabel = orvek::Diagnostics::currentBuildLabel();
  seedStalls({e});
  auto app = launch();
  ASSERT_NE(app, nullptr);
  QWidget* stalls = openStallInspector(*app);
  ASSERT_NE(stalls, nullptr);
  stalls->findChild<QAbstractButton*>("stall-entry-row-" + upperID(e.id))->click();
  app->settle();
  std::string outside;
  for (auto* label : stalls->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const int right = label->mapTo(stalls, QPoint(label->width(), 0)).x();
    if (right > stalls->width()) outside += label->text().left(40).toStdString() + " ends at " + std::to_string(right) + "\n";
  }
  EXPECT_EQ(outside, "") << "sheet width " << stalls->width();
  EXPECT_TRUE(saveLightAndDarkPictures(stalls, "stall-inspector-long-frame"));
  ASSERT_TRUE(app->click(QStringLiteral("stall-inspector-done")));
}

// A stall row's frame line is cut in the middle with "…" where the sheet is narrower than it, and a stall of an
// earlier day shows its date beside the time.
TEST_F(DiagnosticsUITest, TheStallRowsCutLongFramesAndDateOldStalls) {
  const platform::Instant now = services.platform.nowWall();
  std::vector<orvek::StallInspector::Entry> seeded(2);
  for (auto& e : seeded) {
    e.id = QUuid::createUuid();
    e.durationSeconds = 0.6;
    e.sources = {"watchdog"};
    e.buildLabel = orvek::Diagnostics::currentBuildLabel();
  }
  seeded[0].detectedAt = now.addingSeconds(-60);
  seeded[0].frames = {"4   orvek  orvek::HomeFeedModel::applyFeed(std::vector<orvek::VMListItem, "
                      "std::allocator<orvek::VMListItem>> const&, orvek::FeedRefreshReason, bool) + 1184"};
  seeded[1].detectedAt = now.addingSeconds(-15 * 86400);
  seeded[1].frames = {"2   orvek  main + 12"};
  seedStalls(seeded);
  auto app = launch();
  ASSERT_NE(app, nullptr);
  QWidget* stalls = openStallInspector(*app);
  ASSERT_NE(stalls, nullptr);
  app->settle();
  auto row = [&](const orvek::StallInspector::Entry& e) {
    return stalls->findChild<QWidget*>("stall-entry-row-" + upperID(e.id));
  };
  ASSERT_NE(row(seeded[0]), nullptr);
  ASSERT_NE(row(seeded[1]), nullptr);

  auto* frame = row(seeded[0])->findChild<QLabel*>(QStringLiteral("stall-entry-frame"));
  ASSERT_NE(frame, nullptr);
  const QString shown = frame->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("4   orvek"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("+ 1184"))) << shown.toStdString();
  EXPECT_LE(frame->fontMetrics().horizontalAdvance(shown), frame->contentsRect().width());
  EXPECT_LE(frame->mapTo(stalls, QPoint(frame->width(), 0)).x(), stalls->width());
  EXPECT_EQ(frame->toolTip().toStdString(), seeded[0].frames[0]);
  // A short frame is shown whole.
  EXPECT_EQ(row(seeded[1])->findChild<QLabel*>(QStringLiteral("stall-entry-frame"))->text().toStdString(),
            seeded[1].frames[0]);

  const QString today = row(seeded[0])->findChild<QLabel*>(QStringLiteral("stall-entry-time"))->text();
  const QString older = row(seeded[1])->findChild<QLabel*>(QStringLiteral("stall-entry-time"))->text();
  const QDateTime olderLocal =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seeded[1].detectedAt.unixSeconds() * 1000), Qt::UTC)
          .toLocalTime();
  EXPECT_EQ(today.size(), 8) << today.toStdString();  // HH:mm:ss
  EXPECT_TRUE(older.startsWith(olderLocal.date().toString(Qt::ISODate))) << older.toStdString();
  EXPECT_TRUE(older.endsWith(olderLocal.time().toString(QStringLiteral("HH:mm:ss")))) << older.toStdString();
  for (QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app->window().resize(size);
    app->settle();
    EXPECT_TRUE(saveLightAndDarkPictures(stalls, "stall-inspector-rows-" + std::to_string(size.width())));
  }
  ASSERT_TRUE(app->click(QStringLiteral("stall-inspector-done")));
}

TEST(DiagnosticsWindowMenu, NamesTheConsoleAndProfilerInInHouseBuildsOnly) {
  const auto inHouse = orvek::OrvekApp::windowMenuItems(true, false);
  ASSERT_EQ(inHouse.size(), 3u);
  EXPECT_EQ(inHouse[1].identifier, "net-console-open");
  EXPECT_EQ(inHouse[2].identifier, "profiler-open");
  EXPECT_EQ(inHouse[2].shortcut, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
  EXPECT_EQ(orvek::OrvekApp::windowMenuItems(false, false).size(), 1u);
}

}  // namespace

// The profiler's "Show in Files" shows the exported run in the file manager; when none can show it, an alert says
// the file manager could not be opened and why.
TEST_F(DiagnosticsUITest, ShowInFilesSaysWhyWhenNoFileManagerShowsTheRun) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  auto profiler = services.diagnostics.profiler;
  ASSERT_NE(profiler, nullptr);
  QAction* open = windowMenuItem(*app, "profiler-open");
  ASSERT_NE(open, nullptr);
  open->trigger();
  QWidget* window = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (window = shownTopLevel(QStringLiteral("profiler"))) != nullptr; }));
  profiler->profile.set(sampleProfile(services.platform.nowWall()));
  profiler->phase.set(KorrinKit::KorrinPhase{KorrinKit::KorrinPhase::Kind::finished});
  QPushButton* show = nullptr;
  ASSERT_TRUE(app->waitUntil([&] {
    show = window->findChild<QPushButton*>(QStringLiteral("korrin-share"));
    return show && show->isEnabled();
  }));
  EXPECT_EQ(show->toolTip(), QStringLiteral("Show in Files"));
  auto& desktop = orvek::uitest::testDesktop();

  desktop.handedOver.clear();
  show->click();
  app->settle();
  ASSERT_EQ(desktop.handedOver.size(), 1u);
  EXPECT_EQ(desktop.handedOver[0].kind, "reveal");
  const std::string run = desktop.handedOver[0].target;
  EXPECT_FALSE(run.empty());
  EXPECT_EQ(orvek::uitest::shownHandOverAlert(), nullptr);

  desktop.refusal = "No file manager is set up on this computer to open " +
                    std::filesystem::path(run).parent_path().string() + ".";
  show->click();
  const auto alert = orvek::uitest::takeHandOverAlert(*app);
  ASSERT_TRUE(alert.has_value()) << "Show in Files said nothing";
  EXPECT_EQ(alert->text, "Couldn't open the file manager.");
  EXPECT_EQ(alert->why, *desktop.refusal);
  EXPECT_EQ(desktop.handedOver.back(), (orvek::uitest::TestDesktop::HandedOver{"reveal", run}));
  window->close();
}

// In fixture mode the remote log's uploads reach the fixture service and are taken, so the network log holds no
// failed upload (no red row returning every 30 seconds in the network console).
TEST(DiagnosticsRemoteLogUITest, TheRemoteLogsUploadsAreTakenInFixtureMode) {
  orvek::uitest::useRemoteLog();
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  auto& services = orvek::uitest::appServices();
  ASSERT_NE(services.networking.remoteLog, nullptr);
  services.networking.remoteLog->post(orvek::RemoteLog::Level::warn, "a line for the service's log");
  const auto uploads = [&] {
    std::vector<orvek::NetInspector::Entry> found;
    for (const auto& entry : services.diagnostics.netInspector->recent()) {
      if (entry.path == orvek::RemoteLog::uploadPath) found.push_back(entry);
    }
    return found;
  };
  ASSERT_TRUE(app.waitUntil([&] { return !uploads().empty(); }, platform::seconds(40)));
  for (const auto& upload : uploads()) {
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.status, std::optional<int>(200)) << upload.url;
    EXPECT_FALSE(upload.error.has_value()) << *upload.error;
  }
  // What was sent was taken: nothing stays buffered to be tried again 30 seconds later.
  std::optional<std::size_t> left;
  // The coroutine takes what it needs as arguments, which its frame keeps: a capture would be read from the lambda,
  // which is gone by the time the answer comes.
  auto count = [](orvek::RemoteLog* remoteLog, std::optional<std::size_t>* into) -> QCoro::Task<void> {
    *into = (co_await remoteLog->bufferedEntries()).size();
  }(services.networking.remoteLog, &left);
  ASSERT_TRUE(app.waitUntil([&] { return left.has_value(); }));
  EXPECT_EQ(*left, 0u);
}

// A conversation opened in a plain fixture run asks its agent for the agent profiles; the fixture agent answers that
// it has none, so the network log holds no failed profiles request.
TEST_F(DiagnosticsUITest, TheAgentProfilesAreAnsweredInAPlainFixtureRun) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  auto* feed = homefeedui::loadedFeed(*app);
  ASSERT_TRUE(feed && homefeedui::clickConversationRow(*app, feed, "conv-alpha-1"));
  const auto profiles = [&] {
    std::vector<orvek::NetInspector::Entry> found;
    for (const auto& entry : services.diagnostics.netInspector->recent()) {
      if (entry.path == "/drevan/api/profiles") found.push_back(entry);
    }
    return found;
  };
  ASSERT_TRUE(app->waitUntil([&] { return !profiles().empty(); }));
  for (const auto& request : profiles()) EXPECT_EQ(request.status, std::optional<int>(200)) << request.url;
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app->waitUntil([&] { return (channel = homefeedui::visibleChannel(*app, "conv-alpha-1")) != nullptr; }));
  EXPECT_TRUE(channel->model()->settings().availableProfiles.peek().empty());
}

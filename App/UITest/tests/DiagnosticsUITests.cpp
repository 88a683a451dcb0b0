// The diagnostics screens in fixture mode: the network console with fixture traffic and a selected request, the
// network and stall sheets (a seeded stall file) with their details, and the profiler idle with saved runs,
// running, and finished in Flame, Time and All Threads, in its window and its sheet. Pictures in both palettes.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <fstream>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/Diagnostics/KorrinView.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/NetInspectorView.h"
#include "App/Diagnostics/ProfilerWindow.h"
#include "App/Diagnostics/StallInspectorView.h"
#include "App/Networking/StallInspector.h"
#include "App/Services/AppServices.h"
#include "App/Shell/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "FixtureLaunchSupport.h"
#include "KorrinKit/KorrinProfiler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;
using orvek::uitest::saveLightAndDarkPictures;

class IdleEngine : public KorrinKit::SamplerEngine {
 public:
  using SamplerEngine::SamplerEngine;
  void start() override {}
};

class DiagnosticsUITest : public ::testing::Test {
 protected:
  UITestDriver app;
  orvek::AppServices& services = orvek::uitest::appServices();
  orvek::NetInspector log{services.platform};

  platform::Instant now() const { return services.platform.nowWall(); }
  QUuid traffic(const QString& path, const char* method, std::optional<int> status, std::int64_t sent,
                std::int64_t received, std::optional<std::string> error = std::nullopt,
                std::optional<std::string> note = std::nullopt,
                orvek::NetInspector::Kind kind = orvek::NetInspector::Kind::data) {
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
  QUuid fixtureTraffic() {
    traffic("/v1/whoami", "GET", 200, 0, 412, std::nullopt, std::string("whoami"));
    traffic("/v1/vms", "GET", 200, 0, 18'432, std::nullopt, std::string("vm list"));
    const QUuid selected = traffic("/v1/vms/alpha/conversations?limit=50", "GET", 200, 0, 1'536'000);
    traffic("/v1/vms/alpha/uploads", "POST", 201, 2'400'000, 96);
    traffic("/v1/vms/beta/info", "GET", 404, 0, 61);
    traffic("/v1/vms/gamma/restart", "POST", std::nullopt, 12, 0, std::string("URLError(-1001) The request timed out."));
    traffic("/v1/vms/alpha/stream", "GET", 200, 0, 0, std::nullopt, std::string("agent events"),
            orvek::NetInspector::Kind::sse);
    platform::UrlRequest pending{QUrl(QStringLiteral("https://api.orvek.test/v1/vms/alpha/diff"))};
    log.begin(pending, orvek::NetInspector::Kind::data);
    return selected;
  }

  std::shared_ptr<KorrinKit::KorrinProfiler> makeProfiler() {
    auto store = std::make_shared<KorrinKit::KorrinStore>(app.storageRoot() / "KorrinProfiles");
    return KorrinKit::KorrinProfiler::make(store, [](double rate, double duration) {
      return std::make_shared<IdleEngine>(rate, duration);
    });
  }
  orvek::KorrinView::Environment environment(std::shared_ptr<KorrinKit::KorrinProfiler> profiler) {
    orvek::KorrinView::Environment env;
    env.profiler = std::move(profiler);
    env.defaults = &services.defaults();
    env.buildLabel = "a1b2c3d";
    env.exportFolder = app.storageRoot() / "tmp";
    env.runner = [](std::function<std::string()> encode, orvek::KorrinScreenModel::Encoded done) {
      done(encode(), std::nullopt);
    };
    env.reveal = [](const std::filesystem::path&) {};
    return env;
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

TEST_F(DiagnosticsUITest, NetworkConsoleWithFixtureTrafficAndASelectedRequest) {
  const QUuid selected = fixtureTraffic();
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName(QStringLiteral("net-console"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* console = new orvek::NetConsoleWindow(log, [this] { return now(); }, window);
  layout->addWidget(console);
  window->resize(900, 600);
  window->show();
  app.settle();
  ASSERT_EQ(console->proxy()->rowCount(), 8);
  for (int row = 0; row < console->proxy()->rowCount(); ++row) {
    if (console->proxy()->index(row, 0).data(Qt::UserRole).toUuid() == selected) console->table()->selectRow(row);
  }
  app.settle();
  ASSERT_EQ(console->model().selection.peek(), selected);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-selected"));
  QTest::keyClicks(console->findChild<QLineEdit*>(QStringLiteral("net-console-filter")), QStringLiteral("alpha"));
  app.settle();
  EXPECT_EQ(console->proxy()->rowCount(), 4);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "net-console-filtered"));
  window->close();
}

TEST_F(DiagnosticsUITest, NetworkAndStallSheets) {
  const QUuid selected = fixtureTraffic();
  orvek::NetInspectorView net(log, [this] { return now(); }, &app.window());
  net.show();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(&net, "net-inspector-sheet"));
  auto* row = net.findChild<QAbstractButton*>("net-entry-row-" + selected.toString(QUuid::WithoutBraces).toUpper());
  ASSERT_NE(row, nullptr);
  row->click();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(&net, "net-inspector-detail"));
  net.close();

  // A stall file as an earlier run left it: a long stall of another build with a stack, shorter ones without.
  std::vector<orvek::StallInspector::Entry> seeded;
  const double durations[] = {1.82, 0.62, 0.31, 0.12};
  for (int i = 0; i < 4; ++i) {
    orvek::StallInspector::Entry e;
    e.id = QUuid::createUuid();
    e.detectedAt = now().addingSeconds(-600 + i * 90);
    e.durationSeconds = durations[i];
    if (i < 2) {
      e.frames = {"0   libdispatch.so  _dispatch_sync_f_slow + 212", "1   libsystem_kernel.so  __psynch_wait",
                  "2   orvek  HomeFeedModel::applyFeed(std::vector<VMListItem>) + 388",
                  "3   orvek  FeedRowList::rebuild() + 96", "4   libQt6Core.so.6  QObject::event(QEvent*) + 72",
                  "5   libQt6Widgets.so.6  QApplication::notify(QObject*, QEvent*) + 410",
                  "6   libQt6Core.so.6  QEventLoop::exec() + 512", "7   orvek  main + 2040",
                  "8   libc.so.6  __libc_start_main + 128", "9   orvek  _start + 41", "10  ?  0x0"};
    }
    e.sources = i == 0 ? std::vector<std::string>{"watchdog", "framegap"} : std::vector<std::string>{"framegap"};
    e.buildLabel = i == 0 ? "9f8e7d6" : "a1b2c3d";
    seeded.push_back(e);
  }
  const auto file = app.storageRoot() / "stall-inspector.json";
  {
    std::ofstream out(file);
    out << orvek::StallInspector::encodeFile(seeded);
  }
  platform::SerialExecutor writer("stall-ui-test");
  orvek::StallInspector stalls(file, writer);
  orvek::StallInspectorView view(stalls, &app.window(), "a1b2c3d", "Orvek 1.4 (212)\na1b2c3d\nlinux 12.0",
                                 [](std::string) {});
  view.show();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(&view, "stall-inspector-sheet"));
  view.findChild<QAbstractButton*>("stall-entry-row-" + seeded[0].id.toString(QUuid::WithoutBraces).toUpper())->click();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(&view, "stall-inspector-detail"));
  view.close();
}

TEST_F(DiagnosticsUITest, ProfilerFaces) {
  auto profiler = makeProfiler();
  auto finished = *sampleProfile(now().addingSeconds(-3600));
  profiler->store().save(finished, "run-1", true, false);
  auto interrupted = *sampleProfile(now().addingSeconds(-1800));
  interrupted.duration = 7.4;
  interrupted.samples.resize(740);
  profiler->store().save(interrupted, "run-2", false, true);
  auto checkpoint = *sampleProfile(now().addingSeconds(-60));
  checkpoint.duration = 12;
  checkpoint.buildLabel = "";
  checkpoint.samples.resize(1200);
  profiler->store().save(checkpoint, "run-3", false, false);

  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName(QStringLiteral("profiler"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new orvek::ProfilerWindow(environment(profiler), window);
  layout->addWidget(content);
  window->resize(900, 700);
  window->show();
  ASSERT_TRUE(app.waitUntil([&] { return profiler->savedRuns.peek().size() == 3; }));
  app.settle();
  EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("korrin-saved-run-run-2")), nullptr);
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-idle-saved-runs"));

  profiler->phase.set(KorrinKit::KorrinPhase::running(12.4, 30));
  profiler->liveSampleCount.set(1243);
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-running"));

  profiler->profile.set(sampleProfile(now()));
  profiler->phase.set(KorrinKit::KorrinPhase{KorrinKit::KorrinPhase::Kind::finished});
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return window->findChild<QPushButton*>(QStringLiteral("korrin-share")) != nullptr; }));
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-flame"));
  window->findChild<QPushButton*>(QStringLiteral("korrin-view-mode-time"))->click();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-time"));
  window->findChild<QPushButton*>(QStringLiteral("korrin-view-mode-all-threads"))->click();
  app.settle();
  EXPECT_TRUE(saveLightAndDarkPictures(window, "profiler-finished-all-threads"));
  window->close();

  // The sheet over the feed shows the same screen, with "Done".
  orvek::ProfilerSheet sheet(environment(profiler), &app.window());
  sheet.show();
  app.settle();
  EXPECT_NE(sheet.findChild<QPushButton*>(QStringLiteral("profiler-done")), nullptr);
  EXPECT_TRUE(saveLightAndDarkPictures(&sheet, "profiler-sheet-finished"));
  sheet.close();
}

TEST_F(DiagnosticsUITest, TheWindowMenuOpensEachWindowOnceWithItsContent) {
  services.netInspector = &log;
  services.profiler = makeProfiler();
  orvek::WorkspaceRegistry registry;
  orvek::installDiagnostics(services, registry);
  {
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend keychainInstalled(keychain);
    orvek::OrvekApp shell(*qApp, services);
    QWidget* console = shell.openAuxWindow("net-console");
    ASSERT_NE(console, nullptr);
    EXPECT_NE(console->findChild<orvek::NetConsoleWindow*>(), nullptr);
    EXPECT_EQ(console->windowTitle(), "Network");
    EXPECT_EQ(shell.openAuxWindow("net-console"), console);  // one window, brought forward
    QWidget* profiler = shell.openAuxWindow("profiler");
    ASSERT_NE(profiler, nullptr);
    EXPECT_NE(profiler->findChild<orvek::ProfilerWindow*>(), nullptr);
    EXPECT_EQ(profiler->findChild<QPushButton*>(QStringLiteral("profiler-done")), nullptr);  // only the sheet has Done
    EXPECT_EQ(services.profiler->buildLabel, orvek::Diagnostics::currentBuildLabel());
    delete console;
    delete profiler;
  }
  // Ctrl+Alt+N and Ctrl+Alt+P, in in-house builds only.
  const auto inHouse = orvek::OrvekApp::windowMenuItems(true, false);
  ASSERT_EQ(inHouse.size(), 3u);
  EXPECT_EQ(inHouse[1].identifier, "net-console-open");
  EXPECT_EQ(inHouse[2].identifier, "profiler-open");
  EXPECT_EQ(inHouse[2].shortcut, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
  EXPECT_EQ(orvek::OrvekApp::windowMenuItems(false, false).size(), 1u);
  services.auxWindowContent = nullptr;
  services.netInspector = nullptr;
  services.profiler.reset();
}

}  // namespace

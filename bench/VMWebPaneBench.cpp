// The VM web pane's first load of a loopback page beside a plain QWebEngineView loading the same page: the pane
// signs in first (a VM web session, its cookie into the store, then the load), so its figure shows what sign-in
// costs (goal: at most 50 ms more than the plain view). Each iteration makes a fresh view. The longest single
// main-thread step during the loads is reported as max_step_ms for both (goal: the pane adds none over 4 ms to
// WebEngine's own). Real time, offscreen.

#include <benchmark/benchmark.h>

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/VMWeb/VMWebView.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "Platform/Net/AppContext.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"

using Clock = std::chrono::steady_clock;

namespace {

// Times every event the application delivers; the longest is the longest main-thread step.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (measuring) longest = std::max(longest, ms);
    return handled;
  }
  bool measuring = false;
  double longest = 0;
};

TimedApplication* gApp = nullptr;

class Sessions final : public orvek::TerminalEndpoints {
 public:
  QCoro::Task<orvek::VMWebSession> createVMWebSession(std::string, orvek::VMSurface) const override {
    co_return orvek::VMWebSession{"grant", "localhost", platform::AppContext().nowWall().addingSeconds(7200)};
  }
  platform::UrlRequest execWebSocketRequest(const std::string&, const std::string&, const QueryItems&) const override {
    return platform::UrlRequest(QUrl());
  }
  QCoro::Task<bool> deleteTerminal(std::string, std::string) const override { co_return true; }
};

struct Loopback {
  Loopback() {
    server.route("GET", "/", testsupport::HttpReply::text(200, "<title>Bench</title><p>page</p>", "text/html"));
  }
  std::string site() const { return "http://localhost:" + std::to_string(server.port()) + "/"; }
  testsupport::LoopbackHttpServer server;
};

Loopback& loopback() {
  static Loopback shared;
  return shared;
}

void BM_PlainWebEngineViewLoad(benchmark::State& state) {
  orvek::prepareWebEngine();
  const QUrl url(QString::fromStdString(loopback().site()));
  gApp->longest = 0;
  for (auto _ : state) {
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    bool done = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&done](bool) { done = true; });
    gApp->measuring = true;
    const auto start = Clock::now();
    view.load(url);
    testsupport::pumpUntil([&] { return done; }, 30000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gApp->measuring = false;
  }
  // WebEngine's own steps, for comparison with the pane's.
  state.counters["max_step_ms"] = gApp->longest;
}
BENCHMARK(BM_PlainWebEngineViewLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_VMWebPaneLoadWithSignIn(benchmark::State& state) {
  testsupport::ScratchDefaults scratch;
  testsupport::TempDir dir;
  orvek::VMWebViewDataStores::Environment env;
  env.defaults = &scratch.defaults();
  env.folder = std::filesystem::path(dir.path()) / "stores";
  env.sessions = std::make_shared<orvek::VMWebSessionCache>();
  orvek::VMWebViewDataStores stores(env);
  auto api = std::make_shared<Sessions>();
  gApp->longest = 0;
  int vm = 0;
  for (auto _ : state) {
    orvek::VMWebViewInputs in;
    in.url = QUrl(QString::fromStdString(loopback().site()));
    in.api = api;
    in.sessions = env.sessions;
    in.accountID = "bench";
    in.vmName = "vm-" + std::to_string(vm);  // one store: each pane signs in again over the cookie already there
    in.proxyURLString = loopback().site();
    auto controller = std::make_shared<orvek::VMWebController>();
    in.controller = controller;
    in.stores = &stores;
    gApp->measuring = true;
    const auto start = Clock::now();
    auto pane = std::make_unique<orvek::VMWebView>(std::move(in));
    pane->resize(800, 600);
    pane->show();
    testsupport::pumpUntil([&] { return controller->title.peek() == std::optional<std::string>("Bench") &&
                                        !controller->isLoading.peek(); },
                           30000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gApp->measuring = false;
    pane.reset();
  }
  state.counters["max_step_ms"] = gApp->longest;
}
BENCHMARK(BM_VMWebPaneLoadWithSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  gApp = &app;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

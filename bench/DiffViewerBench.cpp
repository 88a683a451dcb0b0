// The diff viewer screen against a loopback agent serving a 5,000-file, 200,000-line diff of the working changes,
// offscreen: open to first paint (file list, page header and the first file's rows), the worst frame while scrolling
// the continuous list with every entry shown, and the longest main-thread step of a refresh that changes nothing;
// each at 500 and at 5,000 files (run one with --benchmark_filter=.../500). The continuous scroll also runs at 30 and
// 50 files, where one file picked in the list and then scrolled past used to lay the list out without end; each of
// its steps checks that the panes in view were laid out, and reports the main thread's time per step.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"

namespace {

constexpr int kLinesPerFile = 40;  // 200,000 lines in all for 5,000 files

class BenchAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::string("t"); }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

std::string fileText(int file, bool changed) {
  std::string text;
  for (int line = 0; line < kLinesPerFile; ++line) {
    text += "line " + std::to_string(line) + " of file " + std::to_string(file);
    if (changed && line % 13 == 5) text += " changed";
    text += "\n";
  }
  return text;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// CPU time of the calling thread (ms): unlike the wall clock it leaves out the moments another process ran.
double threadCPUms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The 95th percentile of the times (ms): on a loaded machine the worst one is often a moment the thread was not run.
double p95(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, std::size_t(double(times.size()) * 0.95))];
}

struct Agent {
  testsupport::LoopbackHttpServer server;
  std::string files;
  explicit Agent(int count) {
    files = "[";
    for (int i = 0; i < count; ++i) {
      if (i) files += ",";
      files += R"({"path":"src/dir)" + std::to_string(i / 100) + "/file" + std::to_string(i) +
               R"(.txt","status":"modified","additions":4,"deletions":4,"isGenerated":false})";
    }
    files += "]";
    server.route("GET", "/api/git/diffs", testsupport::HttpReply::json(
        200, R"({"gitRoot":"/repo","diffs":[{"id":"working","message":"","author":"","timestamp":"2026-01-02T03:04:05Z",)"
             R"("filesCount":)" + std::to_string(count) + R"(,"additions":1,"deletions":1}]})"));
    server.route("GET", "/api/git/diffs/working/files", testsupport::HttpReply::json(200, files));
    server.setFallback([](const testsupport::RecordedRequest& r) {
      const auto slash = r.path.rfind("file");
      const int n = slash == std::string::npos ? 0 : std::atoi(r.path.c_str() + slash + 4);
      return testsupport::HttpReply::json(200, R"({"path":"f","oldContent":)" + jsonText(fileText(n, false)) +
                                                   R"(,"newContent":)" + jsonText(fileText(n, true)) + "}");
    });
  }
};

struct ViewerBench {
  testsupport::ScratchDefaults scratch;
  Agent agent;
  std::unique_ptr<orvek::TolverDiffViewerView> view;

  ViewerBench(bool pageMode, int count) : agent(count) {
    scratch.defaults().set(orvek::DiffDisplaySettings::pageModeKey, pageMode);
    open();
  }
  void open() {
    orvek::TolverDiffViewerModel::Inputs in;
    in.api = std::make_shared<orvek::APIClient>(agent.server.baseUrl(), std::make_shared<BenchAuth>());
    in.drevanURL = agent.server.baseUrl();
    in.initialCwd = std::string("/repo");
    in.embeddedInWindow = true;
    view = std::make_unique<orvek::TolverDiffViewerView>(std::move(in), scratch.defaults(), nullptr);
    view->resize(1400, 900);
    view->show();
  }
  template <class F>
  void pumpUntil(F done) {
    while (!done()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      QThreadPool::globalInstance()->waitForDone(1);
    }
  }
  bool firstPaintReady() {
    auto* page = view->currentPage();
    return view->fileListPane()->isVisible() && !view->fileListPane()->state().rows.empty() && page &&
           view->model().loadingFiles().empty() && !view->model().fileContents().empty();
  }
};

void BM_DiffViewerOpenToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCPUms();
    ViewerBench b(true, int(state.range(0)));
    b.pumpUntil([&] { return b.firstPaintReady(); });
    b.view->repaint();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.counters["first_paint_ms"] = timer.nsecsElapsed() / 1e6;
    state.counters["main_cpu_ms"] = threadCPUms() - cpu;
  }
}
BENCHMARK(BM_DiffViewerOpenToFirstPaint)->Arg(500)->Arg(5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DiffViewerRefreshUnchanged(benchmark::State& state) {
  ViewerBench b(true, int(state.range(0)));
  b.pumpUntil([&] { return b.firstPaintReady(); });
  // The opening settles first: the page's rows arriving with the minimap beside them, and their first paint, are not
  // the refresh's.
  b.pumpUntil([&] {
    auto* rows = b.view->currentPage()->findChild<QWidget*>(QStringLiteral("tolver-diff-rows"));
    return rows && rows->isVisible() && b.view->minimapStrip() && b.view->minimapStrip()->isVisible();
  });
  b.view->repaint();
  double worst = 0;
  double worstCPU = 0;
  std::vector<double> steps;
  for (auto _ : state) {
    const auto before = b.agent.server.requestCount();
    b.view->model().startRefresh();
    // Until the list and the range were asked for again and the refresh ended.
    while (b.agent.server.requestCount() < before + 2 || b.view->model().refreshing()) {
      QElapsedTimer step;
      step.start();
      const double cpu = threadCPUms();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      worst = std::max(worst, step.nsecsElapsed() / 1e6);
      worstCPU = std::max(worstCPU, threadCPUms() - cpu);
      steps.push_back(step.nsecsElapsed() / 1e6);
    }
  }
  state.counters["worst_step_ms"] = worst;
  state.counters["worst_step_cpu_ms"] = worstCPU;
  // Most steps only wait for the agent; how many of a refresh's steps ran over 4 ms tells more than a percentile.
  state.counters["steps_over_4ms"] =
      double(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > 4; })) / double(state.iterations());
}
BENCHMARK(BM_DiffViewerRefreshUnchanged)->Arg(500)->Arg(5000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Whether the panes in view were laid out: as wide as the list, one under the other without overlap, and one of them
// in view while the top of the view is above the footer.
bool panesLaidOut(orvek::TolverDiffViewerView& view) {
  auto* viewport = view.continuousScroll()->viewport();
  std::vector<QRect> panes;
  for (QWidget* pane : view.shownPanes()) {
    if (pane->width() != viewport->width()) return false;
    panes.push_back(pane->geometry());
  }
  std::sort(panes.begin(), panes.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
  bool inView = false;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (i > 0 && panes[i].y() < panes[i - 1].y() + panes[i - 1].height()) return false;
    inView = inView || (panes[i].y() < viewport->height() && panes[i].y() + panes[i].height() > 0);
  }
  auto* bar = view.continuousScroll()->verticalScrollBar();
  return inView || (bar->maximum() > 0 && bar->value() > bar->maximum() - viewport->height());
}

void BM_DiffViewerContinuousScroll(benchmark::State& state) {
  ViewerBench b(false, int(state.range(0)));
  const auto count = std::size_t(state.range(0));
  b.pumpUntil([&] { return !b.view->model().entries().empty(); });
  b.view->model().showAllFiles();
  b.pumpUntil([&] {
    const auto& m = b.view->model();
    return m.loadingFiles().empty() && m.fileContents().size() == count;
  });
  b.view->renderNow();
  // A file picked in the list first, as a reader does: the list glides there.
  b.view->fileListPane()->onSelect(b.view->model().entries()[std::min<std::size_t>(2, count - 1)].id());
  b.pumpUntil([&] { return b.view->scrollAnimation() == nullptr; });
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  auto* bar = b.view->continuousScroll()->verticalScrollBar();
  const auto madeBefore = b.view->continuousPanesMade();
  double worst = 0;
  double worstCPU = 0;
  double totalCPU = 0;
  std::vector<double> frames;
  int value = bar->value();
  for (auto _ : state) {
    QElapsedTimer frame;
    frame.start();
    const double cpu = threadCPUms();
    value = (value + 600) % std::max(bar->maximum(), 1);
    bar->setValue(value);
    // The step's own turn of the event loop: heights found on the way settle here.
    QApplication::processEvents();
    b.view->repaint();
    const double stepCPU = threadCPUms() - cpu;
    worst = std::max(worst, frame.nsecsElapsed() / 1e6);
    worstCPU = std::max(worstCPU, stepCPU);
    totalCPU += stepCPU;
    frames.push_back(frame.nsecsElapsed() / 1e6);
    if (!panesLaidOut(*b.view)) {
      state.SkipWithError("the panes in view were not laid out");
      break;
    }
  }
  if (b.view->continuousLayoutDepth() > 1) state.SkipWithError("a layout of the list ran inside another");
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCPU;
  state.counters["p95_frame_ms"] = p95(frames);
  state.counters["main_cpu_ms_per_step"] = totalCPU / double(std::max<std::size_t>(frames.size(), 1));
  state.counters["panes_made_per_step"] =
      double(b.view->continuousPanesMade() - madeBefore) / double(std::max<std::size_t>(frames.size(), 1));
}
BENCHMARK(BM_DiffViewerContinuousScroll)->Arg(30)->Arg(50)->Arg(500)->Arg(5000)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

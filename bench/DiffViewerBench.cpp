// The diff viewer screen against a loopback agent serving a 5,000-file, 200,000-line diff of the working changes,
// offscreen: open to first paint (file list, page header and the first file's rows), the worst frame while scrolling
// the continuous list with every entry shown, and the longest main-thread step of a refresh that changes nothing;
// each at 500 and at 5,000 files (run one with --benchmark_filter=.../500). The continuous scroll also runs at 30 and
// 50 files, where one file picked in the list and then scrolled past used to lay the list out without end; each of
// its steps checks that the panes in view were laid out and that the exposed window painted diff rows (once per
// step, after the main queue's work, as a frame does), and reports the main thread's time per step. Last, one
// 20,000-line file opened to its first painted rows (goal: under 200 ms), and a real 17,000-line header with a fifth
// of its lines changed, then with every fifth line changed (one hunk of the whole file), each from the agent's reply
// to its first painted rows (goal: under 100 ms).
//
// The files are real text: 40 lines each (20,000 for the large file) of the C and C++ headers under /usr/include,
// changed as working changes are: one to four hunks per file, each replacing, adding or removing 1 to 12 lines. While
// the benchmark waits for the agent or the thread pool the main thread sleeps in the event loop, so its CPU figures
// are the screen's own work.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QThreadPool>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Networking/API/APIClient.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"
#include "RealCorpus.h"

namespace {

constexpr int kLinesPerFile = 40;  // 200,000 lines in all for 5,000 files
constexpr int kLargeFileLines = 20000;

class BenchAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::string("t"); }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// One file's old and new text and what changed: `lines` header lines starting at a place picked by the file's
// number, then one to four hunks (one per 10,000 lines more in a large file), each replacing, adding or removing 1 to
// 12 lines at spread-out places.
struct FileTexts {
  std::string oldText, newText;
  int additions = 0, deletions = 0;
};

FileTexts fileTexts(int file, int lines) {
  const auto& pool = orvek::bench::headerLines();
  std::vector<std::string> old;
  old.reserve(static_cast<std::size_t>(lines));
  // The first run of lines whose two texts the screen draws (under its 2 MiB limit, with room for the changes).
  std::size_t start = static_cast<std::size_t>(file) * 997;
  for (int tries = 0; !pool.empty() && tries < 20; ++tries, start += static_cast<std::size_t>(lines)) {
    std::size_t bytes = 0;
    for (int i = 0; i < lines; ++i) bytes += pool[(start + static_cast<std::size_t>(i)) % pool.size()].size() + 1;
    if (2 * bytes + 4096 < static_cast<std::size_t>(orvek::DiffSkipReason::maxTotalBytes)) break;
  }
  for (int i = 0; i < lines; ++i) {
    old.push_back(pool.empty() ? "line " + std::to_string(i) + " of file " + std::to_string(file)
                               : pool[(start + static_cast<std::size_t>(i)) % pool.size()]);
  }
  std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(file + 1);
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  const int hunks = 1 + next(4) + lines / 10000;
  FileTexts out;
  std::vector<std::string> now;
  int at = 0;
  for (int h = 0; h < hunks; ++h) {
    const int start = std::max(at, (h * lines) / hunks + next(std::max(lines / hunks - 12, 1)));
    const int size = 1 + next(12);
    const int kind = next(3);  // 0 replaced, 1 added, 2 removed
    for (; at < start && at < lines; ++at) now.push_back(old[static_cast<std::size_t>(at)]);
    const int removed = kind == 1 ? 0 : std::min(size, lines - at);
    const int added = kind == 2 ? 0 : size;
    for (int k = 0; k < added; ++k) {
      now.push_back("  // changed: " + (at + k < lines ? old[static_cast<std::size_t>(at + k)] : std::string("new line")));
    }
    at += removed;
    out.additions += added;
    out.deletions += removed;
  }
  for (; at < lines; ++at) now.push_back(old[static_cast<std::size_t>(at)]);
  for (const auto& l : old) out.oldText += l + "\n";
  for (const auto& l : now) out.newText += l + "\n";
  return out;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else out += c;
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
  std::vector<std::string> contents;  // each file's reply
  Agent(int count, int lines, const std::string& extension,
        const std::function<FileTexts(int)>& textsOf = nullptr) {
    files = "[";
    int additions = 0, deletions = 0;
    for (int i = 0; i < count; ++i) {
      const FileTexts texts = textsOf ? textsOf(i) : fileTexts(i, lines);
      additions += texts.additions;
      deletions += texts.deletions;
      if (i) files += ",";
      files += R"({"path":"src/dir)" + std::to_string(i / 100) + "/file" + std::to_string(i) +
               extension + R"(","status":"modified","additions":)" + std::to_string(texts.additions) +
               R"(,"deletions":)" + std::to_string(texts.deletions) + R"(,"isGenerated":false})";
      contents.push_back(R"({"path":"f","oldContent":)" + jsonText(texts.oldText) + R"(,"newContent":)" +
                         jsonText(texts.newText) + "}");
    }
    files += "]";
    server.route("GET", "/api/git/diffs", testsupport::HttpReply::json(
        200, R"({"gitRoot":"/repo","diffs":[{"id":"working","message":"","author":"","timestamp":"2026-01-02T03:04:05Z",)"
             R"("filesCount":)" + std::to_string(count) + R"(,"additions":)" + std::to_string(additions) +
             R"(,"deletions":)" + std::to_string(deletions) + "}]}"));
    server.route("GET", "/api/git/diffs/working/files", testsupport::HttpReply::json(200, files));
    server.setFallback([this](const testsupport::RecordedRequest& r) {
      const auto slash = r.path.rfind("file");
      const int n = slash == std::string::npos ? 0 : std::atoi(r.path.c_str() + slash + 4);
      return testsupport::HttpReply::json(200, contents[static_cast<std::size_t>(std::clamp(n, 0, int(contents.size()) - 1))]);
    });
  }
};

struct ViewerBench {
  testsupport::ScratchDefaults scratch;
  Agent agent;
  std::unique_ptr<orvek::TolverDiffViewerView> view;
  // The app's finished rows, new with each bench: no file's rows from an earlier opening.
  std::shared_ptr<orvek::RowCache> rowCache = std::make_shared<orvek::RowCache>();

  // The agent's files are made first; the screen opens at once unless `openNow` is false (a benchmark that times
  // the opening calls open() itself, so the agent's own set-up is left out).
  ViewerBench(bool pageMode, int count, int lines = kLinesPerFile, const std::string& extension = ".h",
              bool openNow = true, const std::function<FileTexts(int)>& textsOf = nullptr)
      : agent(count, lines, extension, textsOf) {
    scratch.defaults().set(orvek::DiffDisplaySettings::pageModeKey, pageMode);
    if (openNow) open();
  }
  void open() {
    orvek::TolverDiffViewerModel::Inputs in;
    in.api = std::make_shared<orvek::APIClient>(agent.server.baseUrl(), std::make_shared<BenchAuth>());
    in.drevanURL = agent.server.baseUrl();
    in.initialCwd = std::string("/repo");
    in.embeddedInWindow = true;
    in.rowCache = rowCache;
    view = std::make_unique<orvek::TolverDiffViewerView>(std::move(in), scratch.defaults(), nullptr);
    view->resize(1400, 900);
    view->show();
  }
  // Runs the event loop until `done`; between events the thread sleeps in the loop (woken at least every 2 ms to
  // look again), so the main thread's CPU time counts the screen's work, not the waiting.
  template <class F>
  void pumpUntil(F done) {
    while (!done()) {
      QEventLoop loop;
      QTimer::singleShot(2, &loop, &QEventLoop::quit);
      const double cpu = stepCPU ? threadCPUms() : 0;
      loop.exec();
      if (stepCPU) *stepCPU = std::max(*stepCPU, threadCPUms() - cpu);
    }
  }
  // When set, the longest main-thread CPU time of one turn of pumpUntil's loop is kept there.
  double* stepCPU = nullptr;
  bool firstPaintReady() {
    auto* page = view->currentPage();
    return view->fileListPane()->isVisible() && !view->fileListPane()->state().rows.empty() && page &&
           view->model().loadingFiles().empty() && !view->model().fileContents().empty();
  }
  // The page's rows, once they are shown.
  orvek::DiffRowList* shownRows() {
    auto* page = view->currentPage();
    auto* rows = page ? page->findChild<orvek::DiffRowList*>(QStringLiteral("tolver-diff-rows")) : nullptr;
    return rows && rows->isVisible() && rows->content().rows && !rows->content().rows->empty() ? rows : nullptr;
  }
};

void BM_DiffViewerOpenToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    ViewerBench b(true, int(state.range(0)), kLinesPerFile, ".h", false);
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCPUms();
    b.open();
    b.pumpUntil([&] { return b.firstPaintReady(); });
    b.view->repaint();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.counters["first_paint_ms"] = timer.nsecsElapsed() / 1e6;
    state.counters["main_cpu_ms"] = threadCPUms() - cpu;
    if (b.view->fileListPane()->state().rows.size() < std::size_t(state.range(0))) {
      state.SkipWithError("the file list does not show every file");
    }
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

// Counts the paints of diff rows that drew at least one row (the row lists' viewports), so that a frame is known
// to have painted what it shows: an offscreen window that was never exposed paints nothing.
class RowPaintCounter : public QObject {
 public:
  RowPaintCounter() { qApp->installEventFilter(this); }
  ~RowPaintCounter() override { qApp->removeEventFilter(this); }
  int paints = 0;
  bool anyPaint = false;  // whether the last frame taken painted anything

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) pending_.emplace_back(watched);
    return false;
  }

 public:
  // The row lists whose viewports were painted since the last call and drew rows.
  int takeRowPaints() {
    int drew = 0;
    anyPaint = !pending_.empty();
    for (const auto& o : pending_) {
      // A pane scrolled away since is gone.
      auto* rows = o && o->parent() ? dynamic_cast<orvek::DiffRowList*>(o->parent()) : nullptr;
      if (rows && !rows->paintedRows().empty()) ++drew;
    }
    pending_.clear();
    paints += drew;
    return drew;
  }

 private:
  std::vector<QPointer<QObject>> pending_;
};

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
  // A file picked in the list first, as a reader does: the list glides there (setting off on a later turn of the
  // event loop), and the reader scrolls once it has landed.
  b.view->fileListPane()->onSelect(b.view->model().entries()[std::min<std::size_t>(2, count - 1)].id());
  bool glided = false;
  QElapsedTimer glide;
  glide.start();
  b.pumpUntil([&] {
    glided = glided || b.view->scrollAnimation() != nullptr;
    return (glided && b.view->scrollAnimation() == nullptr) || glide.elapsed() > 5000;
  });
  if (!glided || b.view->scrollAnimation()) {
    state.SkipWithError("the list did not glide to the file picked");
    return;
  }
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  if (!b.view->windowHandle() || !b.view->windowHandle()->isExposed()) {
    state.SkipWithError("the window was not exposed: nothing would be painted");
    return;
  }
  auto* bar = b.view->continuousScroll()->verticalScrollBar();
  const auto madeBefore = b.view->continuousPanesMade();
  RowPaintCounter painted;
  int framesWithoutPaint = 0;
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
    // The step's own turn of the event loop: heights found on the way settle here, and the window paints what
    // changed once the queue's other work is done (its paint request is posted at low priority); a paint still
    // asked for after that turn is made before the frame ends.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double stepCPU = threadCPUms() - cpu;
    painted.takeRowPaints();
    if (!painted.anyPaint) ++framesWithoutPaint;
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
  // Every step moves the list by 600 px: every frame paints, and rows are painted (panes that only moved are copied
  // on the backing store, so not every frame repaints rows).
  if (framesWithoutPaint > 0) state.SkipWithError("a frame painted nothing");
  if (painted.paints == 0) state.SkipWithError("no frame painted diff rows");
  state.counters["row_lists_painted_per_step"] =
      double(painted.paints) / double(std::max<std::size_t>(frames.size(), 1));
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCPU;
  state.counters["p95_frame_ms"] = p95(frames);
  state.counters["main_cpu_ms_per_step"] = totalCPU / double(std::max<std::size_t>(frames.size(), 1));
  state.counters["panes_made_per_step"] =
      double(b.view->continuousPanesMade() - madeBefore) / double(std::max<std::size_t>(frames.size(), 1));
}
BENCHMARK(BM_DiffViewerContinuousScroll)->Arg(30)->Arg(50)->Arg(500)->Arg(5000)->Iterations(200)->Unit(benchmark::kMillisecond);

// Opens a large file's screen as a user does and runs it to the first painted frame that shows the file's rows,
// which is the iteration's time; the main thread's CPU time to then is added to `cpuTotal`. The highlighting an
// earlier opening left on the thread pool (it runs to its end after its screen closed) is finished first, untimed,
// so that it does not compete with this one, and the rows of an earlier opening are dropped. The frame must paint
// rows; false (the benchmark failed) when none came within 10 s. `timer` runs from the opening on.
bool openToFirstPaint(benchmark::State& state, ViewerBench& b, double& cpuTotal, QElapsedTimer& timer) {
  QThreadPool::globalInstance()->waitForDone();
  b.rowCache->clear();
  timer.start();
  const double cpu = threadCPUms();
  b.open();
  b.pumpUntil([&] { return b.shownRows() != nullptr || timer.elapsed() > 10000; });
  if (!b.shownRows()) {
    state.SkipWithError("no rows within 10 s");
    return false;
  }
  b.view->repaint();
  state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  cpuTotal += threadCPUms() - cpu;
  if (b.shownRows()->paintedRows().empty()) state.SkipWithError("the first frame painted no rows");
  return true;
}

// One 20,000-line file in page mode, from opening the screen to the first painted frame that shows the file's rows
// (its diff computed and highlighted on the thread pool, as the screen does).
void BM_DiffViewerLargeFileToFirstPaint(benchmark::State& state, std::string extension) {
  double cpuTotal = 0;
  for (auto _ : state) {
    // A user opens one such file: the highlighting an earlier iteration left on the thread pool (it runs to its end
    // after its screen closed) is finished first, untimed, so that it does not compete with this one.
    QThreadPool::globalInstance()->waitForDone();
    // Nor has the file's rows from an earlier opening (each bench has its own row cache).
    ViewerBench b(true, 1, kLargeFileLines, extension, false);
    QElapsedTimer timer;
    if (!openToFirstPaint(state, b, cpuTotal, timer)) break;
  }
  state.counters["main_cpu_ms"] = cpuTotal / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_DiffViewerLargeFileToFirstPaint, header, std::string(".h"))
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The same lines in a file the highlighter has no grammar for: the screen's cost without the highlighting.
BENCHMARK_CAPTURE(BM_DiffViewerLargeFileToFirstPaint, plain_text, std::string(".txt"))
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The Vulkan API header's lines (16,911, installed with the Vulkan headers Qt's development files bring), the largest
// real header the screen draws (both texts within its 2 MiB limit); the header lines of the benchmarks above stand in
// when the file is missing.
std::vector<std::string> vulkanHeaderLines() {
  auto lines = orvek::bench::fileLines("/usr/include/vulkan/vulkan_core.h");
  if (lines.size() < 10000) {
    const auto& pool = orvek::bench::headerLines();
    lines.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(pool.size(), kLargeFileLines)));
  }
  return lines;
}

// The header as a commit leaves it: a fifth of its lines reworded, removed, added or moved in blocks.
FileTexts realLargeFile() {
  static const FileTexts texts = [] {
    const auto old = vulkanHeaderLines();
    const auto now = orvek::bench::editedLines(old, 0.2, 20260101u);
    FileTexts out;
    for (const auto& l : old) out.oldText += l + "\n";
    for (const auto& l : now) out.newText += l + "\n";
    // The list's counts only label the file; the screen diffs the texts itself.
    out.additions = int(now.size() / 5);
    out.deletions = int(old.size() / 5);
    return out;
  }();
  return texts;
}

// The header with every fifth line changed: its changes, four unchanged lines apart, make one hunk that runs the
// whole file, so no first hunks can show alone.
FileTexts everyFifthLineChanged() {
  static const FileTexts texts = [] {
    const auto old = vulkanHeaderLines();
    FileTexts out;
    for (std::size_t i = 0; i < old.size(); ++i) {
      out.oldText += old[i] + "\n";
      const bool changed = i % 5 == 4;
      out.newText += (changed ? old[i] + " /* changed */" : old[i]) + "\n";
      out.additions += changed;
      out.deletions += changed;
    }
    return out;
  }();
  return texts;
}

// Whether every row of the list is drawn with the highlighter's colours: some token of some line has a colour
// other than the first token's default.
bool rowsHighlighted(const orvek::AnnotatedRows& rows) {
  std::optional<std::string> first;
  for (const auto& row : rows) {
    const auto* pair = row.pair();
    if (!pair || !pair->right) continue;
    for (const auto& token : pair->right->tokens) {
      if (!first) first = token.foreground;
      else if (token.foreground != first) return true;
    }
  }
  return false;
}

// One real large file fetched from the loopback agent, decoded, diffed and highlighted as the screen does, timed to
// the first painted frame with its rows, which need not be highlighted yet (nor be all of them: the first frame may
// show only the rows at the top); the time until every row is highlighted is reported beside it, with the number of
// rows of the first frame and of the whole file, the main thread's CPU time to the first frame and its longest
// stretch of work meanwhile (between two of the benchmark's looks at the screen, which come every 2 ms: the time
// the window could not answer).
void largeFileToFirstPaint(benchmark::State& state, FileTexts (*texts)()) {
  double cpuTotal = 0, highlightedTotal = 0, longestStep = 0;
  std::size_t rowCount = 0, firstRowCount = 0;
  for (auto _ : state) {
    QThreadPool::globalInstance()->waitForDone();
    ViewerBench b(true, 1, 0, ".h", false, [texts](int) { return texts(); });
    b.stepCPU = &longestStep;
    QElapsedTimer timer;
    if (!openToFirstPaint(state, b, cpuTotal, timer)) break;
    b.stepCPU = nullptr;
    // The first frame may show only the file's first rows.
    firstRowCount = b.shownRows()->content().rows->size();
    // Then until the rows shown are the highlighted ones of the whole file.
    b.pumpUntil([&] {
      auto* rows = b.shownRows();
      return (rows && b.rowCache->lookup(*rows->content().key) == rows->content().rows) ||
             timer.elapsed() > 30000;
    });
    auto* rows = b.shownRows();
    if (!rows || !rowsHighlighted(*rows->content().rows)) state.SkipWithError("the rows were never highlighted");
    if (rows) rowCount = rows->content().rows->size();
    highlightedTotal += double(timer.nsecsElapsed()) / 1e6;
  }
  state.counters["main_cpu_ms"] = cpuTotal / double(state.iterations());
  state.counters["main_longest_step_ms"] = longestStep;
  state.counters["all_highlighted_ms"] = highlightedTotal / double(state.iterations());
  state.counters["rows"] = double(rowCount);
  state.counters["first_frame_rows"] = double(firstRowCount);
}

void BM_DiffViewerRealLargeFileToFirstPaint(benchmark::State& state) { largeFileToFirstPaint(state, realLargeFile); }
BENCHMARK(BM_DiffViewerRealLargeFileToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DiffViewerAgentLargeHeaderToFirstPaint(benchmark::State& state) {
  largeFileToFirstPaint(state, everyFifthLineChanged);
}
BENCHMARK(BM_DiffViewerAgentLargeHeaderToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

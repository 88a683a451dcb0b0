// Rich content's hot paths: zooming and panning a 6000 x 4000 image in the window's image viewer (120 offscreen
// paints, the worst frame reported), and the reader's preparation of a 1 MB Markdown document (off the main thread)
// with the main-thread steps of showing it.

#include <benchmark/benchmark.h>

#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTextBrowser>

#include <algorithm>
#include <chrono>
#include <string>

#include "App/Rich/MarkdownDocumentReader.h"
#include "App/Rich/Views/ImageViewerOverlay.h"
#include "Platform/VirtualScheduler.h"

namespace {

void BM_ZoomPan6000x4000(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  QWidget window;
  window.resize(1200, 800);
  orvek::ImageViewer viewer;
  auto* overlay = new orvek::ImageViewerOverlay(viewer, nullptr, &window);
  QImage image(6000, 4000, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(30, 90, 160));
  {
    QPainter p(&image);
    for (int x = 0; x < 6000; x += 200) p.fillRect(x, 0, 100, 4000, QColor(220, 180, 60));
  }
  window.show();
  viewer.open(orvek::ImageViewer::Item{std::nullopt, image, "big.png", {}}, {}, std::nullopt, std::nullopt);
  // The halved copies for zoomed paints are made off the main thread once the image is shown.
  const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < settleUntil) {
    vs.runUntilIdle();
    QApplication::processEvents();
  }
  double worst = 0;
  int frame = 0;
  for (auto _ : state) {
    auto* content = overlay->content();
    const auto start = std::chrono::steady_clock::now();
    if (frame % 40 < 20) {
      content->zoomIn();
    } else {
      content->dragChanged({0, 0}, {static_cast<double>(frame % 17) * 9, static_cast<double>(frame % 13) * 7});
    }
    overlay->repaint();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
    if (++frame % 40 == 0) content->actualSize();
  }
  state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(BM_ZoomPan6000x4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

std::string megabyteOfMarkdown() {
  std::string text;
  int n = 0;
  while (text.size() < 1'000'000) {
    text += "## Section " + std::to_string(n) + "\n\nSome **bold** words, a `code span` and a [link](https://example.com).\n\n";
    text += "- [ ] open item " + std::to_string(n) + "\n- [x] done item\n\n```\nlet x = " + std::to_string(n) + "\n```\n\n";
    ++n;
  }
  return text;
}

void BM_ReaderPrepare1MB(benchmark::State& state) {
  const std::string bytes = megabyteOfMarkdown();
  for (auto _ : state) benchmark::DoNotOptimize(orvek::MarkdownReader::documentText(bytes));
}
BENCHMARK(BM_ReaderPrepare1MB)->Unit(benchmark::kMillisecond);

// The main-thread steps of showing a 1 MB document once it was prepared off the main thread (as the viewer tab does
// for large files): handing it to a text browser, its first layout and paint, then every later event-loop turn while
// the browser finishes laying it out. Reports the worst single step.
void BM_ReaderMainThreadSteps1MB(benchmark::State& state) {
  const QString text = orvek::MarkdownReader::documentText(megabyteOfMarkdown());
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto document = std::make_unique<QTextDocument>();
    document->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    QTextBrowser browser;
    browser.resize(800, 600);
    browser.show();
    QApplication::processEvents();
    state.ResumeTiming();
    auto step = [&](auto&& work) {
      const auto start = std::chrono::steady_clock::now();
      work();
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    step([&] { browser.setDocument(document.get()); });
    step([&] { browser.repaint(); });
    for (int i = 0; i < 200; ++i) step([&] { QApplication::processEvents(); });
    browser.setDocument(nullptr);
  }
  state.counters["worst_step_ms"] = worst;
}
BENCHMARK(BM_ReaderMainThreadSteps1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Dragging a text selection across one chat bubble of 600 separately laid-out blocks: the main-thread time of one
// mouse move, from the event to the repainted highlight (hit test, extension of the selection and the highlight's
// rectangles together). Goal: under 4 ms a move.
//
// The bubble is real widgets on the offscreen platform; the moves are real mouse events through the application's
// event monitors, and the time runs until the highlight has repainted after each one. Times are real (steady clock).

#include <benchmark/benchmark.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <vector>

#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelection.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"

namespace {

using Clock = std::chrono::steady_clock;

void send(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPointF global = target->mapToGlobal(QPointF(local));
  QMouseEvent event(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void BM_DragAcrossABubbleOf600Blocks(benchmark::State& state) {
  platform::AppEventMonitors monitors;
  orvek::TextSelection selection;
  QWidget window;
  auto* outer = new QVBoxLayout(&window);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  layout->setSpacing(4);
  std::vector<orvek::SelectableTextView*> blocks;
  for (int i = 0; i < 600; ++i) {
    auto* piece = new orvek::SelectableTextView(area);
    const QString text = QStringLiteral("Block %1: the build cache keeps its entries between runs, so a second run of "
                                        "the same step reads them back instead of compiling again.")
                             .arg(i);
    piece->setText(text);
    orvek::SelectableTextFragment::attach(piece, orvek::SelectableTextFragment::plain(text, QStringLiteral("\n\n")));
    layout->addWidget(piece);
    blocks.push_back(piece);
  }
  scroll->setWidget(area);
  auto* overlay = new orvek::TextSelectionView(area, selection, monitors, platform::Scheduler::real());
  window.resize(640, 900);
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();

  send(blocks[0], QEvent::MouseButtonPress, QPoint(4, 6), Qt::LeftButton);
  std::size_t target = 1;
  double worst = 0;
  double total = 0;
  std::int64_t moves = 0;
  for (auto _ : state) {
    // Sweep down the bubble and back, one block a move, at varying places in the line.
    orvek::SelectableTextView* block = blocks[target];
    const QPoint local(static_cast<int>(20 + (moves * 37) % 400), 6);
    const auto start = Clock::now();
    send(block, QEvent::MouseMove, local, Qt::LeftButton);
    // The highlight's own update, then the paint it asks for.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    total += seconds;
    ++moves;
    target = (target + 7) % blocks.size();
  }
  send(blocks[target], QEvent::MouseButtonRelease, QPoint(4, 6), Qt::NoButton);
  state.counters["mean_ms"] = total / static_cast<double>(moves) * 1000;
  state.counters["worst_ms"] = worst * 1000;
  state.counters["layouts"] = overlay->rebuildCount();
  state.counters["selected_chars"] = selection.selectedText() ? selection.selectedText()->size() : 0;
}
BENCHMARK(BM_DragAcrossABubbleOf600Blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

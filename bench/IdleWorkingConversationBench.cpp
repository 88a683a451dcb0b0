// An open conversation whose agent works, with nobody at the keyboard: the main thread's CPU time per second of
// real time while the screen's animations run (the status line's spinner and shimmer, the composer's stop spinner),
// and the repaints of the screen's widgets in that second; beside it the same screen with the agent at rest, the
// floor (the benchmark's own clock-following timer included). The goal: the working screen costs a few milliseconds
// a second more than the resting one, and repaints no more than its animations' own rates.
//
// The model runs on the virtual scheduler, which is moved along with real time here so that time-driven views see
// time pass; the screen is a real widget on the offscreen platform and the event loop runs for real.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <ctime>
#include <memory>
#include <string>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "ConversationBenchFixture.h"
#include "Platform/Widgets/StyleAnimationPacing.h"

using orvek::ChannelViewModel;

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class PaintCount : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct Bench : benchfixture::ConversationCache {
  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      vs.runUntilIdle();
    }
  }

  // Runs the real event loop for `ms` milliseconds, the virtual clock following real time.
  void idle(int ms) {
    QEventLoop loop;
    QElapsedTimer real;
    real.start();
    qint64 followed = 0;
    QTimer follow;
    QObject::connect(&follow, &QTimer::timeout, [&] {
      const qint64 now = real.elapsed();
      vs.advance(platform::seconds(static_cast<double>(now - followed) / 1000.0));
      followed = now;
      if (now >= ms) loop.quit();
    });
    follow.start(5);
    loop.exec();
  }
};

void BM_IdleWorkingConversation(benchmark::State& state) {
  Bench bench;
  bench.ConversationCache::store("open", 1, 200, [](std::int64_t seq) { return "message " + std::to_string(seq); });
  auto model = ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                      std::string("open"), false, bench.services);
  bench.vs.run(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                    ChannelViewModel::CatchUp::whole(), 0));
  bench.vs.runUntil([&] { return model->transcript().derivation().transcriptMessages().messages.size() >= 200; });
  orvek::ChannelViewHost host;
  host.services = &bench.services;
  orvek::ChannelView screen(model, host);
  screen.resize(900, 700);
  screen.show();
  bench.settle();
  const bool working = state.range(0) != 0;
  model->setWorking(working, "bench");
  bench.settle();
  bench.idle(500);
  PaintCount counter;
  for (auto* widget : screen.findChildren<QWidget*>()) widget->installEventFilter(&counter);
  int seconds = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    bench.idle(1000);
    state.SetIterationTime(threadCpuSeconds() - before);
    ++seconds;
  }
  state.counters["paints_per_second"] = static_cast<double>(counter.paints) / seconds;
  model->setWorking(false, "bench");
  bench.settle();
}
BENCHMARK(BM_IdleWorkingConversation)->ArgName("working")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // As the app's style does: busy progress bars are paced.
  platform::StyleAnimationPacing::install(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
